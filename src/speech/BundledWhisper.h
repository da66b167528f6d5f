// The recogniser on the whisper.cpp built with Kotovane: its library runs in a process
// of ours, "kotovane-whisper", with a ggml model from the models folder (downloaded on
// first use).
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "speech/Recognizer.h"
#include "speechmodels/ModelCatalog.h"
#include "speechmodels/ModelFolder.h"

namespace kotovane {

// The version of whisper.cpp that Kotovane is built with ("1.9.3").
std::string bundledWhisperVersion();

// The program "kotovane-whisper" beside the running program (installed or in the build
// tree); nullopt when it is not there. Any thread; never throws.
std::optional<std::filesystem::path> bundledWhisperProgram();

// The voice-activity model whisper.cpp finds the speech of a window with: the one
// installed with Kotovane ("share/kotovane/whisper/ggml-silero-v6.2.0.bin"), else the
// one of that file name in the models folder (the catalogue's "silero-v6.2.0");
// nullopt when neither is there. Any thread; never throws but std::bad_alloc.
std::optional<std::filesystem::path> voiceActivityModel(const ModelFolder& folder);

struct BundledWhisperSettings {
    std::filesystem::path program;  // kotovane-whisper
    ModelEntry model;               // the catalogue's entry of the model
    std::string modelUrl;           // where it is downloaded from
    ModelFolder folder;             // where it is installed
    unsigned windows = 1;           // windows recognised at once
    unsigned cores = 1;             // cores shared by the windows that run
    // Finds the speech of each window; without it, the windows are cut by their energy.
    std::optional<std::filesystem::path> vadModel;
};

class DecoderHost;

// Recognises "ja-JP" and "en-US" (an English-only model: "en-US" only). The process
// is started on the first recognize() of a language and kept until this object goes:
// it loads the model once, and each recognize() is one request to it, answered by a
// whisper state of its own; the process starts the waiting request of the lowest turn
// first. Threads: any thread may call any member at any time;
// prepare calls are serialised (prepareMutex_), recognize calls run at once (the
// processes are shared, hostMutex_ guards hosts_).
class BundledWhisperRecognizer : public Recognizer {
  public:
    explicit BundledWhisperRecognizer(BundledWhisperSettings settings);
    ~BundledWhisperRecognizer() override;

    bool isAvailable() const override { return true; }
    std::optional<std::string> supportedLocale(std::string_view language) const override;
    bool mayDownloadModel() const override { return true; }
    // Checks the model and downloads it when it is not installed, telling onStatus the
    // progress. Throws PlatformError or TranscribeError with one message naming
    // whisper.cpp, what failed and what to do; CancellationError on a stop.
    void prepareModel(const std::string& locale, std::stop_token stop,
                      const PreparationReport& onStatus) override;
    // Results of the window's speech in order. Throws PlatformError naming whisper.cpp
    // when the process cannot be started, cannot load the model or fails;
    // CancellationError at once on a stop (the request is dropped, and the process
    // stops working on it at its next step).
    void recognize(const std::filesystem::path& wav, const std::string& locale, WorkTurn turn,
                   const std::function<void(const RecognitionResult&)>& onResult,
                   std::stop_token stop, const RecognitionProgress& onProgress = {}) override;

    unsigned windowsAtOnce() const override { return settings_.windows; }

    const BundledWhisperSettings& settings() const noexcept { return settings_; }

  private:
    std::shared_ptr<DecoderHost> host(const std::string& language, std::stop_token stop);
    void forget(const std::string& language, const std::shared_ptr<DecoderHost>& host);

    const BundledWhisperSettings settings_;
    std::mutex prepareMutex_;
    std::mutex hostMutex_;
    std::map<std::string, std::shared_ptr<DecoderHost>> hosts_;  // guarded by hostMutex_
};

}  // namespace kotovane
