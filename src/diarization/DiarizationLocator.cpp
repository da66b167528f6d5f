/*
 * Looks for the script in three places in a fixed order and works out the user's data directory
 * for the last of them. Every candidate passes through the same file check, and one that fails is
 * skipped silently, so a wrong path in the environment variable falls through to the next place
 * instead of ending the search.
 */
#include "diarization/DiarizationLocator.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "diarization/ResourceDirectory.h"

namespace kotovane {

namespace {

// Readable by this process and, after following links, a regular file: a directory
// or a device at the path would only make bash fail later.
bool isReadableFile(const std::filesystem::path& path) {
    if (path.empty()) return false;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // access() tests the real user and group ids, not the effective ones.
    return ::access(path.c_str(), R_OK) == 0;
}

std::optional<std::filesystem::path> homeDirectory() {
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf() gives -1 when it has no fixed limit; 16 KiB is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* result = nullptr;
    // A user without an entry yields 0 with a null result, so both are tested. pw_dir points into
    // buffer, so it must be copied into a path before returning.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
        result->pw_dir && *result->pw_dir)
        return std::filesystem::path(result->pw_dir);
    return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> userDataDirectory() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
        std::filesystem::path path(data);
        // The XDG specification has relative values ignored, so one falls back to the home
        // directory.
        if (path.is_absolute()) return path;
    }
    if (auto home = homeDirectory()) return *home / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> DiarizationLocator::locateScript() {
    return locateScriptIn(resourceDirectory());
}

std::optional<std::filesystem::path> DiarizationLocator::locateScriptIn(
    const std::optional<std::filesystem::path>& resources) {
    if (const char* named = std::getenv(environmentVariable); named && *named) {
        std::filesystem::path path(named);
        if (isReadableFile(path)) {
            std::error_code error;
            // Making the path absolute can fail when the current directory is unavailable; the
            // path is then returned as given.
            std::filesystem::path absolute = std::filesystem::absolute(path, error);
            return error ? path : absolute;
        }
    }
    if (resources) {
        std::filesystem::path candidate = *resources / "Diarization" / "diarize.sh";
        if (isReadableFile(candidate)) return candidate;
    }
    if (auto data = userDataDirectory()) {
        std::filesystem::path candidate = *data / "Kotovane" / "Diarization" / "diarize.sh";
        if (isReadableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace kotovane
