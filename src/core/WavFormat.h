// The WAV form of the work files: 16 kHz mono signed 16-bit little-endian PCM after a
// RIFF header. The one writer of that header, and the reader of the headers of the
// files the recognisers and the speaker-separation engine read (speech/WavReader,
// diarize/WavReader). A source recording that is a WAV file is FFmpeg's to read; the
// media decoder looks at its header only for the length it declares when the file was
// cut (audio/MediaDecoder). Pure; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace kotovane {

inline constexpr std::uint32_t kWorkSampleRate = 16000;
inline constexpr std::size_t kWorkHeaderBytes = 44;
// Bytes a reader should pass to readWavHeader: enough for the work files' header and
// for the extra chunks other writers put before "data".
inline constexpr std::size_t kWavHeadBytes = 4096;

// The 44-byte header of a work file holding dataBytes bytes of samples.
std::array<std::byte, kWorkHeaderBytes> workFileHeader(std::uint32_t dataBytes) noexcept;

// What is wrong with a header, if anything.
enum class WavProblem {
    none,
    notRiff,          // no "RIFF....WAVE" at the start
    noData,           // no "data" chunk within the bytes given
    shortFormat,      // a "fmt " chunk too short to hold the sample layout
    formatAfterData,  // "data" before any "fmt "
    notWorkFormat,    // readable, but not 16 kHz mono 16-bit PCM
};

struct WavHeader {
    WavProblem problem = WavProblem::none;
    // The sample layout of the "fmt " chunk (when one was read).
    std::uint16_t audioFormat = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    // Where the samples start and how many bytes the "data" chunk declares (which a
    // cut-off file may not hold).
    std::uint64_t dataOffset = 0;
    std::uint64_t dataBytes = 0;
};

// Reads the header at the start of a file from its first bytes (kWavHeadBytes, or
// the whole file when it is shorter). Chunks other than "fmt " and "data" are skipped.
WavHeader readWavHeader(std::span<const unsigned char> head) noexcept;

}  // namespace kotovane
