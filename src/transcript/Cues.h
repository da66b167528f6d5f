// Subtitle cues from display rows: each cue holds at most two lines of at most
// kCueLineColumns columns (a full-width character takes two, so about 21 Japanese
// characters), broken between words, preferably after punctuation, never inside a word.
// A row too long for one cue becomes several, each timed by its own words.
//
// Pure and thread-safe; throws std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/Job.h"
#include "transcript/TranscriptLine.h"

namespace kotovane {

inline constexpr std::size_t kCueLineColumns = 42;
inline constexpr std::size_t kCueLines = 2;

struct Cue {
    double start = 0;
    double end = 0;
    std::optional<std::int64_t> speaker;  // the row's display speaker number
    std::vector<std::string> lines;       // 1 or 2 lines; more only for a word wider than two
    friend bool operator==(const Cue&, const Cue&) = default;
};

// The columns a text takes in a terminal-like grid: East Asian wide and full-width
// characters two, combining marks and zero-width characters none, the rest one.
std::size_t displayColumns(std::string_view text);

// The cues of the rows of `job` (rows as buildLines gives them). With labelled, the first
// line of each cue also holds the speaker label and "： " (written there by the caller)
// when the job wants speakers.
std::vector<Cue> buildCues(const Job& job, const std::vector<TranscriptLine>& rows, bool labelled);

}  // namespace kotovane
