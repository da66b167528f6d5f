// Probing a source file and decoding a time range of its audio into a WAV work file
// (16 kHz, mono, signed 16-bit little-endian PCM behind a 44-byte header).
#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>

#include "core/WavFormat.h"

namespace kotovane {

// An opened source: its path and what the probe measured. Immutable once made, so it
// may be shared across threads; every extraction opens its own decoder on it.
class MediaAsset;

struct ProbeResult {
    std::shared_ptr<const MediaAsset> asset;
    int track = -1;       // container stream index of the first audio track
    double duration = 0;  // measured seconds; finite, > 0, < kMaximumDuration
};

namespace AudioExtractor {

inline constexpr double kMaximumDuration = 129600.0;  // 36 hours, exclusive
inline constexpr int kSampleRate = static_cast<int>(kWorkSampleRate);

// Opens and measures the file. Blocks on file I/O until stop is requested. Throws
// CancellationError; TranscribeError naming the file when it is empty, not media or
// damaged, or with "音声の再生時間を読み取れないか、対応上限（36時間未満）を超えています。"
// or "音声トラックがありません。"; or PlatformError when the file is no regular file or
// cannot be opened.
ProbeResult probeMedia(const std::filesystem::path& file, std::stop_token stop = {});

// Where audio may end this early before the end it should reach (seconds): what
// encoders pad and trim at the ends is far less.
inline constexpr double kAudioEndTolerance = 1.0;
// The share of a span whose audio may be missing (undecodable packets) before the
// file counts as damaged there.
inline constexpr double kMissingShare = 0.1;

// Writes destination: exactly round((end - start) * 16000) samples of [start, end],
// silence where the source has none. Blocks; safe to call from several threads at
// once on one asset. Throws CancellationError (the partial file stays),
// TranscribeError or PlatformError. Where the track should still have audio (see
// MediaAsset::audioEnd) but the decoded audio stops more than kAudioEndTolerance
// before it, or misses more than kMissingShare of that span (and more than
// kAudioEndTolerance), the file is damaged or cut:
// TranscribeError naming the file and the time where its audio ends.
void extractWAV(const MediaAsset& asset, int track, const std::filesystem::path& destination,
                double start, double end, std::stop_token stop);

}  // namespace AudioExtractor
}  // namespace kotovane
