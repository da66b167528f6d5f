// State, start-up, the selection change and job control of the model.
#include "model/TranscribeModel.h"

#include <algorithm>
#include <set>
#include <utility>

#include "audio/AudioExtractor.h"
#include "diarization/DiarizationLocator.h"
#include "model/Failure.h"
#include "model/ReportBridge.h"
#include "store/Errors.h"
#include "store/JobStore.h"
#include "transcript/ProgressText.h"
#include "transcript/SupportedFormats.h"
#include "transcript/TranscriptBuilder.h"

namespace kotovane {

namespace {

std::string welcomeText() {
    return "音声・動画ファイルを開くか、このウインドウにドロップしてください。対応形式：" +
           supportedFormatsText();
}

// Keeps the first job of every id, so that each id occurs once in the library even
// when two files in the directory hold the same job.
std::vector<Job> withUniqueIDs(std::vector<Job> jobs) {
    std::set<Uuid> seen;
    std::erase_if(jobs, [&](const Job& job) { return !seen.insert(job.id).second; });
    return jobs;
}

}  // namespace

TranscribeModel::RunFunction TranscribeModel::runWith(
    std::shared_ptr<const TranscriptionRunner> runner) {
    return [runner = std::move(runner)](Job job, const std::filesystem::path& jobsDirectory,
                                        std::weak_ptr<RunReceiver> receiver, std::stop_token stop) {
        return runner->run(std::move(job), jobsDirectory, std::move(receiver), std::move(stop));
    };
}

TranscribeModel::TranscribeModel(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      message_(welcomeText()),
      player_(dependencies.player ? std::move(dependencies.player)
                                  : std::make_shared<NullMediaPlayer>()),
      panels_(dependencies.panels ? std::move(dependencies.panels)
                                  : std::make_shared<CancelledPanels>()),
      run_(std::move(dependencies.run)),
      probe_(std::move(dependencies.probe)),
      locateScript_(std::move(dependencies.locateScript)) {
    showsRows_ = dependencies.showsRows.value_or(true);
    if (!locateScript_) {
        locateScript_ = [] { return DiarizationLocator::locateScript(); };
    }
    if (!run_) {
        // The recogniser is made on the worker thread, for each run; the runner finds
        // the diarization script as the model does.
        run_ = [locate = locateScript_](Job job, const std::filesystem::path& jobsDirectory,
                                        std::weak_ptr<RunReceiver> receiver, std::stop_token stop) {
            RunnerOptions options;
            options.locateScript = locate;
            const TranscriptionRunner runner(std::make_shared<SpeechEngine>(), options);
            return runner.run(std::move(job), jobsDirectory, std::move(receiver), std::move(stop));
        };
    }
    if (!probe_) {
        probe_ = [](const std::filesystem::path& file, std::stop_token stop) {
            return AudioExtractor::probeMedia(file, std::move(stop)).duration;
        };
    }

    try {
        std::filesystem::path directory =
            dependencies.root ? *dependencies.root : JobStore::jobsDirectory();
        root_ = directory;
        setLibrary(withUniqueIDs(JobStore::loadJobs(directory)));
        if (!library_.empty()) setSelectedID(library_.front().id);
    } catch (...) {
        setError(describeFailure(std::current_exception()));
    }
    if (!diarizationAvailable()) setSpeakers(false);
    refreshLines();
    refreshPlayerItem();
}

TranscribeModel::~TranscribeModel() {
    stopWorker();
}

const Job* TranscribeModel::selectedJob() const noexcept {
    if (!selectedID_) return nullptr;
    auto it = std::find_if(library_.begin(), library_.end(),
                           [&](const Job& job) { return job.id == *selectedID_; });
    return it == library_.end() ? nullptr : &*it;
}

bool TranscribeModel::diarizationAvailable() const {
    return locateScript_().has_value();
}

// ---- Field writers: store, then announce a real change.

void TranscribeModel::setSelectedID(std::optional<Uuid> id) {
    if (id == selectedID_) return;
    selectedID_ = id;
    player_->pause();
    refreshLines();
    refreshPlayerItem();
    emit selectedIDChanged();
}

void TranscribeModel::setLanguage(std::string language) {
    if (language == language_) return;
    language_ = std::move(language);
    emit languageChanged();
}

void TranscribeModel::setSpeakers(bool speakers) {
    if (speakers == speakers_) return;
    speakers_ = speakers;
    emit speakersChanged();
}

void TranscribeModel::setSpeakerCount(std::int64_t speakerCount) {
    if (speakerCount == speakerCount_) return;
    speakerCount_ = speakerCount;
    emit speakerCountChanged();
}

void TranscribeModel::setSearch(std::string search) {
    if (search == search_) return;
    search_ = std::move(search);
    emit searchChanged();
}

void TranscribeModel::setLibrary(std::vector<Job> library) {
    if (library == library_) return;
    library_ = std::move(library);
    emit libraryChanged();
}

void TranscribeModel::setLines(std::vector<TranscriptLine> lines) {
    if (lines == lines_) return;
    lines_ = std::move(lines);
    emit linesChanged();
}

void TranscribeModel::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    emit busyChanged();
}

void TranscribeModel::setSpeakerPhase(std::optional<SpeakerPhase> phase) {
    if (phase == speakerPhase_) return;
    speakerPhase_ = phase;
    emit speakerPhaseChanged();
}

void TranscribeModel::setMessage(std::string message) {
    if (message == message_) return;
    message_ = std::move(message);
    emit messageChanged();
}

void TranscribeModel::setError(std::optional<std::string> error) {
    if (error == error_) return;
    error_ = std::move(error);
    emit errorChanged();
}

void TranscribeModel::refreshLines() {
    if (!showsRows_) return;
    const Job* job = selectedJob();
    setLines(job ? TranscriptBuilder::buildLines(*job) : std::vector<TranscriptLine>{});
}

void TranscribeModel::refreshPlayerItem() {
    const Job* job = selectedJob();
    player_->replaceCurrentItem(job ? std::optional<std::string>(job->source) : std::nullopt);
}

// ---- Job control.

bool TranscribeModel::workCancelled() const noexcept {
    return worker_ && worker_->thread.get_stop_token().stop_requested();
}

void TranscribeModel::startWorker(std::function<void(ReportBridge&, std::stop_token)> body) {
    auto bridge = std::make_shared<ReportBridge>(this);
    workStarted_ = std::chrono::steady_clock::now();
    runningID_.reset();
    runProgress_.reset();
    try {
        worker_.emplace(
            Worker{bridge, std::jthread([bridge, body = std::move(body)](std::stop_token stop) {
                       body(*bridge, std::move(stop));
                   })});
    } catch (...) {
        // No thread could be started: the work ends before it began.
        worker_.reset();
        reportFailure(std::current_exception());
        setSpeakerPhase(std::nullopt);
        setBusy(false);
        emit workFinished(WorkOutcome::failed);
    }
}

void TranscribeModel::resumeSelected() {
    if (busy_ || !root_) return;
    const Job* selected = selectedJob();
    if (selected == nullptr || selected->isFinished()) return;
    setBusy(true);
    setError(std::nullopt);
    const Job job = *selected;
    startWorker([job, root = *root_, run = run_](ReportBridge& bridge, std::stop_token stop) {
        std::optional<Job> finalJob;
        std::exception_ptr failure;
        try {
            finalJob = run(job, root, bridge.weak_from_this(), stop);
        } catch (...) {
            failure = std::current_exception();
        }
        bridge.post([finalJob = std::move(finalJob), failure](TranscribeModel& model) {
            model.finishWork(finalJob, failure);
        });
    });
    noteRunningJob(job);
}

void TranscribeModel::cancelWork() {
    if (worker_) worker_->thread.request_stop();
    setSpeakerPhase(std::nullopt);
    setMessage("中断しています…");
}

void TranscribeModel::applyJob(const Job& job, const std::string& message) {
    auto it = std::find_if(library_.begin(), library_.end(),
                           [&](const Job& stored) { return stored.id == job.id; });
    if (it != library_.end()) {
        const Job& old = *it;
        const bool rebuild = old.checkpoint != job.checkpoint ||
                             old.turns.has_value() != job.turns.has_value() ||
                             (old.turns && job.turns && old.turns->size() != job.turns->size());
        if (!(old == job)) {
            *it = job;
            emit libraryChanged();
        }
        if (rebuild) refreshLines();
    }
    noteRunningJob(job);
    setMessage(message);
}

void TranscribeModel::noteRunningJob(const Job& job) {
    if (!worker_ || runningID_ == job.id) return;
    runningID_ = job.id;
    startCheckpoint_ = job.checkpoint;
    runProgress_.reset();
    emit progressChanged();
}

void TranscribeModel::updateProgress(const RunProgress& progress) {
    if (!worker_ || workCancelled()) return;
    if (runProgress_ != progress) {
        runProgress_ = progress;
        emit progressChanged();
    }
    setMessage(progress.status);
}

std::optional<TranscribeModel::RunClock> TranscribeModel::runClock() const {
    if (!worker_) return std::nullopt;
    RunClock clock;
    clock.elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - workStarted_).count();
    if (const Job* job = runningJob()) {
        const double recognized =
            std::max(job->checkpoint, runProgress_ ? runProgress_->recognized : 0.0);
        clock.remaining =
            remainingSeconds(job->length, startCheckpoint_, recognized, clock.elapsed);
    }
    return clock;
}

void TranscribeModel::updateSpeakerPhase(const SpeakerPhase& phase) {
    if (!worker_) return;
    if (workCancelled()) return;
    if (speakerPhase_ && *speakerPhase_ == phase) return;
    setSpeakerPhase(phase);
}

void TranscribeModel::reportFailure(const std::exception_ptr& failure) {
    if (workCancelled() || isCancellationFailure(failure)) {
        setMessage(cancelledText(runningJob()));
        return;
    }
    setError(describeFailure(failure));
    setMessage("処理が止まりました。");
}

void TranscribeModel::finishWork(const std::optional<Job>& finalJob,
                                 const std::exception_ptr& failure) {
    WorkOutcome outcome = WorkOutcome::completed;
    if (finalJob) {
        applyJob(*finalJob, finalJob->words.empty() ? "完了・発話を検出しませんでした。" : "完了");
    } else {
        outcome = workCancelled() || isCancellationFailure(failure) ? WorkOutcome::cancelled
                                                                    : WorkOutcome::failed;
        reportFailure(failure);
    }
    // The worker cleanup. The thread has posted this as its last act, so joining it
    // waits only for it to return.
    std::optional<Worker> finished = std::move(worker_);
    worker_.reset();
    finished.reset();
    clearRunProgress();
    setSpeakerPhase(std::nullopt);
    setBusy(false);
    emit workFinished(outcome);
}

void TranscribeModel::stopWorker() {
    if (!worker_) return;
    // Close first: a report the worker is waiting on is dropped and the worker goes on,
    // so it can notice the stop and end while this thread joins it.
    worker_->bridge->close();
    worker_->thread.request_stop();
    worker_->thread.join();
    worker_.reset();
}

void TranscribeModel::shutdown() {
    if (!worker_) return;
    stopWorker();
    const std::string cancelled = cancelledText(runningJob());
    clearRunProgress();
    setSpeakerPhase(std::nullopt);
    setBusy(false);
    setMessage(cancelled);
    emit workFinished(WorkOutcome::cancelled);
}

const Job* TranscribeModel::runningJob() const noexcept {
    if (!runningID_) return nullptr;
    const auto it = std::find_if(library_.begin(), library_.end(),
                                 [&](const Job& stored) { return stored.id == *runningID_; });
    return it == library_.end() ? nullptr : &*it;
}

void TranscribeModel::clearRunProgress() {
    if (!runningID_ && !runProgress_) return;
    runningID_.reset();
    runProgress_.reset();
    emit progressChanged();
}

}  // namespace kotovane
