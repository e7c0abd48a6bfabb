// The subcommands of the tessera program; each adds itself to the application with its options and
// runs from its callback. A failing command throws CliError.
#pragma once

#include <CLI/CLI.hpp>

namespace tessera::cli {

void addScreenCommand(CLI::App &app);
void addInfoCommand(CLI::App &app);
void addCheckCommand(CLI::App &app);
void addQaCommand(CLI::App &app);
void addInstallCommand(CLI::App &app);
void addEncryptCommand(CLI::App &app);
void addTestRasterCommand(CLI::App &app);
void addCountCommand(CLI::App &app);
void addAnalyzeCommand(CLI::App &app);

} // namespace tessera::cli
