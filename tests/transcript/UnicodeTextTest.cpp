/*
 * Checks the text helpers that count what a reader sees as characters and that strip white space.
 * GraphemeCounter is fed random text piece by piece, and after every piece its count and last
 * cluster start must equal those ICU finds by segmenting the whole text afresh. Positions are byte
 * offsets into UTF-8 on both sides. The trim cases are a fixed table of texts and results.
 */
#include "transcript/UnicodeText.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace kotovane::unicode {
namespace {

// lastClusterStart is a byte offset, and stays 0 for a text without clusters.
struct Segmentation {
    std::size_t count = 0;
    std::size_t lastClusterStart = 0;
};

// Reference: ICU's character break iterator over the whole text.
Segmentation segmentWhole(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    UText ut = UTEXT_INITIALIZER;
    // Opening the text as UTF-8 makes the iterator report byte offsets, which can be compared with
    // the counter's directly. The UText refers to the string's bytes without copying them, so the
    // string must outlive it.
    utext_openUTF8(&ut, text.data(), static_cast<int64_t>(text.size()), &status);
    it->setText(&ut, status);
    EXPECT_TRUE(U_SUCCESS(status));
    Segmentation result;
    // previous trails one boundary behind b, so at the end lastClusterStart holds the start of the
    // last cluster and not its end. For e, U+0301, x the boundaries are 0, 3 and 4: two clusters,
    // the last starting at 3.
    std::int32_t previous = it->first();
    for (std::int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
        ++result.count;
        result.lastClusterStart = static_cast<std::size_t>(previous);
        previous = b;
    }
    utext_close(&ut);
    return result;
}

// Pieces chosen to exercise every kind of cluster boundary: controls and CR LF, combining
// and spacing marks, ZWJ emoji, regional indicators, Hangul jamo, Indic conjuncts, Prepend,
// variation selectors and keycaps, next to plain Latin and Japanese.
const std::vector<std::string> kPieces = {
    "a",          " ",          "\r",           "\n",         "\t",
    "1",          "\u0301",     "\u200D",       "\U0001F468", "\U0001F469",
    "\U0001F1EF", "\U0001F1F5", "\uFE0F",       "\u20E3",     "\u1100",
    "\u1161",     "\u11A8",     "가",           "क",          "\u094D",
    "ष",          "\u0600",     "あ",           "\u3099",     "é",
    "\u0E33",     "\u00A9",     "\u200B",       "\u2028",     "\xFF",
    "。",         "\U0001F3FB", "\u0915\u093F", "\u0D4E"};

// Encodes by the number of bits needed: U+3042 takes three bytes, E3 81 82. It does not check its
// argument, so the caller must keep surrogates out.
std::string utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// Appended pieces are drawn from the list above or, one time in three, are any code point
// at all, so that the per-code-point shortcuts meet every property value.
TEST(GraphemeCounter, IncrementalCountMatchesWholeTextSegmentation) {
    // The fixed seed makes a failure repeat on the same standard library; the distributions may
    // draw differently on another one.
    std::mt19937 random(20261222);
    std::uniform_int_distribution<std::size_t> pickPiece(0, kPieces.size() - 1);
    std::uniform_int_distribution<int> pickLength(1, 4);
    std::uniform_int_distribution<int> pickKind(0, 2);
    std::uniform_int_distribution<char32_t> pickBmp(0x80, 0xFFFF);
    std::uniform_int_distribution<char32_t> pickAny(0x10000, 0x10FFFF);
    const auto anyCodePoint = [&] {
        for (;;) {
            const char32_t c = pickKind(random) == 0 ? pickAny(random) : pickBmp(random);
            // Surrogates have no UTF-8 form, so they are drawn again.
            if (c < 0xD800 || c > 0xDFFF) return utf8Of(c);
        }
    };
    GraphemeCounter counter;
    for (int round = 0; round < 5000; ++round) {
        std::string text;
        // One counter serves all rounds, so anything clear() left behind would show up as a wrong
        // count in the next round.
        counter.clear();
        for (int step = 0; step < 8; ++step) {
            // The counter receives the whole text and the offset where the new bytes begin, so the
            // size must be taken before appending.
            const std::size_t oldSize = text.size();
            std::string appended;
            for (int k = pickLength(random); k > 0; --k) {
                appended += pickKind(random) == 0 ? anyCodePoint() : kPieces[pickPiece(random)];
            }
            text += appended;
            counter.extend(text, oldSize);
            // New text can change a cluster already counted, as when a combining mark follows a
            // letter from the step before. Comparing after each step catches a count that is wrong
            // for a while and right again at the end.
            const Segmentation expected = segmentWhole(text);
            ASSERT_EQ(counter.count(), expected.count)
                << "text bytes: " << testing::PrintToString(text);
            ASSERT_EQ(counter.lastClusterStart(), expected.lastClusterStart)
                << "text bytes: " << testing::PrintToString(text);
        }
    }
}

TEST(GraphemeCounter, ClearStartsANewText) {
    GraphemeCounter counter;
    std::string text = "e\u0301";
    counter.extend(text, 0);
    EXPECT_EQ(counter.count(), 1u);
    counter.clear();
    text = "\u0301x";  // a lone mark is its own cluster at the start of a text
    counter.extend(text, 0);
    EXPECT_EQ(counter.count(), 2u);
    // U+0301 takes two bytes, so the cluster of x starts at offset 2.
    EXPECT_EQ(counter.lastClusterStart(), 2u);
}

struct TrimCase {
    const char* name;
    std::string text;
    std::string trimmed;
};

class Trim : public testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesUnicodeWhiteSpaceAtBothEnds) {
    EXPECT_EQ(trim(GetParam().text), GetParam().trimmed);
}

// White space means the Unicode property, so no-break space, U+0085 and both separators go, while
// the zero width space stays despite its name. A byte that is not valid UTF-8 counts as text and
// ends the trimming.
INSTANTIATE_TEST_SUITE_P(
    UnicodeText, Trim,
    testing::Values(TrimCase{"Empty", "", ""}, TrimCase{"OnlySpaces", " \t\r\n", ""},
                    TrimCase{"IdeographicSpaceAndNoBreakSpace", "\u3000\u00A0文\u3000", "文"},
                    TrimCase{"LineAndParagraphSeparators", "\u2028a b\u2029\u0085", "a b"},
                    TrimCase{"InnerSpaceKept", " a \u3000 b ", "a \u3000 b"},
                    TrimCase{"ZeroWidthSpaceIsNotWhiteSpace", "\u200Ba\u200B", "\u200Ba\u200B"},
                    TrimCase{"IllFormedBytesAreKept", " \xFF ", "\xFF"}),
    [](const testing::TestParamInfo<TrimCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kotovane::unicode
