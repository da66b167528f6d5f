/*
 * Sorts the usable rows once and derives parallel arrays from them, which activeRow then searches
 * without changing anything. Index i means the same row in each array, so they must be rebuilt
 * together.
 */
#include "transcript/PlaybackIndex.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kotovane {

TranscriptPlaybackIndex::TranscriptPlaybackIndex(std::vector<TranscriptLine> lines) {
    std::erase_if(lines, [](const TranscriptLine& line) {
        return !(std::isfinite(line.start) && std::isfinite(line.end) && line.start < line.end);
    });
    std::stable_sort(lines.begin(), lines.end(),
                     [](const TranscriptLine& a, const TranscriptLine& b) {
                         return a.start < b.start || (a.start == b.start && a.id < b.id);
                     });
    rows_ = std::move(lines);
    furthestEnd_.reserve(rows_.size());
    starts_.reserve(rows_.size());
    spans_.reserve(rows_.size());
    double furthest = -std::numeric_limits<double>::infinity();
    for (const TranscriptLine& row : rows_) {
        furthest = std::max(furthest, row.end);
        furthestEnd_.push_back(furthest);
        starts_.push_back(row.start);
        spans_.push_back({row.end, furthest, row.id});
    }
}

std::optional<std::int64_t> TranscriptPlaybackIndex::activeRow(double time) const noexcept {
    if (!std::isfinite(time)) return std::nullopt;
    // n = number of rows starting at or before `time`.
    std::size_t low = 0;
    std::size_t high = starts_.size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        // Equal starts go to the right half, so a row starting exactly at the time is included.
        if (starts_[middle] > time) {
            high = middle;
        } else {
            low = middle + 1;
        }
    }
    for (std::size_t i = low; i-- > 0;) {
        const Span& span = spans_[i];
        // With rows 0 to 10 and 2 to 4, time 5 passes the second row, whose furthestEnd is 10, and
        // finds the first; time 12 stops at once.
        if (time >= span.furthestEnd) return std::nullopt;
        if (time < span.end) return span.id;
    }
    return std::nullopt;
}

}  // namespace kotovane
