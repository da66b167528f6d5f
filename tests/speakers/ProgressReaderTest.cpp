/*
 * Checks the reader that picks percentages out of a program's output. Output arrives in chunks cut
 * at arbitrary places; feed joins them into lines and returns the highest percentage when it rises
 * above what was reported before, otherwise nothing. parseLine judges a single line and is tested
 * on its own with a table of accepted and refused spellings. A reader carries its unfinished line
 * and its highest value from one chunk to the next, so the order of the chunks matters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "speakers/ProgressReader.h"

namespace kotovane {
namespace {

// Differs from 0, which is a real percentage and is reported when it comes first.
constexpr std::optional<double> none = std::nullopt;

// One call of feed and the value it has to return. The chunk need not end where a line ends.
struct Step {
    std::string chunk;
    std::optional<double> yields;
};

struct FeedCase {
    const char* name;
    std::vector<Step> steps;
};

std::ostream& operator<<(std::ostream& os, const FeedCase& c) {
    return os << c.name;
}

class ProgressFeed : public ::testing::TestWithParam<FeedCase> {};

// One reader serves all steps of a case. A new one per step would lose both the partial line and
// the highest value, and "ress 4" after "prog" would mean nothing.
TEST_P(ProgressFeed, YieldsOnlyRisesOfCompleteLines) {
    ProgressReader reader;
    const auto& steps = GetParam().steps;
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(reader.feed(steps[i].chunk), steps[i].yields) << "chunk " << i;
}

// Builds lines around the 65536-byte cap. "progress " has 9 bytes and "5%" has 2, so 65536 - 11
// zeros give exactly 65536 bytes, which are kept and read as 5. One more zero makes 65537, and the
// line is dropped.
std::string repeated(char c, std::size_t n) {
    return std::string(n, c);
}

// Text is held until a line feed arrives; only then do the other separators split it. So "progress
// 10%\rprogress 30%\r" yields nothing, and the following "noise\n" brings out 30. After an
// overlong line is dropped, the rest of it up to the line feed is discarded too, and the next line
// counts again: 100000 x's, then "x\nprogress 45%\n", give 45. The literal with \xFF is cut in two
// because the 5 after it would otherwise be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressFeed,
    ::testing::Values(
        FeedCase{"HighestOfOneChunkOnce",
                 {{"progress 10%\nprogress 5%\nprogress 20%\n", 20}, {"progress 20%\n", none}}},
        FeedCase{"OnlyRisesAcrossChunks",
                 {{"progress 50%\n", 50},
                  {"progress 30%\n", none},
                  {"progress 50%\n", none},
                  {"progress 50.5%\n", 50.5}}},
        FeedCase{"ZeroIsAFirstValue", {{"progress 0%\n", 0}, {"progress 0%\n", none}}},
        FeedCase{"SplitAcrossReads", {{"prog", none}, {"ress 4", none}, {"0%", none}, {"\n", 40}}},
        FeedCase{"UnfinishedLastLineWaits", {{"progress 30%\nprogress 60%", 30}, {"\n", 60}}},
        FeedCase{"HundredIsReported", {{"progress 99.9%\n", 99.9}, {"progress 100%\n", 100}}},
        FeedCase{"OutOfRangeIgnored",
                 {{"progress 150%\nprogress -1%\nprogress 101%\nprogress 100.5%\n", none}}},
        FeedCase{"OtherOutputIgnored",
                 {{"loading\n progress 50%\nprogress 50% done\nstep progress 50%\n", none}}},
        FeedCase{"CarriageReturnLineFeed", {{"progress 10%\r\nprogress 20%\r\n", 20}}},
        FeedCase{"CarriageReturnAloneSeparates",
                 {{"progress 10%\rprogress 30%\r", none}, {"noise\n", 30}}},
        FeedCase{"LineTabulationSeparates", {{"progress 11%\vnoise\n", 11}}},
        FeedCase{"FormFeedSeparates", {{"progress 12%\fnoise\n", 12}}},
        FeedCase{"NextLineSeparates", {{"progress 13%\xC2\x85noise\n", 13}}},
        FeedCase{"LineSeparatorSeparates", {{"progress 14%\xE2\x80\xA8noise\n", 14}}},
        FeedCase{"ParagraphSeparatorSeparates", {{"progress 15%\xE2\x80\xA9noise\n", 15}}},
        FeedCase{"InvalidUtf8ElsewhereTolerated",
                 {{"\xFF\xFE\xE2\x80 junk\nprogress 70%\n", 70},
                  {"progress 7\xFF"
                   "5%\n",
                   none}}},
        FeedCase{"OverlongUnterminatedLineDropped",
                 {{repeated('x', 70000), none}, {"\nprogress 40%\n", 40}}},
        FeedCase{"UnterminatedLineAtTheCapIsKept",
                 {{"progress " + repeated('0', 65536 - 11) + "5%", none}, {"\n", 5}}},
        FeedCase{"UnterminatedLineOverTheCapIsDropped",
                 {{"progress " + repeated('0', 65536 - 10) + "5%", none}, {"\n", none}}},
        FeedCase{"HundredKilobyteLineReadInPieces",
                 {{repeated('x', 65536), none},
                  {repeated('x', 100000 - 65536) + "\nprogress 40%\n", 40}}},
        FeedCase{"HundredKilobyteLineInOneRead",
                 {{repeated('x', 100000), none}, {"x\nprogress 45%\n", 45}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The line is a C string and so ends at its first NUL byte; a line containing one needs the
// separate test below.
struct LineCase {
    const char* name;
    const char* line;
    std::optional<double> percent;
};

std::ostream& operator<<(std::ostream& os, const LineCase& c) {
    return os << c.name;
}

class ProgressLine : public ::testing::TestWithParam<LineCase> {};

// The line is passed without its line ending. No reader object is involved, so earlier values have
// no influence.
TEST_P(ProgressLine, Parses) {
    EXPECT_EQ(ProgressReader::parseLine(GetParam().line), GetParam().percent);
}

// The accepted form is "progress", one space, a number and one "%" with nothing before or after.
// The number may be written as ".5", "1e1" or "+5", but must lie from 0 to 100 with both ends
// included: 100 passes, while 100.0001, inf and nan are refused.
INSTANTIATE_TEST_SUITE_P(Table, ProgressLine,
                         ::testing::Values(LineCase{"Integer", "progress 42%", 42},
                                           LineCase{"Decimal", "progress 12.5%", 12.5},
                                           LineCase{"LeadingDot", "progress .5%", 0.5},
                                           LineCase{"Exponent", "progress 1e1%", 10},
                                           LineCase{"PlusSign", "progress +5%", 5},
                                           LineCase{"Zero", "progress 0%", 0},
                                           LineCase{"Hundred", "progress 100%", 100},
                                           LineCase{"JustOverHundred", "progress 100.0001%", none},
                                           LineCase{"Negative", "progress -1%", none},
                                           LineCase{"Infinity", "progress inf%", none},
                                           LineCase{"NotANumber", "progress nan%", none},
                                           LineCase{"NoNumber", "progress %", none},
                                           LineCase{"SpaceBeforeNumber", "progress  5%", none},
                                           LineCase{"SpaceBeforePercent", "progress 5 %", none},
                                           LineCase{"CommaDecimal", "progress 5,5%", none},
                                           LineCase{"NoPercentSign", "progress 5", none},
                                           LineCase{"DoublePercentSign", "progress 5%%", none},
                                           LineCase{"NoSpaceAfterWord", "progress5%", none},
                                           LineCase{"CapitalWord", "Progress 5%", none},
                                           LineCase{"LeadingSpace", " progress 5%", none}),
                         [](const auto& info) { return std::string(info.param.name); });

// A parser that skipped the NUL would read 50 here, and the line must give no value at all.
TEST(ProgressLine, EmbeddedNulIsRefused) {
    // The length is given because the string would otherwise end at the NUL: 10 bytes for
    // "progress 5", one for the NUL and two for "0%" make 13. The literal is split so that the 0
    // after the NUL is not taken into the octal escape.
    EXPECT_EQ(ProgressReader::parseLine(std::string("progress 5\0"
                                                    "0%",
                                                    13)),
              none);
}

}  // namespace
}  // namespace kotovane
