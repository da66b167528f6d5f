// Subtitle cues from display rows: each cue holds at most SubtitleSettings::lines lines
// (two unless asked otherwise) of at most SubtitleSettings::lineColumns columns (a
// full-width character takes two: 42 columns hold about 21 Japanese characters), broken
// between words, preferably after punctuation, never inside a word. A row too long for
// one cue becomes several, each timed by its own words; the settings' durations and
// reading speed then lengthen or shorten a cue without reaching into the next.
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

// How an export lays its subtitles out; the defaults are the rules above.
struct SubtitleSettings {
    std::size_t lineColumns = kCueLineColumns;  // columns a line holds at most
    std::size_t lines = kCueLines;              // lines of a cue at most (1 to kMaxCueLines)
    double minDuration = 0;    // seconds a cue stays at least, when the next one leaves room
    double maxDuration = 0;    // seconds a cue stays at most; 0: as long as its words
    double readingSpeed = 0;   // characters a second at most, as minDuration; 0: no limit
    bool speakerNames = true;  // the speaker label in front, when the job wants speakers
    friend bool operator==(const SubtitleSettings&, const SubtitleSettings&) = default;
};
inline constexpr std::size_t kMaxCueLines = 3;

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
std::vector<Cue> buildCues(const Job& job, const std::vector<TranscriptLine>& rows, bool labelled,
                           const SubtitleSettings& settings = {});

}  // namespace kotovane
