// The subcommands about recognition engines and their models: "engines" and
// "models list|download|import|remove". They need no window model; each runs on the
// calling (main) thread, prints to stdout/stderr and returns the exit status.
#pragma once

#include "cli/Arguments.h"

namespace kotovane::cli {

// Every engine with its state, languages and models; --json for a JSON array.
int runEngines(const Arguments& arguments);

// models [list] | download NAME | import FILE | remove NAME. A download shows its
// progress on stderr and ends at once on Ctrl-C (status 130), keeping what came for the
// next attempt.
int runModels(const Arguments& arguments);

}  // namespace kotovane::cli
