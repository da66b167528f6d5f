// The recogniser on whisper.cpp, run as its command-line program "whisper-cli" with a
// ggml model from the models folder (downloaded on first use).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "speech/Recognizer.h"
#include "speechmodels/ModelCatalog.h"
#include "speechmodels/ModelFolder.h"

namespace kotovane {

// The program named by KOTOVANE_WHISPER (a path), else "whisper-cli" on PATH; nullopt,
// with the reason in why, when there is none that can be run. Any thread.
std::optional<std::filesystem::path> findWhisperProgram(std::string* why = nullptr);

// The version of the whisper.cpp library beside the program ("1.7.5": its
// libwhisper.so.<version> in the program's folder, ../lib, ../lib64, ../src or the
// multiarch folder), else nullopt (the program itself prints none).
std::optional<std::string> whisperVersion(const std::filesystem::path& program);

// Threads handed out to recogniser processes, so that the processes running at once
// never use more threads together than there are cores. Threads: any thread.
class CoreBudget {
  public:
    explicit CoreBudget(unsigned cores);
    unsigned cores() const noexcept { return cores_; }

    // Holds threads of the budget until destroyed.
    class Lease {
      public:
        Lease(CoreBudget& budget, unsigned threads) : budget_(&budget), threads_(threads) {}
        Lease(Lease&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), threads_(other.threads_) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease();

      private:
        CoreBudget* budget_;
        unsigned threads_;
    };

    // Blocks until min(threads, cores()) threads are free and no caller of a lower turn
    // waits, and takes them; throws CancellationError when the stop comes first.
    Lease acquire(unsigned threads, WorkTurn turn, const std::stop_token& stop);

  private:
    void release(unsigned threads);

    const unsigned cores_;
    std::mutex mutex_;
    // Notified when threads are given back and when a waiting caller leaves.
    std::condition_variable_any freed_;
    unsigned free_;                    // guarded by mutex_
    std::multiset<WorkTurn> waiting_;  // guarded by mutex_: the turns of the callers waiting
};

struct WhisperSettings {
    std::filesystem::path program;  // whisper-cli
    ModelEntry model;               // the catalogue's entry of the model
    std::string modelUrl;           // where it is downloaded from
    ModelFolder folder;             // where it is installed
    unsigned threads = 1;           // threads of each whisper-cli
    std::shared_ptr<CoreBudget> budget;
};

// Recognises "ja-JP" and "en-US" (an English-only model: "en-US" only). Each call of
// recognize() reads its work file, leaves out the segments without speech (the
// program invents text on silence), writes the others beside the work file and has one
// whisper-cli process transcribe them all, holding `threads` threads of the budget
// while it runs (the lowest turn waiting gets them first). Threads: any thread may call any member
// at any time; prepare calls are serialised (prepareMutex_), recognize calls run at once (the
// model's token ids are read once, under firstSpecialMutex_).
class WhisperCliRecognizer : public Recognizer {
  public:
    explicit WhisperCliRecognizer(WhisperSettings settings);

    bool isAvailable() const override { return true; }
    std::optional<std::string> supportedLocale(std::string_view language) const override;
    // A missing model is downloaded first.
    bool mayDownloadModel() const override { return true; }
    // Checks the program and the model; downloads the model when it is not installed,
    // telling onStatus the progress. Throws PlatformError or TranscribeError with one
    // message naming whisper.cpp and what to do, CancellationError on a stop.
    void prepareModel(const std::string& locale, std::stop_token stop,
                      const PreparationReport& onStatus) override;
    // One result per whisper segment. Throws PlatformError naming whisper.cpp when the
    // program cannot be started, fails, writes no JSON or JSON that cannot be read;
    // CancellationError at once on a stop (the process group is ended). onProgress
    // follows the segments the program prints as it goes.
    void recognize(const std::filesystem::path& wav, const std::string& locale, WorkTurn turn,
                   const std::function<void(const RecognitionResult&)>& onResult,
                   std::stop_token stop, const RecognitionProgress& onProgress = {}) override;

    const WhisperSettings& settings() const noexcept { return settings_; }

  private:
    // The model's first special token id, read from its file on first use (nullopt, and
    // read again next time, while the file cannot tell).
    std::optional<std::int64_t> firstSpecialToken();

    const WhisperSettings settings_;
    std::mutex prepareMutex_;
    std::mutex firstSpecialMutex_;
    std::optional<std::int64_t> firstSpecial_;  // guarded by firstSpecialMutex_
};

}  // namespace kotovane
