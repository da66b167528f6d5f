// A batch handed to Slurm: the recordings that still need work go into a manifest in a
// new run folder, with a job array script whose tasks each run their share of it. The
// submission itself (sbatch) is behind SlurmSubmitter. Any thread; blocks on the file
// system and on the submission.
//
//   SbatchSubmitter sbatch;
//   SlurmRequest request{.program = *runningProgram(), .jobsDirectory = jobs,
//                        .recordings = collectRecordings(inputs, true).recordings};
//   const SlurmSubmission submission = submitToSlurm(request, sbatch);
//   if (submission.jobId) std::printf("%s\n", submission.jobId->c_str());
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "batch/BatchStatus.h"
#include "batch/Recordings.h"
#include "batch/SlurmScript.h"
#include "transcript/TranscriptExporter.h"

namespace kotovane::batch {

// Submits a job array script and returns Slurm's id of the job.
class SlurmSubmitter {
  public:
    virtual ~SlurmSubmitter() = default;
    // folder: where the tasks' logs go (the script's working folder). Throws
    // TranscribeError naming what failed.
    virtual std::string submit(const std::filesystem::path& script,
                               const std::filesystem::path& folder) = 0;
};

// "sbatch --parsable" (submitScript).
class SbatchSubmitter final : public SlurmSubmitter {
  public:
    std::string submit(const std::filesystem::path& script,
                       const std::filesystem::path& folder) override;
};

struct SlurmRequest {
    std::filesystem::path program;        // the kotovane each task runs
    std::filesystem::path jobsDirectory;  // absolute, seen by every node at this path
    std::vector<Recording> recordings;
    // The exports the tasks write: a finished recording lacking one of them still
    // needs work.
    std::vector<ExportKind> exports;
    SlurmOptions slurm;
    // What each task passes on to its batch after its own words (the language, the
    // engine, the exports …), as the command line gave them.
    std::vector<std::string> taskArguments;
    bool dryRun = false;  // write the run folder, submit nothing
};

struct SlurmSubmission {
    std::vector<Recording> submitted;  // the recordings that needed work, in order
    std::size_t finished = 0;          // the others
    std::size_t tasks = 0;
    std::optional<RunFolder> run;      // none when nothing needed work
    std::string script;                // the job array script, as written
    std::optional<std::string> jobId;  // Slurm's, unless a dry run
};

// The command line of each task: program batch --jobs-dir … --manifest …
// --files-per-task N, then the request's task arguments.
std::vector<std::string> taskCommand(const SlurmRequest& request, const RunFolder& run);

// Submits what of the request needs work: a run folder under the jobs folder with the
// manifest, the script and (once submitted) the Slurm job id. Nothing is written when
// every recording is finished. Throws PlatformError or TranscribeError naming what failed.
SlurmSubmission submitToSlurm(const SlurmRequest& request, SlurmSubmitter& submitter);

}  // namespace kotovane::batch
