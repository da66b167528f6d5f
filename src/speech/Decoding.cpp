#include "speech/Decoding.h"

#include <pocketsphinx.h>
#include <sphinxbase/ckd_alloc.h>
#include <sphinxbase/cmn.h>
#include <sphinxbase/err.h>
#include <sphinxbase/fe.h>
#include <sphinxbase/feat.h>
#include <sphinxbase/ngram_model.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <fstream>
#include <mutex>
#include <span>
#include <unordered_set>

#include "core/Errors.h"
#include "core/UniqueFd.h"
#include "core/WriteAll.h"
#include "speech/Sentences.h"

namespace kotovane {

namespace {

// 0.1 s of audio: the decoder is fed, and eachBlock run, once per block.
constexpr std::size_t kBlockSamples = 1600;

struct SegmentDeleter {
    void operator()(ps_seg_t* segment) const noexcept { ps_seg_free(segment); }
};

// PocketSphinx logs to stderr by default through one process-wide stream.
void silenceLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { err_set_logfp(nullptr); });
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
// log(0) energies. Done here so that every decode starts from the same generator state.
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

// Speech without pauses would otherwise make one utterance of a whole segment: the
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

// Copies the live cepstral mean state (mean, running sum and frame count).
void copyMean(const cmn_t& from, cmn_t& to) {
    std::copy(from.cmn_mean, from.cmn_mean + from.veclen, to.cmn_mean);
    std::copy(from.sum, from.sum + from.veclen, to.sum);
    to.nframe = from.nframe;
}

// Brings the decoder's cepstral mean to where hearing `before` (the audio just ahead of a
// segment) would have taken it: the front end and the live mean run over it as in
// decoding, utterances ending where the voice-activity detection says speech ends, but
// nothing is recognised. A decoder that starts cold otherwise normalises the first
// seconds of a segment with the model's initial mean, which costs words on voices far
// from it. Deterministic: the same audio gives the same state.
//
// `before` is the next `samples` samples of reader, read here a block at a time, so
// that no decoder holds a copy of it; they are consumed also when the front end is not
// used.
//
// The front end counts every sample it is given since the stream started, and the
// decoder reports word frames from that count, so after a warm-up the frames of the
// segment's words are counted from the start of `before`. Returns how many samples the
// front end was given (0 when it was not used); the caller takes them off the frames.
// Throws PlatformError naming wav when the front end or the file fails.
std::uint64_t warmUp(ps_decoder_t* decoder, WavReader& reader, std::uint64_t samples,
                     const std::filesystem::path& wav) {
    feat_t* feat = ps_get_feat(decoder);
    fe_t* frontEnd = ps_get_fe(decoder);
    if (samples == 0 || !feat || !feat->cmn_struct || feat->cmn == CMN_NONE || !frontEnd ||
        fe_get_output_size(frontEnd) != feat->cmn_struct->veclen) {
        reader.skip(samples);
        return 0;
    }
    cmn_t& target = *feat->cmn_struct;
    std::unique_ptr<cmn_t, void (*)(cmn_t*)> mean(cmn_init(target.veclen), cmn_free);
    copyMean(target, *mean);
    constexpr int32 kFrames = 32;
    std::unique_ptr<mfcc_t*, void (*)(void*)> frames(
        static_cast<mfcc_t**>(
            ckd_calloc_2d(kFrames, static_cast<std::size_t>(target.veclen), sizeof(mfcc_t))),
        ckd_free_2d);
    Dither dither;
    fe_start_utt(frontEnd);
    bool inUtterance = false;
    std::array<std::int16_t, kBlockSamples> block{};
    std::uint64_t given = 0;
    while (given < samples) {
        const std::size_t got = reader.read(
            std::span(block.data(), std::min<std::uint64_t>(block.size(), samples - given)));
        if (got == 0) break;
        given += got;
        dither.apply(std::span(block.data(), got));
        const std::int16_t* next = block.data();
        std::size_t remaining = got;
        for (;;) {
            int32 count = kFrames;
            if (fe_process_frames(frontEnd, &next, &remaining, frames.get(), &count, nullptr) < 0)
                throw PlatformError("音声認識に失敗しました（fe_process_frames）: " + wav.string());
            if (count > 0) cmn_live(mean.get(), frames.get(), FALSE, count);
            if (count < kFrames || remaining == 0) break;
        }
        const bool inSpeech = fe_get_vad_state(frontEnd) != 0;
        if (inSpeech) inUtterance = true;
        if (!inSpeech && inUtterance) {
            cmn_live_update(mean.get());
            inUtterance = false;
        }
    }
    int32 last = 0;
    fe_end_utt(frontEnd, frames.get()[0], &last);
    if (last > 0) cmn_live(mean.get(), frames.get(), FALSE, last);
    if (inUtterance || last > 0) cmn_live_update(mean.get());
    copyMean(*mean, target);
    return given;
}

class Session {
  public:
    Session(ps_decoder_t* decoder, const std::filesystem::path& wav, double frameRate,
            double offset, const std::function<void(const RecognitionResult&)>& onResult)
        : decoder_(decoder),
          wav_(wav),
          frameRate_(frameRate),
          offset_(offset),
          onResult_(onResult) {}

    void run(WavReader& reader, std::uint64_t warmUpSamples, std::uint64_t count,
             const std::function<void()>& eachBlock) {
        check(ps_start_stream(decoder_), "ps_start_stream");
        // Whole frames only, so that the frames of the warm-up are a whole number.
        const std::uint64_t partFrame = warmUpSamples % frameShift();
        reader.skip(partFrame);
        warmUpFrames_ = static_cast<int>(warmUp(decoder_, reader, warmUpSamples - partFrame, wav_) /
                                         frameShift());
        check(ps_start_utt(decoder_), "ps_start_utt");
        std::array<std::int16_t, kBlockSamples> block{};
        bool inUtterance = false;
        UtteranceLength length;
        while (count > 0) {
            eachBlock();
            const std::size_t wanted = std::min<std::uint64_t>(count, block.size());
            const std::size_t got = reader.read(std::span(block.data(), wanted));
            if (got == 0) break;
            count -= got;
            dither_.apply(std::span(block.data(), got));
            check(ps_process_raw(decoder_, block.data(), got, FALSE, FALSE), "ps_process_raw");
            const bool inSpeech = ps_get_in_speech(decoder_) != 0;
            if (inSpeech) inUtterance = true;
            const bool tooLong =
                inUtterance && length.add(std::span<const std::int16_t>(block.data(), got));
            if ((!inSpeech && inUtterance) || tooLong) {
                check(ps_end_utt(decoder_), "ps_end_utt");
                deliver(!tooLong);
                check(ps_start_utt(decoder_), "ps_start_utt");
                inUtterance = false;
                length = {};
            }
        }
        eachBlock();
        check(ps_end_utt(decoder_), "ps_end_utt");
        if (inUtterance) deliver(true);
    }

  private:
    // Samples per frame of the front end (160 at 16 kHz and 100 frames a second).
    std::size_t frameShift() const {
        return static_cast<std::size_t>(std::lround(16000.0 / frameRate_));
    }

    void check(int status, const char* operation) const {
        if (status < 0) {
            throw PlatformError(
                std::string("音声認識に失敗しました（") + operation + "）: " + wav_.string(),
                status);
        }
    }

    // The words of the utterance just ended, as one final result, written as sentences;
    // atPause: it ended at a pause rather than being cut for length.
    void deliver(bool atPause) {
        RecognitionResult result;
        bool haveRange = false;
        for (std::unique_ptr<ps_seg_t, SegmentDeleter> segment(ps_seg_iter(decoder_)); segment;) {
            int startFrame = 0;
            int endFrame = 0;
            ps_seg_frames(segment.get(), &startFrame, &endFrame);
            startFrame -= warmUpFrames_;
            endFrame -= warmUpFrames_;
            const double start = offset_ + startFrame / frameRate_;
            const double end = offset_ + (endFrame + 1) / frameRate_;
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
        if (result.runs.empty()) return;
        writeAsSentences(result.runs, afterPause_, atPause);
        afterPause_ = atPause;
        onResult_(result);
    }

    ps_decoder_t* decoder_;
    const std::filesystem::path& wav_;
    double frameRate_;
    double offset_;
    const std::function<void(const RecognitionResult&)>& onResult_;
    Dither dither_;
    int warmUpFrames_ = 0;    // frames the front end counted before the segment
    bool afterPause_ = true;  // the last utterance delivered ended at a pause
};

// The value of the last occurrence of option in arguments (later ones win), or null.
std::string* optionValue(std::vector<std::string>& arguments, std::string_view option) {
    std::string* value = nullptr;
    for (std::size_t i = 0; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == option) value = &arguments[i + 1];
    }
    return value;
}

// The dictionary's lines whose word (without its "(2)" mark) the language model knows,
// or nullopt when either file cannot be read. The search leaves the other words out
// anyway, so decoding is the same; what they cost is memory in every decoder.
std::optional<std::string> prunedDictionary(const std::string& languageModel,
                                            const std::string& dictionary) {
    std::unordered_set<std::string> known;
    {
        logmath_t* logMath = logmath_init(1.0001, 0, 0);
        if (!logMath) return std::nullopt;
        ngram_model_t* model =
            ngram_model_read(nullptr, languageModel.c_str(), NGRAM_AUTO, logMath);
        if (model) {
            const uint32* counts = ngram_model_get_counts(model);
            for (uint32 i = 0; counts && i < counts[0]; ++i) {
                if (const char* word = ngram_word(model, static_cast<int32>(i))) known.insert(word);
            }
            ngram_model_free(model);
        }
        logmath_free(logMath);
        if (!model) return std::nullopt;
    }
    std::ifstream input(dictionary);
    if (!input) return std::nullopt;
    std::string kept;
    for (std::string line; std::getline(input, line);) {
        const std::string_view word(line.data(), std::min(line.size(), line.find_first_of(" \t")));
        if (known.contains(std::string(withoutVariant(word)))) {
            kept += line;
            kept += '\n';
        }
    }
    return kept;
}

// A read-only copy of text that the library can open by name ("/proc/self/fd/N"),
// gone with this object; nullopt when the system has no memfd.
class MemoryFile {
  public:
    static std::optional<MemoryFile> of(std::string_view text) {
        UniqueFd fd(::memfd_create("kotovane-dictionary", MFD_CLOEXEC));
        if (!fd) return std::nullopt;
        if (writeAll(fd.get(), text) != 0) return std::nullopt;
        return MemoryFile(std::move(fd));
    }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

  private:
    explicit MemoryFile(UniqueFd fd) : fd_(std::move(fd)) {}
    UniqueFd fd_;
};

}  // namespace

std::vector<std::string> pocketSphinxArguments(const std::filesystem::path& modelDir,
                                               const std::vector<std::string>& extraArguments) {
    std::vector<std::string> arguments{
        "-hmm", (modelDir / "en-us").string(), "-lm", (modelDir / "en-us.lm.bin").string(), "-dict",
        (modelDir / "cmudict-en-us.dict").string(),
        // We dither ourselves (see Dither).
        "-dither", "no",
        // The spectral noise subtraction learns its noise floor from the first frames; after
        // digital silence (padding in work files, silent intros) it eats the speech that
        // follows. Measured in bench/speech: without it padded clips keep their words.
        "-remove_noise", "no",
        // The second (flat-lexicon) pass runs inside ps_end_utt over the whole utterance,
        // seconds for a long one, where a stop cannot reach it; on our benchmark it bought
        // no accuracy. Fewer active HMMs per frame: faster, same error rate there
        // (bench/speech/tune.py: 7000 against 10000, the same words or fewer errors on
        // both halves of the material; 5000 starts to cost words).
        "-fwdflat", "no", "-maxhmmpf", "7000"};
    arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
    return arguments;
}

void PocketSphinxDecoder::ConfigDeleter::operator()(cmd_ln_s* config) const noexcept {
    cmd_ln_free_r(config);
}

void PocketSphinxDecoder::DecoderDeleter::operator()(ps_decoder_s* decoder) const noexcept {
    ps_free(decoder);
}

PocketSphinxDecoder::PocketSphinxDecoder(const std::vector<std::string>& arguments,
                                         const std::filesystem::path& modelDir) {
    silenceLibraryLog();
    std::vector<std::string> copies = arguments;
    std::optional<MemoryFile> dictionary;
    std::string* lm = optionValue(copies, "-lm");
    std::string* dict = optionValue(copies, "-dict");
    if (lm && dict) {
        const std::optional<std::string> pruned = prunedDictionary(*lm, *dict);
        if (pruned && !pruned->empty()) {
            dictionary = MemoryFile::of(*pruned);
            if (dictionary) *dict = dictionary->path();
        }
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("kotovane"));
    for (std::string& argument : copies) argv.push_back(argument.data());
    config_.reset(
        cmd_ln_parse_r(nullptr, ps_args(), static_cast<int32>(argv.size()), argv.data(), FALSE));
    if (!config_) throw PlatformError("音声認識の設定が不正です: " + modelDir.string());
    decoder_.reset(ps_init(config_.get()));
    if (!decoder_) throw PlatformError("音声認識モデルを読み込めません: " + modelDir.string());
    const double frameRate = cmd_ln_int32_r(config_.get(), "-frate");
    if (frameRate > 0) frameRate_ = frameRate;
}

PocketSphinxDecoder::~PocketSphinxDecoder() = default;

void PocketSphinxDecoder::decode(WavReader& reader, std::uint64_t count, double offset,
                                 const std::filesystem::path& wav,
                                 const std::function<void(const RecognitionResult&)>& onResult,
                                 const std::function<void()>& eachBlock,
                                 std::uint64_t warmUpSamples) {
    Session(decoder_.get(), wav, frameRate_, offset, onResult)
        .run(reader, warmUpSamples, count, eachBlock);
}

}  // namespace kotovane
