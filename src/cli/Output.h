// What every subcommand shares: its exit statuses and how it reports a failure.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/PlatformText.h"

namespace kotovane::cli {

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsage = 2;
inline constexpr int kInterrupted = 130;

// "kotovane: <text>" on standard error.
inline void printError(const std::string& text) {
    std::fprintf(stderr, "kotovane: %s\n", text.c_str());
}

// The text as one field of a tab-separated line, or of a message: backslash, control
// characters (an escape sequence would drive the terminal) and bytes that are not UTF-8
// become backslash escapes ("\\", "\n", "\t", "\xNN").
std::string escapedField(std::string_view text);

// Whether everything written to stdout so far has reached it.
inline bool flushedStandardOutput() {
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

// status, once standard output holds everything written to it; else the failure,
// named (a full disk, a closed pipe).
inline int withStandardOutput(int status) {
    if (flushedStandardOutput()) return status;
    printError("標準出力に書き込めません。（" + systemErrorText(errno) + "）");
    return kFailure;
}

}  // namespace kotovane::cli
