/*
 * Turns a user's change to a transcript row into a WordsEdit: an index into the job's words, the
 * words that stand there now and the words that replace them. The functions that build an edit
 * take the job as const and return nothing when there is nothing to change or the request cannot
 * be met. apply() and revert() then carry the edit out in either direction, and only while the
 * expected words still stand at that index. Changed words get a row number, which buildLines()
 * uses to hold them together as one row whatever its pause, length and sentence rules say. Rows
 * passed in must come from the job's current words, since firstWord and wordCount index straight
 * into them.
 */
#include "transcript/TranscriptEdit.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "transcript/UnicodeText.h"

namespace kotovane::TranscriptEdit {

namespace {

bool hasLetterOrNumber(std::string_view text) noexcept {
    for (std::size_t i = 0; i < text.size();) {
        if (unicode::isLetterOrNumber(unicode::decodeNext(text, i))) return true;
    }
    return false;
}

// Lengths are counted in code points rather than bytes, so that shares of time do not depend on
// how many UTF-8 bytes a script needs: "あa" counts 2, though it takes 4 bytes.
std::size_t codePoints(std::string_view text) noexcept {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        unicode::decodeNext(text, i);
        ++count;
    }
    return count;
}

// Cuts at white space: each piece after the first starts with the white space before
// it, so that the rows' joining rule puts no further space between them.
std::vector<std::string> piecesAtSpaces(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t begin = i;
        // White space ends a piece only once the piece holds something else, so leading space is
        // carried along: "go  on now" gives "go", "  on" and " now".
        bool seenWord = false;
        while (i < text.size()) {
            std::size_t next = i;
            const bool space = unicode::isWhiteSpace(unicode::decodeNext(text, next));
            if (space && seenWord) break;
            if (!space) seenWord = true;
            i = next;
        }
        pieces.emplace_back(text.substr(begin, i - begin));
    }
    return pieces;
}

// Cuts at ICU's word boundaries; a segment without letters or digits (white space,
// punctuation) joins the piece before it.
std::vector<std::string> piecesAtWords(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> words(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !words) throw std::runtime_error("ICU word break iterator");
    // Opening the bytes as UTF-8 makes the iterator report byte offsets, which is what lets the
    // loop below pass its boundaries straight to substr().
    UText* utext =
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU text");
    words->setText(utext, status);
    std::vector<std::string> pieces;
    std::int32_t begin = words->first();
    for (std::int32_t end = words->next(); end != icu::BreakIterator::DONE;
         begin = end, end = words->next()) {
        const std::string_view segment =
            text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
        // The very first segment has no piece to join, so it opens one even if it is punctuation:
        // "(ab)" gives "(" and "ab)".
        if (!pieces.empty() && !hasLetterOrNumber(segment)) {
            pieces.back().append(segment);
        } else {
            pieces.emplace_back(segment);
        }
    }
    utext_close(utext);
    return pieces;
}

// One above the highest row number in use, with unnumbered words counting as 0: numbers 2 and 5
// give 6, and a job without numbers gives 1. A fresh number matters because neighbouring words
// that share one are shown as a single row.
std::int64_t nextRowNumber(const Job& job) {
    std::int64_t last = 0;
    for (const Word& word : job.words) last = std::max(last, word.row.value_or(0));
    return last + 1;
}

// Both ends are clamped to the stored words, so a row reaching past them yields fewer words, or
// none.
std::vector<Word> rowWords(const Job& job, const TranscriptLine& row) {
    const std::size_t first = std::min(row.firstWord, job.words.size());
    const std::size_t last = std::min(job.words.size(), first + row.wordCount);
    return {job.words.begin() + static_cast<std::ptrdiff_t>(first),
            job.words.begin() + static_cast<std::ptrdiff_t>(last)};
}

bool matches(const Job& job, std::size_t first, const std::vector<Word>& words) {
    // The index is tested first because the unsigned subtraction after it would wrap around if
    // first were beyond the end.
    if (first > job.words.size() || job.words.size() - first < words.size()) return false;
    return std::equal(words.begin(), words.end(),
                      job.words.begin() + static_cast<std::ptrdiff_t>(first));
}

bool replace(Job& job, std::size_t first, const std::vector<Word>& from,
             const std::vector<Word>& to) {
    // Nothing is touched unless the expected words are found in place. An empty `from` matches at
    // any index up to the size, which is how a pure insertion passes.
    if (!matches(job, first, from)) return false;
    const auto at = job.words.begin() + static_cast<std::ptrdiff_t>(first);
    job.words.erase(at, at + static_cast<std::ptrdiff_t>(from.size()));
    // The position is computed anew because erase() invalidated the iterator used above.
    job.words.insert(job.words.begin() + static_cast<std::ptrdiff_t>(first), to.begin(), to.end());
    return true;
}

// The words of `text` (trimmed) over [start, end), their times in proportion to their
// lengths, numbered `number`, with the speaker given.
std::vector<Word> spreadWords(const Job& job, std::string_view text, double start, double end,
                              std::optional<std::int64_t> speaker, std::int64_t number) {
    const std::string_view trimmed = unicode::trim(text);
    std::vector<Word> words;
    if (trimmed.empty()) return words;
    const bool spacing = std::string_view(job.language).starts_with("en");
    const std::vector<std::string> pieces =
        spacing ? piecesAtSpaces(trimmed) : piecesAtWords(trimmed);
    std::size_t total = 0;
    // Pieces are measured without their surrounding space, so the blank that a piece carries takes
    // no time. For "ab cd" over 10 to 14 s in English the total is 4: "ab" gets 10 to 12 and " cd"
    // gets 12 to 14.
    for (const std::string& piece : pieces) total += codePoints(unicode::trim(piece));
    const double span = std::max(0.0, end - start);
    std::size_t done = 0;
    for (const std::string& piece : pieces) {
        Word word;
        word.start = start + (total ? span * double(done) / double(total) : 0.0);
        done += codePoints(unicode::trim(piece));
        word.end = total ? start + span * double(done) / double(total) : end;
        word.text = piece;
        word.speaker = speaker;
        word.row = number;
        words.push_back(std::move(word));
    }
    // Set outright because the proportional sum can miss `end` by a rounding error.
    words.back().end = end;
    return words;
}

// The text without its white space: a cut between two words compares as the words join.
std::string withoutSpaces(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t from = i;
        if (!unicode::isWhiteSpace(unicode::decodeNext(text, i)))
            out.append(text.substr(from, i - from));
    }
    return out;
}

// Rejects NaN, infinities, negative starts and ranges of no length. retimeRow() relies on start <
// end for its clamping.
bool usableRange(double start, double end) {
    return std::isfinite(start) && std::isfinite(end) && start >= 0 && start < end;
}

}  // namespace

std::optional<WordsEdit> correctRow(const Job& job, const TranscriptLine& row,
                                    std::string_view text) {
    const std::string_view trimmed = unicode::trim(text);
    // row.text was trimmed when the row was built, so a change in outer white space alone is no
    // edit.
    if (trimmed == row.text) return std::nullopt;
    WordsEdit edit;
    edit.first = std::min(row.firstWord, job.words.size());
    edit.before = rowWords(job, row);
    // Empty text deletes the row: `before` holds its words and `after` stays empty.
    if (trimmed.empty()) return edit;

    edit.after = spreadWords(job, trimmed, row.start, row.end, row.speaker, nextRowNumber(job));
    return edit;
}

// The changes must be in ascending row order without overlap, because the stored words between
// them are copied from the end of one changed row to the start of the next. With rows over words
// 0-2, 3-4 and 5-6 and the first and third changed, `before` is words 0-6 and `after` is the new
// first row, words 3-4 as stored, then the new third row.
std::optional<WordsEdit> correctRows(
    const Job& job, const std::vector<std::pair<TranscriptLine, std::string>>& changes) {
    std::vector<std::pair<const TranscriptLine*, WordsEdit>> edits;
    for (const auto& [row, text] : changes) {
        // A row whose text is unchanged gives no edit and is carried over like the rows between.
        if (auto edit = correctRow(job, row, text)) edits.emplace_back(&row, std::move(*edit));
    }
    if (edits.empty()) return std::nullopt;
    // One run of words from the first changed row to the end of the last; the rows
    // between keep theirs, and each changed row gets a number of its own.
    WordsEdit all;
    all.first = edits.front().second.first;
    const TranscriptLine& last = *edits.back().first;
    const std::size_t end = std::min(job.words.size(), last.firstWord + last.wordCount);
    all.before.assign(job.words.begin() + static_cast<std::ptrdiff_t>(all.first),
                      job.words.begin() + static_cast<std::ptrdiff_t>(end));
    std::int64_t number = nextRowNumber(job);
    std::size_t at = all.first;
    for (auto& [row, edit] : edits) {
        all.after.insert(all.after.end(), job.words.begin() + static_cast<std::ptrdiff_t>(at),
                         job.words.begin() + static_cast<std::ptrdiff_t>(edit.first));
        // Each correctRow() call saw the same job and so chose the same number; left alone, two
        // changed rows next to each other would become one.
        for (Word& word : edit.after) word.row = number;
        ++number;
        all.after.insert(all.after.end(), edit.after.begin(), edit.after.end());
        // Steps over the stored words that were replaced, not the new ones, whose count may
        // differ.
        at = edit.first + edit.before.size();
    }
    return all;
}

std::optional<WordsEdit> splitRow(const Job& job, const TranscriptLine& row, std::string_view text,
                                  std::size_t at) {
    // `at` is a byte offset into `text` as passed, before any trimming.
    at = std::min(at, text.size());
    const std::string_view before = unicode::trim(text.substr(0, at));
    const std::string_view after = unicode::trim(text.substr(at));
    if (before.empty() || after.empty()) return std::nullopt;
    WordsEdit edit;
    edit.first = std::min(row.firstWord, job.words.size());
    edit.before = rowWords(job, row);
    // Two different numbers make buildLines() break between the parts, even where the speaker is
    // the same and there is no pause.
    const std::int64_t first = nextRowNumber(job), second = first + 1;
    // The row's own words, cut between two of them: their texts up to the cut make the
    // first part exactly.
    if (unicode::trim(text) == row.text) {
        const std::string wanted = withoutSpaces(before);
        std::string joined;
        // Stops before the last word so that the second part keeps at least one. For "ab", " cd",
        // " ef" cut after "ab cd", the joined text is "ab" at k = 0 and "abcd" at k = 1, which
        // matches: words 0 and 1 form the first part, word 2 the second, and their recorded times
        // survive.
        for (std::size_t k = 0; k + 1 < edit.before.size(); ++k) {
            joined += withoutSpaces(edit.before[k].text);
            // The joined text only grows, so once it is longer no later word can match.
            if (joined.size() > wanted.size()) break;
            if (joined != wanted) continue;
            edit.after = edit.before;
            for (std::size_t i = 0; i < edit.after.size(); ++i) {
                edit.after[i].speaker = row.speaker;
                edit.after[i].row = i <= k ? first : second;
            }
            return edit;
        }
    }
    // Otherwise the time is shared in proportion to the lengths of the two parts.
    const double span = std::max(0.0, row.end - row.start);
    const std::size_t left = codePoints(before), right = codePoints(after);
    // A row from 0 to 10 s cut into 6 and 4 code points is divided at 6 s. Neither part is empty
    // here, so the divisor is not zero.
    const double cut = row.start + span * double(left) / double(left + right);
    edit.after = spreadWords(job, before, row.start, cut, row.speaker, first);
    std::vector<Word> tail = spreadWords(job, after, cut, row.end, row.speaker, second);
    edit.after.insert(edit.after.end(), tail.begin(), tail.end());
    return edit;
}

std::optional<WordsEdit> mergeRows(const Job& job, const TranscriptLine& row,
                                   const TranscriptLine& next) {
    // The rows must be adjacent in the stored words; words between them, such as blank ones that
    // produced no row, rule a merge out. The other two tests guarantee that the word at index
    // row.wordCount, used below, exists.
    if (next.firstWord != row.firstWord + row.wordCount || next.wordCount == 0 ||
        next.firstWord + next.wordCount > job.words.size())
        return std::nullopt;
    WordsEdit edit;
    edit.first = std::min(row.firstWord, job.words.size());
    TranscriptLine both = row;
    both.wordCount = row.wordCount + next.wordCount;
    edit.before = rowWords(job, both);
    edit.after = edit.before;
    const std::int64_t number = nextRowNumber(job);
    for (Word& word : edit.after) {
        word.speaker = row.speaker;
        word.row = number;
    }
    // The rows' joining puts a space only between letters and digits: where the first row
    // ends in punctuation, the second's first word brings its own.
    Word& joint = edit.after[row.wordCount];
    const bool spacing = std::string_view(job.language).starts_with("en");
    std::size_t i = 0;
    // In English, "Yes." followed by "No" thus becomes "Yes. No". After a letter the added space
    // does no harm, since buildLines() adds its own only before a letter or digit.
    if (spacing && !joint.text.empty() &&
        !unicode::isWhiteSpace(unicode::decodeNext(joint.text, i)))
        joint.text.insert(0, 1, ' ');
    return edit;
}

std::optional<WordsEdit> retimeRow(const Job& job, const TranscriptLine& row, double start,
                                   double end) {
    if (!usableRange(start, end) || (start == row.start && end == row.end)) return std::nullopt;
    WordsEdit edit;
    edit.first = std::min(row.firstWord, job.words.size());
    edit.before = rowWords(job, row);
    if (edit.before.empty()) return std::nullopt;
    edit.after = edit.before;
    const bool numbered = edit.after.front().row.has_value();
    // A corrected row keeps its number; another gets a fresh one, so that the new pauses and
    // length cannot break it into several rows.
    const std::int64_t number = numbered ? *edit.after.front().row : nextRowNumber(job);
    const double from = row.end - row.start;
    const auto place = [&](double t) {
        // Linear mapping of the old range onto the new: moving 10-14 s to 20-22 s puts a word at
        // 11-12 s on 20.5-21 s. A row without length has no proportions, so its times collapse to
        // `start` and the two assignments after the loop restore the outer ends.
        return from > 0 ? start + (t - row.start) * (end - start) / from : start;
    };
    for (Word& word : edit.after) {
        word.start = std::clamp(place(word.start), start, end);
        word.end = std::clamp(place(word.end), start, end);
        // Turns are matched to words by time, so a moved word could fall to another speaker; its
        // own speaker goes before the turns.
        word.speaker = row.speaker;
        word.row = number;
    }
    edit.after.front().start = start;
    edit.after.back().end = end;
    return edit;
}

std::optional<WordsEdit> insertRow(const Job& job, const TranscriptLine* row, std::string_view text,
                                   double start, double end) {
    if (!usableRange(start, end) || unicode::trim(text).empty()) return std::nullopt;
    WordsEdit edit;
    // The place follows from `row`, not from the times: directly after its last word, or at the
    // front when it is null. `before` stays empty, so apply() only inserts.
    edit.first = row ? std::min(row->firstWord + row->wordCount, job.words.size()) : 0;
    edit.after =
        spreadWords(job, text, start, end, row ? row->speaker : std::nullopt, nextRowNumber(job));
    return edit;
}

std::optional<WordsEdit> reassignSpeaker(const Job& job, const TranscriptLine& row,
                                         std::int64_t speaker) {
    // A row without a speaker never equals a number, so it can be assigned one.
    if (row.speaker == speaker) return std::nullopt;
    WordsEdit edit;
    edit.first = std::min(row.firstWord, job.words.size());
    edit.before = rowWords(job, row);
    edit.after = edit.before;
    const bool numbered = !edit.after.empty() && edit.after.front().row.has_value();
    // The number also keeps the row separate when its new speaker is the same as a neighbour's.
    const std::int64_t number = numbered ? *edit.after.front().row : nextRowNumber(job);
    for (Word& word : edit.after) {
        word.speaker = speaker;
        word.row = number;
    }
    return edit;
}

// Returns false and leaves the job as it was if the words at the edit's index are no longer those
// recorded.
bool apply(Job& job, const WordsEdit& edit) {
    return replace(job, edit.first, edit.before, edit.after);
}

// The same replacement with the sides exchanged. Edits that change the number of words shift the
// indexes after them, so a series is undone last first.
bool revert(Job& job, const WordsEdit& edit) {
    return replace(job, edit.first, edit.after, edit.before);
}

}  // namespace kotovane::TranscriptEdit
