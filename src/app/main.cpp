// kotovane-window: the window of the kotovane program, which starts it with the
// arguments it got (no subcommand; at most a file to open).
#include <signal.h>

#include "app/KotovaneApp.h"

int main(int argc, char** argv) {
    // A write beyond the file-size limit then fails with EFBIG, which every write
    // reports with its file, instead of killing the process without a word.
    ::signal(SIGXFSZ, SIG_IGN);
    return kotovane::runWindow(argc, argv);
}
