#include "transcript/TextOutput.h"

namespace kotovane::text {

namespace {

// Writes `value` with at least `minDigits` digits so that it ends just before `end`;
// returns its first character. `end` must have room for max(20, minDigits) characters.
char* writeDecimal(char* end, std::uint64_t value, int minDigits) noexcept {
    char* p = end;
    do {
        *--p = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (end - p < minDigits) *--p = '0';
    return p;
}

}  // namespace

void appendDecimal(std::string& out, std::uint64_t value, int minDigits) {
    char buffer[20];
    char* const end = buffer + sizeof buffer;
    const char* first = writeDecimal(end, value, minDigits < 20 ? minDigits : 20);
    out.append(first, static_cast<std::size_t>(end - first));
}

void appendClock(std::string& out, std::int64_t wholeSeconds) {
    const auto s = static_cast<std::uint64_t>(wholeSeconds < 0 ? 0 : wholeSeconds);
    char buffer[32];
    char* end = buffer + sizeof buffer;
    char* p = writeDecimal(end, s % 60, 2);
    *--p = ':';
    p = writeDecimal(p, s / 60 % 60, 2);
    *--p = ':';
    p = writeDecimal(p, s / 3600, 2);
    out.append(p, static_cast<std::size_t>(end - p));
}

void appendSpeakerLabel(std::string& out, const Job& job, std::optional<std::int64_t> speaker) {
    if (!speaker) {
        out += "話者未判定";
        return;
    }
    if (const auto it = job.names.find(*speaker); it != job.names.end()) {
        out += it->second;
        return;
    }
    out += "話者";
    if (*speaker < 0) {
        out.push_back('-');
        // Negation through unsigned arithmetic is defined for the most negative value too.
        appendDecimal(out, 0 - static_cast<std::uint64_t>(*speaker));
    } else {
        appendDecimal(out, static_cast<std::uint64_t>(*speaker));
    }
}

}  // namespace kotovane::text
