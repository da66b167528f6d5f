#include "cli/BatchCommand.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>
#include <utility>

#include "batch/BatchRun.h"
#include "batch/BatchStatus.h"
#include "batch/Manifest.h"
#include "batch/Recordings.h"
#include "batch/SlurmScript.h"
#include "cli/Arguments.h"
#include "cli/Output.h"
#include "core/Cores.h"
#include "core/Errors.h"
#include "core/FileWrites.h"
#include "core/Paths.h"
#include "speech/SpeechEngines.h"
#include "store/FileUrl.h"
#include "store/JobStore.h"
#include "store/JsonWriter.h"
#include "transcript/Clock.h"

namespace kotovane::cli {

namespace {

namespace fs = std::filesystem;
using namespace kotovane::batch;

enum class BatchMode { local, slurm, status, task };

struct BatchArguments {
    BatchMode mode = BatchMode::local;
    bool help = false;
    std::vector<fs::path> inputs;
    std::optional<fs::path> jobsDirectory;
    bool recursive = false;
    std::vector<ExportKind> exports;
    std::optional<fs::path> out;
    bool overwrite = false;
    std::optional<std::string> language;
    std::optional<std::string> engine;
    std::optional<std::string> model;
    std::optional<fs::path> modelsDirectory;
    std::optional<unsigned> workers;
    bool json = false;
    bool dryRun = false;
    SlurmOptions slurm;
    std::optional<fs::path> manifest;
    std::optional<std::size_t> task;
};

std::optional<std::int64_t> integerOf(const std::string& text) {
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
    return value;
}

std::int64_t countOption(const std::string& name, const std::string& value, std::int64_t most) {
    auto count = integerOf(value);
    if (!count || *count < 1 || *count > most) {
        throw UsageError(name + " は 1 以上の数です: " + value);
    }
    return *count;
}

BatchArguments parseBatch(const std::vector<std::string>& words) {
    BatchArguments arguments;
    bool onlyPositional = false;
    std::set<std::string> slurmOnly;
    for (std::size_t i = 1; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (onlyPositional || word.empty() || word[0] != '-' || word == "-") {
            arguments.inputs.emplace_back(word);
            continue;
        }
        if (word == "--") {
            onlyPositional = true;
            continue;
        }
        std::string name = word;
        std::optional<std::string> inlineValue;
        splitInline(word, name, inlineValue);
        const auto value = [&] {
            if (inlineValue) return *std::exchange(inlineValue, std::nullopt);
            if (i + 1 >= words.size()) throw UsageError(name + " に値がありません");
            return words[++i];
        };
        if (name == "--help" || name == "-h") {
            arguments.help = true;
        } else if (name == "--slurm") {
            arguments.mode = BatchMode::slurm;
        } else if (name == "--status") {
            arguments.mode = BatchMode::status;
        } else if (name == "--manifest") {
            arguments.mode = BatchMode::task;
            arguments.manifest = fs::path(value());
        } else if (name == "--task") {
            const std::string task = value();
            const auto number = integerOf(task);
            if (!number || *number < 0) throw UsageError("--task は 0 以上の数です: " + task);
            arguments.task = static_cast<std::size_t>(*number);
        } else if (name == "--jobs-dir") {
            arguments.jobsDirectory = fs::path(value());
        } else if (name == "--recursive" || name == "-r") {
            arguments.recursive = true;
        } else if (name == "--export") {
            std::string list = value();
            std::stringstream names(list);
            for (std::string part; std::getline(names, part, ',');) {
                auto kind = exportKindNamed(part);
                if (!kind) throw UsageError("--export は srt、vtt、txt、json です: " + part);
                if (std::find(arguments.exports.begin(), arguments.exports.end(), *kind) ==
                    arguments.exports.end())
                    arguments.exports.push_back(*kind);
            }
        } else if (name == "--out") {
            arguments.out = fs::path(value());
        } else if (name == "--overwrite") {
            arguments.overwrite = true;
        } else if (name == "--language") {
            std::string language = value();
            if (language != "en-US" && language != "ja-JP") {
                throw UsageError("--language は en-US か ja-JP です: " + language);
            }
            arguments.language = language;
        } else if (name == "--engine") {
            std::string engine = value();
            if (!parseEngine(engine)) {
                throw UsageError("--engine は pocketsphinx か whisper です: " + engine);
            }
            arguments.engine = engine;
        } else if (name == "--model") {
            arguments.model = value();
        } else if (name == "--models-dir") {
            arguments.modelsDirectory = fs::path(value());
        } else if (name == "--workers") {
            arguments.workers = static_cast<unsigned>(countOption(name, value(), 1024));
        } else if (name == "--json") {
            arguments.json = true;
        } else if (name == "--dry-run") {
            arguments.dryRun = true;
            slurmOnly.insert(name);
        } else if (name == "--files-per-task") {
            arguments.slurm.filesPerTask =
                static_cast<std::size_t>(countOption(name, value(), 1'000'000));
        } else if (name == "--partition") {
            arguments.slurm.partition = value();
            slurmOnly.insert(name);
        } else if (name == "--time") {
            arguments.slurm.time = value();
            slurmOnly.insert(name);
        } else if (name == "--cpus-per-task") {
            arguments.slurm.cpusPerTask = static_cast<unsigned>(countOption(name, value(), 4096));
            slurmOnly.insert(name);
        } else if (name == "--mem") {
            arguments.slurm.mem = value();
            slurmOnly.insert(name);
        } else if (name == "--array-limit") {
            arguments.slurm.arrayLimit = static_cast<unsigned>(countOption(name, value(), 1 << 20));
            slurmOnly.insert(name);
        } else if (name == "--account") {
            arguments.slurm.account = value();
            slurmOnly.insert(name);
        } else {
            throw UsageError("不明なオプションです: " + word);
        }
        if (inlineValue) throw UsageError(name + " は値を取りません");
    }
    if (arguments.help) return arguments;
    if (arguments.mode != BatchMode::slurm && !slurmOnly.empty()) {
        throw UsageError(*slurmOnly.begin() + " は --slurm と一緒に使います");
    }
    if (arguments.mode == BatchMode::slurm) {
        if (auto error = slurmOptionError(arguments.slurm)) throw UsageError(*error);
    }
    if ((arguments.mode == BatchMode::local || arguments.mode == BatchMode::slurm) &&
        arguments.inputs.empty()) {
        throw UsageError("録音のファイルかフォルダを指定してください");
    }
    if (arguments.mode == BatchMode::status && arguments.inputs.size() > 1) {
        throw UsageError("--status には作業の保存先を一つだけ指定します");
    }
    if (arguments.mode == BatchMode::task && !arguments.inputs.empty()) {
        throw UsageError("--manifest には録音を指定しません");
    }
    return arguments;
}

fs::path absolutePath(const fs::path& path) {
    std::error_code ignored;
    fs::path absolute = fs::absolute(path, ignored);
    return absolute.empty() ? path : absolute.lexically_normal();
}

fs::path prepareJobsDirectory(const std::optional<fs::path>& named) {
    if (!named) return JobStore::jobsDirectory();
    const fs::path directory = absolutePath(*named);
    JobStore::createPrivateDirectory(directory);
    return directory;
}

// The windows in flight: --workers, else the cores Slurm gave the task, else this
// process's cores.
unsigned windowsFor(const BatchArguments& arguments) {
    if (arguments.workers) return *arguments.workers;
    if (const char* cpus = std::getenv("SLURM_CPUS_PER_TASK")) {
        if (auto count = integerOf(cpus); count && *count > 0 && *count <= 4096) {
            return static_cast<unsigned>(*count);
        }
    }
    return usableCores();
}

std::optional<fs::path> modelsDirectoryFor(const BatchArguments& arguments) {
    // Without it the models folder's default applies, KOTOVANE_MODELS_DIR included
    // (which Slurm's tasks inherit with the rest of the environment).
    if (arguments.modelsDirectory) return absolutePath(*arguments.modelsDirectory);
    return std::nullopt;
}

std::string hoursText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds / 3600.0);
    return text;
}

std::string jsonLine(const FileResult& result) {
    JsonWriter out(256, "結果を書き出せません");
    out.key("{\"id\":");
    if (result.job) {
        out.string(result.job->string());
    } else {
        out.raw("null");
    }
    out.key(",\"source\":");
    out.string(fileURLFromPath(result.recording.source));
    out.key(",\"status\":");
    out.string(statusName(result.status));
    out.key(",\"seconds\":");
    out.number(result.seconds, "seconds");
    out.key(",\"words\":");
    out.integer(static_cast<std::int64_t>(result.words));
    out.key(",\"message\":");
    out.string(result.message);
    out.raw("}\n");
    return out.take();
}

// The batch's display: one progress line on standard error (redrawn in place on a
// terminal, a plain line whenever a file ends otherwise), a line per file, the JSON
// lines on standard output. The batch's own thread.
class BatchDisplay final : public BatchEvents {
  public:
    BatchDisplay(bool json, std::optional<fs::path> outcomes)
        : json_(json), interactive_(::isatty(STDERR_FILENO) == 1), outcomes_(std::move(outcomes)) {}

    void progressed(const BatchProgress& progress) override {
        last_ = progress;
        if (interactive_) draw();
    }
    void fileEnded(const FileResult& result) override {
        clear();
        // A file name (also inside a message) may hold a newline or a terminal's escape.
        const std::string line =
            escapedField(result.recording.source.string()) + ": " + escapedField(result.message);
        if (result.status == FileStatus::failed || result.status == FileStatus::busy) {
            printError(line);
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        if (json_) {
            const std::string line = jsonLine(result);
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
        }
        if (outcomes_) {
            try {
                appendOutcome(*outcomes_, result.status, result.recording.source);
            } catch (const std::exception& error) {
                printError(userMessage(error));
            }
        }
        if (!interactive_ && result.status != FileStatus::interrupted) {
            std::fprintf(stderr, "%s\n", lineText().c_str());
        }
        if (interactive_) draw();
    }
    void finish() { clear(); }

  private:
    std::string lineText() const {
        std::string text = "ファイル " + std::to_string(last_.done) + "/" +
                           std::to_string(last_.total) + " 完了・" + std::to_string(last_.running) +
                           " 処理中・" + std::to_string(last_.failed) + " 失敗・" +
                           hoursText(last_.secondsDone) + " 時間分・経過 " +
                           clockString(last_.elapsed);
        if (last_.timeLeft) text += "・残り " + clockString(*last_.timeLeft);
        return text;
    }
    void draw() {
        std::fprintf(stderr, "\r\033[K%s", lineText().c_str());
        std::fflush(stderr);
        open_ = true;
    }
    void clear() {
        if (!open_) return;
        std::fputs("\r\033[K", stderr);
        open_ = false;
    }

    const bool json_;
    const bool interactive_;
    const std::optional<fs::path> outcomes_;
    BatchProgress last_;
    bool open_ = false;
};

int summarize(const std::vector<FileResult>& results, std::size_t skipped, bool interrupted) {
    std::map<FileStatus, std::size_t> counts;
    for (const FileResult& result : results) ++counts[result.status];
    std::fprintf(stderr,
                 "まとめ: 完了 %zu・完了済み %zu・失敗 %zu・ほかで処理中 %zu・中断 %zu"
                 "（対象外 %zu）\n",
                 counts[FileStatus::finished], counts[FileStatus::alreadyFinished],
                 counts[FileStatus::failed], counts[FileStatus::busy],
                 counts[FileStatus::interrupted], skipped);
    if (interrupted || counts[FileStatus::interrupted] > 0) return kInterrupted;
    return counts[FileStatus::failed] + counts[FileStatus::busy] > 0 ? kFailure : kSuccess;
}

BatchOptions batchOptionsFor(const BatchArguments& arguments, const fs::path& jobs,
                             int interruptDescriptor) {
    BatchOptions options;
    options.jobsDirectory = jobs;
    options.windows = windowsFor(arguments);
    if (arguments.language) options.language = *arguments.language;
    options.engine = arguments.engine;
    options.model = arguments.model;
    if (auto models = modelsDirectoryFor(arguments)) options.modelsDirectory = *models;
    options.exports = arguments.exports;
    options.overwrite = arguments.overwrite;
    options.interruptDescriptor = interruptDescriptor;
    return options;
}

bool drained(int fd) {
    if (fd < 0) return false;
    unsigned char buffer[16];
    bool any = false;
    while (::read(fd, buffer, sizeof buffer) > 0) any = true;
    return any;
}

int runRecordings(const BatchArguments& arguments, const fs::path& jobs,
                  const std::vector<Recording>& recordings, std::size_t skipped,
                  std::optional<fs::path> outcomes, int interruptDescriptor) {
    BatchDisplay display(arguments.json, std::move(outcomes));
    const auto results =
        runBatch(recordings, batchOptionsFor(arguments, jobs, interruptDescriptor), display);
    display.finish();
    return summarize(results, skipped, drained(interruptDescriptor));
}

int runLocal(const BatchArguments& arguments, int interruptDescriptor) {
    const fs::path jobs = prepareJobsDirectory(arguments.jobsDirectory);
    const RecordingList list = collectRecordings(arguments.inputs, arguments.recursive,
                                                 arguments.out.value_or(fs::path()));
    for (const Skipped& skipped : list.skipped) {
        std::fprintf(stderr, "対象外: %s（%s）\n", escapedField(skipped.path.string()).c_str(),
                     escapedField(skipped.reason).c_str());
    }
    return runRecordings(arguments, jobs, list.recordings, list.skipped.size(), std::nullopt,
                         interruptDescriptor);
}

int runTask(const BatchArguments& arguments, int interruptDescriptor) {
    const fs::path jobs = prepareJobsDirectory(arguments.jobsDirectory);
    const fs::path manifest = absolutePath(*arguments.manifest);
    std::size_t task = 0;
    if (arguments.task) {
        task = *arguments.task;
    } else if (const char* id = std::getenv("SLURM_ARRAY_TASK_ID")) {
        auto value = integerOf(id);
        if (!value || *value < 0) throw UsageError("SLURM_ARRAY_TASK_ID が数ではありません");
        task = static_cast<std::size_t>(*value);
    }
    const auto recordings = taskShare(readManifest(manifest), task, arguments.slurm.filesPerTask);
    std::string name = std::to_string(task);
    if (const char* array = std::getenv("SLURM_ARRAY_JOB_ID"))
        name = std::string(array) + "_" + name;
    const RunFolder run{manifest.parent_path()};
    JobStore::createPrivateDirectory(run.folder / "outcomes");
    std::fprintf(stderr, "タスク %zu: 録音 %zu 件、同時に %u 区間\n", task, recordings.size(),
                 windowsFor(arguments));
    return runRecordings(arguments, jobs, recordings, 0, run.outcomes(name), interruptDescriptor);
}

int runSlurm(const BatchArguments& arguments) {
    // A model no task could use is refused here, not in each task after submission.
    if (arguments.model) {
        SpeechEngines::Options options;
        if (auto models = modelsDirectoryFor(arguments)) options.modelsDirectory = *models;
        SpeechEngines(std::move(options)).speechModel(*arguments.model);
    }
    const fs::path jobs = prepareJobsDirectory(arguments.jobsDirectory);
    const RecordingList list = collectRecordings(arguments.inputs, arguments.recursive,
                                                 arguments.out.value_or(fs::path()));
    for (const Skipped& skipped : list.skipped) {
        std::fprintf(stderr, "対象外: %s（%s）\n", escapedField(skipped.path.string()).c_str(),
                     escapedField(skipped.reason).c_str());
    }
    // Only what is unfinished (or finished without its exports) goes to the cluster.
    std::map<std::string, std::vector<Uuid>> bySource;
    for (const Job& job : JobStore::loadJobs(jobs)) bySource[job.source].push_back(job.id);
    std::vector<Recording> unfinished;
    for (const Recording& recording : list.recordings) {
        if (needsWork(jobs, recording, bySource[fileURLFromPath(recording.source)],
                      arguments.exports)) {
            unfinished.push_back(recording);
        }
    }
    const std::size_t finished = list.recordings.size() - unfinished.size();
    if (unfinished.empty()) {
        std::fprintf(stderr, "未完了の録音はありません（完了済み %zu）。\n", finished);
        return kSuccess;
    }
    const auto program = runningProgram();
    if (!program) throw TranscribeError("実行中の kotovane の場所がわかりません。");
    const RunFolder run = makeRunFolder(jobs);
    writeManifest(run.manifest(), unfinished);
    std::vector<std::string> command = {
        program->string(),  "batch",
        "--jobs-dir",       jobs.string(),
        "--manifest",       run.manifest().string(),
        "--files-per-task", std::to_string(arguments.slurm.filesPerTask)};
    if (!arguments.exports.empty()) {
        std::string kinds;
        for (ExportKind kind : arguments.exports) {
            if (!kinds.empty()) kinds += ',';
            kinds += extensionOf(kind);
        }
        command.insert(command.end(), {"--export", kinds});
    }
    if (arguments.overwrite) command.push_back("--overwrite");
    if (arguments.language) command.insert(command.end(), {"--language", *arguments.language});
    if (arguments.engine) command.insert(command.end(), {"--engine", *arguments.engine});
    if (arguments.model) command.insert(command.end(), {"--model", *arguments.model});
    if (auto models = modelsDirectoryFor(arguments)) {
        command.insert(command.end(), {"--models-dir", models->string()});
    }
    const std::size_t tasks = taskCount(unfinished.size(), arguments.slurm.filesPerTask);
    const std::string script = slurmScript(arguments.slurm, tasks, command);
    writeFileAtomically(run.script(), script, 0700);
    if (arguments.dryRun) {
        std::fputs(script.c_str(), stdout);
        std::fprintf(stderr, "投入していません（--dry-run）: %s\n", run.script().c_str());
        return kSuccess;
    }
    const std::string id = submitScript(run.script(), run.folder);
    writeFileAtomically(run.jobIdFile(), id + "\n", 0600);
    std::printf("%s\n", id.c_str());
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Slurm のジョブ %s を投入しました: 録音 %zu 件、タスク %zu（完了済み %zu）\n",
                 id.c_str(), unfinished.size(), tasks, finished);
    return kSuccess;
}

// "RUNNING 2、PENDING 3" from one state per line.
std::string stateCounts(const std::string& lines) {
    std::map<std::string, std::size_t> counts;
    std::stringstream in(lines);
    for (std::string state; std::getline(in, state);) {
        if (const auto space = state.find(' '); space != std::string::npos) state.resize(space);
        if (!state.empty()) ++counts[state];
    }
    std::string text;
    for (const auto& [state, count] : counts) {
        if (!text.empty()) text += "、";
        text += state + " " + std::to_string(count);
    }
    return text.empty() ? "なし" : text;
}

int runStatus(const BatchArguments& arguments) {
    const fs::path jobs = arguments.inputs.empty() ? prepareJobsDirectory(arguments.jobsDirectory)
                                                   : absolutePath(arguments.inputs.front());
    const auto run = latestRunFolder(jobs);
    if (!run) {
        printError("Slurm のバッチが見つかりません: " + (jobs / "slurm").string());
        return kFailure;
    }
    const BatchStatus status = statusOf(jobs, *run);
    std::printf("完了 %zu・処理中 %zu・待機 %zu・失敗 %zu（%s）\n", status.done, status.running,
                status.waiting, status.failed, run->folder.c_str());
    for (const fs::path& source : status.failedSources) {
        std::printf("失敗: %s\n", escapedField(source.string()).c_str());
    }
    std::ifstream idFile(run->jobIdFile());
    std::string id;
    if (std::getline(idFile, id) && !id.empty()) {
        if (onPath("squeue")) {
            try {
                std::printf(
                    "squeue（ジョブ %s）: %s\n", id.c_str(),
                    stateCounts(runProgram("squeue", {"-h", "-r", "-j", id, "-o", "%T"})).c_str());
            } catch (const std::exception& error) {
                std::printf("squeue（ジョブ %s）: %s\n", id.c_str(), userMessage(error).c_str());
            }
        }
        if (onPath("sacct")) {
            try {
                std::printf(
                    "sacct（ジョブ %s）: %s\n", id.c_str(),
                    stateCounts(runProgram("sacct", {"-n", "-X", "-P", "-j", id, "-o", "State"}))
                        .c_str());
            } catch (const std::exception& error) {
                std::printf("sacct（ジョブ %s）: %s\n", id.c_str(), userMessage(error).c_str());
            }
        }
    }
    std::fflush(stdout);
    return status.failed > 0 ? kFailure : kSuccess;
}

}  // namespace

std::string batchHelpText() {
    return "使い方: kotovane batch [OPTIONS] PATH...\n"
           "       kotovane batch --slurm [SLURM OPTIONS] [OPTIONS] PATH...\n"
           "       kotovane batch --status [JOBS_DIR]\n"
           "\n"
           "フォルダやファイルの録音をまとめて文字起こしします。録音ごとに作業を一つ作り、\n"
           "短い録音は同時にいくつも処理して全コアを使います。完了済みの録音は飛ばし、\n"
           "途中の作業は保存済みの位置から再開します（元のファイルの場所・大きさ・更新日時で\n"
           "照合し、変わったファイルは新しい作業になります）。Ctrl-C で中断し、もう一度\n"
           "実行すると続きから進みます。すべて完了したときだけ終了コードが 0 です。\n"
           "\n"
           "  --recursive, -r     フォルダの中のフォルダも探す\n"
           "  --export LIST       srt,vtt,txt,json から書き出す形式（既定: 録音の隣）\n"
           "  --out DIR           書き出し先のフォルダ（フォルダ構成はそのまま）\n"
           "  --overwrite         既存の書き出しを上書きする（既定では残す）\n"
           "  --language L        新しい作業の言語（en-US か ja-JP、既定: ja-JP）\n"
           "  --engine E          音声認識エンジン（pocketsphinx か whisper）\n"
           "  --model NAME        whisper のモデル\n"
           "  --models-dir DIR    whisper のモデルのフォルダ（KOTOVANE_MODELS_DIR でも可）\n"
           "  --workers N         同時に処理する区間の数（既定: 使えるコアの数、\n"
           "                      Slurm のタスクでは SLURM_CPUS_PER_TASK）\n"
           "  --json              録音が終わるごとに JSON を1行、標準出力に書く\n"
           "  --jobs-dir DIR      作業の保存先\n"
           "\n"
           "Slurm（--slurm）: 録音の一覧とジョブ配列のスクリプトを作業の保存先の slurm/\n"
           "に書いて sbatch で投入し、Slurm のジョブ ID を表示します。未完了の録音だけを\n"
           "投入します。作業の保存先と録音は全ノードから同じパスで見える必要があります。\n"
           "  --files-per-task N  タスク一つが受け持つ録音の数（既定: 1）\n"
           "  --partition P  --time T  --cpus-per-task N（既定: 4）  --mem M\n"
           "  --array-limit K（同時に走るタスクの上限）  --account A\n"
           "  --dry-run           投入せず、スクリプトを表示する\n"
           "\n"
           "--status: 最後に投入したバッチの完了・処理中・待機・失敗の数\n"
           "（squeue・sacct があればその状態も）を表示します。\n";
}

int runBatch(const std::vector<std::string>& words, int interruptDescriptor) {
    BatchArguments arguments;
    try {
        arguments = parseBatch(words);
    } catch (const UsageError& error) {
        printError(error.what());
        std::fprintf(stderr, "詳しくは kotovane batch --help を見てください。\n");
        return kUsage;
    }
    if (arguments.help) {
        std::fputs(batchHelpText().c_str(), stdout);
        return kSuccess;
    }
    try {
        switch (arguments.mode) {
            case BatchMode::local:
                return runLocal(arguments, interruptDescriptor);
            case BatchMode::task:
                return runTask(arguments, interruptDescriptor);
            case BatchMode::slurm:
                return runSlurm(arguments);
            case BatchMode::status:
                return runStatus(arguments);
        }
    } catch (const UsageError& error) {
        printError(error.what());
        return kUsage;
    } catch (const std::exception& error) {
        printError(userMessage(error));
        return kFailure;
    }
    return kUsage;
}

}  // namespace kotovane::cli
