// Sequential reader of 16 kHz mono signed 16-bit PCM WAV files (the work files).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace kotovane {

// Owns one open file. Not shared between threads; read() blocks on the disk.
class WavReader {
  public:
    // Opens the file and checks its header: a RIFF "WAVE" with a PCM "fmt " chunk of
    // one channel, 16000 Hz and 16 bits, then a "data" chunk (other chunks are skipped).
    // Throws PlatformError naming the path when the file cannot be read or is not such a file.
    explicit WavReader(const std::filesystem::path& path);

    // Fills samples from the current position; returns how many were read, 0 at the end.
    // Throws PlatformError on a read failure.
    std::size_t read(std::span<std::int16_t> samples);

    // Reads up to count samples from the current position (fewer at the end of the
    // data). Throws PlatformError on a read failure.
    std::vector<std::int16_t> readUpTo(std::uint64_t count);

    // Moves forward by count samples (to the end at most). Throws PlatformError when
    // the file cannot be positioned.
    void skip(std::uint64_t count);

    // Samples in the data chunk (as far as the file actually holds them).
    std::uint64_t sampleCount() const noexcept { return sampleCount_; }

  private:
    struct Closer {
        void operator()(std::FILE* file) const noexcept { std::fclose(file); }
    };
    std::filesystem::path path_;
    std::unique_ptr<std::FILE, Closer> file_;
    std::uint64_t sampleCount_ = 0;
    std::uint64_t remaining_ = 0;
};

}  // namespace kotovane
