// tessera: the command line of the screening library. One program with subcommands; every failure
// ends with one line on standard error and a non-zero exit status (1 when the work failed, 2 when the
// command line itself was wrong).
#include <cstdio>
#include <exception>

#include "cli_common.h"
#include "cli_frame.h"
#include "commands.h"
#include "tessera.h"

int main(int argc, char **argv) {
    using namespace tessera::cli;
    CLI::App app("Halftone screening for multi-level inkjet printing", "tessera");
    // The program's version is the one it was built as; the library's is asked of the libtessera
    // actually loaded, which may be another build.
    app.set_version_flag("--version",
                         std::string("tessera ") + TESSERA_PROGRAM_VERSION + "\nlibtessera " + TesseraGetVersion());
    addScreenCommand(app);
    addInfoCommand(app);
    addCheckCommand(app);
    addQaCommand(app);
    addInstallCommand(app);
    addEncryptCommand(app);
    addTestRasterCommand(app);
    addCountCommand(app);
    addAnalyzeCommand(app);

    return runCommandLine(app, argc, argv);
}
