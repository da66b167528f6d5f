#include "speech/PocketSphinxRecognizer.h"

#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <span>

#include "speech/WavReader.h"
#include "store/Errors.h"

#ifndef KOTOVANE_POCKETSPHINX_MODEL_DIR
#define KOTOVANE_POCKETSPHINX_MODEL_DIR "/usr/share/pocketsphinx/model/en-us"
#endif

namespace kotovane {

namespace {

constexpr const char* kLocale = "en-US";
constexpr const char* kModelPackage = "pocketsphinx-en-us";
// 0.1 s of audio: the decoder is fed, and a stop looked for, once per block.
constexpr std::size_t kBlockSamples = 1600;

struct DecoderDeleter {
    void operator()(ps_decoder_t* decoder) const noexcept { ps_free(decoder); }
};
struct ConfigDeleter {
    void operator()(cmd_ln_t* config) const noexcept { cmd_ln_free_r(config); }
};
struct SegmentDeleter {
    void operator()(ps_seg_t* segment) const noexcept { ps_seg_free(segment); }
};
using Decoder = std::unique_ptr<ps_decoder_t, DecoderDeleter>;
using Config = std::unique_ptr<cmd_ln_t, ConfigDeleter>;

// PocketSphinx logs to stderr by default through one process-wide stream.
void silenceLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
}

std::filesystem::path acousticModel(const std::filesystem::path& dir) {
    return dir / "en-us";
}
std::filesystem::path languageModel(const std::filesystem::path& dir) {
    return dir / "en-us.lm.bin";
}
std::filesystem::path dictionary(const std::filesystem::path& dir) {
    return dir / "cmudict-en-us.dict";
}

// Filler and silence entries of the dictionary: <s>, </s>, <sil>, [NOISE], ++UH++ ...
bool isFiller(std::string_view word) {
    return word.empty() || word.front() == '<' || word.front() == '[' || word.front() == '+';
}

// "read(2)" -> "read": the dictionary's alternate-pronunciation mark.
std::string_view withoutVariant(std::string_view word) {
    if (word.size() < 3 || word.back() != ')') return word;
    const std::size_t open = word.rfind('(');
    if (open == std::string_view::npos || open == 0 || open + 2 >= word.size()) return word;
    for (std::size_t i = open + 1; i + 1 < word.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(word[i]))) return word;
    }
    return word.substr(0, open);
}

// Adds 1 to about a quarter of the samples (deterministically), as the library's own
// dither would: stretches of exact digital silence otherwise give the front end
// log(0) energies. Done here because the library's dither draws from one process-wide
// random generator that concurrent decoders would race on.
class Dither {
  public:
    void apply(std::span<std::int16_t> samples) {
        for (std::int16_t& sample : samples) {
            state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
            if ((state_ >> 62) == 0 && sample < INT16_MAX) ++sample;
        }
    }

  private:
    std::uint64_t state_ = 0x853c49e6748fea9bULL;
};

// Speech without pauses would otherwise make one utterance of a whole window: the
// decoder's history (and with it its memory and the time ps_end_utt takes, which no
// stop can interrupt) grows with the utterance. Past kSoftLimit an utterance ends at
// the first block clearly quieter than its average; past kHardLimit it ends anyway.
class UtteranceLength {
  public:
    static constexpr std::size_t kSoftLimit = 20 * 16000;
    static constexpr std::size_t kHardLimit = 40 * 16000;

    // Counts one block; true when the utterance should end after it.
    bool add(std::span<const std::int16_t> block) {
        double energy = 0;
        for (std::int16_t sample : block) energy += double(sample) * double(sample);
        energy /= double(block.size());
        samples_ += block.size();
        totalEnergy_ += energy;
        ++blocks_;
        if (samples_ >= kHardLimit) return true;
        return samples_ >= kSoftLimit && energy < 0.25 * (totalEnergy_ / double(blocks_));
    }

  private:
    std::size_t samples_ = 0;
    std::size_t blocks_ = 0;
    double totalEnergy_ = 0;
};

class Session {
  public:
    Session(ps_decoder_t* decoder, const std::filesystem::path& wav, double frameRate,
            const std::function<void(const RecognitionResult&)>& onResult)
        : decoder_(decoder), wav_(wav), frameRate_(frameRate), onResult_(onResult) {}

    void run(WavReader& reader, const std::stop_token& stop) {
        check(ps_start_stream(decoder_), "ps_start_stream");
        check(ps_start_utt(decoder_), "ps_start_utt");
        std::array<std::int16_t, kBlockSamples> block{};
        bool inUtterance = false;
        UtteranceLength length;
        for (;;) {
            throwIfCancelled(stop);
            const std::size_t count = reader.read(block);
            if (count == 0) break;
            dither_.apply(std::span(block.data(), count));
            check(ps_process_raw(decoder_, block.data(), count, FALSE, FALSE), "ps_process_raw");
            const bool inSpeech = ps_get_in_speech(decoder_) != 0;
            if (inSpeech) inUtterance = true;
            const bool tooLong =
                inUtterance && length.add(std::span<const std::int16_t>(block.data(), count));
            if ((!inSpeech && inUtterance) || tooLong) {
                check(ps_end_utt(decoder_), "ps_end_utt");
                deliver();
                check(ps_start_utt(decoder_), "ps_start_utt");
                inUtterance = false;
                length = {};
            }
        }
        throwIfCancelled(stop);
        check(ps_end_utt(decoder_), "ps_end_utt");
        if (inUtterance) deliver();
    }

  private:
    void check(int status, const char* operation) const {
        if (status < 0) {
            throw PlatformError(
                std::string("音声認識に失敗しました（") + operation + "）: " + wav_.string(),
                status);
        }
    }

    // The words of the utterance just ended, as one final result.
    void deliver() {
        RecognitionResult result;
        bool haveRange = false;
        for (std::unique_ptr<ps_seg_t, SegmentDeleter> segment(ps_seg_iter(decoder_)); segment;) {
            int startFrame = 0;
            int endFrame = 0;
            ps_seg_frames(segment.get(), &startFrame, &endFrame);
            const double start = startFrame / frameRate_;
            const double end = (endFrame + 1) / frameRate_;
            if (!haveRange) result.range = {start, end};
            result.range.start = std::min(result.range.start, start);
            result.range.end = std::max(result.range.end, end);
            haveRange = true;
            const char* word = ps_seg_word(segment.get());
            if (word && !isFiller(word)) {
                std::string text = result.runs.empty() ? "" : " ";
                text += withoutVariant(word);
                result.runs.push_back({std::move(text), RecognizedRange{start, end}});
            }
            // ps_seg_next frees the iterator itself when it returns null.
            segment.reset(ps_seg_next(segment.release()));
        }
        if (!result.runs.empty()) onResult_(result);
    }

    ps_decoder_t* decoder_;
    const std::filesystem::path& wav_;
    double frameRate_;
    const std::function<void(const RecognitionResult&)>& onResult_;
    Dither dither_;
};

}  // namespace

std::filesystem::path defaultPocketSphinxModelDir() {
    return KOTOVANE_POCKETSPHINX_MODEL_DIR;
}

PocketSphinxRecognizer::PocketSphinxRecognizer(std::filesystem::path modelDir,
                                               std::vector<std::string> extraArguments)
    : modelDir_(std::move(modelDir)), extraArguments_(std::move(extraArguments)) {}

bool PocketSphinxRecognizer::isAvailable() const {
    return true;
}

std::optional<std::string> PocketSphinxRecognizer::supportedLocale(
    std::string_view language) const {
    // POSIX spellings carry a codeset or modifier: "en_US.UTF-8", "en_US@euro".
    language = language.substr(0, language.find_first_of(".@"));
    std::string canonical;
    for (char c : language) {
        canonical +=
            c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (canonical == "en" || canonical == "en-us") return kLocale;
    return std::nullopt;
}

void PocketSphinxRecognizer::prepareModel(const std::string& locale) {
    if (locale != kLocale) {
        throw PlatformError("音声認識モデルがない言語です: " + locale);
    }
    for (const std::filesystem::path& needed :
         {acousticModel(modelDir_), languageModel(modelDir_), dictionary(modelDir_)}) {
        std::error_code error;
        if (!std::filesystem::exists(needed, error)) {
            throw PlatformError("音声認識モデルが見つかりません: " + needed.string() +
                                "（パッケージ " + kModelPackage + " をインストールしてください）");
        }
    }
}

std::vector<std::string> PocketSphinxRecognizer::decoderArguments() const {
    std::vector<std::string> arguments{
        "-hmm", acousticModel(modelDir_).string(), "-lm", languageModel(modelDir_).string(),
        "-dict", dictionary(modelDir_).string(),
        // We dither ourselves (see Dither).
        "-dither", "no",
        // The spectral noise subtraction learns its noise floor from the first frames; after
        // digital silence (padding in work files, silent intros) it eats the speech that
        // follows. Measured in bench/speech: without it padded clips keep their words.
        "-remove_noise", "no",
        // The second (flat-lexicon) pass runs inside ps_end_utt over the whole utterance,
        // seconds for a long one, where a stop cannot reach it; on our benchmark it bought
        // no accuracy. Fewer active HMMs per frame: faster, same error rate there.
        "-fwdflat", "no", "-maxhmmpf", "10000"};
    arguments.insert(arguments.end(), extraArguments_.begin(), extraArguments_.end());
    return arguments;
}

void PocketSphinxRecognizer::recognize(
    const std::filesystem::path& wav, const std::string& locale,
    const std::function<void(const RecognitionResult&)>& onResult, std::stop_token stop) {
    throwIfCancelled(stop);
    prepareModel(locale);
    WavReader reader(wav);
    silenceLibraryLog();

    std::vector<std::string> arguments = decoderArguments();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("kotovane"));
    for (std::string& argument : arguments) argv.push_back(argument.data());
    Config config(
        cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), FALSE));
    if (!config) throw PlatformError("音声認識の設定が不正です: " + modelDir_.string());
    throwIfCancelled(stop);
    Decoder decoder(ps_init(config.get()));
    if (!decoder) {
        throw PlatformError("音声認識モデルを読み込めません: " + modelDir_.string());
    }
    const double frameRate = cmd_ln_int32_r(config.get(), "-frate");
    Session(decoder.get(), wav, frameRate > 0 ? frameRate : 100.0, onResult).run(reader, stop);
}

std::shared_ptr<Recognizer> makePocketSphinxRecognizer(std::filesystem::path modelDir) {
    return std::make_shared<PocketSphinxRecognizer>(std::move(modelDir));
}

}  // namespace kotovane
