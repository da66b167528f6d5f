// Unicode helpers of the transcript builder and the job controller.
//
// All functions are pure and thread-safe. Text is UTF-8; an ill-formed sequence reads as
// one non-space, non-letter code point.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include <unicode/uversion.h>

#include "core/Utf8.h"

U_NAMESPACE_BEGIN
class BreakIterator;
U_NAMESPACE_END

namespace kotovane::unicode {

// Code point value returned for an ill-formed UTF-8 sequence.
inline constexpr char32_t kIllFormed = 0xFFFFFFFF;

// Decodes the code point starting at byte `i` (< text.size()); advances `i` past it.
inline char32_t decodeNext(std::string_view text, std::size_t& i) noexcept;
// Decodes the code point ending just before byte `i` (> 0); moves `i` to its first byte.
inline char32_t decodePrevious(std::string_view text, std::size_t& i) noexcept;

// The White_Space property (spaces, tabs, line and paragraph breaks, U+3000 ...).
bool isWhiteSpace(char32_t c) noexcept;
// General category L* or N*.
bool isLetterOrNumber(char32_t c) noexcept;

// `text` without leading and trailing white space.
std::string_view trim(std::string_view text) noexcept;

// Counts the user-perceived characters (extended grapheme clusters) of a text that only
// grows at its end, without rescanning it: only the last cluster and the appended bytes are
// examined. Common scripts and combining marks are segmented by a property lookup per code
// point; text that needs the full rules (emoji sequences, regional indicators, Hangul, Indic
// scripts ...) goes to ICU's character break iterator, created on first need and reused.
// One instance per thread; it reads the text only during extend().
class GraphemeCounter {
  public:
    GraphemeCounter();
    ~GraphemeCounter();
    GraphemeCounter(const GraphemeCounter&) = delete;
    GraphemeCounter& operator=(const GraphemeCounter&) = delete;

    // Forget the text: the next extend() starts a new one.
    void clear() noexcept;
    // `text` is the whole text; its first `oldSize` bytes were seen by the previous calls
    // since clear(). Throws std::bad_alloc, or std::runtime_error if ICU cannot start.
    void extend(std::string_view text, std::size_t oldSize);

    std::size_t count() const noexcept { return count_; }
    // Byte offset of the last cluster (0 for an empty text).
    std::size_t lastClusterStart() const noexcept { return lastStart_; }

  private:
    void extendWithRules(std::string_view text);

    std::size_t count_ = 0;
    std::size_t lastStart_ = 0;
    bool previousIsPrepend_ = false;  // last code point seen has Grapheme_Cluster_Break=Prepend
    bool previousIsCR_ = false;
    bool previousIsControl_ = false;  // Grapheme_Cluster_Break=Control, CR or LF
    std::unique_ptr<icu::BreakIterator> iterator_;
};

// Word boundaries by ICU's word break rules, which segment Japanese and Chinese text by
// dictionary. One instance per thread; ICU's iterator is created on first use and reused.
class WordBoundaries {
  public:
    WordBoundaries();
    ~WordBoundaries();
    WordBoundaries(const WordBoundaries&) = delete;
    WordBoundaries& operator=(const WordBoundaries&) = delete;

    // Replaces `out` with the byte offsets strictly inside `text` where a word boundary
    // falls, ascending. Throws std::bad_alloc, or std::runtime_error if ICU cannot start.
    void find(std::string_view text, std::vector<std::size_t>& out);

  private:
    std::unique_ptr<icu::BreakIterator> iterator_;
};

namespace detail {
inline bool isContinuation(unsigned char b) noexcept {
    return (b & 0xC0) == 0x80;
}
}  // namespace detail

inline char32_t decodeNext(std::string_view text, std::size_t& i) noexcept {
    const Utf8Step step = decodeUtf8(text, i);
    if (!step.valid) {
        ++i;
        return kIllFormed;
    }
    i += step.length;
    return step.codePoint;
}

inline char32_t decodePrevious(std::string_view text, std::size_t& i) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t end = i;
    if (s[end - 1] < 0x80) {
        --i;
        return s[end - 1];
    }
    std::size_t begin = end - 1;
    while (begin > 0 && end - begin < 4 && detail::isContinuation(s[begin])) --begin;
    std::size_t next = begin;
    const char32_t c = decodeNext(text, next);
    if (c != kIllFormed && next == end) {
        i = begin;
        return c;
    }
    i = end - 1;
    return kIllFormed;
}

}  // namespace kotovane::unicode
