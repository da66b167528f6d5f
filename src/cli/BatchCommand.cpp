/*
 * Runs the batch command in one of four modes: transcribing here, submitting a Slurm array,
 * running one task of such an array, or reporting on a submitted run. The words are parsed and
 * checked for combinations first, and the mode then picks its run function. Local and task runs
 * meet in runRecordings, which passes the recordings to runBatch with a display that receives its
 * events, then turns the results into an exit status. A submission leaves a run folder with a
 * manifest, from which tasks read their share and to which they add outcomes.
 */
#include "cli/BatchCommand.h"

#include <unistd.h>

#include <algorithm>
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
#include "batch/SlurmRun.h"
#include "batch/SlurmScript.h"
#include "cli/Options.h"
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

// task is the mode the array's own processes run in; --manifest selects it.
enum class BatchMode { local, slurm, status, task };

struct BatchArguments {
    BatchMode mode = BatchMode::local;
    bool help = false;
    std::vector<fs::path> inputs;
    std::optional<fs::path> jobsDirectory;
    bool recursive = false;
    std::vector<ExportKind> exports;
    std::optional<fs::path> output;
    bool overwrite = false;
    std::optional<std::string> language;
    std::optional<EngineChoice> engine;
    std::optional<fs::path> modelsDirectory;
    std::optional<unsigned> windows;
    bool json = false;
    bool dryRun = false;
    SlurmOptions slurm;
    std::optional<fs::path> manifest;
    // Without a value runTask takes the index from Slurm's environment.
    std::optional<std::size_t> task;
    // What a Slurm task repeats of this command line.
    std::vector<std::string> taskArguments;
};

// Falls back to the path as given when the current folder cannot be determined. Normalizing is
// purely textual: in /data, "a/../x.wav" becomes "/data/x.wav", even if a is a symbolic link.
fs::path absolutePath(const fs::path& path) {
    std::error_code ignored;
    fs::path absolute = fs::absolute(path, ignored);
    return absolute.empty() ? path : absolute.lexically_normal();
}

std::string absolutePathText(const std::string& path) {
    return absolutePath(path).string();
}

// The table checked every value's form; what is left is how they go together.
BatchArguments parseBatch(const std::vector<std::string>& words) {
    const CommandOptions& table = optionsOf(Command::batch);
    // Parsing starts at index 1, past the word "batch" itself.
    const OptionValues given = parseOptions(table, words, 1);
    BatchArguments arguments;
    for (const std::string& input : given.positional) arguments.inputs.emplace_back(input);
    // The last mode named counts.
    for (const OptionValues::Given& option : given.given) {
        if (option.option->name == "--slurm") arguments.mode = BatchMode::slurm;
        if (option.option->name == "--status") arguments.mode = BatchMode::status;
        if (option.option->name == "--manifest") arguments.mode = BatchMode::task;
    }
    // Dereferences the last value without a check, so callers must test has(name) first.
    const auto count = [&](std::string_view name) { return integerOf(*given.last(name)); };
    arguments.help = given.has("--help");
    if (auto manifest = given.last("--manifest")) arguments.manifest = *manifest;
    if (given.has("--task")) arguments.task = static_cast<std::size_t>(*count("--task"));
    if (auto directory = given.last("--jobs-dir")) arguments.jobsDirectory = *directory;
    arguments.recursive = given.has("--recursive");
    for (const std::string& list : given.all("--format")) {
        std::stringstream names(list);
        for (std::string part; std::getline(names, part, ',');) {
            const ExportKind kind = *parseExportKind(part);
            // Keeps the order of first mention and drops repeats: "--format srt,txt --format srt"
            // gives srt, txt, so no export is written twice for a file.
            if (std::find(arguments.exports.begin(), arguments.exports.end(), kind) ==
                arguments.exports.end())
                arguments.exports.push_back(kind);
        }
    }
    if (auto output = given.last("--output")) arguments.output = *output;
    arguments.overwrite = given.has("--overwrite");
    arguments.language = given.last("--language");
    arguments.engine = engineChoiceOf(given);
    if (auto models = given.last("--models-dir")) arguments.modelsDirectory = *models;
    if (given.has("--windows")) arguments.windows = static_cast<unsigned>(*count("--windows"));
    arguments.json = given.has("--json");
    arguments.dryRun = given.has("--dry-run");
    if (given.has("--files-per-task"))
        arguments.slurm.filesPerTask = static_cast<std::size_t>(*count("--files-per-task"));
    arguments.slurm.partition = given.last("--partition");
    arguments.slurm.time = given.last("--time");
    if (given.has("--cpus-per-task"))
        arguments.slurm.cpusPerTask = static_cast<unsigned>(*count("--cpus-per-task"));
    arguments.slurm.mem = given.last("--mem");
    if (given.has("--array-limit"))
        arguments.slurm.arrayLimit = static_cast<unsigned>(*count("--array-limit"));
    arguments.slurm.account = given.last("--account");
    // Paths are made absolute for the tasks, which may start in another folder than this command.
    arguments.taskArguments = taskArguments(given, absolutePathText);
    if (arguments.help) return arguments;

    if (arguments.mode != BatchMode::slurm) {
        // Being sorted, the set makes the message name the first option in string order, not the
        // first one typed.
        std::set<std::string> slurmOnly;
        for (const OptionValues::Given& option : given.given) {
            if (option.option->needs == "--slurm") slurmOnly.insert(option.typed);
        }
        if (!slurmOnly.empty())
            throw UsageError(*slurmOnly.begin() + " は --slurm と一緒に使います");
    }
    if (arguments.mode == BatchMode::slurm) {
        if (auto error = slurmOptionError(arguments.slurm)) throw UsageError(*error);
    }
    // The other two modes do without recordings: status may take a jobs folder instead, and a task
    // reads its recordings from the manifest.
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

// Creates a folder named by the user if need be; without a name the store decides on its default.
fs::path prepareJobsDirectory(const std::optional<fs::path>& named) {
    if (!named) return JobStore::jobsDirectory();
    const fs::path directory = absolutePath(*named);
    JobStore::createPrivateDirectory(directory);
    return directory;
}

// The windows in flight: --windows, else the cores Slurm gave the task, else this
// process's cores.
unsigned windowsFor(const BatchArguments& arguments) {
    if (arguments.windows) return *arguments.windows;
    if (const char* cpus = std::getenv("SLURM_CPUS_PER_TASK")) {
        // A value that is no number or lies outside 1 to 4096 is passed over instead of refused:
        // "8" gives 8 windows, while "0" and "5000" fall through to the core count.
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

// Hours with two decimals: 5400 seconds give "1.50".
std::string hoursText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", seconds / 3600.0);
    return text;
}

// One result as a single line of JSON, newline included, so the caller can write it in one call.
// The id is null when the file ended without a job.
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
    // The terminal test looks at standard error, so sending the JSON lines on standard output to a
    // file leaves the redrawn progress line as it is.
    BatchDisplay(bool json, std::optional<fs::path> outcomes)
        : json_(json), interactive_(::isatty(STDERR_FILENO) == 1), outcomes_(std::move(outcomes)) {}

    void progressed(const BatchProgress& progress) override {
        // Kept even when nothing is drawn, because fileEnded builds its progress text from the
        // last counts received.
        last_ = progress;
        if (interactive_) draw();
    }
    void fileEnded(const FileResult& result) override {
        // The progress line has no newline, so it must go before the message is printed, or the
        // message would be appended to it.
        clear();
        // A file name (also inside a message) may hold a newline or a terminal's escape.
        const std::string line =
            escapedField(result.recording.source.string()) + ": " + escapedField(result.message);
        // A file held by another process is shown as an error too, matching summarize, which
        // counts it towards a failing exit status.
        if (result.status == FileStatus::failed || result.status == FileStatus::busy) {
            printError(line);
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        if (json_) {
            const std::string line = jsonLine(result);
            std::fwrite(line.data(), 1, line.size(), stdout);
            // Flushed per file so that a program reading the pipe gets the line when the file
            // ends, not when the buffer fills.
            std::fflush(stdout);
        }
        if (outcomes_) {
            // A failed append is reported and then dropped; letting it escape would carry an
            // exception out of the event and into runBatch.
            try {
                appendOutcome(*outcomes_, result.status, result.recording.source);
            } catch (const std::exception& error) {
                printError(userMessage(error));
            }
        }
        // Files ended by an interrupt print no counts here; summarize gives them once at the end.
        if (!interactive_ && result.status != FileStatus::interrupted) {
            std::fprintf(stderr, "%s\n", lineText().c_str());
        }
        if (interactive_) draw();
    }
    void finish() { clear(); }

  private:
    // The remaining time is added only when the batch has an estimate.
    std::string lineText() const {
        std::string text = "ファイル " + std::to_string(last_.done) + "/" +
                           std::to_string(last_.total) + " 完了・" + std::to_string(last_.running) +
                           " 処理中・" + std::to_string(last_.failed) + " 失敗・" +
                           hoursText(last_.secondsDone) + " 時間分・経過 " +
                           clockString(last_.elapsed);
        if (last_.timeLeft) text += "・残り " + clockString(*last_.timeLeft);
        return text;
    }
    // Returns to the first column and erases to the end of the line before writing, so a shorter
    // text leaves no remains of a longer one. The missing newline lets the next draw replace it,
    // and makes the flush necessary if the stream is buffered.
    void draw() {
        std::fprintf(stderr, "\r\033[K%s", lineText().c_str());
        std::fflush(stderr);
        open_ = true;
    }
    // open_ says whether a progress line is on the screen. draw runs on a terminal only, so a
    // redirected standard error gets no escape sequences from here.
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

// Prints the totals and chooses the exit status. A status that did not occur reads as 0, since the
// map creates it on access.
int summarize(const std::vector<FileResult>& results, std::size_t skipped, bool interrupted) {
    std::map<FileStatus, std::size_t> counts;
    for (const FileResult& result : results) ++counts[result.status];
    std::fprintf(stderr,
                 "まとめ: 完了 %zu・完了済み %zu・失敗 %zu・ほかで処理中 %zu・中断 %zu"
                 "（対象外 %zu）\n",
                 counts[FileStatus::finished], counts[FileStatus::alreadyFinished],
                 counts[FileStatus::failed], counts[FileStatus::busy],
                 counts[FileStatus::interrupted], skipped);
    // An interrupt outranks failures: one failed and one interrupted file give kInterrupted, while
    // one failed or busy file among finished ones gives kFailure.
    if (interrupted || counts[FileStatus::interrupted] > 0) return kInterrupted;
    return counts[FileStatus::failed] + counts[FileStatus::busy] > 0 ? kFailure : kSuccess;
}

BatchOptions batchOptionsFor(const BatchArguments& arguments, const fs::path& jobs,
                             int interruptDescriptor) {
    BatchOptions options;
    options.jobsDirectory = jobs;
    options.windows = windowsFor(arguments);
    // Language and models folder are assigned only when named, which leaves the defaults of
    // BatchOptions in force otherwise.
    if (arguments.language) options.language = *arguments.language;
    options.engine = arguments.engine;
    if (auto models = modelsDirectoryFor(arguments)) options.modelsDirectory = *models;
    options.exports = arguments.exports;
    options.overwrite = arguments.overwrite;
    options.interruptDescriptor = interruptDescriptor;
    return options;
}

// Empties the descriptor and tells whether it held anything. It must be non-blocking: on an open,
// empty pipe in blocking mode read would wait instead of ending the loop. A negative descriptor
// means there is no interrupt source.
bool drained(int fd) {
    if (fd < 0) return false;
    unsigned char buffer[16];
    bool any = false;
    while (::read(fd, buffer, sizeof buffer) > 0) any = true;
    return any;
}

// The shared path of local and task runs. outcomes names the file that collects results for a
// later status query; a local run passes none.
int runRecordings(const BatchArguments& arguments, const fs::path& jobs,
                  const std::vector<Recording>& recordings, std::size_t skipped,
                  std::optional<fs::path> outcomes, int interruptDescriptor) {
    BatchDisplay display(arguments.json, std::move(outcomes));
    const auto results =
        runBatch(recordings, batchOptionsFor(arguments, jobs, interruptDescriptor), display);
    display.finish();
    // Asked after the batch has ended: a byte still unread counts as an interrupt even if no file
    // ended as interrupted, so the exit status reports it.
    return summarize(results, skipped, drained(interruptDescriptor));
}

void printSkipped(const std::vector<Skipped>& skipped) {
    for (const Skipped& file : skipped) {
        std::fprintf(stderr, "対象外: %s（%s）\n", escapedField(file.path.string()).c_str(),
                     escapedField(file.reason).c_str());
    }
}

// The jobs folder is prepared before the inputs are searched, so an unusable one ends the command
// before that work. Skipped files are listed up front and counted in the summary, but do not
// affect the exit status.
int runLocal(const BatchArguments& arguments, int interruptDescriptor) {
    const fs::path jobs = prepareJobsDirectory(arguments.jobsDirectory);
    const RecordingList list = collectRecordings(arguments.inputs, arguments.recursive,
                                                 arguments.output.value_or(fs::path()));
    printSkipped(list.skipped);
    return runRecordings(arguments, jobs, list.recordings, list.skipped.size(), std::nullopt,
                         interruptDescriptor);
}

// Runs one array task. The index comes from --task, else from SLURM_ARRAY_TASK_ID, else it is 0,
// so a manifest can also be worked through by hand outside Slurm.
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
    // The share depends on the files per task, so the tasks of one array must be given the same
    // number; differing numbers could give a recording to two tasks or to none.
    const auto recordings = taskShare(readManifest(manifest), task, arguments.slurm.filesPerTask);
    std::string name = std::to_string(task);
    // Task 3 of array 77 is named "77_3", and "3" outside an array. The array's id keeps the
    // outcomes of two submissions apart when they share a run folder.
    if (const char* array = std::getenv("SLURM_ARRAY_JOB_ID"))
        name = std::string(array) + "_" + name;
    // The run folder is taken to be the one that holds the manifest, so a manifest moved elsewhere
    // takes its outcomes with it.
    const RunFolder run{manifest.parent_path()};
    JobStore::createPrivateDirectory(run.folder / "outcomes");
    std::fprintf(stderr, "タスク %zu: 録音 %zu 件、同時に %u 区間\n", task, recordings.size(),
                 windowsFor(arguments));
    return runRecordings(arguments, jobs, recordings, 0, run.outcomes(name), interruptDescriptor);
}

// Gathers the request, hands it to submitToSlurm and reports one of three endings: nothing left to
// do, a dry run, or a submitted job. Standard output carries just the script or the job id; notes
// for the reader go to standard error.
int runSlurm(const BatchArguments& arguments, SlurmSubmitter& submitter) {
    // A model no task could use is refused here, not in each task after submission.
    if (arguments.engine && arguments.engine->model) {
        SpeechEngines::Options options;
        if (auto models = modelsDirectoryFor(arguments)) options.modelsDirectory = *models;
        // The result is dropped; the call is made for the error it throws when the model cannot be
        // used.
        SpeechEngines(std::move(options)).speechModel(*arguments.engine->model);
    }
    SlurmRequest request;
    request.jobsDirectory = prepareJobsDirectory(arguments.jobsDirectory);
    const RecordingList list = collectRecordings(arguments.inputs, arguments.recursive,
                                                 arguments.output.value_or(fs::path()));
    printSkipped(list.skipped);
    // The tasks have to start this same program, so the submission stops if its path cannot be
    // found.
    const auto program = runningProgram();
    if (!program) throw TranscribeError("実行中の kotovane の場所がわかりません。");
    request.program = *program;
    request.recordings = list.recordings;
    request.exports = arguments.exports;
    request.slurm = arguments.slurm;
    request.taskArguments = arguments.taskArguments;
    request.dryRun = arguments.dryRun;
    const SlurmSubmission submission = submitToSlurm(request, submitter);
    // No run folder means no recording was left to transcribe. That is a success, with nothing on
    // standard output.
    if (!submission.run) {
        std::fprintf(stderr, "未完了の録音はありません（完了済み %zu）。\n", submission.finished);
        return kSuccess;
    }
    // A run without a job id is a dry run: the script goes to standard output, where it can be
    // piped or saved without the note that follows.
    if (!submission.jobId) {
        std::fputs(submission.script.c_str(), stdout);
        std::fprintf(stderr, "投入していません（--dry-run）: %s\n",
                     submission.run->script().c_str());
        return kSuccess;
    }
    // The id stands alone on its line, so a shell script can capture it to make later jobs depend
    // on this one.
    std::printf("%s\n", submission.jobId->c_str());
    std::fflush(stdout);
    std::fprintf(stderr,
                 "Slurm のジョブ %s を投入しました: 録音 %zu 件、タスク %zu（完了済み %zu）\n",
                 submission.jobId->c_str(), submission.submitted.size(), submission.tasks,
                 submission.finished);
    return kSuccess;
}

// "RUNNING 2、PENDING 3" from one state per line.
std::string stateCounts(const std::string& lines) {
    // Sorted by state name, so the order of the input does not matter: "RUNNING", "PENDING",
    // "RUNNING" on three lines give "PENDING 1、RUNNING 2".
    std::map<std::string, std::size_t> counts;
    std::stringstream in(lines);
    for (std::string state; std::getline(in, state);) {
        // sacct may add who cancelled a job, as in "CANCELLED by 1000". Cutting at the first space
        // counts such jobs together, whoever cancelled them.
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

// Reports on the latest run of a jobs folder. The counts and failed sources come from the files
// there; what Slurm says is added below them and has no influence on the exit status.
int runStatus(const BatchArguments& arguments) {
    // A folder given as an argument takes precedence over --jobs-dir and is not created, so a
    // mistyped name ends in the message that no batch was found.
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
    // Without a recorded job id both Slurm queries are left out and the counts above stand alone.
    std::ifstream idFile(run->jobIdFile());
    std::string id;
    if (std::getline(idFile, id) && !id.empty()) {
        // The Slurm tools are optional here, so the status also works on a machine that merely
        // shares the file system.
        if (onPath("squeue")) {
            try {
                // -r lists array elements one by one; without it the waiting ones are folded into
                // one line and would count as a single job. -h drops the header, which would be
                // counted as a state.
                std::printf(
                    "squeue（ジョブ %s）: %s\n", id.c_str(),
                    stateCounts(runProgram("squeue", {"-h", "-r", "-j", id, "-o", "%T"})).c_str());
            } catch (const std::exception& error) {
                // A failing query, as for a job that has left the queue, is shown in place of its
                // result, and sacct is still asked.
                std::printf("squeue（ジョブ %s）: %s\n", id.c_str(), userMessage(error).c_str());
            }
        }
        if (onPath("sacct")) {
            try {
                // -X leaves out job steps, which would count a task more than once. -P prints
                // without padding; a state with leading blanks would be cut to nothing by
                // stateCounts.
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

// Supplies the submitter that calls sbatch; the other overload takes one from the caller and does
// the work.
int runBatchCommand(const std::vector<std::string>& words, int interruptDescriptor) {
    SbatchSubmitter sbatch;
    return runBatchCommand(words, interruptDescriptor, sbatch);
}

int runBatchCommand(const std::vector<std::string>& words, int interruptDescriptor,
                    SlurmSubmitter& submitter) {
    BatchArguments arguments;
    // Parsing has a try block of its own because its errors are followed by a pointer to the help
    // text, which errors during the run are not.
    try {
        arguments = parseBatch(words);
    } catch (const UsageError& error) {
        printError(error.what());
        std::fprintf(stderr, "詳しくは kotovane batch --help を見てください。\n");
        return kUsage;
    }
    if (arguments.help) {
        std::fputs(helpText(optionsOf(Command::batch)).c_str(), stdout);
        return withStandardOutput(kSuccess);
    }
    try {
        switch (arguments.mode) {
            case BatchMode::local:
                return runLocal(arguments, interruptDescriptor);
            case BatchMode::task:
                return runTask(arguments, interruptDescriptor);
            case BatchMode::slurm:
                return runSlurm(arguments, submitter);
            case BatchMode::status:
                return runStatus(arguments);
        }
    } catch (const UsageError& error) {
        // A usage error can still arise after parsing, for instance from a SLURM_ARRAY_TASK_ID
        // that is no number. This handler stands before the general one so that it ends in kUsage,
        // not kFailure.
        printError(error.what());
        return kUsage;
    } catch (const std::exception& error) {
        printError(userMessage(error));
        return kFailure;
    }
    // The four modes return inside the switch; this covers a value outside the enumeration.
    return kUsage;
}

}  // namespace kotovane::cli
