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
    // "Kotovane/Diarization/diarize.sh" in dataHome() ($XDG_DATA_HOME, else
    // ~/.local/share). No execute permission is needed: the script is run through
    // bash. nullopt when none qualifies. Nothing is cached; any thread; never throws.
    static std::optional<std::filesystem::path> locateScript();

    // The same search with the given resource directory in place of resourceDirectory()
    // (nullopt skips that candidate). A separate name keeps &locateScript unambiguous.
    static std::optional<std::filesystem::path> locateScriptIn(
        const std::optional<std::filesystem::path>& resources);
};

}  // namespace kotovane
