/*
 * Builds small WAV headers in memory and passes them to parseWavHeader together with a claimed
 * file size, so no audio file is needed. Accepted headers are judged by the data offset and size
 * they yield, refused ones by the DiarizeError thrown.
 */
#include "diarize/WavReader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kotovane::diarize {
namespace {

std::vector<unsigned char> header(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                                  std::uint32_t dataBytes, const std::string& extraChunk = "") {
    std::string h = "RIFF";
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) h += char((v >> (8 * i)) & 0xff);
    };
    auto u16 = [&](std::uint16_t v) {
        h += char(v & 0xff);
        h += char(v >> 8);
    };
    // The RIFF size leaves out its own 8 bytes: 4 for WAVE, 24 for the fmt chunk and 8 for the
    // data chunk's header make 36, plus any extra chunk and the samples.
    u32(dataBytes + 36 + std::uint32_t(extraChunk.size()));
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * channels * bits / 8);
    u16(std::uint16_t(channels * bits / 8));
    u16(bits);
    h += extraChunk;
    h += "data";
    u32(dataBytes);
    return {h.begin(), h.end()};
}

TEST(WavHeader, AcceptsTheWorkFileLayoutAndSkipsForeignChunks) {
    const WavFormat plain = parseWavHeader(header(16000, 1, 16, 320), 44 + 320);
    EXPECT_EQ(plain.dataOffset, 44u);
    EXPECT_EQ(plain.dataBytes, 320u);
    // The explicit length keeps the zero bytes, at the first of which a plain literal would end.
    // An 8-byte chunk header and 4 bytes of content move the data from 44 to 56.
    const std::string list("LIST\x04\0\0\0abcd", 12);
    const WavFormat listed = parseWavHeader(header(16000, 1, 16, 320, list), 56 + 320);
    EXPECT_EQ(listed.dataOffset, 56u);
}

TEST(WavHeader, RejectsOtherLayouts) {
    std::vector<unsigned char> withoutDataChunk = header(16000, 1, 16, 0);
    // 12 bytes of RIFF header and 24 of fmt remain, so the cut falls just before the data chunk.
    withoutDataChunk.resize(36);
    // File sizes match the header except in the case about data past the end, so that each entry
    // has one reason to be refused: 365 is 44 + 321, leaving only the odd size wrong.
    const struct {
        const char* name;
        std::vector<unsigned char> head;
        std::uint64_t fileBytes;
    } cases[] = {
        {"stereo", header(16000, 2, 16, 320), 364},
        {"44.1 kHz", header(44100, 1, 16, 320), 364},
        {"8-bit", header(16000, 1, 8, 320), 364},
        {"data past the end of the file", header(16000, 1, 16, 320), 300},
        {"odd data size", header(16000, 1, 16, 321), 365},
        {"empty", {}, 0},
        {"no data chunk", withoutDataChunk, 36},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(parseWavHeader(c.head, c.fileBytes), DiarizeError);
    }
}

}  // namespace
}  // namespace kotovane::diarize
