// How a job's last run ended, as its file notes it (lastOutcome, lastError), so that the
// window shows it after a restart: one rule for every way a job runs, the controller's
// runs and a batch's. Any thread; blocks on the job's file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "store/Job.h"

namespace kotovane {

// Forgets the previous run's note once a run begins: called on the job as its file
// stands, under the job's lock, before the run; the run's first save writes it so.
void forgetLastRun(Job& job);

// Notes how the run ended onto the job's file as it stands, under the job's lock
// (JobStore::updateJob): what another process saved meanwhile stays, and a file deleted
// meanwhile is not made again. error: the failure's description, for failed only.
// Throws what updateJob throws.
void noteRunEnd(const std::filesystem::path& directory, const Uuid& id, RunOutcome outcome,
                const std::optional<std::string>& error);

}  // namespace kotovane
