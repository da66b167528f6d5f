// The terminal mode of the kotovane program: transcribe, resume, list, export,
// rename-speaker and delete, on the same model, runner and store as the window.
#pragma once

namespace kotovane::cli {

// True when the arguments ask for the terminal: a subcommand, an option, or a bare
// word that names no file (a mistyped subcommand). A file argument is for the window.
bool wantsTerminal(int argc, char** argv);

// Runs the subcommand on the calling (main) thread, which owns the job controller and
// runs its owner queue (no Qt), and returns the exit status: 0 success, 1 failure,
// 2 usage error, 130 interrupted.
int run(int argc, char** argv);

}  // namespace kotovane::cli
