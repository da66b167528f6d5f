/*
 * Builds the fixed header of a work file and reads WAV headers by walking their RIFF chunks. Both
 * directions handle numbers byte by byte, so neither depends on the host's byte order or on
 * alignment. The reader stops at the first "data" chunk or the first problem, and fields read
 * before that point stay filled in.
 */
#include "core/WavFormat.h"

#include <cstring>

namespace kotovane {

namespace {

std::uint32_t le32(const unsigned char* p) {
    // Each byte is widened before the shift; a plain int would overflow when p[3] is 0x80 or more.
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

std::uint16_t le16(const unsigned char* p) {
    return std::uint16_t(p[0] | p[1] << 8);
}

void putLE(std::byte* at, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::array<std::byte, kWorkHeaderBytes> workFileHeader(std::uint32_t dataBytes) noexcept {
    std::array<std::byte, kWorkHeaderBytes> h{};
    const auto text = [&](std::size_t at, const char* ascii) {
        for (std::size_t i = 0; ascii[i] != '\0'; ++i) h[at + i] = static_cast<std::byte>(ascii[i]);
    };
    text(0, "RIFF");
    // The RIFF size leaves out its own eight-byte chunk header: 32000 bytes of samples give 32036.
    putLE(&h[4], dataBytes + 36, 4);
    // This also fills bytes 12 to 15 with the "fmt " chunk name.
    text(8, "WAVEfmt ");
    putLE(&h[16], 16, 4);                   // format chunk size
    putLE(&h[20], 1, 2);                    // PCM
    putLE(&h[22], 1, 2);                    // mono
    putLE(&h[24], kWorkSampleRate, 4);      // samples per second
    putLE(&h[28], kWorkSampleRate * 2, 4);  // bytes per second
    putLE(&h[32], 2, 2);                    // bytes per frame
    putLE(&h[34], 16, 2);                   // bits per sample
    text(36, "data");
    putLE(&h[40], dataBytes, 4);
    return h;
}

WavHeader readWavHeader(std::span<const unsigned char> head) noexcept {
    WavHeader header;
    if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 ||
        std::memcmp(head.data() + 8, "WAVE", 4) != 0) {
        header.problem = WavProblem::notRiff;
        return header;
    }
    bool haveFormat = false;
    // 64 bits wide, so a declared chunk size near 4 GiB cannot wrap the position back into the
    // buffer.
    std::uint64_t position = 12;
    for (;;) {
        // Also what ends the walk when no "data" turns up, since each pass advances by at least
        // eight bytes.
        if (position + 8 > head.size()) {
            header.problem = WavProblem::noData;
            return header;
        }
        const unsigned char* chunk = head.data() + position;
        const std::uint64_t size = le32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || position + 8 + 16 > head.size()) {
                header.problem = WavProblem::shortFormat;
                return header;
            }
            header.audioFormat = le16(chunk + 8);
            header.channels = le16(chunk + 10);
            header.sampleRate = le32(chunk + 12);
            // The byte rate and frame size at offsets 16 to 21 are passed over unchecked.
            header.bitsPerSample = le16(chunk + 22);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) {
                header.problem = WavProblem::formatAfterData;
                return header;
            }
            header.dataOffset = position + 8;
            header.dataBytes = size;
            break;
        }
        // RIFF pads chunks to an even length: a size of 5 advances 8 + 5 + 1 = 14 bytes.
        position += 8 + size + (size & 1);
    }
    // The layout and data position stay set here, so a caller can still tell what the file holds.
    if (header.audioFormat != 1 || header.channels != 1 || header.sampleRate != kWorkSampleRate ||
        header.bitsPerSample != 16) {
        header.problem = WavProblem::notWorkFormat;
    }
    return header;
}

}  // namespace kotovane
