// The command line's options, declared once per command: one row per option with its
// names, the value it takes, its default and its help. The rows drive the parsing, the
// help text and the options a batch passes on to its Slurm tasks; the manual page and
// the shell completion are checked against the help they produce
// (tests/install/completion.sh). Pure; throws UsageError.
//
//   const CommandOptions& table = optionsOf(Command::transcribe);
//   OptionValues given = parseOptions(table, words, 1);   // words[0] is the command
//   if (auto language = given.last("--language")) ...      // rows by their name
//   std::fputs(helpText(table).c_str(), stdout);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "store/Engine.h"

namespace kotovane::cli {

// A malformed command line; the message says what is wrong. Exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

enum class Command {
    none,
    transcribe,
    batch,
    resume,
    list,
    exportTranscript,
    renameSpeaker,
    remove,
    engines,
    models
};

enum class ValueKind {
    none,      // a switch: "--json"
    required,  // "--language ja-JP" or "--language=ja-JP"
    optional,  // "--speakers", "--speakers 3": the next word only when takesNext accepts it
};

// What a batch does with an option when it hands its recordings to Slurm tasks.
enum class ToTasks {
    no,
    asGiven,       // the option and its value as the user gave them
    absolutePath,  // the value made absolute here, as the tasks run elsewhere
};

// Checks a value; throws UsageError naming the option as it was typed.
using ValueCheck = void (*)(std::string_view typed, const std::string& value);

struct Option {
    std::string_view name = {};       // "--windows": also how the code asks for it
    std::string_view shortName = {};  // "-o", or empty
    // An older spelling still accepted and never shown, so that scripts keep working.
    std::string_view alias = {};
    ValueKind value = ValueKind::none;
    std::string_view placeholder = {};  // the value in the help's column: "N", "DIR"
    std::string_view synopsis = {};     // the value in the usage line, when not placeholder
    std::string_view help = {};         // "\n" continues on the next line of the column
    std::string_view fallback = {};     // the default, shown as "（既定: …）"
    ValueCheck check = nullptr;
    bool (*takesNext)(const std::string& word) = nullptr;  // ValueKind::optional
    // Every value counts ("--format srt --format txt"); otherwise the last one does.
    bool accumulates = false;
    ToTasks toTasks = ToTasks::no;
    // Only with this option (a mode): "--slurm".
    std::string_view needs = {};
    // Printed before this row: the start of a group of options, in prose.
    std::string_view heading = {};
    // Shown in the usage line without brackets (the command checks it is there).
    bool mandatory = false;
    // Internal (a batch's task): parsed, never shown.
    bool hidden = false;
};

struct CommandOptions {
    Command command = Command::none;
    std::string_view word = {};       // "transcribe"
    std::string_view arguments = {};  // what follows the options in the usage: "FILE..."
    std::string_view listing = {};    // the program's list of commands: "export ID --format F"
    std::string_view summary = {};    // that list's description
    std::string_view moreUsage = {};  // further usage lines, each starting with "kotovane"
    std::string_view description = {};
    std::span<const Option> options = {};
    std::string_view closing = {};  // prose after the options
    bool listsOptions = true;       // false: the usage line has usageOptions instead
    std::string_view usageOptions = {};
};

// A whole number in decimal and nothing else ("12"; not "", "1.5", "12a"), if it fits.
std::optional<std::int64_t> integerOf(const std::string& text);

// Every command in the order of the program's help.
std::span<const CommandOptions> commands();
// The table of a command; Command::none: the options before any command.
const CommandOptions& optionsOf(Command command);
// The command named by word, or Command::none.
Command commandNamed(std::string_view word);

// What a command line gave, in order.
struct OptionValues {
    struct Given {
        const Option* option = nullptr;
        std::string typed;                 // "--workers" when the alias was used
        std::optional<std::string> value;  // nullopt: a switch, or an optional value left out
    };
    const CommandOptions* table = nullptr;  // the command's
    std::vector<Given> given;
    std::vector<std::string> positional;

    bool has(std::string_view name) const;
    // The last value of the option (a later one overrides), if it was given with one.
    std::optional<std::string> last(std::string_view name) const;
    // Every value of the option, in order.
    std::vector<std::string> all(std::string_view name) const;
};

// Parses words[first …] against the table: options anywhere, "--" ends them, "-" is an
// argument. An option of another command is refused as such.
OptionValues parseOptions(const CommandOptions& table, const std::vector<std::string>& words,
                          std::size_t first);

// The help of a command; Command::none: the program's help with its list of commands.
std::string helpText(const CommandOptions& table);

// The engine and model that --engine and --model ask for (--model alone: whisper's);
// nullopt without either. Throws UsageError for a model of the built-in engine.
std::optional<EngineChoice> engineChoiceOf(const OptionValues& values);

// The options a Slurm task repeats (rows marked ToTasks), by their own names (never an
// alias), in the table's order; absolute is how a path is made absolute.
std::vector<std::string> taskArguments(const OptionValues& values,
                                       std::string (*absolute)(const std::string& path));

}  // namespace kotovane::cli
