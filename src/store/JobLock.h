// Advisory locks that keep two processes from working on one job at once: a hidden
// lock file beside the job file, held with flock(2) by the process that runs the job.
// Other processes see the job as in use and refuse to run, change or delete it. The
// file exists only while it is held: its owner removes it before letting go, and
// whoever locked the removed file meanwhile sees it gone and makes a new one.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <utility>

#include "core/Errors.h"
#include "store/Job.h"

namespace kotovane {

// The message of every refusal because another process holds the job.
inline constexpr const char* kJobInUseMessage =
    "この作業はほかの Kotovane が処理中です。処理が終わってから操作してください。";

// The refusal because another process (or another owner in this one) holds the job,
// told by its type: its message is kJobInUseMessage.
class JobInUseError : public TranscribeError {
  public:
    JobInUseError() : TranscribeError(std::string(kJobInUseMessage)) {}
};

// Owns the lock of one job. Threads: any thread may take and release locks; the
// registry of the locks this process holds is guarded by a mutex of its own.
class JobLock {
  public:
    // Takes the lock of job id in directory without waiting. Throws JobInUseError when
    // another process (or another owner in this one) holds it, PlatformError naming the lock file
    // when it cannot be made. Where the directory cannot be written at all, nothing there can
    // change either: the lock is then empty (held() is false) rather than a failure; so too where
    // the directory is missing. A link in the lock file's place counts as another holder.
    JobLock(const std::filesystem::path& directory, const Uuid& id);
    // Removes the lock file (only the one it locked, not one put in its place), then
    // releases the lock.
    ~JobLock();
    JobLock(const JobLock&) = delete;
    JobLock& operator=(const JobLock&) = delete;

    bool held() const noexcept { return fd_ >= 0; }

    // Whether a JobLock of this process holds the job's lock right now.
    static bool heldHere(const std::filesystem::path& directory, const Uuid& id);

    // Whether some process (this one included) holds the job's lock now: its lock file
    // is there and locked. A file left by a process that died (a killed node) is no
    // holder. The probe takes a shared lock for an instant, during which another
    // process's attempt to take the lock would see the job as in use.
    static bool isHeld(const std::filesystem::path& directory, const Uuid& id);

    static std::filesystem::path pathFor(const std::filesystem::path& directory, const Uuid& id);

  private:
    std::filesystem::path path_;
    int fd_ = -1;
    std::pair<dev_t, ino_t> key_{};  // device and inode of the held file
};

}  // namespace kotovane
