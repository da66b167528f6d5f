// Recognition of WAV work files into words in source time.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "speech/Recognizer.h"
#include "store/Job.h"

namespace kotovane {

class SpeechEngine {
  public:
    // The PocketSphinx recogniser with the installed en-US model.
    SpeechEngine();
    explicit SpeechEngine(std::shared_ptr<Recognizer> recognizer);

    // Checks the language and its model; returns the locale for transcribeChunk.
    // Throws
    // TranscribeError("このコンピューターでは、選んだ言語のオンデバイス文字起こしを利用できません。")
    // or the recogniser's PlatformError.
    std::string prepareRecognizer(const std::string& language) const;
    // The same, for a recogniser whose model may be downloaded first: onStatus hears the
    // progress on the calling thread; a stop ends it with CancellationError.
    std::string prepareRecognizer(const std::string& language, std::stop_token stop,
                                  const PreparationReport& onStatus) const;
    // Whether prepareRecognizer may download the recogniser's model first.
    bool mayDownloadModel() const;

    // Turns for count windows, first, first + 1 …, after every turn reserved before:
    // the windows of a run begun earlier go first. Any thread.
    WorkTurn reserveTurns(std::size_t count) const noexcept;
    // Recognizer::windowsAtOnce.
    unsigned windowsAtOnce() const;

    // The words of one work file whose first sample is at source time offset and
    // whose end is at limit; sorted by start; turn orders it among the work waiting
    // (Recognizer.h; a single call needs none). Blocks; safe to call concurrently.
    // Throws CancellationError within 0.25 s of a stop, or PlatformError. onProgress
    // runs on the calling thread with the fraction of the file recognised so far.
    std::vector<Word> transcribeChunk(const std::filesystem::path& file, const std::string& locale,
                                      double offset, double limit, std::stop_token stop,
                                      const RecognitionProgress& onProgress = {},
                                      WorkTurn turn = 0) const;

  private:
    std::shared_ptr<Recognizer> recognizer_;
    mutable std::atomic<WorkTurn> nextTurn_{0};
};

// Converts results into words (the pure rule of transcribeChunk): see SpeechEngine.cpp.
std::vector<Word> collectWords(const std::vector<RecognitionResult>& results, double offset,
                               double limit);

}  // namespace kotovane
