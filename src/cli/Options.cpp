/*
 * Describes the options of each command in constant tables and derives everything else from them.
 * parseOptions matches words against one table, runs each row's check and keeps the options in the
 * order given; has, last and all then look them up by long name. helpText lays the same rows out
 * as usage and help, and taskArguments turns parsed options back into words for Slurm tasks. A new
 * row is therefore parsed and documented at once, while its effect is up to whoever asks for its
 * value.
 */
#include "cli/Options.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <sstream>

#include "transcript/TranscriptExporter.h"

namespace kotovane::cli {

// The whole text must be the number: 12 is taken, while an empty text, 12x, a leading space, +3
// and anything beyond 64 bits give nothing. -3 is a valid integer, so callers test the range
// themselves.
std::optional<std::int64_t> integerOf(const std::string& text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
    return value;
}

namespace {

// typed is the name as the user wrote it, perhaps the short one or an alias, so the message
// repeats their own spelling. The copy is there because a string_view does not join with +.
std::string named(std::string_view typed) {
    return std::string(typed);
}

void checkLanguage(std::string_view typed, const std::string& value) {
    if (value != "en-US" && value != "ja-JP")
        throw UsageError(named(typed) + " は en-US か ja-JP です: " + value);
}

void checkEngine(std::string_view typed, const std::string& value) {
    // engineChoiceOf dereferences the result of parseEngine untested and relies on this check
    // having run.
    if (!parseEngine(value))
        throw UsageError(named(typed) + " は pocketsphinx か whisper です: " + value);
}

void checkFormat(std::string_view typed, const std::string& value) {
    if (!parseExportKind(value))
        throw UsageError(named(typed) + " は srt、vtt、txt、json のどれかです: " + value);
}

void checkFormats(std::string_view typed, const std::string& value) {
    std::stringstream names(value);
    // Each part between commas is tested by itself: srt,vtt passes, while srt,doc is refused with
    // only doc named.
    for (std::string part; std::getline(names, part, ',');) {
        if (!parseExportKind(part))
            throw UsageError(named(typed) + " は srt、vtt、txt、json です: " + part);
    }
}

// The upper bound is a template argument, so that each bound gives a function of the plain (name,
// value) form that a row's check is called with. checkCount<1024> refuses 0 and 1025.
template <std::int64_t Most>
void checkCount(std::string_view typed, const std::string& value) {
    const auto count = integerOf(value);
    if (!count || *count < 1 || *count > Most)
        throw UsageError(named(typed) + " は 1 以上の数です: " + value);
}

// Unlike checkCount this lets 0 through, since task numbers may start there.
void checkTask(std::string_view typed, const std::string& value) {
    const auto number = integerOf(value);
    if (!number || *number < 0) throw UsageError(named(typed) + " は 0 以上の数です: " + value);
}

void checkSpeakers(std::string_view typed, const std::string& value) {
    if (value == "auto") return;
    const auto count = integerOf(value);
    if (!count || *count < 1 || *count > 20)
        throw UsageError(named(typed) + " は 1 から 20 の数か auto です: " + value);
}

// "--speakers 3" and "--speakers auto" take the word; "--speakers a.mp3" does not.
bool isSpeakerValue(const std::string& word) {
    // Any integer counts, even one out of range: --speakers 99 takes the 99, and checkSpeakers
    // then refuses it rather than leaving it to pass as a file name.
    return word == "auto" || integerOf(word);
}

// The rows several commands share.
constexpr Option kHelp{.name = "--help", .shortName = "-h", .help = "この説明を表示する"};
constexpr Option kJobsDir{.name = "--jobs-dir",
                          .value = ValueKind::required,
                          .placeholder = "DIR",
                          .help = "作業の保存先"};
// A value given as --workers is found under --windows, because lookups compare the row's name and
// not the word typed. fallback is text for the help; parsing does not fill it in.
constexpr Option kWindows{.name = "--windows",
                          .alias = "--workers",
                          .value = ValueKind::required,
                          .placeholder = "N",
                          .help = "同時に文字起こしする区間の数",
                          .fallback = "CPU コアの数",
                          .check = checkCount<1024>};
constexpr Option kLanguage{.name = "--language",
                           .value = ValueKind::required,
                           .placeholder = "L",
                           .synopsis = "en-US|ja-JP",
                           .help = "認識する言語",
                           .fallback = "ja-JP",
                           .check = checkLanguage,
                           .toTasks = ToTasks::asGiven};
constexpr Option kEngine{.name = "--engine",
                         .value = ValueKind::required,
                         .placeholder = "E",
                         .synopsis = "pocketsphinx|whisper",
                         .help = "音声認識エンジン",
                         .fallback = "ja-JP は whisper、en-US は pocketsphinx",
                         .check = checkEngine,
                         .toTasks = ToTasks::asGiven};
// No check here, so any name parses. engineChoiceOf refuses a model given together with
// pocketsphinx.
constexpr Option kModel{.name = "--model",
                        .value = ValueKind::required,
                        .placeholder = "NAME",
                        .help = "whisper のモデル",
                        .fallback = "base、英語だけなら base.en",
                        .toTasks = ToTasks::asGiven};
constexpr Option kNoOptions[] = {
    {.name = "--help", .shortName = "-h", .help = "この説明、または続くコマンドの説明を表示する"},
    {.name = "--version", .help = "版を表示する"},
};

// A row with an optional value must set takesNext, since parseOptions calls it without testing
// whether it is there.
constexpr Option kTranscribe[] = {
    kLanguage,
    {.name = "--speakers",
     .value = ValueKind::optional,
     .placeholder = "[N]",
     .synopsis = "[N|auto]",
     .help = "話者分けをする。N は話者の人数（1〜20）、省略または auto で自動判定",
     .check = checkSpeakers,
     .takesNext = isSpeakerValue},
    kEngine,
    kModel,
    kWindows,
    kJobsDir,
    kHelp,
};

constexpr Option kResume[] = {kWindows, kJobsDir, kHelp};

constexpr Option kList[] = {
    {.name = "--json", .help = "作業を JSON の配列で出力する"},
    kJobsDir,
    kHelp,
};

// mandatory only takes the brackets off in the usage line. parseOptions does not notice a missing
// --format, so the test belongs to its callers.
constexpr Option kExport[] = {
    {.name = "--format",
     .value = ValueKind::required,
     .placeholder = "F",
     .synopsis = "srt|vtt|txt|json",
     .help = "書き出す形式（srt、vtt、txt、json）",
     .check = checkFormat,
     .mandatory = true},
    {.name = "--output",
     .shortName = "-o",
     .value = ValueKind::required,
     .placeholder = "FILE",
     .help = "書き出し先のファイル",
     .fallback = "標準出力"},
    kJobsDir,
    kHelp,
};

constexpr Option kOnlyJobsDir[] = {kJobsDir, kHelp};

constexpr Option kEngines[] = {
    {.name = "--json", .help = "エンジンを JSON の配列で出力する"},
    kJobsDir,
    kHelp,
};

constexpr Option kModels[] = {
    {.name = "--own",
     .help = "import: 自分で用意したモデルを、whisper.cpp が読み込める見出しかを確かめて\n"
             "取り込む"},
    kJobsDir,
    kHelp,
};

// One constant serves as the row's name and as what the dependent rows need, so the two cannot
// drift apart.
constexpr std::string_view kSlurm = "--slurm";

// The order of the rows is the order in the help, and a heading opens a section that lasts until
// the next one, so a new Slurm option belongs below --slurm. Rows without toTasks, such as
// --output and --windows, are not repeated by taskArguments. Language and windows are spelled out
// field by field to give them other help texts.
constexpr Option kBatch[] = {
    {.name = "--recursive", .shortName = "-r", .help = "フォルダの中のフォルダも探す"},
    {.name = "--format",
     .alias = "--export",
     .value = ValueKind::required,
     .placeholder = "LIST",
     .help = "書き出す形式（srt,vtt,txt,json から、コンマで区切って）。録音の隣に書く",
     .check = checkFormats,
     .accumulates = true,
     .toTasks = ToTasks::asGiven},
    {.name = "--output",
     .shortName = "-o",
     .alias = "--out",
     .value = ValueKind::required,
     .placeholder = "DIR",
     .help = "書き出し先のフォルダ（フォルダ構成はそのまま）"},
    {.name = "--overwrite",
     .help = "既存の書き出しを上書きする（既定では残す）",
     .toTasks = ToTasks::asGiven},
    {.name = kLanguage.name,
     .value = kLanguage.value,
     .placeholder = kLanguage.placeholder,
     .synopsis = kLanguage.synopsis,
     .help = "新しい作業の言語",
     .fallback = kLanguage.fallback,
     .check = kLanguage.check,
     .toTasks = kLanguage.toTasks},
    kEngine,
    kModel,
    {.name = "--models-dir",
     .value = ValueKind::required,
     .placeholder = "DIR",
     .help = "whisper のモデルのフォルダ（KOTOVANE_MODELS_DIR でも可）",
     .toTasks = ToTasks::absolutePath},
    {.name = kWindows.name,
     .alias = kWindows.alias,
     .value = kWindows.value,
     .placeholder = kWindows.placeholder,
     .help = "同時に文字起こしする区間の数",
     .fallback = "使えるコアの数、Slurm のタスクでは SLURM_CPUS_PER_TASK",
     .check = kWindows.check},
    {.name = "--json", .help = "録音が終わるごとに JSON を1行、標準出力に書く"},
    kJobsDir,
    kHelp,
    {.name = kSlurm,
     .help = "Slurm のジョブ配列として投入する",
     .heading = "Slurm（--slurm）: 録音の一覧とジョブ配列のスクリプトを作業の保存先の slurm/\n"
                "に書いて sbatch で投入し、Slurm のジョブ ID を表示します。未完了の録音だけを\n"
                "投入します。作業の保存先と録音は全ノードから同じパスで見える必要があります。"},
    {.name = "--files-per-task",
     .value = ValueKind::required,
     .placeholder = "N",
     .help = "タスク一つが受け持つ録音の数",
     .fallback = "1",
     .check = checkCount<1'000'000>},
    {.name = "--partition",
     .value = ValueKind::required,
     .placeholder = "P",
     .help = "Slurm のパーティション",
     .needs = kSlurm},
    {.name = "--time",
     .value = ValueKind::required,
     .placeholder = "T",
     .help = "タスクの時間の上限（30、1:00:00、2-00:00:00 など）",
     .needs = kSlurm},
    {.name = "--cpus-per-task",
     .value = ValueKind::required,
     .placeholder = "N",
     .help = "タスク一つのコアの数",
     .fallback = "4",
     .check = checkCount<4096>,
     .needs = kSlurm},
    {.name = "--mem",
     .value = ValueKind::required,
     .placeholder = "M",
     .help = "タスク一つのメモリ（4G、800M など）",
     .needs = kSlurm},
    {.name = "--array-limit",
     .value = ValueKind::required,
     .placeholder = "K",
     .help = "同時に走るタスクの上限",
     .check = checkCount<1 << 20>,
     .needs = kSlurm},
    {.name = "--account",
     .value = ValueKind::required,
     .placeholder = "A",
     .help = "Slurm のアカウント",
     .needs = kSlurm},
    {.name = "--dry-run", .help = "投入せず、スクリプトを表示する", .needs = kSlurm},
    {.name = "--status",
     .help = "最後に投入したバッチの完了・処理中・待機・失敗の数\n"
             "（squeue・sacct があればその状態も）を表示する",
     .heading = "状態（--status [JOBS_DIR]）:"},
    // A Slurm task's own: its share of the batch's manifest.
    {.name = "--manifest", .value = ValueKind::required, .placeholder = "FILE", .hidden = true},
    {.name = "--task",
     .value = ValueKind::required,
     .placeholder = "N",
     .check = checkTask,
     .hidden = true},
};

// The entry for Command::none must stay first: commands() skips the first entry, and optionsOf
// falls back on it.
constexpr CommandOptions kTables[] = {
    {.command = Command::none,
     .moreUsage = "kotovane COMMAND [OPTIONS]",
     .description = "引数なしで起動するとウィンドウを開きます（FILE "
                    "を渡すとそのファイルを開きます）。",
     .options = kNoOptions,
     .closing = "どのコマンドも --jobs-dir DIR で作業の保存先を変えられます。\n"
                "既定の保存先: $XDG_DATA_HOME/Kotovane/Jobs（~/.local/share/Kotovane/Jobs）\n"
                "各コマンドの詳細: kotovane COMMAND --help\n"
                "\n"
                "終了コード: 0 成功、1 失敗、2 使い方の誤り、130 中断"},
    {.command = Command::transcribe,
     .word = "transcribe",
     .arguments = "FILE...",
     .listing = "transcribe FILE...",
     .summary = "ファイルを順に文字起こしする",
     .description = "ファイルごとに新しい作業を作り、一つずつ文字起こしします。作業の ID "
                    "を標準出力に、\n"
                    "進み具合を標準エラーに表示します。Ctrl-C で中断すると、resume "
                    "で続きから再開できます。",
     .options = kTranscribe},
    {.command = Command::batch,
     .word = "batch",
     .arguments = "PATH...",
     .listing = "batch PATH...",
     .summary = "フォルダの録音をまとめて文字起こしする（Slurm にも投入できる）",
     .moreUsage = "kotovane batch --slurm [SLURM OPTIONS] [OPTIONS] PATH...\n"
                  "kotovane batch --status [JOBS_DIR]",
     .description =
         "フォルダやファイルの録音をまとめて文字起こしします。録音ごとに作業を一つ作り、\n"
         "短い録音は同時にいくつも処理して全コアを使います。完了済みの録音は飛ばし、\n"
         "途中の作業は保存済みの位置から再開します（元のファイルの場所・大きさ・更新日時で\n"
         "照合し、変わったファイルは新しい作業になります）。Ctrl-C で中断し、もう一度\n"
         "実行すると続きから進みます。すべて完了したときだけ終了コードが 0 です。",
     .options = kBatch,
     .listsOptions = false,
     .usageOptions = "[OPTIONS]"},
    {.command = Command::resume,
     .word = "resume",
     .arguments = "ID",
     .listing = "resume ID",
     .summary = "中断した作業を保存済みの位置から再開する",
     .description = "中断した作業を保存済みの位置から再開します。",
     .options = kResume},
    {.command = Command::list,
     .word = "list",
     .listing = "list",
     .summary = "作業の一覧を表示する",
     .description = "作業を新しい順に一行ずつ表示します: "
                    "ID、保存済みの進み具合、長さ、ファイル名。",
     .options = kList},
    {.command = Command::exportTranscript,
     .word = "export",
     .arguments = "ID",
     .listing = "export ID --format F",
     .summary = "文字起こしを SRT・VTT・TXT・JSON で書き出す",
     .description = "文字起こしを SRT 字幕、WebVTT 字幕、時刻付きテキスト、または単語ごとの時刻と"
                    "話者を含む JSON で書き出します。--output がなければ標準出力へ。",
     .options = kExport},
    {.command = Command::renameSpeaker,
     .word = "rename-speaker",
     .arguments = "ID NUMBER NAME",
     .listing = "rename-speaker ID N NAME",
     .summary = "話者 N に名前を付ける",
     .description = "表示上の話者番号 NUMBER に名前を付けます。空の名前で名前を外します。",
     .options = kOnlyJobsDir},
    {.command = Command::remove,
     .word = "delete",
     .arguments = "ID",
     .listing = "delete ID",
     .summary = "作業を削除する（元のファイルは残ります）",
     .description = "作業の保存ファイルを削除します。元の音声・動画ファイルは削除しません。",
     .options = kOnlyJobsDir},
    {.command = Command::engines,
     .word = "engines",
     .listing = "engines",
     .summary = "音声認識エンジンとそのモデルを表示する",
     .description =
         "音声認識エンジンごとに、使えるかどうか（使えない理由）、言語、モデルを表示します。\n"
         "whisper.cpp の whisper-cli は KOTOVANE_WHISPER、なければ PATH から探します。",
     .options = kEngines},
    {.command = Command::models,
     .word = "models",
     .arguments = "[list]",
     .listing = "models ACTION",
     .summary = "whisper.cpp のモデルを管理する（list、download NAME、import FILE、remove NAME）",
     .moreUsage = "kotovane models download NAME\n"
                  "kotovane models import [--own] FILE\n"
                  "kotovane models remove NAME",
     .description =
         "whisper.cpp "
         "のモデルを一覧し、ダウンロードし、手元のファイルから取り込み、削除します。\n"
         "取り込むファイルはモデル一覧のチェックサムで確かめます。自分で用意したモデル"
         "（同じ大きさの調整済みモデルなど）は --own を付けると、whisper.cpp が読み込める"
         "見出しかを確かめて取り込みます。\n"
         "保存先: $XDG_DATA_HOME/Kotovane/Models（~/.local/share/Kotovane/Models）",
     .options = kModels,
     .listsOptions = false},
};

// Missing short names and aliases are empty texts; without the tests for that, an empty word would
// match them.
bool names(const Option& option, std::string_view word) {
    return word == option.name || (!option.shortName.empty() && word == option.shortName) ||
           (!option.alias.empty() && word == option.alias);
}

// Null when the table has no such option. The pointer leads into the constant tables, so parsed
// values may keep it.
const Option* find(const CommandOptions& table, std::string_view word) {
    for (const Option& option : table.options) {
        if (names(option, word)) return &option;
    }
    return nullptr;
}

// "--name=value" split at its first "=": false for any other word.
bool splitInline(const std::string& word, std::string& name, std::optional<std::string>& value) {
    // Only the first equals sign splits: --output=a=b gives the value a=b, and --output= gives an
    // empty value that still counts as given. -o=x is not split. On false, name and value are
    // untouched, which parseOptions relies on.
    const auto equals = word.find('=');
    if (word.rfind("--", 0) != 0 || equals == std::string::npos) return false;
    name = word.substr(0, equals);
    value = word.substr(equals + 1);
    return true;
}

// The option's words in the usage line: "[--language en-US|ja-JP]".
std::string synopsisOf(const Option& option) {
    std::string text(option.name);
    // The usage line prefers the spelled-out choices; labelOf uses the shorter placeholder for the
    // list below it.
    const std::string_view value = option.synopsis.empty() ? option.placeholder : option.synopsis;
    if (option.value != ValueKind::none) text += " " + std::string(value);
    return option.mandatory ? text : "[" + text + "]";
}

// The columns text takes on a terminal: two for a character of three or four bytes
// (the Japanese ones), one for any other.
std::size_t columnsOf(std::string_view text) {
    // Counts at the first byte of each character, so the bytes 80 to BF add nothing. 話者 3 takes 2
    // + 2 + 1 + 1 = 6 columns.
    std::size_t columns = 0;
    for (unsigned char byte : text) {
        if (byte < 0x80) {
            ++columns;
        } else if (byte >= 0xE0) {
            columns += 2;
        } else if (byte >= 0xC0) {
            ++columns;
        }
    }
    return columns;
}

// The option's label in the help's list: "--output, -o FILE".
std::string labelOf(const Option& option) {
    // The alias is left out, so an alternative spelling is accepted without being shown in the
    // help.
    std::string label(option.name);
    if (!option.shortName.empty()) label += ", " + std::string(option.shortName);
    if (option.value != ValueKind::none) label += " " + std::string(option.placeholder);
    return label;
}

// The first line gets no indent, because callers have already put a label or their own spaces
// before it. The lines a and b with an indent of two spaces come out as a, then b after two
// spaces, each ended by a newline.
void appendLines(std::string& out, std::string_view text, std::string_view indent) {
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find('\n', start);
        if (start > 0) out += indent;
        out += text.substr(start, end == std::string_view::npos ? end : end - start);
        out += '\n';
        if (end == std::string_view::npos) return;
        start = end + 1;
    }
}

// The table's options, one a line: the label, then its help in a column.
void appendOptionList(std::string& out, const CommandOptions& table) {
    // The first pass finds the widest visible label, so hidden rows do not widen the column. For
    // export that is the 17 characters of --output, -o FILE: width becomes 19 and help starts
    // after 21 columns. Bytes equal columns here only because labels are ASCII.
    std::size_t width = 0;
    for (const Option& option : table.options) {
        if (!option.hidden) width = std::max(width, labelOf(option).size());
    }
    width = std::min<std::size_t>(width, 20) + 2;
    const std::string helpIndent(2 + width, ' ');
    for (const Option& option : table.options) {
        if (option.hidden) continue;
        if (!option.heading.empty()) {
            out += "\n";
            appendLines(out, option.heading, "");
        } else if (&option == table.options.data()) {
            // For programHelp this newline ends the line of the options title; for helpText it
            // makes the blank line after the description.
            out += "\n";
        }
        std::string line = "  " + labelOf(option);
        line.resize(std::max(line.size() + 2, helpIndent.size()), ' ');
        std::string help(option.help);
        if (!option.fallback.empty()) {
            const std::string fallback = "（既定: " + std::string(option.fallback) + "）";
            const auto lastLine = help.rfind('\n');
            // The column at which the help's last line ends. A help of one line starts after its
            // label; a later line starts at the indent.
            const std::size_t before = lastLine == std::string::npos
                                           ? line.size() + columnsOf(help)
                                           : helpIndent.size() + columnsOf(help.substr(lastLine));
            // The default moves to a line of its own when it would pass 90 columns: 60 taken and
            // 31 more makes 91, so it breaks. appendLines then indents that line.
            help += (before + columnsOf(fallback) > 90 ? "\n" : "") + fallback;
        }
        out += line;
        appendLines(out, help, helpIndent);
    }
}

std::string programHelp(const CommandOptions& table) {
    std::string out = "使い方: kotovane [FILE]\n";
    appendLines(out, "       " + std::string(table.moreUsage), "       ");
    out += "\n";
    appendLines(out, table.description, "");
    out += "\nコマンド:\n";
    for (const CommandOptions& command : commands()) {
        std::string line = "  " + std::string(command.listing);
        // Summaries start at column 27, which is just the longest listing, rename-speaker ID N
        // NAME, with its two leading spaces and one after it. A longer one would push only its own
        // summary to the right.
        line.resize(std::max<std::size_t>(line.size() + 1, 27), ' ');
        out += line + std::string(command.summary) + "\n";
    }
    out += "\nオプション:";
    appendOptionList(out, table);
    out += "\n";
    appendLines(out, table.closing, "");
    return out;
}

}  // namespace

std::span<const CommandOptions> commands() {
    // Leaves out the program's own table, which has no command word and no line in the list of
    // commands.
    return std::span(kTables).subspan(1);
}

const CommandOptions& optionsOf(Command command) {
    for (const CommandOptions& table : kTables) {
        if (table.command == command) return table;
    }
    // A command without a table gets the program's, so a caller has a table in every case.
    return kTables[0];
}

// The word must match exactly. none doubles as the answer for an unknown word, which wantsTerminal
// tests for.
Command commandNamed(std::string_view word) {
    for (const CommandOptions& table : commands()) {
        if (word == table.word) return table.command;
    }
    return Command::none;
}

// Ask by the long name: an option typed as -o is stored with its row and found as --output only.
bool OptionValues::has(std::string_view name) const {
    return std::any_of(given.begin(), given.end(),
                       [&](const Given& g) { return g.option->name == name; });
}

// Searches from the end, so a repeated option overrides the earlier one. Nothing comes back both
// for an option not given and for one given without a value, such as a bare --speakers; has tells
// the two apart.
std::optional<std::string> OptionValues::last(std::string_view name) const {
    for (auto g = given.rbegin(); g != given.rend(); ++g) {
        if (g->option->name == name) return g->value;
    }
    return std::nullopt;
}

// Values in the order typed; an option given without a value adds nothing, so the result may be
// empty even where has is true.
std::vector<std::string> OptionValues::all(std::string_view name) const {
    std::vector<std::string> values;
    for (const Given& g : given) {
        if (g.option->name == name && g.value) values.push_back(*g.value);
    }
    return values;
}

OptionValues parseOptions(const CommandOptions& table, const std::vector<std::string>& words,
                          std::size_t first) {
    OptionValues values;
    // Only the address is kept, so the table must outlive the result; those in kTables last as
    // long as the program.
    values.table = &table;
    bool onlyPositional = false;
    for (std::size_t i = first; i < words.size(); ++i) {
        const std::string& word = words[i];
        // A lone dash is an ordinary word, as it commonly stands for a standard stream. The test
        // for an empty word has to come before word[0] is compared.
        if (onlyPositional || word.empty() || word[0] != '-' || word == "-") {
            values.positional.push_back(word);
            continue;
        }
        if (word == "--") {
            onlyPositional = true;
            continue;
        }
        // Stays the whole word unless splitInline finds a value in it.
        std::string name = word;
        std::optional<std::string> inlineValue;
        splitInline(word, name, inlineValue);
        const Option* option = find(table, name);
        if (!option) {
            // Tells a misplaced option from an unknown one: list --format srt is answered with
            // "not for this command", because export has a --format.
            for (const CommandOptions& other : kTables) {
                if (find(other, name)) throw UsageError(name + " はこのコマンドでは使えません");
            }
            throw UsageError("不明なオプションです: " + word);
        }
        OptionValues::Given given{option, name, std::nullopt};
        switch (option->value) {
            case ValueKind::none:
                if (inlineValue) throw UsageError(name + " は値を取りません");
                break;
            case ValueKind::required:
                if (inlineValue) {
                    given.value = std::move(inlineValue);
                } else if (i + 1 < words.size()) {
                    // The next word is taken whatever it looks like, so a value may begin with a
                    // dash. Advancing i keeps it from being read again as an option or a file.
                    given.value = words[++i];
                } else {
                    throw UsageError(name + " に値がありません");
                }
                break;
            // The next word is only looked at until takesNext accepts it. In --speakers a.mp3 it
            // is left alone, and the following turn files it as positional.
            case ValueKind::optional:
                if (inlineValue) {
                    given.value = std::move(inlineValue);
                } else if (i + 1 < words.size() && option->takesNext(words[i + 1])) {
                    given.value = words[++i];
                }
                break;
        }
        // Runs before the option is stored, so each value in the result has passed its row's
        // check. An optional value that was left out is not checked.
        if (given.value && option->check) option->check(name, *given.value);
        values.given.push_back(std::move(given));
    }
    return values;
}

std::string helpText(const CommandOptions& table) {
    if (table.command == Command::none) return programHelp(table);
    const std::string command = "kotovane " + std::string(table.word);
    std::string out = "使い方: " + command;
    // The 8 is the width of the usage title: three wide characters, a colon and a space. For
    // kotovane list, 13 characters, the first line starts at column 21 and wrapped lines are
    // indented by 22.
    const std::string indent(8 + command.size() + 1, ' ');
    std::size_t column = 8 + command.size();
    const auto add = [&](const std::string& item) {
        // Items move to the next line whole, so an option is not torn from its value. size()
        // counts bytes, which fits because usage words are ASCII.
        if (column + 1 + item.size() > 90) {
            out += "\n" + indent + item;
            column = indent.size() + item.size();
        } else {
            out += " " + item;
            column += 1 + item.size();
        }
    };
    if (table.listsOptions) {
        for (const Option& option : table.options) {
            // --help is left out of the usage line since the commands share it; it still appears
            // in the list below.
            if (!option.hidden && option.name != "--help") add(synopsisOf(option));
        }
    } else if (!table.usageOptions.empty()) {
        add(std::string(table.usageOptions));
    }
    if (!table.arguments.empty()) add(std::string(table.arguments));
    out += "\n";
    if (!table.moreUsage.empty())
        appendLines(out, "       " + std::string(table.moreUsage), "       ");
    out += "\n";
    appendLines(out, table.description, "");

    appendOptionList(out, table);
    if (!table.closing.empty()) {
        out += "\n";
        appendLines(out, table.closing, "");
    }
    return out;
}

// Nothing when neither option is given, which leaves the engine open. A model alone means whisper,
// so --model base gives whisper with base, while --engine pocketsphinx --model base is a usage
// error.
std::optional<EngineChoice> engineChoiceOf(const OptionValues& values) {
    const auto engine = values.last("--engine");
    auto model = values.last("--model");
    if (!engine && !model) return std::nullopt;
    const EngineChoice choice{engine ? *parseEngine(*engine) : Engine::whisper, std::move(model)};
    if (choice.engine == Engine::pocketSphinx && choice.model)
        throw UsageError("--model は whisper のモデルです（--engine whisper）");
    return choice;
}

// Rebuilds a command line for the tasks from the rows marked with toTasks. Words come out in the
// table's order and under the long names, whatever was typed, and nothing comes out for values
// that were never parsed.
std::vector<std::string> taskArguments(const OptionValues& values,
                                       std::string (*absolute)(const std::string& path)) {
    std::vector<std::string> words;
    if (!values.table) return words;
    for (const Option& option : values.table->options) {
        if (option.toTasks == ToTasks::no || !values.has(option.name)) continue;
        const std::string name(option.name);
        if (option.value == ValueKind::none) {
            words.push_back(name);
            continue;
        }
        // A list is every value given; any other option its last.
        std::vector<std::string> given = values.all(option.name);
        // back() needs at least one value. That holds because the rows passed on that take a value
        // all require one. --language en-US --language ja-JP passes on ja-JP alone, while --format
        // srt --format vtt passes on both.
        if (!option.accumulates) given = {given.back()};
        for (const std::string& value : given) {
            words.push_back(name);
            // A relative path would depend on the directory a task starts in. Name and value go as
            // separate words, which parseOptions joins again even if the value begins with a dash.
            words.push_back(option.toTasks == ToTasks::absolutePath ? absolute(value) : value);
        }
    }
    return words;
}

}  // namespace kotovane::cli
