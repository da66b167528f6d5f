// One display row of a transcript: consecutive words grouped by the transcript builder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace kotovane {

struct TranscriptLine {
    std::int64_t id = 0;                  // position in the built list, from 0
    double start = 0;                     // start of the row's first word, seconds
    double end = 0;                       // end of the row's last word, seconds
    std::optional<std::int64_t> speaker;  // display speaker number (1, 2, 3 ...), if any
    std::string text;                     // joined words, trimmed; never empty
    std::size_t firstWord = 0;            // index of the row's first word in the job's words
    std::size_t wordCount = 0;            // the row's words: [firstWord, firstWord + wordCount)
    bool corrected = false;               // the user corrected it (its words carry a row number)

    friend bool operator==(const TranscriptLine&, const TranscriptLine&) = default;
};

}  // namespace kotovane
