// Which frames the engine takes for speech: noise alone is never speech, and (a known
// failure) a real reader's quiet turn under room noise.
#include <gtest/gtest.h>

#include "diarize/Diarizer.h"
#include "diarize/WavReader.h"
#include "support/WorkWav.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using kotovane::diarize::detectSpeech;
using kotovane::diarize::kFrameShift;
using kotovane::diarize::kSampleRate;
using kotovane::diarize::readFeatures;
using kotovane::diarize::WavReader;

void writeWav(const fs::path& path, const std::vector<float>& samples) {
    std::vector<std::int16_t> pcm;
    for (float s : samples)
        pcm.push_back(std::int16_t(std::lround(std::clamp(s, -1.0f, 32767.0f / 32768) * 32768)));
    kotovane::test::writeWorkWav(path, pcm);
}

std::vector<float> readWav(const fs::path& path) {
    WavReader reader(path.string());
    std::vector<float> samples(reader.sampleCount());
    std::size_t done = 0;
    while (done < samples.size()) {
        const std::size_t got =
            reader.read(std::span<float>(samples.data() + done, samples.size() - done));
        if (got == 0) break;
        done += got;
    }
    samples.resize(done);
    return samples;
}

enum class Colour { White, Pink, Brown, RoomWithHum };

// Stationary noise of unit power: white, pink (-3 dB per octave), brown (-6 dB per
// octave, above 20 Hz) or room noise (pink with a 50 Hz mains hum and its harmonics).
std::vector<float> noise(Colour colour, std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> x(n);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, brown = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double w = white(rng);
        switch (colour) {
            case Colour::White:
                x[i] = w;
                break;
            case Colour::Brown:
                brown = brown * (1.0 - 2 * std::numbers::pi * 20.0 / kSampleRate) + w;
                x[i] = brown;
                break;
            case Colour::Pink:
            case Colour::RoomWithHum: {
                // Paul Kellet's pink filter.
                b0 = 0.99886 * b0 + w * 0.0555179;
                b1 = 0.99332 * b1 + w * 0.0750759;
                b2 = 0.96900 * b2 + w * 0.1538520;
                b3 = 0.86650 * b3 + w * 0.3104856;
                b4 = 0.55000 * b4 + w * 0.5329522;
                b5 = -0.7616 * b5 - w * 0.0168980;
                x[i] = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
                b6 = w * 0.115926;
                if (colour == Colour::RoomWithHum)
                    for (int h = 1; h <= 3; ++h)
                        x[i] += 2.0 / h *
                                std::sin(2 * std::numbers::pi * 50.0 * h * double(i) / kSampleRate);
                break;
            }
        }
    }
    double power = 0;
    for (double v : x) power += v * v;
    const double scale = 1.0 / std::sqrt(power / double(n));
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = float(x[i] * scale);
    return out;
}

// Mean square of each 10 ms frame, in dB.
std::vector<float> frameLevels(const std::vector<float>& x) {
    std::vector<float> levels;
    for (std::size_t b = 0; b + kFrameShift <= x.size(); b += kFrameShift) {
        double sum = 0;
        for (std::size_t i = b; i < b + kFrameShift; ++i) sum += double(x[i]) * x[i];
        levels.push_back(float(10 * std::log10(sum / kFrameShift + 1e-12)));
    }
    return levels;
}

class SpeechDetection : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("kotovane-speech-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The frames detectSpeech takes for speech in the recording.
    std::vector<unsigned char> detect(const std::vector<float>& samples) const {
        const fs::path wav = dir_ / "recording.wav";
        writeWav(wav, samples);
        return detectSpeech(readFeatures(wav.string(), nullptr, 1.0));
    }

    fs::path dir_;
};

// A reader of the shared speaker material (one the detection was not tuned on) in two
// turns, the first half of the utterance 6 dB above its own level and the second 10 dB
// below it, under room noise 20 dB below the mean power of the speech. Where the voice is
// speaking is known from the clean utterance: its frames within 30 dB of its loud ones
// (95th percentile), with pauses under 0.3 s inside the speech, the rule of the evaluation
// references.
//
// Known to fail: the quiet turn lies about 4 dB above the noise, and frame energy over the
// noise floor finds 52 % of it. Speech found where the bands rise above their floors (a run
// reaching 5 dB, extended over the frames rising 2.5 dB) finds 85 % with no pause taken for
// speech, but the speaker clustering then does worse with the count given on the older
// development sets (bench/diarize/README.md), so the engine keeps the energy.
TEST_F(SpeechDetection, DISABLED_FindsAQuietTurnUnderRoomNoise) {
    const fs::path flac =
        fs::path(KOTOVANE_SPEAKER_MATERIAL) / "librispeech-train-clean-100/198-126831-0000.flac";
    if (!fs::exists(flac)) GTEST_SKIP() << "the shared speaker material is not at " << flac;
    const fs::path clean = dir_ / "clean.wav";
    const std::string convert =
        "sox -q '" + flac.string() + "' -r 16000 -c 1 -b 16 -e signed '" + clean.string() + "'";
    ASSERT_EQ(std::system(convert.c_str()), 0) << convert;
    const std::vector<float> utterance = readWav(clean);
    const std::vector<float> levels = frameLevels(utterance);
    ASSERT_GT(levels.size(), 1000u);
    std::vector<float> sorted = levels;
    std::sort(sorted.begin(), sorted.end());
    const float loud = sorted[sorted.size() * 95 / 100];
    std::vector<unsigned char> voiced(levels.size());
    for (std::size_t f = 0; f < levels.size(); ++f) voiced[f] = levels[f] > loud - 30;
    // The turns split at the quietest 0.1 s in the middle third.
    std::size_t cut = 0;
    float quietest = 0;
    for (std::size_t f = levels.size() / 3; f < levels.size() * 2 / 3; ++f) {
        float sum = 0;
        for (std::size_t g = f - 5; g < f + 5; ++g) sum += levels[g];
        if (cut == 0 || sum < quietest) quietest = sum, cut = f;
    }

    constexpr std::size_t kPause = 100;  // frames before, between and after the turns
    const std::size_t frames = kPause + cut + kPause + (levels.size() - cut) + kPause;
    std::vector<float> speech(frames * kFrameShift, 0.0f);
    std::vector<int> truth(frames, -1);  // the turn speaking (0 loud, 1 quiet) or -1
    const std::size_t starts[] = {kPause, kPause + cut + kPause};
    const std::size_t ends[] = {cut, levels.size()};
    for (int turn = 0; turn < 2; ++turn) {
        const std::size_t from = turn == 0 ? 0 : cut;
        const float gain = std::pow(10.0f, (turn == 0 ? 6.0f : -10.0f) / 20);
        for (std::size_t f = from; f < ends[turn]; ++f) {
            const std::size_t at = starts[turn] + f - from;
            for (std::size_t i = 0; i < std::size_t(kFrameShift); ++i)
                speech[at * kFrameShift + i] = gain * utterance[f * kFrameShift + i];
        }
        // The speech runs, joined over pauses under 0.3 s.
        std::size_t last = 0;
        bool any = false;
        for (std::size_t f = from; f < ends[turn]; ++f) {
            if (!voiced[f]) continue;
            const std::size_t at = starts[turn] + f - from;
            if (any && at - last < 30)
                std::fill(truth.begin() + std::ptrdiff_t(last), truth.begin() + std::ptrdiff_t(at),
                          turn);
            truth[at] = turn;
            last = at;
            any = true;
        }
    }
    double speechPower = 0;
    std::size_t speechFrames = 0;
    for (std::size_t f = 0; f < frames; ++f)
        if (truth[f] >= 0) {
            for (std::size_t i = 0; i < std::size_t(kFrameShift); ++i)
                speechPower += double(speech[f * kFrameShift + i]) * speech[f * kFrameShift + i];
            speechFrames += kFrameShift;
        }
    const float noiseLevel = float(std::sqrt(speechPower / double(speechFrames) / 100.0));
    const std::vector<float> room = noise(Colour::RoomWithHum, speech.size(), 37);
    std::vector<float> mixture(speech.size());
    for (std::size_t i = 0; i < speech.size(); ++i) mixture[i] = speech[i] + noiseLevel * room[i];

    const std::vector<unsigned char> found = detect(mixture);
    ASSERT_EQ(found.size(), frames);
    // Shares of each turn's speech found and of the pauses taken for speech, leaving out
    // 0.25 s either side of every change, as the diarization scoring does.
    double turnFrames[2] = {0, 0}, turnFound[2] = {0, 0}, pauseFrames = 0, pauseFound = 0;
    for (std::size_t f = 25; f + 25 < frames; ++f) {
        bool steady = true;
        for (std::size_t g = f - 25; g < f + 25 && steady; ++g) steady = truth[g] == truth[f];
        if (!steady) continue;
        if (truth[f] >= 0) {
            ++turnFrames[truth[f]];
            turnFound[truth[f]] += found[f];
        } else {
            ++pauseFrames;
            pauseFound += found[f];
        }
    }
    ASSERT_GT(turnFrames[1], 300);
    ASSERT_GT(pauseFrames, 150);
    EXPECT_GT(turnFound[0] / turnFrames[0], 0.97);
    EXPECT_GT(turnFound[1] / turnFrames[1], 0.8) << "of the quiet turn's speech";
    EXPECT_LT(pauseFound / pauseFrames, 0.05) << "of the pauses taken for speech";
}

// A minute of steady noise, of each colour, faint and loud: nothing in it is speech. (The
// frame energy alone took 86 % of the brown noise for speech.)
TEST_F(SpeechDetection, NoiseAloneIsNoSpeech) {
    struct Case {
        const char* name;
        Colour colour;
        float levelDb;  // root mean square, dB of full scale
    };
    const Case cases[] = {
        {"white, faint", Colour::White, -60},
        {"white, loud", Colour::White, -25},
        {"pink, faint", Colour::Pink, -60},
        {"pink, loud", Colour::Pink, -25},
        {"brown, faint", Colour::Brown, -60},
        {"brown, loud", Colour::Brown, -25},
        {"room with a hum", Colour::RoomWithHum, -40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> x = noise(c.colour, 60 * kSampleRate, 5);
        const float gain = std::pow(10.0f, c.levelDb / 20);
        for (float& s : x) s *= gain;
        const std::vector<unsigned char> found = detect(x);
        EXPECT_EQ(std::count(found.begin(), found.end(), 1), 0);
    }
}

}  // namespace
