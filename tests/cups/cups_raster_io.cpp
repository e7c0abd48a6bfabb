// Raster pages, expected levels and programs of the CUPS filter tests.
#include "cups_raster_io.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "cli/cli_run.h"
#include "support/library_fixture.h"

// POSIX leaves this declaration to the program. runProgram reads it to hand the test's own
// environment on to the child.
extern char **environ;

namespace tessera::cupstest {
namespace {

// Closes the raster stream only. cupsRasterClose leaves the file descriptor open, which is why the
// functions below close fd themselves.
struct RasterClose {
    void operator()(cups_raster_t *raster) const { cupsRasterClose(raster); }
};

// Rounds up to whole bytes: 29 pixels of 1 bit take (29 + 7) / 8 = 4 bytes.
uint64_t bytesFor(uint64_t bits) { return (bits + 7) / 8; }

// libtiff warns about separated TIFFs of other than four inks, which are what the tests mean.
const TIFFErrorHandler quietTiff = TIFFSetWarningHandler(nullptr);

// Depends on nothing but its arguments, so a page made twice from the same seed is identical. The
// shifts fold the high bits into the low ones, and it is the low ones that contonePage keeps.
uint32_t hashOf(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    uint32_t h = a * 0x9e3779b1u ^ b * 0x85ebca77u ^ c * 0xc2b2ae3du ^ d * 0x27d4eb2fu;
    h ^= h >> 15;
    h *= 0x2c1b3c6du;
    h ^= h >> 12;
    return h;
}

// The index counts samples, not bytes. Any depth other than 8 is written as 16 bits, in the
// machine's own byte order; memcpy avoids asking for an aligned address.
void putSample(uint8_t *bytes, uint64_t index, uint32_t bits, uint32_t value) {
    if (bits == 8) {
        bytes[index] = static_cast<uint8_t>(value);
    } else {
        const uint16_t word = static_cast<uint16_t>(value);
        std::memcpy(bytes + 2 * index, &word, 2);
    }
}

// Value `index` of a run of values of `bits` bits (below 8: `index` counts values, first in the MSBs).
uint32_t valueAt(const uint8_t *bytes, uint64_t index, uint32_t bits) {
    if (bits == 16) {
        uint16_t word;
        std::memcpy(&word, bytes + 2 * index, 2);
        return word;
    }
    if (bits == 8) return bytes[index];
    const uint64_t at = index * bits;
    // With 2 bits and index 5, the value starts at bit 10: byte 1, bit 2 from the left. The shift
    // is 8 - 2 - 2 = 4 and the mask 3. A value must lie within one byte, which holds for depths of
    // 1, 2 and 4.
    return (bytes[at >> 3] >> (8 - bits - (at & 7))) & ((1u << bits) - 1);
}

// The mode 0644 takes effect only when the flags include O_CREAT.
int openOrThrow(const std::string &path, int flags) {
    const int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    return fd;
}

} // namespace

// Builds a header whose sizes agree with each other; the fields not set here stay zero. Page sizes
// are in points, so at 100 dpi a width of 200 pixels gives 144.
cups_page_header2_t contoneHeader(cups_cspace_t space, uint32_t colours, cups_order_t order, uint32_t bits,
                                  uint32_t width, uint32_t height) {
    cups_page_header2_t h{};
    std::snprintf(h.MediaClass, sizeof h.MediaClass, "%s", "PwgRaster");
    h.HWResolution[0] = h.HWResolution[1] = 100;
    h.PageSize[0] = width * 72 / 100;
    h.PageSize[1] = height * 72 / 100;
    h.NumCopies = 1;
    h.cupsWidth = width;
    h.cupsHeight = height;
    h.cupsBitsPerColor = bits;
    h.cupsColorOrder = order;
    h.cupsColorSpace = space;
    h.cupsNumColors = colours;
    h.cupsBitsPerPixel = order == CUPS_ORDER_CHUNKED ? bits * colours : bits;
    // The bytes of one colour in one line. For 29 pixels of 16 bits that is 58; a planar line
    // holds just this, while chunked and banded lines hold all colours, 232 bytes for four. The
    // depth has to be a multiple of 8.
    const uint32_t row = width * (bits / 8);
    h.cupsBytesPerLine = order == CUPS_ORDER_PLANAR ? row : row * colours;
    return h;
}

// The samples are kept as one plane per colour whatever the order, which goes into the header
// alone. The ramps divide by width - 1 and height - 1, so the width must be at least 2, and the
// height too when there is more than one colour.
Page contonePage(cups_cspace_t space, uint32_t colours, cups_order_t order, uint32_t bits, uint32_t width,
                 uint32_t height, uint32_t seed) {
    Page page;
    page.header = contoneHeader(space, colours, order, bits, width, height);
    const uint32_t full = bits == 16 ? 65535 : 255;
    for (uint32_t c = 0; c < colours; ++c) {
        std::vector<uint32_t> plane(uint64_t{width} * height);
        for (uint32_t y = 0; y < height; ++y) {
            for (uint32_t x = 0; x < width; ++x) {
                // Ramps from none to full scale (across for even colours, down for odd ones), with
                // every seventh pixel noise.
                const uint64_t ramp = c % 2 == 0 ? uint64_t{x} * full / (width - 1) : uint64_t{y} * full / (height - 1);
                // With seed 0, colour 0 has noise at x = 0, 7, 14 in the top row and at x = 4, 11
                // in the next. The colour and the seed shift the places, so planes do not have
                // their noise at the same pixels.
                const bool noise = (x + 3 * y + c + seed) % 7 == 0;
                plane[uint64_t{y} * width + x] =
                    noise ? hashOf(seed, c, x, y) % (full + 1) : static_cast<uint32_t>(ramp);
            }
        }
        page.colours.push_back(std::move(plane));
    }
    return page;
}

// Only the header is rebuilt, since the planes do not depend on the order. h refers to the header
// being replaced; this works because contoneHeader takes its values by copy and returns before the
// assignment. Fields it does not take as arguments go back to its own settings.
Page inOrder(Page page, cups_order_t order) {
    const cups_page_header2_t &h = page.header;
    page.header =
        contoneHeader(h.cupsColorSpace, h.cupsNumColors, order, h.cupsBitsPerColor, h.cupsWidth, h.cupsHeight);
    return page;
}

void writeRaster(const std::string &path, const std::vector<Page> &pages, cups_mode_t mode) {
    const int fd = openOrThrow(path, O_WRONLY | O_CREAT | O_TRUNC);
    {
        // The inner block ends the raster stream before fd is closed, so whatever the stream
        // writes on closing still reaches the file.
        std::unique_ptr<cups_raster_t, RasterClose> raster(cupsRasterOpen(fd, mode));
        for (const Page &page : pages) {
            // CUPS takes the header through a pointer that is not const, so it is given a copy and
            // the caller's page stays as it was.
            cups_page_header2_t header = page.header;
            if (!cupsRasterWriteHeader2(raster.get(), &header)) throw std::runtime_error("cannot write a header");
            const uint32_t w = header.cupsWidth, h = header.cupsHeight, bits = header.cupsBitsPerColor;
            const uint32_t n = header.cupsNumColors;
            std::vector<uint8_t> line(header.cupsBytesPerLine);
            auto put = [&] {
                if (cupsRasterWritePixels(raster.get(), line.data(), static_cast<unsigned>(line.size())) != line.size())
                    throw std::runtime_error("cannot write pixels");
            };
            // Planar pages go out colour by colour, each with its full height of lines, so a page
            // of n colours takes n * h lines.
            if (header.cupsColorOrder == CUPS_ORDER_PLANAR) {
                for (uint32_t c = 0; c < n; ++c) {
                    for (uint32_t y = 0; y < h; ++y) {
                        for (uint32_t x = 0; x < w; ++x)
                            putSample(line.data(), x, bits, page.colours[c][uint64_t{y} * w + x]);
                        put();
                    }
                }
                continue;
            }
            // Otherwise a line carries all colours. For x = 2 and colour 1 of 4 at width 29, the
            // sample goes to index 2 * 4 + 1 = 9 when chunked and to 29 + 2 = 31 when banded.
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t c = 0; c < n; ++c) {
                    for (uint32_t x = 0; x < w; ++x) {
                        const uint64_t index =
                            header.cupsColorOrder == CUPS_ORDER_CHUNKED ? uint64_t{x} * n + c : uint64_t{c} * w + x;
                        putSample(line.data(), index, bits, page.colours[c][uint64_t{y} * w + x]);
                    }
                }
                put();
            }
        }
    }
    close(fd);
}

// Writes the sync word, the header and the pixels as they are, without comparing the pixels with
// what the header promises, so a page can be cut short or contradict itself. The sync word is in
// the machine's own byte order, as is the header.
void writeRawRaster(const std::string &path, const cups_page_header2_t &header, const std::string &pixels) {
    const uint32_t sync = CUPS_RASTER_SYNC;
    std::string bytes(reinterpret_cast<const char *>(&sync), sizeof sync);
    bytes.append(reinterpret_cast<const char *>(&header), sizeof header);
    bytes += pixels;
    tessera::testing::writeFile(path, bytes);
}

// Turns any of the three orders back into one plane per colour, so pages can be compared whatever
// their layout. A file that does not open as a raster gives no pages, and a page with too few
// lines throws.
std::vector<Page> readRaster(const std::string &path) {
    std::vector<Page> pages;
    const int fd = openOrThrow(path, O_RDONLY);
    std::unique_ptr<cups_raster_t, RasterClose> raster(cupsRasterOpen(fd, CUPS_RASTER_READ));
    Page page;
    while (raster && cupsRasterReadHeader2(raster.get(), &page.header)) {
        const cups_page_header2_t &h = page.header;
        const uint32_t w = h.cupsWidth, bits = h.cupsBitsPerColor, n = h.cupsNumColors;
        page.colours.assign(n, std::vector<uint32_t>(uint64_t{w} * h.cupsHeight));
        std::vector<uint8_t> line(h.cupsBytesPerLine);
        const uint64_t lines = uint64_t{h.cupsHeight} * (h.cupsColorOrder == CUPS_ORDER_PLANAR ? n : 1);
        // In a banded line each colour begins on a whole byte, so the distance between colours is
        // rounded up.
        const uint64_t part = bytesFor(uint64_t{w} * bits);
        for (uint64_t l = 0; l < lines; ++l) {
            if (cupsRasterReadPixels(raster.get(), line.data(), static_cast<unsigned>(line.size())) != line.size())
                throw std::runtime_error(path + ": page " + std::to_string(pages.size() + 1) + " is cut short");
            for (uint32_t c = 0; c < n; ++c) {
                const uint64_t y = h.cupsColorOrder == CUPS_ORDER_PLANAR ? l % h.cupsHeight : l;
                if (h.cupsColorOrder == CUPS_ORDER_PLANAR && l / h.cupsHeight != c) continue;
                for (uint32_t x = 0; x < w; ++x) {
                    uint32_t v;
                    if (h.cupsColorOrder != CUPS_ORDER_CHUNKED) {
                        v = valueAt(line.data() + (h.cupsColorOrder == CUPS_ORDER_BANDED ? c * part : 0), x, bits);
                    } else if (bits >= 8) {
                        v = valueAt(line.data(), uint64_t{x} * n + c, bits);
                    } else {
                        // Below 8 bits a chunked pixel may have more slots than colours, with the
                        // spare ones in front. Three colours of 2 bits in an 8-bit pixel have 4
                        // slots, so colour 0 of pixel 1 is at index 4 + 1 = 5.
                        const uint32_t slots = h.cupsBitsPerPixel / bits;
                        v = valueAt(line.data(), uint64_t{x} * slots + (slots - n) + c, bits);
                    }
                    page.colours[c][y * w + x] = v;
                }
            }
        }
        pages.push_back(page);
    }
    close(fd);
    return pages;
}

// Gets the expected levels by running the tessera program on the same samples, written as a TIFF.
// Both files have fixed names in the work folder, so each call there overwrites those of the last.
std::vector<std::vector<uint32_t>> tesseraLevels(const std::string &screenset, const Page &contone,
                                                 const std::vector<uint64_t> &channels, const std::string &work) {
    const cups_page_header2_t &h = contone.header;
    // In these two spaces 0 is black, so a single plane has to be marked as light values; any
    // other single plane is marked as ink.
    const bool light = h.cupsColorSpace == CUPS_CSPACE_W || h.cupsColorSpace == CUPS_CSPACE_SW;
    const uint16_t photometric = contone.colours.size() > 1 ? PHOTOMETRIC_SEPARATED
                                 : light                    ? PHOTOMETRIC_MINISBLACK
                                                            : PHOTOMETRIC_MINISWHITE;
    const std::string input = work + "/contone.tif", output = work + "/levels.tif";
    tessera::clitest::writeTiff(input, h.cupsWidth, h.cupsHeight, static_cast<uint16_t>(h.cupsBitsPerColor),
                                photometric, contone.colours);
    std::string list;
    for (uint64_t channel : channels) {
        if (!list.empty()) list += ',';
        list += std::to_string(channel);
    }
    const auto run =
        tessera::clitest::runTessera({"screen", screenset, input, output, "--channel", list, "--no-progress"});
    if (run.status != 0) throw std::runtime_error("tessera screen failed: " + run.err);
    return tessera::clitest::readTiffSamples(output).channels;
}

ProgramRun runProgram(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                      const std::string &input, const std::string &output, const std::function<void(int)> &feed) {
    // Everything the child needs is made before fork: it only redirects and executes.
    std::vector<std::string> envText;
    for (char **e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        // Compares up to and including the '=', so "PPD=" does not match an entry "PPDX=". Each
        // added entry must contain an '=': without one the length compared would be 0 and every
        // inherited entry would count as replaced.
        for (const std::string &extra : environment)
            replaced |= entry.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced) envText.push_back(entry);
    }
    envText.insert(envText.end(), environment.begin(), environment.end());
    // These point into envText and argText, which must not change from here until the child has
    // started. The null at the end of each list is what execve stops at.
    std::vector<char *> envp, args;
    for (std::string &e : envText)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argText = argv;
    for (std::string &a : argText)
        args.push_back(a.data());
    args.push_back(nullptr);

    const std::string errPath = output + ".err";
    const int outFd = openOrThrow(output, O_WRONLY | O_CREAT | O_TRUNC);
    const int errFd = openOrThrow(errPath, O_WRONLY | O_CREAT | O_TRUNC);
    int pipeFds[2] = {-1, -1};
    int inFd;
    // When feed is given, the child reads from the pipe and input is ignored.
    if (feed) {
        if (pipe(pipeFds) != 0) throw std::runtime_error("no pipe");
        inFd = pipeFds[0];
    } else {
        inFd = openOrThrow(input.empty() ? "/dev/null" : input, O_RDONLY);
    }
    const pid_t child = fork();
    if (child == 0) {
        dup2(inFd, 0);
        dup2(outFd, 1);
        dup2(errFd, 2);
        // The child has to drop its copy of the write end, or its standard input would never come
        // to an end.
        if (pipeFds[1] >= 0) close(pipeFds[1]);
        execve(args[0], args.data(), envp.data());
        // Reached only if execve fails. _exit leaves without flushing the output buffers or
        // running the exit handlers copied from the test.
        _exit(127);
    }
    close(inFd);
    close(outFd);
    close(errFd);
    if (feed) {
        // A child that stops reading early must not end the test through SIGPIPE.
        const auto previous = std::signal(SIGPIPE, SIG_IGN);
        feed(pipeFds[1]);
        // Closing the write end is what tells the child that its input is over, so it must come
        // before the wait. feed therefore leaves the descriptor open.
        close(pipeFds[1]);
        std::signal(SIGPIPE, previous);
    }
    ProgramRun run;
    int status = 0;
    rusage usage{};
    // wait4 reports the memory use of this one child. If a signal ended the child, run.status
    // keeps its initial value.
    if (wait4(child, &status, 0, &usage) == child && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.maxResidentKb = usage.ru_maxrss;
    run.err = tessera::testing::readFile(errPath);
    return run;
}

} // namespace tessera::cupstest
