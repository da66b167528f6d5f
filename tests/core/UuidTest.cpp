/*
 * Checks that a Uuid converts between text and bytes without loss: parsing takes either letter
 * case but only the hyphenated 8-4-4-4-12 form, and output is in upper case. Random ids are judged
 * by their text and then parsed back.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/Uuid.h"

namespace kotovane {
namespace {

TEST(Uuid, ParsesEitherCaseAndFormatsUpperCase) {
    auto lower = Uuid::parse("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d");
    auto upper = Uuid::parse("0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    ASSERT_TRUE(lower && upper);
    EXPECT_EQ(*lower, *upper);
    EXPECT_EQ(lower->string(), "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    // Bytes stand in the order of the text: the first two digits are byte 0, the last two byte 15.
    EXPECT_EQ(lower->bytes()[0], 0x0A);
    EXPECT_EQ(lower->bytes()[15], 0x4D);
}

TEST(Uuid, RejectsAnythingButTheCanonicalShape) {
    for (const char* text : {
             "",
             "0A1B2C3D4E5F4A6B8C7D9E0F1A2B3C4D",        // no hyphens
             "{0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D}",  // braces
             "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4",     // one digit short
             "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4DD",   // one digit long
             "0A1B2C3D-4E5F-4A6B-8C7D_9E0F1A2B3C4D",    // wrong separator
             "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4G",    // not hexadecimal
             "0A1B2C3-D4E5F-4A6B-8C7D-9E0F1A2B3C4D",    // hyphen misplaced
         }) {
        EXPECT_FALSE(Uuid::parse(text)) << text;
    }
}

TEST(Uuid, RandomIsVersion4AndRoundTrips) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        Uuid id = Uuid::random();
        std::string text = id.string();
        // Index 14 is the first digit of the third group (8 + 1 + 4 + 1) and holds the version.
        // Index 19 starts the fourth group, where the variant's top bits 10 leave only 8, 9, A or
        // B.
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(Uuid::parse(text), id);
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace kotovane
