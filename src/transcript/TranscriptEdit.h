// Corrections of a transcript by the user: a row's text replaced, a row given another
// speaker. Each is a WordsEdit, a replacement of a run of the job's words that can be
// applied and reverted (undo and redo keep the edits themselves).
//
// Pure functions of their arguments, callable from any thread; they throw only
// std::bad_alloc, and correctRow std::runtime_error when ICU's word break iterator cannot
// be created (ICU data missing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/Job.h"
#include "transcript/TranscriptLine.h"

namespace kotovane::TranscriptEdit {

// The words [first, first + before.size()) of a job become `after`.
struct WordsEdit {
    std::size_t first = 0;
    std::vector<Word> before;
    std::vector<Word> after;
    friend bool operator==(const WordsEdit&, const WordsEdit&) = default;
};

// The edit that gives `row` (a row of buildLines(job)) the text `text` (trimmed of white
// space; empty removes the row's words). The text is cut into words (at white space for
// languages beginning with "en", at ICU's word boundaries otherwise, white space and
// punctuation staying with the word before them) and their times spread over the row's
// time range in proportion to their lengths; the words keep the row's speaker and carry
// one row number, so that the row stays one row. nullopt when the text is the row's text.
std::optional<WordsEdit> correctRow(const Job& job, const TranscriptLine& row,
                                    std::string_view text);

// The edit that gives `row` the display speaker `speaker`; the row keeps its words and
// times and stays one row. nullopt when the row has that speaker already.
std::optional<WordsEdit> reassignSpeaker(const Job& job, const TranscriptLine& row,
                                         std::int64_t speaker);

// The edit that gives each of several rows (rows of buildLines(job), in their order) its
// new text as correctRow does, as one edit (one undo step); nullopt when no text changes.
std::optional<WordsEdit> correctRows(
    const Job& job, const std::vector<std::pair<TranscriptLine, std::string>>& changes);

// The rows as subtitles. Each edit numbers the words of the rows it makes (Word::row), so
// that the builder keeps them as they are made, whatever its pauses and lengths say.

// The edit that cuts `row` in two at byte `at` of `text` (the row's text as the editor
// holds it, possibly corrected): the text before `at` and the text after, both trimmed,
// each a row of its own. With the row's own text cut between two of its words, the words
// keep their times; otherwise the times are spread as correctRow spreads them. nullopt
// when either side would be empty.
std::optional<WordsEdit> splitRow(const Job& job, const TranscriptLine& row, std::string_view text,
                                  std::size_t at);

// The edit that makes `row` and `next` (the row after it) one row, with their words and
// times and the speaker of `row`.
std::optional<WordsEdit> mergeRows(const Job& job, const TranscriptLine& row,
                                   const TranscriptLine& next);

// The edit that moves `row` to [start, end): its words' times are stretched linearly into
// that range. nullopt when the range is not a finite one with start < end, or start < 0,
// or it is the row's own range.
std::optional<WordsEdit> retimeRow(const Job& job, const TranscriptLine& row, double start,
                                   double end);

// The edit that adds a row of `text` over [start, end) after `row` (before the first row
// when `row` is null), for speech the recognition missed; the speaker is that of `row`.
// nullopt for an empty text or a range as retimeRow refuses it.
std::optional<WordsEdit> insertRow(const Job& job, const TranscriptLine* row, std::string_view text,
                                   double start, double end);

// Applies the edit to the job's words; false (and the job unchanged) when the words at
// its place are not its `before` (the job changed since the edit was made).
bool apply(Job& job, const WordsEdit& edit);
// Reverts an applied edit; false (and the job unchanged) when the words at its place
// are not its `after`.
bool revert(Job& job, const WordsEdit& edit);

}  // namespace kotovane::TranscriptEdit
