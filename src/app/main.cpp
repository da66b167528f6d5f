// The kotovane program: the terminal mode for a subcommand, the window otherwise.
#include "app/KotovaneApp.h"
#include "cli/CommandLine.h"

int main(int argc, char** argv) {
    if (kotovane::cli::wantsTerminal(argc, argv)) return kotovane::cli::run(argc, argv);
    return kotovane::runWindow(argc, argv);
}
