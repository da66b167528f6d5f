// `kotovane batch`: many recordings at once on this machine, or as a Slurm job array.
#pragma once

#include <string>
#include <vector>

#include "batch/SlurmRun.h"

namespace kotovane::cli {

// words: argv[1] onwards, starting with "batch". interruptDescriptor becomes readable
// on SIGINT, SIGTERM or SIGHUP (non-blocking; -1: none). Returns the exit status.
int runBatchCommand(const std::vector<std::string>& words, int interruptDescriptor);
// The same with `--slurm`'s submission through submitter rather than sbatch.
int runBatchCommand(const std::vector<std::string>& words, int interruptDescriptor,
                    batch::SlurmSubmitter& submitter);

}  // namespace kotovane::cli
