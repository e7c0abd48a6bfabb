// Fuzz target: the CUPS filter's reading side on a raster stream from the input. The stream is opened as
// the filter opens it (libcups through the filter's own reader, which tells the end of the stream from a
// header cut short); each page header goes through the filter's checks, then the page's lines are read
// and every colour taken out of them in the filter's order (chunky, banded, planar), as the filter does
// before it screens; the levels written back are packed and interleaved the way the filter writes them.
// The first refused header or line cut short ends the stream, as it ends the filter's job.
//
// Pages beyond kMaxPageBytes of contone lines are not read (a compressed stream can stand for a large
// page in a few bytes; the filter streams those in bands, here they would only make the run slow).
// Properties: the checks accept only pages whose line size and line count fit the header's fields; every
// buffer is exactly the size the format gives it; the packed and interleaved levels read back as the
// levels that went in. FUZZ_SHOW_REFUSALS=1 in the environment prints what became of each page.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "filter_error.h"
#include "fuzz_support.h"
#include "page_format.h"
#include "raster_input.h"

using namespace tessera;
using namespace tessera::cups;

namespace {

constexpr uint64_t kMaxPageBytes = uint64_t{8} << 20;
constexpr unsigned kMaxPages = 8;

bool show() {
    static const bool on = std::getenv("FUZZ_SHOW_REFUSALS") != nullptr;
    return on;
}

int inputFd() {
    static const int fd = memfd_create("tessera-fuzz-raster", MFD_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    return fd;
}

uint32_t sample(const uint8_t *row, uint32_t bits, uint64_t x) {
    if (bits == 8) return row[x];
    uint16_t v;
    std::memcpy(&v, row + 2 * x, 2);
    return v;
}

void setSample(uint8_t *row, uint32_t bits, uint64_t x, uint32_t value) {
    if (bits == 8) {
        row[x] = static_cast<uint8_t>(value);
    } else {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(row + 2 * x, &v, 2);
    }
}

// A value of `bits` at bit position `at` of a row packed first pixel in the most significant bits.
uint32_t packedAt(const std::vector<uint8_t> &row, uint32_t bits, uint64_t at) {
    if (bits == 8) return row[at / 8];
    return (row[at >> 3] >> (8 - bits - (at & 7))) & ((1u << bits) - 1);
}

class PageReader {
  public:
    PageReader(const cups_page_header2_t &header, const ContoneFormat &format, uint32_t levelBits)
        : format_(format), levels_(levelFormatFor(format, levelBits)),
          rows_(format.colours, std::vector<uint8_t>(format.sampleRow)),
          packed_(format.colours, std::vector<uint8_t>(levels_.packedRow)) {
        const cups_page_header2_t out = levelHeader(header, levels_);
        FUZZ_CHECK(out.cupsBitsPerColor == levels_.bits && out.cupsBytesPerLine == levels_.lineBytes);
        FUZZ_CHECK(format.order != CUPS_ORDER_CHUNKED || levels_.slots >= format.colours);
    }

    // False when the stream ends inside the page.
    bool read(cups_raster_t *raster) {
        std::vector<uint8_t> line(format_.lineBytes);
        const uint32_t n = format_.colours;
        const auto readLine = [&] {
            return cupsRasterReadPixels(raster, line.data(), static_cast<unsigned>(line.size())) == line.size();
        };
        std::vector<uint8_t *> rows(n);
        if (format_.order == CUPS_ORDER_PLANAR) {
            for (uint32_t c = 0; c < n; ++c) {
                for (uint64_t y = 0; y < format_.height; ++y) {
                    if (!readLine()) return false;
                    rows[0] = rows_[c].data();
                    splitColours(format_, line.data(), rows.data());
                    pack(c);
                }
            }
            return true;
        }
        for (uint32_t c = 0; c < n; ++c)
            rows[c] = rows_[c].data();
        for (uint64_t y = 0; y < format_.height; ++y) {
            if (!readLine()) return false;
            splitColours(format_, line.data(), rows.data());
            for (uint32_t c = 0; c < n; ++c)
                pack(c);
            if (format_.order == CUPS_ORDER_CHUNKED) interleave();
        }
        return true;
    }

  private:
    // The colour's samples cut to levels of the page's level depth, packed, and read back.
    void pack(uint32_t c) {
        const uint32_t mask = levels_.bits == 8 ? 255 : (1u << levels_.bits) - 1;
        std::vector<uint8_t> &row = rows_[c];
        for (uint64_t x = 0; x < format_.width; ++x)
            setSample(row.data(), format_.bits, x, sample(row.data(), format_.bits, x) & mask);
        const uint32_t bits = packLevels(row.data(), format_.bits, format_.width, levels_.bits, packed_[c].data());
        FUZZ_CHECK((bits & ~mask) == 0);
        for (uint64_t x = 0; x < format_.width; ++x)
            FUZZ_CHECK(packedAt(packed_[c], levels_.bits, x * levels_.bits) == sample(row.data(), format_.bits, x));
    }

    void interleave() {
        std::vector<const uint8_t *> rows;
        for (const auto &row : packed_)
            rows.push_back(row.data());
        std::vector<uint8_t> line(levels_.lineBytes);
        interleaveColours(rows.data(), format_.colours, format_.width, levels_, line.data());
        for (uint32_t c = 0; c < format_.colours; ++c) {
            for (uint64_t x = 0; x < format_.width; ++x) {
                const uint64_t at = (x * levels_.slots + levels_.firstSlot + c) * levels_.bits;
                FUZZ_CHECK(packedAt(line, levels_.bits, at) == sample(rows_[c].data(), format_.bits, x));
            }
        }
    }

    const ContoneFormat &format_;
    const LevelFormat levels_;
    std::vector<std::vector<uint8_t>> rows_;
    std::vector<std::vector<uint8_t>> packed_;
};

void readStream() {
    RasterInput input(inputFd());
    cups_page_header2_t header;
    for (unsigned page = 0; page < kMaxPages && input.nextHeader(header); ++page) {
        ContoneFormat format;
        const std::string problem = readContoneFormat(header, format);
        if (!problem.empty()) {
            if (show()) std::fprintf(stderr, "page %u refused: %s\n", page + 1, problem.c_str());
            return;
        }
        FUZZ_CHECK(format.lineBytes == header.cupsBytesPerLine && format.width == header.cupsWidth &&
                   format.height == header.cupsHeight);
        FUZZ_CHECK(format.colours >= 1 && format.colours <= 15 && (format.bits == 8 || format.bits == 16));
        FUZZ_CHECK(format.lines == (format.order == CUPS_ORDER_PLANAR ? uint64_t{format.height} * format.colours
                                                                       : format.height));
        if (format.lineBytes * format.lines > kMaxPageBytes) return;
        static const uint32_t kLevelBits[] = {1, 2, 8};
        PageReader reader(header, format, kLevelBits[(page + header.cupsWidth) % 3]);
        if (!reader.read(input.raster())) {
            if (show()) std::fprintf(stderr, "page %u cut short\n", page + 1);
            return;
        }
        if (show()) std::fprintf(stderr, "page %u read\n", page + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const int fd = inputFd();
    FUZZ_CHECK(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0);
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(fd, data + done, size - done);
        FUZZ_CHECK(n > 0);
        done += static_cast<size_t>(n);
    }
    FUZZ_CHECK(lseek(fd, 0, SEEK_SET) == 0);
    try {
        readStream();
    } catch (const FilterError &error) {
        // Not a raster stream, or a header cut short: the filter's job fails with its message.
        if (show()) std::fprintf(stderr, "refused: %s\n", error.what());
    }
    return 0;
}
