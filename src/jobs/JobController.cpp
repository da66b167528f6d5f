#include "jobs/JobController.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>
#include <utility>

#include "audio/AudioExtractor.h"
#include "core/Errors.h"
#include "jobs/Failure.h"
#include "jobs/JobRun.h"
#include "jobs/ProgressText.h"
#include "jobs/RunStatusText.h"
#include "runner/SourceFile.h"
#include "runner/TranscriptionRunner.h"
#include "speakers/DiarizationLocator.h"
#include "speech/SpeechEngines.h"
#include "store/FileUrl.h"
#include "store/JobJson.h"
#include "store/JobLock.h"
#include "store/JobStore.h"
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
    Job job = makeJob(*path, attributes, duration, options);
    std::shared_ptr<const MeasuredSource> measured;
    if (measure.opened) {
        measured = std::make_shared<const MeasuredSource>(
            MeasuredSource{*path, std::move(measure.opened)});
    }
    return {std::move(job), std::move(measured)};
}

}  // namespace

Job makeJob(const std::filesystem::path& source, const SourceAttributes& attributes, double length,
            const NewJobOptions& options) {
    Job job = newJobFor(source, attributes, length, options.language);
    job.wantsSpeakers = options.speakers;
    job.speakerCount = options.speakers ? options.speakerCount : std::nullopt;
    if (options.engine) {
        job.engine = options.engine->engine;
        job.model = options.engine->model;
    }
    return job;
}

// The runner's receiver of one worker (called on the worker thread). A saved job waits
// until the controller has applied it on the owner thread (or the bridge was closed),
// so the reference it passes stays valid for as long as the closure may use it, and the
// owner's view of a job is the one just saved. Progress and speaker phases do not wait:
// each goes through a LatestReport, so only the newest of them reaches the owner and a
// slow owner never holds up the run.
class JobController::Receiver final : public RunReceiver {
  public:
    Receiver(std::shared_ptr<OwnerBridge> bridge, JobController* controller, Uuid job)
        : bridge_(std::move(bridge)), controller_(controller), job_(job) {}

    void applyJob(const Job& job, const RunStatus& status) override {
        bridge_->call([&] { controller_->applyJob(job, runStatusText(status)); });
    }
    void updateSpeakerPhase(const SpeakerPhase& phase) override {
        phase_.post(*bridge_, phase, [controller = controller_, job = job_](const SpeakerPhase& p) {
            controller->applyPhase(job, p);
        });
    }
    void updateProgress(const WindowsProgress& progress) override {
        progress_.post(*bridge_, progress,
                       [controller = controller_, job = job_](const WindowsProgress& p) {
                           controller->applyProgress(job, p);
                       });
    }

  private:
    std::shared_ptr<OwnerBridge> bridge_;
    JobController* controller_;  // dereferenced in the bridge's closures only
    Uuid job_;
    LatestReport<WindowsProgress> progress_;
    LatestReport<SpeakerPhase> phase_;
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
        options.windows = dependencies.setup.windows;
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
    if (!request.url) {
        // A resumption runs the job as it stands when its turn comes.
        const Job* job = request.job ? find(*request.job) : nullptr;
        if (job == nullptr || job->isFinished()) {
            failure = std::make_exception_ptr(TranscribeError(kUnknownJob));
            return false;
        }
    }
    auto bridge = std::make_shared<OwnerBridge>(post_);
    auto ended = std::make_shared<std::optional<RunEnd>>();
    try {
        worker_.emplace(Worker{request, bridge, ended, std::jthread()});
        worker_->thread = std::jthread([request, root = *root_, probe = probe_, run = run_, bridge,
                                        ended, self = this](std::stop_token stop) {
            RunEnd end;
            try {
                // Held to the end of the run: no other process runs, changes or deletes
                // the job meanwhile, and the run starts from the job as its file holds
                // it then.
                std::optional<JobRun> job;
                std::shared_ptr<const MeasuredSource> measured;
                if (!request.url) {
                    job.emplace(root, *request.job);
                } else {
                    CheckedSource checked = checkSource(*request.url, request.options, probe, stop);
                    measured = std::move(checked.measured);
                    job.emplace(root, checked.job, [&](const Job& made) {
                        std::exception_ptr refused;
                        // A controller going away takes the new job with it.
                        if (!bridge->call([&] { refused = self->recordNewJob(made); }))
                            throw CancellationError();
                        if (refused) std::rethrow_exception(refused);
                    });
                }
                auto receiver = std::make_shared<Receiver>(bridge, self, job->job().id);
                end = job->run(
                    [&](Job given) {
                        return run(std::move(given), root, receiver, stop, std::move(measured));
                    },
                    stop);
            } catch (...) {
                end = unstartedEnd(std::current_exception(), stop.stop_requested());
            }
            // shutdown() reads it once it has joined this thread (and the post is dropped).
            *ended = end;
            bridge->post([self, end = std::move(end)] { self->finish(end); });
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
    const Request request = worker_->request;
    const std::shared_ptr<std::optional<RunEnd>> ended = worker_->ended;
    stopWorker();
    // The worker has ended its run as a stop's end is (noted in the job's file; a run that
    // ended just before the stop reached it finished its job), and its last saves were
    // never delivered: the library takes the job as that end left it.
    const RunEnd run = ended->value_or(unstartedEnd(nullptr, true));
    WorkEnd end = endOf(request, run);
    if (end.job) {
        if (auto it = position(*end.job); it != jobs_.end()) {
            if (run.discarded) {
                jobs_.erase(it);
            } else if (run.job) {
                *it = *run.job;
            }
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
    if (cancelled()) return std::make_exception_ptr(CancellationError());
    // A reload may have found its file first: it is listed once, as this new job.
    if (auto it = position(job.id); it != jobs_.end()) erase(it);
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

WorkEnd JobController::endOf(const Request& request, const RunEnd& run) {
    WorkEnd end;
    end.ticket = request.ticket;
    end.job = request.job;
    end.url = request.url;
    end.outcome = run.outcome;
    end.message = run.message;
    end.error = run.error;
    end.discarded = run.discarded && end.job.has_value();
    return end;
}

void JobController::finish(const RunEnd& run) {
    const WorkEnd end = endOf(worker_->request, run);
    if (end.job) {
        const auto it = position(*end.job);
        if (it != jobs_.end() && end.discarded) {
            erase(it);
        } else if (it != jobs_.end() && run.job) {
            // Its final state and the note of how the run ended.
            const bool altered = !(*it == *run.job);
            *it = *run.job;
            events_.changed(*it, {JobChangeCause::ended, {}, altered});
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
    } catch (const JobStore::JobDeletedError& error) {
        // Gone from disk: it is gone from the library too.
        erase(it);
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
