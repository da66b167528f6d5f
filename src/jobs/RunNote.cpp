/*
 * Clears and writes what a job keeps about the outcome of its last run.
 */
#include "jobs/RunNote.h"

#include "store/JobStore.h"

namespace kotovane {

void forgetLastRun(Job& job) {
    job.lastOutcome.reset();
    job.lastError.reset();
}

void noteRunEnd(const std::filesystem::path& directory, const Uuid& id, RunOutcome outcome,
                const std::optional<std::string>& error) {
    JobStore::updateJob(directory, id, [&](Job& stored) {
        stored.lastOutcome = outcome;
        // Assigning nullopt also clears the error text an earlier failed run left in the file.
        stored.lastError = outcome == RunOutcome::failed ? error : std::nullopt;
    });
}

}  // namespace kotovane
