// JobController: the library of jobs and the work on them, with no user interface.
// The window's view model and the command line both drive it.
//
// Its calls return what they did (the new request, the renamed job, the deleted id)
// or the message of their refusal; what happens later is published as events, each
// tied to its request and, once there is one, to its job. Openings and resumptions
// are queued: one runs at a time, the others wait in the order they were asked for.
//
// Across processes: while a job runs, its worker holds the job's JobLock (a lock file
// beside the job file), so another process refuses to run, rename in or delete it
// ("この作業はほかの Kotovane が処理中です。…"), and this one refuses the same for a job
// another process runs: the run fails, and a rename or deletion returns the refusal
// (the store takes the lock for every save and deletion it is not already held for).
// A run goes as every run of a job goes, a batch's too (jobs/JobRun).
//
// In use, as the command line drives it (the window's model does the same on Qt's
// event loop, its post function a queued call):
//
//     struct Shown final : JobEvents {
//         void progressed(const Job& job, const RunProgress& progress) override {
//             draw(job, progress.recognized, progress.status);
//         }
//         void finished(const WorkEnd& end) override { say(end.message, end.error); }
//     } shown;
//     OwnerQueue queue;  // declared first: the controller posts into it
//     JobController jobs({}, queue.poster(), shown);  // this machine's jobs folder and engines
//     if (auto opened = jobs.open(fileURLFromPath(file), NewJobOptions{}); !opened)
//         say(opened.error);
//     while (jobs.busy()) queue.runFor(100ms);  // the events arrive here, on this thread
//
// Threads. The controller belongs to the thread that constructs it (its owner thread):
// every member is called there and every event is delivered there, so its fields need
// no lock. Work that blocks (the file checks, probing, recognition, speaker
// separation) runs on one worker thread per request, a std::jthread owned by the
// controller. A worker reaches the controller only through the OwnerBridge, whose
// closures the host runs on the owner thread (a Qt event loop, the command line's own
// loop): the runner's saved jobs and the recording of a new job wait there until they
// have run; progress inside a window, speaker phases and the worker's end do not
// (progress and phases are coalesced: a newer report replaces one the owner has not yet
// handled, so a slow owner never holds up the run). Destroying the controller closes the bridge
// first, which wakes and drops any waiting report, then stops and joins the worker,
// so the owner thread never waits for a worker that waits for it.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "core/Uuid.h"
#include "jobs/JobRun.h"
#include "jobs/OwnerBridge.h"
#include "store/Engine.h"
#include "store/Job.h"
#include "store/JobStore.h"
#include "store/SpeakerPhase.h"
#include "transcript/TranscriptEdit.h"

namespace kotovane {

class RunReceiver;  // runner/RunReports.h
class SpeechEngines;
class TranscriptionRunner;
struct WindowsProgress;   // runner/RunReports.h
struct MeasuredSource;    // runner/SourceFile.h
struct SourceAttributes;  // runner/SourceFile.h
struct ProbeResult;       // audio/AudioExtractor.h

// What the check of an opening measured of its source: its length and, from the real
// probe, the opened media, which the job's first run then takes over so that a start
// probes the source once. A stand-in probe gives the length only.
struct SourceMeasure {
    SourceMeasure(double length) : duration(length) {}  // a stand-in's answer
    SourceMeasure(double length, std::shared_ptr<const ProbeResult> media)
        : duration(length), opened(std::move(media)) {}
    double duration = 0;
    std::shared_ptr<const ProbeResult> opened;
};

// What a call did, or the one message of its refusal.
template <typename T>
struct Result {
    std::optional<T> value;
    std::string error;  // set exactly when value is empty

    static Result success(T value) { return {std::move(value), {}}; }
    static Result failure(std::string error) { return {std::nullopt, std::move(error)}; }
    explicit operator bool() const noexcept { return value.has_value(); }
};

// One opening or resumption, numbered from 1 in the order they were asked for.
using Ticket = std::uint64_t;

// A request waiting for its turn: an opening (its URL) or a resumption (its job).
struct WaitingWork {
    Ticket ticket = 0;
    std::optional<std::string> url;
    std::optional<Uuid> job;
    friend bool operator==(const WaitingWork&, const WaitingWork&) = default;
};

// What new jobs ask for.
struct NewJobOptions {
    std::string language = "ja-JP";
    bool speakers = false;
    std::optional<std::int64_t> speakerCount;  // nullopt: detected automatically
    // The recognition engine and model the job records; nullopt: the language's default,
    // decided when the job runs.
    std::optional<EngineChoice> engine;
};

// The new job of a source of that length, as options ask for it: the one way the
// window, the command line and a batch make a job.
Job makeJob(const std::filesystem::path& source, const SourceAttributes& attributes, double length,
            const NewJobOptions& options);

// How a request's work ended: the outcome a job records of its last run.
using WorkOutcome = RunOutcome;

// How far the running job has got between two saves, as the front ends show it.
struct RunProgress {
    // Source seconds recognised, saved or not.
    double recognized = 0;
    // Windows being recognised now.
    std::size_t windowsInProgress = 0;
    // What the run is doing, in words (runStatusText): the window being transcribed,
    // or how many are transcribed at once and over which stretch.
    std::string status;
    // While the engine gets ready (its model downloads): the share of that done, when
    // known; absent once recognition runs.
    std::optional<double> preparation;
    bool operator==(const RunProgress&) const = default;
};

// A request begins its work: an opening checks its file (no job yet), a resumption
// runs its job.
struct WorkStart {
    Ticket ticket = 0;
    // The job a resumption runs, as jobs() holds it (valid until the next event); null
    // for an opening.
    const Job* job = nullptr;
};

// A request's work has ended.
struct WorkEnd {
    Ticket ticket = 0;
    std::optional<Uuid> job;         // absent when an opening ended before it recorded a job
    std::optional<std::string> url;  // an opening's file URL; absent for a resumption
    WorkOutcome outcome = WorkOutcome::completed;
    // "完了", "完了・発話を検出しませんでした。", the cancellation text (how far the job
    // is saved) or "処理が止まりました。".
    std::string message;
    std::optional<std::string> error;  // the failure's description, for failed only
    // An opening whose job failed before anything of it was saved: the job is gone
    // from jobs() (removed came first) and its file deleted, so that failed starts leave
    // no 0 % jobs.
    bool discarded = false;
};

// What changed a job the controller holds.
enum class JobChangeCause {
    window,   // the runner saved it (a window, the speaker turns)
    ended,    // its run ended: its final state and the note of how the run ended
    edited,   // a correction of its words was applied or reverted
    renamed,  // a display speaker was named or unnamed
    reread,   // read again from its file, as another process saved it (reloadJobs)
};

struct JobChange {
    JobChangeCause cause = JobChangeCause::window;
    // For window: what the run does now, in words (runStatusText); empty otherwise.
    std::string status;
    // Whether jobs() holds the job otherwise than before (a run's save may repeat it).
    bool altered = true;
};

// The controller's events, delivered on its owner thread, each after the controller's
// own state (jobs(), busy()) has changed; every change the controller makes to jobs()
// is announced by one of them. A Job reference an event passes stays valid until the
// next event or action. A listener may call the controller's queries and its actions.
class JobEvents {
  public:
    virtual ~JobEvents() = default;
    virtual void started(const WorkStart& start) { (void)start; }
    // An opening recorded its job; it is now the first of jobs().
    virtual void created(Ticket ticket, const Job& job) { (void)ticket, (void)job; }
    // The job changed and was saved. For a window, a job the runner saved that jobs() does
    // not hold (none is, as a rule) is passed as the runner saved it.
    virtual void changed(const Job& job, const JobChange& change) { (void)job, (void)change; }
    // The job left jobs() (deleted, discarded, or found deleted by another process); index
    // is where it was.
    virtual void removed(const Uuid& id, std::size_t index) { (void)id, (void)index; }
    // A job another process made was read in (reloadJobs); index is where it now is.
    virtual void added(const Job& job, std::size_t index) { (void)job, (void)index; }
    // jobs() was read again from the jobs directory (reloadJobs) and the jobs it held
    // before stand in another order now: all of it may differ.
    virtual void reloaded() {}
    virtual void progressed(const Job& job, const RunProgress& progress) {
        (void)job, (void)progress;
    }
    // Speaker separation advanced; never after the work was cancelled.
    virtual void phaseChanged(const Job& job, const SpeakerPhase& phase) { (void)job, (void)phase; }
    // A request joined the end of the queue (waitingAt(index)): it waits behind the running
    // one. A request whose turn comes at once never waits and is not announced.
    virtual void queued(const WaitingWork& work, std::size_t index) { (void)work, (void)index; }
    // A request left the queue from index (its place before it left): its turn came
    // (started follows), it was withdrawn, or the queue was dropped.
    virtual void dequeued(const WaitingWork& work, std::size_t index) { (void)work, (void)index; }
    virtual void finished(const WorkEnd& end) { (void)end; }
};

class JobController {
  public:
    // Runs one job to its end on the worker thread: the contract of
    // TranscriptionRunner::run (blocks; reports through receiver, whose applyJob blocks
    // until the owner thread has handled it, its other reports never; throws
    // CancellationError after stop, or the failure). measured: the source as the
    // opening that made the job found it, when its probe opened it; else null.
    using RunFunction = std::function<Job(Job job, const std::filesystem::path& jobsDirectory,
                                          std::weak_ptr<RunReceiver> receiver, std::stop_token stop,
                                          std::shared_ptr<const MeasuredSource> measured)>;
    // The length of a source file, on the worker thread; throws the user's message on
    // refusal, or CancellationError soon after stop (the contract of
    // AudioExtractor::probeMedia).
    using ProbeFunction =
        std::function<SourceMeasure(const std::filesystem::path& file, std::stop_token stop)>;
    // The diarization script, or nullopt (the contract of DiarizationLocator). Called on
    // the owner thread (diarizationAvailable) and on the worker thread (the runner, before
    // speaker separation), so it must be safe to call from both at once.
    using LocateScriptFunction = std::function<std::optional<std::filesystem::path>()>;

    // What the controller works with. Every member may be left empty for the real thing.
    // How the controller's own runner is made: the one set-up of a run that the window
    // and the command line give.
    struct RunSetup {
        // Windows recognised at once; 0: one per core this process may use.
        unsigned windows = 0;
        // The engines the jobs run on, each on the one it records, else the preferred
        // one they were made with; null: this machine's, with their defaults.
        std::shared_ptr<const SpeechEngines> engines;
    };

    struct Dependencies {
        // The jobs directory; nullopt: the default one (JobStore::jobsDirectory()).
        std::optional<std::filesystem::path> jobsDirectory;
        // Empty: one TranscriptionRunner made from setup, shared by every run.
        RunFunction run;
        RunSetup setup;
        // Empty: AudioExtractor::probeMedia, whose opened media the run takes over.
        ProbeFunction probe;
        // Empty: DiarizationLocator::locateScript(); asked anew every time.
        LocateScriptFunction locateScript;
    };

    // A RunFunction that runs the given runner.
    static RunFunction runWith(std::shared_ptr<const TranscriptionRunner> runner);

    // Prepares and loads the jobs directory (newest first, each id once). A failure
    // goes to loadError(). Starts no worker. post hands closures to this thread (see
    // OwnerBridge::Post); events must outlive the controller.
    JobController(Dependencies dependencies, OwnerBridge::Post post, JobEvents& events);
    // Drops the queue, stops and joins any worker without any event. The job file
    // keeps the last window the runner saved.
    ~JobController();

    JobController(const JobController&) = delete;
    JobController& operator=(const JobController&) = delete;

    // ---- Queries. A reference stays valid until the next event or action.

    // Every known job, newest first after loading; new jobs go to the front.
    const std::vector<Job>& jobs() const noexcept { return jobs_; }
    // The job of that id, or null.
    const Job* find(const Uuid& id) const noexcept;
    // The jobs directory; nullopt when it could not be prepared.
    const std::optional<std::filesystem::path>& jobsDirectory() const noexcept { return root_; }
    // Why the jobs could not be loaded, if so.
    const std::optional<std::string>& loadError() const noexcept { return loadError_; }
    // The job files of the directory that held no job when it was loaded, and why.
    const std::vector<JobStore::DamagedJobFile>& damagedFiles() const noexcept { return damaged_; }
    // Whether a diarization script is found now. Searches the file system each call.
    bool diarizationAvailable() const;

    // True while a request runs or waits.
    bool busy() const noexcept { return worker_.has_value() || !queue_.empty(); }
    // The running request, and its job once it has one.
    std::optional<Ticket> runningTicket() const noexcept;
    std::optional<Uuid> runningJob() const noexcept;
    // Requests waiting behind the running one.
    std::size_t queued() const noexcept { return queue_.size(); }
    // Whether the job runs or waits.
    bool isBusy(const Uuid& id) const noexcept;
    // The requests waiting behind the running one, in the order they will run.
    std::vector<WaitingWork> waiting() const;
    // The one at that place of them (index < queued()).
    const WaitingWork& waitingAt(std::size_t index) const noexcept { return queue_[index]; }

    // ---- Actions.

    // Queues an opening of url ("file:///..."), with the options as they are now: its
    // checks run off this thread, then it records a new job and runs it. Anything but
    // a supported local file ends as failed with the refusal. Refused without a jobs
    // directory.
    Result<Ticket> open(std::string url, NewJobOptions options);
    // Queues a run of the job from its checkpoint. Refused for an unknown job, a
    // finished one, one that runs or waits already, or without a jobs directory.
    Result<Ticket> resume(const Uuid& id);
    // Asks the running request to stop; its end arrives later. False when none runs.
    bool cancel();
    // Takes a waiting request out of the queue (dequeued); false when no request of that
    // ticket waits (it runs already, or has ended).
    bool withdraw(Ticket ticket);
    // Drops the waiting requests (each dequeued) and cancels the running one.
    void cancelAll();
    // Cancels everything (the waiting requests each dequeued) and waits for the worker to end,
    // dropping its further reports: its run ends as any run does (a stop's end, or completed when
    // it finished just before the stop reached it, noted in the job's file), and the library takes
    // the job as that end left it (the last saved window). Returns the end of the request that was
    // running without delivering it; nullopt when none ran. Blocks until the runner notices the
    // stop: well under a second as a rule, but up to ProcessGroup::terminationGrace (2 s) more for
    // each child process group of the run that ignores SIGTERM.
    std::optional<WorkEnd> shutdown();

    // Reads the jobs directory again, so that the jobs another process made, changed or
    // deleted show as they are on disk; a job that runs or waits here keeps this
    // process's copy. Each difference is announced on its own (removed, then added or
    // changed as reread, in the order of jobs()) while the jobs held before keep their
    // order, else all at once (reloaded). Whether jobs() changed; false, with nothing
    // changed, without a jobs directory or when it cannot be listed.
    bool reloadJobs();
    // Deletes the job's file and forgets the job (removed). Refused while it runs or
    // waits.
    Result<Uuid> remove(const Uuid& id);
    // Names (or, for a name that is empty once trimmed of white space, unnames) a
    // display speaker of the job and saves it. Refused while it runs or waits.
    Result<Job> renameSpeaker(const Uuid& id, std::int64_t speaker, const std::string& name);
    // Why the job's words cannot be corrected now (unknown job, it runs or waits, no jobs
    // directory); nullopt when they can.
    std::optional<std::string> refusalToEdit(const Uuid& id) const;
    // Applies (or, with undo, reverts) a correction of the job's words and saves the
    // job. Refused while it runs or waits, and when its words are no longer those the
    // edit was made for.
    Result<Job> editWords(const Uuid& id, const TranscriptEdit::WordsEdit& edit, bool undo = false);

  private:
    // Its ticket, an opening's url, and the job of a resumption, or of an opening once
    // recorded.
    struct Request : WaitingWork {
        NewJobOptions options;   // of an opening
        bool announced = false;  // queued was published for it
    };
    // The running request: its thread (with the stop source cancel uses), the bridge it
    // reports through and the end its thread sets as its last step (read on the owner
    // thread only once the thread is joined). Owner thread only.
    struct Worker {
        Request request;
        std::shared_ptr<OwnerBridge> bridge;
        std::shared_ptr<std::optional<RunEnd>> ended;
        std::jthread thread;
    };
    class Receiver;

    // The position of the job of that id in jobs_, or jobs_.end().
    std::vector<Job>::iterator position(const Uuid& id) noexcept;
    // Drops the job at it from the library and announces it.
    void erase(std::vector<Job>::iterator it);
    // Makes the jobs read again jobs(), announcing them (see reloadJobs).
    void takeIn(std::vector<Job> loaded);
    // Applies change to the job of it as its file holds it now, under its lock, saves
    // it, takes it into the library and announces it as cause; a job gone from disk
    // leaves the library.
    Result<Job> saveChange(std::vector<Job>::iterator it, JobChangeCause cause,
                           const std::function<void(Job&)>& change);
    // Starts the request at once when nothing runs or waits, else queues it (queued).
    void enqueue(Request request);
    // Drops the waiting requests, each announced.
    void dropQueue();
    void startNext();
    // Starts the request's worker, whose thread checks an opening's file and then runs
    // the job as a JobRun; false (and nothing started) when no thread starts.
    bool start(Request request, std::exception_ptr& failure);
    // The owner-thread steps of a worker.
    std::exception_ptr recordNewJob(const Job& job);
    void applyJob(const Job& job, const std::string& status);
    void applyPhase(const Uuid& id, const SpeakerPhase& phase);
    void applyProgress(const Uuid& id, const WindowsProgress& progress);
    // Takes the end of the worker's run (its job as the end left it in its file, or
    // discarded) into the library and announces it.
    void finish(const RunEnd& run);
    static WorkEnd endOf(const Request& request, const RunEnd& run);
    bool cancelled() const noexcept;
    // Closes the bridge, stops and joins the worker; no other field changes.
    void stopWorker();

    OwnerBridge::Post post_;
    JobEvents& events_;
    RunFunction run_;
    ProbeFunction probe_;
    LocateScriptFunction locateScript_;

    std::vector<Job> jobs_;
    std::optional<std::filesystem::path> root_;
    std::optional<std::string> loadError_;
    std::vector<JobStore::DamagedJobFile> damaged_;
    std::deque<Request> queue_;
    std::optional<Worker> worker_;
    Ticket lastTicket_ = 0;
};

}  // namespace kotovane
