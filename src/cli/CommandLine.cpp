/*
 * Carries one terminal subcommand from the raw arguments to an exit status. run parses the words,
 * answers version and help itself, hands batch, engines and models to their own functions and
 * builds a Session for the rest. A Session ties a JobController to an owner queue and to
 * TerminalEvents: the controller posts into the queue, runWork polls the queue and the signal
 * descriptor on the calling thread, and the events become output plus a list of outcomes. statusOf
 * reads that list once the work is over, so it must not be asked earlier.
 */
#include "cli/CommandLine.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Arguments.h"
#include "cli/BatchCommand.h"
#include "cli/EngineCommands.h"
#include "cli/Output.h"
#include "cli/ProgressLine.h"
#include "cli/SignalWatch.h"
#include "core/Errors.h"
#include "core/FileWrites.h"
#include "core/PlatformText.h"
#include "core/Utf8.h"
#include "jobs/JobController.h"
#include "jobs/OwnerQueue.h"
#include "jobs/ProgressText.h"
#include "speech/SpeechEngines.h"
#include "store/FileUrl.h"
#include "store/JobJson.h"
#include "store/JobStore.h"
#include "transcript/Clock.h"
#include "transcript/TranscriptExporter.h"

namespace kotovane::cli {

namespace {

// The job keeps its source as a file URL. When that cannot be turned into a path, the stored text
// itself is returned, so a row in the list still names something.
std::string fileNameOf(const Job& job) {
    auto path = pathFromFileURL(job.source);
    return path ? path->filename().string() : job.source;
}

// The controller's events as the terminal shows them: the new job's id on standard
// output, progress and the closing texts on standard error. Main thread.
class TerminalEvents final : public JobEvents {
  public:
    explicit TerminalEvents(ProgressLine& progress) : progress_(progress) {}

    // Off by default, so resume prints no id. transcribe turns it on before the first open, since
    // created reads it for each new job.
    void setPrintsNewIDs(bool prints) { printsNewIDs_ = prints; }

    // The outcome of each request that ended, in order.
    std::vector<WorkOutcome> outcomes;

    // Drops the figure left by the previous job. Without a job in start the line is not begun
    // here; created begins it once there is one.
    void started(const WorkStart& start) override {
        recognized_.reset();
        if (start.job) progress_.start(*start.job);
    }
    void created(Ticket, const Job& job) override {
        // Ends the progress line first, so that the id does not land in the middle of it when both
        // streams show on one terminal.
        progress_.finish();
        if (printsNewIDs_) {
            std::printf("%s\n", job.id.string().c_str());
            // Standard output is fully buffered on a pipe; the flush lets a reader have the id
            // while the transcription is still running.
            std::fflush(stdout);
        }
        recognized_.reset();
        progress_.start(job);
    }
    void changed(const Job& job, const JobChange& change) override {
        // Only the run's saves move the progress line; the end follows as finished.
        if (change.cause == JobChangeCause::window)
            progress_.update(job, change.status, recognized_);
    }
    // Remembers the recognized figure, because changed and phaseChanged carry none and redraw the
    // line with the last one seen.
    void progressed(const Job& job, const RunProgress& progress) override {
        recognized_ = progress.recognized;
        progress_.update(job, progress.status, recognized_);
    }
    void phaseChanged(const Job& job, const SpeakerPhase& phase) override {
        progress_.update(job, phaseText(phase), recognized_);
    }
    void finished(const WorkEnd& end) override {
        progress_.finish();
        switch (end.outcome) {
            case WorkOutcome::completed:
            case WorkOutcome::cancelled:
                std::fprintf(stderr, "%s\n", end.message.c_str());
                break;
            case WorkOutcome::failed:
                printError(end.error.value_or(end.message));
                break;
        }
        // Recorded for every kind of end, also after a failure, because statusOf derives the exit
        // status from this list alone.
        outcomes.push_back(end.outcome);
    }

  private:
    ProgressLine& progress_;
    bool printsNewIDs_ = false;
    std::optional<double> recognized_;  // inside the windows of the running job
};

// One subcommand's run over a job controller. It refers to the arguments without copying them, so
// they must outlive it. Outcomes pile up in events_ and are not reset, so a Session serves a
// single run().
class Session {
  public:
    explicit Session(const Arguments& arguments)
        : arguments_(arguments),
          progress_(stderr, ::isatty(STDERR_FILENO) == 1),
          events_(progress_) {
        JobController::Dependencies dependencies;
        if (arguments.jobsDirectory) {
            // A directory named on the command line is prepared like the default one.
            std::error_code ignored;
            // With an error code, absolute returns an empty path on failure; the directory is then
            // used as it was typed.
            auto directory = std::filesystem::absolute(*arguments.jobsDirectory, ignored);
            if (directory.empty()) directory = *arguments.jobsDirectory;
            // Transcripts are private: a folder made here is this user's alone.
            const bool existed = std::filesystem::exists(directory, ignored);
            // existed had to be read before this call, since afterwards the directory is there in
            // both cases. A directory that was already present keeps the permissions it has.
            std::filesystem::create_directories(directory, ignored);
            if (!existed)
                std::filesystem::permissions(directory, std::filesystem::perms::owner_all, ignored);
            dependencies.jobsDirectory = directory;
        }
        // Without either option the setup keeps its defaults. With --engine alone windows is 0,
        // that is, no number given; --windows 4 sets both the windows and the decoders to 4.
        if (arguments.windows || arguments.engine) {
            dependencies.setup.windows = arguments.windows.value_or(0);
            SpeechEngines::Options engines;
            // As many decoders as windows, so that one window at once is a sequential run.
            engines.pocketSphinxDecoders = dependencies.setup.windows;
            engines.preferred = arguments.engine;
            dependencies.setup.engines = std::make_shared<const SpeechEngines>(std::move(engines));
        }
        // Comes last because the controller takes the queue's poster and a reference to events_,
        // and needs its dependencies filled in.
        controller_ =
            std::make_unique<JobController>(std::move(dependencies), queue_.poster(), events_);
    }

    int run() {
        // Nothing is attempted unless the controller has a directory and loaded without an error.
        // Even list stops here with a failure.
        if (!controller_->jobsDirectory()) {
            printError(controller_->loadError().value_or("作業の保存先を用意できません。"));
            return kFailure;
        }
        if (controller_->loadError()) {
            printError(*controller_->loadError());
            return kFailure;
        }
        switch (arguments_.command) {
            case Command::transcribe:
                return transcribe();
            case Command::resume:
                return resume();
            case Command::list:
                return list();
            case Command::exportTranscript:
                return exportJob();
            case Command::renameSpeaker:
                return renameSpeaker();
            case Command::remove:
                return remove();
            // The free function run answers these four before it makes a Session, so they only
            // complete the switch here.
            case Command::batch:
            case Command::engines:
            case Command::models:
            case Command::none:
                break;
        }
        return kUsage;
    }

  private:
    // Runs the controller's events until its work is done; a signal cancels all of it.
    // True when a signal arrived.
    bool runWork(const SignalWatch& signals) {
        bool interrupted = false;
        while (controller_->busy()) {
            // One poll without a timeout covers both sources, so the thread sleeps until the
            // controller posts something or a signal arrives. The signal entry stands second so
            // that a count of 1 leaves it out when there is no descriptor.
            pollfd watched[2] = {{queue_.descriptor(), POLLIN, 0},
                                 {signals.descriptor(), POLLIN, 0}};
            const int ready = ::poll(watched, signals.descriptor() >= 0 ? 2 : 1, -1);
            // EINTR is no failure: the turn goes on, looks for a signal and runs whatever is
            // queued.
            if (ready < 0 && errno != EINTR) {
                printError(PlatformError::fromErrno("イベントを待つことが", "poll", errno).what());
                controller_->shutdown();
                return true;
            }
            // Cancelling does not leave the loop. It keeps running events until busy() turns
            // false, so that the closing events of the cancelled work still reach the terminal and
            // the outcomes.
            if (signals.drain()) {
                interrupted = true;
                controller_->cancelAll();
            }
            queue_.runPending();
        }
        return interrupted;
    }

    // The exit status of the requests that ended.
    int statusOf(bool interrupted) const {
        // A cancelled request outranks everything, then a signal, then a failure. Failed and
        // cancelled give 130, failed and completed without a signal give 1, and an empty list
        // without a signal gives 0.
        int status = kSuccess;
        for (WorkOutcome outcome : events_.outcomes) {
            if (outcome == WorkOutcome::cancelled) return kInterrupted;
            if (outcome == WorkOutcome::failed) status = kFailure;
        }
        return interrupted ? kInterrupted : status;
    }

    // The job named by text, or a failure message.
    const Job* requireJob(const std::string& text, int& status) const {
        // status is written only when null is returned: 2 for text that is not an id, 1 for an id
        // no job has. Callers start it at success and return it as it stands on null.
        auto id = Uuid::parse(text);
        if (!id) {
            printError("作業の ID ではありません: " + text);
            status = kUsage;
            return nullptr;
        }
        const Job* job = controller_->find(*id);
        if (!job) {
            printError("作業が見つかりません: " + text);
            status = kFailure;
        }
        return job;
    }

    int transcribe() {
        NewJobOptions options;
        if (arguments_.language) options.language = *arguments_.language;
        options.speakers = arguments_.speakers.has_value();
        // A value of 0 asks for speakers without fixing their number, so speakerCount stays unset;
        // 3 sets it to 3.
        if (arguments_.speakers && *arguments_.speakers != 0)
            options.speakerCount = *arguments_.speakers;

        events_.setPrintsNewIDs(true);
        // The watch exists before the first open, so a signal that comes while files are still
        // being opened is waiting when runWork first polls.
        SignalWatch signals;
        int status = kSuccess;
        for (const std::string& file : arguments_.positional) {
            std::error_code ignored;
            auto path = std::filesystem::absolute(file, ignored);
            if (path.empty()) path = file;
            // Despite its name, refused tests true when the file was accepted. A file that is
            // turned down is reported and the remaining ones are still opened.
            if (auto refused = controller_->open(fileURLFromPath(path), options); !refused) {
                printError(refused.error);
                status = kFailure;
            }
        }
        const bool interrupted = runWork(signals);
        const int outcome = statusOf(interrupted);
        // What happened to the work outranks the files turned down: an interruption stays 130,
        // while one refused file among completed ones gives 1.
        return outcome == kSuccess ? status : outcome;
    }

    int resume() {
        int status = kSuccess;
        const Job* job = requireJob(arguments_.positional[0], status);
        if (!job) return status;
        // Not an error: the status is 0, so a script may repeat resume until the job is done.
        if (job->isFinished()) {
            std::fprintf(stderr, "この作業はすでに完了しています。\n");
            return kSuccess;
        }
        SignalWatch signals;
        if (auto refused = controller_->resume(job->id); !refused) {
            printError(refused.error);
            return kFailure;
        }
        return statusOf(runWork(signals));
    }

    int list() {
        const auto& library = controller_->jobs();
        // What could not be read is named, so that a damaged job is not silently missing.
        for (const JobStore::DamagedJobFile& file : controller_->damagedFiles()) {
            printError("作業履歴を読み込めません: " + escapedField(file.path.string()) + "（" +
                       file.reason + "）");
        }
        if (arguments_.json) {
            // The array is built whole before anything is written, so a job that fails to encode
            // leaves standard output empty rather than holding half an array.
            std::string out = "[";
            for (std::size_t i = 0; i < library.size(); ++i) {
                if (i) out += ',';
                try {
                    out += encodeJob(library[i]);
                } catch (const std::exception& error) {
                    printError(userMessage(error));
                    return kFailure;
                }
            }
            out += "]\n";
            std::fwrite(out.data(), 1, out.size(), stdout);
        } else {
            for (const Job& job : library) {
                // Four columns split by tabs, one job a line. The file name may hold tabs or
                // newlines itself, hence escapedField.
                std::printf("%s\t%s\t%s\t%s\n", job.id.string().c_str(),
                            savedProgressText(job).c_str(), clockString(job.length).c_str(),
                            escapedField(fileNameOf(job)).c_str());
            }
        }
        // The writes above are not checked one by one; whether the output got through is judged
        // here. errno is read straight after, before another call can change it.
        if (!flushedStandardOutput()) {
            printError("標準出力に書き込めません。（" + systemErrorText(errno) + "）");
            return kFailure;
        }
        return kSuccess;
    }

    int exportJob() {
        int status = kSuccess;
        const Job* job = requireJob(arguments_.positional[0], status);
        if (!job) return status;
        const std::string text = TranscriptExporter::exportText(*job, *arguments_.format);
        if (!arguments_.output || arguments_.output->string() == "-") {
            // A short text may sit in the buffer after fwrite, so a full disk or closed pipe can
            // show only at the flush. Both results count.
            if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
                std::fflush(stdout) != 0) {
                printError("標準出力に書き込めません。");
                return kFailure;
            }
            return kSuccess;
        }
        try {
            writeOutput(*arguments_.output, text);
        } catch (const std::exception& error) {
            printError(userMessage(error));
            return kFailure;
        }
        return kSuccess;
    }

    int renameSpeaker() {
        int status = kSuccess;
        const Job* job = requireJob(arguments_.positional[0], status);
        if (!job) return status;
        const std::int64_t speaker = std::stoll(arguments_.positional[1]);
        if (auto renamed = controller_->renameSpeaker(job->id, speaker, arguments_.positional[2]);
            !renamed) {
            printError(renamed.error);
            return kFailure;
        }
        return kSuccess;
    }

    int remove() {
        int status = kSuccess;
        const Job* job = requireJob(arguments_.positional[0], status);
        if (!job) return status;
        if (auto removed = controller_->remove(job->id); !removed) {
            printError(removed.error);
            return kFailure;
        }
        return kSuccess;
    }

    const Arguments& arguments_;
    ProgressLine progress_;
    TerminalEvents events_;
    // Declared before the controller, which posts into it until it is gone.
    OwnerQueue queue_;
    std::unique_ptr<JobController> controller_;
};

}  // namespace

// Makes text fit for one field of one line. The backslash is doubled so that an escape can be told
// from the same characters in the text: a tab becomes \t, the byte 1B becomes \x1B, and whole
// UTF-8 characters pass unchanged.
std::string escapedField(std::string_view text) {
    std::string out;
    const auto hex = [&](unsigned char byte) {
        static constexpr char digits[] = "0123456789ABCDEF";
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 15];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\\') {
            out += "\\\\";
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            hex(byte);
        } else if (byte < 0x80) {
            out += static_cast<char>(byte);
        } else {
            const Utf8Lead lead = utf8Lead(byte);
            // The length test comes before any following byte is read, so a character cut off at
            // the end of text is not read past.
            bool valid = lead.length > 0 && i + lead.length <= text.size();
            for (std::size_t k = 1; valid && k < lead.length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                // The range of the second byte depends on the first: after E0 it must be A0 to BF,
                // which shuts out overlong forms. Later bytes are 80 to BF.
                const unsigned char low = k == 1 ? lead.low : 0x80;
                const unsigned char high = k == 1 ? lead.high : 0xBF;
                valid = next >= low && next <= high;
            }
            if (!valid) {
                // Only this byte is escaped and the scan resumes at the next one. E3 81 followed
                // by A gives \xE3\x81A, so the A is not swallowed by the broken character.
                hex(byte);
                ++i;
                continue;
            }
            out.append(text.substr(i, lead.length));
            i += lead.length;
            continue;
        }
        ++i;
    }
    return out;
}

// Only the first argument decides. No argument means the window; -h and list mean the terminal,
// list even if a file of that name exists. talk.mp3 is left to the window because of its dot,
// whether or not it exists.
bool wantsTerminal(int argc, char** argv) {
    if (argc < 2) return false;
    const std::string first = argv[1];
    if (!first.empty() && first[0] == '-') return true;
    if (commandNamed(first) != Command::none) return true;
    // A file for the window looks like one; a bare word that names no file is a
    // mistyped subcommand, answered in the terminal rather than by an empty window.
    std::error_code ignored;
    return first.find_first_of("./") == std::string::npos &&
           !std::filesystem::exists(first, ignored);
}

int run(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    Arguments arguments;
    try {
        arguments = parseArguments(words);
    } catch (const UsageError& error) {
        printError(error.what());
        std::fprintf(stderr, "詳しくは kotovane --help を見てください。\n");
        return kUsage;
    }
    if (arguments.version) {
        std::printf("kotovane %s\n", KOTOVANE_VERSION);
        return withStandardOutput(kSuccess);
    }
    // Also reached with no command at all, where optionsOf gives the program's own table; list
    // --help gives that of list.
    if (arguments.help || arguments.command == Command::none) {
        std::fputs(helpText(optionsOf(arguments.command)).c_str(), stdout);
        return withStandardOutput(kSuccess);
    }
    // batch gets the raw words and not the parsed arguments. The watch lives until the call
    // returns, so its descriptor stays valid throughout.
    if (arguments.command == Command::batch) {
        SignalWatch signals;
        return runBatchCommand(words, signals.descriptor());
    }
    // These two need no jobs, so they are answered before a Session would prepare the jobs
    // directory and load what is in it.
    if (arguments.command == Command::engines) return runEngines(arguments);
    if (arguments.command == Command::models) return runModels(arguments);
    try {
        // Built inside the try, so an exception from preparing the controller also ends as a
        // message and status 1.
        Session session(arguments);
        return session.run();
    } catch (const std::exception& error) {
        printError(userMessage(error));
        return kFailure;
    }
}

}  // namespace kotovane::cli
