// Fixtures of the threshold engine tests: a started library, an in-memory screenset with threshold
// channels filled by hand, rasters, and a job that reaches the engine the way a request does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "engines/engine_cache.h"
#include "engines/screening_job.h"
#include "engines/tiles/builtin_tiles.h"
#include "frame/context.h"
#include "frame/platform.h"
#include "frame/tessera.h"
#include "frame/trace.h"
#include "screenset/screenset.h"
#include "support/library_fixture.h"

namespace tessera::testing::threshold {

// Every engine test runs on a started library: the lock and the caches exist.
class ThresholdTest : public ::testing::Test {
  protected:
    void SetUp() override {
        library_ = std::make_unique<StartedLibrary>();
        ASSERT_EQ(library_->startResult(), TesseraOk);
    }
    void TearDown() override { library_.reset(); }

  private:
    std::unique_ptr<StartedLibrary> library_;
};

struct Band {
    float low;
    float high;
};

// A screenset record built in memory, with a fresh id; its cache nodes and buffers go with it.
class TestScreenset {
  public:
    TestScreenset() : record_(std::make_unique<Screenset>()) {
        resetScreenset(*record_, "memory/", &libraryContext->settings, libraryContext->nextScreensetId++);
    }
    ~TestScreenset() {
        if (libraryContext && threadSlotTable) {
            platform::LockGuard guard(threadSlotTable->libraryLock);
            releaseCacheNodes(*libraryContext, record_->id);
        }
        releaseScreenset(*record_);
    }
    TestScreenset(const TestScreenset &) = delete;
    TestScreenset &operator=(const TestScreenset &) = delete;

    Screenset &operator*() { return *record_; }
    Screenset *operator->() { return record_.get(); }
    ChannelEntry &channel(uint64_t index) { return record_->channels[index]; }

    // A threshold channel with bands 1..maxDrops as given (band 0 is (0, 0)) and screen proportion.
    ChannelEntry &thresholdChannel(uint64_t index, int32_t type, std::initializer_list<Band> bands,
                                   float proportion = 1.0f) {
        ChannelEntry &c = channel(index);
        c.screenType = type;
        c.maxDrops = static_cast<int32_t>(bands.size());
        c.threshold.dropLevelCount = c.maxDrops + 1;
        int k = 1;
        for (const Band &b : bands) {
            c.threshold.dropLevelLow[k] = b.low;
            c.threshold.dropLevelHigh[k] = b.high;
            ++k;
        }
        c.threshold.screenProportion = proportion;
        return c;
    }

    // The plain binary channel of kernel 0: bands 0 and 1 both (0, 1).
    ChannelEntry &binaryChannel(uint64_t index, int32_t type = ScreenTypeCorla) {
        ChannelEntry &c = thresholdChannel(index, type, {{0.0f, 1.0f}});
        c.threshold.dropLevelLow[0] = 0.0f;
        c.threshold.dropLevelHigh[0] = 1.0f;
        return c;
    }

    // A threshold cell of the channel's own, width x height values row by row.
    void setCell(uint64_t index, uint32_t width, uint32_t height, const std::vector<uint16_t> &values) {
        ThresholdPart &t = channel(index).threshold;
        if (t.thresholds) tracedFree(t.thresholds);
        t.thresholds = static_cast<uint16_t *>(tracedAlloc(values.size() * 2));
        std::memcpy(t.thresholds, values.data(), values.size() * 2);
        t.cellWidth = static_cast<int32_t>(width);
        t.cellHeight = static_cast<int32_t>(height);
    }

    void setCalibrationTable(uint64_t index, float (*curve)(uint32_t)) {
        ThresholdPart &t = channel(index).threshold;
        t.calibrationKind = CalibrationKindTable;
        for (uint32_t v = 0; v < 256; ++v)
            t.calibrationTable[v] = curve(v);
    }

    // Web rows as given, each 256 entries already scaled by calibrationScale.
    void setWebTable(uint64_t index, const std::vector<uint16_t> &rows) {
        ThresholdPart &t = channel(index).threshold;
        if (t.webTable) tracedFree(t.webTable);
        t.webTable = static_cast<uint16_t *>(tracedAlloc(rows.size() * 2));
        std::memcpy(t.webTable, rows.data(), rows.size() * 2);
        t.webRowCount = static_cast<int32_t>(rows.size() / 256);
        t.calibrationKind = CalibrationKindWeb;
    }

    template <typename Fill> void setDropTable(uint64_t index, Fill fill) {
        ThresholdPart &t = channel(index).threshold;
        t.dropTable = static_cast<uint8_t *>(tracedAlloc(kDropTableBytes));
        for (uint32_t row = 0; row < 1024; ++row) {
            for (uint32_t column = 0; column < 1024; ++column)
                t.dropTable[row * 1024 + column] = fill(row, column);
        }
    }

  private:
    std::unique_ptr<Screenset> record_;
};

// A cell of width x height values spread over 0..1023 without order.
inline std::vector<uint16_t> scatteredCell(uint32_t width, uint32_t height) {
    std::vector<uint16_t> v(size_t{width} * height);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint16_t>((i * 389 + 17) % 1024);
    return v;
}

// Web rows whose entries run from 0 at input 0 to 1023 at input 255 only, each row a different curve.
inline std::vector<uint16_t> webRows(uint32_t rowCount) {
    std::vector<uint16_t> rows(size_t{rowCount} * 256);
    for (uint32_t r = 0; r < rowCount; ++r) {
        const double gain = 0.5 + 0.45 * r / rowCount;
        for (uint32_t v = 0; v < 256; ++v) {
            rows[size_t{r} * 256 + v] = v == 255 ? 1023 : static_cast<uint16_t>(v * 1023.0 / 255.0 * gain + 0.5);
        }
    }
    return rows;
}

struct Raster {
    uint64_t width;
    uint64_t height;
    uint64_t stride;
    uint64_t bitsPerPixel;
    std::vector<uint8_t> bytes;

    Raster(uint64_t w, uint64_t h, uint64_t bits = 8, uint64_t padding = 3)
        : width(w), height(h), stride(w * bits / 8 + padding), bitsPerPixel(bits), bytes(h * stride, 0xEE) {}

    uint64_t rowBytes() const { return bitsPerPixel == 16 ? (stride & ~uint64_t{1}) : stride; }
    uint32_t at(uint64_t x, uint64_t y) const {
        const uint8_t *p = bytes.data() + y * rowBytes() + x * (bitsPerPixel / 8);
        if (bitsPerPixel == 8) return *p;
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
    void set(uint64_t x, uint64_t y, uint32_t v) {
        uint8_t *p = bytes.data() + y * rowBytes() + x * (bitsPerPixel / 8);
        if (bitsPerPixel == 8) {
            *p = static_cast<uint8_t>(v);
        } else {
            const auto w = static_cast<uint16_t>(v);
            std::memcpy(p, &w, 2);
        }
    }
    template <typename Value> Raster &fill(Value value) {
        for (uint64_t y = 0; y < height; ++y) {
            for (uint64_t x = 0; x < width; ++x)
                set(x, y, value(x, y));
        }
        return *this;
    }
    // Only the pixels, not the padding.
    std::vector<uint32_t> pixels() const {
        std::vector<uint32_t> out;
        for (uint64_t y = 0; y < height; ++y) {
            for (uint64_t x = 0; x < width; ++x)
                out.push_back(at(x, y));
        }
        return out;
    }
};

// The rows y0..y0+h-1 and columns x0..x0+w-1 of a screened raster.
inline std::vector<uint32_t> region(const Raster &r, uint64_t x0, uint64_t y0, uint64_t w, uint64_t h) {
    std::vector<uint32_t> out;
    for (uint64_t y = y0; y < y0 + h; ++y) {
        for (uint64_t x = x0; x < x0 + w; ++x)
            out.push_back(r.at(x, y));
    }
    return out;
}

inline ScreenOptions screenOptions(uint64_t channel = 0, uint64_t originX = 0, uint64_t originY = 0) {
    ScreenOptions o{};
    o.size = sizeof(ScreenOptions);
    o.channel = channel;
    o.originX = originX;
    o.originY = originY;
    return o;
}

// The job as the request path fills it for a threshold channel.
inline ScreeningJob makeJob(Screenset &screenset, Raster &raster, const ScreenOptions &options) {
    ScreeningJob job{};
    job.width = raster.width;
    job.height = raster.height;
    job.stride = raster.stride;
    job.bitsPerPixel = raster.bitsPerPixel;
    job.output = raster.bytes.data();
    job.input = job.output;
    job.context = libraryContext;
    job.screenset = &screenset;
    job.channelEntry = &screenset.channels[options.channel];
    job.options = &options;
    return job;
}

// Screens the raster in place through the engine dispatch; the kernel used comes back in *kernel.
inline int32_t screen(Screenset &screenset, Raster &raster, const ScreenOptions &options, int32_t *kernel = nullptr) {
    ScreeningJob job = makeJob(screenset, raster, options);
    const int32_t result = runScreeningEngine(job);
    if (kernel) *kernel = job.kernel;
    return result;
}

inline size_t countTiles() {
    size_t n = 0;
    for (PreparedTile *t = libraryContext->tileCache; t; t = t->next)
        ++n;
    return n;
}
inline size_t countLevelTables() {
    size_t n = 0;
    for (LevelTable *t = libraryContext->levelTableCache; t; t = t->next)
        ++n;
    return n;
}

} // namespace tessera::testing::threshold
