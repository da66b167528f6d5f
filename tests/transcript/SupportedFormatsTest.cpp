/*
 * Pins down how a file extension maps to a format index, which indexes count as video, and the
 * text that lists the formats. Extensions match only in lower case and without a dot; the other
 * spellings tried here get 5, one past the last supported index.
 */
#include "transcript/SupportedFormats.h"

#include <gtest/gtest.h>

#include <string>

namespace kotovane {
namespace {

struct FormatCase {
    const char* name;
    std::string extension;
    int index;
    bool video;
};

class Formats : public testing::TestWithParam<FormatCase> {};

TEST_P(Formats, ClassifiesTheExtension) {
    const FormatCase& c = GetParam();
    EXPECT_EQ(supportedFormatIndex(c.extension), c.index);
    EXPECT_EQ(isVideoFormat(supportedFormatIndex(c.extension)), c.video);
}

INSTANTIATE_TEST_SUITE_P(
    SupportedFormats, Formats,
    testing::Values(FormatCase{"Mp3", "mp3", 0, false}, FormatCase{"M4a", "m4a", 1, false},
                    FormatCase{"Wav", "wav", 2, false}, FormatCase{"Mp4IsVideo", "mp4", 3, true},
                    FormatCase{"MovIsVideo", "mov", 4, true},
                    FormatCase{"UpperCaseIsLeftToTheCaller", "MP3", 5, false},
                    FormatCase{"Aac", "aac", 5, false}, FormatCase{"Empty", "", 5, false},
                    FormatCase{"WithDot", ".mp3", 5, false}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(SupportedFormats, OnlyIndexesThreeAndFourAreVideo) {
    // Runs past both ends, so -1, the unsupported index 5 and also 6 must be answered as not
    // video.
    for (int index = -1; index <= 6; ++index) {
        EXPECT_EQ(isVideoFormat(index), index == 3 || index == 4) << index;
    }
}

TEST(SupportedFormats, DisplayTextJoinsUpperCaseExtensionsWithMiddleDots) {
    EXPECT_EQ(supportedFormatsText(), "MP3・M4A・WAV・MP4・MOV");
    // The same address on both calls: the text is one lasting object returned by reference, not
    // rebuilt per call.
    EXPECT_EQ(&supportedFormatsText(), &supportedFormatsText());
}

}  // namespace
}  // namespace kotovane
