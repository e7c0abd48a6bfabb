// The program's frame around its subcommands: `tessera help [COMMAND]`, unknown commands and options
// named with the nearest known one, and the exit status of every failure (1 when the work failed, 2
// when the command line was wrong), each failure ending with one line on standard error.
#pragma once

#include <CLI/CLI.hpp>

namespace tessera::cli {

// Parses and runs the command line with the subcommands added to `app`; returns the exit status.
int runCommandLine(CLI::App &app, int argc, char **argv);

} // namespace tessera::cli
