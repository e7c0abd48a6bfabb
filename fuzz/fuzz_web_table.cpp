// Fuzz target: the raw web table loader. The first byte is a mode (bit 0: the file is stored encrypted;
// bits 2..: the calibration scale), the rest the table. A load gives a web of whole 1024-byte rows with
// entries within 0..calibrationScale, or one of its codes with no web attached.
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
