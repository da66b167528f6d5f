// One run of a job, the same whoever asks for it: the job controller (for the window
// and the command line) and a batch. It holds the job's lock for the whole run, runs the
// job as its file holds it once the lock is had, and when the run ends tells how (the
// outcome and its words), deletes a new job that failed before anything of it was
// saved, and notes the end in the job's file (lastOutcome, lastError), so that the
// window shows it after a restart. What stays the caller's: finding the job (the
// controller's library, a batch's match by source), the work itself (the runner, with
// a batch's exports after it) and where the end is reported.
//
//     try {
//         JobRun run(jobsDirectory, id);           // or JobRun(jobsDirectory, newJob, announce)
//         const RunEnd end = run.run([&](Job job) { return runner.run(std::move(job), ...); },
//                                    stop);
//         report(end);                             // end.job: the job as its file now holds it
//     } catch (const JobInUseError&) {
//         // another process runs it: nothing was run, nothing noted
//     } catch (...) {
//         report(unstartedEnd(std::current_exception(), stop.stop_requested()));
//     }
//
// Threads: made, used and destroyed on one thread (a worker's); blocks on the job's file.
#pragma once

#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "store/Job.h"
#include "store/JobLock.h"

namespace kotovane {

// How a run of a job ended.
struct RunEnd {
    RunOutcome outcome = RunOutcome::completed;
    // workEndMessage of the outcome and the job as its last save left it.
    std::string message;
    std::optional<std::string> error;  // the failure's description, for failed only
    // A new job that failed before anything of it was saved: its file is deleted, so
    // that failed starts leave no 0 % jobs.
    bool discarded = false;
    // The job as its file holds it with the end noted (where the note could not be
    // saved, as far as the run got, the note made in this copy only); nullopt when it
    // was discarded or the run never began.
    std::optional<Job> job;
};

// What the end of a run says of its job as its last save left it: "完了",
// "完了・発話を検出しませんでした。", the cancellation text (how far it is saved) or
// "処理が止まりました。".
std::string workEndMessage(RunOutcome outcome, const Job* job);

// The end of a run that failed before it began (its checks, its lock, the recording of
// its job): cancelled when it was stopped (stopped, or the failure is the stop), else
// failed with the failure's description. Nothing is noted in any file.
RunEnd unstartedEnd(const std::exception_ptr& failure, bool stopped);

class JobRun {
  public:
    // The work on the job: runs it from its checkpoint and returns it as it ended, or
    // throws (CancellationError after a stop).
    using Work = std::function<Job(Job job)>;
    // Tells the caller of a new job once it is saved; may throw to refuse it.
    using Announce = std::function<void(const Job& job)>;

    // The run of a stored job. Takes its lock (JobInUseError when another process or
    // another owner here holds it), then reads it as its file holds it (JobDeletedError
    // when the file is gone). PlatformError naming the folder when nothing can be written
    // there, not even the lock: no window of the run could be saved.
    JobRun(std::filesystem::path directory, const Uuid& id);
    // The run of a new job: takes its lock, saves it, then hands it to announce. Should
    // announce throw, the file is deleted again and the failure passes on. Throws as the
    // other constructor, or what the save throws.
    JobRun(std::filesystem::path directory, const Job& job, const Announce& announce);

    JobRun(const JobRun&) = delete;
    JobRun& operator=(const JobRun&) = delete;

    // The job as the run found it.
    const Job& job() const noexcept { return job_; }

    // Runs the job with work, the note of how its previous run ended forgotten first
    // (work's first save of it drops the note from its file), and ends the run: the end
    // told, a failed new job with nothing saved deleted, the end noted in the file (left
    // unwritten when the file says so already). Call it once. Never throws but
    // std::bad_alloc; stop: the one the work observes (a failure after a stop counts as
    // the stop).
    RunEnd run(const Work& work, const std::stop_token& stop);

  private:
    RunEnd end(std::optional<Job> finished, const std::exception_ptr& failure, bool stopped);

    std::filesystem::path directory_;
    JobLock lock_;
    Job job_;
    bool fresh_ = false;  // made for this run
};

}  // namespace kotovane
