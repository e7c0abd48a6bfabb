// Fuzz target: page sessions driven by the input on small screensets of every screen type. The first
// bytes choose the screenset, channel, depth, page size, origins, nozzle options and the pixels; every
// further byte group is one call: a band (height, strides, capacity, a missing output), a flush, a query,
// a malformed record, or an early end followed by calls on the ended page.
//
// Properties: a session begins exactly when one TesseraScreen of the whole raster succeeds (and both fail
// with the same code otherwise); each call the target's model calls valid succeeds and each it calls
// invalid fails with 8 or 11 and changes nothing; no call writes the input, an output row beyond those it
// reports, or the padding between output rows; rows come out in order, no more than the lag behind; and a
// page that reached its last row hands out exactly the rows of the whole raster.
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/context.h"
#include "frame/raster.h"
#include "frame/tessera.h"
#include "fuzz_support.h"
#include "sample_data.h"

using namespace tessera;

namespace {

constexpr uint8_t kSentinel = 0xa5;

class Bytes {
  public:
    Bytes(const uint8_t *data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return position_ >= size_; }
    uint8_t next() { return position_ < size_ ? data_[position_++] : 0; }

  private:
    const uint8_t *data_;
    size_t size_;
    size_t position_ = 0;
};

// The sample screensets, written once into a folder of the target's own.
const std::string &folder() {
    static const std::string name = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessera-fuzz-pages-XXXXXX").string();
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        FUZZ_CHECK(fuzz::writeSampleScreensets(pattern));
        fuzz::removeAtExit(pattern);
        return pattern + "/";
    }();
    return name;
}

void startOnce() {
    static bool started = false;
    if (started) return;
    started = true;
    fuzz::startLibraryOnce();
    libraryContext->settings.unencryptedMLT = true;
    libraryContext->settings.unencryptedCalibrations = true;
    // Every sample loads: an input never tests a screenset that is refused as a whole.
    for (const auto &set : fuzz::sampleScreensets()) {
        ScreenInfo info{};
        FUZZ_CHECK(TesseraQueryScreen((folder() + set.name).c_str(), 0, &info) == TesseraOk);
    }
}

struct Page {
    uint64_t width = 0, height = 0, bits = 8, rowBytes = 0;
    std::vector<uint8_t> pixels; // the whole page, rows rowBytes apart
};

// A band buffer holding `rows` rows `stride` apart, as the library addresses them, and not a byte more.
struct Band {
    RasterDescriptor raster{};
    std::vector<uint8_t> bytes;
    Band(const Page &page, uint64_t rows, uint64_t stride) {
        const uint64_t step = rowStep(stride, page.bits);
        bytes.assign(static_cast<size_t>((rows - 1) * step + page.rowBytes), kSentinel);
        raster = {sizeof(RasterDescriptor), page.width, rows, stride, page.bits, bytes.data()};
    }
    uint8_t *row(uint64_t y) { return bytes.data() + rowOffset(raster, y); }
};

void fillPixels(Page &page, Bytes &in) {
    const uint8_t kind = in.next();
    const uint8_t a = in.next(), b = in.next();
    page.pixels.resize(static_cast<size_t>(page.rowBytes * page.height));
    uint32_t state = 0x9e3779b9u ^ (a << 8) ^ b;
    for (uint64_t y = 0; y < page.height; ++y) {
        for (uint64_t x = 0; x < page.width; ++x) {
            state = state * 1664525u + 1013904223u;
            uint32_t v = 0;
            switch (kind % 4) {
            case 0: v = a * 257u; break;
            case 1: v = static_cast<uint32_t>((x * 65535) / page.width); break;
            case 2: v = ((x + y) & 1) ? a * 257u : b * 257u; break;
            default: v = state >> 16; break;
            }
            uint8_t *p = page.pixels.data() + y * page.rowBytes;
            if (page.bits == 8) {
                p[x] = static_cast<uint8_t>(v >> 8);
            } else {
                const uint16_t w = static_cast<uint16_t>(v);
                std::memcpy(p + 2 * x, &w, 2);
            }
        }
    }
}

bool refusal(int32_t code) { return code == TesseraErrInvalidArgument || code == TesseraErrRecordSize; }

struct Session {
    TesseraPage *page = nullptr;
    const Page &shape;
    uint64_t lag = 0;
    bool whole = false;
    uint64_t rowsIn = 0, rowsOut = 0;
    std::vector<uint8_t> collected; // rows handed out, rowBytes apart

    Session(const Page &p) : shape(p), collected(p.pixels.size(), 0) {}

    void checkInfo() {
        PageInfo info{};
        info.size = sizeof info;
        FUZZ_CHECK(TesseraPageQuery(page, &info) == TesseraOk);
        FUZZ_CHECK(info.lagRows == lag && info.rowsIn == rowsIn && info.rowsOut == rowsOut);
        FUZZ_CHECK(info.wholePage == (whole ? 1 : 0));
    }

    // Takes `count` rows handed out into `out` and checks nothing else was written.
    void take(Band &out, uint64_t count, uint64_t capacity) {
        FUZZ_CHECK(count <= capacity && rowsOut + count <= rowsIn);
        const uint64_t step = rowStep(out.raster.stride, shape.bits);
        for (size_t i = 0; i < out.bytes.size(); ++i) {
            const uint64_t y = i / step, column = i % step;
            if (y < count && column < shape.rowBytes) continue;
            FUZZ_CHECK(out.bytes[i] == kSentinel);
        }
        for (uint64_t y = 0; y < count; ++y)
            std::memcpy(collected.data() + (rowsOut + y) * shape.rowBytes, out.row(y), shape.rowBytes);
        rowsOut += count;
    }

    void band(Bytes &in) {
        const uint64_t rows = 1 + in.next() % 24;
        const uint64_t inPad = in.next() % 5;
        const uint64_t outPad = in.next() % 5;
        band(rows, inPad, outPad, in.next());
    }

    // `capacityByte`: bit 7 one row too few, bit 6 no output (whole-page sessions), else 0..2 rows spare.
    void band(uint64_t rows, uint64_t inPad, uint64_t outPad, uint8_t capacityByte) {
        const uint64_t inStride = shape.rowBytes + inPad;
        const uint64_t outStride = shape.rowBytes + outPad;
        uint64_t capacity = rows + lag + capacityByte % 3;
        if (capacityByte & 0x80) capacity = std::max<uint64_t>(rows + lag - 1, 1);
        const bool noOutput = whole && (capacityByte & 0x40);
        const bool valid = rowsIn + rows <= shape.height && (whole || capacity >= rows + lag);

        // The rows come from the page where it has them; rows past its end are zeros.
        Band input(shape, rows, inStride);
        for (uint64_t y = 0; y < rows; ++y) {
            if (rowsIn + y < shape.height)
                std::memcpy(input.row(y), shape.pixels.data() + (rowsIn + y) * shape.rowBytes, shape.rowBytes);
            else
                std::memset(input.row(y), 0, shape.rowBytes);
        }
        const std::vector<uint8_t> before = input.bytes;
        Band output(shape, capacity, outStride);
        uint64_t written = 99;
        const int32_t result = TesseraPageScreen(page, &input.raster, noOutput ? nullptr : &output.raster, &written);
        FUZZ_CHECK(input.bytes == before);
        if (!valid) {
            FUZZ_CHECK(refusal(result) && written == 0);
            take(output, 0, capacity);
            return;
        }
        FUZZ_CHECK(result == TesseraOk);
        rowsIn += rows;
        if (whole) {
            FUZZ_CHECK(written == 0);
            if (!noOutput) take(output, 0, capacity);
            return;
        }
        take(output, written, capacity);
        FUZZ_CHECK(rowsIn - rowsOut <= lag);
        if (rowsIn == shape.height) FUZZ_CHECK(rowsOut == shape.height);
    }

    void flush(Bytes &in) {
        const uint64_t capacity = 1 + in.next() % 24;
        Band output(shape, capacity, shape.rowBytes + in.next() % 3);
        uint64_t written = 99;
        const int32_t result = TesseraPageFlush(page, &output.raster, &written);
        if (rowsIn < shape.height) {
            FUZZ_CHECK(refusal(result) && written == 0);
            take(output, 0, capacity);
            return;
        }
        FUZZ_CHECK(result == TesseraOk);
        FUZZ_CHECK(written == std::min(capacity, shape.height - rowsOut));
        take(output, written, capacity);
    }

    // A malformed band or flush record: refused, and nothing changes.
    void garbage(Bytes &in) {
        const uint8_t kind = in.next();
        const uint64_t rows = 1 + in.next() % 4;
        Band input(shape, rows, shape.rowBytes);
        Band output(shape, rows + lag, shape.rowBytes);
        RasterDescriptor a = input.raster, b = output.raster;
        RasterDescriptor *out = &b;
        switch (kind % 10) {
        case 0: a.size = 40; break;
        case 1: b.size = 0; break;
        case 2: a.width = shape.width + 1; break;
        case 3: a.bitsPerPixel = shape.bits == 8 ? 16 : 8; break;
        case 4: a.data = nullptr; break;
        case 5: a.height = 0; break;
        case 6: a.stride = shape.rowBytes - 1; break;
        case 7:
            if (whole) return;
            b.width = shape.width + 1;
            break;
        case 8:
            if (whole) return;
            out = nullptr;
            break;
        default:
            if (whole) return;
            // The output over the input's own rows.
            b.data = a.data;
            break;
        }
        uint64_t written = 99;
        int32_t result;
        if (kind & 0x80) {
            if (kind % 10 == 4 || kind % 10 == 8 || kind % 10 == 9) return;
            // A flush record out of shape; a band's fields first spoiled are moved to the output.
            RasterDescriptor spoiled = b;
            if (kind % 10 == 0) spoiled.size = 40;
            if (kind % 10 == 2) spoiled.width = shape.width + 1;
            if (kind % 10 == 3) spoiled.bitsPerPixel = a.bitsPerPixel;
            if (kind % 10 == 5 || kind % 10 == 6) return;
            result = TesseraPageFlush(page, &spoiled, &written);
        } else {
            result = TesseraPageScreen(page, &a, out, &written);
        }
        FUZZ_CHECK(refusal(result) && written == 0);
        checkInfo();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    startOnce();
    Bytes in(data, size);
    const auto &sets = fuzz::sampleScreensets();
    const std::string screenset = folder() + sets[in.next() % sets.size()].name;
    ScreenOptions options{};
    options.size = sizeof options;
    options.channel = in.next() % 5;
    const uint8_t shapeByte = in.next();
    Page page;
    page.bits = shapeByte & 1 ? 16 : 8;
    page.width = 1 + in.next() % 48;
    page.height = 1 + in.next() % 64;
    page.rowBytes = page.width * page.bits / 8;
    options.originX = in.next();
    options.originY = in.next() * 251u;
    // Origins near the top of their range, which a band's origin must not wrap where the page's does not.
    if (shapeByte & 0x20) options.originY = UINT64_MAX - options.originY;
    if (shapeByte & 0x40) options.originX = UINT64_MAX - options.originX;
    options.nozzleOffset = static_cast<int8_t>(in.next());
    options.nozzleAlign = (shapeByte >> 1) % 3;
    options.screenInXDim = (shapeByte >> 3) & 1;
    options.nozzlesInXDim = (shapeByte >> 4) & 1;
    fillPixels(page, in);

    // The whole raster, for the reference.
    std::vector<uint8_t> whole = page.pixels;
    RasterDescriptor raster{sizeof raster, page.width, page.height, page.rowBytes, page.bits, whole.data()};
    const int32_t screened = TesseraScreen(screenset.c_str(), &raster, &options);

    Session session(page);
    const int32_t begun =
        TesseraPageBegin(screenset.c_str(), &options, page.width, page.height, page.bits, &session.page);
    FUZZ_CHECK(begun == screened);
    if (begun != TesseraOk) {
        FUZZ_CHECK(session.page == nullptr);
        return 0;
    }
    PageInfo info{};
    info.size = sizeof info;
    FUZZ_CHECK(TesseraPageQuery(session.page, &info) == TesseraOk);
    session.lag = info.lagRows;
    session.whole = info.wholePage == 1;
    FUZZ_CHECK(session.whole ? session.lag == page.height : session.lag <= 6);

    bool ended = false;
    while (!in.empty() && !ended) {
        switch (in.next() % 8) {
        case 0:
        case 1:
        case 2: session.band(in); break;
        case 3: session.flush(in); break;
        case 4: session.checkInfo(); break;
        case 5:
        case 6: session.garbage(in); break;
        default: ended = true; break;
        }
    }
    // Unless the input ended the page early, the rest of it comes in bands of what the input has left,
    // then the flush drains it.
    if (!ended) {
        for (uint64_t rows = 7 + size % 11; session.rowsIn < page.height; rows = rows * 3 % 17 + 1)
            session.band(std::min(rows, page.height - session.rowsIn), 0, 1, 0);
        for (int drains = 0; session.rowsOut < page.height; ++drains) {
            FUZZ_CHECK(drains <= 64);
            const uint8_t bytes[2] = {23, 0};
            Bytes rest(bytes, sizeof bytes);
            session.flush(rest);
        }
        FUZZ_CHECK(session.collected == whole);
        uint64_t written = 99;
        Band output(page, 1, page.rowBytes);
        FUZZ_CHECK(TesseraPageFlush(session.page, &output.raster, &written) == TesseraOk && written == 0);
    }
    FUZZ_CHECK(TesseraPageEnd(session.page) == TesseraOk);
    // The record is gone: every call on it is refused without touching it.
    FUZZ_CHECK(TesseraPageEnd(session.page) == TesseraErrInvalidArgument);
    PageInfo after{};
    after.size = sizeof after;
    FUZZ_CHECK(TesseraPageQuery(session.page, &after) == TesseraErrInvalidArgument);
    Band band(page, 1, page.rowBytes);
    uint64_t written = 99;
    FUZZ_CHECK(TesseraPageScreen(session.page, &band.raster, &band.raster, &written) == TesseraErrInvalidArgument);
    FUZZ_CHECK(TesseraPageEnd(nullptr) == TesseraOk);
    return 0;
}
