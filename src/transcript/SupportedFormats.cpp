/*
 * Looks an extension up by its position in kSupportedFormats, the same position isVideoFormat
 * tests as a bare number, so reordering that array means changing that test too.
 */
#include "transcript/SupportedFormats.h"

namespace kotovane {

int supportedFormatIndex(std::string_view extension) noexcept {
    for (std::size_t i = 0; i < kSupportedFormats.size(); ++i) {
        if (kSupportedFormats[i] == extension) return static_cast<int>(i);
    }
    return kUnsupportedFormatIndex;
}

bool isVideoFormat(int index) noexcept {
    return index == 3 || index == 4;
}

const std::string& supportedFormatsText() {
    static const std::string text = [] {
        std::string joined;
        for (std::size_t i = 0; i < kSupportedFormats.size(); ++i) {
            if (i > 0) joined += "・";
            for (const char c : kSupportedFormats[i]) {
                // Only ASCII a to z is shifted, so the locale plays no part.
                joined.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
            }
        }
        return joined;
    }();
    return text;
}

}  // namespace kotovane
