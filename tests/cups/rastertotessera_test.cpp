// rastertotessera, run as CUPS runs it: the levels it writes are `tessera screen`'s for the same contone
// page, whatever the colour space, depth and order; a stream cut short or a page it cannot screen ends
// with an ERROR: line, exit 1 and no page cut short; a page streams through in a fixed number of lines;
// a job reaches only the screensets and the start-up file its queue's PPD allows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "cli/cli_run.h"
#include "cups_raster_io.h"
#include "support/library_fixture.h"
#include "support/screenset_builder.h"

namespace tessera::cupstest {
namespace {

using tessera::testing::ScreensetDir;
using tessera::testing::TempDir;

const std::string kSamples = TESSERA_SOURCE_DIR "/samples/screensets/";

bool executable(const std::string &path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

std::string channelText(const std::vector<uint64_t> &channels) {
    std::string text;
    for (uint64_t c : channels) {
        if (!text.empty()) text += ',';
        text += std::to_string(c);
    }
    return text;
}

class RasterToTessera : public ::testing::Test {
  protected:
    // Writes a queue's PPD file of the filter's attribute `lines` and returns its path.
    std::string queue(const std::string &name, const std::string &lines) const {
        tessera::testing::writeFile(file(name), "*PPD-Adobe: \"4.3\"\n" + lines);
        return file(name);
    }
    // Runs the filter as the last of a CUPS chain: job 7 of user "tester", one copy; the input as the
    // file argument or on standard input; $PPD names `ppd`, by default a queue whose jobs choose among
    // the sample screensets by name.
    ProgramRun filter(const std::string &options, const std::string &input, const std::string &output,
                      bool inputAsArgument = true, const std::string &ppd = "") {
        std::vector<std::string> argv{RASTERTOTESSERA, "7", "tester", "title", "1", options};
        if (inputAsArgument) argv.push_back(input);
        return runProgram(argv, {"TMPDIR=" + work.path().string(), "PPD=" + (ppd.empty() ? samplesQueue : ppd)},
                          inputAsArgument ? "" : input, output);
    }
    std::string file(const std::string &name) const { return work.file(name); }

    TempDir work;
    const std::string samplesQueue = queue("samples.ppd", "*cupsTesseraScreensetDir: \"" + kSamples + "\"\n");
};

void expectSameLevels(const Page &page, const std::vector<std::vector<uint32_t>> &levels, const std::string &what) {
    ASSERT_EQ(page.colours.size(), levels.size()) << what;
    for (size_t c = 0; c < levels.size(); ++c)
        EXPECT_EQ(page.colours[c], levels[c]) << what << ", colour " << c;
}

// A PDF page through pdftopdf, gstoraster and the filter, as cupsfilter runs a queue's chain with the
// test PPD (which names the filter, the CMYK sample screenset and the samples' folder for jobs to
// choose from); the contone raster of the same chain without the filter, screened by `tessera screen`,
// gives the same levels.
TEST_F(RasterToTessera, PdfPageThroughGstorasterEqualsTesseraScreen) {
    const std::string serverBin = TESSERA_CUPS_SERVERBIN;
    if (!executable(TESSERA_CUPSFILTER) || !executable(serverBin + "/filter/gstoraster") || !executable(TESSERA_GS))
        GTEST_SKIP() << "cupsfilter, gstoraster or gs is not installed (tools/install-deps.sh installs cups, "
                        "cups-filters and ghostscript)";
    const std::string pdf = file("page.pdf");
    ProgramRun made = runProgram({TESSERA_GS, "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                                  "-sOutputFile=" + pdf, TESSERA_SOURCE_DIR "/tests/cups/test_page.ps"},
                                 {}, "", file("gs.out"));
    ASSERT_EQ(made.status, 0) << made.err;
    // cupsfilter runs the filters of its ServerBin folder: the system's, and this build's filter.
    std::filesystem::create_directories(file("serverbin/filter"));
    for (const char *name : {"pdftopdf", "gstoraster"})
        std::filesystem::create_symlink(serverBin + "/filter/" + name, file("serverbin/filter/") + name);
    std::filesystem::create_symlink(RASTERTOTESSERA, file("serverbin/filter/rastertotessera"));
    tessera::testing::writeFile(file("cups-files.conf"), "ServerBin " + file("serverbin") + "\n");

    struct Case {
        const char *colourModel;
        const char *screenset;          // given as tessera-screenset when not the PPD's "cmyk"
        std::vector<uint64_t> channels; // also given as tessera-channels when not the default
        cups_cspace_t space;
        cups_order_t order;
        uint32_t bits;
    };
    const Case cases[] = {
        {"CMYK", "cmyk", {0, 1, 2, 3}, CUPS_CSPACE_CMYK, CUPS_ORDER_CHUNKED, 8},
        {"CMYKPlanar", "cmyk", {0, 1, 2, 3}, CUPS_CSPACE_CMYK, CUPS_ORDER_PLANAR, 8},
        {"Gray16", "quantize", {0}, CUPS_CSPACE_SW, CUPS_ORDER_CHUNKED, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.colourModel);
        std::vector<std::string> chain{TESSERA_CUPSFILTER,
                                       "-c",
                                       file("cups-files.conf"),
                                       "-p",
                                       TESSERA_CUPS_TEST_PPD,
                                       "-o",
                                       std::string("ColorModel=") + c.colourModel};
        if (c.channels.size() == 1) chain.insert(chain.end(), {"-o", "tessera-channels=" + channelText(c.channels)});
        if (std::string(c.screenset) != "cmyk")
            chain.insert(chain.end(), {"-o", std::string("tessera-screenset=") + c.screenset});
        std::vector<std::string> contoneChain = chain, screenChain = chain;
        contoneChain.insert(contoneChain.end(), {"-m", "application/vnd.cups-raster", pdf});
        screenChain.insert(screenChain.end(), {"-e", "-m", "printer/tessera", pdf});
        ProgramRun contoneRun = runProgram(contoneChain, {}, "", file("contone.ras"));
        ASSERT_EQ(contoneRun.status, 0) << contoneRun.err;
        ProgramRun screenRun = runProgram(screenChain, {}, "", file("screened.ras"));
        ASSERT_EQ(screenRun.status, 0) << screenRun.err;
        EXPECT_NE(screenRun.err.find("rastertotessera"), std::string::npos) << "the chain ran without the filter";

        const std::vector<Page> contone = readRaster(file("contone.ras"));
        const std::vector<Page> screened = readRaster(file("screened.ras"));
        ASSERT_EQ(contone.size(), 1u);
        ASSERT_EQ(screened.size(), 1u);
        const cups_page_header2_t &in = contone[0].header, &out = screened[0].header;
        EXPECT_EQ(in.cupsWidth, 200u);
        EXPECT_EQ(in.cupsHeight, 150u);
        EXPECT_EQ(in.cupsColorSpace, c.space);
        EXPECT_EQ(in.cupsColorOrder, c.order);
        EXPECT_EQ(in.cupsBitsPerColor, c.bits);
        EXPECT_EQ(out.cupsWidth, in.cupsWidth);
        EXPECT_EQ(out.cupsHeight, in.cupsHeight);
        EXPECT_EQ(out.cupsColorSpace, in.cupsColorSpace);
        EXPECT_EQ(out.cupsColorOrder, in.cupsColorOrder);
        EXPECT_EQ(out.cupsBitsPerColor, 2u);
        expectSameLevels(screened[0], tesseraLevels(kSamples + c.screenset, contone[0], c.channels, work.path()),
                         "screened page");
    }
}

// Every accepted colour space at 8 and 16 bits, written chunky, banded and planar (from a file and
// from standard input): two pages of different sizes each, levels equal to `tessera screen`'s, packed
// at 1, 2 or 8 bits as CUPS packs them.
TEST_F(RasterToTessera, LevelsEqualTesseraScreenInEveryColourOrder) {
    ScreensetDir mixed; // channel 0: levels 0-3, 3: levels 0-7
    tessera::clitest::writeMixedScreenset(mixed);
    struct Case {
        const char *what;
        cups_cspace_t space;
        uint32_t colours, bits;
        std::string screenset;          // a sample's name for the job, or a path for the PPD
        std::vector<uint64_t> channels; // empty: the default, colour c through channel c
        uint32_t levelBits;             // bits per colour of the banded and planar pages
        uint32_t chunkyBits;            // and of the chunky page, with its CUPS pixel size
        uint32_t chunkyBitsPerPixel;
        std::string ppdChannels; // *cupsTesseraChannels of the queue, "" for none
    };
    const Case cases[] = {
        {"CMYK 8 bits", CUPS_CSPACE_CMYK, 4, 8, "cmyk", {}, 2, 2, 8, ""},
        {"KCMY 16 bits mapped to CMYK", CUPS_CSPACE_KCMY, 4, 16, "cmyk", {3, 0, 1, 2}, 2, 2, 8, ""},
        {"CMY 8 bits binary: 0CMY nibbles", CUPS_CSPACE_CMY, 3, 8, "corla_binary", {0, 1, 0}, 1, 1, 4, ""},
        {"CMY 16 bits: 00CCMMYY", CUPS_CSPACE_CMY, 3, 16, "quantize", {0, 1, 0}, 2, 2, 8, ""},
        {"K 8 bits binary, channel from the PPD", CUPS_CSPACE_K, 1, 8, "corla_binary", {1}, 1, 1, 1, "1"},
        {"sGray 16 bits (light)", CUPS_CSPACE_SW, 1, 16, "quantize", {}, 2, 2, 2, ""},
        {"W 8 bits (light)", CUPS_CSPACE_W, 1, 8, "vitra4", {1}, 2, 2, 2, ""},
        {"Device2 with levels up to 7 (PPD)", CUPS_CSPACE_DEVICE2, 2, 8, mixed.name(), {0, 3}, 8, 8, 16, ""},
        {"Device5: no chunky pixel below 8 bits", CUPS_CSPACE_DEVICE5, 5, 8, "quantize", {0, 1, 0, 1, 0}, 2, 8, 40, ""},
    };
    bool fromFile = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint64_t> channels = c.channels;
        for (uint32_t k = static_cast<uint32_t>(channels.size()); k < c.colours; ++k)
            channels.push_back(k);
        const bool byName = c.screenset[0] != '/';
        std::string options = byName ? "tessera-screenset=" + c.screenset : "";
        std::string ppd;
        if (!byName) {
            ppd = queue("queue.ppd", "*cupsTesseraScreenset: \"" + c.screenset + "\"\n");
        } else if (!c.ppdChannels.empty()) {
            // The job names the screenset; the PPD's own screenset gives way to it, its channels apply.
            ppd = queue("queue.ppd", "*cupsTesseraScreensetDir: \"" + kSamples + "\"\n*cupsTesseraScreenset: \"" +
                                         kSamples + "quantize\"\n*cupsTesseraChannels: \"" + c.ppdChannels + "\"\n");
        }
        if (c.ppdChannels.empty() && !c.channels.empty()) options += " tessera-channels=" + channelText(c.channels);
        const std::string screenset = byName ? kSamples + c.screenset : c.screenset;
        const std::vector<Page> chunky = {contonePage(c.space, c.colours, CUPS_ORDER_CHUNKED, c.bits, 61, 37, 1),
                                          contonePage(c.space, c.colours, CUPS_ORDER_CHUNKED, c.bits, 34, 29, 2)};
        std::vector<std::vector<std::vector<uint32_t>>> expected;
        for (const Page &page : chunky)
            expected.push_back(tesseraLevels(screenset, page, channels, work.path()));

        for (cups_order_t order : {CUPS_ORDER_CHUNKED, CUPS_ORDER_BANDED, CUPS_ORDER_PLANAR}) {
            SCOPED_TRACE("order " + std::to_string(order));
            writeRaster(file("contone.ras"), {inOrder(chunky[0], order), inOrder(chunky[1], order)});
            const ProgramRun run = filter(options, file("contone.ras"), file("levels.ras"), fromFile, ppd);
            fromFile = !fromFile;
            ASSERT_EQ(run.status, 0) << run.err;
            const std::vector<Page> pages = readRaster(file("levels.ras"));
            ASSERT_EQ(pages.size(), 2u) << run.err;
            for (size_t p = 0; p < pages.size(); ++p) {
                const cups_page_header2_t &h = pages[p].header;
                const uint32_t width = chunky[p].header.cupsWidth;
                EXPECT_EQ(h.cupsWidth, width);
                EXPECT_EQ(h.cupsHeight, chunky[p].header.cupsHeight);
                EXPECT_EQ(h.cupsColorSpace, c.space);
                EXPECT_EQ(h.cupsColorOrder, order);
                EXPECT_EQ(h.cupsNumColors, c.colours);
                if (order == CUPS_ORDER_CHUNKED) {
                    EXPECT_EQ(h.cupsBitsPerColor, c.chunkyBits);
                    EXPECT_EQ(h.cupsBitsPerPixel, c.chunkyBitsPerPixel);
                    EXPECT_EQ(h.cupsBytesPerLine, (width * c.chunkyBitsPerPixel + 7) / 8);
                } else {
                    EXPECT_EQ(h.cupsBitsPerColor, c.levelBits);
                    EXPECT_EQ(h.cupsBitsPerPixel, c.levelBits);
                    const uint32_t part = (width * c.levelBits + 7) / 8;
                    EXPECT_EQ(h.cupsBytesPerLine, order == CUPS_ORDER_BANDED ? part * c.colours : part);
                }
                expectSameLevels(pages[p], expected[p], "page " + std::to_string(p + 1));
            }
        }
    }
}

// A stream cut inside a page's lines or inside a header, CUPS raster or PWG raster: exit 1 with an
// ERROR: line, and the output holds exactly the pages before the cut, each whole.
TEST_F(RasterToTessera, TruncatedStreamFailsWithoutAPageCutShort) {
    const std::vector<Page> pages = {contonePage(CUPS_CSPACE_CMYK, 4, CUPS_ORDER_CHUNKED, 8, 53, 41, 3),
                                     contonePage(CUPS_CSPACE_CMYK, 4, CUPS_ORDER_CHUNKED, 8, 40, 30, 4)};
    const std::string options = "tessera-screenset=cmyk";
    for (cups_mode_t mode : {CUPS_RASTER_WRITE, CUPS_RASTER_WRITE_PWG}) {
        SCOPED_TRACE(mode == CUPS_RASTER_WRITE ? "CUPS raster" : "PWG raster");
        writeRaster(file("whole.ras"), pages, mode);
        writeRaster(file("first.ras"), {pages[0]}, mode);
        const std::string whole = tessera::testing::readFile(file("whole.ras"));
        const size_t firstEnds = std::filesystem::file_size(file("first.ras"));
        ASSERT_EQ(whole.compare(0, firstEnds, tessera::testing::readFile(file("first.ras"))), 0);

        const ProgramRun full = filter(options, file("whole.ras"), file("reference.ras"));
        ASSERT_EQ(full.status, 0) << full.err;
        const std::vector<Page> reference = readRaster(file("reference.ras"));
        ASSERT_EQ(reference.size(), 2u);

        struct Cut {
            size_t at;
            size_t pagesKept;
        };
        const Cut cuts[] = {{3, 0},
                            {firstEnds / 2, 0},
                            {firstEnds + 100, 1},
                            {firstEnds + sizeof(cups_page_header2_t) - 1, 1},
                            {whole.size() - 1, 1}};
        for (const Cut &cut : cuts) {
            SCOPED_TRACE("cut after byte " + std::to_string(cut.at));
            tessera::testing::writeFile(file("cut.ras"), whole.substr(0, cut.at));
            const ProgramRun run = filter(options, file("cut.ras"), file("levels.ras"), cut.at % 2 == 0);
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(run.err.find("ERROR: "), std::string::npos) << run.err;
            const std::vector<Page> kept = readRaster(file("levels.ras"));
            ASSERT_EQ(kept.size(), cut.pagesKept) << run.err;
            for (size_t p = 0; p < kept.size(); ++p)
                expectSameLevels(kept[p], reference[p].colours, "page kept");
        }
    }
}

// Headers, settings and screens the filter cannot use are refused with an ERROR: line that names the
// problem and exit 1, before any page is written.
TEST_F(RasterToTessera, RefusesWhatItCannotScreenBeforeWritingAPage) {
    const cups_page_header2_t good = contoneHeader(CUPS_CSPACE_CMYK, 4, CUPS_ORDER_CHUNKED, 8, 20, 10);
    const std::string goodPixels(size_t{good.cupsBytesPerLine} * good.cupsHeight, '\x40');
    const std::string cmyk = "tessera-screenset=cmyk";
    struct Case {
        const char *what;
        std::function<void(cups_page_header2_t &)> change; // of the good header
        std::string options;
        const char *message;
        std::string ppd; // the queue's attribute lines; "" for the samples queue
    };
    const Case cases[] = {
        {"RGB",
         [](cups_page_header2_t &h) {
             h.cupsColorSpace = CUPS_CSPACE_RGB;
             h.cupsNumColors = 3;
         },
         cmyk, "cupsColorSpace 1 is not one", ""},
        // libcups itself refuses some headers; the filter then cannot tell them from a header cut short.
        {"12 bits",
         [](cups_page_header2_t &h) {
             h.cupsBitsPerColor = 12;
             h.cupsBitsPerPixel = 48;
         },
         cmyk, "a header that libcups cannot read", ""},
        {"colour order 3", [](cups_page_header2_t &h) { h.cupsColorOrder = static_cast<cups_order_t>(3); }, cmyk,
         "cupsColorOrder 3", ""},
        {"a byte per line too many", [](cups_page_header2_t &h) { h.cupsBytesPerLine += 1; }, cmyk,
         "a header that libcups cannot read", ""},
        {"a byte per line too many, banded",
         [](cups_page_header2_t &h) {
             h.cupsColorOrder = CUPS_ORDER_BANDED;
             h.cupsBitsPerPixel = 8;
             h.cupsBytesPerLine += 1;
         },
         cmyk, "cupsBytesPerLine 81 should be 80", ""},
        {"bits per pixel of banded lines", [](cups_page_header2_t &h) { h.cupsColorOrder = CUPS_ORDER_BANDED; }, cmyk,
         "cupsBitsPerPixel 32 should be 8", ""},
        {"three colours in CMYK", [](cups_page_header2_t &h) { h.cupsNumColors = 3; }, cmyk, "cupsNumColors 3", ""},
        {"width above the library's", [](cups_page_header2_t &h) { h.cupsWidth = 1000001; }, cmyk, "cupsWidth 1000001",
         ""},
        {"no screenset", nullptr, "tessera-channels=0,1,2,3", "no screenset", ""},
        {"channel list with a letter", nullptr, cmyk + " tessera-channels=0,1,x,3", "tessera-channels '0,1,x,3'", ""},
        {"two channels for four colours", nullptr, cmyk + " tessera-channels=0,1", "names 2 channels for 4 colours",
         ""},
        {"a channel the screenset lacks", nullptr, cmyk + " tessera-channels=0,1,2,9", "TesseraErrBadChannel", ""},
        {"a screenset that is no directory", nullptr, "tessera-screenset=config.txt", "TesseraErrInvalidArgument",
         "*cupsTesseraScreensetDir: \"" + kSamples + "cmyk\"\n"},
        {"VARIAN at 16 bits",
         [](cups_page_header2_t &h) { h = contoneHeader(CUPS_CSPACE_K, 1, CUPS_ORDER_CHUNKED, 16, 20, 10); },
         "tessera-screenset=varian4", "the screen takes 8 bits per colour", ""},
        {"a start-up file that is missing", nullptr, "", "start-up file",
         "*cupsTesseraScreenset: \"" + kSamples + "cmyk\"\n*cupsTesseraStartup: \"" + kSamples + "missing.toml\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        cups_page_header2_t header = good;
        if (c.change) c.change(header);
        writeRawRaster(file("page.ras"), header, goodPixels + goodPixels);
        const ProgramRun run = filter(c.options, file("page.ras"), file("levels.ras"), true,
                                      c.ppd.empty() ? "" : queue("queue.ppd", c.ppd));
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(std::string("ERROR: ") + (c.change ? "page 1: " : "")), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(readRaster(file("levels.ras")).empty());
    }

    tessera::testing::writeFile(file("text.ras"), "not a raster stream");
    EXPECT_NE(filter(cmyk, file("text.ras"), file("levels.ras")).err.find("ERROR: the input is not a CUPS or PWG"),
              std::string::npos);
    writeRaster(file("empty.ras"), {});
    EXPECT_NE(filter(cmyk, file("empty.ras"), file("levels.ras")).err.find("ERROR: the raster stream holds no page"),
              std::string::npos);
    const ProgramRun usage = runProgram({RASTERTOTESSERA, "7", "tester", "title", "1"}, {}, "", file("levels.ras"));
    EXPECT_EQ(usage.status, 1);
    EXPECT_NE(usage.err.find("Usage: "), std::string::npos) << usage.err;
}

// A job chooses its screenset only by a plain name inside the queue's *cupsTesseraScreensetDir; any
// other form, and any name where the PPD gives no such folder, ends with an ERROR: line saying why and
// exit 1, before a page is written, even where the form leads to a real screenset.
TEST_F(RasterToTessera, JobChoosesOnlyAmongTheQueuesScreensets) {
    const std::string screens = file("screens");
    std::filesystem::create_directories(screens);
    for (const char *name : {"cmyk", "my-set_2.v1", ".hidden"})
        std::filesystem::create_directory_symlink(kSamples + "cmyk", screens + "/" + name);
    std::filesystem::create_directory_symlink(kSamples, screens + "/sub");
    const std::string choosing = queue("choosing.ppd", "*cupsTesseraScreensetDir: \"" + screens + "\"\n");
    const std::string fixed = queue("fixed.ppd", "*cupsTesseraScreenset: \"" + kSamples + "cmyk\"\n");
    writeRaster(file("page.ras"), {contonePage(CUPS_CSPACE_CMYK, 4, CUPS_ORDER_CHUNKED, 8, 20, 10, 5)});

    const char *notAName = "not a screenset name";
    struct Case {
        std::string screenset;
        const std::string &ppd;
        const char *refusal; // nullptr: the page is screened
    };
    const Case cases[] = {
        {"cmyk", choosing, nullptr},
        {"my-set_2.v1", choosing, nullptr},
        {"../screens/cmyk", choosing, notAName},
        {"..", choosing, notAName},
        {kSamples + "cmyk", choosing, notAName},
        {"sub/cmyk", choosing, notAName},
        {".hidden", choosing, notAName},
        {"cmyk", fixed, "the queue's PPD has no *cupsTesseraScreensetDir"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.screenset + (&c.ppd == &fixed ? " without a screenset folder" : ""));
        const ProgramRun run =
            filter("tessera-screenset=" + c.screenset, file("page.ras"), file("levels.ras"), true, c.ppd);
        if (c.refusal == nullptr) {
            EXPECT_EQ(run.status, 0) << run.err;
            EXPECT_NE(run.err.find("'" + screens + "/" + c.screenset + "'"), std::string::npos) << run.err;
            EXPECT_EQ(readRaster(file("levels.ras")).size(), 1u);
        } else {
            EXPECT_EQ(run.status, 1);
            EXPECT_NE(
                run.err.find("ERROR: the job option tessera-screenset '" + c.screenset + "' is refused: " + c.refusal),
                std::string::npos)
                << run.err;
            EXPECT_TRUE(readRaster(file("levels.ras")).empty());
        }
    }
}

// The start-up file says where the library writes its trace: the queue's *cupsTesseraStartup applies,
// while a job's tessera-startup is ignored with an INFO: line and the job still prints.
TEST_F(RasterToTessera, StartupFileComesOnlyFromTheQueue) {
    const std::string startup = file("startup.toml");
    tessera::testing::writeFile(startup, "debugFilename = '" + file("trace.txt") + "'\ndebug = 'calls'\n");
    writeRaster(file("page.ras"), {contonePage(CUPS_CSPACE_CMYK, 4, CUPS_ORDER_CHUNKED, 8, 20, 10, 6)});

    const ProgramRun fromJob =
        filter("tessera-screenset=cmyk tessera-startup=" + startup, file("page.ras"), file("levels.ras"));
    EXPECT_EQ(fromJob.status, 0) << fromJob.err;
    EXPECT_NE(fromJob.err.find("INFO: the job option tessera-startup '" + startup + "' is ignored"), std::string::npos)
        << fromJob.err;
    EXPECT_EQ(readRaster(file("levels.ras")).size(), 1u);
    EXPECT_FALSE(std::filesystem::exists(file("trace.txt")));

    const std::string ppd = queue("startup.ppd", "*cupsTesseraScreenset: \"" + kSamples + "cmyk\"\n" +
                                                     "*cupsTesseraStartup: \"" + startup + "\"\n");
    const ProgramRun fromQueue = filter("", file("page.ras"), file("levels.ras"), true, ppd);
    EXPECT_EQ(fromQueue.status, 0) << fromQueue.err;
    EXPECT_EQ(fromQueue.err.find("is ignored"), std::string::npos) << fromQueue.err;
    EXPECT_NE(tessera::testing::readFile(file("trace.txt")).find("TesseraPageBegin called"), std::string::npos);
}

// A page of 20,000 lines comes through a pipe and goes out with no more memory than a page of 64 lines
// takes: the filter holds a fixed number of lines per colour, never the page (80 MB of contone, 20 MB
// of levels), and the screened page it writes is whole.
TEST_F(RasterToTessera, PageStreamsThroughInAFixedNumberOfLines) {
    const std::string options = "tessera-screenset=quantize tessera-channels=0,1,0,1";
    const uint32_t width = 1000;
    auto run = [&](uint32_t height) {
        cups_page_header2_t header = contoneHeader(CUPS_CSPACE_CMYK, 4, CUPS_ORDER_CHUNKED, 8, width, height);
        return runProgram(
            {RASTERTOTESSERA, "7", "tester", "title", "1", options},
            {"TMPDIR=" + work.path().string(), "PPD=" + samplesQueue}, "", file("levels.ras"), [&](int fd) {
                cups_raster_t *raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
                cupsRasterWriteHeader2(raster, &header);
                std::vector<uint8_t> line(header.cupsBytesPerLine);
                for (uint32_t y = 0; y < height; ++y) {
                    for (size_t i = 0; i < line.size(); ++i)
                        line[i] = static_cast<uint8_t>(i * 7 + y);
                    if (cupsRasterWritePixels(raster, line.data(), static_cast<unsigned>(line.size())) != line.size())
                        break;
                }
                cupsRasterClose(raster);
            });
    };
    const ProgramRun small = run(64);
    ASSERT_EQ(small.status, 0) << small.err;
    const uint32_t height = 20000;
    const ProgramRun tall = run(height);
    ASSERT_EQ(tall.status, 0) << tall.err;
    // Chunky CMYK at 2 bits: one byte per pixel.
    EXPECT_EQ(std::filesystem::file_size(file("levels.ras")),
              4 + sizeof(cups_page_header2_t) + uint64_t{width} * height);
    EXPECT_LT(tall.maxResidentKb - small.maxResidentKb, 8 * 1024)
        << "peak memory " << small.maxResidentKb << " KB for 64 lines, " << tall.maxResidentKb << " KB for " << height;
}

} // namespace
} // namespace tessera::cupstest
