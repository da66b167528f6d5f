// Which job belongs to a recording, and the claim that keeps two batches (two
// processes, two Slurm tasks, on one machine or on a shared file system) from making or
// running a job for one recording at once.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/Uuid.h"
#include "store/JobLock.h"

namespace kotovane::batch {

// The id under which a recording is claimed: a name-based UUID of its file URL
// (variant bits of RFC 9562, version 8, so that it is never the random id of a job).
// Pure.
Uuid claimIdFor(std::string_view sourceURL);

// The job a batch made for a recording last: "<jobs>/batch/sources/<claim id>" holds
// its id. Files made by the batch only; the window and `transcribe` leave none, and the
// batch also matches their jobs by their source when it starts.
std::optional<Uuid> recordedJobFor(const std::filesystem::path& jobsDirectory,
                                   std::string_view sourceURL);
// Records the job made for the recording (atomically). Throws PlatformError.
void recordJobFor(const std::filesystem::path& jobsDirectory, std::string_view sourceURL,
                  const Uuid& job);

// The job's file as it is on disk now, or nullopt when it is missing or unreadable.
std::optional<Job> readJobFile(const std::filesystem::path& jobsDirectory, const Uuid& id);

}  // namespace kotovane::batch
