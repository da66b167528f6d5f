// The source file formats the application accepts.
//
// Pure functions and constants, callable from any thread; nothing blocks or throws
// (supportedFormatsText may throw std::bad_alloc on its first call only).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kotovane {

// Lower-case file extensions, in display order; indexes 3 and 4 are video.
inline constexpr std::array<std::string_view, 5> kSupportedFormats = {"mp3", "m4a", "wav", "mp4",
                                                                      "mov"};
// The index supportedFormatIndex() gives for an unsupported extension.
inline constexpr int kUnsupportedFormatIndex = 5;

// 0 ... 4 for the extensions above, 5 for anything else. Compares exactly: the caller
// lower-cases the extension first.
int supportedFormatIndex(std::string_view extension) noexcept;

// True for the indexes of "mp4" and "mov".
bool isVideoFormat(int index) noexcept;

// "MP3・M4A・WAV・MP4・MOV", computed once on first use; the reference stays valid for the
// life of the program.
const std::string& supportedFormatsText();

}  // namespace kotovane
