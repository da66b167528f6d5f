// The window of the kotovane program is a program of its own, kotovane-window among the
// helpers, so that the command line runs where Qt's window and multimedia libraries are
// not installed (a cluster node, a server). kotovane hands it the arguments it got.
#pragma once

namespace kotovane::cli {

// Replaces this process with the window program, given the same arguments. Returns
// only when that fails: it then says why (the window program is not installed, or
// cannot be started, with its path) and returns the exit status 1.
int openWindow(char** argv);

}  // namespace kotovane::cli
