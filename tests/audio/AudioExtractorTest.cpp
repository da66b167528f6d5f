#include "audio/AudioExtractor.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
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
        {"a zero-byte file", media("empty.mp3"),
         "ファイルが空です: " + media("empty.mp3").string()},
        {"a text file named .mp3", media("text.mp3"),
         "音声・動画ファイルとして認識できません: " + media("text.mp3").string()},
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

// A source replaced under its name, or written to, after the probe: no window reads
// the other recording, each names the file instead.
TEST_F(ExtractWAV, ASourceReplacedOrChangedSinceTheProbeIsRefusedNamingIt) {
    const fs::path copy = destination_.parent_path() / "talk.wav";
    const std::function<void()> changes[] = {
        [&] {  // another recording renamed into its place
            fs::copy_file(media("sine.wav"), copy.string() + ".new");
            fs::rename(copy.string() + ".new", copy);
        },
        [&] {  // the same file, its content rewritten
            std::fstream file(copy, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(100);
            file.write("\x7f\x7f\x7f\x7f", 4);
        },
    };
    for (const auto& change : changes) {
        fs::copy_file(media("sine.wav"), copy, fs::copy_options::overwrite_existing);
        const ProbeResult probe = probeMedia(copy);
        extractWAV(*probe.asset, probe.track, destination_, 0, 0.5, {});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later mtime
        change();
        EXPECT_EQ(failure([&] { extractWAV(*probe.asset, probe.track, destination_, 0.5, 1, {}); }),
                  "元のファイルが処理の途中で置き換えられたか変更されました: " + copy.string());
    }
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

// The whole-seconds clock time a message names after "音声が ", or -1.
int audioEndIn(const std::string& message) {
    const std::string prefix = "音声が ";
    const auto at = message.find(prefix);
    if (at == std::string::npos) return -1;
    int h = 0, m = 0, sec = 0;
    if (std::sscanf(message.c_str() + at + prefix.size(), "%d:%d:%d", &h, &m, &sec) != 3) return -1;
    return h * 3600 + m * 60 + sec;
}

// The first `fraction` of a file's bytes, as a new file.
fs::path cut(const fs::path& whole, double fraction, const std::string& name) {
    const std::vector<char> bytes = testing::readBytes(whole);
    const fs::path target = testing::scratchDirectory() / name;
    std::ofstream(target, std::ios::binary)
        .write(bytes.data(), static_cast<long>(static_cast<double>(bytes.size()) * fraction));
    return target;
}

// 40 s of tone in each format whose header declares the length of its audio.
fs::path longMedia(const std::string& name) {
    const fs::path target = testing::scratchDirectory() / name;
    const std::string source = media("long-cbr.mp3").string();
    const std::string codec = name.ends_with(".wav")   ? "-c:a pcm_s16le"
                              : name.ends_with(".mp3") ? "-c:a libmp3lame -b:a 64k"
                                                       : "-c:a aac -b:a 64k -movflags +faststart";
    testing::run("ffmpeg -nostdin -v error -y -i '" + source + "' " + codec + " '" +
                 target.string() + "'");
    if (name.starts_with("streamed")) {
        // The RIFF and data sizes a writer to a pipe leaves: unknown.
        std::vector<char> bytes = testing::readBytes(target);
        const std::string text(bytes.begin(), bytes.end());
        for (const std::size_t at : {std::size_t{4}, text.find("data") + 4})
            std::fill(bytes.begin() + static_cast<long>(at),
                      bytes.begin() + static_cast<long>(at) + 4, '\xff');
        std::ofstream(target, std::ios::binary)
            .write(bytes.data(), static_cast<long>(bytes.size()));
    }
    return target;
}

TEST_F(ExtractWAV, ACutSourceFailsNamingWhereItsAudioEnds) {
    // The cut keeps `fraction` of the bytes, so the audio ends near fraction x 40 s
    // (headers are small against 40 s of audio). MP3, MP4 and WAV headers still say
    // 40 s; a WAV file whose header declares no size (as a writer that cannot seek
    // leaves it) is measured by what it holds, so it is whole, only shorter.
    struct Case {
        const char* name;
        double fraction;
        bool fails;  // else it is extracted whole, at its measured length
    };
    const Case cases[] = {
        {"long.mp3", 0.1, true},      {"long.mp3", 0.5, true},      {"long.mp3", 0.9, true},
        {"long.mp3", 0.99, false},    {"long.m4a", 0.5, true},      {"long.m4a", 0.9, true},
        {"long.wav", 0.1, true},      {"long.wav", 0.5, true},      {"long.wav", 0.99, false},
        {"streamed.wav", 0.1, false}, {"streamed.wav", 0.5, false},
    };
    std::map<std::string, fs::path> wholes;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " cut to " + std::to_string(c.fraction));
        if (!wholes.count(c.name)) wholes[c.name] = longMedia(c.name);
        const fs::path file =
            cut(wholes[c.name], c.fraction, std::to_string(c.fraction) + "-" + c.name);
        const ProbeResult probe = probeMedia(file);
        EXPECT_NEAR(probe.duration, c.fails ? 40.0 : 40.0 * c.fraction, 0.5);
        try {
            extractWAV(*probe.asset, probe.track, destination_, 0, probe.duration, {});
            EXPECT_FALSE(c.fails) << "extraction succeeded";
            const auto samples = samplesOf(destination_);
            // The tone (at a low bit rate) reaches the end, not silence.
            EXPECT_NEAR(measureTone(samples, 440, 0, samples.size() - 20000, 8000).amplitude, 16384,
                        3000);
        } catch (const TranscribeError& error) {
            const std::string message = error.what();
            EXPECT_TRUE(c.fails) << message;
            EXPECT_NE(message.find(file.string()), std::string::npos) << message;
            EXPECT_NEAR(audioEndIn(message), 40.0 * c.fraction, 1.5) << message;
        }
    }
}

// The seconds a message names after "約 ", or -1.
long missingIn(const std::string& message) {
    const auto at = message.find("約 ");
    return at == std::string::npos ? -1 : std::strtol(message.c_str() + at + 4, nullptr, 10);
}

TEST_F(ExtractWAV, UndecodableBytesInTheMiddleFailOnceMuchAudioIsMissing) {
    // Zeros over `share` of the bytes from 40 % on: the audio there does not decode,
    // though the file goes on after it.
    struct Case {
        const char* name;
        double share;
        bool fails;
    };
    const Case cases[] = {
        {"long.mp3", 0.3, true},
        {"long.m4a", 0.3, true},
        {"long.mp3", 0.005, false},
        {"long.m4a", 0.005, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " zeroed over " + std::to_string(c.share));
        std::vector<char> bytes = testing::readBytes(longMedia(c.name));
        const auto from = static_cast<std::size_t>(0.4 * static_cast<double>(bytes.size()));
        const auto count = static_cast<std::size_t>(c.share * static_cast<double>(bytes.size()));
        std::fill(bytes.begin() + static_cast<long>(from),
                  bytes.begin() + static_cast<long>(from + count), 0);
        const fs::path file = testing::scratchDirectory() / ("zeroed-" + std::string(c.name));
        std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
        const ProbeResult probe = probeMedia(file);
        const std::string message = failure(
            [&] { extractWAV(*probe.asset, probe.track, destination_, 0, probe.duration, {}); });
        if (c.fails) {
            EXPECT_NE(message.find(file.string()), std::string::npos) << message;
            // Where the stream keeps no time stamps of its own (MP3), the audio after
            // the gap moves up into it, so the file ends early by what is missing.
            if (missingIn(message) >= 0) {
                EXPECT_NEAR(missingIn(message), 40 * c.share, 3) << message;
            } else {
                EXPECT_NEAR(audioEndIn(message), 40 * (1 - c.share), 3) << message;
            }
        } else {
            EXPECT_EQ(message, "(nothing thrown)");
        }
    }
}

TEST_F(ExtractWAV, LaterWindowsOfACutFileFailAndEarlierOnesStillWork) {
    const fs::path file = cut(longMedia("later.mp3"), 0.5, "half.mp3");
    const ProbeResult probe = probeMedia(file);
    extractWAV(*probe.asset, probe.track, destination_, 0, 15, {});
    EXPECT_EQ(fs::file_size(destination_), 44u + 15u * 32000u);
    EXPECT_NEAR(measureTone(samplesOf(destination_), 440, 0, 200000, 8000).amplitude, 16384, 3000);
    EXPECT_THROW(extractWAV(*probe.asset, probe.track, destination_, 15, 30, {}), TranscribeError);
    // Wholly beyond the audio: nothing of it decodes.
    const std::string beyond =
        failure([&] { extractWAV(*probe.asset, probe.track, destination_, 25, 40, {}); });
    EXPECT_NE(beyond.find("00:00:25 からの音声を読み取れません"), std::string::npos) << beyond;
}

TEST_F(ExtractWAV, AudioThatEndsBeforeTheVideoIsNoDamage) {
    // 3 s of sound under 6 s of picture: the rest of the video is silence.
    const fs::path file = testing::scratchDirectory() / "shortsound.mp4";
    testing::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=d=6:s=160x120:r=10 -i '" +
                 media("sine.wav").string() +
                 "' -map 0:v -map 1:a -c:v libx264 -preset ultrafast -c:a aac '" + file.string() +
                 "'");
    const ProbeResult probe = probeMedia(file);
    EXPECT_NEAR(probe.duration, 6.0, 0.1);
    extractWAV(*probe.asset, probe.track, destination_, 0, probe.duration, {});
    const auto samples = samplesOf(destination_);
    EXPECT_TRUE(
        std::all_of(samples.end() - 32000, samples.end(), [](int16_t v) { return v == 0; }));
}

TEST_F(ExtractWAV, GarbledFramesAreSkippedOrStopTheConversion) {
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

TEST(ProbeMedia, RefusesDamagedHeadersWithTheFileNamed) {
    const std::string damaged = "ファイルが壊れているため読み取れません: ";
    struct Case {
        const char* name;
        fs::path file;
        std::string message;
    };
    const fs::path moovLast = media("truncated.m4a");  // its index was at the cut-off end
    const fs::path header = cut(media("aac.m4a"), 0.01, "header.m4a");
    const Case cases[] = {
        {"an MP4 without its index", moovLast, damaged + moovLast.string()},
        {"an MP4 cut inside its header", header, damaged + header.string()},
    };
    for (const Case& c : cases) EXPECT_EQ(probeFailure(c.file), c.message) << c.name;
}

TEST_F(ExtractWAV, AnMp4WhoseMediaTimeScaleIsZeroFailsRatherThanFinishingSilent) {
    std::vector<char> bytes = testing::readBytes(media("aac.m4a"));
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t at = text.find("mdhd");
    ASSERT_NE(at, std::string::npos);
    for (int i = 0; i < 4; ++i) bytes[at + 16 + i] = 0;  // version 0: the time scale
    const fs::path file = testing::scratchDirectory() / "timescale0.m4a";
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    std::string message = "(nothing thrown)";
    try {
        const ProbeResult probe = probeMedia(file);
        extractWAV(*probe.asset, probe.track, destination_, 0, probe.duration, {});
    } catch (const TranscribeError& error) {
        message = error.what();
    }
    EXPECT_NE(message.find(file.string()), std::string::npos) << message;
}

// A damaged header can claim a sample rate no recording has; the resampler would then
// build its filter for minutes. Such a file fails at once instead.
TEST_F(ExtractWAV, AnAbsurdSampleRateFailsRatherThanStallingTheResampler) {
    const fs::path file = testing::scratchDirectory() / "gigahertz.wav";
    {
        const std::uint32_t rate = 1073757824, dataBytes = 32000;
        const std::uint32_t riffBytes = 36 + dataBytes, formatBytes = 16;
        const std::uint32_t byteRate = rate * 2;
        const std::uint16_t pcm = 1, channels = 1, align = 2, bits = 16;
        std::ofstream out(file, std::ios::binary);
        const auto put = [&](const void* p, std::size_t n) {
            out.write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
        };
        put("RIFF", 4), put(&riffBytes, 4), put("WAVEfmt ", 8), put(&formatBytes, 4);
        put(&pcm, 2), put(&channels, 2), put(&rate, 4), put(&byteRate, 4), put(&align, 2);
        put(&bits, 2), put("data", 4), put(&dataBytes, 4);
        const std::vector<char> silence(dataBytes, 0);
        put(silence.data(), silence.size());
    }
    std::string message = "(nothing thrown)";
    try {
        const ProbeResult probe = probeMedia(file);
        extractWAV(*probe.asset, probe.track, destination_, 0, std::max(probe.duration, 1.0), {});
    } catch (const TranscribeError& error) {
        message = error.what();
    }
    EXPECT_EQ(message, "音声フレームを読み込めません。") << message;
}

TEST(ProbeMedia, RefusesWhatIsNotARegularFileWithoutReadingIt) {
    const fs::path folder = testing::scratchDirectory();
    const fs::path fifo = folder / "f.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path device = folder / "r.mp3";
    fs::create_symlink("/dev/zero", device);
    for (const fs::path& file : {fifo, device, folder}) {
        try {
            probeMedia(file);
            ADD_FAILURE() << file << ": probe succeeded";
        } catch (const PlatformError& error) {
            EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos)
                << error.what();
        }
    }
}

// A valid start and then holes (a sparse file: no disk, any size): nothing past the
// start can be read, so the probe refuses it as damaged after reading a bounded amount.
TEST(ProbeMedia, AValidStartFollowedByGigabytesOfNothingIsRefusedSoon) {
    for (const std::uintmax_t size : {std::uintmax_t{16} << 30, std::uintmax_t{1} << 40}) {
        const fs::path file = testing::scratchDirectory() / "holes.mp3";
        fs::copy_file(media("noxing.mp3"), file, fs::copy_options::overwrite_existing);
        fs::resize_file(file, size);
        try {
            probeMedia(file);
            ADD_FAILURE() << size << " bytes: the probe succeeded";
        } catch (const TranscribeError& error) {
            EXPECT_EQ(std::string(error.what()),
                      "ファイルが壊れているため読み取れません: " + file.string());
        }
    }
}

TEST(ProbeMedia, AProbeThatWouldReadForAgesEndsAtTheStop) {
    // A valid start and then a terabyte of holes: the probe would demux it all.
    const fs::path file = testing::scratchDirectory() / "endless.mp3";
    fs::copy_file(media("noxing.mp3"), file);
    fs::resize_file(file, std::uintmax_t{1} << 40);
    std::stop_source stop;
    // Soon enough that the probe is still reading, even of a file it refuses.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    EXPECT_THROW(probeMedia(file, stop.get_token()), CancellationError);
}

}  // namespace
}  // namespace kotovane
