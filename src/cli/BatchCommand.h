// `kotovane batch`: many recordings at once on this machine, or as a Slurm job array.
#pragma once

#include <string>
#include <vector>

namespace kotovane::cli {

// words: argv[1] onwards, starting with "batch". interruptDescriptor becomes readable
// on SIGINT, SIGTERM or SIGHUP (non-blocking; -1: none). Returns the exit status.
int runBatch(const std::vector<std::string>& words, int interruptDescriptor);

// The help text of `kotovane batch`.
std::string batchHelpText();

}  // namespace kotovane::cli
