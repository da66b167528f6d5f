// The recogniser on CMU PocketSphinx with the installed US English model.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "speech/Recognizer.h"

namespace kotovane {

// The model folder of the package pocketsphinx-en-us: the acoustic model "en-us", the
// language model "en-us.lm.bin" and the dictionary "cmudict-en-us.dict".
std::filesystem::path defaultPocketSphinxModelDir();

// Recognises "en-US" only. Holds no decoder between calls: every recognize() builds its
// own, so any thread may call any member at any time. The returned object is shared by
// the caller and whoever else it hands it to.
class PocketSphinxRecognizer : public Recognizer {
  public:
    // extraArguments are further decoder options as pairs ("-beam", "1e-60"), after ours.
    explicit PocketSphinxRecognizer(std::filesystem::path modelDir = defaultPocketSphinxModelDir(),
                                    std::vector<std::string> extraArguments = {});

    bool isAvailable() const override;
    std::optional<std::string> supportedLocale(std::string_view language) const override;
    // Does not block; throws PlatformError naming the missing file or folder and the
    // package that installs it.
    void prepareModel(const std::string& locale) override;
    // One final result per utterance (utterances end at pauses found by the decoder's
    // voice-activity detection), one run per word. Throws PlatformError for an
    // unreadable file or a decoder failure, CancellationError after a stop.
    void recognize(const std::filesystem::path& wav, const std::string& locale,
                   const std::function<void(const RecognitionResult&)>& onResult,
                   std::stop_token stop) override;

    // The decoder options recognize() uses, for comparison runs of the command-line decoder.
    std::vector<std::string> decoderArguments() const;

  private:
    std::filesystem::path modelDir_;
    std::vector<std::string> extraArguments_;
};

std::shared_ptr<Recognizer> makePocketSphinxRecognizer(
    std::filesystem::path modelDir = defaultPocketSphinxModelDir());

}  // namespace kotovane
