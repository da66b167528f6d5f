/*
 * Hands the command line to cli::run and exits with the status it returns.
 */
#include "cli/CommandLine.h"

int main(int argc, char** argv) { return kotovane::cli::run(argc, argv); }
