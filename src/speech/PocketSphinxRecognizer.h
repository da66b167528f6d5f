// The recogniser on CMU PocketSphinx with the installed US English model.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "speech/Recognizer.h"

namespace kotovane {

// The model folder of the package pocketsphinx-en-us: the acoustic model "en-us", the
// language model "en-us.lm.bin" and the dictionary "cmudict-en-us.dict".
std::filesystem::path defaultPocketSphinxModelDir();

// The decoder process program "kotovane-recognize": the installed one beside the running
// program ("<exe>/../libexec/kotovane/"), else the build tree's; nullopt when neither is
// there. Any thread; never throws.
std::optional<std::filesystem::path> decoderProgram();

class DecoderHost;

// Recognises "en-US" only. Decoding happens in a decoder process ("kotovane-recognize")
// that this object starts on the first recognize() and ends when it is destroyed: it
// loads the model once and decodes every segment in a fork of the fresh decoder, so the
// decoders share the model's memory. recognize() cuts its file into segments of 20 to
// 40 s at quiet moments and has them decoded at once, at most `decoders` segments at a
// time over all calls: a free decoder takes a segment of the window of the lowest turn
// waiting, the costliest (by the speech it holds) of its first ones, so that windows
// finish in turn and the last segments of a run are short ones that the decoders finish
// together. Every segment starts from the same decoder state, so the
// results do not depend on how many run at once or in which order.
// Threads: any thread may call any member at any time; the decoder process is shared by
// all calls (hostMutex_ guards host_). The returned object is shared by the caller and
// whoever else it hands it to.
class PocketSphinxRecognizer : public Recognizer {
  public:
    // extraArguments are further decoder options as pairs ("-beam", "1e-60"), after ours.
    // decoders: segments decoded at once, 0 for one per core this process may use.
    explicit PocketSphinxRecognizer(std::filesystem::path modelDir = defaultPocketSphinxModelDir(),
                                    std::vector<std::string> extraArguments = {},
                                    unsigned decoders = 0);
    ~PocketSphinxRecognizer() override;

    bool isAvailable() const override;
    std::optional<std::string> supportedLocale(std::string_view language) const override;
    // Throws PlatformError naming the missing file or folder of the locale's model and the
    // package that installs it; starts nothing.
    void checkModel(const std::string& locale) const;
    // checkModel (nothing to download: stop and onStatus go unused), then the decoder
    // process starts loading the model, so that it is ready by the time the first window
    // is extracted. Does not block. A process that cannot be started is started again,
    // and reported, by recognize().
    void prepareModel(const std::string& locale, std::stop_token stop,
                      const PreparationReport& onStatus) override;
    // One final result per utterance (utterances end at pauses found by the decoder's
    // voice-activity detection, and at segment ends), one run per word, in order. Throws
    // PlatformError for an unreadable file, a decoder failure or a decoder process that
    // cannot be started or dies, CancellationError after a stop (at once, also while
    // the decoder process loads the model). onProgress runs whenever a segment is done,
    // with the share of the file's samples in the segments done.
    void recognize(const std::filesystem::path& wav, const std::string& locale, WorkTurn turn,
                   const std::function<void(const RecognitionResult&)>& onResult,
                   std::stop_token stop, const RecognitionProgress& onProgress = {}) override;

    // The decoder options recognize() uses, for comparison runs of the command-line decoder.
    std::vector<std::string> decoderArguments() const;
    unsigned decoders() const noexcept { return decoders_; }

  private:
    std::shared_ptr<DecoderHost> host(std::stop_token stop);
    // A decoder process, not yet ready. Requires hostMutex_.
    std::shared_ptr<DecoderHost> startHost() const;
    void forget(const std::shared_ptr<DecoderHost>& host);

    std::filesystem::path modelDir_;
    std::vector<std::string> extraArguments_;
    unsigned decoders_;
    std::mutex hostMutex_;
    std::shared_ptr<DecoderHost> host_;  // guarded by hostMutex_
    // Guarded by hostMutex_: started by prepareModel, its readiness not yet read.
    std::shared_ptr<DecoderHost> loading_;
};

// decoders as in PocketSphinxRecognizer.
std::shared_ptr<Recognizer> makePocketSphinxRecognizer(
    std::filesystem::path modelDir = defaultPocketSphinxModelDir(), unsigned decoders = 0);

}  // namespace kotovane
