#include "cli/Arguments.h"

#include <charconv>

namespace kotovane::cli {

namespace {

struct CommandName {
    const char* word;
    Command command;
};

constexpr CommandName kCommands[] = {
    {"transcribe", Command::transcribe},
    {"resume", Command::resume},
    {"list", Command::list},
    {"export", Command::exportTranscript},
    {"rename-speaker", Command::renameSpeaker},
    {"delete", Command::remove},
    {"engines", Command::engines},
    {"models", Command::models},
};

std::optional<std::int64_t> parseInteger(const std::string& text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

bool isSpeakerValue(const std::string& word) {
    if (word == "auto") return true;
    auto value = parseInteger(word);
    return value.has_value();
}

}  // namespace

bool splitInline(const std::string& word, std::string& name, std::optional<std::string>& value) {
    auto equals = word.find('=');
    if (word.rfind("--", 0) != 0 || equals == std::string::npos) return false;
    name = word.substr(0, equals);
    value = word.substr(equals + 1);
    return true;
}

Command commandNamed(const std::string& word) {
    for (const auto& entry : kCommands) {
        if (word == entry.word) return entry.command;
    }
    return Command::none;
}

Arguments parseArguments(const std::vector<std::string>& words) {
    Arguments arguments;
    std::size_t i = 0;
    if (i < words.size()) {
        const std::string& first = words[i];
        if (first == "--help" || first == "-h") {
            arguments.help = true;
            ++i;
            if (i < words.size()) arguments.command = commandNamed(words[i]);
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
        ++i;
    }
    const Command command = arguments.command;
    bool onlyPositional = false;

    auto takeValue = [&](const std::string& name, std::optional<std::string>& inlineValue) {
        if (inlineValue) {
            std::string value = *inlineValue;
            inlineValue.reset();
            return value;
        }
        if (i + 1 >= words.size()) throw UsageError(name + " に値がありません");
        return words[++i];
    };
    auto allowed = [&](const std::string& name, std::initializer_list<Command> commands) {
        for (Command c : commands) {
            if (c == command) return;
        }
        throw UsageError(name + " はこのコマンドでは使えません");
    };

    for (; i < words.size(); ++i) {
        std::string word = words[i];
        if (onlyPositional || word.empty() || word[0] != '-' || word == "-") {
            arguments.positional.push_back(word);
            continue;
        }
        if (word == "--") {
            onlyPositional = true;
            continue;
        }
        std::string name = word;
        std::optional<std::string> inlineValue;
        splitInline(word, name, inlineValue);

        if (name == "--help" || name == "-h") {
            arguments.help = true;
        } else if (name == "--jobs-dir") {
            arguments.jobsDirectory = std::filesystem::path(takeValue(name, inlineValue));
        } else if (name == "--language") {
            allowed(name, {Command::transcribe});
            std::string value = takeValue(name, inlineValue);
            if (value != "en-US" && value != "ja-JP") {
                throw UsageError("--language は en-US か ja-JP です: " + value);
            }
            arguments.language = value;
        } else if (name == "--speakers") {
            allowed(name, {Command::transcribe});
            std::string value = "auto";
            if (inlineValue) {
                value = *inlineValue;
                inlineValue.reset();
            } else if (i + 1 < words.size() && isSpeakerValue(words[i + 1])) {
                value = words[++i];
            }
            if (value == "auto") {
                arguments.speakers = 0;
            } else {
                auto count = parseInteger(value);
                if (!count || *count < 1 || *count > 20) {
                    throw UsageError("--speakers は 1 から 20 の数か auto です: " + value);
                }
                arguments.speakers = *count;
            }
        } else if (name == "--workers") {
            allowed(name, {Command::transcribe, Command::resume});
            std::string value = takeValue(name, inlineValue);
            auto count = parseInteger(value);
            if (!count || *count < 1 || *count > 1024) {
                throw UsageError("--workers は 1 以上の数です: " + value);
            }
            arguments.workers = static_cast<unsigned>(*count);
        } else if (name == "--engine") {
            allowed(name, {Command::transcribe});
            std::string value = takeValue(name, inlineValue);
            arguments.engine = parseEngine(value);
            if (!arguments.engine) {
                throw UsageError("--engine は pocketsphinx か whisper です: " + value);
            }
        } else if (name == "--model") {
            allowed(name, {Command::transcribe});
            arguments.model = takeValue(name, inlineValue);
        } else if (name == "--json") {
            allowed(name, {Command::list, Command::engines});
            arguments.json = true;
        } else if (name == "--own") {
            allowed(name, {Command::models});
            arguments.ownModel = true;
        } else if (name == "--format") {
            allowed(name, {Command::exportTranscript});
            std::string value = takeValue(name, inlineValue);
            arguments.format = parseExportKind(value);
            if (!arguments.format) {
                throw UsageError("--format は srt、vtt、txt、json のどれかです: " + value);
            }
        } else if (name == "-o" || name == "--output") {
            allowed(name, {Command::exportTranscript});
            arguments.output = std::filesystem::path(takeValue(name, inlineValue));
        } else {
            throw UsageError("不明なオプションです: " + word);
        }
        if (inlineValue) throw UsageError(name + " は値を取りません");
    }
    if (arguments.help) return arguments;

    const auto count = arguments.positional.size();
    switch (command) {
        case Command::none:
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
            if (!parseInteger(arguments.positional[1])) {
                throw UsageError("話者の番号は整数です: " + arguments.positional[1]);
            }
            break;
    }
    if (arguments.engine == Engine::pocketSphinx && arguments.model)
        throw UsageError("--model は whisper のモデルです（--engine whisper）");
    return arguments;
}

std::string helpText(Command command) {
    switch (command) {
        case Command::none:
            return "使い方: kotovane [FILE]\n"
                   "       kotovane COMMAND [OPTIONS]\n"
                   "\n"
                   "引数なしで起動するとウィンドウを開きます（FILE "
                   "を渡すとそのファイルを開きます）。\n"
                   "\n"
                   "コマンド:\n"
                   "  transcribe FILE...       ファイルを順に文字起こしする\n"
                   "  batch PATH...            フォルダの録音をまとめて文字起こしする（Slurm "
                   "にも投入できる）\n"
                   "  resume ID                中断した作業を保存済みの位置から再開する\n"
                   "  list                     作業の一覧を表示する\n"
                   "  export ID --format F     文字起こしを SRT・VTT・TXT・JSON で書き出す\n"
                   "  rename-speaker ID N NAME 話者 N に名前を付ける\n"
                   "  delete ID                作業を削除する（元のファイルは残ります）\n"
                   "  engines                  音声認識エンジンとそのモデルを表示する\n"
                   "  models ACTION            whisper.cpp のモデルを管理する"
                   "（list、download NAME、import FILE、remove NAME）\n"
                   "\n"
                   "どのコマンドも --jobs-dir DIR で作業の保存先を変えられます。\n"
                   "既定の保存先: $XDG_DATA_HOME/Kotovane/Jobs（~/.local/share/Kotovane/Jobs）\n"
                   "各コマンドの詳細: kotovane COMMAND --help\n"
                   "\n"
                   "終了コード: 0 成功、1 失敗、2 使い方の誤り、130 中断\n";
        case Command::transcribe:
            return "使い方: kotovane transcribe [--language en-US|ja-JP] [--speakers [N|auto]]\n"
                   "                          [--engine pocketsphinx|whisper] [--model NAME]\n"
                   "                          [--workers N] [--jobs-dir DIR] FILE...\n"
                   "\n"
                   "ファイルごとに新しい作業を作り、一つずつ文字起こしします。作業の ID "
                   "を標準出力に、\n"
                   "進み具合を標準エラーに表示します。Ctrl-C で中断すると、resume "
                   "で続きから再開できます。\n"
                   "\n"
                   "  --language L      認識する言語（既定: ja-JP）\n"
                   "  --speakers [N]    話者を分ける。N は 1〜20、省略または auto で自動判定\n"
                   "  --engine E        音声認識エンジン（既定: ja-JP は whisper、en-US は "
                   "pocketsphinx）\n"
                   "  --model NAME      whisper のモデル（既定: base、英語だけなら base.en）\n"
                   "  --jobs-dir DIR    作業の保存先\n"
                   "  --workers N       同時に文字起こしする区間の数（既定: CPU コアの数）\n";
        case Command::resume:
            return "使い方: kotovane resume ID [--workers N] [--jobs-dir DIR]\n"
                   "\n"
                   "中断した作業を保存済みの位置から再開します。\n";
        case Command::list:
            return "使い方: kotovane list [--jobs-dir DIR] [--json]\n"
                   "\n"
                   "作業を新しい順に一行ずつ表示します: "
                   "ID、保存済みの進み具合、長さ、ファイル名。\n"
                   "  --json    作業を JSON の配列で出力する\n";
        case Command::exportTranscript:
            return "使い方: kotovane export ID --format srt|vtt|txt|json [-o FILE] [--jobs-dir "
                   "DIR]\n"
                   "\n"
                   "文字起こしを SRT 字幕、WebVTT 字幕、時刻付きテキスト、または単語ごとの時刻と"
                   "話者を含む JSON で書き出します。-o がなければ標準出力へ。\n";
        case Command::renameSpeaker:
            return "使い方: kotovane rename-speaker ID NUMBER NAME [--jobs-dir DIR]\n"
                   "\n"
                   "表示上の話者番号 NUMBER に名前を付けます。空の名前で名前を外します。\n";
        case Command::engines:
            return "使い方: kotovane engines [--json]\n"
                   "\n"
                   "音声認識エンジンごとに、使えるかどうか（使えない理由）、言語、モデルを表示しま"
                   "す。\n"
                   "whisper.cpp の whisper-cli は KOTOVANE_WHISPER、なければ PATH から探します。\n";
        case Command::models:
            return "使い方: kotovane models [list]\n"
                   "       kotovane models download NAME\n"
                   "       kotovane models import [--own] FILE\n"
                   "       kotovane models remove NAME\n"
                   "\n"
                   "whisper.cpp "
                   "のモデルを一覧し、ダウンロードし、手元のファイルから取り込み、削除します。\n"
                   "取り込むファイルはモデル一覧のチェックサムで確かめます。自分で用意したモデル"
                   "（同じ大きさの調整済みモデルなど）は --own を付けると、whisper.cpp が読み込める"
                   "見出しかを確かめて取り込みます。\n"
                   "保存先: $XDG_DATA_HOME/Kotovane/Models（~/.local/share/Kotovane/Models）\n";
        case Command::remove:
            return "使い方: kotovane delete ID [--jobs-dir DIR]\n"
                   "\n"
                   "作業の保存ファイルを削除します。元の音声・動画ファイルは削除しません。\n";
    }
    return {};
}

}  // namespace kotovane::cli
