/*
 * Finds directories from two starting points: the user's environment for data, and the path of the
 * running executable for installed files. Resource and helper lookups go through installPrefixFor,
 * which climbs from the program's folder until the data directory turns up, and then join a
 * configured directory to that prefix. A failed step travels up as nullopt.
 */
#include "core/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

// Relative to the prefix (GNU install directories); set by the build.
#ifndef KOTOVANE_DATADIR
#define KOTOVANE_DATADIR "share/kotovane"
#endif
#ifndef KOTOVANE_LIBEXECDIR
#define KOTOVANE_LIBEXECDIR "libexec/kotovane"
#endif

namespace kotovane {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails the test for '/' as well, so it counts as unset.
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

std::optional<fs::path> homeDirectory() {
    if (auto home = absoluteFromEnvironment("HOME")) return home;
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when the system states no size. The entry's strings live in this buffer, so
    // the directory is copied into a path before it goes.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir && result->pw_dir[0] == '/')
        return fs::path(result->pw_dir);
    return std::nullopt;
}

bool isDirectory(const fs::path& path) {
    // With the error code overload a path that cannot be examined reads as false instead of
    // throwing.
    std::error_code error;
    return fs::is_directory(path, error);
}

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// A directory of the prefix: the install directory itself when it was configured as
// an absolute path, otherwise below the prefix.
fs::path below(const fs::path& prefix, const char* directory) {
    const fs::path configured(directory);
    return configured.is_absolute() ? configured : prefix / configured;
}

}  // namespace

std::optional<fs::path> dataHome() {
    if (auto data = absoluteFromEnvironment("XDG_DATA_HOME")) return data;
    if (auto home = homeDirectory()) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<fs::path> runningProgram() {
    std::error_code error;
    fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error || !program.is_absolute()) return std::nullopt;
    return program;
}

std::optional<fs::path> installPrefixFor(const fs::path& program) {
    if (!program.is_absolute()) return std::nullopt;
    fs::path candidate = program.lexically_normal().parent_path();
    // For /usr/bin/kotovane the first candidate tested is /usr; for /b/src/cli/kotovane it is
    // /b/src, then /b. The root itself can still be tested (from /bin/kotovane), but has no
    // relative part, so the climb ends there.
    for (int level = 0; level < 3 && candidate.has_relative_path(); ++level) {
        candidate = candidate.parent_path();
        if (isDirectory(below(candidate, KOTOVANE_DATADIR))) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> resourceDirectoryFor(const fs::path& program) {
    const auto prefix = installPrefixFor(program);
    if (!prefix) return std::nullopt;
    return below(*prefix, KOTOVANE_DATADIR);
}

std::optional<fs::path> resourceDirectory() {
    const auto program = runningProgram();
    return program ? resourceDirectoryFor(*program) : std::nullopt;
}

namespace {

// The prefix is recognised by the data directory, not the helper one, so a place can be named even
// when no helper is installed.
std::optional<fs::path> helperPlaceFor(const fs::path& program, std::string_view name) {
    const auto prefix = installPrefixFor(program);
    if (!prefix) return std::nullopt;
    return below(*prefix, KOTOVANE_LIBEXECDIR) / name;
}

}  // namespace

std::optional<fs::path> helperProgramFor(const fs::path& program, std::string_view name) {
    std::optional<fs::path> helper = helperPlaceFor(program, name);
    if (!helper || !isRegularFile(*helper)) return std::nullopt;
    return helper;
}

std::optional<fs::path> helperProgram(std::string_view name) {
    const auto program = runningProgram();
    return program ? helperProgramFor(*program, name) : std::nullopt;
}

std::optional<fs::path> helperProgramPlace(std::string_view name) {
    const auto program = runningProgram();
    return program ? helperPlaceFor(*program, name) : std::nullopt;
}

}  // namespace kotovane
