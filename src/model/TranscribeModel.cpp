// State, start-up, the selection change and the controller's reports.
#include "model/TranscribeModel.h"

#include <QMetaObject>

#include <algorithm>
#include <utility>

#include "jobs/ProgressText.h"
#include "transcript/SupportedFormats.h"
#include "transcript/TranscriptBuilder.h"

namespace kotovane {

namespace {

// Set as the notice when an opening starts; created() copies it into the new job's status once the
// file has become a job.
constexpr const char* kCheckingText = "ファイルを確認中";
constexpr const char* kCancellingText = "中断しています…";

}  // namespace

// Static because the constructor calls it for notice_ before the object is complete; selection
// changes and ended openings put the same text back.
std::string TranscribeModel::welcomeText() {
    return "音声・動画ファイルを開くか、このウィンドウにドロップしてください。対応形式：" +
           supportedFormatsText();
}

TranscribeModel::TranscribeModel(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      notice_(welcomeText()),
      player_(dependencies.player ? std::move(dependencies.player)
                                  : std::make_shared<NullMediaPlayer>()),
      panels_(dependencies.panels ? std::move(dependencies.panels)
                                  : std::make_shared<CancelledFileDialogs>()) {
    JobController::Dependencies jobs;
    jobs.jobsDirectory = std::move(dependencies.jobsDirectory);
    jobs.run = std::move(dependencies.run);
    jobs.probe = std::move(dependencies.probe);
    jobs.locateScript = std::move(dependencies.locateScript);
    engines_ = dependencies.engines ? std::move(dependencies.engines)
                                    : std::make_shared<const SpeechEngines>();
    // The runs use the engines the window offers.
    jobs.setup.engines = engines_;
    // The controller closes its bridge before it goes, and it goes before this object,
    // so the bridge posts only while this object exists; Qt drops a closure still
    // queued when this object is destroyed.
    auto post = [this](std::function<void()> fn) {
        QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
    };
    controller_ = std::make_unique<JobController>(std::move(jobs), std::move(post),
                                                  static_cast<JobEvents&>(*this));
    noticeError_ = controller_->loadError();
    // How each job's last run ended, as this window showed it then.
    for (const Job& job : library()) {
        if (!job.lastOutcome) continue;
        JobState& state = stateOf(job.id);
        state.message = workEndMessage(*job.lastOutcome, &job);
        state.failed = *job.lastOutcome == WorkOutcome::failed;
        if (state.failed) state.error = job.lastError;
    }
    if (const auto& folder = controller_->jobsDirectory()) {
        constexpr int kSettle = 300, kLongest = 1000;  // ms
        jobsReload_.setSingleShot(true);
        jobsReload_.setInterval(kSettle);
        connect(&jobsReload_, &QTimer::timeout, this, [this] { reloadJobs(); });
        connect(&jobsWatch_, &QFileSystemWatcher::directoryChanged, this, [this] {
            if (!jobsReload_.isActive()) {
                jobsChangedSince_.start();
                jobsReload_.start();
            } else if (jobsChangedSince_.elapsed() + kSettle <= kLongest) {
                jobsReload_.start();  // wait for the next to settle, within the longest wait
            }
        });
        jobsWatch_.addPath(QString::fromStdString(folder->string()));
    }
    connect(&speechModelsWatch_, &QFileSystemWatcher::directoryChanged, this, [this] {
        // A speech model this object copies in is taken in when its copy ends.
        if (!addingSpeechModel_) refreshEngines();
    });
    refreshEngines();
    if (!library().empty()) selectJob(library().front().id);
    if (!diarizationAvailable()) setSpeakers(false);
    refreshLines();
    refreshPlayerItem();
}

TranscribeModel::~TranscribeModel() {
    if (speechModelCopy_.joinable()) {
        speechModelCopy_.request_stop();
        speechModelCopy_.join();
    }
    controller_.reset();
}

// Looks the id up anew on each call, so the result is null when the selected job has left the
// library although selectedID_ is still set; reloaded() relies on this to notice it.
const Job* TranscribeModel::selectedJob() const noexcept {
    return selectedID_ ? controller_->find(*selectedID_) : nullptr;
}

const JobState* TranscribeModel::jobState(const Uuid& id) const {
    auto it = states_.find(id);
    return it == states_.end() ? nullptr : &it->second;
}

// Inserts an empty state for an unknown id, so use jobState() where merely asking must not create
// one. The reference survives insertions for other jobs, but not removed(), which erases the
// entry.
JobState& TranscribeModel::stateOf(const Uuid& id) {
    return states_[id];
}

std::optional<SpeakerPhase> TranscribeModel::speakerPhase() const {
    const JobState* state = selectedID_ ? jobState(*selectedID_) : nullptr;
    return state ? state->phase : std::nullopt;
}

std::string TranscribeModel::message() const {
    // News about no job (a file being checked, the welcome text) shows only where no job
    // is: never under a job, which it would seem to be about.
    if (const Job* job = selectedJob()) {
        const JobState* state = jobState(job->id);
        return state ? state->message : std::string();
    }
    return notice_;
}

std::string TranscribeModel::queueText() const {
    if (queued() == 0) return {};
    return "（ほかに " + std::to_string(queued()) + " 件が待機中）";
}

// noticeError_ hides the selected job's own error without overwriting it: once it is reset, the
// job's error shows again.
std::optional<std::string> TranscribeModel::error() const {
    if (noticeError_) return noticeError_;
    const JobState* state = selectedID_ ? jobState(*selectedID_) : nullptr;
    return state ? state->error : std::nullopt;
}

void TranscribeModel::publishing(const std::function<void()>& fn) {
    // An action's events may arrive while it runs (a request that starts at once): the
    // outermost call announces everything once.
    if (publishing_) {
        fn();
        return;
    }
    publishing_ = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{publishing_};
    const std::string message = this->message();
    const std::optional<std::string> error = this->error();
    const std::optional<SpeakerPhase> phase = speakerPhase();
    fn();
    publishing_ = false;
    // Work starting is announced before what it shows, work ending after.
    const bool busy = controller_->busy();
    const bool busyChanged = busy != busy_;
    busy_ = busy;
    if (busyChanged && busy) emit this->busyChanged();
    if (speakerPhase() != phase) emit speakerPhaseChanged();
    if (this->message() != message) emit messageChanged();
    if (this->error() != error) emit errorChanged();
    if (busyChanged && !busy) emit this->busyChanged();
}

// ---- Field writers: store, then announce a real change.

void TranscribeModel::setSelectedID(std::optional<Uuid> id) {
    if (id == selectedID_) return;
    // The user looks elsewhere: the next recorded job waits in the list, unless the user
    // went back to the running one.
    followWork_ = id.has_value() && id == runningID();
    followed_.reset();
    publishing([&] {
        // A refusal of a file that never became a job does not follow the selection.
        if (noticeError_) {
            noticeError_.reset();
            notice_ = welcomeText();
        }
        selectJob(id);
    });
}

// The selection change without the user's part: followWork_ and the notices are left alone, so the
// controller's events can use it. The id is stored first because both refreshes read it through
// selectedJob(); selectedIDChanged() comes after them, so its listeners find the new rows. Callers
// wrap it in publishing() to have message and error announced.
void TranscribeModel::selectJob(std::optional<Uuid> id) {
    if (id == selectedID_) return;
    selectedID_ = id;
    player_->pause();
    refreshLines();
    refreshPlayerItem();
    emit selectedIDChanged();
    emit editHistoryChanged();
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

void TranscribeModel::setLines(std::vector<TranscriptLine> lines) {
    if (lines == lines_) return;
    lines_ = std::move(lines);
    emit linesChanged();
}

void TranscribeModel::refreshLines() {
    const Job* job = selectedJob();
    // Turns that are absent and turns that are present but empty differ here (nullopt against 0),
    // so the end of a speaker separation that found none still counts as a change.
    linesBasis_ = job ? LinesBasis{job->checkpoint,
                                   job->turns ? std::optional(job->turns->size()) : std::nullopt}
                      : LinesBasis{};
    setLines(job ? TranscriptBuilder::buildLines(*job) : std::vector<TranscriptLine>{});
}

// With rows built at checkpoint 60 without turns, a save still at 60 keeps them, while one at 90,
// or one that brings 3 turns, rebuilds them. An edit can change words without moving either value,
// so edits call refreshLines() directly.
void TranscribeModel::refreshLinesAfterRun(const Job& job) {
    if (selectedID_ != job.id) return;
    const LinesBasis basis{job.checkpoint,
                           job.turns ? std::optional(job.turns->size()) : std::nullopt};
    if (basis != linesBasis_) refreshLines();
}

void TranscribeModel::refreshPlayerItem() {
    const Job* job = selectedJob();
    player_->setSource(job ? std::optional<std::string>(job->source) : std::nullopt);
}

// ---- The controller's events.

void TranscribeModel::noteRunningJob(const Uuid& id) {
    const Job* job = controller_->find(id);
    if (stopwatch_) {
        stopwatch_->setJob(job ? job->length : 0, job ? job->checkpoint : 0,
                           std::chrono::steady_clock::now());
    }
    runProgress_.reset();
    emit progressChanged();
}

std::optional<TranscribeModel::RunClock> TranscribeModel::runClock() const {
    if (!controller_->runningTicket() || !stopwatch_) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    RunClock clock;
    clock.elapsed = stopwatch_->elapsed(now);
    if (runningID()) clock.remaining = stopwatch_->remaining(now);
    return clock;
}

void TranscribeModel::started(const WorkStart& start) {
    stopwatch_.emplace(std::chrono::steady_clock::now());
    // An opening's job runs once it is recorded (created).
    if (start.job) noteRunningJob(start.job->id);
    publishing([&] {
        noticeError_.reset();
        if (start.job) {
            const Uuid id = start.job->id;
            // The run changes the words the kept corrections were made for.
            if (edits_.forget(id)) emit editHistoryChanged();
            JobState& state = stateOf(id);
            state.error.reset();
            state.failed = false;
            emit jobStateChanged(id);
        } else {
            notice_ = kCheckingText;
        }
    });
}

void TranscribeModel::reloadJobs() {
    controller_->reloadJobs();  // reloaded() shows what changed
}

void TranscribeModel::reloaded() {
    emit libraryReloaded();
    publishing([&] {
        emit libraryChanged();
        if (selectedID_ && !selectedJob()) {
            selectJob(library().empty() ? std::nullopt : std::optional<Uuid>(library().front().id));
        } else {
            refreshLines();
        }
    });
}

void TranscribeModel::added(const Job&, std::size_t index) {
    emit jobInserted(index);
    publishing([&] { emit libraryChanged(); });
}

void TranscribeModel::created(Ticket, const Job& job) {
    emit jobInserted(0);
    publishing([&] {
        emit libraryChanged();
        // The new job's status is the check's until the runner reports.
        stateOf(job.id).message = notice_;
        noteRunningJob(job.id);
        if (followWork_ || !selectedID_) {
            followWork_ = true;
            followed_ = FollowedJob{job.id, selectedID_};
            selectJob(job.id);
        }
    });
}

void TranscribeModel::changed(const Job& job, const JobChange& change) {
    if (stopwatch_ && runningID() == job.id && change.cause == JobChangeCause::window) {
        stopwatch_->noteJob(job.checkpoint, std::chrono::steady_clock::now());
    }
    const bool listed = controller_->find(job.id) != nullptr;
    if (listed && change.altered) emit jobChanged(job.id);
    publishing([&] {
        if (listed && change.altered) emit libraryChanged();
        switch (change.cause) {
            case JobChangeCause::window:
                if (!listed) {
                    notice_ = change.status;  // a job this window does not list
                    return;
                }
                refreshLinesAfterRun(job);
                stateOf(job.id).message = change.status;
                emit jobStateChanged(job.id);
                break;
            case JobChangeCause::ended:
                refreshLinesAfterRun(job);
                break;
            case JobChangeCause::edited:
            case JobChangeCause::reread:
                if (selectedID_ == job.id) refreshLines();
                break;
            case JobChangeCause::renamed:
                break;  // the rows show no names
        }
    });
}

void TranscribeModel::removed(const Uuid& id, std::size_t index) {
    emit jobRemoved(index);
    publishing([&] {
        emit libraryChanged();
        states_.erase(id);
        if (edits_.forget(id)) emit editHistoryChanged();
        std::optional<FollowedJob> followed;
        if (followed_ && followed_->job == id) followed = std::exchange(followed_, std::nullopt);
        if (selectedID_ == id) {
            const auto& jobs = library();
            if (followed && followed->job == id &&
                (!followed->before || controller_->find(*followed->before))) {
                // A new job that came to nothing: back to what the user looked at.
                selectJob(followed->before);
            } else {
                selectJob(jobs.empty()
                              ? std::nullopt
                              : std::optional<Uuid>(jobs[std::min(index, jobs.size() - 1)].id));
            }
        }
    });
}

void TranscribeModel::progressed(const Job& running, const RunProgress& progress) {
    const Uuid& job = running.id;
    if (runningID() != job) return;
    if (stopwatch_)
        stopwatch_->noteRecognized(progress.recognized, std::chrono::steady_clock::now());
    if (runProgress_ != progress) {
        runProgress_ = progress;
        emit progressChanged();
    }
    publishing([&] {
        stateOf(job).message = progress.status;
        emit jobStateChanged(job);
    });
}

void TranscribeModel::phaseChanged(const Job& job, const SpeakerPhase& phase) {
    publishing([&] {
        JobState& state = stateOf(job.id);
        // Ends the closure when the phase is the same, so jobStateChanged() goes out for real
        // changes only.
        if (state.phase == phase) return;
        state.phase = phase;
        emit jobStateChanged(job.id);
    });
}

void TranscribeModel::queued(const WaitingWork& work, std::size_t index) {
    emit workQueued(work, index);
    emit queueChanged();
}

void TranscribeModel::dequeued(const WaitingWork& work, std::size_t index) {
    emit workDequeued(work, index);
    emit queueChanged();
}

void TranscribeModel::finished(const WorkEnd& end) {
    followed_.reset();
    publishing([&] {
        // No longer running (the controller's worker has gone) when its state changes.
        if (end.job || runProgress_) {
            runProgress_.reset();
            emit progressChanged();
        }
        if (end.job && end.discarded) {
            // The controller dropped the new job (its removal came first): nothing of it
            // was saved, so a refusal of the file belongs to no job now.
            if (end.error) {
                keepRefused(end.url, true);
                noteRefusal(end.url.value_or(std::string()), "開けませんでした", *end.error);
            }
            notice_ = end.error ? welcomeText() : end.message;
        } else if (end.job) {
            JobState& state = stateOf(*end.job);
            state.message = end.message;
            state.error = end.error;
            state.failed = end.outcome == WorkOutcome::failed;
            state.phase.reset();
            emit jobStateChanged(*end.job);
        } else if (end.error) {
            // An opening refused before it recorded a job.
            keepRefused(end.url, false);
            noteRefusal(end.url.value_or(std::string()), "開けませんでした", *end.error);
            notice_ = welcomeText();
        } else {
            notice_ = end.message;
        }
    });
    emit workFinished(end.outcome);
}

// ---- Job control.

void TranscribeModel::resumeSelected() {
    if (!jobsDirectory()) return;
    const Job* selected = selectedJob();
    if (selected == nullptr || selected->isFinished() || controller_->isBusy(selected->id)) return;
    // The id is copied because the pointer leads into the controller's list, which may change
    // during the resumption. Whether the controller is idle is asked before resume(), which may
    // itself make it busy.
    const Uuid id = selected->id;
    if (!controller_->busy()) followWork_ = true;
    publishing([&] {
        if (auto refused = controller_->resume(id); !refused) noticeError_ = refused.error;
    });
}

void TranscribeModel::cancelWork() {
    // The view stays on what was stopped.
    followWork_ = false;
    publishing([&] {
        controller_->cancel();
        // With a job running the text becomes that job's status; during a file check there is
        // none, so it becomes the notice. finished() later replaces it with the outcome's message.
        const auto running = controller_->runningJob();
        if (running) {
            JobState& state = stateOf(*running);
            state.phase.reset();
            state.message = kCancellingText;
            emit jobStateChanged(*running);
        } else {
            notice_ = kCancellingText;
        }
    });
}

void TranscribeModel::withdrawWaiting(Ticket ticket) {
    // Needs publishing() although it writes no field itself: that is what refreshes waiting_ and
    // emits queueChanged().
    publishing([&] { controller_->withdraw(ticket); });
}

void TranscribeModel::shutdown() {
    // The controller hands the end back as a value, so finished() is called here to show it and
    // emit workFinished(); without an end there is nothing to announce.
    auto end = controller_->shutdown();
    if (!end) return;
    finished(*end);
}

}  // namespace kotovane
