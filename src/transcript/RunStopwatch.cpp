#include "transcript/RunStopwatch.h"

#include <algorithm>
#include <cmath>

namespace kotovane {

namespace {
double seconds(RunStopwatch::TimePoint from, RunStopwatch::TimePoint to) {
    return std::chrono::duration<double>(to - from).count();
}
}  // namespace

void RunStopwatch::setJob(double length, double checkpoint, TimePoint now) noexcept {
    length_ = length;
    base_ = {now, checkpoint};
    done_ = checkpoint;
    measuring_ = false;
    estimate_.reset();
}

void RunStopwatch::noteJob(double checkpoint, TimePoint now) noexcept {
    // A saved window is recognised work, also from an engine that reports nothing inside
    // its windows.
    if (checkpoint > done_) {
        noteRecognized(checkpoint, now);
        return;
    }
    if (!measuring_) base_ = {now, done_};
}

void RunStopwatch::noteRecognized(double recognized, TimePoint now) noexcept {
    if (!measuring_) {
        measuring_ = true;
        if (!(recognized > base_.seconds)) {
            // Recognition begins here, with nothing recognised yet.
            base_.at = now;
            return;
        }
    }
    if (!(recognized > done_)) return;
    done_ = recognized;
    const double span = seconds(base_.at, now);
    const double rate = (recognized - base_.seconds) / span;
    if (!(span > 0 && rate > 0 && std::isfinite(length_))) return;
    double left = std::max(0.0, length_ - recognized) / rate;
    // A rise goes at most back to the estimate set last, as far as it has counted down.
    if (estimate_) left = std::min(left, estimate_->seconds);
    estimate_ = Mark{now, left};
}

double RunStopwatch::elapsed(TimePoint now) const noexcept {
    return std::max(0.0, seconds(started_, now));
}

std::optional<double> RunStopwatch::remaining(TimePoint now) const noexcept {
    if (!estimate_) return std::nullopt;
    return std::max(0.0, estimate_->seconds - std::max(0.0, seconds(estimate_->at, now)));
}

}  // namespace kotovane
