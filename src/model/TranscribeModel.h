// TranscribeModel: the one application object. It holds the library of jobs, the
// selection and its display rows, the options for new jobs, the status texts, the
// media player and the background worker, and every action of the window is a call
// on it.
//
// Threads. The model belongs to the thread that constructs it, which must be the
// thread of the Qt event loop (the main thread); every member is called there, every
// signal is emitted there, and no model field is ever touched elsewhere, so the model
// itself needs no lock. Work that blocks (file checks, probing, recognition,
// diarization) runs on the worker thread, one std::jthread per job, owned by the
// model. The worker reaches the model only through its ReportBridge: a report of the
// runner is posted to the main thread and the worker waits until it has run there; the
// worker's end is posted without waiting. Destroying the model (or shutdown()) closes
// the bridge first, which wakes and drops any waiting report, then requests stop and
// joins the worker, so the main thread never waits for a worker that waits for it.
// Destroy the model on the main thread while the QCoreApplication still exists (after
// its event loop has ended is fine); it then blocks only until the runner notices the
// stop. Signals may be connected to from the main thread only.
//
// Errors never escape the actions: failures land in error() and message().
#pragma once

#include <QObject>

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "diarization/SpeakerPhase.h"
#include "model/MediaPlayer.h"
#include "model/Panels.h"
#include "runner/TranscriptionRunner.h"
#include "store/Job.h"
#include "store/Uuid.h"
#include "transcript/TranscriptLine.h"

namespace kotovane {

class ReportBridge;

// How a worker ended, as workFinished() tells it.
enum class WorkOutcome { completed, cancelled, failed };

class TranscribeModel : public QObject {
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
    // Runs one job to its end on the worker thread: the contract of
    // TranscriptionRunner::run (blocks; reports through receiver; throws
    // CancellationError after stop, or the failure).
    using RunFunction =
        std::function<Job(Job job, const std::filesystem::path& jobsDirectory,
                          std::weak_ptr<RunReceiver> receiver, std::stop_token stop)>;
    // The duration in seconds of a source file, on the worker thread; throws the
    // user's message on refusal, or CancellationError soon after stop (the contract of
    // AudioExtractor::probeMedia).
    using ProbeFunction =
        std::function<double(const std::filesystem::path& file, std::stop_token stop)>;
    // The diarization script, or nullopt (the contract of DiarizationLocator).
    using LocateScriptFunction = std::function<std::optional<std::filesystem::path>()>;

    // What the model works with. Every member may be left empty for the real thing.
    struct Dependencies {
        // The jobs directory; nullopt: the default one (JobStore::jobsDirectory()).
        std::optional<std::filesystem::path> root;
        // The one player; null: a NullMediaPlayer.
        std::shared_ptr<MediaPlayer> player;
        // The open and save panels; null: CancelledPanels.
        std::shared_ptr<Panels> panels;
        // Empty: a TranscriptionRunner on the default SpeechEngine and locateScript,
        // made for each run.
        RunFunction run;
        // Empty: AudioExtractor::probeMedia's duration.
        ProbeFunction probe;
        // Empty: DiarizationLocator::locateScript(); asked anew every time.
        LocateScriptFunction locateScript;
        // False for a user of the model that shows no transcript (the command line):
        // lines() then stays empty and is never built. Empty: true.
        std::optional<bool> showsRows;
    };

    // A RunFunction that runs the given runner.
    static RunFunction runWith(std::shared_ptr<const TranscriptionRunner> runner);

    // Start-up: prepares and loads the jobs directory, selects the newest job, turns
    // speakers off without a diarization script, builds the rows and loads the player
    // without playing. Failures go to error(). Never starts a worker. Main thread.
    explicit TranscribeModel(Dependencies dependencies = {}, QObject* parent = nullptr);
    // Stops and joins any worker without announcing anything; reports still queued are
    // dropped. The job file keeps the last window the runner saved.
    ~TranscribeModel() override;

    TranscribeModel(const TranscribeModel&) = delete;
    TranscribeModel& operator=(const TranscribeModel&) = delete;

    // ---- Published fields (main thread). A getter's reference stays valid until the
    // field's next change signal. Each signal is emitted after its field has changed,
    // and only when the value really changed.

    // Every known job, newest first after loading; new jobs go to the front.
    const std::vector<Job>& library() const noexcept { return library_; }
    const std::optional<Uuid>& selectedID() const noexcept { return selectedID_; }
    // The rows of selectedJob(); empty when none is selected.
    const std::vector<TranscriptLine>& lines() const noexcept { return lines_; }
    // Locale identifier for new jobs: "ja-JP" (initial) or "en-US".
    const std::string& language() const noexcept { return language_; }
    // Whether new jobs ask for speaker separation.
    bool speakers() const noexcept { return speakers_; }
    // Speakers new jobs ask for; 0 is automatic detection.
    std::int64_t speakerCount() const noexcept { return speakerCount_; }
    // True from the start of a worker until its cleanup.
    bool busy() const noexcept { return busy_; }
    const std::optional<SpeakerPhase>& speakerPhase() const noexcept { return speakerPhase_; }
    const std::string& message() const noexcept { return message_; }
    const std::optional<std::string>& error() const noexcept { return error_; }
    const std::string& search() const noexcept { return search_; }
    // The running job's progress inside its windows (progressChanged); nullopt without
    // a worker and until the runner first reports it.
    const std::optional<RunProgress>& runProgress() const noexcept { return runProgress_; }
    // The job the worker runs, once the runner has reported it; nullopt otherwise.
    const std::optional<Uuid>& runningID() const noexcept { return runningID_; }
    // Seconds since the worker started, and the estimate of the time left from the rate
    // so far (nullopt until known); nullopt without a worker. Reads the clock.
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
    const std::optional<std::filesystem::path>& root() const noexcept { return root_; }
    // Whether a worker exists (the `worker` field is present).
    bool hasWorker() const noexcept { return worker_.has_value(); }
    // The first job of library() whose id is selectedID(), or null. The pointer stays
    // valid until the next libraryChanged().
    const Job* selectedJob() const noexcept;
    // Whether a diarization script is found now. Searches the file system each call.
    bool diarizationAvailable() const;

    // ---- Assignments of the window. Setting selectedID runs the selection change
    // (pause, rows, player item) when the value differs; the options are only stored.
    void setSelectedID(std::optional<Uuid> id);
    void setLanguage(std::string language);
    void setSpeakers(bool speakers);
    void setSpeakerCount(std::int64_t speakerCount);
    void setSearch(std::string search);

    // ---- Actions (main thread). None throws; none blocks except on the panels and
    // on the small file writes of renaming, deleting and exporting.

    // Runs the open panel; opens the chosen file.
    void chooseFile();
    // Checks the file off the main thread, records it as a new job and runs it. Returns
    // at once; does nothing while busy() or without root(). url is a URL string
    // ("file:///..."); anything but a supported local file is refused in error().
    void openFile(const std::string& url);
    // The window's drop target: refuses (false) while busy(), for no URL, or when the
    // first URL is not a file URL; otherwise opens the first URL only and accepts.
    bool openDroppedURLs(const std::vector<std::string>& urls);
    // Runs the selected job on from its checkpoint, unless busy(), without root(), or
    // when it is finished.
    void resumeSelected();
    // Asks the worker to stop; the outcome arrives later.
    void cancelWork();
    // Deletes the job's file and removes it from the library, selecting its neighbour.
    void deleteRecording(const Uuid& id);
    // Names (or, for an empty name, unnames) a display speaker of the selected job.
    void setSpeakerName(std::int64_t speaker, const std::string& name);
    // Runs the save panel and writes the selected job's transcript as SRT or TXT.
    void exportTranscript(bool srt);

    // For quitting: cancels any worker and waits for it to end, dropping its further
    // reports (the library may then lag behind the job file, which holds the last saved
    // window), then runs the cleanup: speakerPhase absent, busy false, the cancellation
    // text, workFinished(cancelled). Blocks until the runner notices the stop (well
    // under a second). Does nothing without a worker.
    void shutdown();

    // ---- Reports and reactions (main thread); the worker reaches them through the
    // bridge, and they may be called directly as well.

    // Mirrors the runner's copy of a job into the library, rebuilding the rows when
    // the checkpoint or the turns changed; shows the message.
    void applyJob(const Job& job, const std::string& message);
    // Shows a diarization phase, unless no worker runs or it was cancelled.
    void updateSpeakerPhase(const SpeakerPhase& phase);
    // Shows the progress inside the windows and its status text, unless no worker runs
    // or it was cancelled.
    void updateProgress(const RunProgress& progress);
    // Shows a failure (or a cancellation) of the work.
    void reportFailure(const std::exception_ptr& failure);
    // lines := the rows of selectedJob(), or empty.
    void refreshLines();
    // The player's item := selectedJob()'s source, or none. Does not play.
    void refreshPlayerItem();

  signals:
    void libraryChanged();
    void selectedIDChanged();  // after the selection change has run
    void linesChanged();
    void languageChanged();
    void speakersChanged();
    void speakerCountChanged();
    void busyChanged();
    void speakerPhaseChanged();
    void messageChanged();
    void errorChanged();
    void searchChanged();
    // runProgress() or runningID() changed.
    void progressChanged();
    // A worker has ended and its cleanup has run (busy() is false again).
    void workFinished(kotovane::WorkOutcome outcome);

  private:
    // The running worker: its thread (with the stop source that cancelWork uses) and
    // the bridge it reports through. Owned by the model; main thread only.
    struct Worker {
        std::shared_ptr<ReportBridge> bridge;
        std::jthread thread;
    };

    // Values captured on the main thread when an opening starts.
    struct OpeningRequest {
        std::string url;
        std::filesystem::path root;
        std::string language;
        bool wantsSpeakers = false;
        std::optional<std::int64_t> speakerCount;
    };

    // Steps of the worker thread; they touch no model field.
    static Job checkSource(const OpeningRequest& request, const ProbeFunction& probe,
                           std::stop_token stop);
    // The main-thread step of an opening after the checks: the cancel check, the save,
    // the insertion and the selection. Returns the failure, or null on success.
    std::exception_ptr recordNewJob(const Job& job, const std::filesystem::path& root);
    // Starts the worker thread; busy() must already be true.
    void startWorker(std::function<void(ReportBridge&, std::stop_token)> body);
    // runJob's report of the outcome, then the worker cleanup.
    void finishWork(const std::optional<Job>& finalJob, const std::exception_ptr& failure);
    // After a new job's run failed: when nothing of it was transcribed, its file and
    // its place in the library go, so that failed starts leave no 0 % jobs behind.
    void discardUnstarted(const Uuid& id, const std::exception_ptr& failure);
    // Removes the job from the library, selecting its neighbour when it was selected.
    void removeFromLibrary(const Uuid& id);
    bool workCancelled() const noexcept;
    // The library's copy of the running job, or null.
    const Job* runningJob() const noexcept;
    // runningID := job's id (and its progress starts anew) while a worker runs.
    void noteRunningJob(const Job& job);
    // runningID and runProgress := nullopt.
    void clearRunProgress();
    // Closes the bridge, stops and joins the worker; no field but worker changes.
    void stopWorker();

    void setLibrary(std::vector<Job> library);
    void setLines(std::vector<TranscriptLine> lines);
    void setBusy(bool busy);
    void setSpeakerPhase(std::optional<SpeakerPhase> phase);
    void setMessage(std::string message);
    void setError(std::optional<std::string> error);

    // Published fields (main thread only).
    std::vector<Job> library_;
    std::optional<Uuid> selectedID_;
    std::vector<TranscriptLine> lines_;
    std::string language_ = "ja-JP";
    bool speakers_ = true;
    std::int64_t speakerCount_ = 0;
    bool busy_ = false;
    std::optional<SpeakerPhase> speakerPhase_;
    std::string message_;
    std::optional<std::string> error_;
    std::string search_;

    // Plain fields (main thread only).
    std::shared_ptr<MediaPlayer> player_;
    std::optional<Worker> worker_;
    // The running job's progress (main thread only); see runProgress() and runClock().
    std::optional<RunProgress> runProgress_;
    std::optional<Uuid> runningID_;
    std::chrono::steady_clock::time_point workStarted_;
    double startCheckpoint_ = 0;  // the running job's checkpoint when the worker started
    std::optional<std::filesystem::path> root_;
    bool showsRows_ = true;

    std::shared_ptr<Panels> panels_;
    RunFunction run_;
    ProbeFunction probe_;
    LocateScriptFunction locateScript_;
};

}  // namespace kotovane
