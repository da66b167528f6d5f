// The run's clock on made-up runs whose true time left is known: each run's end is
// computed by hand from how fast its decoders work.
#include "jobs/RunStopwatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace kotovane {
namespace {

using TimePoint = RunStopwatch::TimePoint;

TimePoint at(double seconds) {
    return TimePoint{} + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                             std::chrono::duration<double>(seconds));
}

// One step of a made-up run: a report (or none) at a time, then what the clock shows.
struct Step {
    enum class Kind { job, recognized, none } kind;
    double time;
    double seconds;  // the checkpoint of a job report, or the seconds recognised
    std::optional<double> left;
};

void play(RunStopwatch& clock, const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        SCOPED_TRACE(step.time);
        if (step.kind == Step::Kind::job) clock.noteJob(step.seconds, at(step.time));
        if (step.kind == Step::Kind::recognized) clock.noteRecognized(step.seconds, at(step.time));
        const auto left = clock.remaining(at(step.time));
        ASSERT_EQ(left.has_value(), step.left.has_value());
        if (left) {
            EXPECT_NEAR(*left, *step.left, 1e-6);
        }
    }
}

constexpr auto job = Step::Kind::job;
constexpr auto recognized = Step::Kind::recognized;
constexpr auto none = Step::Kind::none;

// 600 s of audio in 30 s segments on four decoders, each segment taking 8 s. The engine
// is ready at 20 s (the file checked, a model prepared); the decoders start 2 s apart, so
// a segment is done every 2 s from 28 s on and the run ends at 66 s (15 s of audio a
// second); at t it has recognised 15 (t - 26) s.
TEST(RunStopwatch, TheEstimateWaitsForTheDecodersToFillThenNeverPromisesTooEarly) {
    RunStopwatch clock(at(0));
    clock.setJob(600, 0, at(0.5));
    clock.noteJob(0, at(2));   // preparing
    clock.noteJob(0, at(20));  // the first window begins
    std::optional<double> last;
    for (double t = 28; t <= 66; t += 2) {
        SCOPED_TRACE(t);
        clock.noteRecognized(15 * (t - 26), at(t));
        const auto left = clock.remaining(at(t));
        // The first segments came at 28 s, 8 s after recognition began: 8 s more pass
        // before the rate is trusted.
        ASSERT_EQ(left.has_value(), t >= 36);
        if (!left) continue;
        const double truth = 66 - t;
        EXPECT_GE(*left, truth - 1e-9);        // never sooner than it will be
        EXPECT_LE(*left, 1.6 * truth + 1e-9);  // and at worst 60 % longer, at the first
        if (last) {
            EXPECT_LE(*left, *last);  // falling
        }
        last = left;
        if (t < 66) {
            EXPECT_NEAR(*clock.remaining(at(t + 1)), *left - 1, 1e-9);  // counts down
        }
    }
    // 150 s in the 16 s since 20 s: 450 s take 48 s. At the end nothing is left.
    EXPECT_DOUBLE_EQ(clock.elapsed(at(35)), 35);
    EXPECT_NEAR(*last, 0, 1e-9);
}

TEST(RunStopwatch, AnEstimateNeverRisesAboveWhatIsShown) {
    RunStopwatch clock(at(0));
    clock.setJob(600, 0, at(0));
    play(clock, {
                    {recognized, 0, 0, std::nullopt},     // recognition begins
                    {recognized, 10, 100, std::nullopt},  // the first segments
                    {recognized, 20, 200, 40.0},          // 10 s of audio a second
                    {none, 30, 0, 30.0},
                    // Slower (8.3 a second asks for 42 s): it stays at the 30 s shown.
                    {recognized, 30, 250, 30.0},
                    {none, 35, 0, 25.0},
                    {recognized, 35, 260, 25.0},  // slower still: counts on
                    {recognized, 40, 500, 8.0},   // faster: it falls at once
                    {none, 50, 0, 0.0},           // never below nothing
                    {recognized, 50, 510, 0.0},   // 8.8 asked for; nothing is shown
                });
}

TEST(RunStopwatch, AResumedRunCountsOnlyItsOwnWork) {
    RunStopwatch clock(at(0));
    clock.setJob(600, 300, at(0));
    play(clock, {
                    {job, 1, 300, std::nullopt},
                    {recognized, 1, 300, std::nullopt},  // recognition begins, nothing yet
                    {recognized, 5, 360, std::nullopt},  // the first segments, after 4 s
                    {recognized, 7, 360, std::nullopt},  // nothing new
                    {recognized, 9, 420, 12.0},          // 120 s in 8 s: 180 s left take 12 s
                });
}

TEST(RunStopwatch, AnEngineThatReportsOnlySavedWindowsIsMeasuredByThem) {
    // 900 s in 300 s windows, 30 s each, from 5 s on: it ends at 95 s.
    RunStopwatch clock(at(0));
    clock.setJob(900, 0, at(0));
    play(clock, {
                    {job, 5, 0, std::nullopt},
                    {job, 35, 300, std::nullopt},
                    {job, 65, 600, 30.0},
                });
}

TEST(RunStopwatch, NoEstimateWithoutALengthAndANewJobStartsAnew) {
    RunStopwatch clock(at(0));
    clock.setJob(std::numeric_limits<double>::quiet_NaN(), 0, at(0));
    clock.noteRecognized(100, at(10));
    clock.noteRecognized(200, at(20));
    EXPECT_FALSE(clock.remaining(at(20)));
    clock.setJob(100, 0, at(20));
    EXPECT_FALSE(clock.remaining(at(20)));
    clock.noteRecognized(20, at(25));
    EXPECT_FALSE(clock.remaining(at(25)));
    clock.noteRecognized(60, at(30));
    ASSERT_TRUE(clock.remaining(at(30)));
    EXPECT_NEAR(*clock.remaining(at(30)), 40.0 / 6, 1e-9);  // 60 s in 10 s: 40 s take 6.7 s
}

}  // namespace
}  // namespace kotovane
