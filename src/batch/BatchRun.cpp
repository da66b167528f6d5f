#include "batch/BatchRun.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stop_token>
#include <thread>

#include "audio/AudioExtractor.h"
#include "batch/SourceClaim.h"
#include "batch/WindowBudget.h"
#include "core/Cores.h"
#include "core/Errors.h"
#include "core/FileWrites.h"
#include "jobs/Failure.h"
#include "jobs/JobController.h"
#include "jobs/JobRun.h"
#include "jobs/OwnerQueue.h"
#include "jobs/ProgressText.h"
#include "runner/SourceFile.h"
#include "runner/TranscriptionRunner.h"
#include "runner/WindowPlan.h"
#include "speech/SpeechEngines.h"
#include "store/FileUrl.h"
#include "store/JobLock.h"
#include "store/JobStore.h"

namespace kotovane::batch {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kBusyMessage = "ほかの Kotovane が処理中です。";

std::string alreadyFinishedText(const std::vector<fs::path>& kept) {
    std::string text = "完了済み";
    if (!kept.empty()) text += "（既存の書き出しは残しました）";
    return text;
}

// What the batch's thread knows of one recording.
struct Entry {
    double weight = 0;  // its bytes, which stand for its length until that is known
    // Stays 0 until the worker's started callback is handled; publish then counts the file as
    // wholly undone instead of dividing by it.
    double length = 0;
    double startedAt = 0;   // checkpoint when this run began it
    double recognized = 0;  // source seconds recognised so far
    bool counted = true;    // false once it is known to bring no work of this run
    bool ended = false;
};

// The pieces every worker shares; immutable while workers run, except the budget.
struct Shared {
    fs::path jobs;
    const BatchOptions* options = nullptr;
    std::shared_ptr<const SpeechEngines> engines;
    WindowBudget* budget = nullptr;
};

// The grant of one file: one window from its admission, more once its length is known;
// all returned when the file ends.
class Grant {
  public:
    // Expects that tryAdmit has already taken one window for this file; granted_ starts at 1 to
    // account for it, and nothing is acquired here.
    explicit Grant(WindowBudget& budget) : budget_(budget) {}
    ~Grant() { budget_.release(granted_); }
    // A copy would give the same windows back to the budget twice.
    Grant(const Grant&) = delete;
    Grant& operator=(const Grant&) = delete;
    // Keeps the new total, not the increase, so that the destructor returns exactly what is held.
    // The answer may be less than wanted when other files hold windows.
    unsigned widen(unsigned wanted) { return granted_ = budget_.widen(granted_, wanted); }

  private:
    WindowBudget& budget_;
    unsigned granted_ = 1;
};

// The runner's reports, posted to the batch's thread without waiting (the worker never
// waits for the display). Called on the run's thread.
class PostingReceiver final : public RunReceiver {
  public:
    using Report = std::function<void(double recognized)>;
    explicit PostingReceiver(Report report) : report_(std::move(report)) {}
    // Both reports carry an absolute position in source seconds, not an increment, so a later one
    // simply replaces an earlier one.
    void applyJob(const Job& job, const RunStatus&) override { report_(job.checkpoint); }
    void updateSpeakerPhase(const SpeakerPhase&) override {}
    void updateProgress(const WindowsProgress& progress) override { report_(progress.recognized); }

  private:
    Report report_;
};

// The job of the recording, as its file stands now: one the batch recorded for it, or
// one of the candidates; only a job of the file as it is now (same size and
// modification time) counts, and a finished one before an unfinished one.
std::optional<Job> matchingJob(const fs::path& jobs, const std::string& url,
                               const SourceAttributes& attributes, std::vector<Uuid> candidates) {
    // The recorded job goes to the front because, among equally good matches, the first one seen
    // is kept. It may also be among the candidates, which is why ids already seen are skipped.
    if (auto recorded = recordedJobFor(jobs, url)) candidates.insert(candidates.begin(), *recorded);
    std::optional<Job> best;
    std::set<Uuid> seen;
    for (const Uuid& id : candidates) {
        if (!seen.insert(id).second) continue;
        auto job = readJobFile(jobs, id);
        if (!job || job->source != url || sourceAttributesOf(*job) != attributes) continue;
        // An unfinished A followed by a finished B gives B; a finished A followed by a finished B
        // stays A.
        if (!best || (job->isFinished() && !best->isFinished())) best = std::move(job);
    }
    return best;
}

// One recording, on its worker thread: its job found or made, then run (its exports
// after it) as every job runs, a JobRun. started tells the batch's thread the job's
// length and checkpoint once they are known; report passes on its progress.
FileResult runOne(const Recording& recording, const std::vector<Uuid>& candidates,
                  const Shared& shared, Grant& grant, std::stop_token stop,
                  const std::function<void(double length, double checkpoint)>& started,
                  const PostingReceiver::Report& report) {
    FileResult result;
    result.recording = recording;
    const BatchOptions& options = *shared.options;
    const std::string url = fileURLFromPath(recording.source);
    RunEnd end;
    bool wasFinished = false;
    std::vector<fs::path> kept;  // exports that existed
    try {
        // The claim keeps every other batch off this recording while this one decides
        // on its job and runs it.
        const JobLock claim(shared.jobs, claimIdFor(url));
        const SourceAttributes attributes = readSourceAttributes(recording.source);
        std::optional<JobRun> run;
        if (const auto matched = matchingJob(shared.jobs, url, attributes, candidates)) {
            run.emplace(shared.jobs, matched->id);
        } else {
            const double duration = AudioExtractor::probeMedia(recording.source, stop).duration;
            throwIfCancelled(stop);
            NewJobOptions made;
            made.language = options.language;
            made.engine = options.engine;
            run.emplace(shared.jobs, makeJob(recording.source, attributes, duration, made),
                        [&](const Job& job) { recordJobFor(shared.jobs, url, job.id); });
        }
        const Job& job = run->job();
        result.job = job.id;
        result.seconds = job.length;
        started(job.length, job.checkpoint);
        wasFinished = job.isFinished();
        if (wasFinished && options.exports.empty()) {
            // Nothing for this batch to do: not a run, nothing noted.
            result.status = FileStatus::alreadyFinished;
            result.words = job.words.size();
            result.message = alreadyFinishedText({});
            return result;
        }
        end = run->run(
            [&](Job given) {
                if (!given.isFinished()) {
                    const double left = std::max(0.0, given.length - given.checkpoint);
                    const auto windows = static_cast<unsigned>(
                        std::max(1.0, std::ceil(left / TranscriptionRunner::windowLength)));
                    RunnerOptions runnerOptions;
                    runnerOptions.windows = windows;
                    runnerOptions.engines = shared.engines;
                    // As many as its run will use: a recogniser that takes only a few
                    // windows at once leaves the rest of the budget to the other files.
                    runnerOptions.windows =
                        grant.widen(TranscriptionRunner(runnerOptions).windowsInFlight(given));
                    const TranscriptionRunner runner(runnerOptions);
                    given = runner.run(std::move(given), shared.jobs,
                                       std::make_shared<PostingReceiver>(report), stop);
                }
                // Its exports are this batch's work on it: how they end is how the run
                // ends.
                kept =
                    writeExports(given, recording.exportBase, options.exports, options.overwrite);
                return given;
            },
            stop);
    } catch (const JobInUseError&) {
        // Another process works on it: nothing was run here, nothing is noted.
        result.status = FileStatus::busy;
        result.message = kBusyMessage;
        return result;
    } catch (...) {
        end = unstartedEnd(std::current_exception(), stop.stop_requested());
    }
    switch (end.outcome) {
        case RunOutcome::completed:
            result.status = wasFinished ? FileStatus::alreadyFinished : FileStatus::finished;
            result.message = wasFinished    ? alreadyFinishedText(kept)
                             : kept.empty() ? end.message
                                            : end.message + "（既存の書き出しは残しました）";
            break;
        case RunOutcome::cancelled:
            result.status = FileStatus::interrupted;
            result.message = end.message;
            break;
        case RunOutcome::failed:
            result.status = FileStatus::failed;
            result.message = end.error.value_or(end.message);
            break;
    }
    // The words the job holds, also after a failure (its exports, say) or a stop.
    if (end.job) result.words = end.job->words.size();
    return result;
}

// Reads what the interruption descriptor holds; true when anything was there.
bool drainInterrupt(int fd) {
    // Reads until nothing is left, which requires a non-blocking descriptor; on a blocking one the
    // last read would hang the batch's thread. Bytes left behind would make the next poll return
    // at once.
    if (fd < 0) return false;
    unsigned char buffer[64];
    bool any = false;
    while (::read(fd, buffer, sizeof buffer) > 0) any = true;
    return any;
}

}  // namespace

// These words are also what appendOutcome writes and statusOf compares, so changing one affects
// how existing outcome files are read. The return after the switch serves values outside the
// enumeration.
std::string_view statusName(FileStatus status) noexcept {
    switch (status) {
        case FileStatus::finished:
            return "finished";
        case FileStatus::alreadyFinished:
            return "skipped";
        case FileStatus::failed:
            return "failed";
        case FileStatus::interrupted:
            return "interrupted";
        case FileStatus::busy:
            return "busy";
    }
    return "failed";
}

std::string_view extensionOf(ExportKind kind) noexcept {
    switch (kind) {
        case ExportKind::srt:
            return "srt";
        case ExportKind::txt:
            return "txt";
        case ExportKind::vtt:
            return "vtt";
        case ExportKind::json:
            return "json";
    }
    return "txt";
}

fs::path exportPath(const fs::path& base, ExportKind kind) {
    fs::path target = base;
    target += ".";
    target += extensionOf(kind);
    return target;
}

std::vector<fs::path> writeExports(const Job& job, const fs::path& base,
                                   const std::vector<ExportKind>& kinds, bool overwrite) {
    std::vector<fs::path> kept;
    if (kinds.empty()) return kept;
    std::error_code error;
    fs::create_directories(base.parent_path(), error);
    for (ExportKind kind : kinds) {
        const fs::path target = exportPath(base, kind);
        const std::string text = TranscriptExporter::exportText(job, kind);
        // The recordings' folder may be shared: a link, FIFO or device planted at an export's
        // name is never followed or written through. Without overwrite, an existing file
        // stays, also one another process makes meanwhile.
        if (overwrite) {
            replaceFile(target, text);
        } else if (!writeNewFile(target, text)) {
            kept.push_back(target);
        }
    }
    return kept;
}

std::vector<FileResult> runBatch(const std::vector<Recording>& recordings,
                                 const BatchOptions& options, BatchEvents& events) {
    const fs::path jobs = options.jobsDirectory;
    // Jobs made before by the window or `transcribe` are found by their source.
    std::map<std::string, std::vector<Uuid>> bySource;
    for (const Job& job : JobStore::loadJobs(jobs)) bySource[job.source].push_back(job.id);

    WindowBudget budget(options.windows ? options.windows : usableCores());
    SpeechEngines::Options engineOptions;
    engineOptions.pocketSphinxDecoders = budget.total();
    engineOptions.preferred = options.engine;
    engineOptions.modelsDirectory = options.modelsDirectory;
    Shared shared;
    shared.jobs = jobs;
    shared.options = &options;
    shared.engines = std::make_shared<const SpeechEngines>(std::move(engineOptions));
    shared.budget = &budget;

    const std::size_t count = recordings.size();
    std::vector<Entry> entries(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::error_code error;
        const auto size = fs::file_size(recordings[i].source, error);
        entries[i].weight = error ? 1.0 : std::max(1.0, static_cast<double>(size));
    }
    std::vector<std::optional<FileResult>> results(count);
    BatchProgress progress;
    progress.total = count;
    const Clock::time_point began = Clock::now();

    // Declared before the workers, which post into it until they are joined.
    OwnerQueue queue;
    std::map<std::size_t, std::jthread> running;
    std::size_t next = 0;
    bool stopping = false;

    const auto publish = [&] {
        progress.running = running.size();
        progress.elapsed = std::chrono::duration<double>(Clock::now() - began).count();
        double processed = 0, remaining = 0, seconds = 0;
        for (const Entry& entry : entries) {
            if (!entry.counted) continue;
            const double share =
                entry.length > 0 ? std::clamp(entry.recognized / entry.length, 0.0, 1.0) : 0.0;
            const double startShare = entry.length > 0 ? entry.startedAt / entry.length : 0.0;
            processed += entry.weight * std::max(0.0, share - startShare);
            remaining += entry.weight * (1.0 - share);
            seconds += std::max(0.0, entry.recognized - entry.startedAt);
        }
        progress.secondsDone = seconds;
        progress.timeLeft = std::nullopt;
        if (processed > 0 && progress.elapsed > 0) {
            progress.timeLeft = remaining / (processed / progress.elapsed);
        }
        events.progressed(progress);
    };

    const auto end = [&](std::size_t index, FileResult result) {
        Entry& entry = entries[index];
        entry.ended = true;
        if (result.status == FileStatus::finished) {
            entry.recognized = entry.length;
        } else {
            entry.counted = false;
        }
        if (isDone(result.status)) ++progress.done;
        if (result.status == FileStatus::failed || result.status == FileStatus::busy) {
            ++progress.failed;
        }
        publish();
        events.fileEnded(result);
        results[index] = std::move(result);
    };

    const auto start = [&](std::size_t index) {
        const Recording& recording = recordings[index];
        std::vector<Uuid> candidates;
        if (auto it = bySource.find(fileURLFromPath(recording.source)); it != bySource.end()) {
            candidates = it->second;
        }
        try {
            running.emplace(
                index, std::jthread([&, index, recording, candidates](std::stop_token stop) {
                    FileResult result;
                    {
                        Grant grant(budget);
                        result = runOne(
                            recording, candidates, shared, grant, stop,
                            [&queue, &entries, index](double length, double checkpoint) {
                                queue.post([&entries, index, length, checkpoint] {
                                    entries[index].length = length;
                                    entries[index].startedAt = checkpoint;
                                    entries[index].recognized = checkpoint;
                                });
                            },
                            [&queue, &entries, index](double recognized) {
                                queue.post([&entries, index, recognized] {
                                    entries[index].recognized = recognized;
                                });
                            });
                    }
                    queue.post([&, index, result = std::move(result)]() mutable {
                        running.erase(index);  // joins this thread, which has ended
                        end(index, std::move(result));
                    });
                }));
        } catch (const std::system_error& error) {
            budget.release(1);
            FileResult result;
            result.recording = recording;
            result.message = userMessage(error);
            end(index, std::move(result));
        }
    };

    auto lastShown = Clock::now() - std::chrono::hours(1);
    while (true) {
        while (!stopping && next < count && budget.tryAdmit()) start(next++);
        if (running.empty() && (stopping || next >= count)) break;
        pollfd watched[2] = {{queue.descriptor(), POLLIN, 0},
                             {options.interruptDescriptor, POLLIN, 0}};
        const int ready = ::poll(watched, options.interruptDescriptor >= 0 ? 2 : 1, 1000);
        if (ready < 0 && errno != EINTR) {
            stopping = true;
            for (auto& [index, thread] : running) thread.request_stop();
        }
        if (drainInterrupt(options.interruptDescriptor) && !stopping) {
            stopping = true;
            for (auto& [index, thread] : running) thread.request_stop();
        }
        queue.runPending();
        if (Clock::now() - lastShown >= std::chrono::milliseconds(500) || running.empty()) {
            publish();
            lastShown = Clock::now();
        }
    }
    // Whatever never started because of a stop.
    for (std::size_t i = 0; i < count; ++i) {
        if (results[i]) continue;
        FileResult result;
        result.recording = recordings[i];
        result.status = FileStatus::interrupted;
        result.message = "未着手";
        end(i, std::move(result));
    }
    publish();
    std::vector<FileResult> out;
    out.reserve(count);
    for (auto& result : results) out.push_back(std::move(*result));
    return out;
}

}  // namespace kotovane::batch
