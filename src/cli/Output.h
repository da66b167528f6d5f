// What every subcommand shares: its exit statuses and how it reports a failure.
#pragma once

#include <cstdio>
#include <string>

namespace kotovane::cli {

inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;
inline constexpr int kUsage = 2;
inline constexpr int kInterrupted = 130;

// "kotovane: <text>" on standard error.
inline void printError(const std::string& text) {
    std::fprintf(stderr, "kotovane: %s\n", text.c_str());
}

}  // namespace kotovane::cli
