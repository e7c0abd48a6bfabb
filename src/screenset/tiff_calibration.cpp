// Calibration images: 16-bit single-channel TIFFs read through libtiff straight from the file's bytes,
// one row for a table calibration, one row per nozzle position for a web calibration.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "frame/context.h"
#include "frame/tessera.h"
#include "frame/trace.h"
#include "screenset/calibration.h"
#include "frame/result.h"
#include "screenset/data_decode.h"
#include "screenset/screenset.h"

namespace tessera {

namespace {

// The client record libtiff reads through.
struct MemoryImage {
    // Borrowed: the bytes belong to the caller or to the plaintext buffer and must outlive the
    // TIFF handle.
    const uint8_t *start;
    toff_t position;
    toff_t length;
};

// Copies no more than what is left: at position 90 of 100, a request for 16 bytes copies 10 and
// moves to 100. At the end it returns 0.
tmsize_t readImage(thandle_t handle, void *buffer, tmsize_t count) {
    auto &image = *static_cast<MemoryImage *>(handle);
    if (count <= 0 || image.position >= image.length) return 0;
    const toff_t copied = std::min(static_cast<toff_t>(count), image.length - image.position);
    std::memcpy(buffer, image.start + image.position, static_cast<size_t>(copied));
    image.position += copied;
    return static_cast<tmsize_t>(copied);
}
tmsize_t writeImage(thandle_t, void *, tmsize_t) { return 0; }
toff_t seekImage(thandle_t, toff_t, int) { return 0; }
// Closing and unmapping release nothing, because the image memory is owned elsewhere.
int closeImage(thandle_t) { return 0; }
toff_t sizeImage(thandle_t) { return 0; }
// Mapping hands libtiff the whole image, so it reads directories and strips from memory.
int mapImage(thandle_t handle, void **base, toff_t *size) {
    auto &image = *static_cast<MemoryImage *>(handle);
    *base = const_cast<uint8_t *>(image.start);
    *size = image.length;
    // A result of 1 tells libtiff that the mapping succeeded. With 0 it would fall back to the
    // read and seek callbacks, and the seek here is only a stub.
    return 1;
}
void unmapImage(thandle_t, void *, toff_t) {}

// Lets the unique_ptr close the handle on every early return.
struct TiffCloser {
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};

constexpr uint32_t kCalibrationWidth = 256;

} // namespace

// Reads and checks everything before it changes the channel, so a failed load leaves the channel's
// earlier calibration in place. `webForm` selects between a table of many rows and a single row.
int32_t loadTiffCalibration(Screenset &screenset, int channel, const uint8_t *bytes, size_t length, bool webForm) {
    // Declared before `tiff`, as `image` is, so both are destroyed after it; the open handle still
    // refers to them.
    TracedPtr<uint8_t> plain;
    TESSERA_TRY(plaintextOf(*screenset.settings, DataKind::Calibration, screenset.settings->unencryptedCalibrations,
                            bytes, length, plain));

    MemoryImage image{bytes, 0, static_cast<toff_t>(length)};
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpen("inMemory", "r", &image, readImage, writeImage, seekImage,
                                                          closeImage, sizeImage, mapImage, unmapImage));
    if (!tiff) return TesseraErrOpenFailed;

    uint32_t width = 0, rows = 0;
    uint16_t samplesPerPixel = 0, bitsPerSample = 0, planarConfig = 0, photometric = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) != 1) return TesseraErrReadFailed;
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &rows) != 1) return TesseraErrReadFailed;
    if (TIFFGetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samplesPerPixel) != 1 || samplesPerPixel != 1) {
        return TesseraErrReadFailed;
    }
    if (TIFFGetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bitsPerSample) != 1 || bitsPerSample != 16) {
        return TesseraErrReadFailed;
    }
    if (TIFFGetField(tiff.get(), TIFFTAG_PLANARCONFIG, &planarConfig) != 1 || planarConfig != PLANARCONFIG_CONTIG) {
        return TesseraErrReadFailed;
    }
    if (TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric) != 1) return TesseraErrReadFailed;
    if (width != kCalibrationWidth) return TesseraErrBadCalibration;

    uint16_t samples[kCalibrationWidth] = {};
    // The checks above fix a scanline at 512 bytes; anything else would not fit the row buffer.
    if (TIFFScanlineSize64(tiff.get()) != sizeof samples) return TesseraErrReadFailed;
    // Photometric 0 means that white is zero, so samples already grow towards black and are used
    // as stored. Other values are treated as black is zero and flipped, so that 65535 stands for
    // black in both cases.
    const bool inverted = photometric != 0;
    ThresholdPart &part = screenset.channels[channel].threshold;

    if (webForm) {
        // A web without rows could not be indexed by the engines.
        if (rows == 0 || rows > INT32_MAX) return TesseraErrBadCalibration;
        // A row takes 512 bytes, 256 entries of 16 bits. Widening `rows` first keeps the product
        // from wrapping at 32 bits where size_t is wider. The web is built apart from the channel,
        // and a failed row read simply frees it.
        TracedPtr<uint16_t> web = makeTraced<uint16_t>(static_cast<size_t>(rows) * sizeof samples);
        if (!web) return TesseraErrNoMemory;
        for (uint32_t r = 0; r < rows; ++r) {
            if (TIFFReadScanline(tiff.get(), samples, r, 0) < 0) return TesseraErrReadFailed;
            uint16_t *row = web.get() + static_cast<size_t>(r) * kCalibrationWidth;
            for (uint32_t k = 0; k < kCalibrationWidth; ++k) {
                // With the default scale of 1023, a flipped sample of 0 becomes 65535 and is
                // passed on as 1023, while a flipped 65535 is passed on as 0.
                const double s = inverted ? 65535.0 - samples[k] : samples[k];
                row[k] = webEntry(s * screenset.calibrationScale / 65535.0, screenset.calibrationScale);
            }
        }
        // The channel holds a raw owning pointer, so the old table must be freed before it is
        // replaced. release() hands the new one over, and releaseScreenset frees it later.
        if (part.webTable) tracedFree(part.webTable);
        part.webTable = web.release();
        part.webRowCount = static_cast<int32_t>(rows);
        part.calibrationKind = CalibrationKindWeb;
    } else {
        if (rows != 1) return TesseraErrBadCalibration;
        if (TIFFReadScanline(tiff.get(), samples, 0, 0) < 0) return TesseraErrReadFailed;
        for (uint32_t k = 0; k < kCalibrationWidth; ++k) {
            // Table values are stored as fractions from 0 to 1, without calibrationScale: a
            // flipped sample of 16384 gives 49151 / 65535, about 0.75.
            const float s = inverted ? 65535.0f - samples[k] : samples[k];
            part.calibrationTable[k] = s / 65535.0f;
        }
        part.calibrationKind = CalibrationKindTable;
    }
    tiff.reset();
    return TesseraOk;
}

} // namespace tessera
