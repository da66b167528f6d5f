// The shape of a well-formed UTF-8 sequence (RFC 3629: no overlong forms, no
// surrogates, nothing above U+10FFFF), judged from its lead byte. Pure; any thread.
#pragma once

#include <cstddef>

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

}  // namespace kotovane
