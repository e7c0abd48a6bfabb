// Fuzz target: the TIFF calibration loader. The first byte is a mode (bit 0: the image is stored
// encrypted; bit 1: web form; bits 2..: the calibration scale), the rest the image. A load gives a
// table (kind 1, values 0..1) or a web (kind 2, entries within 0..calibrationScale), or one of the
// loader's codes with nothing attached.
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
    if (size == 0) return 0;
    const bool webForm = data[0] & 2;
    std::string file;
    Screenset &s = prepare(scratch, data[0], data + 1, size - 1, file);
    const int32_t result =
        loadTiffCalibration(s, 0, reinterpret_cast<const uint8_t *>(file.data()), file.size(), webForm);
    const ThresholdPart &part = s.channels[0].threshold;
    if (result == TesseraOk && webForm) {
        // Compressed strips can hold many rows in few bytes; the bound is only the 32-bit row count.
        checkWeb(s, INT32_MAX);
    } else if (result == TesseraOk) {
        FUZZ_CHECK(part.calibrationKind == CalibrationKindTable && !part.webTable);
        for (float v : part.calibrationTable)
            FUZZ_CHECK(v >= 0.0f && v <= 1.0f);
    } else {
        FUZZ_CHECK(result == TesseraErrOpenFailed || result == TesseraErrReadFailed ||
                   result == TesseraErrBadCalibration || result == TesseraErrDecodeFailed ||
                   result == TesseraErrNoMemory);
        FUZZ_CHECK(!part.webTable && part.calibrationKind == CalibrationKindNone);
    }
    releaseScreenset(s);
    return 0;
}
