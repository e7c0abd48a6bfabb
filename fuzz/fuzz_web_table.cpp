// Fuzz target: the raw web table loader. The first byte is a mode (bit 0: the file is stored encrypted;
// bits 2..: the calibration scale), the rest the table. A load gives a web of whole 1024-byte rows with
// entries within 0..calibrationScale, or one of its codes with no web attached.
#include <iterator>
#include <memory>
#include <string>

#include "frame/context.h"
#include "frame/tessera.h"
#include "fuzz_support.h"
#include "screenset/calibration.h"
#include "screenset/data_decode.h"
#include "screenset/screenset.h"

using namespace tessera;

namespace {

// Calibration scales a screenset may set; the mode byte picks one.
constexpr uint32_t kScales[] = {1023, 1, 255, 4095, 65535, 0, 0xffffffffu, 1000};

struct Scratch {
    LibrarySettings plain;
    LibrarySettings encrypted;
    std::unique_ptr<Screenset> screenset = std::make_unique<Screenset>();
    Scratch() {
        plain = libraryContext->settings;
        plain.unencryptedCalibrations = true;
        encrypted = libraryContext->settings;
        encrypted.unencryptedCalibrations = false;
    }
};

// Prepares the scratch screenset for one input and returns the calibration file's bytes: the input
// itself, or, with bit 0 of the mode byte, the input encrypted into a container that the loader decodes.
Screenset &prepare(Scratch &scratch, uint8_t mode, const uint8_t *data, size_t size, std::string &file) {
    const bool encrypt = mode & 1;
    resetScreenset(*scratch.screenset, "/fuzz/", encrypt ? &scratch.encrypted : &scratch.plain, 1);
    scratch.screenset->calibrationScale = kScales[(mode >> 2) % std::size(kScales)];
    file.assign(reinterpret_cast<const char *>(data), size);
    if (encrypt) {
        std::string container;
        FUZZ_CHECK(encodeDataFile(scratch.encrypted, DataKind::Calibration, data, size, container));
        file = container;
    }
    return *scratch.screenset;
}

void checkWeb(const Screenset &s, size_t rowsAtMost) {
    const ThresholdPart &part = s.channels[0].threshold;
    FUZZ_CHECK(part.calibrationKind == CalibrationKindWeb && part.webTable);
    FUZZ_CHECK(part.webRowCount >= 1 && static_cast<size_t>(part.webRowCount) <= rowsAtMost);
    const uint32_t limit = s.calibrationScale < 65535 ? s.calibrationScale : 65535;
    for (size_t i = 0; i < static_cast<size_t>(part.webRowCount) * 256; ++i)
        FUZZ_CHECK(part.webTable[i] <= limit);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::startLibraryOnce();
    static Scratch scratch;
    // An empty file never reaches the loader: reading it gives 15 first.
    if (size == 0 || (size == 1 && !(data[0] & 1))) return 0;
    std::string file;
    Screenset &s = prepare(scratch, data[0], data + 1, size - 1, file);
    const int32_t result = loadWebTable(s, 0, reinterpret_cast<const uint8_t *>(file.data()), file.size());
    if (result == TesseraOk) {
        FUZZ_CHECK((size - 1) % 1024 == 0 && size > 1);
        checkWeb(s, (size - 1) / 1024);
    } else {
        FUZZ_CHECK(result == TesseraErrBadCalibration || result == TesseraErrDecodeFailed ||
                   result == TesseraErrNoMemory);
        FUZZ_CHECK(!s.channels[0].threshold.webTable);
    }
    releaseScreenset(s);
    return 0;
}
