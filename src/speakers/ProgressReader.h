// Follows the "progress N%" lines that the diarization script writes to its log.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kotovane {

// One per run. Bytes of the log go in chunk by chunk as they are read; a percent
// comes out when a chunk's complete lines raise it. Percents only ever rise.
// Not synchronised: one thread feeds it. Never throws except std::bad_alloc.
class ProgressReader {
  public:
    // An unfinished line longer than this is dropped rather than kept growing.
    static constexpr std::size_t longestUnterminatedLine = 65536;

    // Appends the chunk and reads every line that ends in it. Returns the highest
    // accepted percent when it was set or raised by this chunk, else nullopt.
    std::optional<double> feed(std::string_view chunk);

    // The highest percent accepted so far.
    std::optional<double> lastPercent() const noexcept { return lastPercent_; }

    // The percent of one log line ("progress 42.5%", 0...100 inclusive), else nullopt.
    static std::optional<double> parseLine(std::string_view line);

  private:
    std::string pending_;  // bytes after the last line feed seen
    std::optional<double> lastPercent_;
};

}  // namespace kotovane
