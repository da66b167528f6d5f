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

// Opens and measures the file. Blocks on file I/O. Throws TranscribeError with
// "音声の再生時間を読み取れないか、対応上限（36時間未満）を超えています。" or
// "音声トラックがありません。", or PlatformError when the file cannot be opened.
ProbeResult probeMedia(const std::filesystem::path& file);

// Writes destination: exactly round((end - start) * 16000) samples of [start, end],
// silence where the source has none. Blocks; safe to call from several threads at
// once on one asset. Throws CancellationError (the partial file stays),
// TranscribeError or PlatformError.
void extractWAV(const MediaAsset& asset, int track, const std::filesystem::path& destination,
                double start, double end, std::stop_token stop);

}  // namespace AudioExtractor
}  // namespace kotovane
