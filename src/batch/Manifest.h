// The manifest of a Slurm batch: the recordings to transcribe and where their exports
// go, one per line as file URLs (so any file name fits on one line), shared by every
// task of the job array. Any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <vector>

#include "batch/Recordings.h"

namespace kotovane::batch {

// Writes the manifest atomically. Throws PlatformError.
void writeManifest(const std::filesystem::path& path, const std::vector<Recording>& recordings);
// A manifest's bound: 64 MiB, some hundreds of thousands of recordings.
inline constexpr std::size_t kMaxManifestBytes = std::size_t(64) << 20;

// Reads a manifest: a regular file (a FIFO or device is refused, never waited on) of
// at most kMaxManifestBytes. Throws PlatformError when it cannot be read,
// TranscribeError naming the file (and the line) when it is no regular file, too large,
// or a line is not one of ours (also a path with a NUL, ".." or ".").
std::vector<Recording> readManifest(const std::filesystem::path& path);

// The tasks of a job array with filesPerTask recordings each (the last one may have
// fewer); 0 for none.
std::size_t taskCount(std::size_t recordings, std::size_t filesPerTask) noexcept;
// The recordings of task `task` (numbered from 0): recordings [task·n, task·n + n).
std::vector<Recording> taskShare(const std::vector<Recording>& recordings, std::size_t task,
                                 std::size_t filesPerTask);

}  // namespace kotovane::batch
