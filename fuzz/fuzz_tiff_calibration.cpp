// Fuzz target: the TIFF calibration loader. The first byte is a mode (bit 0: the image is stored
// encrypted; bit 1: web form; bits 2..: the calibration scale), the rest the image. A load gives a
// table (kind 1, values 0..1) or a web (kind 2, entries within 0..calibrationScale), or one of the
// loader's codes with nothing attached.
#include <iterator>
#include <memory>
#include <string>

#include "frame/context.h"
#include "frame/tessera.h"
#include "calibration_scratch.h"
#include "fuzz_support.h"
#include "screenset/calibration.h"
#include "screenset/data_decode.h"
#include "screenset/screenset.h"

using namespace tessera;

using fuzz::checkWeb;
using fuzz::prepare;
using fuzz::Scratch;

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
