// Where the application's own read-only data (the bundled diarization script and the
// like) is found at run time.
#pragma once

#include <filesystem>
#include <optional>

namespace kotovane {

// The installed data directory beside the running program ("<exe>/../share/kotovane"
// for a program in "<prefix>/bin") when it exists, else the build tree's "resources"
// folder when it exists (a program run from the build), else nullopt.
// Evaluated afresh on every call; any thread; never throws; the caller owns the path.
std::optional<std::filesystem::path> resourceDirectory();

// The same for a program at the given absolute path (resourceDirectory() passes
// /proc/self/exe).
std::optional<std::filesystem::path> resourceDirectoryFor(const std::filesystem::path& program);

}  // namespace kotovane
