// Display rows from a job's words and speaker turns, and the label shown for a row's speaker.
//
// Both functions are pure: they read only their arguments, keep no state between calls and
// may be called from any thread at the same time. They do not block. They throw
// std::bad_alloc, and buildLines std::runtime_error if ICU's character or word break
// iterator cannot be created (ICU data missing). Returned values are owned by the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/Job.h"
#include "transcript/TranscriptLine.h"

namespace kotovane::TranscriptBuilder {

// A pause longer than this between two words starts a new row (seconds).
inline constexpr double kPauseLimit = 1.3;
// A word ending more than this after the row's start starts a new row (seconds).
inline constexpr double kSpanLimit = 9.0;
// A row with more user-perceived characters than this takes no further word.
inline constexpr std::size_t kLengthLimit = 94;
// A word that no speaker turn overlaps takes the nearest turn ending or starting at most
// this far from it (seconds); the turns cover speech only, not the pauses around it.
inline constexpr double kNearTurnSeconds = 1.0;
// Tokens closer together than this (seconds) may be pieces of one word in languages
// written without spaces; a speaker change among them moves to a word boundary.
inline constexpr double kTokenPauseSeconds = 0.2;

// The rows of the job in ascending id order. Words are taken in stored order; a row breaks
// at a speaker change, a pause, the span and length limits and after a sentence end. Words
// are joined with a space between letters/digits only for languages beginning with "en".
// Rows carry display speaker numbers: speakers ranked by their earliest turn, from 1;
// a word's own speaker (Word::speaker) goes before its turns. A word takes the turn it
// overlaps most, else the nearest turn within kNearTurnSeconds, else no speaker. In a
// language written without spaces, a word that the recogniser gave as several tokens
// (no pause of kTokenPauseSeconds between them, no ICU word boundary between them) takes
// one speaker, the one holding most of its characters. Consecutive words with the
// same Word::row form exactly one row, whatever the rules above say; the row's speaker is
// that of its first word.
std::vector<TranscriptLine> buildLines(const Job& job);

// The label shown before a row's text: absent when the job does not want speakers,
// "話者未判定" for a row without speaker, the job's name for the speaker if it has one,
// otherwise "話者" followed by the display number.
std::optional<std::string> speakerLabel(const Job& job, std::optional<std::int64_t> speaker);

}  // namespace kotovane::TranscriptBuilder
