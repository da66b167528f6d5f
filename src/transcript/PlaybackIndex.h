// Finds the transcript row being spoken at a playback time, also when rows overlap.
//
// A plain value: build it once per row list; activeRow() is const and may be called from
// any number of threads at once. Nothing blocks; construction throws only std::bad_alloc.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "transcript/TranscriptLine.h"

namespace kotovane {

class TranscriptPlaybackIndex {
  public:
    TranscriptPlaybackIndex() = default;
    // Keeps the rows with finite start < finite end, sorted by (start, id).
    explicit TranscriptPlaybackIndex(std::vector<TranscriptLine> lines);

    // The id of the row to highlight at `time` (seconds): among the rows with
    // start <= time < end, the last in (start, id) order. Absent for a non-finite time.
    // A binary search over the starts, then a backward scan that stops as soon as the
    // running maximum of ends shows no earlier row can reach `time`.
    std::optional<std::int64_t> activeRow(double time) const noexcept;

    // The usable rows, sorted by start, then id.
    const std::vector<TranscriptLine>& rows() const noexcept { return rows_; }
    // Element i is the greatest end among rows 0 ... i; never decreases.
    const std::vector<double>& furthestEnd() const noexcept { return furthestEnd_; }
    bool empty() const noexcept { return rows_.empty(); }

  private:
    // What the backward scan reads, kept together for locality.
    struct Span {
        double end;
        double furthestEnd;
        std::int64_t id;
    };

    std::vector<TranscriptLine> rows_;
    std::vector<double> furthestEnd_;
    std::vector<double> starts_;  // rows_[i].start, searched contiguously
    std::vector<Span> spans_;     // parallel to rows_
};

}  // namespace kotovane
