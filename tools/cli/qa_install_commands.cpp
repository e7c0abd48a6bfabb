// tessera qa and tessera install: the library's scripted QA runner and its calibration package
// installer, with their outcome as an exit status.
#include <cstdio>
#include <memory>

#include "cli_common.h"
#include "commands.h"
#include "tessera.h"

namespace tessera::cli {
namespace {

struct QaOptions {
    std::string script;
};

struct InstallOptions {
    std::string screenset;
    std::string package;
    bool web = false;
};

void runQa(const QaOptions &o) {
    // The runner prints its own lines on standard output and starts the library for every test.
    std::fflush(stdout);
    if (tsQATest(o.script.c_str()) != 1) throw CliError("'" + o.script + "': not every test passed");
}

void runInstall(const InstallOptions &o) {
    const int32_t result = TesseraInstallUcpPackage(o.screenset.c_str(), o.package.c_str(), o.web ? 1 : 0);
    if (result != TesseraOk) failWithResult("installing '" + o.package + "' into '" + o.screenset + "'", result);
    std::printf("installed %s calibration package %s into %s (config.txt backed up as config.txt.bak)\n",
                o.web ? "web" : "table", o.package.c_str(), o.screenset.c_str());
}

} // namespace

void addQaCommand(CLI::App &app) {
    auto o = std::make_shared<QaOptions>();
    CLI::App *cmd = app.add_subcommand("qa", "Run a QA script of checksum, error and timing tests");
    cmd->add_option("SCRIPT", o->script, "QA script file")->required()->check(CLI::ExistingFile);
    cmd->callback([o] { runQa(*o); });
}

void addInstallCommand(CLI::App &app) {
    auto o = std::make_shared<InstallOptions>();
    CLI::App *cmd = app.add_subcommand("install", "Install a calibration package (zip) into a screenset");
    cmd->add_option("SCREENSET", o->screenset, "Screenset directory")->required();
    cmd->add_option("PACKAGE", o->package, "Calibration package")->required()->check(CLI::ExistingFile);
    cmd->add_flag("--web", o->web, "The package is a web (per-nozzle) calibration; without it, a table calibration");
    cmd->callback([o] { runInstall(*o); });
}

} // namespace tessera::cli
