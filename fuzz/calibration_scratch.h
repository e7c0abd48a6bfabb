// Shared scratch of the calibration loader fuzz targets: a screenset whose calibration scale and
// encryption setting come from the input's mode byte, and the property every loaded web keeps.
#pragma once

#include <iterator>
#include <memory>
#include <string>

#include "frame/context.h"
#include "fuzz_support.h"
#include "screenset/data_decode.h"
#include "screenset/screenset.h"

namespace tessera::fuzz {

// Calibration scales a screenset may set; the mode byte picks one.
inline constexpr uint32_t kScales[] = {1023, 1, 255, 4095, 65535, 0, 0xffffffffu, 1000};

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
inline Screenset &prepare(Scratch &scratch, uint8_t mode, const uint8_t *data, size_t size, std::string &file) {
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

inline void checkWeb(const Screenset &s, size_t rowsAtMost) {
    const ThresholdPart &part = s.channels[0].threshold;
    FUZZ_CHECK(part.calibrationKind == CalibrationKindWeb && part.webTable);
    FUZZ_CHECK(part.webRowCount >= 1 && static_cast<size_t>(part.webRowCount) <= rowsAtMost);
    const uint32_t limit = s.calibrationScale < 65535 ? s.calibrationScale : 65535;
    for (size_t i = 0; i < static_cast<size_t>(part.webRowCount) * 256; ++i)
        FUZZ_CHECK(part.webTable[i] <= limit);
}

} // namespace tessera::fuzz
