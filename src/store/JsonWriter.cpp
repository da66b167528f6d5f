#include "store/JsonWriter.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/Errors.h"
#include "core/Utf8.h"

namespace kotovane {

namespace {

// 0: copied as is; 1: written as an escape; 2: first byte of a multi-byte UTF-8 sequence.
constexpr std::array<std::uint8_t, 256> makeCharClass() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = 1;
    table['"'] = 1;
    table['\\'] = 1;
    table['/'] = 1;
    for (int c = 0x80; c < 0x100; ++c) table[c] = 2;
    return table;
}
constexpr std::array<std::uint8_t, 256> kCharClass = makeCharClass();

// Length of the well-formed UTF-8 sequence at text[i] (which is not ASCII), or 0 when
// the bytes there are not one.
std::size_t utf8SequenceLength(std::string_view text, std::size_t i) {
    const Utf8Step step = decodeUtf8(text, i);
    return step.valid ? step.length : 0;
}

}  // namespace

JsonWriter::JsonWriter(std::size_t expectedSize, std::string failurePrefix)
    : failurePrefix_(std::move(failurePrefix)) {
    out_.reserve(expectedSize);
}

void JsonWriter::string(std::string_view text) {
    out_.push_back('"');
    std::size_t runStart = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::uint8_t kind = kCharClass[c];
        if (kind == 0) {
            ++i;
            continue;
        }
        if (kind == 2) {
            std::size_t length = utf8SequenceLength(text, i);
            if (length != 0) {
                i += length;
                continue;
            }
        }
        out_.append(text.data() + runStart, i - runStart);
        if (kind == 2) {
            // Not UTF-8: the job file must stay readable, so the byte becomes U+FFFD.
            out_.append("\xEF\xBF\xBD");
        } else {
            escape(static_cast<char>(c));
        }
        ++i;
        runStart = i;
    }
    out_.append(text.data() + runStart, text.size() - runStart);
    out_.push_back('"');
}

void JsonWriter::number(double value, const char* field) {
    if (!std::isfinite(value)) {
        throw PlatformError(failurePrefix_ + field + " の値が有限の数値ではありません。");
    }
    char buffer[32];
    if (value == 0 && std::signbit(value)) {
        out_.append("-0.0");  // "-0" would read back as the integer 0
        return;
    }
    if (shortDecimal(value)) return;
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    if (std::fabs(value) >= 1e15 && text.find_first_of(".e") == std::string_view::npos) {
        // Long digit strings without a fraction read as integers, and beyond 64 bits
        // not at all; the exponent form keeps them floats.
        result =
            std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
        text = std::string_view(buffer, static_cast<std::size_t>(result.ptr - buffer));
    }
    out_.append(text);
}

void JsonWriter::integer(std::int64_t value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr);
}

// Times are mostly whole milliseconds or coarser. When value is exactly the double
// nearest to k / 1000, the decimal text of k / 1000 reads back as value (both are
// the correctly rounded quotient); without its trailing zeros it is also the
// shortest text. Much cheaper than the general shortest-form search.
bool JsonWriter::shortDecimal(double value) {
    if (!(std::fabs(value) < 1e9)) return false;
    // Any nearby integer will do: the division below checks it exactly.
    double product = value * 1000;
    auto thousandths = static_cast<std::int64_t>(product + (product < 0 ? -0.5 : 0.5));
    if (static_cast<double>(thousandths) / 1000 != value) return false;
    auto digits = static_cast<std::uint64_t>(thousandths < 0 ? -thousandths : thousandths);
    int decimals = 3;
    while (decimals > 0 && digits % 10 == 0) {
        digits /= 10;
        --decimals;
    }
    char text[32];
    char* end = text + sizeof text;
    char* p = end;
    for (int place = 0; place < decimals; ++place) {
        *--p = static_cast<char>('0' + digits % 10);
        digits /= 10;
    }
    if (decimals > 0) *--p = '.';
    do {
        *--p = static_cast<char>('0' + digits % 10);
        digits /= 10;
    } while (digits > 0);
    if (value < 0) *--p = '-';
    out_.append(p, static_cast<std::size_t>(end - p));
    return true;
}

void JsonWriter::escape(char c) {
    switch (c) {
        case '"':
            out_.append("\\\"");
            return;
        case '\\':
            out_.append("\\\\");
            return;
        case '/':
            out_.append("\\/");
            return;
        case '\b':
            out_.append("\\b");
            return;
        case '\f':
            out_.append("\\f");
            return;
        case '\n':
            out_.append("\\n");
            return;
        case '\r':
            out_.append("\\r");
            return;
        case '\t':
            out_.append("\\t");
            return;
        default: {
            static constexpr char digits[] = "0123456789abcdef";
            char text[6] = {'\\', 'u', '0', '0', digits[(c >> 4) & 0x0F], digits[c & 0x0F]};
            out_.append(text, sizeof text);
        }
    }
}

}  // namespace kotovane
