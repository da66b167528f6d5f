/*
 * Turns a change to one displayed row into a WordsEdit, the replacement of a run of job words by
 * another, and plays it forwards or backwards. correctRow and reassignSpeaker only read the job
 * and record where the run starts and its words before and after; apply and revert then swap one
 * run for the other. The row must have been built from the job's present words, because its
 * firstWord and wordCount index into them. Edited words share a row number, which makes buildLines
 * keep them together as one row.
 */
#include "transcript/TranscriptEdit.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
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
        // Lets the white space that opens a piece through: "good day sir" gives "good", " day" and
        // " sir". Breaking at every space would leave i at begin, and the outer loop would never
        // end.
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
    UText* utext =
        utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status);
    if (U_FAILURE(status)) throw std::runtime_error("ICU text");
    words->setText(utext, status);
    std::vector<std::string> pieces;
    std::int32_t begin = words->first();
    for (std::int32_t end = words->next(); end != icu::BreakIterator::DONE;
         begin = end, end = words->next()) {
        // The text was opened as UTF-8, so the boundaries are byte offsets and can cut it
        // directly.
        const std::string_view segment =
            text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
        // Punctuation at the very start has no piece to join and becomes one of its own.
        if (!pieces.empty() && !hasLetterOrNumber(segment)) {
            pieces.back().append(segment);
        } else {
            pieces.emplace_back(segment);
        }
    }
    utext_close(utext);
    return pieces;
}

// One above the highest number in the job, 1 when no word has one. A number already used by a
// neighbouring row would merge the two rows.
std::int64_t nextRowNumber(const Job& job) {
    std::int64_t last = 0;
    for (const Word& word : job.words) last = std::max(last, word.row.value_or(0));
    return last + 1;
}

std::vector<Word> rowWords(const Job& job, const TranscriptLine& row) {
    // Both ends are clamped, so a row reaching past the words gives a shorter or empty run instead
    // of reading out of range.
    const std::size_t first = std::min(row.firstWord, job.words.size());
    const std::size_t last = std::min(job.words.size(), first + row.wordCount);
    return {job.words.begin() + static_cast<std::ptrdiff_t>(first),
            job.words.begin() + static_cast<std::ptrdiff_t>(last)};
}

bool matches(const Job& job, std::size_t first, const std::vector<Word>& words) {
    // The first test keeps the unsigned subtraction in the second from wrapping round.
    if (first > job.words.size() || job.words.size() - first < words.size()) return false;
    return std::equal(words.begin(), words.end(),
                      job.words.begin() + static_cast<std::ptrdiff_t>(first));
}

bool replace(Job& job, std::size_t first, const std::vector<Word>& from,
             const std::vector<Word>& to) {
    // Checked before anything is erased, so a refused edit leaves the job as it was.
    if (!matches(job, first, from)) return false;
    const auto at = job.words.begin() + static_cast<std::ptrdiff_t>(first);
    job.words.erase(at, at + static_cast<std::ptrdiff_t>(from.size()));
    // The erase invalidated `at`, so the position is worked out again from first.
    job.words.insert(job.words.begin() + static_cast<std::ptrdiff_t>(first), to.begin(), to.end());
    return true;
}

}  // namespace

std::optional<WordsEdit> correctRow(const Job& job, const TranscriptLine& row,
                                    std::string_view text) {
    const std::string_view trimmed = unicode::trim(text);
    if (trimmed == row.text) return std::nullopt;
    WordsEdit edit;
    edit.first = std::min(row.firstWord, job.words.size());
    edit.before = rowWords(job, row);
    // Emptied text gives an edit with no words after, and applying it removes the row's words.
    if (trimmed.empty()) return edit;

    const bool spacing = std::string_view(job.language).starts_with("en");
    const std::vector<std::string> pieces =
        spacing ? piecesAtSpaces(trimmed) : piecesAtWords(trimmed);
    std::size_t total = 0;
    for (const std::string& piece : pieces) total += codePoints(unicode::trim(piece));
    const std::int64_t number = nextRowNumber(job);
    const double span = std::max(0.0, row.end - row.start);
    std::size_t done = 0;
    for (const std::string& piece : pieces) {
        Word word;
        // The row's time is shared out by code points, white space at a piece's edges not counted.
        // For "good day sir" from 20 to 30 s the counts are 4, 3 and 3 of 10, giving 20 to 24, 24
        // to 27 and 27 to 30.
        word.start = row.start + (total ? span * double(done) / double(total) : 0.0);
        done += codePoints(unicode::trim(piece));
        word.end = total ? row.start + span * double(done) / double(total) : row.end;
        word.text = piece;
        word.speaker = row.speaker;
        word.row = number;
        edit.after.push_back(std::move(word));
    }
    // Rounding could leave the last word just off the row's end. There is a last word, since the
    // trimmed text is not empty here.
    edit.after.back().end = row.end;
    return edit;
}

std::optional<WordsEdit> reassignSpeaker(const Job& job, const TranscriptLine& row,
                                         std::int64_t speaker) {
    if (row.speaker == speaker) return std::nullopt;
    WordsEdit edit;
    edit.first = std::min(row.firstWord, job.words.size());
    edit.before = rowWords(job, row);
    edit.after = edit.before;
    // A row whose first word has a number has it on all its words, so it is kept; otherwise a new
    // one holds the row together and apart from neighbours that now have the same speaker.
    const bool numbered = !edit.after.empty() && edit.after.front().row.has_value();
    const std::int64_t number = numbered ? *edit.after.front().row : nextRowNumber(job);
    for (Word& word : edit.after) {
        word.speaker = speaker;
        word.row = number;
    }
    return edit;
}

bool apply(Job& job, const WordsEdit& edit) {
    return replace(job, edit.first, edit.before, edit.after);
}

// The run starts at the same index before and after the edit, so swapping the two sides is enough.
// It returns false if the edit's new words are no longer there.
bool revert(Job& job, const WordsEdit& edit) {
    return replace(job, edit.first, edit.after, edit.before);
}

}  // namespace kotovane::TranscriptEdit
