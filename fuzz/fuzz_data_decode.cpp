// Fuzz target: the container decoder of encrypted data files. The first byte picks the data kind, the
// rest is the file. A decode either fails leaving nothing behind, or yields a zero-terminated plaintext
// that encodes and decodes back to itself; and any bytes, taken as plaintext, survive the round trip.
#include <cstring>
#include <string>

#include "frame/context.h"
#include "fuzz_support.h"
#include "screenset/data_decode.h"

using namespace tessera;

namespace {

bool roundTrips(const LibrarySettings &settings, DataKind kind, const uint8_t *bytes, size_t length) {
    std::string container;
    if (!encodeDataFile(settings, kind, bytes, length, container)) return false;
    for (char c : container) {
        const bool base64 = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
                            c == '/' || c == '=';
        if (!base64) return false;
    }
    TracedPtr<uint8_t> again;
    size_t againLength = 0;
    if (!decodeDataFile(settings, kind, reinterpret_cast<const uint8_t *>(container.data()), container.size(), again,
                        againLength)) {
        return false;
    }
    return againLength == length && again.get()[length] == 0 &&
           (length == 0 || std::memcmp(again.get(), bytes, length) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::startLibraryOnce();
    const LibrarySettings &settings = libraryContext->settings;
    if (size == 0) return 0;
    const DataKind kind = (data[0] & 1) ? DataKind::Calibration : DataKind::ThresholdCell;
    const uint8_t *file = data + 1;
    const size_t fileLength = size - 1;

    TracedPtr<uint8_t> plaintext;
    size_t plaintextLength = 12345;
    if (decodeDataFile(settings, kind, file, fileLength, plaintext, plaintextLength)) {
        FUZZ_CHECK(plaintext != nullptr);
        FUZZ_CHECK(plaintext.get()[plaintextLength] == 0);
        FUZZ_CHECK(roundTrips(settings, kind, plaintext.get(), plaintextLength));
    } else {
        FUZZ_CHECK(plaintext == nullptr && plaintextLength == 0);
    }
    FUZZ_CHECK(roundTrips(settings, kind, file, fileLength));
    return 0;
}
