/*
 * Checks the work file header and the header reader against sox and ffmpeg as well as against each
 * other, so that a mistake shared by writer and reader still shows. One test has soxi read a
 * header made here, the next reads files made by sox and ffmpeg, and the last alters a good header
 * to provoke each problem. The first two are skipped where the programs are not installed.
 */
#include "core/WavFormat.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace kotovane {
namespace {

namespace fs = std::filesystem;

std::vector<unsigned char> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

// Gives the reader at most kWavHeadBytes. Without the minimum, resize would pad a shorter file
// with zero bytes that it does not contain.
std::vector<unsigned char> head(const fs::path& path) {
    std::string bytes = test::readFile(path);
    bytes.resize(std::min(bytes.size(), kWavHeadBytes));
    return bytesOf(bytes);
}

// The shell's "command -v" exits with 0 only for a name it can find, and its output is discarded.
bool haveProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The header the work files get is what other programs read as 16 kHz mono PCM.
TEST(WavFormat, WorkFileHeaderReadsBackInAnotherProgram) {
    if (!haveProgram("soxi")) GTEST_SKIP() << "soxi (sox) is not installed";
    test::TempDir temp;
    const fs::path file = temp.path() / "work.wav";
    // The argument counts bytes of sound, not samples: 32000 bytes at 2 bytes each are the 16000
    // samples that soxi reports in its last line.
    const auto header = workFileHeader(32000);
    std::string bytes(reinterpret_cast<const char*>(header.data()), header.size());
    bytes.append(32000, '\0');
    test::writeFile(file, bytes);
    const std::string out = temp.path() / "soxi.txt";
    // Rate, channels, bits and samples, one option at a time.
    ASSERT_EQ(std::system(
                  ("for o in -r -c -b -s; do soxi $o '" + file.string() + "'; done > '" + out + "'")
                      .c_str()),
              0);
    EXPECT_EQ(test::readFile(out), "16000\n1\n16\n16000\n");
}

// Headers that other programs wrote: the plain form, and one with extra chunks.
TEST(WavFormat, ReadsHeadersOtherProgramsWrite) {
    if (!haveProgram("ffmpeg") || !haveProgram("sox")) GTEST_SKIP() << "ffmpeg or sox missing";
    test::TempDir temp;
    const fs::path plain = temp.path() / "sox.wav";
    const fs::path tagged = temp.path() / "ffmpeg.wav";
    const fs::path stereo = temp.path() / "stereo.wav";
    ASSERT_EQ(std::system(("sox -n -r 16000 -c 1 -b 16 '" + plain.string() +
                           "' synth 0.5 sine 440 2>/dev/null")
                              .c_str()),
              0);
    // ffmpeg puts a LIST chunk with its name before the samples.
    ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i sine=d=0.25 -ar 16000 -ac 1 -c:a pcm_s16le "
                           "-metadata title=x '" +
                           tagged.string() + "'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("sox -n -r 16000 -c 2 -b 16 '" + stereo.string() +
                           "' synth 0.1 sine 440 2>/dev/null")
                              .c_str()),
              0);

    const WavHeader fromSox = readWavHeader(head(plain));
    EXPECT_EQ(fromSox.problem, WavProblem::none);
    EXPECT_EQ(fromSox.dataBytes, 16000u);  // 0.5 s of 2-byte samples
    // In this file the samples come last, so offset and size together must reach exactly its end.
    EXPECT_EQ(fromSox.dataOffset + fromSox.dataBytes, fs::file_size(plain));

    const WavHeader fromFfmpeg = readWavHeader(head(tagged));
    EXPECT_EQ(fromFfmpeg.problem, WavProblem::none);
    // The extra chunk pushes the samples past the plain header's length, so a reader with a fixed
    // offset would take its text for sound. The size below is 0.25 s x 16000 x 2 bytes.
    EXPECT_GT(fromFfmpeg.dataOffset, kWorkHeaderBytes);
    EXPECT_EQ(fromFfmpeg.dataBytes, 8000u);

    const WavHeader twoChannels = readWavHeader(head(stereo));
    EXPECT_EQ(twoChannels.problem, WavProblem::notWorkFormat);
    // The channel count is filled in even though the format is refused.
    EXPECT_EQ(twoChannels.channels, 2);
}

TEST(WavFormat, NamesWhatIsWrongWithABrokenHeader) {
    const auto good = workFileHeader(100);
    const std::vector<unsigned char> work(
        reinterpret_cast<const unsigned char*>(good.data()),
        reinterpret_cast<const unsigned char*>(good.data()) + good.size());
    // Overwrites as many bytes as the text has before its end, so a row cannot write a zero byte
    // and relies on those already there. At 24 the rate 80 3E 00 00 (16000) becomes 40 1F 00 00,
    // which is 8000.
    auto changed = [&](std::size_t at, const char* text) {
        std::vector<unsigned char> copy = work;
        std::memcpy(copy.data() + at, text, std::strlen(text));
        return copy;
    };
    std::vector<unsigned char> cut = work;
    // In the plain 44-byte layout the word "data" stands at 36 and its size at 40, so this cut
    // keeps the word and loses the size.
    cut.resize(40);
    // The explicit length keeps the zero bytes; without it the string would end right after
    // "RIFF". It is the 12-byte file head followed by an empty data chunk.
    std::vector<unsigned char> dataFirst = bytesOf(std::string("RIFF\0\0\0\0WAVEdata\0\0\0\0", 20));
    const struct {
        const char* name;
        std::vector<unsigned char> bytes;
        WavProblem expected;
    } cases[] = {
        {"the work form", work, WavProblem::none},
        {"empty", {}, WavProblem::notRiff},
        {"RIFX", changed(0, "RIFX"), WavProblem::notRiff},
        {"AVI", changed(8, "AVI "), WavProblem::notRiff},
        {"cut before data", cut, WavProblem::noData},
        {"format chunk of 12 bytes", changed(16, "\x0C"), WavProblem::shortFormat},
        {"data before format", dataFirst, WavProblem::formatAfterData},
        {"8 kHz", changed(24, "\x40\x1F"), WavProblem::notWorkFormat},
        {"IEEE float", changed(20, "\x03"), WavProblem::notWorkFormat},
    };
    for (const auto& c : cases) EXPECT_EQ(readWavHeader(c.bytes).problem, c.expected) << c.name;
}

}  // namespace
}  // namespace kotovane
