// The encoder of encrypted data files, reached through a private module: the module holds its own
// static copy of the library (which the public interface does not expose: the encoder and the
// start-up settings are internal), so the program's public calls keep going to the shared library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#if defined(__GNUC__)
#define TESSERA_CLI_MODULE_API __attribute__((visibility("default")))
#else
#define TESSERA_CLI_MODULE_API
#endif

namespace tessera::cli {

enum class EncryptKind : int32_t { Calibration = 0, ThresholdCell = 1 };

// Result of encryptDataFile.
struct EncryptOutcome {
    int32_t startupResult = 0; // the start-up file's result code; the rest is set only when it is 0
    bool encoded = false;
    std::string container; // base64 container text
    std::string problem;   // why nothing was encoded
};

} // namespace tessera::cli

// Starts the module's library copy with `startupPath`, encodes `length` bytes as an encrypted data
// file of `kind` with the start-up file's cipher settings, checks that the container decodes back to
// the same bytes, and shuts the copy down.
extern "C" TESSERA_CLI_MODULE_API void tesseraCliEncryptDataFile(const char *startupPath, int32_t kind,
                                                                 const uint8_t *bytes, size_t length,
                                                                 tessera::cli::EncryptOutcome *outcome);
