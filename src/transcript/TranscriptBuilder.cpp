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

// Chooses the speaker of a word among the turns it may overlap: the first turn with the
// greatest overlap, provided that overlap is positive. A word of no length (a recogniser
// may give one instant) belongs to the first turn that holds that instant inside it.
std::optional<std::int64_t> wordSpeaker(const std::vector<RankedTurn>& turns,
                                        const std::vector<std::size_t>& active, double start,
                                        double end) noexcept {
    if (start == end) {
        for (const std::size_t k : active) {
            if (turns[k].start < start && start < turns[k].end) return turns[k].speaker;
        }
        return std::nullopt;
    }
    const RankedTurn* best = nullptr;
    double bestOverlap = 0;
    for (const std::size_t k : active) {
        const RankedTurn& turn = turns[k];
        const double overlap = std::max(0.0, std::min(turn.end, end) - std::max(turn.start, start));
        if (best == nullptr || overlap > bestOverlap) {
            best = &turn;
            bestOverlap = overlap;
        }
    }
    if (best == nullptr || !(bestOverlap > 0)) return std::nullopt;
    return best->speaker;
}

}  // namespace

std::vector<TranscriptLine> buildLines(const Job& job) {
    std::vector<TranscriptLine> rows;
    if (job.words.empty()) return rows;

    const std::vector<RankedTurn> turns = rankTurns(job.turns);
    const bool spacing = std::string_view(job.language).starts_with("en");

    // State of the row being built; the text and the counter are reused across rows.
    std::string text;
    text.reserve(512);
    unicode::GraphemeCounter characters;
    double rowStart = 0;
    double previousEnd = 0;
    std::optional<std::int64_t> rowSpeaker;
    std::size_t rowFirst = 0;         // index of the row's first word
    std::size_t index = 0;            // of the word being placed
    std::vector<std::size_t> active;  // indexes into `turns`, in the order they entered
    std::size_t cursor = 0;           // never moves back

    const auto closeRow = [&](double end) {
        const std::string_view trimmed = unicode::trim(text);
        if (!trimmed.empty()) {
            rows.push_back({static_cast<std::int64_t>(rows.size()), rowStart, end, rowSpeaker,
                            std::string(trimmed), rowFirst, index - rowFirst});
        }
        text.clear();
        characters.clear();
    };

    for (const Word& word : job.words) {
        const double start = word.start;
        const double end = word.end;

        if (!active.empty()) {
            std::erase_if(active, [&](std::size_t k) { return turns[k].end <= start; });
        }
        while (cursor < turns.size() && turns[cursor].start < end) {
            if (turns[cursor].end > start) active.push_back(cursor);
            ++cursor;
        }
        const std::optional<std::int64_t> speaker =
            word.speaker ? word.speaker : wordSpeaker(turns, active, start, end);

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
