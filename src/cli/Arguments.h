// The command line's arguments, read through the commands' option tables. Pure;
// throws UsageError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/Options.h"
#include "store/Engine.h"
#include "transcript/TranscriptExporter.h"

namespace kotovane::cli {

struct Arguments {
    Command command = Command::none;
    bool help = false;
    bool version = false;
    std::vector<std::string> positional;  // files, or ID [NUMBER NAME]
    std::optional<std::string> language;
    // --speakers: a count of 1...20, or 0 for "auto"; absent without the option.
    std::optional<std::int64_t> speakers;
    std::optional<std::filesystem::path> jobsDirectory;
    // --windows: windows transcribed at once; absent for one per core.
    std::optional<unsigned> windows;
    // --engine pocketsphinx|whisper and --model NAME (whisper's model) for new jobs.
    std::optional<EngineChoice> engine;
    bool json = false;
    // models import --own: a model of the user's own, not the catalogue's file.
    bool ownModel = false;
    std::optional<ExportKind> format;             // export --format
    std::optional<std::filesystem::path> output;  // export --output
};

// argv[1] onwards, for every command but batch (which reads its own table, see
// BatchCommand.h): the command, its options and its arguments checked for number and
// form.
Arguments parseArguments(const std::vector<std::string>& words);

}  // namespace kotovane::cli
