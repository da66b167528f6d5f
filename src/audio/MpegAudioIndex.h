// A fast index of an MPEG audio (MP3) file, made by walking its frame headers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <vector>

#include "audio/MediaDecoder.h"

namespace kotovane {

// Walks the chain of MPEG audio frames from firstPosition, whose frame has the
// presentation time firstTimestamp in units of timeBaseNum / timeBaseDen seconds, and
// returns a seek point at least every `spacing` seconds, numbered as FFmpeg's demuxer
// numbers its packets (each frame's time is the sum of the durations before it). Stops
// quietly where the chain breaks (a trailing tag, damage, free-format frames). Blocks
// on file reads; any thread. Throws PlatformError when the file cannot be read, and
// CancellationError once stop is requested (checked before every block it reads).
std::vector<SeekPoint> indexMpegAudioFrames(const std::filesystem::path& file,
                                            std::int64_t firstPosition, std::int64_t firstTimestamp,
                                            int timeBaseNum, int timeBaseDen, double spacing,
                                            const std::stop_token& stop = {});

}  // namespace kotovane
