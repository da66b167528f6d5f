/*
 * Turns timed decoder tokens, whose bytes may stop in the middle of a character, into timed words
 * per segment. whisperWords passes all segments through joinCharacters, which rebuilds whole
 * characters and keeps start times from falling. resultOf then groups one segment's characters
 * into words, gives empty words a length and attaches loose punctuation. withoutDecodingLoops
 * comes last, because it needs the finished texts of neighbouring segments to see a repetition.
 * Times stay in whole milliseconds until rangeOf turns them into seconds and adds the offset.
 */
#include "speech/WhisperTokens.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "core/Utf8.h"

namespace kotovane {

namespace {

constexpr std::int64_t kTimeStepMs = 10;  // the resolution of whisper.cpp's token times

// One whole character of the joined text.
struct Character {
    std::string bytes;
    char32_t codePoint = 0;
    std::size_t token = 0;  // index of the token where it completes (over all segments)
    std::int64_t from = 0;
    std::int64_t to = 0;
};

bool isSpace(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == 0x3000 || c == 0xA0;
}

bool isPunctuation(char32_t c) {
    // The range test must come before the cast, which would cut U+4E21 down to 0x21 and take it
    // for '!'. The full-width ranges further on leave gaps for digits and letters, which count as
    // word text.
    return (c < 0x80 && std::string_view("!\"#%&'()*,-./:;?@[]_{}~").find(static_cast<char>(c)) !=
                            std::string_view::npos) ||
           (c >= 0x3001 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF0F) ||
           (c >= 0xFF1A && c <= 0xFF20) || (c >= 0xFF3B && c <= 0xFF40) ||
           (c >= 0xFF5B && c <= 0xFF65) || c == 0x2026 || c == 0x30FB;
}

// Whether text is the start of a well-formed character still missing its last bytes.
bool isIncompleteStart(std::string_view text) {
    const Utf8Lead shape = utf8Lead(static_cast<unsigned char>(text[0]));
    if (shape.length == 0 || text.size() >= shape.length) return false;
    for (std::size_t k = 1; k < text.size(); ++k) {
        const auto next = static_cast<unsigned char>(text[k]);
        // The range allowed for the second byte depends on the lead byte; later bytes need only be
        // continuation bytes. Without this test, bytes that can never become a character would be
        // carried into the next token.
        if (k == 1 ? (next < shape.low || next > shape.high) : (next & 0xC0) != 0x80) return false;
    }
    return true;
}

struct Joined {
    std::vector<std::vector<Character>> perSegment;
};

Joined joinCharacters(const std::vector<TokenSegment>& segments, std::int64_t lengthMs) {
    Joined joined;
    joined.perSegment.resize(segments.size());
    std::string pending;  // the start of a character still waiting for its last bytes
    std::int64_t pendingFrom = 0;
    std::int64_t lastFrom = 0;
    std::size_t tokenIndex = 0;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        for (const TimedToken& token : segments[s].tokens) {
            // Special tokens are counted too, and the first index is 1, so the 0 that resultOf
            // starts from matches no token.
            ++tokenIndex;
            if (token.special) continue;
            // Needs lastFrom <= lengthMs, which holds because lastFrom starts at 0 and
            // whisperWords makes lengthMs at least 0.
            const std::int64_t from = std::clamp(token.from, lastFrom, lengthMs);
            const std::int64_t to = std::clamp(token.to, from, lengthMs);
            lastFrom = from;
            std::string text = pending + token.bytes;
            const std::int64_t firstFrom = pending.empty() ? from : pendingFrom;
            const std::size_t carried = pending.size();
            pending.clear();
            for (std::size_t at = 0; at < text.size();) {
                const Utf8Step step = decodeUtf8(text, at);
                if (step.valid) {
                    // With two bytes of a character from a token at 100 ms and the third from one
                    // at 140 ms, carried is 2 and the character starts at 100, but has the index
                    // and end of the second token.
                    joined.perSegment[s].push_back({text.substr(at, step.length), step.codePoint,
                                                    tokenIndex, at < carried ? firstFrom : from,
                                                    to});
                } else if (at + step.length == text.size() &&
                           isIncompleteStart(std::string_view(text).substr(at))) {
                    pending = text.substr(at);
                    // A character spread over three or more tokens keeps the start of the first
                    // one.
                    pendingFrom = at < carried ? firstFrom : from;
                }
                at += step.length;
            }
        }
    }
    return joined;
}

RecognizedRange rangeOf(std::int64_t from, std::int64_t to, double offset) {
    return {offset + double(from) / 1000.0, offset + double(to) / 1000.0};
}

RecognitionResult resultOf(const TokenSegment& segment, const std::vector<Character>& characters,
                           bool spaced, double offset, std::int64_t lengthMs) {
    RecognitionResult result;
    const std::int64_t from = std::clamp<std::int64_t>(segment.from, 0, lengthMs);
    result.range = rangeOf(from, std::clamp(segment.to, from, lengthMs), offset);
    struct Word {
        std::string text;
        std::int64_t from = 0;
        std::int64_t to = 0;
        bool punctuation = true;
    };
    std::vector<Word> words;
    bool open = false;  // whether the next character continues words.back()
    std::size_t token = 0;
    for (const Character& c : characters) {
        if (isSpace(c.codePoint)) {
            // Without spacing, white space is dropped but does not end the word: "a b" within one
            // token becomes "ab".
            if (spaced) open = false;
            continue;
        }
        if (!spaced && c.token != token) open = false;
        token = c.token;
        if (!open) {
            words.push_back({"", c.from, c.to, true});
            open = true;
        }
        Word& word = words.back();
        word.text += c.bytes;
        // Only starts are kept from falling, so a later token may end before an earlier one.
        word.to = std::max(word.to, c.to);
        word.punctuation = word.punctuation && isPunctuation(c.codePoint);
    }
    // A word of no length lasts one of whisper.cpp's time steps, never past the next
    // word's start: the transcript keeps a word only with a length of its own.
    for (std::size_t k = 0; k < words.size(); ++k) {
        Word& word = words[k];
        if (word.to > word.from) continue;
        const std::int64_t next = k + 1 < words.size() ? words[k + 1].from : lengthMs;
        // A word at 500 ms ends at 505 if the next starts there, but at 510 if the next also
        // starts at 500, since that start would leave it empty.
        word.to = std::min(word.from + kTimeStepMs, next > word.from ? next : lengthMs);
        if (word.to <= word.from && word.from == lengthMs) {
            // At the very end of the audio: its last step, not before the word before it.
            word.from = std::max(k > 0 ? words[k - 1].from : 0, lengthMs - kTimeStepMs);
            word.to = lengthMs;
        }
    }
    for (Word& word : words) {
        // Punctuation of its own joins the word before it.
        if (!spaced && word.punctuation && !result.runs.empty()) {
            RecognizedRun& before = result.runs.back();
            before.text += word.text;
            // Lengths were filled in before this, so a mark at 300..300 ms counts as 300..310 and
            // can stretch the run by 10 ms.
            before.range->end = std::max(before.range->end, offset + double(word.to) / 1000.0);
            continue;
        }
        result.runs.push_back({std::move(word.text), rangeOf(word.from, word.to, offset)});
    }
    return result;
}

}  // namespace

std::vector<RecognitionResult> whisperWords(const std::vector<TokenSegment>& segments, bool spaced,
                                            double offset, std::int64_t lengthMs) {
    lengthMs = std::max<std::int64_t>(lengthMs, 0);
    const Joined joined = joinCharacters(segments, lengthMs);
    std::vector<RecognitionResult> results;
    std::vector<std::string> texts;
    for (std::size_t s = 0; s < segments.size(); ++s) {
        RecognitionResult result =
            resultOf(segments[s], joined.perSegment[s], spaced, offset, lengthMs);
        std::string text;
        // The space keeps word boundaries in the comparison; times play no part in it.
        for (const RecognizedRun& run : result.runs) text += run.text + ' ';
        texts.push_back(std::move(text));
        results.push_back(std::move(result));
    }
    return withoutDecodingLoops(std::move(results), texts);
}

std::vector<RecognitionResult> withoutDecodingLoops(std::vector<RecognitionResult> results,
                                                    const std::vector<std::string>& texts) {
    std::vector<RecognitionResult> kept;
    for (std::size_t s = 0; s < results.size();) {
        std::size_t end = s + 1;
        while (end < results.size() && texts[end] == texts[s]) ++end;
        // Four equal texts leave one result, two equal texts leave both.
        const std::size_t keep = (end - s >= 3 && !texts[s].empty()) ? 1 : end - s;
        for (std::size_t k = s; k < s + keep; ++k) {
            // Results without runs are dropped only here, after counting, so an empty segment
            // between equal texts still breaks their row.
            if (!results[k].runs.empty()) kept.push_back(std::move(results[k]));
        }
        s = end;
    }
    return kept;
}

}  // namespace kotovane
