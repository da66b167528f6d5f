/*
 * Builds seek points by hopping from one frame header to the next, without decoding audio. Each
 * header yields the frame's length, which locates the next header, and its sample count, which
 * advances the timestamp. The file is read in blocks of 1 MiB, refilled when the next header is
 * not wholly inside. Whatever ends the walk quietly, the points gathered so far are returned.
 */
#include "audio/MpegAudioIndex.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/Errors.h"
#include "core/UniqueFd.h"

namespace kotovane {
namespace {

struct FrameHeader {
    // Length of the whole frame, its four header bytes included, so adding it to a frame's
    // position gives the next frame's.
    int bytes;
    // Samples per channel, so dividing by sampleRate gives the duration for mono and stereo alike.
    int samples;
    int sampleRate;
};

// The frame described by four header bytes, if they are one.
std::optional<FrameHeader> parseHeader(const unsigned char* h) {
    if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return std::nullopt;
    const int version = (h[1] >> 3) & 3;  // 0: MPEG 2.5, 2: MPEG 2, 3: MPEG 1
    const int layer = 4 - ((h[1] >> 1) & 3);
    const int bitrateIndex = h[2] >> 4;
    const int rateIndex = (h[2] >> 2) & 3;
    const int padding = (h[2] >> 1) & 1;
    // Besides reserved values, this refuses bitrate index 0 (free format), which gives no length
    // to hop by. It also keeps the indices inside both tables, which have 15 columns and 3 rates.
    if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return std::nullopt;
    static constexpr int kBitrates[5][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // 1, I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // 1, II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // 1, III
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // 2, I
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // 2, II/III
    };
    static constexpr int kRates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int table = mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
    const int bitrate = kBitrates[table][bitrateIndex] * 1000;
    // MPEG 2 halves the MPEG 1 rate and MPEG 2.5 quarters it: 44100 becomes 22050 or 11025.
    const int sampleRate = kRates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    FrameHeader frame{};
    frame.sampleRate = sampleRate;
    if (layer == 1) {
        frame.bytes = (12 * bitrate / sampleRate + padding) * 4;
        frame.samples = 384;
    } else if (layer == 2 || mpeg1) {
        // At 128 kbit/s and 44100 Hz this is 417 bytes, or 418 with padding. A length wrong by one
        // byte would miss the next header and end the walk.
        frame.bytes = 144 * bitrate / sampleRate + padding;
        frame.samples = 1152;
    } else {
        frame.bytes = 72 * bitrate / sampleRate + padding;
        frame.samples = 576;
    }
    return frame;
}

}  // namespace

std::vector<SeekPoint> indexMpegAudioFrames(const std::filesystem::path& file,
                                            std::int64_t firstPosition, std::int64_t firstTimestamp,
                                            int timeBaseNum, int timeBaseDen, double spacing,
                                            const std::stop_token& stop) {
    std::vector<SeekPoint> points;
    if (firstPosition < 0 || timeBaseNum <= 0 || timeBaseDen <= 0) return points;
    const UniqueFd input = UniqueFd::open(file, O_RDONLY | O_NONBLOCK);
    if (!input) throw PlatformError::fromErrno("メディアファイルを開くことが", file, errno);

    constexpr std::size_t kBlock = 1 << 20;
    std::vector<unsigned char> block(kBlock);
    std::int64_t blockStart = firstPosition;  // file offset of block[0]
    std::size_t filled = 0;
    std::int64_t position = firstPosition;
    std::int64_t timestamp = firstTimestamp;
    const double secondsPerUnit = static_cast<double>(timeBaseNum) / timeBaseDen;
    const auto spacingUnits = static_cast<std::int64_t>(spacing / secondsPerUnit);
    // Starting at the first timestamp makes the first valid frame a seek point.
    std::int64_t nextPoint = timestamp;

    while (true) {
        // Keep the whole header of the next frame in the block.
        std::size_t at = static_cast<std::size_t>(position - blockStart);
        if (at + 4 > filled) {
            throwIfCancelled(stop);
            // A header may straddle the block's end: with 1048576 bytes filled and at 1048574, two
            // bytes move to the front and reading resumes behind them. When the frame reached
            // beyond the block, nothing is kept and reading starts at position.
            const std::size_t kept = filled > at ? filled - at : 0;
            for (std::size_t i = 0; i < kept; ++i) block[i] = block[at + i];
            blockStart = position;
            filled = kept;
            at = 0;
            while (filled < kBlock) {
                const ssize_t got = ::pread(input.get(), block.data() + filled, kBlock - filled,
                                            blockStart + static_cast<std::int64_t>(filled));
                if (got < 0) {
                    if (errno == EINTR) continue;
                    throw PlatformError::fromErrno("メディアファイルを読み込み", file, errno);
                }
                if (got == 0) break;
                filled += static_cast<std::size_t>(got);
            }
            if (filled < 4) return points;
        }
        const std::optional<FrameHeader> frame = parseHeader(block.data() + at);
        // The minimum length guarantees that each step moves past the header just read, so the
        // walk cannot stall.
        if (!frame || frame->bytes < 4) return points;
        if (timestamp >= nextPoint) {
            points.push_back(SeekPoint{position, timestamp});
            nextPoint = timestamp + spacingUnits;
        }
        // duration in time-base units: samples / rate seconds.
        const std::int64_t numerator = static_cast<std::int64_t>(frame->samples) * timeBaseDen;
        const std::int64_t denominator = static_cast<std::int64_t>(frame->sampleRate) * timeBaseNum;
        if (numerator % denominator != 0) return points;  // not whole units: stop rather than drift
        timestamp += numerator / denominator;
        position += frame->bytes;
    }
}

}  // namespace kotovane
