// Fuzz target: the command line's image readers (TIFF, PNG, PGM, told apart by their first bytes) on the
// input's bytes, through the calls `tessera screen` makes: the input's bytes, openImage, the page count,
// each page's shape and the units (row ranges) it is read in, then each page read on a pool of threads.
// Nothing is written.
//
// A reader refuses what it cannot read with the command line's error. Pages whose planes would exceed
// kMaxBytes are not read (a real image of that size is fine; here it would only make the run slow).
// Properties: a page's units follow one another from its first row to its last; a page read has the
// planes its shape announced, each of the page's size and depth, and
// reading it again on a pool of another size gives the same samples. FUZZ_SHOW_REFUSALS=1 in the
// environment prints every refusal.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cli_common.h"
#include "fuzz_support.h"
#include "image.h"
#include "worker_pool.h"

using namespace tessera;
using namespace tessera::cli;

namespace {

constexpr uint64_t kMaxBytes = uint64_t{4} << 20;
constexpr size_t kMaxPages = 4;

// The input goes into a file in memory, which the reader maps as it maps any regular file.
const std::string &inputPath() {
    static const std::string path = [] {
        const int fd = memfd_create("tessera-fuzz-image", MFD_CLOEXEC);
        FUZZ_CHECK(fd >= 0);
        return "/proc/self/fd/" + std::to_string(fd);
    }();
    return path;
}

void writeInput(const uint8_t *data, size_t size) {
    const int fd = std::stoi(inputPath().substr(std::strlen("/proc/self/fd/")));
    FUZZ_CHECK(ftruncate(fd, 0) == 0);
    for (size_t done = 0; done < size;) {
        const ssize_t n = pwrite(fd, data + done, size - done, static_cast<off_t>(done));
        FUZZ_CHECK(n > 0);
        done += static_cast<size_t>(n);
    }
}

bool samePlanes(const Image &a, const Image &b) {
    if (a.planes.size() != b.planes.size()) return false;
    for (size_t i = 0; i < a.planes.size(); ++i) {
        const Plane &p = a.planes[i], &q = b.planes[i];
        if (p.stride() != q.stride() || p.height() != q.height()) return false;
        if (std::memcmp(p.bytes(), q.bytes(), static_cast<size_t>(p.stride() * p.height())) != 0) return false;
    }
    return true;
}

void readPages(const ImageReader &reader) {
    static WorkerPool one(1);
    static WorkerPool three(3);
    const size_t pages = reader.pageCount();
    FUZZ_CHECK(pages >= 1);
    for (size_t page = 0; page < pages && page < kMaxPages; ++page) {
        const PageShape shape = reader.shape(page);
        FUZZ_CHECK(shape.width >= 1 && shape.width <= kMaxImageSide && shape.height >= 1 &&
                   shape.height <= kMaxImageSide);
        FUZZ_CHECK(shape.bitsPerPixel == 8 || shape.bitsPerPixel == 16);
        FUZZ_CHECK(shape.channels >= 1);
        const unsigned __int128 bytes = static_cast<unsigned __int128>(shape.width) * shape.height * shape.channels *
                                        static_cast<unsigned>(shape.bitsPerPixel / 8);
        if (bytes > kMaxBytes) continue;
        // The units a page is read in follow one another down the page: the command line bands a page
        // by them.
        const size_t units = reader.unitCount(page);
        FUZZ_CHECK(units >= 1);
        uint64_t end = 0;
        for (size_t unit = 0; unit < units; ++unit) {
            const RowRange rows = reader.unitRows(page, unit);
            FUZZ_CHECK(rows.first == end && rows.end > rows.first);
            end = rows.end;
        }
        FUZZ_CHECK(end == shape.height);
        Image image;
        try {
            image = readPage(reader, page, three);
        } catch (const CliError &error) {
            static const bool show = std::getenv("FUZZ_SHOW_REFUSALS") != nullptr;
            if (show) std::fprintf(stderr, "page %zu refused: %s\n", page, error.what());
            continue;
        }
        FUZZ_CHECK(image.planes.size() == shape.channels);
        for (const Plane &plane : image.planes) {
            FUZZ_CHECK(plane.width() == shape.width && plane.height() == shape.height);
            FUZZ_CHECK(plane.bitsPerPixel() == shape.bitsPerPixel);
        }
        Image again;
        try {
            again = readPage(reader, page, one);
        } catch (const CliError &) {
            FUZZ_CHECK(!"a page read once is read again");
        }
        FUZZ_CHECK(samePlanes(image, again));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    writeInput(data, size);
    try {
        const InputBytes bytes(inputPath());
        const std::unique_ptr<ImageReader> reader = openImage(bytes);
        readPages(*reader);
    } catch (const CliError &error) {
        // Refused with the command line's message: what it does for any file it cannot read.
        static const bool show = std::getenv("FUZZ_SHOW_REFUSALS") != nullptr;
        if (show) std::fprintf(stderr, "refused: %s\n", error.what());
    }
    return 0;
}
