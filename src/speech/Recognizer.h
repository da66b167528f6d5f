// The on-device recogniser behind a speech engine (SpeechEngine). Three implement it:
// PocketSphinxRecognizer (the built-in English engine, in kotovane-recognize),
// BundledWhisperRecognizer (the shipped whisper.cpp, in kotovane-whisper) and
// WhisperCliRecognizer (a whisper-cli of the user's own, KOTOVANE_WHISPER); the tests add
// doubles of their own.
//
// A run prepares the recogniser once and then hands it one WAV work file per window;
// the engine does both for the runner (prepareRecognizer, transcribeChunk):
//
//     SpeechEngine engine(makePocketSphinxRecognizer());
//     const std::string locale = engine.prepareRecognizer("en-US", stop, onStatus);
//     const WorkTurn first = engine.reserveTurns(windows);
//     for (std::size_t i = 0; i < windows; ++i) {
//         // chunk.wav: 16 kHz mono, window i with its margin, from offset to limit
//         std::vector<Word> words = engine.transcribeChunk(
//             workDir / "chunk.wav", locale, offset, limit, stop, onProgress, first + i);
//     }
//
// Directly, the same steps are supportedLocale, prepareModel and recognize:
//
//     if (auto locale = recognizer.supportedLocale("en_US")) {    // "en-US"
//         recognizer.prepareModel(*locale, stop, onStatus);        // may download
//         recognizer.recognize(wav, *locale, turn, onResult, stop, onProgress);
//     }
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace kotovane {

// A time range in seconds relative to the start of the recognised file. Either end
// may be non-finite when the recogniser does not know it.
struct RecognizedRange {
    double start = 0;
    double end = 0;
};

// One piece of a result's text; a run may carry no time range.
struct RecognizedRun {
    std::string text;
    std::optional<RecognizedRange> range;
};

// One result: its text divided into runs, and its own overall range.
struct RecognitionResult {
    bool isFinal = true;
    std::vector<RecognizedRun> runs;
    RecognizedRange range;
    std::string text() const;  // the runs' texts joined unchanged
};

// How far a recogniser's preparation (its model's download) has got: in words, and
// the share done (0 to 1) when it is known.
struct PreparationStatus {
    std::string text;
    std::optional<double> fraction;
};
using PreparationReport = std::function<void(const PreparationStatus&)>;

// How far one recognize() call has got: the fraction (0 to 1, never falling) of the
// file's audio recognised so far.
using RecognitionProgress = std::function<void(double fraction)>;

// A recognition's place in the order of work of one recogniser: of the work that waits
// for a decoder or for cores, that of the lowest turn starts first, so that the windows
// begun first (in a run, and among the runs of a batch) are finished and saved first.
// SpeechEngine::reserveTurns hands turns out.
using WorkTurn = std::uint64_t;

class Recognizer {
  public:
    virtual ~Recognizer() = default;

    // Whether on-device recognition exists on this machine at all.
    virtual bool isAvailable() const = 0;
    // The supported locale equivalent to a language identifier ("en_US" -> "en-US"),
    // or nullopt.
    virtual std::optional<std::string> supportedLocale(std::string_view language) const = 0;
    // Makes sure the model for the locale is present, downloading it first where the
    // recogniser does so (mayDownloadModel): observes stop (CancellationError) and tells
    // onStatus, on the calling thread, how far it is. Throws PlatformError naming what is
    // missing.
    virtual void prepareModel(const std::string& locale, std::stop_token stop,
                              const PreparationReport& onStatus) = 0;
    // Whether prepareModel may download the model first (a long wait the first time);
    // a recogniser whose models are installed with it says no.
    virtual bool mayDownloadModel() const { return false; }
    // How many files the recogniser works on at once by its own design (a caller gains
    // nothing by handing it more at a time than one or two beyond that); 0 when that is
    // only a matter of how many the caller hands it.
    virtual unsigned windowsAtOnce() const { return 0; }
    // Recognises one WAV work file, calling onResult for every result in order on the
    // calling thread. Blocks. Safe to call from several threads at once, with results
    // that do not depend on what else runs nor on the turn, which only orders the work
    // waiting at the same time. Notices a stop within 0.1 s of audio being
    // decoded and then throws CancellationError; throws PlatformError when the file
    // cannot be read. onProgress, when given, runs on the calling thread as parts of the
    // file are done, whatever order their results are delivered in.
    virtual void recognize(const std::filesystem::path& wav, const std::string& locale,
                           WorkTurn turn,
                           const std::function<void(const RecognitionResult&)>& onResult,
                           std::stop_token stop, const RecognitionProgress& onProgress = {}) = 0;
};

}  // namespace kotovane
