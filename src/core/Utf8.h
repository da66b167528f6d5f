// The shape of a well-formed UTF-8 sequence (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), judged from its lead byte. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace kotovane {

struct Utf8Lead {
    std::size_t length = 0;     // bytes in the sequence; 0 when no sequence starts here
    unsigned char low = 0x80;   // the allowed range of the second byte
    unsigned char high = 0xBF;  // (every later byte is 0x80...0xBF)
};

// What a multi-byte sequence starting with lead must look like; length 0 for ASCII,
// continuation bytes and bytes that never start a sequence.
constexpr Utf8Lead utf8Lead(unsigned char lead) noexcept {
    Utf8Lead shape;
    if (lead >= 0xC2 && lead <= 0xDF) {
        shape.length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        shape.length = 3;
        if (lead == 0xE0) shape.low = 0xA0;
        if (lead == 0xED) shape.high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        shape.length = 4;
        if (lead == 0xF0) shape.low = 0x90;
        if (lead == 0xF4) shape.high = 0x8F;
    }
    return shape;
}

// One step through UTF-8 text.
struct Utf8Step {
    char32_t codePoint = 0xFFFD;  // U+FFFD for an ill-formed sequence
    std::size_t length = 0;       // bytes consumed, at least 1 before the end of the text
    bool valid = false;
};

// Decodes the sequence starting at text[at] (at < text.size()). An ill-formed one
// consumes its maximal subpart (the bytes that could begin a well-formed sequence, or
// one byte), so that replacing each step by U+FFFD follows Unicode's practice.
constexpr Utf8Step decodeUtf8(std::string_view text, std::size_t at) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) return {lead, 1, true};
    const Utf8Lead shape = utf8Lead(lead);
    std::size_t taken = 1;
    char32_t value = shape.length == 2   ? lead & 0x1F
                     : shape.length == 3 ? lead & 0x0F
                                         : lead & 0x07;
    while (shape.length != 0 && taken < shape.length && at + taken < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + taken]);
        const bool fits =
            taken == 1 ? (next >= shape.low && next <= shape.high) : (next >= 0x80 && next <= 0xBF);
        if (!fits) break;
        value = (value << 6) | (next & 0x3F);
        ++taken;
    }
    if (shape.length != 0 && taken == shape.length) return {value, taken, true};
    return {0xFFFD, taken, false};
}

// Whether the whole text is well-formed UTF-8.
constexpr bool isValidUtf8(std::string_view text) noexcept {
    for (std::size_t at = 0; at < text.size();) {
        const Utf8Step step = decodeUtf8(text, at);
        if (!step.valid) return false;
        at += step.length;
    }
    return true;
}

}  // namespace kotovane
