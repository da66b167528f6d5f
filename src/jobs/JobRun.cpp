#include "jobs/JobRun.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/Errors.h"
#include "jobs/Failure.h"
#include "jobs/ProgressText.h"
#include "store/JobStore.h"

namespace kotovane {

namespace {

// Without the lock nothing can be saved there either: a run fails now rather than after
// recognising the whole recording.
void requireWritable(const JobLock& lock, const std::filesystem::path& directory) {
    if (lock.held()) return;
    const int err = ::access(directory.c_str(), W_OK) == 0 ? EROFS : errno;
    throw PlatformError::fromErrno("作業履歴のフォルダに書き込むこと", directory, err);
}

bool nothingSaved(const Job& job) {
    return job.checkpoint <= 0 && job.words.empty() && !job.turns;
}

}  // namespace

std::string workEndMessage(RunOutcome outcome, const Job* job) {
    switch (outcome) {
        case RunOutcome::completed:
            return job && job->words.empty() ? "完了・発話を検出しませんでした。" : "完了";
        case RunOutcome::cancelled:
            return cancelledText(job);
        case RunOutcome::failed:
            break;
    }
    return "処理が止まりました。";
}

RunEnd unstartedEnd(const std::exception_ptr& failure, bool stopped) {
    RunEnd end;
    if (stopped || isCancellationFailure(failure)) {
        end.outcome = RunOutcome::cancelled;
    } else {
        end.outcome = RunOutcome::failed;
        end.error = describeFailure(failure);
    }
    end.message = workEndMessage(end.outcome, nullptr);
    return end;
}

JobRun::JobRun(std::filesystem::path directory, const Uuid& id)
    : directory_(std::move(directory)), lock_(directory_, id) {
    requireWritable(lock_, directory_);
    // The job as it is on disk now: another process may have renamed a speaker in it,
    // corrected it, run it or deleted it since the caller read it.
    std::optional<Job> stored = JobStore::reloadJob(directory_, id);
    if (!stored) throw JobStore::JobDeletedError();
    job_ = std::move(*stored);
}

JobRun::JobRun(std::filesystem::path directory, const Job& job, const Announce& announce)
    : directory_(std::move(directory)), lock_(directory_, job.id), job_(job), fresh_(true) {
    requireWritable(lock_, directory_);
    JobStore::saveJob(job_, directory_);
    try {
        if (announce) announce(job_);
    } catch (...) {
        try {
            JobStore::deleteJobFile(job_.id, directory_);
        } catch (...) {
            // It stays on disk as a job not yet begun, which a resumption starts.
        }
        throw;
    }
}

RunEnd JobRun::run(const Work& work, const std::stop_token& stop) {
    std::optional<Job> finished;
    std::exception_ptr failure;
    try {
        Job job = job_;
        // How the previous run ended is no longer news once this one runs.
        job.lastOutcome.reset();
        job.lastError.reset();
        finished = work(std::move(job));
    } catch (...) {
        failure = std::current_exception();
    }
    return end(std::move(finished), failure, stop.stop_requested());
}

RunEnd JobRun::end(std::optional<Job> finished, const std::exception_ptr& failure, bool stopped) {
    RunEnd end;
    if (finished) {
        end.outcome = RunOutcome::completed;
    } else {
        end = unstartedEnd(failure, stopped);
    }
    // As far as the run got: the job it finished (which its last save wrote), else its
    // last save, else what it began with.
    const bool ran = finished.has_value();
    std::optional<Job> onDisk;  // the file as it stands, when the run finished nothing
    if (!ran) {
        try {
            onDisk = JobStore::reloadJob(directory_, job_.id);
        } catch (...) {
        }
    }
    std::optional<Job> saved = ran ? std::move(finished) : onDisk;
    if (!saved) saved = job_;
    if (end.outcome == RunOutcome::failed && fresh_ && nothingSaved(*saved)) {
        // A cancelled job stays (the user stopped it and may go on); a failed new one
        // with nothing of it transcribed has nothing to go on with.
        try {
            JobStore::deleteJobFile(job_.id, directory_);
            end.discarded = true;
            end.message = workEndMessage(end.outcome, nullptr);
            return end;
        } catch (...) {
            // It stays, as it stays on disk; its end is noted as any other's.
        }
    }
    saved->lastOutcome = end.outcome;
    saved->lastError = end.error;
    try {
        // Onto the file as it stands, under the job's lock: what another process saved
        // meanwhile stays, and a file deleted meanwhile is not made again. A file that
        // says so already is left as it is (a batch over finished recordings rewrites
        // none of them).
        std::optional<Job> now = ran ? JobStore::reloadJob(directory_, job_.id) : std::move(onDisk);
        if (!now || now->lastOutcome != end.outcome || now->lastError != end.error) {
            now = JobStore::updateJob(directory_, job_.id, [&](Job& stored) {
                stored.lastOutcome = end.outcome;
                stored.lastError = end.error;
            });
        }
        if (!ran) saved = std::move(now);
    } catch (...) {
        // The file keeps the words as the run saved them; only the note of how the run
        // ended is missing from it, and this copy still says how it ended.
    }
    end.message = workEndMessage(end.outcome, &*saved);
    end.job = std::move(saved);
    return end;
}

}  // namespace kotovane
