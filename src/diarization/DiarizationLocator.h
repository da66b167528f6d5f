// Finds the external speaker-separation script, if one is installed.
#pragma once

#include <filesystem>
#include <optional>

namespace kotovane {

struct DiarizationLocator {
    static constexpr const char* environmentVariable = "KOTOVANE_DIARIZATION_SCRIPT";

    // The first readable regular file of: the path in $KOTOVANE_DIARIZATION_SCRIPT (a
    // relative one taken from the current directory and returned absolute),
    // "Diarization/diarize.sh" in resourceDirectory(), and
    // "Kotovane/Diarization/diarize.sh" in the user's data directory ($XDG_DATA_HOME,
    // else ~/.local/share). No execute permission is needed: the script is run through
    // bash. nullopt when none qualifies. Nothing is cached; any thread; never throws.
    static std::optional<std::filesystem::path> locateScript();

    // The same search with the given resource directory in place of resourceDirectory()
    // (nullopt skips that candidate). A separate name keeps &locateScript unambiguous.
    static std::optional<std::filesystem::path> locateScriptIn(
        const std::optional<std::filesystem::path>& resources);
};

// "$XDG_DATA_HOME" when it is set to an absolute path, else "$HOME/.local/share" (the
// home directory from the user database when HOME is unset or empty); nullopt when no
// home directory is known. Any thread; never throws.
std::optional<std::filesystem::path> userDataDirectory();

}  // namespace kotovane
