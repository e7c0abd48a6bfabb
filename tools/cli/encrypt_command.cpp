// tessera encrypt: a threshold cell file or binary calibration file as the encrypted container that
// screensets carry, under the cipher settings of a start-up file.
#include <cstdio>
#include <memory>

#include "cli_common.h"
#include "commands.h"
#include "encrypt_module.h"
#include "output_file.h"

namespace tessera::cli {
namespace {

// Encrypts one file from the command line: addEncryptCommand fills the options, and its callback
// hands them to runEncrypt. That reads the whole input into memory, passes it to the encoder
// module and writes the container the module returns. Each failure is thrown before the output is
// written, so the write comes last.
struct EncryptOptions {
    std::string kind;
    std::string startup;
    std::string input;
    std::string output;
};

void runEncrypt(const EncryptOptions &o) {
    // Comes before the input is read. The identities and the names are two parallel lists and must
    // keep the same order.
    checkOutputTarget("OUTPUT", o.output, {identityOf(o.input), identityOf(o.startup)}, {"INPUT", "--startup"});
    const std::string plaintext = readWholeFile(o.input);
    if (plaintext.empty()) throw CliError("'" + o.input + "' is empty");
    EncryptOutcome outcome;
    // The option check admits only the two words, so anything but "calibration" is "threshold"
    // here.
    const EncryptKind kind = o.kind == "calibration" ? EncryptKind::Calibration : EncryptKind::ThresholdCell;
    tesseraCliEncryptDataFile(o.startup.c_str(), static_cast<int32_t>(kind),
                              reinterpret_cast<const uint8_t *>(plaintext.data()), plaintext.size(), &outcome);
    // Must be tested before encoded: after a failed start-up problem is not set, and the result
    // code is all there is to report.
    if (outcome.startupResult != 0) failWithResult("start-up file '" + o.startup + "'", outcome.startupResult);
    if (!outcome.encoded) throw CliError(outcome.problem);
    writeWholeFile(o.output, outcome.container);
    std::printf("wrote %s: %zu bytes encrypted as a %s file\n", o.output.c_str(), plaintext.size(),
                kind == EncryptKind::Calibration ? "calibration" : "threshold cell");
}

} // namespace

void addEncryptCommand(CLI::App &app) {
    // The options are bound by reference and filled when the arguments are parsed, after this
    // function has returned. The callback's copy of the shared pointer keeps them alive until
    // then.
    auto o = std::make_shared<EncryptOptions>();
    CLI::App *cmd = app.add_subcommand("encrypt", "Encrypt a threshold cell file or a binary calibration file");
    cmd->add_option("--kind", o->kind, "calibration (web tables, calibration TIFFs) or threshold (text cell files)")
        ->required()
        ->option_text("calibration|threshold REQUIRED")
        ->check(CLI::IsMember({"calibration", "threshold"}));
    cmd->add_option("--startup", o->startup, "Start-up settings file holding the cipher settings")
        ->required()
        ->check(CLI::ExistingFile);
    cmd->add_option("INPUT", o->input, "Plain file")->required()->check(CLI::ExistingFile);
    cmd->add_option("OUTPUT", o->output, "Encrypted container to write")->required();
    cmd->callback([o] { runEncrypt(*o); });
}

} // namespace tessera::cli
