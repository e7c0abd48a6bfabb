// The four threshold kernels, with the calibrated input and the web-table row they share. A kernel
// screens one run of a row; runs never cross the prepared tile's right edge, so tile values are walked
// with a plain pointer from tile column 0.
#include <algorithm>
#include <cstring>

#include "engines/engine_cache.h"
#include "engines/level_decision.h"
#include "engines/screening_job.h"
#include "engines/threshold_engine.h"
#include "screenset/screenset.h"

namespace tessera {

namespace {

template <typename Element> const Element *tileRow(const ScreeningJob &job, uint64_t y) {
    const PreparedTile &tile = *job.tileEntry;
    return static_cast<const Element *>(tile.values) + (y % tile.height) * tile.width;
}

int64_t floorHalf(int64_t value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

// Writes level(k) for the pixels k of a run in blocks of 16 through a local buffer. The output may be
// the very input being read; with the block local, the compiler is free to vectorise the block.
template <typename Level> inline void writeLevels(uint8_t *out, uint32_t n, Level level) {
    constexpr size_t kBlock = 16;
    size_t k = 0;
    for (; k + kBlock <= n; k += kBlock) {
        uint8_t block[kBlock];
        for (size_t i = 0; i < kBlock; ++i)
            block[i] = level(k + i);
        std::memcpy(out + k, block, kBlock);
    }
    for (; k < n; ++k)
        out[k] = level(k);
}

// Binary channels without calibration: one byte compare per pixel.
void compareKernel(const ScreeningJob &job, uint64_t x, uint64_t y, uint32_t n) {
    const uint8_t *in = job.input + y * job.stride + x;
    uint8_t *out = job.output + y * job.stride + x;
    const uint8_t *tile = tileRow<uint8_t>(job, y);
    writeLevels(out, n, [&](size_t k) -> uint8_t { return in[k] > tile[k] ? 1 : 0; });
}

// 8-bit input, uncalibrated or through a calibration table: one level-table lookup per pixel.
void tableKernel(const ScreeningJob &job, uint64_t x, uint64_t y, uint32_t n) {
    const uint8_t *in = job.input + y * job.stride + x;
    uint8_t *out = job.output + y * job.stride + x;
    const uint16_t *tile = tileRow<uint16_t>(job, y);
    const uint8_t *levels = job.levelTable->levels;
    for (uint32_t k = 0; k < n; ++k)
        out[k] = levels[size_t{in[k]} * 1024 + tile[k]];
}

// 8-bit input through per-nozzle web tables: the level-table row is the pixel's web value.
void webTableKernel(const ScreeningJob &job, uint64_t x, uint64_t y, uint32_t n) {
    const uint8_t *in = job.input + y * job.stride + x;
    uint8_t *out = job.output + y * job.stride + x;
    const uint16_t *tile = tileRow<uint16_t>(job, y);
    const uint8_t *levels = job.levelTable->levels;

    int32_t run = static_cast<int32_t>(n);
    const uint16_t *web = webRowFor(job, x, y, &run);
    if (!job.screenset->nozzlesInXDim) {
        for (uint32_t k = 0; k < n; ++k)
            out[k] = levels[uint32_t{web[in[k]]} * 1024u + tile[k]];
        return;
    }

    // The screenset's nozzles run along X: the run is taken in pieces that either step one web row
    // per pixel or stay on one row.
    uint32_t done = 0;
    for (;;) {
        const uint32_t left = n - done;
        if (run > 0) {
            const auto m = static_cast<uint32_t>(run);
            for (uint32_t k = 0; k < m; ++k, web += 256) {
                out[done + k] = levels[uint32_t{web[in[done + k]]} * 1024u + tile[done + k]];
            }
            done += m;
        } else {
            const uint32_t m = run == 0 ? left : static_cast<uint32_t>(-run);
            for (uint32_t k = done; k < done + m; ++k)
                out[k] = levels[uint32_t{web[in[k]]} * 1024u + tile[k]];
            done += m;
        }
        if (done >= n) return;
        run = static_cast<int32_t>(n - done);
        web = webRowFor(job, x + done, y, &run);
    }
}

// 16-bit rasters and channels with a failed nozzle: the full decision per pixel.
void generalKernel(const ScreeningJob &job, uint64_t x, uint64_t y, uint32_t n) {
    const ChannelEntry &channel = *job.channelEntry;
    const ThresholdPart &part = channel.threshold;
    const bool wide = job.bitsPerPixel != 8;
    // 16-bit rows lie stride / 2 samples apart.
    const uint64_t rowBytes = wide ? (job.stride & ~uint64_t{1}) : job.stride;
    const uint64_t pixelBytes = wide ? 2 : 1;
    const uint32_t fullScale = wide ? 65535u : 255u;
    const bool black100 = job.screenset->black100;
    const uint16_t *tile = tileRow<uint16_t>(job, y);

    auto read = [&](const uint8_t *buffer, uint64_t row, uint64_t column) -> uint32_t {
        const uint8_t *at = buffer + row * rowBytes + column * pixelBytes;
        if (!wide) return *at;
        uint16_t v;
        std::memcpy(&v, at, 2);
        return v;
    };

    // Only the first failed nozzle is compensated: its row prints nothing, and the two rows on either
    // side take over a quarter of its ink each. 64-bit arithmetic keeps F - 2 .. F + 2 exact.
    bool failedRow = false;
    bool neighbourRow = false;
    uint64_t failedY = 0;
    if (part.failedNozzleCount > 0) {
        const int64_t failed = part.failedNozzles[0];
        const int64_t distance = static_cast<int64_t>(y) - failed;
        failedRow = distance == 0;
        neighbourRow = distance != 0 && distance >= -2 && distance <= 2 && failed >= 0 &&
                       static_cast<uint64_t>(failed) < job.height;
        failedY = static_cast<uint64_t>(failed);
    }

    for (uint32_t k = 0; k < n; ++k) {
        const uint64_t column = x + k;
        const uint32_t v = read(job.input, y, column);
        uint32_t level;
        if (v == 0) {
            level = 0;
        } else if (black100 && v == fullScale) {
            level = static_cast<uint32_t>(channel.maxDrops);
        } else {
            float f = calibratedInput(job, v, column, y);
            if (failedRow) {
                f = 0.0f;
            } else if (neighbourRow) {
                const uint32_t w = read(job.input, failedY, column);
                f = std::min(f + calibratedInput(job, w, column, y) / 4.0f, 1.0f);
            }
            const auto g = static_cast<float>(tile[k] / 1023.0);
            level = levelFor(channel, f, g);
        }
        uint8_t *at = job.output + y * rowBytes + column * pixelBytes;
        if (wide) {
            const auto wideLevel = static_cast<uint16_t>(level);
            std::memcpy(at, &wideLevel, 2);
        } else {
            *at = static_cast<uint8_t>(level);
        }
    }
}

} // namespace

const ThresholdKernel thresholdKernels[4] = {compareKernel, tableKernel, webTableKernel, generalKernel};

float calibratedInput(const ScreeningJob &job, uint32_t v, uint64_t x, uint64_t y) {
    if (job.bitsPerPixel != 8) return static_cast<float>(v) / 65535.0f;
    const ThresholdPart &part = job.channelEntry->threshold;
    switch (part.calibrationKind) {
    case CalibrationKindTable: return part.calibrationTable[v];
    case CalibrationKindWeb:
        return static_cast<float>(webRowFor(job, x, y, nullptr)[v]) /
               static_cast<float>(job.screenset->calibrationScale);
    default: return static_cast<float>(v) / 255.0f;
    }
}

const uint16_t *webRowFor(const ScreeningJob &job, uint64_t x, uint64_t y, int32_t *run) {
    const Screenset &screenset = *job.screenset;
    const ScreenOptions &options = *job.options;
    const ThresholdPart &part = job.channelEntry->threshold;
    const int64_t rows = part.webRowCount;

    // Nozzle positions follow the columns when the screenset's reading and the request's differ.
    const bool alongColumns = screenset.nozzlesInXDim != (options.nozzlesInXDim != 0);
    const auto length = static_cast<int64_t>(alongColumns ? job.width : job.height);
    const auto coordinate = static_cast<int64_t>(alongColumns ? x : y);

    // 64-bit arithmetic: no base or index overflows whatever the offset and sizes.
    const int64_t offset = static_cast<int32_t>(options.nozzleOffset);
    int64_t base;
    switch (options.nozzleAlign) {
    case 1: base = floorHalf(rows - length); break;
    case 2: base = rows - length - offset; break;
    default: base = offset; break;
    }

    int64_t row = base + coordinate;
    if (row < 0) {
        row = 0;
    } else if (row >= rows) {
        if (screenset.tileCalibration) {
            row %= rows;
        } else {
            row = rows - 1;
            if (run) *run = 0;
        }
    }

    if (screenset.nozzlesInXDim && run) {
        if (*run > rows - row) *run = static_cast<int32_t>(rows - row);
        const int64_t columnBase = base + static_cast<int64_t>(x);
        if (columnBase < 0) *run = *run + columnBase > 0 ? static_cast<int32_t>(columnBase) : -*run;
    }
    return part.webTable + row * 256;
}

} // namespace tessera
