// The windows of a run and the rule that assigns each recognised word to one window.
// Pure values and functions; any thread; nothing throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <vector>

#include "store/Job.h"

namespace kotovane {

// One window of source time and the range decoded for it.
struct ChunkWindow {
    double cursor = 0;        // the window is [cursor, chunkEnd)
    double chunkEnd = 0;      // min(cursor + chunkLength, length)
    double extractStart = 0;  // max(cursor - chunkMargin, 0)
    double extractEnd = 0;    // min(chunkEnd + chunkMargin, length)
    bool isLast = false;      // chunkEnd == length

    friend bool operator==(const ChunkWindow&, const ChunkWindow&) = default;
};

// The windows from checkpoint to length are planned one at a time, so that no length
// makes a plan of its own size. Window i has cursor checkpoint + i * chunkLength; the
// next window follows while cursor + chunkLength < length.

// How many windows there are; 0 when checkpoint >= length (or either is NaN).
std::size_t windowCount(double checkpoint, double length);

// Window index (< windowCount(checkpoint, length)).
ChunkWindow windowAt(double checkpoint, double length, std::size_t index);

// The words, in their order, whose midpoint lies in the window: cursor <= m and, unless
// the window is the last, m < chunkEnd.
std::vector<Word> selectWords(const std::vector<Word>& words, const ChunkWindow& window);

}  // namespace kotovane
