/*
 * Locates the data directory from the running program's path, trying the compiled-in install
 * location before the compiled-in build folder. A failed directory test counts as absence.
 */
#include "diarization/ResourceDirectory.h"

#include <system_error>

namespace kotovane {

namespace {

bool isDirectory(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

}  // namespace

std::optional<std::filesystem::path> resourceDirectory() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read, the empty path is not absolute, so only the build folder is
    // tried.
    return resourceDirectoryFor(error ? std::filesystem::path() : program);
}

std::optional<std::filesystem::path> resourceDirectoryFor(const std::filesystem::path& program) {
    if (program.is_absolute()) {
        const std::filesystem::path dataDirectory(KOTOVANE_INSTALL_DATADIR);
        // With a relative "share/kotovane", /opt/k/bin/app gives /opt/k/share/kotovane; an
        // absolute setting ignores the program's place.
        const std::filesystem::path installed =
            dataDirectory.is_absolute()
                ? dataDirectory
                : (program.parent_path().parent_path() / dataDirectory).lexically_normal();
        if (isDirectory(installed)) return installed;
    }
    const std::filesystem::path build(KOTOVANE_BUILD_RESOURCES);
    if (!build.empty() && isDirectory(build)) return build;
    return std::nullopt;
}

}  // namespace kotovane
