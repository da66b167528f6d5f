// Work files for the tests: 16 kHz mono 16-bit PCM under the header the extractor writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>

#include "core/WavFormat.h"

namespace kotovane::test {

inline void writeWorkWav(const std::filesystem::path& path, std::span<const std::int16_t> samples) {
    const auto header = workFileHeader(static_cast<std::uint32_t>(samples.size_bytes()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), std::streamsize(header.size()));
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(samples.size_bytes()));
}

}  // namespace kotovane::test
