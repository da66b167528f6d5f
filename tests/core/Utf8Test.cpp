/*
 * Decodes whole byte strings with decodeUtf8, one step at a time, and compares both the code
 * points and the bytes each step took. The lengths show where decoding resumes after an error,
 * which the code points alone would not always reveal.
 */
#include "core/Utf8.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace kotovane {
namespace {

// The code points and step lengths of a whole text.
struct Decoded {
    std::vector<char32_t> codePoints;
    std::vector<std::size_t> lengths;
};

Decoded decodeAll(std::string_view text) {
    Decoded out;
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = decodeUtf8(text, i);
        out.codePoints.push_back(step.codePoint);
        out.lengths.push_back(step.length);
        // The reported length is the only thing that moves the loop on, so decodeUtf8 must return
        // at least 1 even for a bad byte.
        i += step.length;
    }
    return out;
}

TEST(Utf8, DecodesWellFormedSequencesOfEveryLength) {
    // "aé日😀": 1, 2, 3 and 4 bytes.
    const Decoded d = decodeAll("a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80");
    EXPECT_EQ(d.codePoints, (std::vector<char32_t>{U'a', U'\u00E9', U'\u65E5', U'\U0001F600'}));
    EXPECT_EQ(d.lengths, (std::vector<std::size_t>{1, 2, 3, 4}));
}

// One U+FFFD replaces the longest run that could still begin a valid sequence. E6 97 could, so it
// is one step of 2 bytes; E0 must be followed by A0 to BF, so in E0 80 AF each byte is replaced
// alone.
TEST(Utf8, ReplacesIllFormedSequencesByTheirMaximalSubpart) {
    constexpr char32_t bad = 0xFFFD;
    const struct {
        const char* name;
        std::string_view bytes;
        std::vector<char32_t> codePoints;
        std::vector<std::size_t> lengths;
    } cases[] = {
        {"overlong two-byte slash", "\xC0\xAF", {bad, bad}, {1, 1}},
        {"overlong three-byte", "\xE0\x80\xAF", {bad, bad, bad}, {1, 1, 1}},
        {"overlong four-byte", "\xF0\x80\x80\xAF", {bad, bad, bad, bad}, {1, 1, 1, 1}},
        {"surrogate", "\xED\xA0\x80", {bad, bad, bad}, {1, 1, 1}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {bad, bad, bad, bad}, {1, 1, 1, 1}},
        {"lone continuation", "\x80", {bad}, {1}},
        {"cut-off three-byte", "\xE6\x97", {bad}, {2}},
        {"lead then ASCII", "\xE6\x41", {bad, U'A'}, {1, 1}},
    };
    for (const auto& c : cases) {
        const Decoded d = decodeAll(c.bytes);
        EXPECT_EQ(d.codePoints, c.codePoints) << c.name;
        EXPECT_EQ(d.lengths, c.lengths) << c.name;
    }
}

}  // namespace
}  // namespace kotovane
