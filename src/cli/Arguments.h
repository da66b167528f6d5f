// Parsing of the command line's arguments. Pure; throws UsageError.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "speech/SpeechEngines.h"
#include "transcript/TranscriptExporter.h"

namespace kotovane::cli {

// A malformed command line; the message says what is wrong. Exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Command {
    none,
    transcribe,
    resume,
    list,
    exportTranscript,
    renameSpeaker,
    remove,
    engines,
    models
};

struct Arguments {
    Command command = Command::none;
    bool help = false;
    bool version = false;
    std::vector<std::string> positional;  // files, or ID [NUMBER NAME]
    std::optional<std::string> language;
    // --speakers: a count of 1...20, or 0 for "auto"; absent without the option.
    std::optional<std::int64_t> speakers;
    std::optional<std::filesystem::path> jobsDirectory;
    // --workers: windows transcribed at once; absent for one per core.
    std::optional<unsigned> workers;
    // --engine pocketsphinx|whisper and --model NAME (whisper's model) for new jobs.
    std::optional<Engine> engine;
    std::optional<std::string> model;
    bool json = false;
    // models import --own: a model of the user's own, not the catalogue's file.
    bool ownModel = false;
    std::optional<ExportKind> format;  // export --format
    std::optional<std::filesystem::path> output;
};

// The subcommand named by word, or Command::none.
Command commandNamed(const std::string& word);

// argv[1] onwards. A subcommand's own arguments are checked for number and form.
Arguments parseArguments(const std::vector<std::string>& words);

// The help text of the program (Command::none) or of one subcommand.
std::string helpText(Command command);

// Splits "--name=value" into name and value; false (both unchanged) for any other word.
bool splitInline(const std::string& word, std::string& name, std::optional<std::string>& value);

}  // namespace kotovane::cli
