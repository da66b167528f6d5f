#include "transcript/TranscriptBuilder.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>

#include "transcript/TextOutput.h"
#include "transcript/UnicodeText.h"

namespace kotovane::TranscriptBuilder {

namespace {

struct RankedTurn {
    double start;
    double end;
    std::int64_t speaker;  // the display number once ranked
};

// Ascending start; NaN starts go last so that the order stays a strict weak order.
bool startsEarlier(const RankedTurn& a, const RankedTurn& b) noexcept {
    if (std::isnan(a.start)) return false;
    if (std::isnan(b.start)) return true;
    return a.start < b.start;
}

// The turns sorted by start (stable), each speaker replaced by its rank of first appearance.
std::vector<RankedTurn> rankTurns(const std::optional<std::vector<SpeakerTurn>>& turns) {
    std::vector<RankedTurn> ranked;
    if (!turns || turns->empty()) return ranked;
    ranked.reserve(turns->size());
    for (const SpeakerTurn& turn : *turns) ranked.push_back({turn.start, turn.end, turn.speaker});
    std::stable_sort(ranked.begin(), ranked.end(), startsEarlier);
    std::unordered_map<std::int64_t, std::int64_t> display;
    for (RankedTurn& turn : ranked) {
        const auto next = static_cast<std::int64_t>(display.size()) + 1;
        turn.speaker = display.try_emplace(turn.speaker, next).first->second;
    }
    return ranked;
}

bool isSentenceEnd(char32_t c) noexcept {
    return c == U'。' || c == U'！' || c == U'？' || c == U'.' || c == U'!' || c == U'?';
}

// The text's last non-white-space code point is a sentence end.
bool endsSentence(std::string_view text) noexcept {
    std::size_t i = text.size();
    while (i > 0) {
        const char32_t c = unicode::decodePrevious(text, i);
        if (!unicode::isWhiteSpace(c)) return isSentenceEnd(c);
    }
    return false;
}

bool startsWithLetterOrNumber(std::string_view text, std::size_t at) noexcept {
    return unicode::isLetterOrNumber(unicode::decodeNext(text, at));
}

// Chooses the speaker of a word among the turns near it: the first turn with the greatest
// overlap, provided that overlap is positive. A word of no length (a recogniser may give one
// instant) belongs to the first turn that holds that instant inside it. A word that no turn
// overlaps takes the nearest turn that ends or starts within kNearTurnSeconds of it (the
// earlier of two equally near), so that the short pauses the turns leave out of the speech
// do not leave their words without a speaker.
std::optional<std::int64_t> wordSpeaker(const std::vector<RankedTurn>& turns,
                                        const std::vector<std::size_t>& near, double start,
                                        double end) noexcept {
    const RankedTurn* best = nullptr;
    if (start == end) {
        for (const std::size_t k : near) {
            if (turns[k].start < start && start < turns[k].end) return turns[k].speaker;
        }
    } else {
        double bestOverlap = 0;
        for (const std::size_t k : near) {
            const RankedTurn& turn = turns[k];
            const double overlap =
                std::max(0.0, std::min(turn.end, end) - std::max(turn.start, start));
            if (overlap > bestOverlap) {
                best = &turn;
                bestOverlap = overlap;
            }
        }
        if (best != nullptr) return best->speaker;
    }
    double bestGap = kNearTurnSeconds;
    for (const std::size_t k : near) {
        const RankedTurn& turn = turns[k];
        const double gap = turn.start >= end ? turn.start - end : start - turn.end;
        if (gap >= 0 && (gap < bestGap || (best == nullptr && gap == bestGap))) {
            best = &turn;
            bestGap = gap;
        }
    }
    if (best == nullptr) return std::nullopt;
    return best->speaker;
}

// The speakers of words in stored order from the turns. The turns near a word are swept
// with a cursor that never moves back, so words are expected in time order.
class TurnSweep {
  public:
    explicit TurnSweep(const std::vector<RankedTurn>& turns) : turns_(turns) {}

    std::optional<std::int64_t> speakerOf(double start, double end) {
        if (turns_.empty()) return std::nullopt;
        if (!near_.empty()) {
            std::erase_if(near_,
                          [&](std::size_t k) { return turns_[k].end < start - kNearTurnSeconds; });
        }
        while (cursor_ < turns_.size() && turns_[cursor_].start <= end + kNearTurnSeconds) {
            if (turns_[cursor_].end >= start - kNearTurnSeconds) near_.push_back(cursor_);
            ++cursor_;
        }
        return wordSpeaker(turns_, near_, start, end);
    }

  private:
    const std::vector<RankedTurn>& turns_;
    std::vector<std::size_t> near_;  // indexes into turns_, in the order they entered
    std::size_t cursor_ = 0;
};

// Tokens on each side of a speaker change that are segmented with it: a word of up to
// this many pieces on either side is kept whole, and only the text around changes goes
// through ICU (whose dictionary segmentation costs about a microsecond a character).
constexpr std::size_t kWordContextTokens = 3;

std::size_t codePoints(std::string_view text) noexcept {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) unicode::decodeNext(text, i);
    return n;
}

// Tokens of a language written without spaces may be pieces of one word. Where the speaker
// changes inside a run of tokens without a pause, the word around the change (the tokens
// between two of ICU's word boundaries that fall between tokens) takes one speaker: the one
// holding most of its code points, or on a tie the one of its first token. The change
// thereby moves to the nearest word boundary.
void keepWordsWhole(const std::vector<Word>& words,
                    std::vector<std::optional<std::int64_t>>& speakers) {
    // The tokens around every change, [from, to), are segmented in one pass: their texts one
    // after another, separated by line breaks (always a word boundary).
    struct Context {
        std::size_t from, change, to;
        std::size_t starts;  // index of the context's first token in tokenStart
    };
    std::vector<Context> contexts;
    std::vector<std::size_t> tokenStart;  // byte offset of each context token in `text`
    std::string text;
    for (std::size_t first = 0; first < words.size();) {
        std::size_t last = first + 1;
        while (last < words.size() && words[last].start - words[last - 1].end < kTokenPauseSeconds)
            ++last;
        for (std::size_t change = first + 1; change < last; ++change) {
            if (speakers[change] == speakers[change - 1]) continue;
            // A space or punctuation between the tokens is a word boundary already.
            const std::string_view before = words[change - 1].text;
            const std::string_view after = words[change].text;
            if (before.empty() || after.empty()) continue;
            std::size_t beforeEnd = before.size();
            if (!unicode::isLetterOrNumber(unicode::decodePrevious(before, beforeEnd)) ||
                !startsWithLetterOrNumber(after, 0))
                continue;
            const std::size_t from = change - std::min(change - first, kWordContextTokens);
            const std::size_t to = std::min(last, change + kWordContextTokens);
            contexts.push_back({from, change, to, tokenStart.size()});
            if (!text.empty()) text.push_back('\n');
            for (std::size_t i = from; i < to; ++i) {
                tokenStart.push_back(text.size());
                text += words[i].text;
            }
        }
        first = last;
    }
    if (contexts.empty()) return;
    std::vector<std::size_t> wordStarts;
    unicode::WordBoundaries().find(text, wordStarts);

    std::vector<std::pair<std::int64_t, std::size_t>> shares;
    std::size_t settled = 0;  // tokens before this were given their word's speaker
    for (const Context& c : contexts) {
        if (c.change < settled || speakers[c.change] == speakers[c.change - 1]) continue;
        const auto isWordStart = [&](std::size_t token) {
            return token == c.from || token == c.to ||
                   std::binary_search(wordStarts.begin(), wordStarts.end(),
                                      tokenStart[c.starts + token - c.from]);
        };
        if (isWordStart(c.change)) continue;
        std::size_t begin = c.change - 1;
        while (!isWordStart(begin)) --begin;
        std::size_t end = c.change + 1;
        while (!isWordStart(end)) ++end;
        shares.clear();
        for (std::size_t i = begin; i < end; ++i) {
            if (!speakers[i]) continue;
            auto it = std::find_if(shares.begin(), shares.end(),
                                   [&](const auto& share) { return share.first == *speakers[i]; });
            if (it == shares.end()) it = shares.insert(shares.end(), {*speakers[i], 0});
            it->second += codePoints(words[i].text);
        }
        if (shares.empty()) continue;
        // The first of the largest shares: on a tie, the speaker of the word's first piece.
        const auto owner =
            std::max_element(shares.begin(), shares.end(),
                             [](const auto& x, const auto& y) { return x.second < y.second; });
        for (std::size_t i = begin; i < end; ++i) speakers[i] = owner->first;
        settled = end;
    }
}

}  // namespace

std::vector<TranscriptLine> buildLines(const Job& job) {
    std::vector<TranscriptLine> rows;
    if (job.words.empty()) return rows;

    const std::vector<RankedTurn> turns = rankTurns(job.turns);
    const bool spacing = std::string_view(job.language).starts_with("en");
    // Where tokens may be pieces of words, the speakers of all words are found first so that
    // a word's pieces can be given one; otherwise each word's as it is placed.
    TurnSweep sweep(turns);
    std::vector<std::optional<std::int64_t>> tokenSpeakers;
    if (!spacing && !turns.empty()) {
        tokenSpeakers.reserve(job.words.size());
        for (const Word& word : job.words)
            tokenSpeakers.push_back(sweep.speakerOf(word.start, word.end));
        keepWordsWhole(job.words, tokenSpeakers);
    }

    // State of the row being built; the text and the counter are reused across rows.
    std::string text;
    text.reserve(512);
    unicode::GraphemeCounter characters;
    double rowStart = 0;
    double previousEnd = 0;
    std::optional<std::int64_t> rowSpeaker;
    std::size_t rowFirst = 0;  // index of the row's first word
    std::size_t index = 0;     // of the word being placed

    const auto closeRow = [&](double end) {
        const std::string_view trimmed = unicode::trim(text);
        if (!trimmed.empty()) {
            rows.push_back({static_cast<std::int64_t>(rows.size()), rowStart, end, rowSpeaker,
                            std::string(trimmed), rowFirst, index - rowFirst,
                            job.words[rowFirst].row.has_value()});
        }
        text.clear();
        characters.clear();
    };

    for (const Word& word : job.words) {
        const double start = word.start;
        const double end = word.end;
        const std::optional<std::int64_t> fromTurns =
            tokenSpeakers.empty() ? sweep.speakerOf(start, end) : tokenSpeakers[index];
        const std::optional<std::int64_t> speaker = word.speaker ? word.speaker : fromTurns;

        // A corrected row is one row: it breaks exactly where its number changes.
        const bool sameRow = index > 0 && word.row == job.words[index - 1].row;
        if (index > 0 && !sameRow && (word.row || job.words[index - 1].row)) {
            closeRow(previousEnd);
        } else if (!text.empty() && !(sameRow && word.row)) {
            const bool breaks = speaker != rowSpeaker || start - previousEnd > kPauseLimit ||
                                end - rowStart > kSpanLimit || characters.count() > kLengthLimit ||
                                endsSentence(text);
            if (breaks) closeRow(previousEnd);
        }
        if (text.empty()) {
            rowStart = start;
            rowSpeaker = speaker;
            rowFirst = index;
        }

        const std::string_view wordText = word.text;
        const std::size_t oldSize = text.size();
        if (spacing && !text.empty() && !wordText.empty() &&
            startsWithLetterOrNumber(text, characters.lastClusterStart()) &&
            startsWithLetterOrNumber(wordText, 0)) {
            text.push_back(' ');
        }
        text.append(wordText);
        if (text.size() != oldSize) characters.extend(text, oldSize);
        previousEnd = end;
        ++index;
    }
    closeRow(previousEnd);
    return rows;
}

std::optional<std::string> speakerLabel(const Job& job, std::optional<std::int64_t> speaker) {
    if (!job.wantsSpeakers) return std::nullopt;
    std::string label;
    text::appendSpeakerLabel(label, job, speaker);
    return label;
}

}  // namespace kotovane::TranscriptBuilder
