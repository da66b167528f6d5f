// The clock of one run, shared by the window and the command line: the time since the
// work began and the time left, estimated from the rate this run recognises at.
//
// The rate is that since recognition began: at the last report of the job before the
// first report of recognition (preparing the engine, downloading a model and checking
// the file are not recognition). The first report of recognised seconds comes when the
// first segments are done, while the other decoders hold work no report has counted yet;
// the estimate waits until as long again has passed, so that this work in flight weighs
// little (it makes the rate look slower, never faster, and the estimate then falls).
// Between reports the estimate counts down with the clock; a report whose rate asks for
// more time leaves it where it has counted down to, so it never climbs: a report lowers
// it or lets it count on.
//
// A value type: one owner, no thread of its own; not safe for concurrent use.
#pragma once

#include <chrono>
#include <optional>

namespace kotovane {

class RunStopwatch {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // The run's work begins at `started` (its file may still be checked).
    explicit RunStopwatch(TimePoint started) noexcept : started_(started), base_{started, 0} {}

    // The job the run runs: `length` source seconds, saved up to `checkpoint` when the run
    // took it. The measuring starts anew.
    void setJob(double length, double checkpoint, TimePoint now) noexcept;
    // A report of the job (saved up to `checkpoint`, or saying what the run does now). A
    // checkpoint beyond what was recognised counts as recognised; otherwise, before
    // recognition has reported, the measuring starts here.
    void noteJob(double checkpoint, TimePoint now) noexcept;
    // Recognition reports `seconds` of the source recognised, saved or not.
    void noteRecognized(double seconds, TimePoint now) noexcept;

    // Seconds since the work began.
    double elapsed(TimePoint now) const noexcept;
    // The estimate of the seconds left; nullopt until the first segments are recognised
    // and as long again has passed, and for a job without a finite length.
    std::optional<double> remaining(TimePoint now) const noexcept;

  private:
    struct Mark {
        TimePoint at;
        double seconds;  // source seconds recognised then
    };
    TimePoint started_;
    double length_ = 0;
    Mark base_;                  // where recognition began
    std::optional<Mark> first_;  // the first segments recognised
    double fill_ = 0;            // seconds from base_ to first_
    double done_ = 0;            // the most recognised so far
    bool measuring_ = false;     // recognition has reported
    // The estimate last set and when; the shown value counts down from it.
    std::optional<Mark> estimate_;
};

}  // namespace kotovane
