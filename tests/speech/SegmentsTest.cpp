// Where work files are cut into independently decoded segments.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "speech/Segments.h"

namespace kotovane {
namespace {

// A block is 0.1 s at 16 kHz, so the cases read in tenths of a second: 200 blocks are 20 s and 400
// blocks are 40 s.
constexpr std::uint64_t kBlock = SegmentRule::blockSamples;

// There is one energy per block and the last block may be partial, so samples carries the exact
// length. Expected ranges are {first, count}, not {first, end}: {330 * kBlock, 370 * kBlock} ends
// at block 700.
struct Case {
    const char* name;
    std::vector<double> energies;
    std::uint64_t samples;
    std::vector<SampleRange> expected;
};

std::vector<double> loud(std::size_t blocks) {
    return std::vector<double>(blocks, 1e6);
}

// Three quiet blocks around center.
std::vector<double> withPause(std::vector<double> energies, std::size_t center, double energy) {
    // Nothing checks the bounds, so center must be at least 1 and at most size - 2; at 0 the
    // unsigned subtraction would wrap. Center 330 quiets blocks 329 to 331, which makes 330 the
    // middle block where the cut is expected.
    for (std::size_t i = center - 1; i <= center + 1; ++i) energies[i] = energy;
    return energies;
}

class PlanSegmentsTest : public testing::TestWithParam<Case> {};

TEST_P(PlanSegmentsTest, CutsAtTheQuietestMomentInReach) {
    EXPECT_EQ(planSegments(GetParam().energies, GetParam().samples), GetParam().expected);
}

// Audio longer than 400 blocks is cut 200 to 400 blocks after the segment's start, and the rest is
// planned the same way. In QuietestPauseWins the 10 at block 330 beats the 1e3 at 250, and the
// remaining 370 blocks stay whole. In PausesOutOfReachAreIgnored the cut at 200 leaves 300 blocks,
// which need no further cut. Case names become part of the test names, so they must be unique and
// hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Rules, PlanSegmentsTest,
    testing::Values(
        Case{"Empty", {}, 0, {}},
        Case{"ShortFileIsOneSegmentWithItsPartialBlock",
             loud(150),
             149 * kBlock + 7,
             {{0, 149 * kBlock + 7}}},
        Case{"FortySecondsStayWhole", loud(400), 400 * kBlock, {{0, 400 * kBlock}}},
        // A pause at 33 s beats a shallower one at 25 s; the cut is at its middle block.
        Case{"QuietestPauseWins",
             withPause(withPause(loud(700), 250, 1e3), 330, 10),
             700 * kBlock,
             {{0, 330 * kBlock}, {330 * kBlock, 370 * kBlock}}},
        // Without any pause the earliest candidate, 20 s in, is as good as any.
        Case{"EvenSpeechIsCutEveryTwentySeconds",
             loud(700),
             700 * kBlock,
             {{0, 200 * kBlock}, {200 * kBlock, 200 * kBlock}, {400 * kBlock, 300 * kBlock}}},
        // A pause before 20 s or after 40 s is out of reach.
        Case{"PausesOutOfReachAreIgnored",
             withPause(withPause(loud(500), 150, 0), 420, 0),
             500 * kBlock,
             {{0, 200 * kBlock}, {200 * kBlock, 300 * kBlock}}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PlanSegments, CoversLongFilesInOrderWithSegmentsOfTwentyToFortySeconds) {
    // The fixed seed repeats the same energies from run to run; the checks below are bounds that
    // hold whatever the values are.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> energy(0, 1e6);
    std::vector<double> energies(30001);  // 3000 s and a partial block
    for (double& e : energies) e = energy(random);
    const std::uint64_t samples = 30000 * kBlock + 100;
    const std::vector<SampleRange> segments = planSegments(energies, samples);
    ASSERT_FALSE(segments.empty());
    // End of the segments seen so far. Each segment has to start exactly there, which rules out
    // both gaps and overlaps.
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].first, next) << i;
        EXPECT_LE(segments[i].count, 40 * 16000u) << i;
        // The last segment is whatever the cuts leave, so it has no minimum: 500 blocks cut at 390
        // would leave 110.
        if (i + 1 < segments.size()) {
            EXPECT_GE(segments[i].count, 20 * 16000u) << i;
        }
        next += segments[i].count;
    }
    EXPECT_EQ(next, samples);
}

// Speech counts searchWeight times a quiet block: the search runs only over speech.
TEST(DecodingWork, CountsSpeechBlocksAboveTheNoiseFloorMost) {
    constexpr std::uint64_t w = WorkRule::searchWeight;
    // 30 blocks of room noise, then 20 of speech, then 10 of noise and a partial block.
    std::vector<double> energies(30, 400.0);
    // resize keeps the existing values and fills only the new places: blocks 0 to 29 stay at 400,
    // 30 to 49 get 1e6 and 50 to 60 get 400. The 61st energy belongs to the partial block.
    energies.resize(50, 1e6);
    energies.resize(61, 400.0);
    // Each segment is priced on its own, so these may overlap: the third starts at block 20 and
    // takes 10 blocks of noise and 10 of speech, 10 + 10 * w. The last has 10 blocks and 5
    // samples; the started block counts as a whole one, giving 11.
    const std::vector<SampleRange> segments{{0, 30 * kBlock},
                                            {30 * kBlock, 20 * kBlock},
                                            {20 * kBlock, 20 * kBlock},
                                            {50 * kBlock, 10 * kBlock + 5}};
    EXPECT_EQ(decodingWork(energies, segments),
              (std::vector<std::uint64_t>{30, 20 * w, 10 + 10 * w, 11}));
    // Speech too quiet to be speech (-45 dBFS and below) is noise, however far above the
    // floor it lies.
    std::vector<double> whisper(energies);
    // The former speech drops to half the minimum energy and the noise to 1.0, so the contrast
    // stays high. Every block now costs 1, and the third segment falls from 10 + 10 * w to 20.
    for (double& e : whisper) e = e > 1e5 ? SpeechRule::minimumEnergy / 2 : 1.0;
    EXPECT_EQ(decodingWork(whisper, segments), (std::vector<std::uint64_t>{30, 20, 20, 11}));
}

TEST(PlanSegments, ReadsTheBlocksOfAWorkFile) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("kotovane-segments-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string wav = (dir / "pause.wav").string();
    // 50 s of tone with 0.5 s of silence from 31.0 s.
    ASSERT_EQ(
        std::system(("sox -D -n -r 16000 -c 1 -b 16 '" + (dir / "a.wav").string() +
                     "' synth 31 sine 440 && sox -D -n -r 16000 -c 1 -b 16 '" +
                     (dir / "b.wav").string() + "' trim 0 0.5 && sox -D -n -r 16000 -c 1 -b 16 '" +
                     (dir / "c.wav").string() + "' synth 18.5 sine 440 && sox -D '" +
                     (dir / "a.wav").string() + "' '" + (dir / "b.wav").string() + "' '" +
                     (dir / "c.wav").string() + "' '" + wav + "'")
                        .c_str()),
        0);
    WavReader reader(wav);
    const std::vector<SampleRange> segments = planSegments(reader);
    // Must be an ASSERT, because elements 0 and 1 are read below.
    ASSERT_EQ(segments.size(), 2u);
    // The middle of the three quietest blocks lies inside the silence.
    EXPECT_GE(segments[0].count, 31 * 16000u);
    // 8000 samples are the 0.5 s of silence, so the cut has to fall between samples 496000 and
    // 504000.
    EXPECT_LE(segments[0].count, 31 * 16000u + 8000);
    EXPECT_EQ(segments[0].count + segments[1].count, 50 * 16000u);
    std::filesystem::remove_all(dir);
}

// A piece is {start in the input, count, offset in the segment}: {20, 3, 4} takes 3 samples from
// 20 and places them after the 4 already packed. The outer list of expected has one entry per
// segment.
struct PackCase {
    const char* name;
    std::vector<SampleRange> speech;
    std::vector<std::vector<SpeechPiece>> expected;
};

class PackSpeechTest : public testing::TestWithParam<PackCase> {};

// Segments of at most 10 samples.
TEST_P(PackSpeechTest, JoinsSpeechIntoSegmentsThatFit) {
    std::vector<std::vector<SpeechPiece>> got;
    for (const PackedSegment& segment : packSpeech(GetParam().speech, 10)) {
        EXPECT_LE(segment.samples(), 10u);
        got.push_back(segment.pieces);
    }
    EXPECT_EQ(got, GetParam().expected);
}

// With a limit of 10, 6 + 5 overflows and starts a new segment, while 5 + 5 just fits. The range
// of 25 needs three parts, 8, 8 and 9 samples, and shares them with no neighbour: the 1 sample at
// 50 gets its own segment although 9 + 1 would fit.
INSTANTIATE_TEST_SUITE_P(
    Cases, PackSpeechTest,
    testing::Values(PackCase{"Nothing", {}, {}},
                    PackCase{"EmptyRangesAreLeftOut", {{5, 0}, {8, 3}}, {{{8, 3, 0}}}},
                    PackCase{"RangesThatFitShareASegmentWithoutTheGapsBetween",
                             {{0, 4}, {20, 3}, {40, 3}},
                             {{{0, 4, 0}, {20, 3, 4}, {40, 3, 7}}}},
                    PackCase{"TheRangeThatWouldOverflowStartsTheNext",
                             {{0, 6}, {20, 5}, {30, 5}},
                             {{{0, 6, 0}}, {{20, 5, 0}, {30, 5, 5}}}},
                    PackCase{
                        "ALongRangeIsCutIntoEqualPartsOfItsOwn",
                        {{0, 2}, {10, 25}, {50, 1}},
                        {{{0, 2, 0}}, {{10, 8, 0}}, {{18, 8, 0}}, {{26, 9, 0}}, {{50, 1, 0}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// 5 min of audio in 0.1 s blocks, loud but for the quiet blocks given.
std::vector<double> loudBut(std::initializer_list<std::size_t> quiet) {
    // Cases with shorter audio still pass all 3015 energies, so the length has to come from
    // samples and not from the size of the vector.
    std::vector<double> energies(3015, 1e6);
    for (std::size_t block : quiet) energies[block] = 1.0;
    return energies;
}

TEST(DetectionParts, AMinuteEachEndingAtTheQuietestNearbyBlock) {
    // The part count is the length rounded to whole minutes: 899 blocks give one part, 900 give
    // two and 3015 give five of 603. The even cut at 600 moves to a quiet block at 580, but not to
    // one at 560. Empty audio still yields one part, {0, 0}, where planSegments yields none.
    const std::vector<Case> cases{
        {"TwoMinutesInTwo",
         loudBut({}),
         1200 * kBlock,
         {{0, 600 * kBlock}, {600 * kBlock, 600 * kBlock}}},
        {"AQuietBlockWithinReachIsWhereThePartEnds",
         loudBut({580, 625}),
         1200 * kBlock,
         {{0, 580 * kBlock}, {580 * kBlock, 620 * kBlock}}},
        {"AQuietBlockOutOfReachIsNot",
         loudBut({560}),
         1200 * kBlock,
         {{0, 600 * kBlock}, {600 * kBlock, 600 * kBlock}}},
        // 301.5 s: five parts; the last block is short.
        {"AWindowInFive",
         loudBut({}),
         3015 * kBlock - 5,
         {{0, 603 * kBlock},
          {603 * kBlock, 603 * kBlock},
          {1206 * kBlock, 603 * kBlock},
          {1809 * kBlock, 603 * kBlock},
          {2412 * kBlock, 603 * kBlock - 5}}},
        {"NinetySecondsInTwo",
         loudBut({}),
         900 * kBlock,
         {{0, 450 * kBlock}, {450 * kBlock, 450 * kBlock}}},
        {"UnderNinetySecondsInOne", loudBut({}), 899 * kBlock, {{0, 899 * kBlock}}},
        {"NothingAtAll", {}, 0, {{0, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(detectionParts(c.energies, c.samples), c.expected);
    }
}

TEST(DetectionParts, EachDetectorHearsItsPartWithContextWithinTheAudio) {
    constexpr std::uint64_t context = DetectionPartRule::contextSamples;
    EXPECT_EQ(detectionSpan({0, 1000}, 1000), (SampleRange{0, 1000}));
    EXPECT_EQ(detectionSpan({100000, 50000}, 1000000),
              (SampleRange{100000 - context, 50000 + 2 * context}));
    // Context is clamped at both ends: the part starts 10000 samples in and ends 10000 before the
    // end, and the span becomes the whole audio.
    EXPECT_EQ(detectionSpan({10000, 50000}, 70000), (SampleRange{0, 70000}));
}

TEST(DetectionParts, SpeechCutWhereThePartsMeetIsJoinedUnlessTooLong) {
    // Two parts meeting at 100; segments of at most 50 samples.
    const std::vector<SampleRange> parts{{0, 100}, {100, 100}};
    // found holds one list per part, in the same order as parts. Its ranges count from the start
    // of the audio, and may reach past their part into the context.
    struct Case {
        const char* name;
        std::vector<std::vector<SampleRange>> found;
        std::vector<SampleRange> expected;
    };
    // Ranges are first clipped to their part, then joined across the meeting point. {80, 40} and
    // {90, 25} become 80 to 100 and 100 to 115, joined as 35 samples. {60, 60} and {95, 20} become
    // 40 and 15 samples; 55 exceeds the limit of 50, so they stay apart.
    const std::vector<Case> cases{
        {"ApartStayApart", {{{10, 20}}, {{120, 10}}}, {{10, 20}, {120, 10}}},
        {"SpeechHeardInTheContextIsKeptOnlyInsideItsPart",
         {{{10, 20}, {90, 30}}, {{85, 30}, {150, 10}}},
         {{10, 20}, {90, 25}, {150, 10}}},
        {"AnUtteranceAcrossTheMeetingIsOne", {{{80, 40}}, {{90, 25}}}, {{80, 35}}},
        {"JoinedItWouldNotFitTheEncoder", {{{60, 60}}, {{95, 20}}}, {{60, 40}, {100, 15}}},
        {"TouchingInsideAPartIsLeftToTheDetector", {{{10, 20}, {30, 5}}, {}}, {{10, 20}, {30, 5}}},
        {"NothingFound", {{}, {}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(joinPartSpeech(parts, c.found, 50), c.expected);
    }
}

TEST(PackSpeech, TimesInTheSegmentMapBackIntoTheWindowWithoutFalling) {
    // 1 s of speech at 10 s and 0.5 s at 40 s, joined.
    const PackedSegment segment =
        packSpeech(std::vector<SampleRange>{{160000, 16000}, {640000, 8000}}, 480000).front();
    // Pairs are milliseconds in the segment and in the window. The second piece starts at 1000,
    // and that boundary belongs to it: 1000 maps to 40000, not 11000. Times before the segment or
    // past its 1500 ms are held at the first and last moments of speech, 10000 and 40500.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{
        {-5, 10000},   {0, 10000},    {999, 10999}, {1000, 40000},
        {1499, 40499}, {1500, 40500}, {9000, 40500}};
    // The inputs rise, so comparing with the previous result shows that the mapping never steps
    // back between them.
    std::int64_t last = 0;
    for (const auto& [inSegment, inWindow] : cases) {
        EXPECT_EQ(windowMilliseconds(segment, inSegment), inWindow) << inSegment;
        EXPECT_GE(windowMilliseconds(segment, inSegment), last);
        last = windowMilliseconds(segment, inSegment);
    }
}

}  // namespace
}  // namespace kotovane
