#include "transcript/TextOutput.h"

namespace kotovane::text {

void appendDecimal(std::string& out, std::uint64_t value, int minDigits) {
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int k = count; k < minDigits; ++k) out.push_back('0');
    while (count > 0) out.push_back(digits[--count]);
}

void appendClock(std::string& out, std::int64_t wholeSeconds) {
    const auto s = static_cast<std::uint64_t>(wholeSeconds < 0 ? 0 : wholeSeconds);
    appendDecimal(out, s / 3600, 2);
    out.push_back(':');
    appendDecimal(out, s / 60 % 60, 2);
    out.push_back(':');
    appendDecimal(out, s % 60, 2);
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
