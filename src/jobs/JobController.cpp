#include "jobs/JobController.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "audio/AudioExtractor.h"
#include "core/Errors.h"
#include "jobs/Failure.h"
#include "jobs/RunNote.h"
#include "runner/SourceFile.h"
#include "runner/TranscriptionRunner.h"
#include "speakers/DiarizationLocator.h"
#include "speech/SpeechEngines.h"
#include "store/FileUrl.h"
#include "store/JobJson.h"
#include "store/JobLock.h"
#include "store/JobStore.h"
#include "transcript/ProgressText.h"
#include "transcript/SupportedFormats.h"
#include "transcript/UnicodeText.h"

namespace kotovane {

namespace {

constexpr const char* kNoJobsDirectory = "作業の保存先を用意できません。";
constexpr const char* kUnknownJob = "作業が見つかりません。";
constexpr const char* kJobIsBusy = "処理中の作業は変更できません。";
constexpr const char* kEditOutdated = "文字起こしが変わったため、この修正は元に戻せません。";

// With speaker separation a recording may last this long, and no longer (seconds).
constexpr double kSpeakerSeparationLimit = 14400.0;

std::string lowerASCII(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The first job of that id in jobs, or jobs.end().
template <typename Jobs>
auto jobWithID(Jobs& jobs, const Uuid& id) noexcept {
    return std::find_if(jobs.begin(), jobs.end(), [&](const Job& job) { return job.id == id; });
}

// Keeps the first job of every id, so that each id occurs once even when two files in
// the directory hold the same job.
std::vector<Job> withUniqueIDs(std::vector<Job> jobs) {
    std::set<Uuid> seen;
    std::erase_if(jobs, [&](const Job& job) { return !seen.insert(job.id).second; });
    return jobs;
}

// An opening checked: its new job and, from the real probe, the source as measured.
struct CheckedSource {
    Job job;
    std::shared_ptr<const MeasuredSource> measured;
};

// The checks of an opening, on the worker thread: a supported local file whose length
// is measured, within the speaker-separation limit when separation is asked for.
CheckedSource checkSource(const std::string& url, const NewJobOptions& options,
                          const JobController::ProbeFunction& probe, const std::stop_token& stop) {
    const auto path = pathFromFileURL(url);
    std::string extension = path ? path->extension().string() : std::string();
    if (!extension.empty()) extension.erase(0, 1);  // the dot
    if (!path || supportedFormatIndex(lowerASCII(extension)) >= kUnsupportedFormatIndex) {
        throw TranscribeError("対応形式のローカルファイルを選んでください：" +
                              supportedFormatsText());
    }
    SourceMeasure measure = probe(*path, stop);
    const double duration = measure.duration;
    // Any outcome after a cancel shows as the cancellation, so stop looking now.
    throwIfCancelled(stop);
    const SourceAttributes attributes = readSourceAttributes(*path);
    if (options.speakers && duration > kSpeakerSeparationLimit) {
        throw TranscribeError(
            "話者分けは4時間までです。話者分けをオフにすると文字起こしできます。");
    }
    Job job = newJobFor(*path, attributes, duration, options.language);
    job.wantsSpeakers = options.speakers;
    job.speakerCount = options.speakers ? options.speakerCount : std::nullopt;
    job.engine = options.engine;
    job.model = options.model;
    std::shared_ptr<const MeasuredSource> measured;
    if (measure.opened) {
        measured = std::make_shared<const MeasuredSource>(
            MeasuredSource{*path, std::move(measure.opened)});
    }
    return {std::move(job), std::move(measured)};
}

}  // namespace

// The runner's receiver of one worker (called on the worker thread). A saved job and
// a speaker phase wait until the controller has applied them on the owner thread (or
// the bridge was closed), so the references they pass stay valid for as long as the
// closure may use them, and the owner's view of a job is the one just saved. Progress
// does not wait: it goes into a slot that holds the newest report, and one closure at
// a time is posted to hand the slot's content to the controller. A report that comes
// while that closure still waits replaces the older one, so a slow owner (a terminal
// that reads slowly) neither holds up the run nor makes the queue grow.
class JobController::Receiver final : public RunReceiver {
  public:
    Receiver(std::shared_ptr<OwnerBridge> bridge, JobController* controller, Uuid job)
        : bridge_(std::move(bridge)), controller_(controller), job_(job) {}

    void applyJob(const Job& job, const RunStatus& status) override {
        bridge_->call([&] { controller_->applyJob(job, runStatusText(status)); });
    }
    void updateSpeakerPhase(const SpeakerPhase& phase) override {
        bridge_->call([&] { controller_->applyPhase(job_, phase); });
    }
    void updateProgress(const WindowsProgress& progress) override {
        bool post = false;
        {
            std::lock_guard lock(progress_->mutex);
            post = !progress_->latest.has_value();
            progress_->latest = progress;
        }
        if (!post) return;  // the waiting closure takes this one
        bridge_->post([slot = progress_, controller = controller_, job = job_] {
            std::optional<WindowsProgress> newest;
            {
                std::lock_guard lock(slot->mutex);
                newest.swap(slot->latest);
            }
            if (newest) controller->applyProgress(job, *newest);
        });
    }

  private:
    // Shared by the worker and the posted closure; mutex guards latest, which is set
    // exactly while a closure that will take it is on its way.
    struct ProgressSlot {
        std::mutex mutex;
        std::optional<WindowsProgress> latest;
    };

    std::shared_ptr<OwnerBridge> bridge_;
    JobController* controller_;  // dereferenced in the bridge's closures only
    Uuid job_;
    std::shared_ptr<ProgressSlot> progress_ = std::make_shared<ProgressSlot>();
};

JobController::RunFunction JobController::runWith(
    std::shared_ptr<const TranscriptionRunner> runner) {
    return [runner = std::move(runner)](Job job, const std::filesystem::path& jobsDirectory,
                                        std::weak_ptr<RunReceiver> receiver, std::stop_token stop,
                                        std::shared_ptr<const MeasuredSource> measured) {
        return runner->run(std::move(job), jobsDirectory, std::move(receiver), std::move(stop),
                           std::move(measured));
    };
}

JobController::JobController(Dependencies dependencies, OwnerBridge::Post post, JobEvents& events)
    : post_(std::move(post)),
      events_(events),
      run_(std::move(dependencies.run)),
      probe_(std::move(dependencies.probe)),
      locateScript_(std::move(dependencies.locateScript)) {
    if (!locateScript_) {
        locateScript_ = [] { return DiarizationLocator::locateScript(); };
    }
    if (!run_) {
        // Several runs may use one runner at once; it finds the diarization script as
        // the controller does.
        RunnerOptions options;
        options.workers = dependencies.setup.workers;
        options.locateScript = locateScript_;
        options.engines = std::move(dependencies.setup.engines);
        run_ = runWith(std::make_shared<const TranscriptionRunner>(std::move(options)));
    }
    if (!probe_) {
        probe_ = [](const std::filesystem::path& file, std::stop_token stop) {
            auto opened = std::make_shared<const ProbeResult>(
                AudioExtractor::probeMedia(file, std::move(stop)));
            return SourceMeasure(opened->duration, opened);
        };
    }
    try {
        std::filesystem::path directory =
            dependencies.jobsDirectory ? *dependencies.jobsDirectory : JobStore::jobsDirectory();
        root_ = directory;
        jobs_ = withUniqueIDs(JobStore::loadJobs(directory, &damaged_));
    } catch (...) {
        loadError_ = describeFailure(std::current_exception());
    }
}

JobController::~JobController() {
    queue_.clear();
    stopWorker();
}

const Job* JobController::find(const Uuid& id) const noexcept {
    const auto it = jobWithID(jobs_, id);
    return it == jobs_.end() ? nullptr : &*it;
}

std::vector<Job>::iterator JobController::position(const Uuid& id) noexcept {
    return jobWithID(jobs_, id);
}

void JobController::erase(std::vector<Job>::iterator it) {
    const Uuid id = it->id;
    const auto index = static_cast<std::size_t>(it - jobs_.begin());
    jobs_.erase(it);
    events_.removed(id, index);
}

bool JobController::diarizationAvailable() const {
    return locateScript_().has_value();
}

std::optional<Ticket> JobController::runningTicket() const noexcept {
    if (!worker_) return std::nullopt;
    return worker_->request.ticket;
}

std::optional<Uuid> JobController::runningJob() const noexcept {
    if (!worker_) return std::nullopt;
    return worker_->request.job;
}

bool JobController::isBusy(const Uuid& id) const noexcept {
    if (worker_ && worker_->request.job == id) return true;
    return std::any_of(queue_.begin(), queue_.end(),
                       [&](const Request& request) { return request.job == id; });
}

std::vector<WaitingWork> JobController::waiting() const {
    std::vector<WaitingWork> waiting;
    waiting.reserve(queue_.size());
    for (const Request& request : queue_) {
        waiting.push_back({request.ticket, request.url, request.job});
    }
    return waiting;
}

bool JobController::withdraw(Ticket ticket) {
    const auto it = std::find_if(queue_.begin(), queue_.end(),
                                 [&](const Request& request) { return request.ticket == ticket; });
    if (it == queue_.end()) return false;
    const WaitingWork work = *it;
    const auto index = static_cast<std::size_t>(it - queue_.begin());
    queue_.erase(it);
    events_.dequeued(work, index);
    return true;
}

void JobController::dropQueue() {
    while (!queue_.empty()) {
        const WaitingWork work = queue_.back();
        queue_.pop_back();
        events_.dequeued(work, queue_.size());
    }
}

bool JobController::cancelled() const noexcept {
    return worker_ && worker_->thread.get_stop_token().stop_requested();
}

// ---- Requests and the queue.

Result<Ticket> JobController::open(std::string url, NewJobOptions options) {
    if (!root_) return Result<Ticket>::failure(kNoJobsDirectory);
    Request request;
    request.ticket = ++lastTicket_;
    request.url = std::move(url);
    request.options = std::move(options);
    enqueue(std::move(request));
    return Result<Ticket>::success(lastTicket_);
}

Result<Ticket> JobController::resume(const Uuid& id) {
    if (!root_) return Result<Ticket>::failure(kNoJobsDirectory);
    const Job* job = find(id);
    if (job == nullptr) return Result<Ticket>::failure(kUnknownJob);
    if (job->isFinished()) return Result<Ticket>::failure("この作業はすでに完了しています。");
    if (isBusy(id)) return Result<Ticket>::failure(kJobIsBusy);
    Request request;
    request.ticket = ++lastTicket_;
    request.job = id;
    enqueue(std::move(request));
    return Result<Ticket>::success(lastTicket_);
}

void JobController::enqueue(Request request) {
    // One whose turn comes at once never waits.
    request.announced = worker_.has_value() || !queue_.empty();
    queue_.push_back(std::move(request));
    if (queue_.back().announced) events_.queued(queue_.back(), queue_.size() - 1);
    startNext();
}

void JobController::startNext() {
    while (!worker_ && !queue_.empty()) {
        Request request = std::move(queue_.front());
        queue_.pop_front();
        if (request.announced) events_.dequeued(request, 0);
        std::exception_ptr failure;
        const Ticket ticket = request.ticket;
        const std::optional<Uuid> job = request.job;
        const std::optional<std::string> url = request.url;
        if (start(std::move(request), failure)) return;
        // No thread could be started: the request ends before it began.
        WorkEnd end;
        end.ticket = ticket;
        end.job = job;
        end.url = url;
        end.outcome = WorkOutcome::failed;
        end.message = "処理が止まりました。";
        end.error = describeFailure(failure);
        events_.finished(end);
    }
}

bool JobController::start(Request request, std::exception_ptr& failure) {
    std::optional<Job> snapshot;
    if (!request.url) {
        // A resumption runs the job as it stands when its turn comes.
        const Job* job = request.job ? find(*request.job) : nullptr;
        if (job == nullptr || job->isFinished()) {
            failure = std::make_exception_ptr(TranscribeError(kUnknownJob));
            return false;
        }
        snapshot = *job;
    }
    auto bridge = std::make_shared<OwnerBridge>(post_);
    try {
        worker_.emplace(Worker{request, bridge, std::jthread()});
        worker_->thread = std::jthread([request, snapshot = std::move(snapshot), root = *root_,
                                        probe = probe_, run = run_, bridge,
                                        self = this](std::stop_token stop) {
            std::optional<Job> finalJob;
            std::exception_ptr failure;
            try {
                Job job;
                std::shared_ptr<const MeasuredSource> measured;
                if (snapshot) {
                    job = *snapshot;
                } else {
                    CheckedSource checked = checkSource(*request.url, request.options, probe, stop);
                    job = std::move(checked.job);
                    measured = std::move(checked.measured);
                    std::exception_ptr recordFailure;
                    const bool delivered =
                        bridge->call([&] { recordFailure = self->recordNewJob(job); });
                    if (!delivered) return;  // the controller is going away
                    if (recordFailure) std::rethrow_exception(recordFailure);
                }
                // Held to the end of the run: no other process runs, changes or
                // deletes the job meanwhile, and this one takes no job that another
                // deleted before the lock was had.
                const JobLock lock(root, job.id);
                // Without a lock nothing can be saved there either: fail now rather
                // than after recognising the whole recording.
                if (!lock.held()) {
                    const int err = ::access(root.c_str(), W_OK) == 0 ? EROFS : errno;
                    throw PlatformError::fromErrno("作業履歴のフォルダに書き込むこと", root, err);
                }
                // The job as it is on disk now: another process may have renamed a
                // speaker in it, corrected it or deleted it since.
                std::optional<Job> stored = JobStore::reloadJob(root, job.id);
                if (!stored) throw TranscribeError(JobStore::kJobDeletedMessage);
                job = std::move(*stored);
                // How the previous run ended is no longer news once this one runs.
                forgetLastRun(job);
                auto receiver = std::make_shared<Receiver>(bridge, self, job.id);
                finalJob = run(std::move(job), root, receiver, stop, std::move(measured));
            } catch (...) {
                failure = std::current_exception();
            }
            bridge->post([self, finalJob = std::move(finalJob), failure] {
                self->finish(finalJob, failure);
            });
        });
    } catch (...) {
        worker_.reset();
        failure = std::current_exception();
        return false;
    }
    const Job* job = worker_->request.job ? find(*worker_->request.job) : nullptr;
    events_.started(WorkStart{worker_->request.ticket, job});
    return true;
}

bool JobController::cancel() {
    if (!worker_) return false;
    worker_->thread.request_stop();
    return true;
}

void JobController::cancelAll() {
    dropQueue();
    cancel();
}

std::optional<WorkEnd> JobController::shutdown() {
    dropQueue();
    if (!worker_) return std::nullopt;
    WorkEnd end;
    end.ticket = worker_->request.ticket;
    end.job = worker_->request.job;
    end.url = worker_->request.url;
    end.outcome = WorkOutcome::cancelled;
    end.message = cancelledText(end.job ? find(*end.job) : nullptr);
    stopWorker();
    if (end.job && root_) {
        // The run has gone: its file holds what it saved, which may be ahead of jobs()
        // (its last saves were never delivered). The end is told from that and noted in
        // the file, as a stop's is, so that a restart shows how the run ended.
        try {
            const Job stored = JobStore::updateJob(*root_, *end.job, [&](Job& job) {
                // A run that ended just before the stop reached it finished its job.
                end.outcome = job.isFinished() ? WorkOutcome::completed : WorkOutcome::cancelled;
                end.message = workEndMessage(end.outcome, &job);
                job.lastOutcome = end.outcome;
                job.lastError = end.error;
            });
            if (auto it = position(*end.job); it != jobs_.end()) *it = stored;
        } catch (...) {
            // The file keeps the words as the run saved them; only the note of how the
            // run ended is missing from it.
        }
    }
    return end;
}

void JobController::stopWorker() {
    if (!worker_) return;
    // Close first: a report the worker is waiting on is dropped and the worker goes on,
    // so it can notice the stop and end while this thread joins it.
    worker_->bridge->close();
    worker_->thread.request_stop();
    worker_->thread.join();
    worker_.reset();
}

// ---- The owner-thread steps of a worker.

std::exception_ptr JobController::recordNewJob(const Job& job) {
    try {
        if (cancelled()) throw CancellationError();
        JobStore::saveJob(job, *root_);
    } catch (...) {
        return std::current_exception();
    }
    jobs_.insert(jobs_.begin(), job);
    worker_->request.job = job.id;
    events_.created(worker_->request.ticket, job);
    return nullptr;
}

void JobController::applyJob(const Job& job, const std::string& status) {
    auto it = position(job.id);
    const bool altered = it != jobs_.end() && !(*it == job);
    if (altered) *it = job;
    events_.changed(it != jobs_.end() ? *it : job, {JobChangeCause::window, status, altered});
}

void JobController::applyPhase(const Uuid& id, const SpeakerPhase& phase) {
    if (cancelled()) return;
    if (const Job* job = find(id)) events_.phaseChanged(*job, phase);
}

void JobController::applyProgress(const Uuid& id, const WindowsProgress& progress) {
    if (cancelled()) return;
    const Job* job = find(id);
    if (job == nullptr) return;
    std::optional<double> preparation;
    if (progress.status.kind == RunStatus::Kind::engine)
        preparation = progress.status.engineFraction;
    events_.progressed(*job, {progress.recognized, progress.windowsInProgress,
                              runStatusText(progress.status), preparation});
}

WorkEnd JobController::endOf(const std::optional<Job>& finalJob,
                             const std::exception_ptr& failure) const {
    WorkEnd end;
    end.ticket = worker_->request.ticket;
    end.job = worker_->request.job;
    end.url = worker_->request.url;
    if (finalJob) {
        end.outcome = WorkOutcome::completed;
        end.message = workEndMessage(end.outcome, &*finalJob);
    } else if (cancelled() || isCancellationFailure(failure)) {
        end.outcome = WorkOutcome::cancelled;
        // As far as the last save of the job got.
        end.message = workEndMessage(end.outcome, end.job ? find(*end.job) : nullptr);
    } else {
        end.outcome = WorkOutcome::failed;
        end.message = workEndMessage(end.outcome, nullptr);
        end.error = describeFailure(failure);
    }
    return end;
}

std::string workEndMessage(WorkOutcome outcome, const Job* job) {
    switch (outcome) {
        case WorkOutcome::completed:
            return job && job->words.empty() ? "完了・発話を検出しませんでした。" : "完了";
        case WorkOutcome::cancelled:
            return cancelledText(job);
        case WorkOutcome::failed:
            break;
    }
    return "処理が止まりました。";
}

void JobController::finish(const std::optional<Job>& finalJob, const std::exception_ptr& failure) {
    WorkEnd end = endOf(finalJob, failure);
    if (end.outcome == WorkOutcome::failed && worker_->request.url && end.job) {
        // A cancelled job stays (the user stopped it and may go on); a failed one with
        // nothing of it transcribed has nothing to go on with.
        const auto it = position(*end.job);
        if (it != jobs_.end() && it->checkpoint == 0 && it->words.empty() && !it->turns) {
            try {
                JobStore::deleteJobFile(*end.job, *root_);
                end.discarded = true;
                erase(it);
            } catch (...) {
                // It stays listed, as it stays on disk.
            }
        }
    }
    if (end.job && !end.discarded) {
        const auto it = position(*end.job);
        std::optional<Job> before;
        if (it != jobs_.end()) before = *it;
        if (finalJob && finalJob->id == *end.job && it != jobs_.end()) *it = *finalJob;
        recordOutcome(*end.job, end);
        if (const Job* job = find(*end.job)) {
            events_.changed(*job, {JobChangeCause::ended, {}, !(before && *before == *job)});
        }
    }
    // The thread has posted this as its last act, so joining it waits only for it to
    // return.
    std::optional<Worker> finished = std::move(worker_);
    worker_.reset();
    finished.reset();
    events_.finished(end);
    startNext();
}

void JobController::recordOutcome(const Uuid& id, const WorkEnd& end) {
    auto it = position(id);
    if (it == jobs_.end()) return;
    it->lastOutcome = end.outcome;
    it->lastError = end.error;
    try {
        // Onto the file as it stands, under the job's lock: what another process saved
        // meanwhile stays, and a file deleted meanwhile is not made again.
        noteRunEnd(*root_, id, end.outcome, end.error);
    } catch (...) {
        // The file keeps the words as the run saved them; only the note of how the run
        // ended is missing from it, and this session still shows the end.
    }
}

// ---- Library actions.

bool JobController::reloadJobs() {
    if (!root_) return false;
    std::vector<Job> loaded;
    std::vector<JobStore::DamagedJobFile> damaged;
    try {
        loaded = withUniqueIDs(JobStore::loadJobs(*root_, &damaged));
    } catch (...) {
        return false;
    }
    for (const Job& job : jobs_) {
        if (!isBusy(job.id)) continue;
        auto it = jobWithID(loaded, job.id);
        if (it != loaded.end()) {
            *it = job;
        } else {
            loaded.insert(loaded.begin(), job);
        }
    }
    damaged_ = std::move(damaged);
    if (loaded == jobs_) return false;
    takeIn(std::move(loaded));
    return true;
}

void JobController::takeIn(std::vector<Job> loaded) {
    std::set<Uuid> read, held;
    for (const Job& job : loaded) read.insert(job.id);
    for (const Job& job : jobs_) held.insert(job.id);
    std::vector<Uuid> before, after;  // the ids both hold, in each one's order
    for (const Job& job : jobs_) {
        if (read.count(job.id)) before.push_back(job.id);
    }
    for (const Job& job : loaded) {
        if (held.count(job.id)) after.push_back(job.id);
    }
    if (before != after) {
        jobs_ = std::move(loaded);
        events_.reloaded();
        return;
    }
    for (std::size_t i = jobs_.size(); i-- > 0;) {
        if (!read.count(jobs_[i].id)) erase(jobs_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // What is left is the jobs both hold, in the order they are read in: each read job
    // is the next of them or a new one.
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        const auto at = jobs_.begin() + static_cast<std::ptrdiff_t>(i);
        if (i < jobs_.size() && at->id == loaded[i].id) {
            if (*at == loaded[i]) continue;
            *at = std::move(loaded[i]);
            events_.changed(*at, {JobChangeCause::reread, {}, true});
        } else {
            events_.added(*jobs_.insert(at, std::move(loaded[i])), i);
        }
    }
}

Result<Uuid> JobController::remove(const Uuid& id) {
    if (!root_) return Result<Uuid>::failure(kNoJobsDirectory);
    auto it = position(id);
    if (it == jobs_.end()) return Result<Uuid>::failure(kUnknownJob);
    if (isBusy(id)) return Result<Uuid>::failure(kJobIsBusy);
    try {
        JobStore::deleteJobFile(id, *root_);
    } catch (...) {
        return Result<Uuid>::failure("削除できませんでした。" +
                                     describeFailure(std::current_exception()));
    }
    erase(it);
    return Result<Uuid>::success(id);
}

Result<Job> JobController::renameSpeaker(const Uuid& id, std::int64_t speaker,
                                         const std::string& name) {
    if (!root_) return Result<Job>::failure(kNoJobsDirectory);
    auto it = position(id);
    if (it == jobs_.end()) return Result<Job>::failure(kUnknownJob);
    if (isBusy(id)) return Result<Job>::failure(kJobIsBusy);
    const std::string cleaned(unicode::trim(name));
    if (std::any_of(cleaned.begin(), cleaned.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
        return Result<Job>::failure("話者名に改行や制御文字は使えません。");
    return saveChange(it, JobChangeCause::renamed, [&](Job& job) {
        if (cleaned.empty()) {
            job.names.erase(speaker);
        } else {
            job.names[speaker] = cleaned;
        }
    });
}

Result<Job> JobController::saveChange(std::vector<Job>::iterator it, JobChangeCause cause,
                                      const std::function<void(Job&)>& change) {
    try {
        Job changed = JobStore::updateJob(*root_, it->id, change);
        const bool altered = !(*it == changed);
        *it = changed;
        events_.changed(*it, {cause, {}, altered});
        return Result<Job>::success(std::move(changed));
    } catch (const TranscribeError& error) {
        // Gone from disk: it is gone from the library too.
        if (error.errorDescription() == JobStore::kJobDeletedMessage) erase(it);
        return Result<Job>::failure(error.what());
    } catch (...) {
        return Result<Job>::failure(describeFailure(std::current_exception()));
    }
}

std::optional<std::string> JobController::refusalToEdit(const Uuid& id) const {
    if (!root_) return kNoJobsDirectory;
    if (find(id) == nullptr) return kUnknownJob;
    if (isBusy(id)) return kJobIsBusy;
    return std::nullopt;
}

Result<Job> JobController::editWords(const Uuid& id, const TranscriptEdit::WordsEdit& edit,
                                     bool undo) {
    if (auto refusal = refusalToEdit(id)) return Result<Job>::failure(std::move(*refusal));
    // Applied to the words as they are on disk: when another process changed them
    // meanwhile, the edit no longer fits and is refused.
    return saveChange(position(id), JobChangeCause::edited, [&](Job& job) {
        const bool done =
            undo ? TranscriptEdit::revert(job, edit) : TranscriptEdit::apply(job, edit);
        if (!done) throw TranscribeError(kEditOutdated);
    });
}

}  // namespace kotovane
