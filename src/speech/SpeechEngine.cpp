/*
 * Turns what a recogniser reports, timed from the start of a work file, into words timed in the
 * source, and passes preparation on to that recogniser. A caller prepares first, since the locale
 * it gets back is the one transcribeChunk expects. transcribeChunk gathers the results in a local
 * vector and converts them once recognize() has returned, so concurrent calls share just the
 * recogniser and the turn counter.
 */
#include "speech/SpeechEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

#include "core/Errors.h"
#include "core/Utf8.h"
#include "speech/PocketSphinxRecognizer.h"

namespace kotovane {

namespace {

constexpr const char* kUnavailableMessage =
    "このコンピューターでは、選んだ言語のオンデバイス文字起こしを利用できません。";

// Unicode White_Space, which includes line and paragraph separators.
bool isWhitespaceOrNewline(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Empty text counts as blank. An ideographic space (U+3000) takes three bytes, so the loop
// advances by decoded length, not by byte.
bool isBlank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = decodeUtf8(text, i);
        if (!isWhitespaceOrNewline(step.codePoint)) return false;
        i += step.length;
    }
    return true;
}

// The words of one final result, appended to words.
void collectResult(const RecognitionResult& result, double offset, double limit,
                   std::vector<Word>& words) {
    // Kept apart from words until the end, because text without a time at the front makes the
    // whole result fall back to a single word.
    std::vector<Word> pieces;
    bool blankLead = true;
    for (const RecognizedRun& run : result.runs) {
        const std::string& t = run.text;
        if (!run.range || !std::isfinite(run.range->start) || !std::isfinite(run.range->end)) {
            // There is no piece yet to carry this text: blank text is dropped, while real text
            // clears blankLead and so selects the fallback below.
            if (pieces.empty()) {
                blankLead = blankLead && isBlank(t);
            } else {
                pieces.back().text += t;
            }
            continue;
        }
        // Clamps to the window: with offset 100 and limit 130, a run from -0.5 to 0.4 becomes 100
        // to 100.4, and one from 29.8 to 31 becomes 129.8 to 130.
        const double s = std::max(offset, offset + run.range->start);
        const double e = std::min(offset + run.range->end, limit);
        // A run with nothing left after clamping, such as 31 to 32 in that window, gives its text
        // to the piece before it.
        if (s < e) {
            pieces.push_back(Word{s, e, t});
        } else if (!pieces.empty()) {
            pieces.back().text += t;
        }
    }
    if (blankLead && !pieces.empty()) {
        words.insert(words.end(), std::make_move_iterator(pieces.begin()),
                     std::make_move_iterator(pieces.end()));
        return;
    }
    // An unknown (NaN) start becomes the window's start and an unknown end its limit. std::min
    // would hand a NaN end through, and the result would then be lost to the isfinite test.
    const double start = std::isnan(result.range.start) ? 0.0 : result.range.start;
    const double s = std::max(offset, offset + start);
    const double e =
        std::isnan(result.range.end) ? limit : std::min(offset + result.range.end, limit);
    if (std::isfinite(s) && std::isfinite(e) && s < e) words.push_back(Word{s, e, result.text()});
}

}  // namespace

std::string RecognitionResult::text() const {
    std::string joined;
    for (const RecognizedRun& run : runs) joined += run.text;
    return joined;
}

std::vector<Word> collectWords(const std::vector<RecognitionResult>& results, double offset,
                               double limit) {
    std::vector<Word> words;
    for (const RecognitionResult& result : results) {
        if (result.isFinal) collectResult(result, offset, limit, words);
    }
    // Stable, so that words with the same start keep the order in which they were recognised.
    std::stable_sort(words.begin(), words.end(),
                     [](const Word& a, const Word& b) { return a.start < b.start; });
    return words;
}

SpeechEngine::SpeechEngine() : SpeechEngine(makePocketSphinxRecognizer()) {}

SpeechEngine::SpeechEngine(std::shared_ptr<Recognizer> recognizer)
    : recognizer_(std::move(recognizer)) {}

bool SpeechEngine::mayDownloadModel() const {
    return recognizer_->mayDownloadModel();
}

std::string SpeechEngine::prepareRecognizer(const std::string& language) const {
    return prepareRecognizer(language, {}, {});
}

std::string SpeechEngine::prepareRecognizer(const std::string& language, std::stop_token stop,
                                            const PreparationReport& onStatus) const {
    if (!recognizer_->isAvailable()) throw TranscribeError(kUnavailableMessage);
    std::optional<std::string> locale = recognizer_->supportedLocale(language);
    if (!locale) throw TranscribeError(kUnavailableMessage);
    recognizer_->prepareModel(*locale, std::move(stop), onStatus);
    return *locale;
}

WorkTurn SpeechEngine::reserveTurns(std::size_t count) const noexcept {
    // Returns the counter's old value: with the counter at 5, a count of 3 yields 5 for turns 5 to
    // 7, and the next caller gets 8.
    return nextTurn_.fetch_add(count);
}

unsigned SpeechEngine::windowsAtOnce() const {
    return recognizer_->windowsAtOnce();
}

std::vector<Word> SpeechEngine::transcribeChunk(const std::filesystem::path& file,
                                                const std::string& locale, double offset,
                                                double limit, std::stop_token stop,
                                                const RecognitionProgress& onProgress,
                                                WorkTurn turn) const {
    throwIfCancelled(stop);
    std::vector<RecognitionResult> results;
    recognizer_->recognize(
        file, locale, turn,
        [&results](const RecognitionResult& result) { results.push_back(result); }, stop,
        onProgress);
    // Catches a stop that came while recognize() still returned normally, so that its results are
    // not passed on.
    throwIfCancelled(stop);
    return collectWords(results, offset, limit);
}

}  // namespace kotovane
