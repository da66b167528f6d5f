#include "speakers/ProgressReader.h"

#include <locale.h>
#include <stdlib.h>

#include <cmath>

#include "core/Utf8.h"

namespace kotovane {

namespace {

constexpr std::string_view kPrefix = "progress ";
constexpr std::string_view kSuffix = "%";
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Valid UTF-8, with each maximal invalid subpart replaced by U+FFFD.
std::string sanitizeUtf8(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        const Utf8Step step = decodeUtf8(in, i);
        if (step.valid)
            out.append(in.substr(i, step.length));
        else
            out += kReplacement;
        i += step.length;
    }
    return out;
}

// The length of the line break starting at text[i] in valid UTF-8, or 0: LF, VT,
// FF, CR, NEL, LINE SEPARATOR, PARAGRAPH SEPARATOR (CR LF counts as two breaks with
// an empty line between, which is dropped anyway).
std::size_t breakLength(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x0A && c <= 0x0D) return 1;
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
        return 2;
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80) {
        const auto last = static_cast<unsigned char>(text[i + 2]);
        if (last == 0xA8 || last == 0xA9) return 3;
    }
    return 0;
}

locale_t cLocale() {
    static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// The whole text as a floating-point number in the C locale's syntax (decimal,
// hexadecimal, with an optional sign and exponent); leading white space is refused.
std::optional<double> parseNumber(std::string_view text) {
    if (text.empty()) return std::nullopt;
    switch (text.front()) {
        case '\t':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case ' ':
            return std::nullopt;
        default:
            break;
    }
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::string copy(text);
    char* end = nullptr;
    const double value = ::strtod_l(copy.c_str(), &end, cLocale());
    if (end != copy.c_str() + copy.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<double> ProgressReader::parseLine(std::string_view line) {
    if (line.size() < kPrefix.size() + kSuffix.size() || !line.starts_with(kPrefix) ||
        !line.ends_with(kSuffix))
        return std::nullopt;
    const auto value =
        parseNumber(line.substr(kPrefix.size(), line.size() - kPrefix.size() - kSuffix.size()));
    if (!value || !std::isfinite(*value) || *value < 0 || *value > 100) return std::nullopt;
    return value;
}

std::optional<double> ProgressReader::feed(std::string_view chunk) {
    pending_.append(chunk);
    const std::size_t lastFeed = pending_.rfind('\n');
    if (lastFeed == std::string::npos) {
        if (pending_.size() > longestUnterminatedLine) pending_.clear();
        return std::nullopt;
    }
    const std::string text = sanitizeUtf8(std::string_view(pending_).substr(0, lastFeed + 1));
    pending_.erase(0, lastFeed + 1);

    bool raised = false;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = breakLength(text, i);
        if (length == 0) {
            ++i;
            continue;
        }
        if (i > lineStart) {
            const auto percent = parseLine(std::string_view(text).substr(lineStart, i - lineStart));
            if (percent && (!lastPercent_ || *percent > *lastPercent_)) {
                lastPercent_ = percent;
                raised = true;
            }
        }
        i += length;
        lineStart = i;
    }
    // The text ends with its line feed, so no line is left after the loop.
    return raised ? lastPercent_ : std::nullopt;
}

}  // namespace kotovane
