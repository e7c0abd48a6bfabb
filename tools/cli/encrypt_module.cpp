// The private encoder module (see encrypt_module.h). Built as its own shared object against the
// internal library; exports tesseraCliEncryptDataFile alone.
#include "encrypt_module.h"

#include <cstring>

#include "frame/context.h"
#include "frame/tessera.h"
#include "screenset/data_decode.h"

// Runs one encryption between a start-up and a shutdown of the module's library copy. The settings
// are first checked for all that the chosen kind needs, then the bytes are encoded, and the
// container is decoded again and compared with the input. encoded becomes true only after that
// comparison; otherwise problem or startupResult tells what stopped it. Both ways out call
// TesseraShutdown.
extern "C" void tesseraCliEncryptDataFile(const char *startupPath, int32_t kind, const uint8_t *bytes, size_t length,
                                          tessera::cli::EncryptOutcome *outcome) {
    using namespace tessera;
    outcome->startupResult = TesseraStartup(startupPath, nullptr);
    if (outcome->startupResult != TesseraOk) {
        TesseraShutdown();
        return;
    }
    // A reference into the library context, not a copy, so every use of it comes before the
    // shutdown at the end.
    const LibrarySettings &settings = libraryContext->settings;
    const DataKind dataKind =
        kind == static_cast<int32_t>(cli::EncryptKind::Calibration) ? DataKind::Calibration : DataKind::ThresholdCell;
    const char *word = dataKind == DataKind::Calibration ? settings.calibrationKeyWord : settings.thresholdKeyWord;
    // Each missing setting has its own test ahead of the encoder, so that the message can name it.
    // The key word is the one for the chosen kind; the other may be unset.
    if (word[0] == '\0') {
        outcome->problem = dataKind == DataKind::Calibration ? "the start-up file sets no calibrationKeyWord"
                                                             : "the start-up file sets no thresholdKeyWord";
    } else if (settings.passphraseSuffix[0] == '\0') {
        outcome->problem = "the start-up file sets no passphraseSuffix";
    } else if (!settings.cipherSaltSet) {
        outcome->problem = "the start-up file sets no cipherSalt";
    } else if (!encodeDataFile(settings, dataKind, bytes, length, outcome->container)) {
        outcome->problem =
            std::string("cipher '") + settings.cipherName + "' with digest '" + settings.digestName + "' cannot encode";
    } else {
        // Declared inside this branch so that it is destroyed before TesseraShutdown runs.
        TracedPtr<uint8_t> plaintext;
        size_t plaintextLength = 0;
        const auto *container = reinterpret_cast<const uint8_t *>(outcome->container.data());
        // The lengths are compared first, so memcmp never reads past the shorter buffer, and it is
        // skipped for zero bytes, when there is nothing to compare.
        if (!decodeDataFile(settings, dataKind, container, outcome->container.size(), plaintext, plaintextLength) ||
            plaintextLength != length || (length != 0 && std::memcmp(plaintext.get(), bytes, length) != 0)) {
            outcome->problem = "the encoded container does not decode to the same bytes";
            // Cleared so that a caller cannot pick up a container that failed the comparison.
            outcome->container.clear();
        } else {
            outcome->encoded = true;
        }
    }
    TesseraShutdown();
}
