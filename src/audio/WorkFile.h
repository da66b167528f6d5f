// The WAV work file: its sizes, its 44-byte header, and the writer that turns decoded
// buffers into a file of exactly the requested length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>

#include "audio/MediaDecoder.h"
#include "core/WavFormat.h"

namespace kotovane::WorkFile {

inline constexpr std::size_t kHeaderBytes = kWorkHeaderBytes;
inline constexpr std::int64_t kMaximumDataBytes = 4294967258;  // 2^32 - 38
inline constexpr std::size_t kSilenceBytes = 65536;

// round(seconds * 16000), halves away from zero; nothing when not finite or beyond
// what a 64-bit sample count holds.
std::optional<std::int64_t> sampleCount(double seconds);

// Sample data bytes of the range [start, end]; nothing when outside 1 ... 2^32 - 38.
std::optional<std::int64_t> dataBytes(double start, double end);

// The header of a file holding dataBytes of samples (1 ... kMaximumDataBytes).
std::array<std::byte, kHeaderBytes> header(std::int64_t dataBytes);

// Accepted source durations: finite, > 0 and < AudioExtractor::kMaximumDuration.
bool acceptsDuration(double seconds);

// How much of a work file came from the source rather than from silence.
struct Coverage {
    std::int64_t audioBytes = 0;  // data bytes taken from the reader's buffers
    std::int64_t audioEnd = 0;    // data offset just past the last of them; 0 for none
};

// Creates or empties destination and writes the header, then places every buffer of
// reader at its presentation time relative to start: gaps and the tail become silence,
// overlaps and the excess are dropped, so the file ends up exactly 44 + dataBytes long.
// Blocks on reader and file I/O. Checks stop before every buffer, after the reader's
// end and before every silence write and then throws CancellationError, leaving the
// partial file. Throws TranscribeError "一時ファイルを作成できません。" or the reader's
// failure, and PlatformError for writes and the close. Always stops a reader still
// reading.
Coverage write(PcmReader& reader, const std::filesystem::path& destination, double start,
               std::int64_t dataBytes, const std::stop_token& stop);

}  // namespace kotovane::WorkFile
