// Where things are: the user's data directory and the application's own files.
//
// An installation keeps its read-only data in "<prefix>/share/kotovane" and its helper
// programs in "<prefix>/libexec/kotovane"; the build tree mirrors that layout at its
// top, so the same rule finds both, relative to the running program (/proc/self/exe).
// No path of the machine that built the program is compiled in: an installed tree
// can be moved as a whole.
//
// Every function is evaluated afresh on each call (nothing is cached), may be called
// on any thread and never throws except std::bad_alloc.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kotovane {

// "$XDG_DATA_HOME" when it is an absolute path, else "<home>/.local/share", where home
// is $HOME when absolute, else the user database's entry; nullopt without either.
std::optional<std::filesystem::path> dataHome();

// The running program's absolute path, or nullopt when /proc/self/exe is unreadable.
std::optional<std::filesystem::path> runningProgram();

// The prefix that holds the given program (an absolute path): the nearest of the
// three folders above the program's own folder that contains "share/kotovane"
// ("<prefix>/bin/kotovane", "<build>/src/cli/kotovane", "<build>/tests/x/test",
// "<prefix>/libexec/kotovane/helper"). nullopt when none does.
std::optional<std::filesystem::path> installPrefixFor(const std::filesystem::path& program);

// The application's read-only data: "<prefix>/share/kotovane" of the running program.
std::optional<std::filesystem::path> resourceDirectory();
std::optional<std::filesystem::path> resourceDirectoryFor(const std::filesystem::path& program);

// A helper program of the application, "<prefix>/libexec/kotovane/<name>" of the
// running program, when it is a regular file there.
std::optional<std::filesystem::path> helperProgram(std::string_view name);
std::optional<std::filesystem::path> helperProgramFor(const std::filesystem::path& program,
                                                      std::string_view name);

// Where that helper program belongs, "<prefix>/libexec/kotovane/<name>" of the running
// program, whether or not it is there (to name it when it is missing).
std::optional<std::filesystem::path> helperProgramPlace(std::string_view name);

}  // namespace kotovane
