// TIFF reading and writing through libtiff, from and to memory or the output's temporary file. Pages
// are strip images of 8 or 16 bits per sample, one or more channels, interleaved or planar. Strips are
// read on several threads, each through its own libtiff handle over the same bytes, and the levels'
// strips are compressed on several threads, each in a private in-memory TIFF with libtiff's own codec,
// then written in order as raw strips; the file is the same whatever the number of threads.
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "cli_common.h"
#include "image.h"
#include "output_file.h"
#include "tessera.h"
#include "worker_pool.h"

namespace tessera::cli {
namespace {

// libtiff's messages for one handle; the last error becomes part of the command's message.
struct TiffMessages {
    std::string lastError;
};

int keepTiffError(TIFF *, void *user, const char *module, const char *format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    auto *messages = static_cast<TiffMessages *>(user);
    messages->lastError = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : std::string(text);
    return 1;
}

int ignoreTiffWarning(TIFF *, void *, const char *, const char *, va_list) { return 1; }

// Bytes behind a libtiff handle: read-only input (mapped, so uncompressed strips are copied straight
// out of it) or a growing buffer for output.
struct TiffMemory {
    const uint8_t *input = nullptr;
    std::vector<uint8_t> *output = nullptr;
    uint64_t size = 0;
    uint64_t position = 0;
};

tmsize_t memoryRead(thandle_t handle, void *buffer, tmsize_t count) {
    auto *m = static_cast<TiffMemory *>(handle);
    const uint8_t *bytes = m->input != nullptr ? m->input : m->output->data();
    if (count < 0 || m->position >= m->size) return 0;
    const uint64_t take = std::min<uint64_t>(static_cast<uint64_t>(count), m->size - m->position);
    std::memcpy(buffer, bytes + m->position, static_cast<size_t>(take));
    m->position += take;
    return static_cast<tmsize_t>(take);
}

tmsize_t memoryWrite(thandle_t handle, void *buffer, tmsize_t count) {
    auto *m = static_cast<TiffMemory *>(handle);
    if (m->output == nullptr || count < 0) return -1;
    const uint64_t end = m->position + static_cast<uint64_t>(count);
    if (end > m->output->size()) m->output->resize(static_cast<size_t>(end));
    std::memcpy(m->output->data() + m->position, buffer, static_cast<size_t>(count));
    m->position = end;
    m->size = std::max(m->size, end);
    return count;
}

toff_t memorySeek(thandle_t handle, toff_t offset, int whence) {
    auto *m = static_cast<TiffMemory *>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = m->position;
    if (whence == SEEK_END) base = m->size;
    m->position = base + offset;
    return m->position;
}

int memoryClose(thandle_t) { return 0; }
toff_t memorySize(thandle_t handle) { return static_cast<TiffMemory *>(handle)->size; }

int memoryMap(thandle_t handle, void **base, toff_t *size) {
    auto *m = static_cast<TiffMemory *>(handle);
    if (m->input == nullptr) return 0;
    *base = const_cast<uint8_t *>(m->input);
    *size = m->size;
    return 1;
}

void memoryUnmap(thandle_t, void *, toff_t) {}

// One libtiff handle with its own messages, closed with the object.
class TiffHandle {
  public:
    // Over memory: input bytes to read, or an output buffer to fill.
    TiffHandle(const std::string &name, const char *mode, TiffMemory memory) : memory_(memory) {
        Options options(messages_);
        tiff_ = TIFFClientOpenExt(name.c_str(), mode, &memory_, memoryRead, memoryWrite, memorySeek, memoryClose,
                                  memorySize, memoryMap, memoryUnmap, options.get());
    }
    // Over an open file, which the handle closes.
    TiffHandle(int fd, const std::string &name, const char *mode) {
        Options options(messages_);
        tiff_ = TIFFFdOpenExt(fd, name.c_str(), mode, options.get());
        if (tiff_ == nullptr) ::close(fd);
    }
    ~TiffHandle() { close(); }
    TiffHandle(const TiffHandle &) = delete;
    TiffHandle &operator=(const TiffHandle &) = delete;

    TIFF *get() const { return tiff_; }
    explicit operator bool() const { return tiff_ != nullptr; }
    const std::string &lastError() const { return messages_.lastError; }
    // Frees the handle without writing anything more.
    void discard() {
        if (tiff_ != nullptr) TIFFCleanup(tiff_);
        tiff_ = nullptr;
    }
    bool close() {
        if (tiff_ == nullptr) return true;
        TIFFClose(tiff_);
        tiff_ = nullptr;
        return messages_.lastError.empty();
    }

  private:
    struct Options {
        explicit Options(TiffMessages &messages) : options(TIFFOpenOptionsAlloc()) {
            TIFFOpenOptionsSetErrorHandlerExtR(options, keepTiffError, &messages);
            TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreTiffWarning, nullptr);
        }
        ~Options() { TIFFOpenOptionsFree(options); }
        TIFFOpenOptions *get() const { return options; }
        TIFFOpenOptions *options;
    };

    TiffMessages messages_;
    TiffMemory memory_;
    TIFF *tiff_ = nullptr;
};

[[noreturn]] void failTiff(const std::string &name, const std::string &what, const std::string &detail) {
    std::string message = name + " " + what;
    if (!detail.empty()) message += " (" + detail + ")";
    throw CliError(message);
}

// How one page stores its samples.
struct TiffPage {
    PageShape shape;
    std::string problem; // why the page cannot be screened, or empty
    uint16_t samples = 1;
    bool planar = false;
    int alphaSample = -1;     // the sample composited as alpha
    std::vector<int> planeOf; // plane of each sample, -1 for samples that are dropped
    uint32_t rowsPerStrip = 0;
    uint64_t stripsPerUnit = 1;
};

// Reading units hold about this many bytes of each plane.
constexpr uint64_t kUnitPlaneBytes = uint64_t{256} << 10;

TiffPage describePage(TIFF *tiff, const std::string &name) {
    TiffPage page;
    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT, inkSet = INKSET_CMYK;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) {
        page.problem = "has no image size";
        return page;
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;
    const char *description = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_IMAGEDESCRIPTION, &description) && description != nullptr)
        page.shape.description = description;

    if (bits != 8 && bits != 16) {
        page.problem = "has " + std::to_string(bits) + " bits per sample; 8 or 16 can be screened";
        return page;
    }
    if (sampleFormat != SAMPLEFORMAT_UINT) {
        page.problem = "holds samples that are not unsigned integers";
        return page;
    }
    if (TIFFIsTiled(tiff)) {
        page.problem = "is tiled; convert it to strips first (tiffcp -s)";
        return page;
    }
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide) {
        page.problem = "is " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels; 1 to 1000000 a side can be screened";
        return page;
    }
    PageShape &shape = page.shape;
    shape.width = width;
    shape.height = height;
    shape.bitsPerPixel = bits;
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_SEPARATED: shape.meaning = SampleMeaning::Ink; break;
    case PHOTOMETRIC_MINISBLACK: shape.meaning = SampleMeaning::Light; break;
    case PHOTOMETRIC_RGB:
        shape.meaning = SampleMeaning::Light;
        shape.colourPicture = true;
        break;
    case PHOTOMETRIC_PALETTE: page.problem = "is a palette TIFF; save it as grey, RGB or CMYK"; return page;
    default:
        page.problem = "has photometric interpretation " + std::to_string(photometric) +
                       "; grey, RGB or separated inks can be screened";
        return page;
    }

    // The first alpha sample is composited; further alpha samples are dropped.
    page.samples = samples;
    page.planar = planar == PLANARCONFIG_SEPARATE && samples > 1;
    page.planeOf.assign(samples, 0);
    uint16_t extraCount = 0;
    uint16_t *extraTypes = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount <= samples) {
        for (uint16_t i = 0; i < extraCount; ++i) {
            if (extraTypes[i] != EXTRASAMPLE_ASSOCALPHA && extraTypes[i] != EXTRASAMPLE_UNASSALPHA) continue;
            const int sample = samples - extraCount + i;
            page.planeOf[static_cast<size_t>(sample)] = -1;
            if (page.alphaSample < 0) {
                page.alphaSample = sample;
                page.shape.premultiplied = extraTypes[i] == EXTRASAMPLE_ASSOCALPHA;
            }
        }
    }
    int planes = 0;
    for (int &plane : page.planeOf)
        if (plane == 0) plane = planes++;
    if (planes == 0) {
        page.problem = "has no colour or ink channel";
        return page;
    }
    if (planes > 256) {
        page.problem = "has more than 256 channels";
        return page;
    }
    shape.channels = static_cast<size_t>(planes);
    shape.alpha = page.alphaSample >= 0;
    if (shape.colourPicture && planes != 3) {
        page.problem = "is an RGB TIFF of " + std::to_string(planes) + " channels";
        return page;
    }
    if (shape.colourPicture)
        shape.kind = "RGB";
    else if (photometric == PHOTOMETRIC_SEPARATED && planes == 4 && inkSet == INKSET_CMYK)
        shape.kind = "CMYK";
    else if (photometric == PHOTOMETRIC_SEPARATED)
        shape.kind = std::to_string(planes) + "-ink";
    else
        shape.kind = planes == 1 ? "grey" : std::to_string(planes) + "-channel";
    if (shape.alpha) shape.kind += " with alpha";

    TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &page.rowsPerStrip);
    page.rowsPerStrip = std::clamp<uint32_t>(page.rowsPerStrip, 1, height);
    // Units of whole strips of about kUnitPlaneBytes in each plane.
    const uint64_t planeStripBytes = uint64_t{page.rowsPerStrip} * width * (bits / 8u);
    page.stripsPerUnit = std::max<uint64_t>(1, (kUnitPlaneBytes + planeStripBytes - 1) / planeStripBytes);
    (void)name;
    return page;
}

// Interleaved samples of one row to planes.
template <typename Sample>
void splitRow(const Sample *from, uint64_t width, uint16_t samples, const std::vector<int> &planeOf, int alphaSample,
              const std::vector<Sample *> &planeRows, Sample *alphaRow) {
    if (samples == 4 && planeRows.size() == 4 && alphaRow == nullptr) {
        // Four inks, the common page: each pixel's samples in one pass.
        Sample *c = planeRows[0], *m = planeRows[1], *y = planeRows[2], *k = planeRows[3];
        for (uint64_t x = 0; x < width; ++x) {
            c[x] = from[4 * x];
            m[x] = from[4 * x + 1];
            y[x] = from[4 * x + 2];
            k[x] = from[4 * x + 3];
        }
        return;
    }
    for (uint16_t s = 0; s < samples; ++s) {
        Sample *to =
            planeOf[s] >= 0 ? planeRows[static_cast<size_t>(planeOf[s])] : (s == alphaSample ? alphaRow : nullptr);
        if (to == nullptr) continue;
        const Sample *in = from + s;
        for (uint64_t x = 0; x < width; ++x)
            to[x] = in[x * samples];
    }
}

class TiffReader : public ImageReader {
  public:
    explicit TiffReader(const InputBytes &bytes) : bytes_(bytes) {
        TiffHandle tiff = handle();
        if (!tiff) failTiff(bytes.name(), "cannot be opened as a TIFF", tiff.lastError());
        do {
            pages_.push_back(describePage(tiff.get(), bytes.name()));
        } while (TIFFReadDirectory(tiff.get()));
    }

    ImageFormat format() const override { return ImageFormat::Tiff; }
    size_t pageCount() const override { return pages_.size(); }

    PageShape shape(size_t page) const override {
        const TiffPage &p = pages_.at(page);
        if (!p.problem.empty())
            throw CliError(bytes_.name() + (pages_.size() > 1 ? " page " + std::to_string(page + 1) : std::string()) +
                           " " + p.problem);
        return p.shape;
    }

    size_t unitCount(size_t page) const override {
        const TiffPage &p = pages_.at(page);
        const uint64_t strips = (p.shape.height + p.rowsPerStrip - 1) / p.rowsPerStrip;
        return static_cast<size_t>((strips + p.stripsPerUnit - 1) / p.stripsPerUnit);
    }

    RowRange unitRows(size_t page, size_t unit) const override {
        const TiffPage &p = pages_.at(page);
        const uint64_t rows = p.stripsPerUnit * p.rowsPerStrip;
        return {unit * rows, std::min<uint64_t>(p.shape.height, (unit + 1) * rows)};
    }

    // Each unit reads through a handle of its own, so that units read on several threads at once.
    void readUnit(size_t page, size_t unit, std::vector<Plane> &planes, Plane &alpha) const override {
        const TiffPage &p = pages_.at(page);
        const PageShape &s = p.shape;
        TiffHandle tiff = handle();
        // A new handle stands at the first page already.
        if (!tiff || (page > 0 && !TIFFSetDirectory(tiff.get(), static_cast<tdir_t>(page))))
            failTiff(bytes_.name(), "cannot be read", tiff.lastError());
        const uint64_t stripsPerSample = (s.height + p.rowsPerStrip - 1) / p.rowsPerStrip;
        const uint64_t first = unit * p.stripsPerUnit;
        const uint64_t end = std::min(stripsPerSample, first + p.stripsPerUnit);
        const uint64_t bytesPerSample = static_cast<uint64_t>(s.bitsPerPixel / 8);
        // One strip buffer per thread, used again for every unit it reads.
        thread_local std::vector<uint8_t> buffer;
        for (uint64_t strip = first; strip < end; ++strip) {
            const uint64_t y0 = strip * p.rowsPerStrip;
            const uint64_t rows = std::min<uint64_t>(p.rowsPerStrip, s.height - y0);
            if (p.planar) {
                // A plane's strip lands in its rows as it is.
                for (uint16_t sample = 0; sample < p.samples; ++sample) {
                    Plane *target = p.planeOf[sample] >= 0 ? &planes[static_cast<size_t>(p.planeOf[sample])]
                                                           : (sample == p.alphaSample ? &alpha : nullptr);
                    if (target == nullptr) continue;
                    const tmsize_t want = static_cast<tmsize_t>(rows * target->stride());
                    const auto index = static_cast<uint32_t>(sample * stripsPerSample + strip);
                    if (TIFFReadEncodedStrip(tiff.get(), index, target->row(y0), want) != want)
                        failTiff(bytes_.name(), "cannot be read", tiff.lastError());
                }
                continue;
            }
            const uint64_t rowBytes = s.width * p.samples * bytesPerSample;
            // Cleared for every strip: a codec that reports a whole strip but leaves part of it unwritten
            // must not hand on what an earlier strip (of this or another image) left in the buffer.
            buffer.assign(static_cast<size_t>(rows * rowBytes), 0);
            const tmsize_t want = static_cast<tmsize_t>(buffer.size());
            if (TIFFReadEncodedStrip(tiff.get(), static_cast<uint32_t>(strip), buffer.data(), want) != want)
                failTiff(bytes_.name(), "cannot be read", tiff.lastError());
            for (uint64_t r = 0; r < rows; ++r)
                split(planes, alpha, p, y0 + r, buffer.data() + r * rowBytes);
        }
    }

  private:
    TiffHandle handle() const {
        TiffMemory memory;
        memory.input = bytes_.data();
        memory.size = bytes_.size();
        return TiffHandle(bytes_.name(), "r", memory);
    }

    static void split(std::vector<Plane> &planes, Plane &alpha, const TiffPage &p, uint64_t y, const uint8_t *from) {
        if (p.shape.bitsPerPixel == 8) {
            std::vector<uint8_t *> rows;
            for (Plane &plane : planes)
                rows.push_back(plane.row(y));
            splitRow<uint8_t>(from, p.shape.width, p.samples, p.planeOf, p.alphaSample, rows,
                              alpha.empty() ? nullptr : alpha.row(y));
        } else {
            std::vector<uint16_t *> rows;
            for (Plane &plane : planes)
                rows.push_back(reinterpret_cast<uint16_t *>(plane.row(y)));
            splitRow<uint16_t>(reinterpret_cast<const uint16_t *>(from), p.shape.width, p.samples, p.planeOf,
                               p.alphaSample, rows,
                               alpha.empty() ? nullptr : reinterpret_cast<uint16_t *>(alpha.row(y)));
        }
    }

    const InputBytes &bytes_;
    std::vector<TiffPage> pages_;
};

// Strips of about this many bytes: large enough for the codecs, small enough to spread over threads.
constexpr uint64_t kStripBytes = uint64_t{256} << 10;

uint16_t libtiffCompression(TiffCompression compression) {
    switch (compression) {
    case TiffCompression::None: return COMPRESSION_NONE;
    case TiffCompression::Deflate: return COMPRESSION_ADOBE_DEFLATE;
    case TiffCompression::Lzw: return COMPRESSION_LZW;
    case TiffCompression::PackBits: return COMPRESSION_PACKBITS;
    }
    return COMPRESSION_NONE;
}

// The fields that describe a levels page's samples, set on the file's handle and on the private handles
// that compress its strips.
void setSampleFields(TIFF *t, uint64_t width, uint64_t height, uint16_t samples, int bits, uint32_t rowsPerStrip,
                     uint16_t compression) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (samples == 1) {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    } else {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        TIFFSetField(t, TIFFTAG_INKSET, samples == 4 ? INKSET_CMYK : INKSET_MULTIINK);
        TIFFSetField(t, TIFFTAG_NUMBEROFINKS, samples);
    }
}

// PackBits, row by row as TIFF asks (no run crosses a row): a run of 3 to 128 equal bytes is a count
// byte 1 - n and the byte; anything else goes out literally, up to 128 bytes after a count byte n - 1.
void packBits(const uint8_t *data, uint64_t rows, uint64_t rowBytes, std::vector<uint8_t> &out) {
    out.resize(static_cast<size_t>(rows * (rowBytes + (rowBytes + 127) / 128)));
    uint8_t *to = out.data();
    for (uint64_t r = 0; r < rows; ++r) {
        const uint8_t *row = data + r * rowBytes;
        uint64_t i = 0;
        while (i < rowBytes) {
            uint64_t run = 1;
            while (i + run < rowBytes && run < 128 && row[i + run] == row[i])
                ++run;
            if (run >= 3) {
                *to++ = static_cast<uint8_t>(257 - run);
                *to++ = row[i];
                i += run;
                continue;
            }
            // Literal bytes up to the next run of three, eight positions at a time while none starts one:
            // a zero byte in (x ^ y) | (x ^ z) marks a byte equal to the next two.
            const uint64_t start = i;
            while (i < rowBytes && i - start < 128) {
                if (i + 10 <= rowBytes && i - start + 8 <= 128) {
                    uint64_t x, y, z;
                    std::memcpy(&x, row + i, 8);
                    std::memcpy(&y, row + i + 1, 8);
                    std::memcpy(&z, row + i + 2, 8);
                    const uint64_t d = (x ^ y) | (x ^ z);
                    if (((d - 0x0101010101010101ull) & ~d & 0x8080808080808080ull) == 0) {
                        i += 8;
                        continue;
                    }
                }
                if (i + 2 < rowBytes && row[i] == row[i + 1] && row[i] == row[i + 2]) break;
                ++i;
            }
            *to++ = static_cast<uint8_t>(i - start - 1);
            std::memcpy(to, row + start, static_cast<size_t>(i - start));
            to += i - start;
        }
    }
    out.resize(static_cast<size_t>(to - out.data()));
}

// Rows y0..y0+rows-1 of the planes, interleaved.
void interleaveRows(const LevelRows &levels, size_t samples, uint64_t width, int bits, uint64_t y0, uint64_t rows,
                    uint8_t *to) {
    const bool eight = bits == 8;
    for (uint64_t r = 0; r < rows; ++r) {
        const uint64_t y = y0 + r;
        if (eight && samples == 4) {
            // Four inks of 8 bits, the common page: one pass over each pixel's samples.
            const uint8_t *c = levels.row(0, y), *m = levels.row(1, y), *ye = levels.row(2, y), *k = levels.row(3, y);
            uint8_t *out = to + r * width * 4;
            for (uint64_t x = 0; x < width; ++x) {
                const uint8_t pixel[4] = {c[x], m[x], ye[x], k[x]};
                std::memcpy(out + 4 * x, pixel, 4);
            }
            continue;
        }
        for (size_t s = 0; s < samples; ++s) {
            if (eight) {
                const uint8_t *from = levels.row(s, y);
                uint8_t *out = to + r * width * samples + s;
                for (uint64_t x = 0; x < width; ++x)
                    out[x * samples] = from[x];
            } else {
                const auto *from = reinterpret_cast<const uint16_t *>(levels.row(s, y));
                auto *out = reinterpret_cast<uint16_t *>(to) + r * width * samples + s;
                for (uint64_t x = 0; x < width; ++x)
                    out[x * samples] = from[x];
            }
        }
    }
}

// One strip on its way to the file: interleaved samples, and the private TIFF its codec wrote.
struct StripBuffer {
    const uint8_t *direct = nullptr; // a plane's own rows, written as they are
    std::vector<uint8_t> raw;
    std::vector<uint8_t> file;
    size_t encodedOffset = 0;
    size_t encodedSize = 0;
};

class TiffLevelsWriter : public LevelsWriter {
  public:
    TiffLevelsWriter(OutputFile &output, TiffCompression compression, size_t pageCount, bool big)
        : output_(output), compression_(libtiffCompression(compression)), pageCount_(pageCount) {
        const char *mode = big ? "w8" : "w";
        if (output.toStandardOutput()) {
            TiffMemory memory;
            memory.output = &buffer_;
            tiff_ = std::make_unique<TiffHandle>("standard output", mode, memory);
        } else {
            tiff_ = std::make_unique<TiffHandle>(output.takeDescriptor(), output.writePath(), mode);
        }
        if (!*tiff_) failTiff("'" + output.target() + "'", "cannot be created", tiff_->lastError());
    }

    size_t beginPage(const Layout &layout, const std::string &description, unsigned threads) override {
        if (layout.channels == 0 || layout.channels > 65535)
            throw CliError("nothing to write to '" + output_.target() + "'");
        samples_ = static_cast<uint16_t>(layout.channels);
        bits_ = layout.bitsPerPixel;
        width_ = layout.width;
        height_ = layout.height;
        rowBytes_ = width_ * samples_ * static_cast<uint64_t>(bits_ / 8);
        // A one-channel uncompressed strip is its plane's own rows, when they stay until the page ends.
        direct_ = samples_ == 1 && compression_ == COMPRESSION_NONE && layout.rowsKept;
        rowsPerStrip_ = static_cast<uint32_t>(std::clamp<uint64_t>(kStripBytes / rowBytes_, 1, height_));
        TIFF *t = tiff_->get();
        setSampleFields(t, width_, height_, samples_, bits_, rowsPerStrip_, compression_);
        TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        TIFFSetField(t, TIFFTAG_SOFTWARE, (std::string("tessera ") + TesseraGetVersion()).c_str());
        if (!description.empty()) TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
        if (pageCount_ > 1) {
            TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(t, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(pagesWritten_),
                         static_cast<uint16_t>(pageCount_));
        }
        const auto strips = static_cast<size_t>((height_ + rowsPerStrip_ - 1) / rowsPerStrip_);
        pipeline_ = std::make_unique<StripPipeline>(*this, strips, 2 * size_t{threads} + 2);
        return strips;
    }

    uint64_t stripEnd(size_t strip) const override {
        return std::min<uint64_t>(height_, (uint64_t{strip} + 1) * rowsPerStrip_);
    }

    void makeStrip(size_t strip, const LevelRows &levels) override {
        const uint64_t y0 = uint64_t{strip} * rowsPerStrip_;
        const uint64_t rows = stripEnd(strip) - y0;
        StripBuffer &buffer = pipeline_->claim(strip);
        if (direct_) {
            // The writer takes the strip from the plane's rows.
            buffer.direct = levels.row(0, y0);
        } else {
            buffer.raw.resize(static_cast<size_t>(rows * rowBytes_));
            interleaveRows(levels, samples_, width_, bits_, y0, rows, buffer.raw.data());
            if (compression_ != COMPRESSION_NONE) compressStrip(buffer, rows);
        }
        pipeline_->ready(strip);
    }

    void endPage() override {
        pipeline_->finish();
        pipeline_.reset();
        if (!TIFFWriteDirectory(tiff_->get()))
            failTiff("'" + output_.target() + "'", "cannot be written", tiff_->lastError());
        ++pagesWritten_;
    }

    void abandonPage() override {
        if (!pipeline_) return;
        std::unique_ptr<StripPipeline> pipeline = std::move(pipeline_);
        pipeline->rethrowWriterFailure();
    }

    void finish() override {
        if (!tiff_->close()) failTiff("'" + output_.target() + "'", "cannot be written", tiff_->lastError());
        if (output_.toStandardOutput()) writeStandardOutput(buffer_);
    }

  private:
    // One strip through libtiff's codec in a private in-memory TIFF of that strip alone; PackBits, which
    // libtiff encodes slowly, by the encoder above.
    void compressStrip(StripBuffer &buffer, uint64_t rows) const {
        if (compression_ == COMPRESSION_PACKBITS) {
            packBits(buffer.raw.data(), rows, rowBytes_, buffer.file);
            buffer.encodedOffset = 0;
            buffer.encodedSize = buffer.file.size();
            return;
        }
        buffer.file.clear();
        TiffMemory memory;
        memory.output = &buffer.file;
        TiffHandle strip("strip", "w", memory);
        if (!strip) failTiff("'" + output_.target() + "'", "cannot be written", strip.lastError());
        setSampleFields(strip.get(), width_, rows, samples_, bits_, static_cast<uint32_t>(rows), compression_);
        const tmsize_t size = static_cast<tmsize_t>(buffer.raw.size());
        if (TIFFWriteEncodedStrip(strip.get(), 0, buffer.raw.data(), size) < 0 || !TIFFFlushData(strip.get()))
            failTiff("'" + output_.target() + "'", "cannot be compressed", strip.lastError());
        uint64_t *offsets = nullptr;
        uint64_t *counts = nullptr;
        if (!TIFFGetField(strip.get(), TIFFTAG_STRIPOFFSETS, &offsets) ||
            !TIFFGetField(strip.get(), TIFFTAG_STRIPBYTECOUNTS, &counts) || offsets[0] + counts[0] > buffer.file.size())
            failTiff("'" + output_.target() + "'", "cannot be compressed", strip.lastError());
        buffer.encodedOffset = static_cast<size_t>(offsets[0]);
        buffer.encodedSize = static_cast<size_t>(counts[0]);
        strip.discard();
    }

    // Runs on the writer thread.
    void writeStrip(size_t strip, const StripBuffer &buffer) {
        const uint8_t *data = buffer.file.data() + buffer.encodedOffset;
        uint64_t size = buffer.encodedSize;
        if (direct_) {
            data = buffer.direct;
            size = (stripEnd(strip) - uint64_t{strip} * rowsPerStrip_) * rowBytes_;
        } else if (compression_ == COMPRESSION_NONE) {
            data = buffer.raw.data();
            size = buffer.raw.size();
        }
        if (TIFFWriteRawStrip(tiff_->get(), static_cast<uint32_t>(strip), const_cast<uint8_t *>(data),
                              static_cast<tmsize_t>(size)) != static_cast<tmsize_t>(size))
            failTiff("'" + output_.target() + "'", "cannot be written", tiff_->lastError());
    }

    // Strips made on the pool's threads and written in order by one writer thread meanwhile, through a
    // ring of buffers that are used again once written. The writer and the makers of each buffer wait on
    // conditions of their own, so that a written strip wakes only the maker waiting for its buffer.
    class StripPipeline {
      public:
        StripPipeline(TiffLevelsWriter &writer, size_t strips, size_t ringSize)
            : writer_(writer), strips_(strips), ring_(std::max<size_t>(1, std::min(strips, ringSize))),
              ready_(strips, false), bufferFree_(ring_.size()), thread_([this] { writeInOrder(); }) {}
        ~StripPipeline() {
            stop(std::exception_ptr());
            if (thread_.joinable()) thread_.join();
        }
        StripPipeline(const StripPipeline &) = delete;
        StripPipeline &operator=(const StripPipeline &) = delete;

        // The buffer of `strip`, once the strip that used it before is written.
        StripBuffer &claim(size_t strip) {
            std::unique_lock<std::mutex> lock(mutex_);
            bufferFree_[strip % ring_.size()].wait(lock, [&] { return stopped_ || written_ + ring_.size() > strip; });
            if (stopped_) throw CliError("the levels could not be written");
            return ring_[strip % ring_.size()];
        }
        void ready(size_t strip) {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_[strip] = true;
            if (strip == written_) stripReady_.notify_one();
        }
        // Waits for the last strip; rethrows what stopped the writer.
        void finish() {
            thread_.join();
            if (failure_) std::rethrow_exception(failure_);
        }
        void rethrowWriterFailure() {
            stop(std::exception_ptr());
            if (thread_.joinable()) thread_.join();
            if (failure_) std::rethrow_exception(failure_);
        }

      private:
        void writeInOrder() {
            try {
                for (size_t strip = 0; strip < strips_; ++strip) {
                    {
                        std::unique_lock<std::mutex> lock(mutex_);
                        stripReady_.wait(lock, [&] { return stopped_ || ready_[strip]; });
                        if (stopped_) return;
                    }
                    writer_.writeStrip(strip, ring_[strip % ring_.size()]);
                    std::lock_guard<std::mutex> lock(mutex_);
                    written_ = strip + 1;
                    bufferFree_[strip % ring_.size()].notify_all();
                }
            } catch (...) {
                stop(std::current_exception());
            }
        }
        void stop(std::exception_ptr failure) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (failure) failure_ = failure;
            stopped_ = true;
            stripReady_.notify_all();
            for (std::condition_variable &free : bufferFree_)
                free.notify_all();
        }

        TiffLevelsWriter &writer_;
        size_t strips_;
        std::vector<StripBuffer> ring_;
        std::vector<bool> ready_;
        size_t written_ = 0;
        bool stopped_ = false;
        std::exception_ptr failure_;
        std::mutex mutex_;
        std::condition_variable stripReady_;
        std::vector<std::condition_variable> bufferFree_; // one per buffer: a written strip wakes its buffer's maker
        std::thread thread_;
    };

    OutputFile &output_;
    uint16_t compression_;
    size_t pageCount_;
    size_t pagesWritten_ = 0;
    std::vector<uint8_t> buffer_;
    std::unique_ptr<TiffHandle> tiff_;
    uint16_t samples_ = 1;
    int bits_ = 8;
    uint64_t width_ = 0;
    uint64_t height_ = 0;
    uint64_t rowBytes_ = 0;
    uint32_t rowsPerStrip_ = 1;
    bool direct_ = false;
    std::unique_ptr<StripPipeline> pipeline_;
};

} // namespace

std::unique_ptr<ImageReader> openTiff(const InputBytes &bytes) { return std::make_unique<TiffReader>(bytes); }

std::unique_ptr<LevelsWriter> makeTiffLevelsWriter(OutputFile &output, TiffCompression compression, size_t pageCount,
                                                   uint64_t estimatedBytes) {
    // Classic TIFF addresses 4 GiB; larger levels go into a BigTIFF.
    return std::make_unique<TiffLevelsWriter>(output, compression, pageCount, estimatedBytes > (uint64_t{3} << 30));
}

} // namespace tessera::cli
