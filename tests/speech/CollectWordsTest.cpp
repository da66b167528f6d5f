/*
 * Checks how collectWords turns recognition results into words with absolute times. A table gives
 * results, an offset and a limit, and lists the words expected; small helpers build the results
 * from timed and untimed runs. A last test checks the joined text of a result on its own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "speech/SpeechEngine.h"

namespace kotovane {
namespace {

// Stand for times that a recogniser left unknown or reported as unusable.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

RecognizedRun timed(std::string text, double start, double end) {
    return {std::move(text), RecognizedRange{start, end}};
}
// A run without a range has no time of its own, so its text has to join a neighbour or fall back
// to the whole result.
RecognizedRun untimed(std::string text) {
    return {std::move(text), std::nullopt};
}

// The range given here is the result's own, which matters only when its runs cannot be timed.
RecognitionResult result(std::vector<RecognizedRun> runs, double start, double end,
                         bool isFinal = true) {
    return {isFinal, std::move(runs), RecognizedRange{start, end}};
}

struct Case {
    const char* name;
    std::vector<RecognitionResult> results;
    // Added to all times, which count from the start of the piece that was recognised.
    double offset;
    // An absolute time, compared after the offset has been added.
    double limit;
    std::vector<Word> expected;
};

class CollectWordsTest : public testing::TestWithParam<Case> {};

TEST_P(CollectWordsTest, ConvertsResultsIntoWords) {
    const Case& c = GetParam();
    const std::vector<Word> words = collectWords(c.results, c.offset, c.limit);
    // Stops here on a wrong count, because the loop indexes both lists.
    ASSERT_EQ(words.size(), c.expected.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE("word " + std::to_string(i));
        // Allows for rounding, as sums like 298.5 + 0.2 are not exact.
        EXPECT_DOUBLE_EQ(words[i].start, c.expected[i].start);
        EXPECT_DOUBLE_EQ(words[i].end, c.expected[i].end);
        EXPECT_EQ(words[i].text, c.expected[i].text);
    }
}

// With offset 298.5 and limit 601.5, a run from 302 to 304 becomes 600.5 to 602.5 and is cut to
// 601.5. When the first visible text has no usable time, the whole result becomes one word over
// its own range. An unknown start then means the offset, an unknown end the limit. The order is
// that of words, not results: in the row with equal starts "c" comes between "a1" and "a2", which
// belong to one result, and "b" stays before "a2" because it was produced first.
const Case kCases[] = {
    {"BlankUntimedLeadIsDroppedAndTimedRunsBecomeWords",
     {result({untimed(" \n"), timed("Hello", 1, 1.5), timed(" world", 1.5, 2)}, 1, 2)},
     10,
     20,
     {{11, 11.5, "Hello"}, {11.5, 12, " world"}}},
    {"VisibleUntimedLeadFallsBackToTheWholeResult",
     {result({untimed("Well,"), timed(" then", 1, 1.5)}, 0.5, 1.5)},
     10,
     20,
     {{10.5, 11.5, "Well, then"}}},
    {"UntimedRunAfterAPieceJoinsThatPiece",
     {result({timed("Hi", 0, 1), untimed("!"), timed(" you", 1, 2)}, 0, 2)},
     0,
     5,
     {{0, 1, "Hi!"}, {1, 2, " you"}}},
    {"NonFiniteRunTimesCountAsUntimed",
     {result({timed("a", 0, 1), timed("b", kNaN, 2), timed("c", 2, kInf)}, 0, 2)},
     0,
     5,
     {{0, 1, "abc"}}},
    {"NonFiniteFirstRunWithVisibleTextFallsBack",
     {result({timed("a", kNaN, 1), timed("b", 1, 2)}, 0, 2)},
     0,
     5,
     {{0, 2, "ab"}}},
    {"RunsAreClampedToOffsetAndLimit",
     {result({timed("first", 0.2, 0.6), timed(" last", 302.0, 304.0)}, 0.2, 304)},
     298.5,
     601.5,
     {{298.7, 299.1, "first"}, {600.5, 601.5, " last"}}},
    {"RunStartingBeforeTheFileStartsAtOffset",
     {result({timed("early", -0.3, 0.4)}, -0.3, 0.4)},
     298.5,
     601.5,
     {{298.5, 298.9, "early"}}},
    {"RunWithoutLengthAfterClampingJoinsThePreviousPiece",
     {result({timed("end", 302, 303), timed(" cut", 303.2, 304)}, 302, 304)},
     298.5,
     601.5,
     {{600.5, 601.5, "end cut"}}},
    {"ZeroLengthRunJoinsThePreviousPiece",
     {result({timed("a", 0, 1), timed("b", 1, 1)}, 0, 1)},
     0,
     5,
     {{0, 1, "ab"}}},
    {"RunWithoutLengthAsFirstRunIsDropped",
     {result({timed("x", 1, 1), timed("y", 1, 2)}, 1, 2)},
     0,
     5,
     {{1, 2, "y"}}},
    {"NoUsableRunFallsBackToTheResultRange",
     {result({timed("x", 1, 1), timed("y", 2, 2)}, 1, 2)},
     0,
     5,
     {{1, 2, "xy"}}},
    {"FallbackIsClampedToOffsetAndLimit",
     {result({untimed("whole")}, -1, 9)},
     100,
     105,
     {{100, 105, "whole"}}},
    {"FallbackWithUnknownStartBeginsAtOffset",
     {result({untimed("no start")}, kNaN, 3)},
     100,
     200,
     {{100, 103, "no start"}}},
    {"FallbackWithUnknownEndEndsAtLimit",
     {result({untimed("no end")}, 3, kNaN)},
     100,
     200,
     {{103, 200, "no end"}}},
    {"FallbackWithInfiniteStartYieldsNothing",
     {result({untimed("never")}, kInf, kInf)},
     100,
     200,
     {}},
    {"FallbackWithoutLengthYieldsNothing", {result({untimed("late")}, 150, 160)}, 0, 100, {}},
    {"ResultWithoutRunsYieldsNothingWhenItsRangeIsEmpty", {result({}, 2, 2)}, 0, 5, {}},
    {"NonFinalResultsAreIgnored",
     {result({timed("draft", 0, 1)}, 0, 1, false), result({timed("final", 1, 2)}, 1, 2)},
     0,
     5,
     {{1, 2, "final"}}},
    {"ResultsOutOfOrderAreSortedByStart",
     {result({timed("later", 5, 6)}, 5, 6), result({timed("sooner", 1, 2)}, 1, 2),
      result({timed("middle", 3, 4)}, 3, 4)},
     0,
     10,
     {{1, 2, "sooner"}, {3, 4, "middle"}, {5, 6, "later"}}},
    {"EqualStartsKeepTheOrderOfProduction",
     {result({timed("b", 2, 3)}, 2, 3), result({timed("a1", 1, 2), timed("a2", 2, 2.5)}, 1, 2.5),
      result({timed("c", 1, 1.5)}, 1, 1.5)},
     0,
     10,
     {{1, 2, "a1"}, {1, 1.5, "c"}, {2, 3, "b"}, {2, 2.5, "a2"}}},
    {"NoResultsGiveNoWords", {}, 0, 300, {}},
};

INSTANTIATE_TEST_SUITE_P(Rules, CollectWordsTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// Unlike collectWords, which drops a blank untimed lead, text() keeps every space.
TEST(RecognitionResultTest, TextJoinsTheRunsUnchanged) {
    EXPECT_EQ(result({untimed(" "), timed("one", 0, 1), timed(" two ", 1, 2)}, 0, 2).text(),
              " one two ");
}

}  // namespace
}  // namespace kotovane
