/*
 * Checks how a recording is cut into 300-second windows and how recognised words are shared out
 * between neighbouring ones. windowCount bounds the indexes that windowAt is then asked for, so
 * the two are tested as a pair. The selectWords tests build their windows by hand and do not
 * depend on that planning.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "runner/WindowPlan.h"

namespace kotovane {
namespace {

struct PlanCase {
    const char* name;
    double checkpoint;
    double length;
    // Each row holds the cursor and end a window owns, the start and end of the audio it hears,
    // and isLast. The audio reaches 1.5 s past both edges, clipped to the recording: 300 to 600 is
    // heard from 298.5 to 601.5, or to 600 if the source ends there.
    std::vector<SourceWindow> windows;
};

TEST(PlanWindows, CoverTheRecordingFromTheCheckpoint) {
    const PlanCase cases[] = {
        {"a 250-second source is one window", 0, 250, {{0, 250, 0, 250, true}}},
        {"a 600-second source ends after the second window",
         0,
         600,
         {{0, 300, 0, 301.5, false}, {300, 600, 298.5, 600, true}}},
        {"a 1000-second source ends with a short window",
         0,
         1000,
         {{0, 300, 0, 301.5, false},
          {300, 600, 298.5, 601.5, false},
          {600, 900, 598.5, 901.5, false},
          {900, 1000, 898.5, 1000, true}}},
        {"a resume at 900 starts there", 900, 1000, {{900, 1000, 898.5, 1000, true}}},
        {"a window ending 1 s before the end leaves a 1-second one",
         0,
         301,
         {{0, 300, 0, 301, false}, {300, 301, 298.5, 301, true}}},
        {"a finished transcript has none", 600, 600, {}},
        {"a checkpoint past the length has none", 700, 600, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(windowCount(c.checkpoint, c.length), c.windows.size());
        for (std::size_t i = 0; i < c.windows.size(); ++i)
            EXPECT_EQ(windowAt(c.checkpoint, c.length, i), c.windows[i]) << i;
    }
}

TEST(PlanWindows, AnAbsurdLengthIsCountedWithoutPlanningEveryWindow) {
    // 1e15 s: 3333333333334 windows, the last a 100-second one.
    const double length = 1e15;
    const std::size_t count = windowCount(0, length);
    // 1e15 / 300 is 3333333333333.33, rounded up. Whole numbers of this size are exact in a
    // double, so plain equality works below.
    EXPECT_EQ(count, 3333333333334u);
    const SourceWindow last = windowAt(0, length, count - 1);
    EXPECT_EQ(last.cursor, 999999999999900.0);
    EXPECT_EQ(last.end, length);
    EXPECT_TRUE(last.isLast);
    EXPECT_FALSE(windowAt(0, length, count - 2).isLast);
    // Neither length has a finite number of windows to convert to an integer, so both count as
    // none.
    EXPECT_EQ(windowCount(0, std::numeric_limits<double>::infinity()), 0u);
    EXPECT_EQ(windowCount(0, std::numeric_limits<double>::quiet_NaN()), 0u);
}

std::vector<std::string> texts(const std::vector<Word>& words) {
    std::vector<std::string> out;
    for (const auto& w : words) out.push_back(w.text);
    return out;
}

TEST(SelectWords, KeepsEachWordOnlyInTheWindowOfItsMidpoint) {
    // The same recognised words as both windows around the 300-second edge hear them.
    const std::vector<Word> heard = {
        {298.6, 299.0, "before"},         {299.0, 300.4, "midpoint-299.7"},
        {299.8, 300.6, "midpoint-300.2"}, {299.5, 300.5, "midpoint-300"},
        {301.0, 301.4, "after"},
    };
    const SourceWindow first{0, 300, 0, 301.5, false};
    const SourceWindow second{300, 600, 298.5, 601.5, false};
    // A window owns its cursor but not its end: the midpoint of exactly 300 goes to the second
    // window alone, neither lost nor doubled.
    EXPECT_EQ(texts(selectWords(heard, first)),
              (std::vector<std::string>{"before", "midpoint-299.7"}));
    EXPECT_EQ(texts(selectWords(heard, second)),
              (std::vector<std::string>{"midpoint-300.2", "midpoint-300", "after"}));
}

TEST(SelectWords, TheLastWindowKeepsEverythingFromItsCursor) {
    const SourceWindow last{900, 1000, 898.5, 1000, true};
    // No later window could take a midpoint at or past 1000, so isLast lifts the upper bound. The
    // lower one stays: 899.75 lies before the cursor and is dropped.
    const std::vector<Word> heard = {{899.0, 900.5, "midpoint-899.75"},
                                     {999.5, 1000.5, "midpoint-1000"},
                                     {1000, 1000, "at-end"}};
    EXPECT_EQ(texts(selectWords(heard, last)),
              (std::vector<std::string>{"midpoint-1000", "at-end"}));
}

}  // namespace
}  // namespace kotovane
