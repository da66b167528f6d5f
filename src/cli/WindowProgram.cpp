/*
 * Turns the current process into the window program by exec, so no parent stays behind to wait or
 * to pass on an exit status. The lookup comes first, so that a missing program and one that will
 * not start get different messages.
 */
#include "cli/WindowProgram.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>

#include "cli/Output.h"
#include "core/Paths.h"
#include "core/PlatformText.h"

namespace kotovane::cli {

namespace {

constexpr const char* kWindowProgram = "kotovane-window";

}  // namespace

int openWindow(char** argv) {
    const std::optional<std::filesystem::path> window = helperProgram(kWindowProgram);
    if (!window) {
        // Also nullopt when no install prefix was found; the message then shows the bare program
        // name.
        const std::optional<std::filesystem::path> place = helperProgramPlace(kWindowProgram);
        printError(std::string("ウィンドウのプログラムがインストールされていません: ") +
                   (place ? place->string() : std::string(kWindowProgram)) +
                   "。コマンドラインは使えます（kotovane --help）。ウィンドウには kotovane "
                   "パッケージを入れてください。");
        return kFailure;
    }
    ::execv(window->c_str(), argv);
    printError("ウィンドウのプログラムを起動できません: " + window->string() + "（" +
               systemErrorText(errno) + "）");
    return kFailure;
}

}  // namespace kotovane::cli
