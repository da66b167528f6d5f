// Streaming reader of 16 kHz mono signed 16-bit PCM WAV files.
// Any thread may use its own reader; read() blocks on the file. Errors are thrown as
// DiarizeError with a one-line message naming the path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace kotovane::diarize {

// A failure the engine reports on one line before it exits with a non-zero status.
class DiarizeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The sample layout found in a WAV header.
struct WavFormat {
    std::uint16_t audioFormat = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint64_t dataOffset = 0;  // byte offset of the first sample
    std::uint64_t dataBytes = 0;   // size of the data chunk
};

// Parses the RIFF header at the start of a file of fileBytes bytes. Accepts the
// 44-byte work-file header and, for robustness, RIFF files with extra chunks before
// "data". Throws DiarizeError when the header is not a 16 kHz mono 16-bit PCM WAV or
// the data chunk runs past the end of the file.
WavFormat parseWavHeader(std::span<const unsigned char> head, std::uint64_t fileBytes);

class WavReader {
  public:
    explicit WavReader(const std::string& path);

    std::uint64_t sampleCount() const noexcept { return format_.dataBytes / 2; }

    // Reads up to out.size() samples as floats in [-1, 1); returns the number read,
    // 0 at the end of the data.
    std::size_t read(std::span<float> out);

  private:
    struct FileCloser {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };
    std::string path_;
    std::unique_ptr<std::FILE, FileCloser> file_;
    WavFormat format_;
    std::uint64_t remaining_ = 0;  // samples not yet read
};

}  // namespace kotovane::diarize
