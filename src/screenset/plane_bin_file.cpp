// The plane bin file of plane screens (HYBRA, VARIAN): a text header with the tile shape, the
// droplet sizes and tuning values, an optional tone curve, then one zlib block per input level 1..255
// that inflates to that level's plane of drop levels.
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "frame/result.h"
#include "frame/tessera.h"
#include "frame/trace.h"
#include "screenset/data_files.h"
#include "screenset/screenset.h"
#include "screenset/text_scan.h"

namespace tessera {

namespace {

constexpr int32_t kMaxTileSide = 1024;
constexpr int kMaxDroplets = 255; // the droplet counter is 8 bits wide

// A labelled float with the default used when the label is missing or the value negative.
double floatOr(const char *begin, const char *end, const char *label, double fallback) {
    const char *at = findLabel(begin, end, label);
    if (!at) return fallback;
    const double value = readDoubleAt(at + std::strlen(label));
    return value < 0.0 ? fallback : value;
}

// Reads the 256 curve lines that follow "Curve = "; entries after the last line end stay 0.0.
void readCurve(const char *label, const char *end, double *curve) {
    std::fill(curve, curve + 256, 0.0);
    // The label is 8 characters and its line ends with CR LF.
    const char *place = std::min(label + 10, end);
    for (int i = 0; i < 256; ++i) {
        curve[i] = readDoubleAt(place);
        const char *lineEnd = findLabel(place, end, "\r\n");
        if (!lineEnd) return;
        place = lineEnd + 2;
    }
}

// One plane block: three header lines and the zlib data after them. Moves `place` past the data.
int32_t inflatePlane(const char *&place, const char *end, uint8_t *plane, size_t planeBytes) {
    const LabelledInt method = findInt(place, end, "CompressMethod = ");
    if (!method.found || method.value != 1) return TesseraErrBadThresholdFile;
    const LabelledInt uncompressed = findInt(place, end, "UncompressedBytes = ");
    if (!uncompressed.found || uncompressed.value < 0 || static_cast<size_t>(uncompressed.value) != planeBytes) {
        return TesseraErrBadThresholdFile;
    }
    const char *countLabel = findLabel(place, end, "CompressedBytes = ");
    if (!countLabel) return TesseraErrBadThresholdFile;
    const int32_t count = readIntAt(countLabel + std::strlen("CompressedBytes = "));
    const char *lineEnd = findLabel(countLabel, end, "\r\n");
    if (!lineEnd) return TesseraErrBadThresholdFile;
    const char *data = lineEnd + 2;
    // A count past the end of the file would make zlib read outside the buffer.
    if (count < 0 || static_cast<size_t>(count) > static_cast<size_t>(end - data)) return TesseraErrBadThresholdFile;
    uLongf inflated = static_cast<uLongf>(planeBytes);
    const int rc = uncompress(plane, &inflated, reinterpret_cast<const Bytef *>(data), static_cast<uLong>(count));
    if (rc != Z_OK || inflated != planeBytes) return TesseraErrBadThresholdFile;
    place = data + count;
    return TesseraOk;
}

} // namespace

int32_t parsePlaneBinFile(ChannelEntry &channel, const char *text, size_t length) {
    const char *const end = text + length;
    PlanePart built{};
    PlanePart *const part = &built;

    // Tile shape. The file's planes hold Width rows of Stride bytes; the engines read Height rows of
    // Width bytes: every other shape would read outside a plane.
    int32_t shape[3];
    const char *const shapeLabels[3] = {"Width = ", "Stride = ", "Height = "};
    for (int i = 0; i < 3; ++i) {
        const LabelledInt v = findInt(text, end, shapeLabels[i]);
        if (!v.found || v.value < 0) return TesseraErrBadThresholdFile;
        shape[i] = v.value;
    }
    const int32_t width = shape[0], stride = shape[1], height = shape[2];
    if (width > kMaxTileSide || stride > kMaxTileSide || height > kMaxTileSide) return TesseraErrBadThresholdFile;
    if (width == 0 || stride == 0 || height == 0 || stride < width || height > width) {
        return TesseraErrBadThresholdFile;
    }
    part->tileWidth = width;
    part->tileHeight = height;

    int droplets = 0;
    for (int k = 1; k <= kMaxDroplets; ++k) {
        char label[24];
        std::snprintf(label, sizeof label, "Droplet%d = ", k);
        const char *at = findLabel(text, end, label);
        if (!at) break;
        const double value = readDoubleAt(at + std::strlen(label));
        if (value < 0.0) break;
        part->dropletSize[k - 1] = std::min(value, 1.0);
        droplets = k;
    }
    if (droplets < 1 || droplets != channel.maxDrops) return TesseraErrBadThresholdFile;

    const LabelledInt switchOver = findInt(text, end, "SwitchOverTile = ");
    part->switchOverTile = switchOver.found && switchOver.value >= 0 ? switchOver.value : 16;
    const double gapTune = floatOr(text, end, "GapTune = ", 1.0);
    const char *const gapLabels[3] = {"GapTune1 = ", "GapTune2 = ", "GapTune3 = "};
    for (int i = 0; i < 3; ++i)
        part->gapTune[i] = floatOr(text, end, gapLabels[i], gapTune);
    part->pairsAllowed = floatOr(text, end, "PairsAllowed = ", 0.0);
    part->twoAwayAllowed = floatOr(text, end, "TwoAwayAllowed = ", 0.0);

    if (const char *curve = findLabel(text, end, "Curve = ")) {
        readCurve(curve, end, part->toneCurve);
    } else {
        std::copy(kDefaultToneCurve, kDefaultToneCurve + 256, part->toneCurve);
    }

    const double *d = part->dropletSize; // entries past the droplet count are 0.0
    part->dropThreshold[0] = d[0] / 2;
    part->dropThreshold[1] = (d[0] + d[1]) / 2;
    part->dropThreshold[2] = (d[1] + d[2]) / 2;
    part->dropThreshold[3] = (d[2] + d[3]) / 2;

    // Each plane is inflated whole, then its rows the engines read go to their places in the block.
    const size_t planeBytes = static_cast<size_t>(stride) * static_cast<size_t>(width);
    TracedPtr<uint8_t> block = makeTracedZeroed<uint8_t>(levelPlaneBlockBytes(width, height));
    TracedPtr<uint8_t> inflated = makeTraced<uint8_t>(planeBytes);
    if (!block || !inflated) return TesseraErrNoMemory;
    layOutLevelPlanes(*part, block.get());

    const char *place = text;
    for (int k = 1; k < 256; ++k) {
        TESSERA_TRY(inflatePlane(place, end, inflated.get(), planeBytes));
        for (int32_t r = 0; r < height; ++r) {
            std::memcpy(part->levelPlanes[k] + static_cast<size_t>(r) * static_cast<size_t>(part->tileStride),
                        inflated.get() + static_cast<size_t>(r) * static_cast<size_t>(stride),
                        static_cast<size_t>(width));
        }
    }

    // The channel's plane part is replaced whole only now, so a failed parse leaves it unchanged;
    // the block of an earlier bin file for the same channel is released.
    if (channel.plane.levelPlaneBlock) tracedFree(channel.plane.levelPlaneBlock);
    part->levelPlaneBlock = block.release();
    channel.plane = *part;
    return TesseraOk;
}

} // namespace tessera
