// The windows of a run and the rule that assigns each recognised word to one window.
// Pure values and functions; any thread; nothing throws but std::bad_alloc.
#pragma once

#include <cstddef>
#include <vector>

#include "store/Job.h"

namespace kotovane {

// One window of source time and the range decoded for it.
struct SourceWindow {
    double cursor = 0;        // the window is [cursor, end)
    double end = 0;           // min(cursor + windowLength, length)
    double extractStart = 0;  // max(cursor - windowMargin, 0)
    double extractEnd = 0;    // min(end + windowMargin, length)
    bool isLast = false;      // end == length

    friend bool operator==(const SourceWindow&, const SourceWindow&) = default;
};

// The windows from checkpoint to length are planned one at a time, so that no length
// makes a plan of its own size. Window i has cursor checkpoint + i * windowLength; the
// next window follows while cursor + windowLength < length.

// How many windows there are; 0 when checkpoint >= length (or either is NaN).
std::size_t windowCount(double checkpoint, double length);

// Window index (< windowCount(checkpoint, length)).
SourceWindow windowAt(double checkpoint, double length, std::size_t index);

// The words, in their order, whose midpoint lies in the window: cursor <= m and, unless
// the window is the last, m < end.
std::vector<Word> selectWords(const std::vector<Word>& words, const SourceWindow& window);

}  // namespace kotovane
