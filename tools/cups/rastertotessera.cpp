// rastertotessera: a CUPS filter that screens contone CUPS raster pages (also PWG raster) into CUPS
// raster pages of drop levels, every colour of a page through a page session of the Tessera library.
//   rastertotessera job user title copies options [file]
// A host of the library's public interface: reads lines with libcups, splits the colours, hands each
// colour's rows to its session in bands and packs the levels that come back.
#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "filter_error.h"
#include "filter_options.h"
#include "page_format.h"
#include "page_spool.h"
#include "raster_input.h"
#include "result_names.h"
#include "tessera.h"

namespace tessera::cups {
namespace {

// Rows a colour takes in at a time; with the rows a session keeps pending, what a page holds in memory.
constexpr uint64_t kBandRows = 32;

// CUPS reads a filter's standard error line by line and takes the word before the colon as the
// kind of message.
void report(const char *prefix, const std::string &text) { std::fprintf(stderr, "%s: %s\n", prefix, text.c_str()); }

std::string libraryFailure(const std::string &what, int32_t code) {
    return what + ": " + tessera::cli::describeResult(code);
}

// Ties the library's start-up to a scope: once the constructor succeeds, the shutdown follows on
// every way out, exceptions included.
class LibrarySession {
  public:
    explicit LibrarySession(const std::string &startup) {
        const int32_t result = TesseraStartup(startup.empty() ? nullptr : startup.c_str(), nullptr);
        // The destructor does not run for an object whose constructor throws, so the shutdown has
        // to happen here.
        if (result != TesseraOk) {
            // A start-up that fails after making its context leaves the library started.
            TesseraShutdown();
            throw FilterError(libraryFailure(
                startup.empty() ? std::string("starting the library") : "start-up file '" + startup + "'", result));
        }
    }
    ~LibrarySession() { TesseraShutdown(); }
    // A copy would shut the library down a second time.
    LibrarySession(const LibrarySession &) = delete;
    LibrarySession &operator=(const LibrarySession &) = delete;
};

struct RasterClose {
    void operator()(cups_raster_t *raster) const { cupsRasterClose(raster); }
};
using Raster = std::unique_ptr<cups_raster_t, RasterClose>;

// unique_ptr skips its deleter for null, so a session that never began is not ended.
struct PageEnd {
    void operator()(TesseraPage *page) const { TesseraPageEnd(page); }
};
using PageSession = std::unique_ptr<TesseraPage, PageEnd>;

// One colour of the page being screened: its session, the band of contone rows it is given next, the
// rows of levels a call hands back and those rows packed for the spool.
struct ColourScreen {
    // The screenset's channel for this colour: the colour's own index unless the settings name
    // another.
    uint64_t channel = 0;
    PageSession session;
    uint64_t capacity = 0; // rows of `levels`: a band plus the rows the session may keep pending
    // Such a session gets no extra rows in `capacity`; flush collects its page piece by piece
    // instead.
    bool wholePage = false;
    std::vector<uint8_t> band;
    // Rows of `band` filled so far, and so the index of the next free one; back to 0 after each
    // screening call.
    uint64_t bandRows = 0;
    // Levels come back in samples as wide as the contone input's, so a row takes sampleRow bytes
    // until it is packed.
    std::vector<uint8_t> levels;
    // Used twice: store packs into it on the way to the spool, and writePage reads spooled rows
    // back into it.
    std::vector<uint8_t> packed;
    // Rows already in the spool, which is also the row where the next ones go.
    uint64_t rowsOut = 0;
};

const char *orderName(cups_order_t order) {
    switch (order) {
    case CUPS_ORDER_CHUNKED: return "chunky";
    case CUPS_ORDER_BANDED: return "banded";
    default: return "planar";
    }
}

// Screens one page at a time. beginSessions opens a session per colour and sizes the buffers;
// readAndScreen fills each colour's band, and took passes a finished band to the session; store
// checks, packs and spools the levels that come back; flush collects what the session still holds;
// writePage then copies the spool to the output. Input errors and screening errors therefore
// surface before the page's header is written. One object serves all pages in turn, and
// `contone_`, `levels_` and `colours_` describe the current one.
class PageScreener {
  public:
    PageScreener(const FilterSettings &settings, PageSpool &spool, cups_raster_t *in, cups_raster_t *out)
        : settings_(settings), spool_(spool), in_(in), out_(out) {}

    void screenPage(const cups_page_header2_t &header, unsigned number) {
        // Set first, because fail puts it into each message.
        number_ = number;
        const std::string problem = readContoneFormat(header, contone_);
        if (!problem.empty()) fail(problem);
        beginSessions();
        report("INFO", "Screening page " + std::to_string(number_));
        // Has to follow beginSessions, which works out packedRow.
        spool_.startPage(contone_.height, levels_.packedRow);
        readAndScreen();
        // A session can lag behind its input, so the last rows may come out only now; flush also
        // checks that the colour is complete.
        for (uint32_t c = 0; c < contone_.colours; ++c)
            flush(c);
        // Only the sessions end here. The entries must stay, since writePage still needs their
        // `packed` buffers.
        for (ColourScreen &colour : colours_)
            colour.session.reset();
        writePage(header);
        colours_.clear();
        // CUPS counts printed pages from this line, so it follows only once the whole page is
        // written. A header with NumCopies 0 counts as one copy.
        std::fprintf(stderr, "PAGE: %u %u\n", number_, std::max(1u, header.NumCopies));
    }

  private:
    [[noreturn]] void fail(const std::string &what) const {
        throw FilterError("page " + std::to_string(number_) + ": " + what);
    }

    // Works in two passes, because all colours share one packed depth: the first finds the largest
    // maxDrops among the channels, the second opens the sessions and sizes buffers that depend on
    // that depth.
    void beginSessions() {
        const uint32_t n = contone_.colours;
        // An empty list gives colour c channel c; otherwise the list must name one channel for
        // each colour.
        if (!settings_.channels.empty() && settings_.channels.size() != n)
            fail("tessera-channels names " + std::to_string(settings_.channels.size()) + " channels for " +
                 std::to_string(n) + " colours");
        // Clearing before resizing makes every entry new, with no session and with bandRows and
        // rowsOut at 0; resize alone would keep old entries.
        colours_.clear();
        colours_.resize(n);
        uint64_t maxDrops = 0;
        for (uint32_t c = 0; c < n; ++c) {
            ColourScreen &colour = colours_[c];
            // Set before the query, because channelLabel reads it for the error text.
            colour.channel = settings_.channels.empty() ? c : settings_.channels[c];
            ScreenInfo info{};
            const int32_t result = TesseraQueryScreen(settings_.screenset.c_str(), colour.channel, &info);
            if (result != TesseraOk) fail(libraryFailure(channelLabel(c), result));
            maxDrops = std::max(maxDrops, info.maxDrops);
        }
        const uint32_t bits = levelBitsFor(maxDrops);
        if (bits == 0) fail("maxDrops " + std::to_string(maxDrops) + " does not fit in 8 bits per colour");
        levels_ = levelFormatFor(contone_, bits);

        std::string lags;
        for (uint32_t c = 0; c < n; ++c) {
            ColourScreen &colour = colours_[c];
            ScreenOptions options{};
            options.size = sizeof options;
            options.channel = colour.channel;
            TesseraPage *page = nullptr;
            int32_t result = TesseraPageBegin(settings_.screenset.c_str(), &options, contone_.width, contone_.height,
                                              contone_.bits, &page);
            // Taken over before the result is checked, so that a session handed back is ended even
            // when fail throws below.
            colour.session.reset(page);
            if (result == TesseraErrUnsupported && contone_.bits == 16)
                fail(libraryFailure(channelLabel(c), result) + "; the screen takes 8 bits per colour");
            if (result != TesseraOk) fail(libraryFailure(channelLabel(c), result));
            PageInfo info{};
            info.size = sizeof info;
            result = TesseraPageQuery(page, &info);
            if (result != TesseraOk) fail(libraryFailure(channelLabel(c), result));
            colour.wholePage = info.wholePage != 0;
            // The lag is capped at the page height, as no more rows than that can be pending. A
            // lag of 5 on a 1000-row page gives 32 + 5 = 37 rows; a lag of 1000 on a 20-row page
            // gives 32 + 20 = 52, not 1032.
            colour.capacity = kBandRows + (colour.wholePage ? 0 : std::min<uint64_t>(info.lagRows, contone_.height));
            colour.band.resize(kBandRows * contone_.sampleRow);
            colour.levels.resize(colour.capacity * contone_.sampleRow);
            colour.packed.resize(colour.capacity * levels_.packedRow);
            lags += ' ' + std::to_string(colour.channel);
            if (colour.wholePage) {
                lags += "(whole page)";
            } else {
                lags += "(lag ";
                lags += std::to_string(info.lagRows);
                lags += ')';
            }
        }
        report("DEBUG", "page " + std::to_string(number_) + ": " + std::to_string(contone_.width) + " x " +
                            std::to_string(contone_.height) + ", " + std::to_string(n) +
                            (n == 1 ? " colour " : " colours ") + orderName(contone_.order) + " at " +
                            std::to_string(contone_.bits) + " bits" + (contone_.lightValued ? " (light)" : "") +
                            " -> " + std::to_string(levels_.bits) + " bits; channels" + lags);
    }

    // Needs the colour's entry in `colours_` with its channel set, so it serves only after the
    // first pass of beginSessions has reached that colour.
    std::string channelLabel(uint32_t colour) const {
        return "colour " + std::to_string(colour) + " through channel " + std::to_string(colours_[colour].channel) +
               " of '" + settings_.screenset + "'";
    }

    // `index` counts lines over the whole page, from 0, so in the message it equals the number of
    // lines read before the failure.
    void readLine(std::vector<uint8_t> &line, uint64_t index) {
        if (cupsRasterReadPixels(in_, line.data(), static_cast<unsigned>(line.size())) != line.size())
            fail("the raster ends after line " + std::to_string(index) + " of " + std::to_string(contone_.lines));
    }

    // There is room for this row because took empties the band as soon as it holds kBandRows. The
    // row counts only once took is called, so each call here needs one took after the row is
    // filled.
    uint8_t *nextBandRow(uint32_t c) {
        ColourScreen &colour = colours_[c];
        return colour.band.data() + colour.bandRows * contone_.sampleRow;
    }

    void readAndScreen() {
        std::vector<uint8_t> line(contone_.lineBytes);
        const uint32_t n = contone_.colours;
        std::vector<uint8_t *> rows(n);
        if (contone_.order == CUPS_ORDER_PLANAR) {
            // A planar page holds every line of its first colour, then every line of the next.
            for (uint32_t c = 0; c < n; ++c) {
                for (uint64_t y = 0; y < contone_.height; ++y) {
                    readLine(line, c * uint64_t{contone_.height} + y);
                    // A planar line carries a single colour, so only the first target is set,
                    // whichever colour is being read.
                    rows[0] = nextBandRow(c);
                    splitColours(contone_, line.data(), rows.data());
                    took(c, y);
                }
            }
            return;
        }
        // In the other orders one line carries row y of every colour, so all bands fill in step.
        for (uint64_t y = 0; y < contone_.height; ++y) {
            readLine(line, y);
            for (uint32_t c = 0; c < n; ++c)
                rows[c] = nextBandRow(c);
            splitColours(contone_, line.data(), rows.data());
            for (uint32_t c = 0; c < n; ++c)
                took(c, y);
        }
    }

    // Row y of colour c is in its band: screens the band once it is full or holds the colour's last row.
    void took(uint32_t c, uint64_t y) {
        ColourScreen &colour = colours_[c];
        ++colour.bandRows;
        // A page of 70 rows is screened after rows 31, 63 and 69, in bands of 32, 32 and 6.
        if (colour.bandRows < kBandRows && y + 1 < contone_.height) return;
        // The height given is bandRows, not kBandRows, so a short last band does not pass on stale
        // rows left from the band before.
        RasterDescriptor input{sizeof(RasterDescriptor), contone_.width, colour.bandRows,
                               contone_.sampleRow,       contone_.bits,  colour.band.data()};
        RasterDescriptor output = levelsRaster(colour);
        uint64_t rows = 0;
        // `rows` need not match the rows given: a lagging session may hand back fewer, even none,
        // and more later.
        const int32_t result = TesseraPageScreen(colour.session.get(), &input, &output, &rows);
        if (result != TesseraOk) fail(libraryFailure("screening " + channelLabel(c), result));
        colour.bandRows = 0;
        store(c, rows);
    }

    // States the room in `levels`, not the number of rows expected; the count comes back
    // separately from each call.
    RasterDescriptor levelsRaster(ColourScreen &colour) const {
        return {sizeof(RasterDescriptor), contone_.width, colour.capacity,
                contone_.sampleRow,       contone_.bits,  colour.levels.data()};
    }

    // Asks again until a call hands out nothing, since one call has room for `capacity` rows only.
    // A session that holds a whole page of 1000 rows needs at least 32 calls with rows, then one
    // that returns 0.
    void flush(uint32_t c) {
        ColourScreen &colour = colours_[c];
        while (true) {
            RasterDescriptor output = levelsRaster(colour);
            uint64_t rows = 0;
            const int32_t result = TesseraPageFlush(colour.session.get(), &output, &rows);
            if (result != TesseraOk) fail(libraryFailure("finishing " + channelLabel(c), result));
            if (rows == 0) break;
            store(c, rows);
        }
        // store has already refused too many rows; this refuses too few, so that writePage finds
        // every row of the colour in the spool.
        if (colour.rowsOut != contone_.height)
            fail(channelLabel(c) + " handed out " + std::to_string(colour.rowsOut) + " of " +
                 std::to_string(contone_.height) + " rows");
    }

    // Packs the rows of levels a call handed out and puts them in the colour's region of the spool.
    void store(uint32_t c, uint64_t rows) {
        ColourScreen &colour = colours_[c];
        // Checked before packing, which would otherwise run past the buffers. The second test
        // keeps the colour inside its own spool region: one row too many would land on the first
        // row of the next colour.
        if (rows > colour.capacity || colour.rowsOut + rows > contone_.height)
            fail(channelLabel(c) + " handed out more rows than the page has");
        const uint32_t limit = (1u << levels_.bits) - 1;
        uint32_t seen = 0;
        for (uint64_t i = 0; i < rows; ++i)
            seen |= packLevels(colour.levels.data() + i * contone_.sampleRow, contone_.bits, contone_.width,
                               levels_.bits, colour.packed.data() + i * levels_.packedRow);
        // `seen` gathers bits over all the rows, so one test covers them. With 2 bits the limit is
        // 3; a level of 4 sets a bit outside it, 4 & ~3 = 4, and the page fails instead of
        // printing a wrong level.
        if ((seen & ~limit) != 0)
            fail(channelLabel(c) + " gives a level above " + std::to_string(limit) + ", the most " +
                 std::to_string(levels_.bits) + " bits hold");
        // The rows go in only after the check, at rowsOut, which then moves on by as many; calls
        // for one colour must therefore come in row order.
        spool_.writeRows(c, colour.rowsOut, rows, colour.packed.data());
        colour.rowsOut += rows;
    }

    // Writes exactly lineBytes bytes from `line`. The cast is there because libcups takes a
    // pointer to non-const bytes.
    void writeLine(const uint8_t *line) {
        if (cupsRasterWritePixels(out_, const_cast<uint8_t *>(line), static_cast<unsigned>(levels_.lineBytes)) !=
            levels_.lineBytes)
            fail("cannot write the screened page");
    }

    // The page is complete in the spool: its header and lines go out now, in the page's own order.
    void writePage(const cups_page_header2_t &contoneHeader) {
        // Works on a copy derived from the input's header, since the outgoing lines have the
        // packed layout of `levels_`.
        cups_page_header2_t header = levelHeader(contoneHeader, levels_);
        if (!cupsRasterWriteHeader2(out_, &header)) fail("cannot write the screened page's header");
        const uint32_t n = contone_.colours;
        const uint64_t height = contone_.height;
        // Each colour's `packed` buffer holds at least kBandRows packed rows; they are reused here.
        if (contone_.order == CUPS_ORDER_PLANAR) {
            for (uint32_t c = 0; c < n; ++c) {
                for (uint64_t y = 0; y < height; y += kBandRows) {
                    // The last block takes what is left: 70 rows are read back as 32, 32 and 6.
                    const uint64_t rows = std::min(kBandRows, height - y);
                    spool_.readRows(c, y, rows, colours_[c].packed.data());
                    for (uint64_t i = 0; i < rows; ++i)
                        writeLine(colours_[c].packed.data() + i * levels_.packedRow);
                }
            }
            return;
        }
        std::vector<uint8_t> line(levels_.lineBytes);
        std::vector<const uint8_t *> rows(n);
        for (uint64_t y = 0; y < height; y += kBandRows) {
            const uint64_t count = std::min(kBandRows, height - y);
            for (uint32_t c = 0; c < n; ++c)
                spool_.readRows(c, y, count, colours_[c].packed.data());
            // The block now holds the same rows of every colour, so each output line can be put
            // together without another read from the spool.
            for (uint64_t i = 0; i < count; ++i) {
                for (uint32_t c = 0; c < n; ++c)
                    rows[c] = colours_[c].packed.data() + i * levels_.packedRow;
                if (contone_.order == CUPS_ORDER_CHUNKED) {
                    interleaveColours(rows.data(), n, contone_.width, levels_, line.data());
                } else {
                    // In a banded line the colours' rows lie end to end: with 20-byte packed rows,
                    // colour 2 starts at byte 40.
                    for (uint32_t c = 0; c < n; ++c)
                        std::memcpy(line.data() + c * levels_.packedRow, rows[c], levels_.packedRow);
                }
                writeLine(line.data());
            }
        }
    }

    // The settings, the spool and both rasters belong to the caller and must outlive this object.
    const FilterSettings &settings_;
    PageSpool &spool_;
    cups_raster_t *in_;
    cups_raster_t *out_;
    unsigned number_ = 0;
    ContoneFormat contone_;
    LevelFormat levels_;
    std::vector<ColourScreen> colours_;
};

int run(int argc, char **argv) {
    // Five arguments after the program name mean the raster comes from standard input; a sixth
    // names a file to read instead.
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "Usage: %s job user title copies options [file]\n",
                     argc > 0 ? argv[0] : "rastertotessera");
        return 1;
    }
    // The raster goes out on a copy of standard output; standard output itself then leads to standard
    // error, so that nothing else written there (library trace lines, for one) can break the raster.
    const int outFd = dup(STDOUT_FILENO);
    // The copy has to be made first: dup2 closes the old standard output, and without the copy the
    // way to the next stage would be lost.
    if (outFd < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        throw FilterError(std::string("cannot set up the output: ") + std::strerror(errno));
    int inFd = STDIN_FILENO;
    if (argc == 7) {
        inFd = open(argv[6], O_RDONLY);
        if (inFd < 0) throw FilterError(std::string("cannot open '") + argv[6] + "': " + std::strerror(errno));
    }
    const FilterSettings settings = readFilterSettings(argv[5], std::getenv("PPD"));
    report("DEBUG", "rastertotessera with libtessera " + std::string(TesseraGetVersion()) + ": " + settings.sources);
    for (const std::string &notice : settings.notices)
        report("INFO", notice);

    // Declared before the screener so that it is destroyed after it: when an exception leaves a
    // page half done, the screener ends its sessions while the library is still started.
    LibrarySession library(settings.startup);
    // One spool serves all pages; startPage empties it for each.
    PageSpool spool;
    RasterInput in(inFd);
    Raster out(cupsRasterOpen(outFd, CUPS_RASTER_WRITE));
    if (!out) throw FilterError("cannot start the output raster stream");

    PageScreener screener(settings, spool, in.raster(), out.get());
    cups_page_header2_t header;
    unsigned pages = 0;
    while (true) {
        try {
            if (!in.nextHeader(header)) break;
        } catch (const FilterError &error) {
            // The reader does not know page numbers, so the number is added here; the header being
            // read belongs to the page after the last one counted. Errors from screenPage stay
            // outside this try, as fail has already numbered them.
            throw FilterError("page " + std::to_string(pages + 1) + ": " + error.what());
        }
        screener.screenPage(header, ++pages);
    }
    // A stream that opens properly but ends before its first header counts as a failure, not as an
    // empty job.
    if (pages == 0) throw FilterError("the raster stream holds no page");
    report("INFO", "Screened " + std::to_string(pages) + (pages == 1 ? " page" : " pages"));
    return 0;
}

} // namespace
} // namespace tessera::cups

// Catching here also makes sure that the stack unwinds, so sessions, library and streams are
// closed before the exit. Each failure gives an ERROR line and status 1, which tells CUPS that the
// filter failed.
int main(int argc, char **argv) {
    try {
        return tessera::cups::run(argc, argv);
    } catch (const tessera::cups::FilterError &error) {
        tessera::cups::report("ERROR", error.what());
    } catch (const std::bad_alloc &) {
        tessera::cups::report("ERROR", "out of memory");
    } catch (const std::exception &error) {
        tessera::cups::report("ERROR", error.what());
    }
    return 1;
}
