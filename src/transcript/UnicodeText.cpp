#include "transcript/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace kotovane::unicode {

namespace {

// Scripts whose clusters may join consonants across a virama (Devanagari ... Malayalam and
// their neighbours); their segmentation is left to ICU.
bool isIndic(char32_t c) noexcept {
    return c >= 0x0900 && c < 0x0E00;
}

// Properties of one code point that the builder asks for.
enum Flag : std::uint8_t {
    // Grapheme_Cluster_Break=Other without emoji or Indic conjunct behaviour: unless it
    // follows a Prepend character it begins a new cluster, and it never joins with what
    // follows it.
    kSimple = 1,
    // Extend, ZWJ or SpacingMark outside the Indic scripts: never begins a cluster except
    // right after a control.
    kJoining = 2,
    kControl = 4,  // Grapheme_Cluster_Break=Control
    kPrepend = 8,  // Grapheme_Cluster_Break=Prepend
    kWhiteSpace = 16,
    kLetterOrNumber = 32,
};

std::uint8_t computeFlags(char32_t c) noexcept {
    const auto u = static_cast<UChar32>(c);
    const auto kind = u_getIntPropertyValue(u, UCHAR_GRAPHEME_CLUSTER_BREAK);
    std::uint8_t flags = 0;
    if (kind == U_GCB_OTHER && !isIndic(c) &&
        !u_hasBinaryProperty(u, UCHAR_EXTENDED_PICTOGRAPHIC)) {
        flags |= kSimple;
    }
    if (kind == U_GCB_CONTROL) flags |= kControl;
    if (kind == U_GCB_PREPEND) flags |= kPrepend;
    if ((kind == U_GCB_EXTEND || kind == U_GCB_ZWJ || kind == U_GCB_SPACING_MARK) && !isIndic(c)) {
        flags |= kJoining;
    }
    if (u_isUWhiteSpace(u)) flags |= kWhiteSpace;
    if ((U_GET_GC_MASK(u) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) flags |= kLetterOrNumber;
    return flags;
}

// The flags of the Basic Multilingual Plane, filled 256 code points at a time on first use
// (a lookup through ICU costs tens of nanoseconds; a table read costs one). A block is
// written under `mutex_` and published by the release store of its `ready_` entry.
class BmpFlags {
  public:
    std::uint8_t operator()(char32_t c) noexcept {
        const std::size_t block = c >> 8;
        if (!ready_[block].load(std::memory_order_acquire)) fill(block);
        return flags_[c];
    }

  private:
    void fill(std::size_t block) noexcept {
        const std::lock_guard lock(mutex_);
        if (ready_[block].load(std::memory_order_relaxed)) return;
        for (char32_t c = static_cast<char32_t>(block << 8); c < ((block + 1) << 8); ++c) {
            flags_[c] = computeFlags(c);
        }
        ready_[block].store(true, std::memory_order_release);
    }

    std::mutex mutex_;
    std::array<std::atomic<bool>, 256> ready_{};  // guarded for writing by mutex_
    std::array<std::uint8_t, 0x10000> flags_{};   // block b written once, under mutex_
};

std::uint8_t flagsOf(char32_t c) noexcept {
    static BmpFlags bmp;
    return c < 0x10000 ? bmp(c) : computeFlags(c);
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

bool isWhiteSpace(char32_t c) noexcept {
    if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return c != kIllFormed && (flagsOf(c) & kWhiteSpace) != 0;
}

bool isLetterOrNumber(char32_t c) noexcept {
    if (c < 0x80) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
    return c != kIllFormed && (flagsOf(c) & kLetterOrNumber) != 0;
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
    previousIsControl_ = false;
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
            previousIsControl_ = !(b >= 0x20 && b < 0x7F);
        } else {
            const char32_t c = decodeNext(text, i);
            if (c == kIllFormed) return extendWithRules(text);
            const std::uint8_t flags = flagsOf(c);
            if ((flags & kControl) != 0) {
                breaks = true;
            } else if ((flags & kSimple) != 0) {
                breaks = !previousIsPrepend_;
            } else if ((flags & kJoining) != 0) {
                breaks = previousIsControl_;
            } else {
                return extendWithRules(text);
            }
            previousIsCR_ = false;
            previousIsControl_ = (flags & kControl) != 0;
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
    const std::uint8_t flags = c == kIllFormed ? 0 : flagsOf(c);
    previousIsCR_ = c == '\r';
    previousIsControl_ = c == '\r' || c == '\n' || (flags & kControl) != 0;
    previousIsPrepend_ = (flags & kPrepend) != 0;
}

WordBoundaries::WordBoundaries() = default;
WordBoundaries::~WordBoundaries() = default;

void WordBoundaries::find(std::string_view text, std::vector<std::size_t>& out) {
    out.clear();
    UErrorCode status = U_ZERO_ERROR;
    if (!iterator_) {
        iterator_.reset(icu::BreakIterator::createWordInstance(icu::Locale("ja"), status));
        if (U_FAILURE(status) || !iterator_) {
            iterator_.reset();
            throw std::runtime_error(std::string("ICU word break iterator: ") +
                                     u_errorName(status));
        }
    }
    Utf8Text utf8(text, status);
    iterator_->setText(utf8.get(), status);
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string("ICU word break iterator: ") + u_errorName(status));
    }
    // ICU indexes a UTF-8 UText by byte.
    for (std::int32_t boundary = iterator_->next(); boundary != icu::BreakIterator::DONE;
         boundary = iterator_->next()) {
        const auto at = static_cast<std::size_t>(boundary);
        if (at > 0 && at < text.size()) out.push_back(at);
    }
}

}  // namespace kotovane::unicode
