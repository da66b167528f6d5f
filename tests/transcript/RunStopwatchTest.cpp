// The run's clock on made-up runs whose true time left is known: a run that recognises
// at a constant rate once its engine is ready ends at a time computed by hand.
#include "transcript/RunStopwatch.h"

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

TEST(RunStopwatch,
     TheFirstEstimateComesWithTheFirstSegmentsAtTheRateMeasuredSinceTheEngineWasReady) {
    // 600 s of audio; the file is checked, then 20 s go to preparing the engine (a model
    // download), then it recognises 30 s of audio a second: the run ends at 40 s.
    RunStopwatch clock(at(0));
    clock.setJob(600, 0, at(0.5));
    play(clock, {
                    {job, 2, 0, std::nullopt},   // preparing
                    {job, 20, 0, std::nullopt},  // the first window begins
                    {none, 21, 0, std::nullopt},
                    {recognized, 22, 60, 18.0},  // 40 - 22
                    {none, 23, 0, 17.0},         // counts down between reports
                    {recognized, 25, 150, 15.0},
                    {job, 30, 300, 10.0},  // the first window saved
                    {recognized, 35, 450, 5.0},
                    {recognized, 40, 600, 0.0},
                });
    EXPECT_DOUBLE_EQ(clock.elapsed(at(35)), 35);
}

TEST(RunStopwatch, AnEstimateRisesAtMostByWhatItFellSinceTheReportBefore) {
    RunStopwatch clock(at(0));
    clock.setJob(600, 0, at(0));
    play(clock, {
                    {recognized, 10, 100, 50.0},  // 10 s of audio a second
                    {none, 20, 0, 40.0},
                    // Slower (7.5 a second asks for 60 s): back up to 50, no further.
                    {recognized, 20, 150, 50.0},
                    {recognized, 30, 400, 15.0},  // faster: it falls at once
                    {none, 40, 0, 5.0},
                    {recognized, 40, 410, 15.0},  // 18.5 asked for; 15 is where it was
                    {none, 60, 0, 0.0},           // never below nothing
                    {recognized, 61, 420, 15.0},
                });
}

TEST(RunStopwatch, AResumedRunCountsOnlyItsOwnWork) {
    RunStopwatch clock(at(0));
    clock.setJob(600, 300, at(0));
    play(clock, {
                    {job, 1, 300, std::nullopt},
                    {recognized, 1, 300, std::nullopt},  // recognition begins, nothing yet
                    {recognized, 5, 300, std::nullopt},  // nothing new: still no rate
                    {recognized, 9, 420, 12.0},          // 120 s in 8 s: 180 s left take 12 s
                });
}

TEST(RunStopwatch, AnEngineThatReportsOnlySavedWindowsIsMeasuredByThem) {
    // 900 s in 300 s windows, 30 s each, from 5 s on: it ends at 95 s.
    RunStopwatch clock(at(0));
    clock.setJob(900, 0, at(0));
    play(clock, {
                    {job, 5, 0, std::nullopt},
                    {job, 35, 300, 60.0},
                    {job, 65, 600, 30.0},
                });
}

TEST(RunStopwatch, NoEstimateWithoutALength) {
    RunStopwatch clock(at(0));
    clock.setJob(std::numeric_limits<double>::quiet_NaN(), 0, at(0));
    clock.noteRecognized(100, at(10));
    EXPECT_FALSE(clock.remaining(at(10)));
    // A new job starts the measuring anew.
    clock.setJob(100, 0, at(10));
    EXPECT_FALSE(clock.remaining(at(10)));
    clock.noteRecognized(50, at(20));
    EXPECT_NEAR(*clock.remaining(at(20)), 10, 1e-9);
}

}  // namespace
}  // namespace kotovane
