// The time stretch and the stretched stream on a 440 Hz tone: the pace changes, the
// pitch does not. Pitch by rising zero crossings, length by counting samples.
#include "audio/TimeStretch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <thread>
#include <vector>

#include "audio/MediaFixtures.h"
#include "audio/StretchedStream.h"

namespace kotovane {
namespace {

constexpr int kRate = 16000;

std::vector<std::int16_t> tone(double frequency, double seconds) {
    std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds * kRate));
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = static_cast<std::int16_t>(
            std::lround(12000 * std::sin(2 * std::numbers::pi * frequency * k / kRate)));
    return samples;
}

// Frequency of the middle half of the samples, by rising zero crossings.
double frequencyOf(const std::vector<std::int16_t>& samples) {
    const std::size_t from = samples.size() / 4, to = samples.size() * 3 / 4;
    int crossings = 0;
    std::size_t first = 0, last = 0;
    for (std::size_t k = from + 1; k < to; ++k) {
        if (samples[k - 1] < 0 && samples[k] >= 0) {
            if (crossings == 0) first = k;
            last = k;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return (crossings - 1) * static_cast<double>(kRate) / static_cast<double>(last - first);
}

// Root mean square of the middle half: a stretch that drops or doubles pieces of the
// tone lowers it, since opposite phases cancel.
double levelOf(const std::vector<std::int16_t>& samples) {
    const std::size_t from = samples.size() / 4, to = samples.size() * 3 / 4;
    double sum = 0;
    for (std::size_t k = from; k < to; ++k) sum += double(samples[k]) * samples[k];
    return std::sqrt(sum / static_cast<double>(to - from));
}

TEST(TimeStretchTest, KeepsThePitchWhileThePaceChanges) {
    const std::vector<std::int16_t> source = tone(440, 4);
    const double sourceLevel = levelOf(source);
    for (const double tempo : {0.5, 0.75, 1.5, 2.0}) {
        SCOPED_TRACE(tempo);
        TimeStretch stretch(kRate, tempo);
        std::vector<std::int16_t> out;
        std::vector<std::int16_t> block(1000);
        // Fed in uneven pieces, as a decoder delivers them.
        for (std::size_t at = 0; at < source.size();) {
            const std::size_t n = std::min<std::size_t>(source.size() - at, 777);
            stretch.put(std::span(source).subspan(at, n));
            at += n;
            while (const std::size_t got = stretch.take(block))
                out.insert(out.end(), block.begin(), block.begin() + got);
        }
        stretch.finish();
        while (const std::size_t got = stretch.take(block))
            out.insert(out.end(), block.begin(), block.begin() + got);

        const double seconds = static_cast<double>(out.size()) / kRate;
        EXPECT_NEAR(seconds, 4 / tempo, 0.1 + 0.02 * 4 / tempo);
        EXPECT_NEAR(frequencyOf(out), 440, 440 * 0.02);
        EXPECT_GT(levelOf(out), sourceLevel * 0.9);
    }
}

// Every sample the stream gives from start on, until it ends (or the deadline passes).
std::vector<std::int16_t> readAll(StretchedStream& stream) {
    std::vector<std::int16_t> out;
    std::vector<std::int16_t> block(4000);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!stream.ended() && std::chrono::steady_clock::now() < deadline) {
        const std::size_t n = stream.read(block);
        out.insert(out.end(), block.begin(), block.begin() + n);
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return out;
}

TEST(StretchedStreamTest, PlaysTheFileFromTheStartAtThePaceWithItsPitch) {
    // 40 s of 440 Hz in an MP3 without index; the second stream reuses the probe.
    auto slot = std::make_shared<AssetSlot>(testing::media("long-cbr.mp3"));
    struct Case {
        double start, tempo;
    };
    for (const Case c : {Case{10, 2.0}, Case{30, 0.5}, Case{0, 1.25}}) {
        SCOPED_TRACE(c.tempo);
        StretchedStream stream(slot, c.start, c.tempo);
        const std::vector<std::int16_t> out = readAll(stream);
        ASSERT_TRUE(stream.ended());
        const double seconds = static_cast<double>(out.size()) / kRate;
        EXPECT_NEAR(seconds, (40 - c.start) / c.tempo, 0.15 + 0.01 * (40 - c.start) / c.tempo);
        EXPECT_NEAR(frequencyOf(out), 440, 440 * 0.02);
    }
}

TEST(StretchedStreamTest, PlacesEachBufferAtItsPresentationTime) {
    // 44.1 kHz mono PCM: the decoder's buffers, converted to 16 kHz, overlap; played end
    // to end they break the tone.
    const auto wav = testing::scratchDirectory() / "tone.wav";
    testing::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=20 '" + wav.string() +
                 "'");
    auto slot = std::make_shared<AssetSlot>(wav);
    for (const double tempo : {2.0, 0.5}) {
        SCOPED_TRACE(tempo);
        StretchedStream stream(slot, 14, tempo);
        const std::vector<std::int16_t> out = readAll(stream);
        EXPECT_NEAR(static_cast<double>(out.size()) / kRate, 6 / tempo, 0.15);
        EXPECT_NEAR(frequencyOf(out), 440, 440 * 0.02);
    }
}

TEST(StretchedStreamTest, AFileThatCannotBeReadEndsWithoutSound) {
    for (const char* name : {"text.mp3", "missing.mp3"}) {
        SCOPED_TRACE(name);
        const auto file = name == std::string("missing.mp3") ? testing::scratchDirectory() / name
                                                             : testing::media(name);
        StretchedStream stream(std::make_shared<AssetSlot>(file), 0, 2.0);
        EXPECT_TRUE(readAll(stream).empty());
        EXPECT_TRUE(stream.ended());
    }
}

TEST(StretchedStreamTest, StopsAtOnceWhileItsBufferIsFull) {
    // Nothing is read: the thread waits for room, and the destructor must end that wait.
    auto stream = std::make_unique<StretchedStream>(
        std::make_shared<AssetSlot>(testing::media("long-cbr.mp3")), 0, 0.5);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stream.reset();
    SUCCEED();
}

}  // namespace
}  // namespace kotovane
