// Fuzz target: the text calibration table loader, on bytes without a terminator (a read past them is
// a sanitizer finding). A load gives 256 values and table kind 1, or code 16 and leaves the kind unset.
#include <memory>

#include "frame/tessera.h"
#include "fuzz_support.h"
#include "screenset/calibration.h"
#include "screenset/screenset.h"

using namespace tessera;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::startLibraryOnce();
    auto channel = std::make_unique<ChannelEntry>();
    const int32_t result = loadTextTable(*channel, data, size);
    if (result == TesseraOk) {
        FUZZ_CHECK(channel->threshold.calibrationKind == CalibrationKindTable);
    } else {
        FUZZ_CHECK(result == TesseraErrBadCalibration);
        FUZZ_CHECK(channel->threshold.calibrationKind == CalibrationKindNone);
    }
    fuzz::releaseChannel(*channel);
    return 0;
}
