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

constexpr std::uint64_t kBlock = SegmentRule::blockSamples;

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
    for (std::size_t i = center - 1; i <= center + 1; ++i) energies[i] = energy;
    return energies;
}

class PlanSegmentsTest : public testing::TestWithParam<Case> {};

TEST_P(PlanSegmentsTest, CutsAtTheQuietestMomentInReach) {
    EXPECT_EQ(planSegments(GetParam().energies, GetParam().samples), GetParam().expected);
}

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
    std::mt19937 random(7);
    std::uniform_real_distribution<double> energy(0, 1e6);
    std::vector<double> energies(30001);  // 3000 s and a partial block
    for (double& e : energies) e = energy(random);
    const std::uint64_t samples = 30000 * kBlock + 100;
    const std::vector<SampleRange> segments = planSegments(energies, samples);
    ASSERT_FALSE(segments.empty());
    std::uint64_t next = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        EXPECT_EQ(segments[i].first, next) << i;
        EXPECT_LE(segments[i].count, 40 * 16000u) << i;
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
    energies.resize(50, 1e6);
    energies.resize(61, 400.0);
    const std::vector<SampleRange> segments{{0, 30 * kBlock},
                                            {30 * kBlock, 20 * kBlock},
                                            {20 * kBlock, 20 * kBlock},
                                            {50 * kBlock, 10 * kBlock + 5}};
    EXPECT_EQ(decodingWork(energies, segments),
              (std::vector<std::uint64_t>{30, 20 * w, 10 + 10 * w, 11}));
    // Speech too quiet to be speech (-45 dBFS and below) is noise, however far above the
    // floor it lies.
    std::vector<double> whisper(energies);
    for (double& e : whisper) e = e > 1e5 ? SpeechRule::minimumEnergy / 2 : 1.0;
    EXPECT_EQ(decodingWork(whisper, segments), (std::vector<std::uint64_t>{30, 20, 20, 11}));
}

TEST(PlanSegments, ReadsTheBlocksOfAWorkFile) {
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
    ASSERT_EQ(segments.size(), 2u);
    // The middle of the three quietest blocks lies inside the silence.
    EXPECT_GE(segments[0].count, 31 * 16000u);
    EXPECT_LE(segments[0].count, 31 * 16000u + 8000);
    EXPECT_EQ(segments[0].count + segments[1].count, 50 * 16000u);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kotovane
