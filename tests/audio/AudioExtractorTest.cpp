#include "audio/AudioExtractor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <numbers>
#include <thread>

#include "audio/MediaDecoder.h"
#include "audio/MediaFixtures.h"
#include "core/Errors.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;
using AudioExtractor::extractWAV;
using AudioExtractor::probeMedia;
using testing::measureTone;
using testing::media;
using testing::samplesOf;

const std::string kDurationMessage =
    "音声の再生時間を読み取れないか、対応上限（36時間未満）を超えています。";
const std::string kNoAudioMessage = "音声トラックがありません。";

std::string probeFailure(const fs::path& file) {
    try {
        probeMedia(file);
    } catch (const TranscribeError& error) {
        return error.what();
    }
    return "(probe succeeded)";
}

// Rewrites the movie header's duration (version 0, 32-bit fields) of an MP4 file.
fs::path withMovieDuration(const fs::path& source, std::uint32_t units, const std::string& name) {
    std::vector<char> bytes = testing::readBytes(source);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find("mvhd");
    EXPECT_NE(at, std::string::npos);
    const auto field = [&](std::size_t offset) {
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i)
            value = value << 8 | static_cast<unsigned char>(bytes[at + offset + i]);
        return value;
    };
    EXPECT_EQ(field(16), 1000u) << "time scale of the movie header";
    for (int i = 0; i < 4; ++i) bytes[at + 20 + i] = static_cast<char>(units >> (8 * (3 - i)));
    const fs::path target = testing::scratchDirectory() / name;
    std::ofstream(target, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    return target;
}

TEST(ProbeMedia, MeasuresEveryFormatAndFindsTheFirstAudioTrack) {
    struct Case {
        const char* file;
        double duration;
        int track;
    };
    // MP3 durations include the encoder's padding of the last frame.
    const Case cases[] = {
        {"sine.wav", 3.0, 0},    {"cbr.mp3", 3.03, 0},  {"vbr.mp3", 3.03, 0},
        {"noxing.mp3", 3.03, 0}, {"aac.m4a", 3.0, 0},   {"UPPER.M4A", 3.0, 0},
        {"video.mp4", 3.0, 1},   {"video.mov", 3.0, 1}, {"twotracks.m4a", 3.0, 0},
    };
    for (const Case& c : cases) {
        const ProbeResult probe = probeMedia(media(c.file));
        EXPECT_NEAR(probe.duration, c.duration, 0.01) << c.file;
        EXPECT_EQ(probe.track, c.track) << c.file;
        ASSERT_NE(probe.asset, nullptr);
        EXPECT_EQ(probe.asset->path(), media(c.file));
    }
}

TEST(ProbeMedia, MeasuresAnMp3WhoseHeaderOnlyAllowsAGuess) {
    // FFmpeg's bit-rate guess for this file is over 4.5 s; its packets span 3 s.
    EXPECT_NEAR(probeMedia(media("vbrnoxing.mp3")).duration, 3.03, 0.01);
}

TEST(ProbeMedia, RejectsFilesWithoutAUsableDurationOrAudio) {
    struct Case {
        const char* name;
        fs::path file;
        std::string message;
    };
    const Case cases[] = {
        {"a zero-byte file", media("empty.mp3"), kDurationMessage},
        {"a text file named .mp3", media("text.mp3"), kDurationMessage},
        {"a video without sound", media("videoonly.mp4"), kNoAudioMessage},
        {"exactly 36 hours", withMovieDuration(media("video.mp4"), 129600000, "36h.mp4"),
         kDurationMessage},
        {"too long and without sound",
         withMovieDuration(media("videoonly.mp4"), 200000000, "long-silent.mp4"), kDurationMessage},
    };
    for (const Case& c : cases) EXPECT_EQ(probeFailure(c.file), c.message) << c.name;

    const fs::path almost = withMovieDuration(media("video.mp4"), 129599900, "almost36h.mp4");
    EXPECT_DOUBLE_EQ(probeMedia(almost).duration, 129599.9);
}

TEST(ProbeMedia, NamesThePathOfAFileThatCannotBeOpened) {
    const fs::path missing = testing::scratchDirectory() / "gone.mp3";
    try {
        probeMedia(missing);
        FAIL() << "probe succeeded";
    } catch (const PlatformError& error) {
        EXPECT_NE(std::string(error.what()).find(missing.string()), std::string::npos)
            << error.what();
    }
}

class ExtractWAV : public ::testing::Test {
  protected:
    void SetUp() override { destination_ = testing::scratchDirectory() / "chunk.wav"; }

    void extract(const char* file, double start, double end, std::stop_token stop = {}) {
        const ProbeResult probe = probeMedia(media(file));
        extractWAV(*probe.asset, probe.track, destination_, start, end, stop);
    }

    std::string failure(const std::function<void()>& action) {
        try {
            action();
        } catch (const TranscribeError& error) {
            return error.what();
        }
        return "(nothing thrown)";
    }

    fs::path destination_;
};

TEST_F(ExtractWAV, WritesTheWorkedSizes) {
    extract("sine.wav", 0, 0.5);
    EXPECT_EQ(fs::file_size(destination_), 16044u);
    const std::string info = testing::run("soxi '" + destination_.string() + "'");
    EXPECT_NE(info.find("Sample Rate    : 16000"), std::string::npos) << info;
    EXPECT_NE(info.find("Channels       : 1"), std::string::npos) << info;
    EXPECT_NE(info.find("8000 samples"), std::string::npos) << info;
    EXPECT_NE(info.find("16-bit Signed Integer PCM"), std::string::npos) << info;
}

// The 440 Hz tone starts at phase 0 at t = 0 in the source, so in a file of [start, end]
// it must sit at phase 2 pi 440 start: the samples are where the header says they are.
TEST_F(ExtractWAV, AlignsTheToneOfEveryFormatWithTheRequestedStart) {
    struct Case {
        const char* file;
        double toleranceSamples;
    };
    const Case cases[] = {{"sine.wav", 0.01},  {"cbr.mp3", 0.05},      {"vbr.mp3", 0.05},
                          {"aac.m4a", 0.05},   {"UPPER.M4A", 0.05},    {"video.mp4", 0.05},
                          {"video.mov", 0.05}, {"twotracks.m4a", 0.05}};
    const double omega = 2 * std::numbers::pi * 440;
    for (const Case& c : cases) {
        for (const double start : {0.0, 1.25, 2.1}) {
            SCOPED_TRACE(std::string(c.file) + " from " + std::to_string(start));
            const double end = start + 0.75;
            extract(c.file, start, end);
            ASSERT_EQ(fs::file_size(destination_), 44u + 24000u);
            const auto samples = samplesOf(destination_);
            // Skip the first 10 ms: a decoder's first frame may fade in.
            const auto tone = measureTone(samples, 440, start, 160, 8000);
            EXPECT_NEAR(tone.amplitude, 16384, 1200);
            EXPECT_NEAR(tone.phase / omega * 16000, 0, c.toleranceSamples) << "samples of shift";
            // Nothing of the 1000 Hz second track.
            EXPECT_LT(measureTone(samples, 1000, start, 160, 8000).amplitude, 100);
        }
    }
}

TEST_F(ExtractWAV, AWindowMatchesTheSameSpanOfTheWholeRecording) {
    for (const char* file : {"vbr.mp3", "aac.m4a", "video.mov"}) {
        SCOPED_TRACE(file);
        extract(file, 0, 3);
        const auto whole = samplesOf(destination_);
        extract(file, 1.5, 2.5);
        const auto window = samplesOf(destination_);
        ASSERT_EQ(window.size(), 16000u);
        int worst = 0;
        for (std::size_t k = 0; k < window.size(); ++k)
            worst = std::max(worst, std::abs(window[k] - whole[24000 + k]));
        // Decoding after a seek settles within the pre-roll and the resampler's grid is
        // the same, so the samples agree to rounding.
        EXPECT_LE(worst, 2) << "largest sample difference";
    }
}

// MP3 has no index of its own; the probe's index lets a late window start at once, and
// its numbering must agree with the demuxer's to the sample.
TEST_F(ExtractWAV, SeeksIntoALongMp3ThroughItsIndex) {
    for (const char* file : {"long-cbr.mp3", "long-vbr22k.mp3"}) {
        SCOPED_TRACE(file);
        const ProbeResult probe = probeMedia(media(file));
        EXPECT_GT(probe.asset->seekPoints().size(), 10u);
        extract(file, 0, 40);
        const auto whole = samplesOf(destination_);
        extract(file, 31.3, 32.3);
        const auto window = samplesOf(destination_);
        ASSERT_EQ(window.size(), 16000u);
        const auto tone = measureTone(window, 440, 31.3, 160, 8000);
        EXPECT_NEAR(tone.phase / (2 * std::numbers::pi * 440) * 16000, 0, 0.05);
        int worst = 0;
        for (std::size_t k = 0; k < window.size(); ++k)
            worst = std::max(worst, std::abs(window[k] - whole[500800 + k]));
        EXPECT_LE(worst, 2) << "largest sample difference";
    }
}

TEST_F(ExtractWAV, PadsARangeBeyondTheSourceWithSilence) {
    extract("aac.m4a", 2.5, 4.0);
    ASSERT_EQ(fs::file_size(destination_), 44u + 48000u);
    const auto samples = samplesOf(destination_);
    EXPECT_NEAR(measureTone(samples, 440, 2.5, 0, 7200).amplitude, 16384, 1200);
    EXPECT_TRUE(
        std::all_of(samples.begin() + 8800, samples.end(), [](int16_t v) { return v == 0; }));
}

TEST_F(ExtractWAV, RefusesRangesOutsideTheWorkFileLimitsBeforeTouchingAnything) {
    const ProbeResult probe = probeMedia(media("sine.wav"));
    for (const auto& range :
         {std::pair{1.0, 1.0}, {2.0, 1.0}, {0.0, 0.2 / 16000}, {0.0, 200000.0}}) {
        const double start = range.first;
        const double end = range.second;
        EXPECT_EQ(
            failure([&] { extractWAV(*probe.asset, probe.track, destination_, start, end, {}); }),
            "一時音声のサイズが対応範囲外です。")
            << start << " " << end;
    }
    EXPECT_FALSE(fs::exists(destination_));
}

TEST_F(ExtractWAV, RefusesATrackThatIsNotAudio) {
    const ProbeResult probe = probeMedia(media("video.mp4"));
    EXPECT_EQ(failure([&] { extractWAV(*probe.asset, 0, destination_, 0, 1, {}); }),
              "音声をPCMに変換できません。");
    EXPECT_EQ(failure([&] { extractWAV(*probe.asset, 7, destination_, 0, 1, {}); }),
              "音声をPCMに変換できません。");
    EXPECT_FALSE(fs::exists(destination_));
}

TEST_F(ExtractWAV, NamesASourceThatHasGoneSinceTheProbe) {
    const fs::path copy = destination_.parent_path() / "moved.m4a";
    fs::copy_file(media("aac.m4a"), copy);
    const ProbeResult probe = probeMedia(copy);
    fs::remove(copy);
    try {
        extractWAV(*probe.asset, probe.track, destination_, 0, 1, {});
        FAIL() << "extraction succeeded";
    } catch (const PlatformError& error) {
        EXPECT_NE(std::string(error.what()).find(copy.string()), std::string::npos) << error.what();
    }
    EXPECT_FALSE(fs::exists(destination_));
}

TEST_F(ExtractWAV, ReportsADestinationThatCannotBeCreated) {
    destination_ = destination_.parent_path() / "missing" / "chunk.wav";
    EXPECT_EQ(failure([&] { extract("sine.wav", 0, 1); }), "一時ファイルを作成できません。");
}

TEST_F(ExtractWAV, EndsWithCancellationWhenStopped) {
    std::stop_source before;
    before.request_stop();
    EXPECT_THROW(extract("cbr.mp3", 0, 1, before.get_token()), CancellationError);
    EXPECT_FALSE(fs::exists(destination_));

    // 3000 s of mostly silence takes long enough to be stopped part way.
    std::stop_source during;
    std::jthread stopper([&](std::stop_token finished) {
        while (!finished.stop_requested() &&
               (!fs::exists(destination_) || fs::file_size(destination_) <= 44))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        during.request_stop();
    });
    EXPECT_THROW(extract("cbr.mp3", 0, 3000, during.get_token()), CancellationError);
    stopper.request_stop();
    stopper.join();
    EXPECT_LT(fs::file_size(destination_), 44u + 96'000'000u) << "stopped before the end";
}

TEST_F(ExtractWAV, ServesSeveralThreadsOnOneAsset) {
    const ProbeResult probe = probeMedia(media("vbr.mp3"));
    const auto path = [&](int i) {
        return destination_.parent_path() / (std::to_string(i) + ".wav");
    };
    extractWAV(*probe.asset, probe.track, path(99), 0.5, 2.5, {});
    const auto expected = samplesOf(path(99));
    {
        std::vector<std::jthread> workers;
        for (int i = 0; i < 4; ++i)
            workers.emplace_back(
                [&, i] { extractWAV(*probe.asset, probe.track, path(i), 0.5, 2.5, {}); });
    }
    for (int i = 0; i < 4; ++i) EXPECT_EQ(samplesOf(path(i)), expected) << i;
}

TEST_F(ExtractWAV, TruncatedAndDamagedSourcesFailCleanlyOrArePadded) {
    // The truncated MP3 still declares three seconds; what is missing becomes silence.
    extract("truncated.mp3", 0, 3);
    ASSERT_EQ(fs::file_size(destination_), 44u + 96000u);
    const auto samples = samplesOf(destination_);
    EXPECT_NEAR(measureTone(samples, 440, 0, 1600, 4000).amplitude, 16384, 1500);
    EXPECT_TRUE(
        std::all_of(samples.end() - 16000, samples.end(), [](int16_t v) { return v == 0; }));

    EXPECT_EQ(probeFailure(media("truncated.m4a")), kDurationMessage);
    extract("truncated-faststart.m4a", 0, 3);
    ASSERT_EQ(fs::file_size(destination_), 44u + 96000u);
    const auto cut = samplesOf(destination_);
    EXPECT_NEAR(measureTone(cut, 440, 0, 1600, 4000).amplitude, 16384, 1500);
    EXPECT_TRUE(std::all_of(cut.end() - 16000, cut.end(), [](int16_t v) { return v == 0; }));

    // Damaged MP3 frames are skipped by the decoder: the span keeps its size.
    extract("garbled.mp3", 0, 2.5);
    EXPECT_EQ(fs::file_size(destination_), 44u + 80000u);
    // Damage in the AAC stream stops the decoding with the conversion message.
    try {
        extract("garbled.m4a", 0, 2.5);
        ADD_FAILURE() << "a garbled AAC stream was converted";
    } catch (const TranscribeError& error) {
        EXPECT_STREQ(error.what(), "音声をPCMに変換できません。");
    }
}

}  // namespace
}  // namespace kotovane
