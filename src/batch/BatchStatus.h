// Where a Slurm batch stands, read from the shared jobs folder: its run folders
// ("<jobs>/slurm/<name>/": manifest, script, the Slurm job id, the tasks' outcomes and
// logs) and the job files. Any thread; blocks on the file system.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/BatchRun.h"

namespace kotovane::batch {

// The files of one submission.
struct RunFolder {
    std::filesystem::path folder;
    std::filesystem::path manifest() const { return folder / "manifest"; }
    std::filesystem::path script() const { return folder / "batch.sbatch"; }
    std::filesystem::path jobIdFile() const { return folder / "slurm-job-id"; }
    // The outcomes one task wrote ("<status>\t<source URL>" lines).
    std::filesystem::path outcomes(std::string_view task) const;
};

// A new run folder under "<jobs>/slurm", named after the time (UTC) and this process.
// Throws PlatformError.
RunFolder makeRunFolder(const std::filesystem::path& jobsDirectory);
// The newest run folder, if any.
std::optional<RunFolder> latestRunFolder(const std::filesystem::path& jobsDirectory);

// Adds one outcome to a task's file. Throws PlatformError.
void appendOutcome(const std::filesystem::path& file, FileStatus status,
                   const std::filesystem::path& source);

struct BatchStatus {
    std::size_t done = 0;
    std::size_t running = 0;  // claimed by a batch right now (a claim left by a dead one is not)
    std::size_t waiting = 0;
    // Its last task said failed (also where its job is finished: its exports failed),
    // and no task runs it now.
    std::size_t failed = 0;
    std::vector<std::filesystem::path> failedSources;
};

// The status of the recordings in the run folder's manifest.
BatchStatus statusOf(const std::filesystem::path& jobsDirectory, const RunFolder& run);

// Whether a finished job of the recording, as the file is now, is in the jobs folder.
// candidates: ids of jobs with that source, besides the one the batch recorded.
bool hasFinishedJob(const std::filesystem::path& jobsDirectory, const std::filesystem::path& source,
                    const std::vector<Uuid>& candidates);

// Whether a batch has work on the recording: no finished job of it as the file is now,
// or one of its exports missing (a task that finished the job failed to write it).
bool needsWork(const std::filesystem::path& jobsDirectory, const Recording& recording,
               const std::vector<Uuid>& candidates, const std::vector<ExportKind>& exports);

}  // namespace kotovane::batch
