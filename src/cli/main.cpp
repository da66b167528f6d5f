// The kotovane program: the terminal mode for a subcommand, the window program otherwise.
#include <signal.h>

#include "cli/CommandLine.h"
#include "cli/WindowProgram.h"
#include "runner/WorkDirectory.h"

int main(int argc, char** argv) {
    // A write beyond the file-size limit then fails with EFBIG, which every write
    // reports with its file, instead of killing the process without a word.
    ::signal(SIGXFSZ, SIG_IGN);
    // The work folders of runs that died (killed, or the machine went down) hold
    // copies of the user's audio.
    kotovane::WorkDirectory::reclaimAbandoned(kotovane::WorkDirectory::temporaryDirectory());
    if (kotovane::cli::wantsTerminal(argc, argv)) return kotovane::cli::run(argc, argv);
    return kotovane::cli::openWindow(argv);
}
