// TranscribeModel: the window's view model, a thin Qt adapter over the JobController.
// The controller holds the library of jobs and the queue of work; the model adds what
// only the window has: the selection and its display rows, the options for new jobs,
// the search text, the state of each job as the window shows it (its status text, its
// error, its speaker phase), the notices that belong to no job, the media player and
// the file panels. Every action of the window is a call on it.
//
// Threads. The model and its controller belong to the thread that constructs them,
// which must be the thread of the Qt event loop (the main thread); every member is
// called there and every signal is emitted there. The controller's workers reach it
// through closures posted to this object's thread (Qt::QueuedConnection); see
// JobController for who waits for whom. A speech model being added (addSpeechModel) is
// copied on a thread of this object's own, which owns nothing of it: it reads the engines'
// catalogue and folder (immutable) and hands its outcome to the main thread as a closure
// posted to this object. Destroy the model on the main thread while the
// QCoreApplication still exists; it then blocks only until the runner and the copy
// notice the stop (the copy checks it every block; a stopped copy leaves no file).
//
// Errors never escape the actions: failures land in error() and message().
#pragma once

#include <QElapsedTimer>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/Uuid.h"
#include "jobs/JobController.h"
#include "jobs/RunStopwatch.h"
#include "model/FileDialogs.h"
#include "model/MediaPlayer.h"
#include "speech/SpeechEngines.h"
#include "store/Job.h"
#include "store/SpeakerPhase.h"
#include "transcript/Cues.h"
#include "transcript/EditHistory.h"
#include "transcript/TranscriptEdit.h"
#include "transcript/TranscriptLine.h"

namespace kotovane {

// What the window shows of one job, beside the job itself.
struct JobState {
    std::string message;                // its status; empty: none of its own yet
    std::optional<std::string> error;   // why its last run failed
    std::optional<SpeakerPhase> phase;  // while its speakers are separated
    bool failed = false;                // its last run ended in an error
    bool operator==(const JobState&) const = default;
};

// Whether the window offers to resume the job: not busy, and words or requested
// speakers still missing.
inline bool canResume(const Job& job, bool busy) {
    return !busy && (job.length > job.checkpoint || (job.wantsSpeakers && !job.turns.has_value()));
}

class TranscribeModel : public QObject, private JobEvents {
    Q_OBJECT
    Q_PROPERTY(std::vector<kotovane::Job> library READ library NOTIFY libraryChanged)
    Q_PROPERTY(std::optional<kotovane::Uuid> selectedID READ selectedID WRITE setSelectedID NOTIFY
                   selectedIDChanged)
    Q_PROPERTY(std::vector<kotovane::TranscriptLine> lines READ lines NOTIFY linesChanged)
    Q_PROPERTY(std::string language READ language WRITE setLanguage NOTIFY languageChanged)
    Q_PROPERTY(bool speakers READ speakers WRITE setSpeakers NOTIFY speakersChanged)
    Q_PROPERTY(std::int64_t speakerCount READ speakerCount WRITE setSpeakerCount NOTIFY
                   speakerCountChanged)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(std::optional<kotovane::SpeakerPhase> speakerPhase READ speakerPhase NOTIFY
                   speakerPhaseChanged)
    Q_PROPERTY(std::string message READ message NOTIFY messageChanged)
    Q_PROPERTY(std::optional<std::string> error READ error NOTIFY errorChanged)
    Q_PROPERTY(std::string search READ search WRITE setSearch NOTIFY searchChanged)

  public:
    using RunFunction = JobController::RunFunction;
    using ProbeFunction = JobController::ProbeFunction;
    using LocateScriptFunction = JobController::LocateScriptFunction;

    // What the model works with. Every member may be left empty for the real thing.
    struct Dependencies {
        // The jobs directory; nullopt: the default one (JobStore::jobsDirectory()).
        std::optional<std::filesystem::path> jobsDirectory;
        // The one player; null: a NullMediaPlayer.
        std::shared_ptr<MediaPlayer> player;
        // The open and save panels; null: CancelledFileDialogs.
        std::shared_ptr<FileDialogs> panels;
        RunFunction run;                    // see JobController::Dependencies
        ProbeFunction probe;                // see JobController::Dependencies
        LocateScriptFunction locateScript;  // see JobController::Dependencies
        // The recognition engines and speech models the window offers; null: the machine's.
        std::shared_ptr<const SpeechEngines> engines;
    };

    static RunFunction runWith(std::shared_ptr<const TranscriptionRunner> runner) {
        return JobController::runWith(std::move(runner));
    }

    // Start-up: the controller loads the jobs directory; selects the newest job, turns
    // speakers off without a diarization script, builds the rows and loads the player
    // without playing. Failures go to error(). Never starts work. Main thread.
    explicit TranscribeModel(Dependencies dependencies = {}, QObject* parent = nullptr);
    // Stops and joins any work without announcing anything.
    ~TranscribeModel() override;

    TranscribeModel(const TranscribeModel&) = delete;
    TranscribeModel& operator=(const TranscribeModel&) = delete;

    // ---- Published fields (main thread). A getter's reference stays valid until the
    // field's next change signal. Each signal is emitted after its field has changed,
    // and only when the value really changed.

    // Every known job, newest first after loading; new jobs go to the front. The
    // controller's own list, as its last event left it.
    const std::vector<Job>& library() const noexcept { return controller_->jobs(); }
    const std::optional<Uuid>& selectedID() const noexcept { return selectedID_; }
    // The rows of selectedJob(); empty when none is selected.
    const std::vector<TranscriptLine>& lines() const noexcept { return lines_; }
    // Locale identifier for new jobs: "ja-JP" (initial) or "en-US".
    const std::string& language() const noexcept { return language_; }
    // Whether new jobs ask for speaker separation.
    bool speakers() const noexcept { return speakers_; }
    // Speakers new jobs ask for; 0 is automatic detection.
    std::int64_t speakerCount() const noexcept { return speakerCount_; }
    // True while work runs or waits in the queue.
    bool busy() const noexcept { return busy_; }
    // The selected job's speaker phase.
    std::optional<SpeakerPhase> speakerPhase() const;
    // The selected job's status ("" when it has none of its own yet), else the notice
    // that belongs to no job (the welcome text, a file being checked, a deletion).
    std::string message() const;
    // The failure of the last action on the selected job (a correction, a rename, an
    // export; until another job is selected or work starts), else the selected job's
    // error; without a selection, that of an action on no job.
    std::optional<std::string> error() const;
    // The notices of the window, oldest first: each names the file it is about (an
    // opening refused, a speech model that could not be added) and stays, whatever is selected
    // and whatever runs next, until dismissNotices() (windowNoticesChanged). At most the
    // kMaxWindowNotices newest are kept.
    const std::vector<std::string>& windowNotices() const noexcept { return windowNotices_; }
    static constexpr std::size_t kMaxWindowNotices = 5;
    // Dismisses the notices, and forgets the refused files kept with them.
    void dismissNotices();
    // The files whose opening was refused since the notices were last dismissed, kept so
    // that they need not be looked for again (windowNoticesChanged), oldest first.
    const std::vector<std::string>& refusedFiles() const noexcept { return refusedFiles_; }
    // Opens the refused files again, with the options as they are now, and dismisses the
    // notices. After a speech model is added, the files whose run had begun when it failed
    // (a speech model the run could not get) are opened again by themselves.
    void reopenRefused();
    // The hint shown where no job is: "音声・動画ファイルを開くか…" and the formats.
    static std::string welcomeText();
    const std::string& search() const noexcept { return search_; }
    // The running job's progress inside its windows (progressChanged); nullopt without
    // running work and until the runner first reports it.
    const std::optional<RunProgress>& runProgress() const noexcept { return runProgress_; }
    // The job the running work runs, once it has one; nullopt otherwise. The controller's.
    std::optional<Uuid> runningID() const noexcept { return controller_->runningJob(); }
    // Seconds since the running work started, and the estimate of the time left from
    // the rate this run recognises at (RunStopwatch; nullopt until the first segments
    // are recognised); nullopt without running work. Reads the clock.
    struct RunClock {
        double elapsed = 0;
        std::optional<double> remaining;
    };
    std::optional<RunClock> runClock() const;

    // ---- Plain fields and queries (main thread).

    // The one player, shared with the playback views; never replaced.
    MediaPlayer& player() const noexcept { return *player_; }
    const std::shared_ptr<MediaPlayer>& sharedPlayer() const noexcept { return player_; }
    // The jobs directory; nullopt when it could not be prepared.
    const std::optional<std::filesystem::path>& jobsDirectory() const noexcept {
        return controller_->jobsDirectory();
    }
    // Whether the job runs or waits in the queue: it is read-only then, every other job
    // stays usable.
    bool jobBusy(const Uuid& id) const noexcept { return controller_->isBusy(id); }
    // Whether a request is running now (not only waiting).
    bool hasWorker() const noexcept { return controller_->runningTicket().has_value(); }
    // Openings and resumptions waiting behind the running one (queueChanged): the
    // controller's queue, which this model only reads.
    std::size_t queued() const noexcept { return controller_->queued(); }
    // They themselves, in the order they will run, and the one at a place of them
    // (index < queued(); the reference stays valid until the next change of the queue).
    std::vector<WaitingWork> waiting() const { return controller_->waiting(); }
    const WaitingWork& waitingAt(std::size_t index) const noexcept {
        return controller_->waitingAt(index);
    }
    // Whether the job waits in the queue (not running yet).
    bool jobWaiting(const Uuid& id) const noexcept {
        return controller_->isBusy(id) && controller_->runningJob() != id;
    }
    // What the status line adds while work waits: "（ほかに 2 件が待機中）", or "".
    std::string queueText() const;
    // The first job of library() whose id is selectedID(), or null. The pointer stays
    // valid until the next libraryChanged().
    const Job* selectedJob() const noexcept;
    // What the window shows of a job; null when nothing happened to it in this session.
    const JobState* jobState(const Uuid& id) const;
    // Whether a diarization script is found now. Searches the file system each call.
    bool diarizationAvailable() const { return controller_->diarizationAvailable(); }

    // ---- Assignments of the window. Setting selectedID runs the selection change
    // (pause, rows, player item) when the value differs, and clears the notice and
    // error of an opening that recorded no job; the options are only stored.
    void setSelectedID(std::optional<Uuid> id);
    void setLanguage(std::string language);
    // The engine (and whisper's speech model) new jobs are begun with; nullopt: the language's
    // default.
    const std::optional<EngineChoice>& engineChoice() const noexcept { return engineChoice_; }
    void setEngineChoice(std::optional<EngineChoice> choice);
    // Why the chosen language cannot be transcribed with the chosen engine on this
    // machine, and what to do; nullopt when it can. From what refreshEngines() read.
    std::optional<std::string> engineUnavailableReason() const;
    // The catalogue's whisper.cpp models and whether each is installed; empty when the
    // catalogue cannot be read. From what refreshEngines() read.
    const std::vector<ModelStatus>& whisperModels() const noexcept { return whisper_.models; }
    // Reads again what whisper.cpp offers here (its program, the models in the models
    // folder) and emits speechModelsChanged() when that changed. Done at start-up, after a
    // speech model is added and when the models folder changes; looks at the disk. Whether it
    // changed.
    bool refreshEngines();
    // Asks for a whisper.cpp speech model file (ggml or gguf) and copies it into the models
    // folder off the main thread; "モデルを追加しています：<file>" shows meanwhile, the
    // outcome then as the notice or its error, and speechModelsChanged() follows a success.
    // Does nothing while a copy runs.
    void addSpeechModel();
    // Whether a speech model is being copied now (addingSpeechModelChanged).
    bool addingSpeechModel() const noexcept { return addingSpeechModel_; }
    void setSpeakers(bool speakers);
    void setSpeakerCount(std::int64_t speakerCount);
    void setSearch(std::string search);

    // ---- Actions (main thread). None throws; none blocks except on the panels and
    // on the small file writes of renaming, deleting and exporting.

    // Runs the open panel; opens the chosen file (each of them, in order, when several
    // names were typed into it).
    void chooseFile();
    // Queues an opening of url ("file:///...") with the options as they are now: the
    // file is checked off the main thread, recorded as a new job and run. The new job is
    // selected when nothing is, or while the window follows the work (work started from
    // idle, until the user selects another job or cancels). Returns at once; does nothing without
    // jobsDirectory(). Anything but a supported local file is refused in error().
    void openFile(const std::string& url);
    // The window's drop target: refuses (false) for no URL or when no URL is a file
    // URL; otherwise queues an opening of every file URL, in order, and accepts.
    bool openDroppedURLs(const std::vector<std::string>& urls);
    // Queues a run of the selected job from its checkpoint, unless it runs or waits
    // already, without jobsDirectory(), or when it is finished.
    void resumeSelected();
    // Asks the running work to stop; its outcome arrives later. Waiting work goes on.
    void cancelWork();
    // Takes a waiting opening or resumption out of the queue; nothing when it no longer
    // waits.
    void withdrawWaiting(Ticket ticket);
    // Deletes the job's file and removes it from the library, selecting its neighbour.
    // Does nothing while the job runs or waits.
    void deleteRecording(const Uuid& id);
    // Names (or, for an empty name, unnames) a display speaker of the selected job.
    // Does nothing while that job runs or waits.
    void setSpeakerName(std::int64_t speaker, const std::string& name);
    // ---- Corrections of the selected job's rows, each saved at once and kept for undo
    // and redo while the model lives (per job). A row is named by its line id in
    // lines(). Refused, with the reason in error(), while the job runs or waits; false
    // then, and for an unknown row or a change that changes nothing.
    // Gives the row the text (see TranscriptEdit::correctRow; empty removes the row).
    bool correctLine(std::int64_t lineId, const std::string& text);
    // Gives the row another display speaker.
    bool setLineSpeaker(std::int64_t lineId, std::int64_t speaker);
    // Gives several rows their new texts as one correction (one undo step); rows named by
    // line id, in any order. False when nothing changes or it is refused.
    bool correctLines(const std::vector<std::pair<std::int64_t, std::string>>& texts);
    // The rows as subtitles (see TranscriptEdit): cuts the row in two at byte `at` of
    // `text` (its text as the editor holds it); makes it one row with the row after it;
    // moves it to [start, end); adds a row of `text` over [start, end) after it (before
    // the first row for nullopt).
    bool splitLine(std::int64_t lineId, const std::string& text, std::size_t at);
    bool mergeLineWithNext(std::int64_t lineId);
    bool retimeLine(std::int64_t lineId, double start, double end);
    bool insertLineAfter(std::optional<std::int64_t> lineId, const std::string& text, double start,
                         double end);
    // Undoes the selected job's last correction, or redoes the last undone one.
    bool undoEdit();
    bool redoEdit();
    bool canUndoEdit() const;
    bool canRedoEdit() const;
    // Whether the selected job's rows can be corrected now; when not, says why in
    // error() and returns false.
    bool checkEditable();

    // Runs the save panel, starting in the source recording's folder, and writes the
    // selected job's transcript in the form asked for; the job's status then says
    // where it went ("書き出しました：<path>").
    void exportTranscript(ExportKind kind);
    // How the subtitle forms (SRT, WebVTT) lay their cues out, each its own, kept while the
    // model lives; the defaults until set.
    const SubtitleSettings& subtitleSettings(ExportKind kind) const;
    void setSubtitleSettings(ExportKind kind, const SubtitleSettings& settings);

    // For quitting: drops the queue, cancels the running work and waits for it to end,
    // dropping its further reports (the library may then lag behind the job file,
    // which holds the last saved window), then shows the cancellation and emits
    // workFinished(cancelled). Blocks until the runner notices the stop. Does nothing
    // without running work.
    void shutdown();

  signals:
    // library() changed. The one change each of the four before it stands for is
    // announced first, at once, so that a view of the list can follow it row by row: a
    // job new at index (recorded here or by another process), a job gone from index, a
    // job whose fields changed, or the whole library read again in another order.
    void jobInserted(std::size_t index);
    void jobRemoved(std::size_t index);
    void jobChanged(const kotovane::Uuid& id);
    void libraryReloaded();
    void libraryChanged();
    void selectedIDChanged();  // after the selection change has run
    void linesChanged();
    void languageChanged();
    void engineChoiceChanged();
    void speechModelsChanged();  // whisperModels() or what engineUnavailableReason() says changed
    void addingSpeechModelChanged();
    void speakersChanged();
    void speakerCountChanged();
    void busyChanged();
    void speakerPhaseChanged();
    void messageChanged();
    void errorChanged();
    void searchChanged();
    // runProgress() or runningID() changed.
    void progressChanged();
    // A request joined the queue at index (its end) or left it from there (waitingAt), as
    // the controller announced it; queueChanged follows each.
    void workQueued(const kotovane::WaitingWork& work, std::size_t index);
    void workDequeued(const kotovane::WaitingWork& work, std::size_t index);
    void queueChanged();
    void windowNoticesChanged();
    // A job's state (jobState()) changed.
    void jobStateChanged(const kotovane::Uuid& id);
    // One request's work has ended; busy() stays true while others wait.
    void workFinished(kotovane::WorkOutcome outcome);
    // canUndoEdit() or canRedoEdit() may have changed.
    void editHistoryChanged();

  private:
    // JobEvents: the controller changed its jobs (libraryChanged follows each change of
    // library()) or its work.
    void started(const WorkStart& start) override;
    void created(Ticket ticket, const Job& job) override;
    void changed(const Job& job, const JobChange& change) override;
    void removed(const Uuid& id, std::size_t index) override;
    void added(const Job& job, std::size_t index) override;
    void reloaded() override;
    void progressed(const Job& job, const RunProgress& progress) override;
    void phaseChanged(const Job& job, const SpeakerPhase& phase) override;
    void queued(const WaitingWork& work, std::size_t index) override;
    void dequeued(const WaitingWork& work, std::size_t index) override;
    void finished(const WorkEnd& end) override;

    // Runs fn, then announces what it changed of the selected job's status, error and
    // phase, of the notice and of busy(). The queue announces itself.
    void publishing(const std::function<void()>& fn);
    // The state of the job, made when missing.
    JobState& stateOf(const Uuid& id);
    void selectJob(std::optional<Uuid> id);
    // Rebuilds the rows of the selected job.
    void refreshLines();
    // Rebuilds them when the job is the selected one and its checkpoint or its turn count
    // moved since they were built: a run's save that only adds words past the rows'
    // checkpoint leaves them as they are.
    void refreshLinesAfterRun(const Job& job);
    void refreshPlayerItem();
    void setLines(std::vector<TranscriptLine> lines);
    // Applies (or undoes) an edit of the selected job through the controller (whose
    // changed event shows it); false, with the refusal in the notice error, when refused.
    bool applyEdit(const TranscriptEdit::WordsEdit& edit, bool undo);
    // Applies a new edit of the selected job and keeps it for undo (the redo list goes).
    bool recordEdit(TranscriptEdit::WordsEdit edit);
    // Makes the edit of a row of the selected job with `make` (the job and the row) and
    // records it; false for no selection, an unknown row, no edit, or a refusal. A failure
    // to make it (ICU's data missing) goes to the notice error.
    using LineEditMaker = std::function<std::optional<TranscriptEdit::WordsEdit>(
        const Job& job, const TranscriptLine& line)>;
    bool editLine(std::int64_t lineId, const LineEditMaker& make);
    // Makes an edit of the selected job with `make` and records it, as editLine does.
    bool recordMade(
        const std::function<std::optional<TranscriptEdit::WordsEdit>(const Job& job)>& make);
    // Undoes the selected job's last applied edit (undo) or redoes its last undone one,
    // moving it to the other list; the history must hold one.
    bool replayEdit(bool undo);
    // Adds the window's notice about the file of source (a URL): "<name> を<what>：<reason>"
    // (that it was refused, and why).
    void noteRefusal(const std::string& source, const std::string& what, const std::string& reason);
    // The job id now runs: its progress starts anew from its checkpoint.
    void noteRunningJob(const Uuid& id);
    // The end of a speech model's copy (main thread): the added entry's name, or why it failed
    // (nullopt with no name: stopped).
    void finishAddingSpeechModel(const std::filesystem::path& file, std::optional<std::string> name,
                                 std::optional<std::string> error);

    // Published fields (main thread only). The library is the controller's.
    std::optional<Uuid> selectedID_;
    std::vector<TranscriptLine> lines_;
    // What lines_ were built from: the checkpoint and the turn count (nullopt: none) of
    // the selected job then.
    struct LinesBasis {
        double checkpoint = 0;
        std::optional<std::size_t> turns;
        bool operator==(const LinesBasis&) const = default;
    };
    LinesBasis linesBasis_;
    std::string language_ = "ja-JP";
    std::optional<EngineChoice> engineChoice_;
    std::shared_ptr<const SpeechEngines> engines_;  // shared, read-only
    // whisper.cpp as refreshEngines() last found it, and the models folder, watched so
    // that a speech model downloaded or removed elsewhere shows (main thread only).
    EngineStatus whisper_;
    QFileSystemWatcher speechModelsWatch_;
    bool speakers_ = true;
    std::int64_t speakerCount_ = 0;
    bool busy_ = false;
    std::string search_;
    std::map<ExportKind, SubtitleSettings> subtitleSettings_;
    // The notice and error that belong to no job.
    std::string notice_;
    std::optional<std::string> noticeError_;
    std::vector<std::string> windowNotices_;
    // The refused files (see refusedFiles()), and which of them had a job that began to run.
    struct RefusedFile {
        std::string url;
        bool ran = false;
    };
    std::vector<RefusedFile> refused_;
    std::vector<std::string> refusedFiles_;  // refused_'s URLs
    void keepRefused(const std::optional<std::string>& url, bool ran);
    std::map<Uuid, JobState> states_;
    // Per job: the corrections that undo and redo replay.
    EditHistory edits_;
    bool publishing_ = false;  // inside publishing()
    // Whether a job the work records is selected: set by work started from idle (and by
    // selecting the running job), cleared by selecting another job and by cancelling.
    bool followWork_ = false;
    // The new job that following the work selected, and what was selected before it: a
    // new job dropped because nothing of it was saved gives the selection back.
    struct FollowedJob {
        Uuid job;
        std::optional<Uuid> before;
    };
    std::optional<FollowedJob> followed_;
    // The running work (main thread only); see runProgress() and runClock().
    std::optional<RunProgress> runProgress_;
    std::optional<RunStopwatch> stopwatch_;  // from the work's start to its end

    std::shared_ptr<MediaPlayer> player_;
    std::shared_ptr<FileDialogs> panels_;
    std::unique_ptr<JobController> controller_;
    // The jobs folder, watched so that what another process saves or deletes shows
    // here; its changes are taken in together once they settle for 300 ms, but at
    // least once a second while they go on (a job rewritten every 100 ms would never
    // settle). Main thread only.
    QFileSystemWatcher jobsWatch_;
    QTimer jobsReload_;
    QElapsedTimer jobsChangedSince_;  // since the first change not yet taken in
    void reloadJobs();
    bool addingSpeechModel_ = false;  // main thread only
    // The copy of a speech model being added; joined before the rest of this object goes.
    std::jthread speechModelCopy_;
};

}  // namespace kotovane
