/*
 * Picks the recordings that still need work, writes a run folder for them and hands its script to
 * the submitter. The manifest and script are on disk before the submission, because tasks may
 * start as soon as Slurm accepts the job. A dry run takes the same path up to that point.
 */
#include "batch/SlurmRun.h"

#include <map>

#include "batch/Manifest.h"
#include "core/FileWrites.h"
#include "store/FileUrl.h"
#include "store/JobStore.h"

namespace kotovane::batch {

namespace fs = std::filesystem;

std::string SbatchSubmitter::submit(const fs::path& script, const fs::path& folder) {
    return submitScript(script, folder);
}

// The files per task passed here must be the number submitToSlurm gives to taskCount; otherwise
// the tasks' shares would not cover the manifest exactly once.
std::vector<std::string> taskCommand(const SlurmRequest& request, const RunFolder& run) {
    std::vector<std::string> command = {request.program.string(),
                                        "batch",
                                        "--jobs-dir",
                                        request.jobsDirectory.string(),
                                        "--manifest",
                                        run.manifest().string(),
                                        "--files-per-task",
                                        std::to_string(request.slurm.filesPerTask)};
    command.insert(command.end(), request.taskArguments.begin(), request.taskArguments.end());
    return command;
}

SlurmSubmission submitToSlurm(const SlurmRequest& request, SlurmSubmitter& submitter) {
    SlurmSubmission submission;
    // Only what is unfinished (or finished without its exports) goes to the cluster.
    std::map<std::string, std::vector<Uuid>> bySource;
    for (const Job& job : JobStore::loadJobs(request.jobsDirectory))
        bySource[job.source].push_back(job.id);
    for (const Recording& recording : request.recordings) {
        // Jobs are looked up by the source URL they store; a recording without jobs gets an empty
        // list, leaving only the job the batch recorded to be checked.
        if (needsWork(request.jobsDirectory, recording, bySource[fileURLFromPath(recording.source)],
                      request.exports)) {
            submission.submitted.push_back(recording);
        }
    }
    submission.finished = request.recordings.size() - submission.submitted.size();
    // Returns before the run folder is made, so latestRunFolder keeps pointing at the previous
    // run.
    if (submission.submitted.empty()) return submission;

    const RunFolder run = makeRunFolder(request.jobsDirectory);
    submission.run = run;
    writeManifest(run.manifest(), submission.submitted);
    submission.tasks = taskCount(submission.submitted.size(), request.slurm.filesPerTask);
    submission.script = slurmScript(request.slurm, submission.tasks, taskCommand(request, run));
    writeFileAtomically(run.script(), submission.script, 0700);
    if (request.dryRun) return submission;
    const std::string id = submitter.submit(run.script(), run.folder);
    // The id is known only after submission, so a dry run's folder has no such file.
    writeFileAtomically(run.jobIdFile(), id + "\n", 0600);
    submission.jobId = id;
    return submission;
}

}  // namespace kotovane::batch
