/*
 * Checks the candidate places in order of precedence and returns the first that holds a usable
 * script, looking at the file system afresh on each call.
 */
#include "speakers/DiarizationLocator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>

#include "core/Paths.h"

namespace kotovane {

namespace {

// Readable by this process and, after following links, a regular file: a directory
// or a device at the path would only make bash fail later.
bool isReadableFile(const std::filesystem::path& path) {
    if (path.empty()) return false;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::access(path.c_str(), R_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> DiarizationLocator::locateScript() {
    return locateScriptIn(resourceDirectory());
}

std::optional<std::filesystem::path> DiarizationLocator::locateScriptIn(
    const std::optional<std::filesystem::path>& resources) {
    // An unset or empty variable, or a path that fails the check, is no error: the search moves on
    // to the installed places.
    if (const char* named = std::getenv(environmentVariable); named && *named) {
        std::filesystem::path path(named);
        if (isReadableFile(path)) {
            std::error_code error;
            std::filesystem::path absolute = std::filesystem::absolute(path, error);
            // The non-throwing overload reports failure through error; the path as given is then
            // returned, since it has already passed the check.
            return error ? path : absolute;
        }
    }
    if (resources) {
        std::filesystem::path candidate = *resources / "Diarization" / "diarize.sh";
        if (isReadableFile(candidate)) return candidate;
    }
    // Last resort, so a script in the resource directory hides one placed here.
    if (auto data = dataHome()) {
        std::filesystem::path candidate = *data / "Kotovane" / "Diarization" / "diarize.sh";
        if (isReadableFile(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace kotovane
