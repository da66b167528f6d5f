/*
 * Checks which transcript row a playback time selects, and how a number of seconds becomes clock
 * text. Tables of cases cover the edges by hand: each lookup case builds a fresh index from its
 * rows and compares the active row's id with the expected one. A further test looks at the rows
 * the index keeps and their running maximum of ends. Another sets the index against a plain scan
 * of generated rows, so an error that the hand-made cases miss can still show.
 */
#include "transcript/PlaybackIndex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "transcript/Clock.h"

namespace kotovane {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TranscriptLine row(std::int64_t id, double start, double end) {
    return {id, start, end, std::nullopt, std::string("r").append(std::to_string(id))};
}

struct LookupCase {
    // Becomes the last part of the test's name, so it must be unique within the table and made of
    // letters, digits or underscores.
    const char* name;
    std::vector<TranscriptLine> rows;
    double time;
    // An id, not a position in rows; nullopt means that no row is active.
    std::optional<std::int64_t> active;
};

class ActiveRow : public testing::TestWithParam<LookupCase> {};

TEST_P(ActiveRow, FindsTheRowToHighlight) {
    const LookupCase& c = GetParam();
    EXPECT_EQ(TranscriptPlaybackIndex(c.rows).activeRow(c.time), c.active);
}

const std::vector<TranscriptLine> kNested = {row(0, 0, 5), row(1, 2, 3)};
const std::vector<TranscriptLine> kGapped = {row(0, 0, 1), row(1, 2, 3), row(2, 4, 5)};

// A row covers start <= t < end, so at 3.0 row 1 of kNested is over and row 0 is active again. In
// the case with the long row, the latest start before 25 is row 2, which ended at 21; the lookup
// has to go on back to row 0, which lasts until 100.
INSTANTIATE_TEST_SUITE_P(
    TranscriptPlaybackIndex, ActiveRow,
    testing::Values(
        LookupCase{"EmptyIndex", {}, 1.0, std::nullopt},
        LookupCase{"InsideNestedRowTheLaterStartWins", kNested, 2.5, 1},
        LookupCase{"AtNestedRowEndTheOuterRowIsActive", kNested, 3.0, 0},
        LookupCase{"AtOuterEndNothingIsActive", kNested, 5.0, std::nullopt},
        LookupCase{"BeforeFirstStart", kGapped, -0.5, std::nullopt},
        LookupCase{"ExactlyAtStartIsActive", kGapped, 2.0, 1},
        LookupCase{"ExactlyAtEndIsNotActive", kGapped, 1.0, std::nullopt},
        LookupCase{"InAGapBetweenRows", kGapped, 3.5, std::nullopt},
        LookupCase{"AfterLargestEnd", kGapped, 10.0, std::nullopt},
        LookupCase{"EqualStartsTheLargerIdWins", {row(4, 1, 3), row(2, 1, 3)}, 2.0, 4},
        LookupCase{"UnsortedInputIsSorted", {row(1, 4, 5), row(0, 0, 2)}, 1.0, 0},
        LookupCase{"LongEarlierRowFoundBehindShortOnes",
                   {row(0, 0, 100), row(1, 10, 11), row(2, 20, 21), row(3, 30, 31)},
                   25.0,
                   0},
        LookupCase{"ZeroLengthRowIsNeverActive", {row(0, 2, 2)}, 2.0, std::nullopt},
        LookupCase{"ZeroLengthRowDoesNotHideAnother", {row(0, 0, 5), row(1, 2, 2)}, 2.0, 0},
        LookupCase{"ReversedRowIsDropped", {row(0, 3, 1)}, 2.0, std::nullopt},
        LookupCase{"NaNTimeGivesNothing", kNested, kNaN, std::nullopt},
        LookupCase{"InfiniteTimeGivesNothing", {row(0, 0, 5)}, kInf, std::nullopt},
        LookupCase{"RowsWithNonFiniteTimesAreDropped",
                   {row(0, kNaN, 5), row(1, 0, kInf), row(2, -kInf, 4), row(3, 1, kNaN)},
                   2.0,
                   std::nullopt}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

TEST(TranscriptPlaybackIndex, KeepsUsableRowsSortedWithRunningMaximum) {
    const TranscriptPlaybackIndex index(
        {row(0, 4, 6), row(1, kNaN, 1), row(2, 0, 5), row(3, 2, 2), row(4, 0, 1)});
    // An assertion that ends the test here, as the lines below index three rows.
    ASSERT_EQ(index.rows().size(), 3u);
    EXPECT_EQ(index.rows()[0].id, 2);
    EXPECT_EQ(index.rows()[1].id, 4);
    EXPECT_EQ(index.rows()[2].id, 0);
    // Rows 1 (NaN) and 3 (no length) are gone; the rest end at 5, 1 and 6 in sorted order, so the
    // largest end so far is 5, 5, 6.
    EXPECT_EQ(index.furthestEnd(), (std::vector<double>{5, 5, 6}));
}

// The index agrees with the definition: the last row in (start, id) order among those with
// start <= t < end.
TEST(TranscriptPlaybackIndex, AgreesWithExhaustiveSearchOnOverlappingRows) {
    // The fixed seed gives the same rows on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> startOf(0, 100);
    std::uniform_real_distribution<double> lengthOf(0, 12);
    std::vector<TranscriptLine> rows;
    for (std::int64_t id = 0; id < 300; ++id) {
        // Rounds to quarters, e.g. 10.3 to 10.25, which a double holds exactly.
        const double start = std::round(startOf(random) * 4) / 4;  // many equal starts
        rows.push_back(row(id, start, start + std::round(lengthOf(random) * 4) / 4));
    }
    const TranscriptPlaybackIndex index(rows);
    // Steps of an eighth are exact too, so t lands on every start and end without drift. The last
    // possible end is 112, so the loop also passes beyond all rows.
    for (double t = -1; t < 115; t += 0.125) {
        std::optional<std::int64_t> expected;
        const TranscriptLine* best = nullptr;
        for (const auto& r : rows) {
            if (!(r.start <= t && t < r.end)) continue;
            if (!best || r.start > best->start || (r.start == best->start && r.id > best->id)) {
                best = &r;
            }
        }
        if (best) expected = best->id;
        ASSERT_EQ(index.activeRow(t), expected) << "t = " << t;
    }
}

struct ClockCase {
    const char* name;
    double seconds;
    const char* text;
};

class Clock : public testing::TestWithParam<ClockCase> {};

TEST_P(Clock, FormatsWholeSeconds) {
    EXPECT_EQ(clockString(GetParam().seconds), GetParam().text);
}

// Fractions are cut, not rounded: 3725.9 counts as 3725 = 1 * 3600 + 2 * 60 + 5. Negative values
// and NaN give zero, and hours may grow past two digits. The saturated text is the largest signed
// 64-bit number of seconds, 9223372036854775807, split the same way.
INSTANTIATE_TEST_SUITE_P(
    ClockString, Clock,
    testing::Values(
        ClockCase{"Zero", 0, "00:00:00"}, ClockCase{"TruncatesFraction", 3725.9, "01:02:05"},
        ClockCase{"JustBelowAMinute", 59.999, "00:00:59"}, ClockCase{"Negative", -4, "00:00:00"},
        ClockCase{"SmallNegative", -0.5, "00:00:00"}, ClockCase{"NaN", kNaN, "00:00:00"},
        ClockCase{"NegativeInfinity", -kInf, "00:00:00"},
        ClockCase{"HundredHours", 360000, "100:00:00"},
        ClockCase{"JustBelowHundredHours", 359999.99, "99:59:59"},
        ClockCase{"InfinitySaturates", kInf, "2562047788015215:30:07"},
        ClockCase{"HugeValueSaturates", 1e30, "2562047788015215:30:07"}),
    [](const testing::TestParamInfo<ClockCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kotovane
