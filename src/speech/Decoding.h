// One PocketSphinx decoder and the decoding of a stretch of a work file with it: what
// each decoder process of the recogniser runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "speech/Recognizer.h"
#include "speech/WavReader.h"

struct cmd_ln_s;
struct ps_decoder_s;

namespace kotovane {

// The decoder options for the model folder (acoustic model "en-us", language model
// "en-us.lm.bin", dictionary "cmudict-en-us.dict"), then extraArguments.
std::vector<std::string> pocketSphinxArguments(const std::filesystem::path& modelDir,
                                               const std::vector<std::string>& extraArguments);

// A loaded decoder. Used by one thread; decode() leaves it in a state the next decode()
// does not start from, so a process decodes once per copy (fork) of a fresh decoder.
class PocketSphinxDecoder {
  public:
    // Loads the model. Throws PlatformError("音声認識の設定が不正です: …" or
    // "音声認識モデルを読み込めません: <modelDir>").
    PocketSphinxDecoder(const std::vector<std::string>& arguments,
                        const std::filesystem::path& modelDir);
    ~PocketSphinxDecoder();
    PocketSphinxDecoder(const PocketSphinxDecoder&) = delete;
    PocketSphinxDecoder& operator=(const PocketSphinxDecoder&) = delete;

    // Decodes the `count` samples of reader that follow its next warmUpSamples (fewer if
    // the file ends). Every utterance (utterances end at pauses found by the decoder's
    // voice-activity detection, or after UtteranceLength) with words becomes one final
    // result, one run per word, its times in seconds plus offset. eachBlock runs before
    // every 0.1 s of audio and may throw to stop. The warmUpSamples first are the audio
    // just ahead of the stretch (none at the start of a file): the decoder adapts to
    // them first, as if it had heard them, without recognising them; they are read a
    // block at a time, not held. Throws PlatformError naming wav on a decoder or read
    // failure.
    void decode(WavReader& reader, std::uint64_t count, double offset,
                const std::filesystem::path& wav,
                const std::function<void(const RecognitionResult&)>& onResult,
                const std::function<void()>& eachBlock, std::uint64_t warmUpSamples = 0);

  private:
    struct ConfigDeleter {
        void operator()(cmd_ln_s* config) const noexcept;
    };
    struct DecoderDeleter {
        void operator()(ps_decoder_s* decoder) const noexcept;
    };
    std::unique_ptr<cmd_ln_s, ConfigDeleter> config_;
    std::unique_ptr<ps_decoder_s, DecoderDeleter> decoder_;
    double frameRate_ = 100;
};

}  // namespace kotovane
