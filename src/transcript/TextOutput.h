// Appending numbers, clock times and speaker labels to text without temporary strings
// (internal to the transcript library). Pure and thread-safe; throw only std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "store/Job.h"

namespace kotovane::text {

// `value` in decimal with at least `minDigits` (at most 20) digits, zero-padded.
void appendDecimal(std::string& out, std::uint64_t value, int minDigits = 1);
// "%02d:%02d:%02d" of hours, minutes and seconds of `wholeSeconds` (>= 0).
void appendClock(std::string& out, std::int64_t wholeSeconds);
// The label of `speaker` for a job that wants speakers (see TranscriptBuilder::speakerLabel).
void appendSpeakerLabel(std::string& out, const Job& job, std::optional<std::int64_t> speaker);

}  // namespace kotovane::text
