#include "transcript/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <stdexcept>

namespace kotovane::unicode {

namespace {

bool isContinuation(unsigned char b) noexcept {
    return (b & 0xC0) == 0x80;
}

// Scripts whose clusters may join consonants across a virama (Devanagari ... Malayalam and
// their neighbours); their segmentation is left to ICU.
bool isIndic(char32_t c) noexcept {
    return c >= 0x0900 && c < 0x0E00;
}

// A code point that, unless it follows a Prepend character, always begins a new cluster
// and never joins with what follows it: Grapheme_Cluster_Break=Other without emoji or
// Indic conjunct behaviour.
bool isSimple(char32_t c) noexcept {
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK) ==
               U_GCB_OTHER &&
           !isIndic(c) &&
           !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_EXTENDED_PICTOGRAPHIC);
}

// RAII owner of a UText opened on UTF-8 bytes.
class Utf8Text {
  public:
    Utf8Text(std::string_view bytes, UErrorCode& status) {
        utext_openUTF8(&text_, bytes.data(), static_cast<int64_t>(bytes.size()), &status);
    }
    ~Utf8Text() { utext_close(&text_); }
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;
    UText* get() noexcept { return &text_; }

  private:
    UText text_ = UTEXT_INITIALIZER;
};

}  // namespace

char32_t decodeNext(std::string_view text, std::size_t& i) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    const unsigned char b0 = s[i];
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    std::size_t length;
    char32_t c;
    char32_t minimum;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, c = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, c = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, c = b0 & 0x07, minimum = 0x10000;
    } else {
        ++i;
        return kIllFormed;
    }
    if (n - i < length) {
        ++i;
        return kIllFormed;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (!isContinuation(s[i + k])) {
            ++i;
            return kIllFormed;
        }
        c = (c << 6) | (s[i + k] & 0x3F);
    }
    if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kIllFormed;
    }
    i += length;
    return c;
}

char32_t decodePrevious(std::string_view text, std::size_t& i) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t end = i;
    if (s[end - 1] < 0x80) {
        --i;
        return s[end - 1];
    }
    std::size_t begin = end - 1;
    while (begin > 0 && end - begin < 4 && isContinuation(s[begin])) --begin;
    std::size_t next = begin;
    const char32_t c = decodeNext(text, next);
    if (c != kIllFormed && next == end) {
        i = begin;
        return c;
    }
    i = end - 1;
    return kIllFormed;
}

bool isWhiteSpace(char32_t c) noexcept {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return c != kIllFormed && u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isLetterOrNumber(char32_t c) noexcept {
    if (c < 0x80) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    if (c == kIllFormed) return false;
    return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

std::string_view trim(std::string_view text) noexcept {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!isWhiteSpace(decodeNext(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t previous = end;
        if (!isWhiteSpace(decodePrevious(text, previous))) break;
        end = previous;
    }
    return text.substr(begin, end - begin);
}

GraphemeCounter::GraphemeCounter() = default;
GraphemeCounter::~GraphemeCounter() = default;

void GraphemeCounter::clear() noexcept {
    count_ = 0;
    lastStart_ = 0;
    previousIsPrepend_ = false;
    previousIsCR_ = false;
}

void GraphemeCounter::extend(std::string_view text, std::size_t oldSize) {
    std::size_t i = oldSize;
    const std::size_t n = text.size();
    while (i < n) {
        const std::size_t at = i;
        const auto b = static_cast<unsigned char>(text[i]);
        bool breaks;
        if (b < 0x80) {
            ++i;
            if (b >= 0x20 && b < 0x7F) {
                breaks = !previousIsPrepend_;
            } else {
                // Controls stand alone, except that CR LF is one cluster.
                breaks = !(previousIsCR_ && b == '\n');
            }
            previousIsCR_ = b == '\r';
        } else {
            const char32_t c = decodeNext(text, i);
            if (c == kIllFormed) return extendWithRules(text);
            const auto kind =
                u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_GRAPHEME_CLUSTER_BREAK);
            if (kind == U_GCB_CONTROL) {
                breaks = true;
            } else if (isSimple(c)) {
                breaks = !previousIsPrepend_;
            } else {
                return extendWithRules(text);
            }
            previousIsCR_ = false;
        }
        previousIsPrepend_ = false;
        if (breaks || count_ == 0) {
            ++count_;
            lastStart_ = at;
        }
    }
}

void GraphemeCounter::extendWithRules(std::string_view text) {
    // Appending never moves a boundary inside the old text before its last cluster, and
    // segmentation restarted at a boundary matches segmentation of the whole text.
    const std::size_t from = count_ > 0 ? lastStart_ : 0;
    UErrorCode status = U_ZERO_ERROR;
    if (!iterator_) {
        iterator_.reset(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !iterator_) {
            iterator_.reset();
            throw std::runtime_error(std::string("ICU character break iterator: ") +
                                     u_errorName(status));
        }
    }
    Utf8Text segment(text.substr(from), status);
    iterator_->setText(segment.get(), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU character break iterator: ") +
                                 u_errorName(status));
    }
    std::size_t clusters = 0;
    std::int32_t previous = iterator_->first();
    std::int32_t lastClusterStart = previous;
    for (std::int32_t boundary = iterator_->next(); boundary != icu::BreakIterator::DONE;
         boundary = iterator_->next()) {
        ++clusters;
        lastClusterStart = previous;
        previous = boundary;
    }
    count_ = (count_ > 0 ? count_ - 1 : 0) + clusters;
    // ICU indexes a UTF-8 UText by byte.
    lastStart_ = from + static_cast<std::size_t>(lastClusterStart);

    std::size_t last = text.size();
    const char32_t c = decodePrevious(text, last);
    previousIsCR_ = c == '\r';
    previousIsPrepend_ =
        c != kIllFormed && u_getIntPropertyValue(static_cast<UChar32>(c),
                                                 UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_PREPEND;
}

}  // namespace kotovane::unicode
