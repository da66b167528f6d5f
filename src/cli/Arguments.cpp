/*
 * Turns the words after the program name into an Arguments value in three stages. The first word
 * selects help, version or a command, the command's option table then drives the parsing of the
 * rest, and a switch finally checks the number of positional arguments. Bad input leaves as
 * UsageError. Help skips the last stage, and batch returns before the second with just its command
 * set.
 */
#include "cli/Arguments.h"

namespace kotovane::cli {

Arguments parseArguments(const std::vector<std::string>& words) {
    Arguments arguments;
    if (!words.empty()) {
        const std::string& first = words.front();
        if (first == "--help" || first == "-h") {
            arguments.help = true;
            // An unknown name after --help is not refused here, unlike an unknown first word
            // below.
            if (words.size() > 1) arguments.command = commandNamed(words[1]);
            return arguments;
        }
        if (first == "--version") {
            arguments.version = true;
            return arguments;
        }
        arguments.command = commandNamed(first);
        if (arguments.command == Command::none) {
            throw UsageError("不明なコマンドです: " + first);
        }
    }
    const Command command = arguments.command;
    // A batch reads its own options.
    if (command == Command::batch) return arguments;

    // The table checked each value's form.
    const OptionValues given = parseOptions(optionsOf(command), words, 1);
    arguments.positional = given.positional;
    arguments.help = given.has("--help");
    if (auto directory = given.last("--jobs-dir")) arguments.jobsDirectory = *directory;
    arguments.language = given.last("--language");
    if (given.has("--speakers")) {
        const std::string count = given.last("--speakers").value_or("auto");
        // 0 stands for "auto", so "--speakers 3" stores 3 and "--speakers auto" stores 0. The
        // unchecked dereference relies on the table having refused other forms.
        arguments.speakers = count == "auto" ? 0 : *integerOf(count);
    }
    if (auto windows = given.last("--windows"))
        arguments.windows = static_cast<unsigned>(*integerOf(*windows));
    arguments.engine = engineChoiceOf(given);
    arguments.json = given.has("--json");
    arguments.ownModel = given.has("--own");
    if (auto format = given.last("--format")) arguments.format = parseExportKind(*format);
    if (auto output = given.last("--output")) arguments.output = *output;
    // Returning before the counts lets "resume --help" work without an ID.
    if (arguments.help) return arguments;

    const auto count = arguments.positional.size();
    switch (command) {
        case Command::none:
        case Command::batch:
            break;
        case Command::transcribe:
            if (count == 0) throw UsageError("ファイルを指定してください");
            break;
        case Command::resume:
        case Command::remove:
            if (count != 1) throw UsageError("作業の ID を一つ指定してください");
            break;
        case Command::list:
            if (count != 0) throw UsageError("list は引数を取りません");
            break;
        case Command::engines:
            if (count != 0) throw UsageError("engines は引数を取りません");
            break;
        case Command::models:
            if (count > 2) throw UsageError("models の引数が多すぎます");
            break;
        case Command::exportTranscript:
            if (count != 1) throw UsageError("作業の ID を一つ指定してください");
            if (!arguments.format) throw UsageError("--format srt|vtt|txt|json を指定してください");
            break;
        case Command::renameSpeaker:
            if (count != 3) throw UsageError("ID、話者の番号、名前を指定してください");
            // Tests the form alone; whether the job has such a speaker is not known here.
            if (!integerOf(arguments.positional[1])) {
                throw UsageError("話者の番号は整数です: " + arguments.positional[1]);
            }
            break;
    }
    return arguments;
}

}  // namespace kotovane::cli
