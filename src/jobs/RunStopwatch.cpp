#include "jobs/RunStopwatch.h"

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
    first_.reset();
    fill_ = 0;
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
        // Recognition began at the last report of the job, or here.
        if (!(recognized > base_.seconds)) base_.at = now;
    }
    if (!(recognized > done_)) return;
    done_ = recognized;
    if (!first_) {
        // The first segments: the other decoders still hold work no report has counted.
        first_ = Mark{now, recognized};
        fill_ = std::max(0.0, seconds(base_.at, now));
        return;
    }
    // Trusted once as long again as the first segments took has passed, so that the
    // work in flight weighs little.
    const double span = seconds(base_.at, now);
    if (!(seconds(first_->at, now) >= fill_ && span > 0 && std::isfinite(length_))) return;
    const double rate = (recognized - base_.seconds) / span;
    if (!(rate > 0)) return;
    double left = std::max(0.0, length_ - recognized) / rate;
    // Never above what is shown now: the estimate set last, as far as it has counted down.
    if (const auto shown = remaining(now)) left = std::min(left, *shown);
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
