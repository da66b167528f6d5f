#include "cli/CommandLine.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cli/Arguments.h"
#include "cli/ProgressLine.h"
#include "model/TranscribeModel.h"
#include "speech/PocketSphinxRecognizer.h"
#include "store/Errors.h"
#include "store/FileUrl.h"
#include "store/JobJson.h"
#include "store/JobStore.h"
#include "store/Utf8.h"
#include "transcript/Clock.h"
#include "transcript/ProgressText.h"
#include "transcript/TranscriptExporter.h"

namespace kotovane::cli {

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;
constexpr int kInterrupted = 130;

// SIGINT, SIGTERM and SIGHUP (the terminal went away) become a byte on a pipe that
// the event loop watches, so the cancellation itself happens on the main thread like
// the window's stop button.
int gSignalPipe[2] = {-1, -1};

extern "C" void onTerminatingSignal(int signal) {
    const unsigned char byte = static_cast<unsigned char>(signal);
    const int saved = errno;
    [[maybe_unused]] ssize_t written = ::write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

// Installs the handlers for its lifetime and calls onSignal on the main thread.
class SignalWatch {
  public:
    template <typename Handler>
    explicit SignalWatch(Handler onSignal) {
        if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction action {};
        action.sa_handler = onTerminatingSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &oldInt_);
        ::sigaction(SIGTERM, &action, &oldTerm_);
        ::sigaction(SIGHUP, &action, &oldHup_);
        installed_ = true;
        notifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [onSignal] {
            unsigned char buffer[16];
            while (::read(gSignalPipe[0], buffer, sizeof buffer) > 0) {
            }
            onSignal();
        });
    }
    ~SignalWatch() {
        notifier_.reset();
        if (installed_) {
            ::sigaction(SIGINT, &oldInt_, nullptr);
            ::sigaction(SIGTERM, &oldTerm_, nullptr);
            ::sigaction(SIGHUP, &oldHup_, nullptr);
        }
        for (int& fd : gSignalPipe) {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

  private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
    struct sigaction oldHup_ {};
    bool installed_ = false;
    std::unique_ptr<QSocketNotifier> notifier_;
};

void printError(const std::string& text) {
    std::fprintf(stderr, "kotovane: %s\n", text.c_str());
}

const Job* findJob(const TranscribeModel& model, const Uuid& id) {
    for (const Job& job : model.library()) {
        if (job.id == id) return &job;
    }
    return nullptr;
}

// The job named by text, or a failure message.
const Job* requireJob(const TranscribeModel& model, const std::string& text, int& status) {
    auto id = Uuid::parse(text);
    if (!id) {
        printError("作業の ID ではありません: " + text);
        status = kUsage;
        return nullptr;
    }
    const Job* job = findJob(model, *id);
    if (!job) {
        printError("作業が見つかりません: " + text);
        status = kFailure;
    }
    return job;
}

std::string fileNameOf(const Job& job) {
    auto path = pathFromFileURL(job.source);
    return path ? path->filename().string() : job.source;
}

// The text as one field of a tab-separated line: backslash, control characters and
// bytes that are not UTF-8 become backslash escapes ("\\", "\n", "\t", "\xNN").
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
            bool valid = lead.length > 0 && i + lead.length <= text.size();
            for (std::size_t k = 1; valid && k < lead.length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                const unsigned char low = k == 1 ? lead.low : 0x80;
                const unsigned char high = k == 1 ? lead.high : 0xBF;
                valid = next >= low && next <= high;
            }
            if (!valid) {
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

// Whether everything written to stdout so far has reached it.
bool flushedStandardOutput() {
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

// Runs the model's current work to its end, drawing progress. Returns its outcome.
class WorkWatcher {
  public:
    WorkWatcher(TranscribeModel& model, ProgressLine& progress)
        : model_(model), progress_(progress) {
        for (const Job& job : model.library()) known_.insert(job.id);
    }

    // Waits for workFinished; prints the job's id when a new one is recorded.
    WorkOutcome wait(bool printNewID) {
        QEventLoop loop;
        WorkOutcome outcome = WorkOutcome::failed;
        std::vector<QMetaObject::Connection> connections;
        auto draw = [this] {
            const Job* job = model_.selectedJob();
            if (!job || !model_.busy()) return;
            if (!started_ || startedID_ != job->id) {
                started_ = true;
                startedID_ = job->id;
                progress_.start(*job);
            }
            const auto& phase = model_.speakerPhase();
            std::optional<double> recognized;
            if (model_.runProgress() && model_.runningID() == job->id) {
                recognized = model_.runProgress()->recognized;
            }
            progress_.update(*job, phase ? phaseText(*phase) : model_.message(), recognized);
        };
        connections.push_back(QObject::connect(
            &model_, &TranscribeModel::selectedIDChanged, [this, printNewID, draw] {
                const auto& id = model_.selectedID();
                if (id && !known_.count(*id)) {
                    known_.insert(*id);
                    if (printNewID) {
                        progress_.finish();
                        std::printf("%s\n", id->string().c_str());
                        std::fflush(stdout);
                    }
                }
                draw();
            }));
        connections.push_back(QObject::connect(&model_, &TranscribeModel::messageChanged, draw));
        connections.push_back(QObject::connect(&model_, &TranscribeModel::progressChanged, draw));
        connections.push_back(QObject::connect(&model_, &TranscribeModel::libraryChanged, draw));
        connections.push_back(
            QObject::connect(&model_, &TranscribeModel::speakerPhaseChanged, draw));
        connections.push_back(
            QObject::connect(&model_, &TranscribeModel::workFinished, [&](WorkOutcome result) {
                outcome = result;
                loop.quit();
            }));
        if (model_.busy()) loop.exec();
        for (auto& c : connections) QObject::disconnect(c);
        progress_.finish();
        started_ = false;
        return outcome;
    }

  private:
    TranscribeModel& model_;
    ProgressLine& progress_;
    std::set<Uuid> known_;
    bool started_ = false;
    Uuid startedID_;
};

// Prints the model's closing texts and turns the outcome into an exit status.
int reportOutcome(const TranscribeModel& model, WorkOutcome outcome) {
    switch (outcome) {
        case WorkOutcome::completed:
            std::fprintf(stderr, "%s\n", model.message().c_str());
            return kSuccess;
        case WorkOutcome::cancelled:
            std::fprintf(stderr, "%s\n", model.message().c_str());
            return kInterrupted;
        case WorkOutcome::failed:
            printError(model.error().value_or(model.message()));
            return kFailure;
    }
    return kFailure;
}

class Session {
  public:
    explicit Session(const Arguments& arguments) : arguments_(arguments) {
        TranscribeModel::Dependencies dependencies;
        // The terminal shows progress, lists and files, never the transcript's rows.
        dependencies.showsRows = false;
        if (arguments.jobsDirectory) {
            // A directory named on the command line is prepared like the default one.
            std::error_code ignored;
            auto directory = std::filesystem::absolute(*arguments.jobsDirectory, ignored);
            if (directory.empty()) directory = *arguments.jobsDirectory;
            std::filesystem::create_directories(directory, ignored);
            dependencies.root = directory;
        }
        if (arguments.workers) {
            RunnerOptions options;
            options.workers = *arguments.workers;
            // As many decoders as windows, so that one worker is a sequential run.
            dependencies.run = TranscribeModel::runWith(std::make_shared<const TranscriptionRunner>(
                std::make_shared<const SpeechEngine>(
                    makePocketSphinxRecognizer(defaultPocketSphinxModelDir(), options.workers)),
                options));
        }
        model_ = std::make_unique<TranscribeModel>(std::move(dependencies));
    }

    int run() {
        if (!model_->root()) {
            printError(model_->error().value_or("作業の保存先を用意できません。"));
            return kFailure;
        }
        if (model_->error()) {
            printError(*model_->error());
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
            case Command::none:
                break;
        }
        return kUsage;
    }

  private:
    bool interactive() const { return ::isatty(STDERR_FILENO) == 1; }

    int transcribe() {
        TranscribeModel& model = *model_;
        if (arguments_.language) model.setLanguage(*arguments_.language);
        model.setSpeakers(arguments_.speakers.has_value());
        model.setSpeakerCount(arguments_.speakers.value_or(0));

        ProgressLine progress(stderr, interactive());
        WorkWatcher watcher(model, progress);
        bool interrupted = false;
        SignalWatch signalWatch([&] {
            interrupted = true;
            model.cancelWork();
        });
        int status = kSuccess;
        for (const std::string& file : arguments_.positional) {
            if (interrupted) break;
            std::error_code ignored;
            auto path = std::filesystem::absolute(file, ignored);
            if (path.empty()) path = file;
            model.openFile(fileURLFromPath(path));
            if (!model.busy()) {
                printError(model.error().value_or("ファイルを開けません: " + file));
                status = kFailure;
                continue;
            }
            int result = reportOutcome(model, watcher.wait(true));
            if (result == kInterrupted) return kInterrupted;
            if (result != kSuccess) status = result;
        }
        return interrupted ? kInterrupted : status;
    }

    int resume() {
        TranscribeModel& model = *model_;
        int status = kSuccess;
        const Job* job = requireJob(model, arguments_.positional[0], status);
        if (!job) return status;
        if (job->isFinished()) {
            std::fprintf(stderr, "この作業はすでに完了しています。\n");
            return kSuccess;
        }
        model.setSelectedID(job->id);
        ProgressLine progress(stderr, interactive());
        WorkWatcher watcher(model, progress);
        SignalWatch signalWatch([&] { model.cancelWork(); });
        model.resumeSelected();
        if (!model.busy()) {
            printError(model.error().value_or("作業を再開できません。"));
            return kFailure;
        }
        return reportOutcome(model, watcher.wait(false));
    }

    int list() {
        const auto& library = model_->library();
        if (arguments_.json) {
            std::string out = "[";
            for (std::size_t i = 0; i < library.size(); ++i) {
                if (i) out += ',';
                try {
                    out += encodeJob(library[i]);
                } catch (const std::exception& error) {
                    printError(localizedDescription(error));
                    return kFailure;
                }
            }
            out += "]\n";
            std::fwrite(out.data(), 1, out.size(), stdout);
        } else {
            for (const Job& job : library) {
                std::printf("%s\t%s\t%s\t%s\n", job.id.string().c_str(),
                            savedProgressText(job).c_str(), clockString(job.length).c_str(),
                            escapedField(fileNameOf(job)).c_str());
            }
        }
        if (!flushedStandardOutput()) {
            printError(std::string("標準出力に書き込めません。（") + std::strerror(errno) + "）");
            return kFailure;
        }
        return kSuccess;
    }

    int exportJob() {
        int status = kSuccess;
        const Job* job = requireJob(*model_, arguments_.positional[0], status);
        if (!job) return status;
        const std::string& format = *arguments_.format;
        const auto kind = format == "srt"    ? ExportKind::srt
                          : format == "vtt"  ? ExportKind::vtt
                          : format == "json" ? ExportKind::json
                                             : ExportKind::txt;
        const std::string text = TranscriptExporter::exportText(*job, kind);
        if (!arguments_.output || arguments_.output->string() == "-") {
            if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
                std::fflush(stdout) != 0) {
                printError("標準出力に書き込めません。");
                return kFailure;
            }
            return kSuccess;
        }
        try {
            JobStore::writeOutput(*arguments_.output, text);
        } catch (const std::exception& error) {
            printError(localizedDescription(error));
            return kFailure;
        }
        return kSuccess;
    }

    int renameSpeaker() {
        TranscribeModel& model = *model_;
        int status = kSuccess;
        const Job* job = requireJob(model, arguments_.positional[0], status);
        if (!job) return status;
        const std::int64_t speaker = std::stoll(arguments_.positional[1]);
        model.setSelectedID(job->id);
        model.setSpeakerName(speaker, arguments_.positional[2]);
        if (model.error()) {
            printError(*model.error());
            return kFailure;
        }
        return kSuccess;
    }

    int remove() {
        TranscribeModel& model = *model_;
        int status = kSuccess;
        const Job* job = requireJob(model, arguments_.positional[0], status);
        if (!job) return status;
        const Uuid id = job->id;
        model.deleteRecording(id);
        if (model.error() || findJob(model, id)) {
            printError(model.error().value_or("作業を削除できませんでした。"));
            return kFailure;
        }
        return kSuccess;
    }

    const Arguments& arguments_;
    std::unique_ptr<TranscribeModel> model_;
};

}  // namespace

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
        return kSuccess;
    }
    if (arguments.help || arguments.command == Command::none) {
        std::fputs(helpText(arguments.command).c_str(), stdout);
        return kSuccess;
    }
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName("Kotovane");
    Session session(arguments);
    return session.run();
}

}  // namespace kotovane::cli
