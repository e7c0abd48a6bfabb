// Planes, input bytes, the choice of reader by a file's first bytes, and what every format shares.
#include "image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli_common.h"
#include "output_file.h"
#include "worker_pool.h"

namespace tessera::cli {

// Holds image samples in memory and moves them between files and the format readers and writers.
// InputBytes supplies the bytes, openImage picks a reader by their first bytes, and readPage has
// pool threads fill the planes and blend alpha into them. On the way out makeLevelsWriter picks a
// writer and writePage has it make the strips of a page on the pool. Threads share the planes
// without locks, which works because each unit has its own rows.
Plane::Plane(uint64_t width, uint64_t height, int bitsPerPixel) : width_(width), height_(height), bits_(bitsPerPixel) {
    if (width > kMaxImageSide || height > kMaxImageSide) throw CliError("image too large");
    const uint64_t bytes = width * height * static_cast<uint64_t>(bitsPerPixel / 8); // at most 2 × 10^12
    try {
        // Counted in 16-bit words, with one extra for an odd byte count: 3 bytes need 3 / 2 + 1 =
        // 2 words. An empty plane still gets one word.
        storage_ = std::make_unique_for_overwrite<uint16_t[]>(static_cast<size_t>(bytes / 2 + 1));
        // Large planes in huge pages: a page of 600 dpi A4 faults 70 times instead of 8500. Readers fill
        // them in units of whole huge pages, so that threads do not wait for each other's faults.
        if (bytes >= kHugePageBytes * 4) {
            // The start is rounded up and the end down to multiples of 2 MiB, so the advice stays
            // inside the storage. With storage from 3 MiB to 11 MiB it covers 4 MiB to 10 MiB. It
            // is only a hint, so its result is not looked at.
            const auto start =
                (reinterpret_cast<uintptr_t>(storage_.get()) + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
            const auto end = (reinterpret_cast<uintptr_t>(storage_.get()) + bytes) & ~(kHugePageBytes - 1);
            if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
        }
    } catch (const std::bad_alloc &) {
        throw CliError("not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) + " plane");
    }
}

// The descriptor points into the plane's own storage, so the plane must outlive its use. firstRow
// counts as in row(), and the caller keeps the range within the plane.
RasterDescriptor Plane::raster(uint64_t firstRow, uint64_t rowCount) {
    RasterDescriptor raster{};
    raster.size = sizeof(RasterDescriptor);
    raster.width = width_;
    raster.height = rowCount;
    raster.stride = stride();
    raster.bitsPerPixel = static_cast<uint64_t>(bits_);
    raster.data = row(firstRow);
    return raster;
}

InputBytes::InputBytes(const std::string &path) : name_(path == "-" ? "standard input" : "'" + path + "'") {
    int fd = STDIN_FILENO;
    if (path != "-") {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw CliError("cannot open " + name_ + ": " + std::strerror(errno));
    }
    struct stat status {};
    // Only regular files with a size are mapped, since mmap refuses a length of zero. Everything
    // else, and a file whose mapping fails, goes to the read loop below.
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        void *mapping = mmap(nullptr, static_cast<size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapping != MAP_FAILED) {
            mapping_ = mapping;
            data_ = static_cast<const uint8_t *>(mapping);
            size_ = static_cast<size_t>(status.st_size);
        }
    }
    if (mapping_ == nullptr) {
        // Pipes and terminals: read to the end.
        uint8_t chunk[1 << 16];
        for (;;) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                // Saved first because close may overwrite errno.
                const int error = errno;
                if (fd != STDIN_FILENO) close(fd);
                throw CliError("cannot read " + name_ + ": " + std::strerror(error));
            }
            if (got == 0) break;
            copy_.insert(copy_.end(), chunk, chunk + got);
        }
        // Set only after the last insert, as a growing vector moves its bytes.
        data_ = copy_.data();
        size_ = copy_.size();
    }
    // A mapping stays valid after its descriptor is closed. Standard input is left open.
    if (fd != STDIN_FILENO) close(fd);
    // The destructor does not run after this throw, but a mapped file has a size above zero, so no
    // mapping is left behind.
    if (size_ == 0) throw CliError(name_ + " is empty");
}

InputBytes::~InputBytes() {
    // size_ must still be the mapped length here. Bytes that were read instead belong to copy_,
    // which frees itself.
    if (mapping_ != nullptr) munmap(mapping_, size_);
}

std::string formatName(ImageFormat format) {
    switch (format) {
    case ImageFormat::Tiff: return "TIFF";
    case ImageFormat::Png: return "PNG";
    case ImageFormat::Pgm: return "PGM";
    }
    return "TIFF";
}

bool formatFromExtension(const std::string &path, ImageFormat &format) {
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory: "out.d/page" has no extension. format is
    // left as it was when the answer is false.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string extension;
    for (char c : path.substr(dot + 1))
        extension += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (extension == "tif" || extension == "tiff") {
        format = ImageFormat::Tiff;
    } else if (extension == "png") {
        format = ImageFormat::Png;
    } else if (extension == "pgm" || extension == "pnm") {
        format = ImageFormat::Pgm;
    } else {
        return false;
    }
    return true;
}

std::unique_ptr<ImageReader> openImage(const InputBytes &bytes) {
    const uint8_t *head = bytes.data();
    const size_t size = bytes.size();
    // Every test checks the size first, so a very short input is not read past its end. "P5" and
    // "P2" are the binary and the text greymap.
    if (size >= 2 && head[0] == 'P' && (head[1] == '5' || head[1] == '2')) return openPgm(bytes);
    // II and MM give the byte order, little and big endian; "*" marks a classic TIFF and "+" a
    // BigTIFF. memcmp is used because the marks contain zero bytes.
    if (size >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0 ||
                      std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0))
        return openTiff(bytes);
    if (size >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return openPng(bytes);
    throw CliError(bytes.name() + " is not a TIFF, PNG or PGM image");
}

namespace {

// Works in place, in 64 bits so that 65535 × 65535 fits. max / 2 rounds to the nearest value: ink
// 200 at alpha 128 of 255 gives (25600 + 127) / 255 = 100. White is 0 for ink, so premultiplied
// ink is already final. For light the white share max - a is added, so 50 at alpha 128 gives 177,
// and the minimum keeps the sum in range when v exceeds a.
template <typename Sample>
void composite(Sample *samples, const Sample *alpha, uint64_t count, uint64_t max, SampleMeaning meaning,
               bool premultiplied) {
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t v = samples[i];
        const uint64_t a = alpha[i];
        uint64_t out;
        if (meaning == SampleMeaning::Ink)
            out = premultiplied ? v : (v * a + max / 2) / max;
        else if (premultiplied)
            out = std::min<uint64_t>(max, v + (max - a));
        else
            out = max - ((max - v) * a + max / 2) / max;
        samples[i] = static_cast<Sample>(out);
    }
}

} // namespace

// count is in samples, not bytes. Any depth but 8 is taken as 16 bits, and both pointers must then
// be aligned for 16-bit words, as the rows of a Plane are.
void compositeOverWhite(uint8_t *samples, const uint8_t *alpha, uint64_t count, int bits, SampleMeaning meaning,
                        bool premultiplied) {
    if (bits == 8)
        composite(samples, alpha, count, 255, meaning, premultiplied);
    else
        composite(reinterpret_cast<uint16_t *>(samples), reinterpret_cast<const uint16_t *>(alpha), count, 65535,
                  meaning, premultiplied);
}

Image readPage(const ImageReader &reader, size_t page, WorkerPool &pool) {
    Image image;
    image.shape = reader.shape(page);
    const PageShape &shape = image.shape;
    // All planes exist before the threads start, so the vector does not move while units write
    // into it.
    for (size_t c = 0; c < shape.channels; ++c)
        image.planes.emplace_back(shape.width, shape.height, shape.bitsPerPixel);
    Plane alpha = shape.alpha ? Plane(shape.width, shape.height, shape.bitsPerPixel) : Plane();
    pool.run(reader.unitCount(page), [&](size_t unit) {
        reader.readUnit(page, unit, image.planes, alpha);
        // Without an alpha channel the plane is empty and the unit is done. Otherwise the same
        // thread blends the rows it has just read, so no unit waits for another.
        if (alpha.empty()) return;
        const RowRange rows = reader.unitRows(page, unit);
        for (uint64_t y = rows.first; y < rows.end; ++y)
            for (Plane &plane : image.planes)
                compositeOverWhite(plane.row(y), alpha.row(y), shape.width, shape.bitsPerPixel, shape.meaning,
                                   shape.premultiplied);
    });
    return image;
}

// Needs at least one plane, and the first one's size and depth stand for all of them.
void LevelsWriter::writePage(const std::vector<const Plane *> &planes, const std::string &description,
                             WorkerPool &pool) {
    const Plane &first = *planes.front();
    // rowsKept keeps its default of true, as the planes stay unchanged until endPage returns.
    const size_t strips =
        beginPage({first.width(), first.height(), first.bitsPerPixel(), planes.size()}, description, pool.size());
    const PlaneLevelRows rows(planes);
    try {
        pool.run(strips, [&](size_t strip) { makeStrip(strip, rows); });
    } catch (...) {
        // abandonPage may throw the writer's own error, which then takes the place of the strip's;
        // if it returns, the strip's error goes on.
        abandonPage();
        throw;
    }
    endPage();
}

// Compression, page count and estimated size matter to TIFF alone; the other two writers do not
// receive them.
std::unique_ptr<LevelsWriter> makeLevelsWriter(ImageFormat format, OutputFile &output, TiffCompression compression,
                                               size_t pageCount, uint64_t estimatedBytes) {
    switch (format) {
    case ImageFormat::Png: return makePngLevelsWriter(output);
    case ImageFormat::Pgm: return makePgmLevelsWriter(output);
    case ImageFormat::Tiff: break;
    }
    return makeTiffLevelsWriter(output, compression, pageCount, estimatedBytes);
}

void writeStandardOutput(const std::vector<uint8_t> &bytes) {
    size_t written = 0;
    // One write may take only part of the bytes, so the loop goes on from where it stopped. An
    // interrupted call is repeated, and a result of zero counts as a failure, so the loop cannot
    // spin without progress.
    while (written < bytes.size()) {
        const ssize_t put = ::write(STDOUT_FILENO, bytes.data() + written, bytes.size() - written);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) throw CliError(std::string("cannot write to standard output: ") + std::strerror(errno));
        written += static_cast<size_t>(put);
    }
}

void writeOutputBytes(OutputFile &output, const std::vector<uint8_t> &bytes) {
    if (output.toStandardOutput()) {
        writeStandardOutput(bytes);
        return;
    }
    std::FILE *file = fdopen(output.takeDescriptor(), "wb");
    if (file == nullptr) throw CliError("cannot create '" + output.target() + "': " + std::strerror(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that it runs even after a short write. It also flushes the buffer, so
    // a full disk may show up only here.
    if (std::fclose(file) != 0 || !written) throw CliError("cannot write '" + output.target() + "'");
}

} // namespace tessera::cli
