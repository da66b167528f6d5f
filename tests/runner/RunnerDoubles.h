// Test doubles for the runner: a recogniser that "hears" scripted words in a
// time-coded recording, a receiver that records every report, and the recording.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "runner/TranscriptionRunner.h"
#include "speech/Recognizer.h"
#include "store/Job.h"

namespace kotovane::test {

// Sample k of a time-coded recording is round(k / 16000 * kTimeCode): any work file
// cut from it tells at which source second it starts.
inline constexpr double kTimeCode = 30.0;

// Writes a 16 kHz mono 16-bit WAV of the given length whose samples are time codes.
void writeTimeCodedWav(const std::filesystem::path& path, double seconds);

// Recognises a work file of a time-coded recording as the scripted words (in source
// time) that lie wholly inside it, one result with one timed run per word, each followed
// by a progress report (the word's end over the file's length). Calls may overlap; each
// is recorded.
class ScriptedRecognizer final : public Recognizer {
  public:
    struct Call {
        double offset = 0;    // the source second the file starts at
        double duration = 0;  // the file's length in seconds
        WorkTurn turn = 0;    // the turn the runner gave the file
    };
    // Runs before a file is recognised, on the calling thread, with the file's start;
    // may block on stop or throw.
    using Hook = std::function<void(double offset, std::stop_token stop)>;

    explicit ScriptedRecognizer(std::vector<Word> script) : script_(std::move(script)) {}

    void setHook(Hook hook) { hook_ = std::move(hook); }
    // Before any run: the windows it works on at once by itself (0: as many as it is given).
    void setWindowsAtOnce(unsigned windows) { windowsAtOnce_ = windows; }
    unsigned windowsAtOnce() const override { return windowsAtOnce_; }
    std::vector<Call> calls() const;
    int prepared() const;

    bool isAvailable() const override { return true; }
    std::optional<std::string> supportedLocale(std::string_view language) const override;
    void prepareModel(const std::string& locale, std::stop_token stop,
                      const PreparationReport& onStatus) override;
    void recognize(const std::filesystem::path& wav, const std::string& locale, WorkTurn turn,
                   const std::function<void(const RecognitionResult&)>& onResult,
                   std::stop_token stop, const RecognitionProgress& onProgress) override;

  private:
    const std::vector<Word> script_;
    Hook hook_;
    unsigned windowsAtOnce_ = 0;
    mutable std::mutex mutex_;
    std::vector<Call> calls_;  // guarded by mutex_
    int prepared_ = 0;         // guarded by mutex_
};

// Records each report as one line: "job <checkpoint> <word count> <status in words>" or
// "phase preparing|matching[ <percent>]|finishing", plus the jobs it was given.
class RecordingReceiver final : public RunReceiver {
  public:
    void applyJob(const Job& job, const RunStatus& status) override;
    void updateSpeakerPhase(const SpeakerPhase& phase) override;
    // Recorded apart from the reports, in their own order.
    void updateProgress(const WindowsProgress& progress) override;

    std::vector<WindowsProgress> progress;
    // Runs after each progress report is recorded.
    std::function<void(const WindowsProgress&)> afterProgress;
    std::vector<std::string> reports;
    std::vector<Job> jobs;
    // Runs after each report is recorded, with the number of reports so far.
    std::function<void(std::size_t)> afterReport;
};

// The current number of threads of this process.
int threadCount();

}  // namespace kotovane::test
