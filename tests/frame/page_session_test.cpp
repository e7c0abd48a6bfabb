// Page sessions through the exported functions: every screen type, every sample screenset and every
// threshold pass streamed in bands of any height gives the whole-raster request byte for byte, with
// the lag the header states; a long page holds a fixed number of bytes; bad use gets its code and
// changes nothing; pages move between threads, wait for a slot, and release everything however they end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>

#include "frame/context.h"
#include "frame/platform.h"
#include "page_support.h"
#include "screenset/data_decode.h"
#include "support/library_fixture.h"
#include "support/screenset_builder.h"

namespace tessera::testing {
namespace {

// Defined ahead of kStartup because kStartup is read through it while the test binary starts up;
// variables at this scope in one source file are initialised in the order they are written, so
// swapping the two would build the path from an unconstructed string.
const std::string kSamples = std::string(TESSERA_SOURCE_DIR) + "/samples";
const std::string kStartup = readFile(kSamples + "/startup.toml");

// The closing slash belongs to the name: tests append to such a name directly, as with "missing/"
// further down.
std::string sample(const std::string &name) { return kSamples + "/screensets/" + name + "/"; }

// Neither side is a multiple of the band heights or tile sizes used below, so bands and tiles end
// part way. In bands of 10 the 157 rows leave a last band of 7, and a tile 7 wide and 5 high is
// cut at 3 columns and 2 rows.
constexpr uint64_t kWidth = 101;
constexpr uint64_t kHeight = 157;

// A web table of 50 nozzle rows, each a slightly different curve, stored encrypted as the sample
// start-up file requires.
std::string webFile() {
    // The exponent runs from 0.80 to 0.96 and starts again every nine rows: row 10 has 10 % 9 = 1
    // and so 0.82. Rows 0 and 9 hold the same curve, but neighbouring rows differ, so a page that
    // reads the table one row off gives other pixels.
    std::vector<std::vector<float>> rows(50, std::vector<float>(256));
    for (size_t r = 0; r < rows.size(); ++r) {
        for (size_t v = 0; v < 256; ++v)
            rows[r][v] = std::pow(static_cast<float>(v) / 255.0f, 0.8f + 0.02f * static_cast<float>(r % 9));
    }
    const std::string plain = rawWebTable(rows);
    std::string container;
    // The encoder takes its settings from the running library, so a library must have started
    // before webFile is called. A failed encoding is reported but does not stop the test, which
    // then goes on with whatever the container holds.
    EXPECT_TRUE(encodeDataFile(libraryContext->settings, DataKind::Calibration,
                               reinterpret_cast<const uint8_t *>(plain.data()), plain.size(), container));
    return container;
}

// A square-root curve of 256 entries from 0 to 1: entry 64 is about 0.50, where a straight line
// would give 0.25. The table therefore changes the mid tones visibly, and a page that ignored it
// would not pass for one that used it.
std::string linFile() {
    std::vector<float> lin(256);
    for (int v = 0; v < 256; ++v)
        lin[v] = std::sqrt(static_cast<float>(v) / 255.0f);
    return textTable(lin);
}

// The number of levels goes with maxDrops: eight for 3 drops here, six where a channel of types_
// lowers maxDrops to 2, so change the two keys together. The text has no section header and must
// stand before the first [n] of a configuration, or its keys would belong to that channel alone.
constexpr const char *kBands = "maxDrops = 3\nscreenProportion = 0.95\n"
                               "dropLevels = [0.0, 0.0, 0.0, 0.4, 0.3, 0.7, 0.6, 1.0]\n";

// Threshold channels 0..7 with the first failed nozzle at rows 0, 1, 2, 3, 60, the page's last two
// rows and just below the page (channel 4 also on the web table); channel 8 without one, on the web
// table.
std::string failedChannels(const std::string &type) {
    // The order matters: failedLag in the banding test is indexed by the same channel numbers. The
    // last entry, kHeight, is one past the final row 156, and that channel is expected to add no
    // lag.
    const int64_t rows[] = {0, 1, 2, 3, 60, kHeight - 2, kHeight - 1, kHeight};
    std::string text = "maxChannel = 8\ncalibrationMethod = 'Mixed'\nscreenType = '" + type + "'\n" + kBands;
    for (int c = 0; c < 8; ++c)
        text += '[' + std::to_string(c) + "]\nfailedNozzles = [" + std::to_string(rows[c]) + ", 9]\n";
    return text + "[4]\nwebData = 'web.bin'\n[8]\nwebData = 'web.bin'\n";
}

// Fixture with one started library and a set of screenset directories that differ in which passes
// they switch on. The tests get at the passes by choosing a directory and a channel, so changing a
// configuration here also changes the lags the tests expect.
class PageSessions : public LibraryTest {
  protected:
    // The library has to start first, since webFile encodes with its settings. The fatal check on
    // the start result leaves before that call if the start failed, and GoogleTest then skips the
    // test body.
    void SetUp() override {
        library_ = std::make_unique<StartedLibrary>(kStartup);
        ASSERT_EQ(library_->startResult(), TesseraOk);
        const std::string web = webFile();
        types_.config(std::string("maxChannel = 3\ncalibrationMethod = 'Mixed'\n") + kBands +
                      "[0]\nscreenType = 'Sorrel'\n[1]\nscreenType = 'Userset'\nmaxDrops = 2\n"
                      "dropLevels = [0.0, 0.0, 0.0, 0.5, 0.5, 1.0]\n"
                      "[2]\nscreenType = 'Vitra'\nwebData = 'web.bin'\n[3]\nscreenType = 'Corla'\nlinData = 'lin.txt'\n");
        types_.write("web.bin", web);
        types_.write("lin.txt", linFile());
        across_.config(std::string("maxChannel = 1\nnozzlesInXDim = true\ntileCalibration = true\n"
                                   "calibrationMethod = 'Web'\nscreenType = 'Vitra'\n") +
                       kBands + "[0]\nwebData = 'web.bin'\n[1]\nwebData = 'web.bin'\n");
        across_.write("web.bin", web);
        // The extra keys go in front of failedChannels because that text ends inside a channel
        // section; put after it, they would apply to channel 8 only. The same holds for detail_
        // and every_.
        filter_.config("imageFiltering = true\n" + failedChannels("Vitra"));
        filter_.write("web.bin", web);
        detail_.config("detailScale = 0.9\n" + failedChannels("Corla"));
        detail_.write("web.bin", web);
        every_.config("imageFiltering = true\ndetailScale = 1.0\n" + failedChannels("Sorrel"));
        every_.write("web.bin", web);
        failed_.config(failedChannels("Userset"));
        failed_.write("web.bin", web);
        // A small plane tile whose sides divide neither the page nor 2^64, so an error in the tile
        // phase shows up. The level rises by one every 60 steps of k and by five per position,
        // modulo 4: k = 120 at position 1 gives (2 + 5) % 4 = 3.
        PlaneBinShape odd;
        odd.width = 7;
        odd.stride = 7;
        odd.height = 5;
        odd.droplets = {0.3, 0.6, 1.0};
        odd.level = [](int k, int position) { return static_cast<uint8_t>((k / 60 + position * 5) % 4); };
        planes_.config("maxChannel = 1\nmaxDrops = 3\n[0]\nscreenType = 'Varian'\nbinfile = 'odd.bin'\n"
                       "[1]\nscreenType = 'Hybra'\nbinfile = 'odd.bin'\n");
        planes_.write("odd.bin", planeBinFile(odd));
        decoherent_.config(std::string("maxChannel = 2\nscreenType = 'Vitra'\ndecoherenceLimit = 8\n"
                                       "imageFiltering = true\ndetailScale = 1.0\n") +
                           kBands + "[1]\nfailedNozzles = [70]\n");
    }
    // Drops the library before the base class cleans up and while the screenset directories still
    // exist. Resetting an empty pointer does nothing, so a test may drop library_ itself and start
    // another.
    void TearDown() override {
        library_.reset();
        LibraryTest::TearDown();
    }

    std::unique_ptr<StartedLibrary> library_;
    // These are destroyed before library_, as members go in reverse order of declaration; only the
    // reset in TearDown makes the library go first.
    ScreensetDir types_, planes_, across_, filter_, detail_, every_, failed_, decoherent_;
};

// One request to stream, with the lag the page is expected to state for it. The same scene and
// options also go to the whole-raster call, which supplies the expected bytes.
struct PageCase {
    std::string what;
    std::string screenset;
    ScreenOptions options;
    uint64_t bits;
    uint64_t lag; // kHeight for a whole-page screen
};

// Takes the options by value and returns the changed copy, so it can wrap a pageOptions call in
// place. The arguments are alignment, offset, then axis.
ScreenOptions withNozzles(ScreenOptions options, int32_t align, int64_t offset, uint8_t inXDim) {
    options.nozzleAlign = align;
    options.nozzleOffset = offset;
    options.nozzlesInXDim = inXDim;
    return options;
}

// Band heights drawn from 1, 2, 3, 7, 64 and the rows left.
std::function<uint64_t(uint64_t)> randomBands(uint32_t seed) {
    // The generator is shared because std::function copies its target: with a generator held by
    // value, each copy would replay the same heights. The draws carry on from one page to the
    // next, so a case run alone sees other bands than in the full run. There is no locking, so
    // threads need a function each.
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine](uint64_t left) {
        const uint64_t heights[] = {1, 2, 3, 7, 64, left};
        // Cutting to the rows left keeps the last band inside the page: with 5 rows left, a draw
        // of 64 gives 5. As long as rows are left the height is at least 1, so a page makes
        // progress on each call.
        return std::min(left, heights[std::uniform_int_distribution<int>(0, 5)(*engine)]);
    };
}

TEST_F(PageSessions, BandsOfAnyHeightGiveTheWholeRasterWithTheStatedLag) {
    std::vector<PageCase> cases;
    // Adds one case per depth in bits, taking lag8 for 8-bit pages and lag16 for the others, since
    // some passes run at one depth only and the two lags then differ.
    auto add = [&](std::string what, std::string set, ScreenOptions options, std::vector<uint64_t> bits,
                   uint64_t lag8, uint64_t lag16) {
        for (uint64_t b : bits)
            cases.push_back({what + (b == 16 ? " 16-bit" : ""), set, options, b, b == 8 ? lag8 : lag16});
    };
    // Every channel of every sample screenset, at 16 bits too where the engine takes them.
    std::vector<std::string> samples;
    for (const auto &entry : std::filesystem::directory_iterator(kSamples + "/screensets"))
        samples.push_back(entry.path().filename().string());
    // The directory iterator gives no fixed order; sorting keeps the cases, and so the random
    // bands each one draws, the same from run to run.
    std::sort(samples.begin(), samples.end());
    // Without this check a wrong sample path would leave the loop below with nothing to do and the
    // test would still pass.
    ASSERT_FALSE(samples.empty());
    for (const std::string &name : samples) {
        ScreenInfo info{};
        // The first channel the query refuses ends the loop, so the channel count need not be
        // known here. It also means that channels after a gap are not tested.
        for (uint64_t c = 0; TesseraQueryScreen(sample(name).c_str(), c, &info) == TesseraOk; ++c) {
            // Screen types 1 and 2 are streamed at 8 bits only; the varian4 and hybra4 samples
            // refuse 16 bits, as the next test checks.
            const bool planes = info.screenType == 1 || info.screenType == 2;
            // The origin moves with the channel, for example 5 and 58 for channel 2, so the
            // samples do not all start at the corner of their tile or matrix. No sample screenset
            // is expected to lag.
            add(name + " channel " + std::to_string(c), sample(name), pageOptions(c, 3 + c, 29 * c),
                planes ? std::vector<uint64_t>{8} : std::vector<uint64_t>{8, 16}, 0, 0);
        }
    }
    // A 64-bit coordinate that starts at UINT64_MAX - 3 wraps to 0 on its fourth step, well inside
    // the page. These cases check that the bands agree with the whole raster across that point.
    add("varian4 origin near 2^64", sample("varian4"), pageOptions(0, 1, UINT64_MAX - 3), {8}, 0, 0);
    add("VARIAN on an odd tile", planes_.name(), pageOptions(0, 3, 1), {8}, 0, 0);
    // The odd tile makes the wrap matter: 2^64 leaves a remainder of 2 by 7 and 1 by 5, so a
    // coordinate reduced after wrapping falls on another cell than one reduced before it.
    add("VARIAN on an odd tile, origin near 2^64", planes_.name(), pageOptions(0, 3, UINT64_MAX - 3), {8}, 0, 0);
    add("HYBRA on an odd tile, not serpentine", planes_.name(), pageOptions(1), {8}, 0, 0);
    add("vitra4 origin near 2^64", sample("vitra4"), pageOptions(1, 2, UINT64_MAX - 3), {8}, 0, 0);
    add("Sorrel", types_.name(), pageOptions(0, 4, 4), {8, 16}, 0, 0);
    add("Userset", types_.name(), pageOptions(1), {8, 16}, 0, 0);
    // The web table has 50 rows and the page is longer than that both ways, so these cases also
    // cover what happens past the end of the table, from different alignments and offsets.
    add("web rows", types_.name(), withNozzles(pageOptions(2, 0, 3), 1, 0, 0), {8}, 0, 0);
    add("web rows at the far end", types_.name(), withNozzles(pageOptions(2), 2, -7, 0), {8}, 0, 0);
    add("calibration table", types_.name(), pageOptions(3, 9, 2), {8}, 0, 0);
    add("web along x", across_.name(), withNozzles(pageOptions(0), 1, 0, 0), {8}, 0, 0);
    add("web along x from an offset", across_.name(), withNozzles(pageOptions(0, 7, 0), 0, 30, 0), {8}, 0, 0);
    // Passes 1 for nozzlesInXDim where the two cases above pass 0, on a screenset whose
    // configuration already sets that key to true.
    add("web along y by the request", across_.name(), withNozzles(pageOptions(1), 2, 3, 1), {8}, 0, 0);

    // Each failed-nozzle channel (row 0, 1, 2, 3, 60, last but one, last, below the page) under each set
    // of passes; the web channel 8 without a failed nozzle.
    const uint64_t failedLag[] = {2, 2, 2, 2, 2, 2, 2, 0};
    for (uint64_t c = 0; c < 9; ++c) {
        // The array has eight entries, so channel 8 must not index it.
        const uint64_t nozzle = c < 8 ? failedLag[c] : 0;
        const std::string ch = " channel " + std::to_string(c);
        add("failed nozzle" + ch, failed_.name(), pageOptions(c, 1, 2), {8, 16}, nozzle, nozzle);
        add("filter" + ch, filter_.name(), pageOptions(c), {8, 16}, 2 + nozzle, 2 + nozzle);
        // The detail pass leaves the third channel and 16-bit pages alone.
        add("detail" + ch, detail_.name(), pageOptions(c, 0, 5), {8, 16}, (c == 2 ? 0 : 2) + nozzle, nozzle);
        // The lags of the passes add up. At 8 bits channel 4 has 2 for the filter, 2 for the
        // detail pass and 2 for the nozzle, 6 in all; channel 2 lacks the detail pass and has 4;
        // channel 7 lacks the nozzle and has 4. At 16 bits channel 4 has 2 + 2 = 4.
        add("every pass" + ch, every_.name(), pageOptions(c, 11, 0), {8, 16}, (c == 2 ? 2 : 4) + nozzle, 2 + nozzle);
    }
    for (uint64_t c = 0; c < 3; ++c) {
        // Decoherence makes an 8-bit page wait for all its rows, which the table writes as a lag
        // of kHeight. At 16 bits only the other passes count: 2 for the filter, and 2 more on
        // channel 1, whose failed nozzle at row 70 lies on the page.
        add("decoherence channel " + std::to_string(c), decoherent_.name(), pageOptions(c), {8, 16}, kHeight,
            c == 1 ? 4 : 2);
    }

    // The last two are the extremes: with rows of one the page has to carry its state over 157
    // calls and hold each lagging row through several of them, while one band carries nothing
    // over.
    const std::vector<std::pair<std::string, std::function<uint64_t(uint64_t)>>> bandings = {
        {"random 1", randomBands(1)},
        {"random 2", randomBands(2)},
        {"random 3", randomBands(3)},
        {"rows of one", [](uint64_t) { return uint64_t{1}; }},
        {"one band", [](uint64_t left) { return left; }}};
    for (const PageCase &c : cases) {
        const std::vector<uint8_t> pixels = scene(kWidth, kHeight, c.bits);
        int32_t code = -1;
        const std::vector<uint8_t> whole = screenWhole(c.screenset, c.options, kWidth, kHeight, c.bits, pixels, &code);
        // A refused whole raster would leave nothing to compare with. This check is fatal and ends
        // the test, so later cases do not run; the comparisons below only record a failure and go
        // on.
        ASSERT_EQ(code, TesseraOk) << c.what;
        for (const auto &[banding, heights] : bandings) {
            const StreamedPage page = streamPage(c.screenset, c.options, kWidth, kHeight, c.bits, pixels, heights);
            ASSERT_EQ(page.code, TesseraOk) << c.what << ", " << banding;
            EXPECT_EQ(page.info.lagRows, c.lag) << c.what;
            // A page that waits for all its rows must say so in its flag as well as by a lag equal
            // to the height; the two are checked against each other.
            EXPECT_EQ(page.info.wholePage, c.lag == kHeight ? 1 : 0) << c.what;
            EXPECT_TRUE(page.rows == whole) << c.what << ", " << banding;
        }
    }
}

TEST_F(PageSessions, BeginRefusesWhatTheWholeRasterRefusesWithItsCode) {
    // Each refusal comes from something left out: channel 1 has no section and no screen type, and
    // channel 2 names a plane screen without its binfile. Channel 0 is complete, so the file as a
    // whole still loads.
    ScreensetDir odd;
    odd.config("maxChannel = 2\n[0]\nscreenType = 'Quantize'\nmaxDrops = 1\n[2]\nscreenType = 'Varian'\n");
    struct Case {
        std::string screenset;
        uint64_t channel, bits;
        int32_t code;
    };
    const Case cases[] = {{sample("varian4"), 0, 16, TesseraErrUnsupported},
                          {sample("hybra4"), 1, 16, TesseraErrUnsupported},
                          {sample("varian4"), 2, 8, TesseraErrBadChannel},
                          {odd.name(), 1, 8, TesseraErrUnknownScreenType},
                          {odd.name(), 2, 8, TesseraErrNoDataFile},
                          {odd.name() + "missing/", 0, 8, TesseraErrInvalidArgument}};
    for (const Case &c : cases) {
        const ScreenOptions options = pageOptions(c.channel);
        const std::vector<uint8_t> pixels = scene(8, 4, c.bits);
        // Starts at -1 so that a helper which never stores a code cannot pass for one that does.
        int32_t whole = -1;
        screenWhole(c.screenset, options, 8, 4, c.bits, pixels, &whole);
        EXPECT_EQ(whole, c.code) << c.screenset << " " << c.channel;
        // Starts as a non-null pointer, so the check for null below proves that the failed call
        // cleared it. The value is only a marker and must not be used as a page.
        TesseraPage *page = reinterpret_cast<TesseraPage *>(&whole);
        EXPECT_EQ(TesseraPageBegin(c.screenset.c_str(), &options, 8, 4, c.bits, &page), c.code) << c.screenset;
        EXPECT_EQ(page, nullptr);
    }
}

// A live page half way through; every bad call returns its code, leaves the page as it was, and the
// page then completes as the whole raster.
TEST_F(PageSessions, BadUseGetsItsCodeAndChangesNothing) {
    // Channel 4 of this set has every pass on and its failed nozzle at row 60, so the page holds
    // back rows when the bad calls arrive and any change to them would show in the final
    // comparison.
    const std::string set = every_.name();
    const ScreenOptions options = pageOptions(4);
    const std::vector<uint8_t> pixels = scene(kWidth, kHeight, 8);
    const std::vector<uint8_t> whole = screenWhole(set, options, kWidth, kHeight, 8, pixels);

    // A row spoils one argument and keeps the others valid, so the code can only come from that
    // one. The two flags say whether the options and the page pointer are passed at all.
    struct BeginCase {
        const char *what;
        const char *name; // null: the screenset
        bool options, page;
        uint64_t optionsSize, width, height, bits;
        int32_t code;
    };
    const BeginCase begins[] = {
        {"no page pointer", nullptr, true, false, 64, kWidth, kHeight, 8, TesseraErrInvalidArgument},
        {"no options", nullptr, false, true, 64, kWidth, kHeight, 8, TesseraErrInvalidArgument},
        {"no screenset name", "", true, true, 64, kWidth, kHeight, 8, TesseraErrInvalidArgument},
        {"options of the wrong size", nullptr, true, true, 63, kWidth, kHeight, 8, TesseraErrRecordSize},
        {"no width", nullptr, true, true, 64, 0, kHeight, 8, TesseraErrInvalidArgument},
        {"no height", nullptr, true, true, 64, kWidth, 0, 8, TesseraErrInvalidArgument},
        {"height over the limit", nullptr, true, true, 64, kWidth, 1000001, 8, TesseraErrInvalidArgument},
        {"12 bits", nullptr, true, true, 64, kWidth, kHeight, 12, TesseraErrInvalidArgument}};
    for (const BeginCase &c : begins) {
        // Works on a copy, so a wrong size set for one case does not reach the next.
        ScreenOptions o = options;
        o.size = c.optionsSize;
        TesseraPage *page = nullptr;
        EXPECT_EQ(TesseraPageBegin(c.name ? c.name : set.c_str(), c.options ? &o : nullptr, c.width, c.height, c.bits,
                                   c.page ? &page : nullptr),
                  c.code)
            << c.what;
        EXPECT_EQ(page, nullptr) << c.what;
    }

    TesseraPage *page = nullptr;
    ASSERT_EQ(TesseraPageBegin(set.c_str(), &options, kWidth, kHeight, 8, &page), TesseraOk);
    PageInfo info{};
    // The caller fills in the size before the query; a record that states another size is refused,
    // as the 32-byte one further down shows.
    info.size = sizeof info;
    ASSERT_EQ(TesseraPageQuery(page, &info), TesseraOk);
    ASSERT_EQ(info.lagRows, 6u);
    std::vector<uint8_t> rows;
    // Stops short of the failed nozzle at row 60, so that row and its neighbours arrive only after
    // all the bad calls.
    const uint64_t first = 50;
    std::vector<uint8_t> in(pixels.begin(), pixels.begin() + first * kWidth);
    // An output needs room for the band and the lag, because the last band also hands out the rows
    // held back before it.
    std::vector<uint8_t> out((first + 6) * kWidth);
    RasterDescriptor input{48, kWidth, first, kWidth, 8, in.data()};
    RasterDescriptor output{48, kWidth, first + 6, kWidth, 8, out.data()};
    uint64_t written = 0;
    ASSERT_EQ(TesseraPageScreen(page, &input, &output, &written), TesseraOk);
    rows.insert(rows.end(), out.begin(), out.begin() + written * kWidth);

    // The rest of the page as one band, and bad variants of it.
    std::vector<uint8_t> rest(pixels.begin() + first * kWidth, pixels.end());
    // With a lag of 6, the first 50 rows leave 44 handed out. The remaining 107 rows and the 6
    // held back make 113, the height given here, and 44 + 113 = 157.
    std::vector<uint8_t> restOut((kHeight - first + 6) * kWidth);
    const RasterDescriptor goodIn{48, kWidth, kHeight - first, kWidth, 8, rest.data()};
    const RasterDescriptor goodOut{48, kWidth, kHeight - first + 6, kWidth, 8, restOut.data()};
    // The function changes fresh copies of the two valid descriptors, so each case differs from a
    // good call in that one respect.
    struct ScreenCase {
        const char *what;
        std::function<void(RasterDescriptor &in, RasterDescriptor &out)> spoil;
        int32_t code;
    };
    // The case with too many rows raises both heights, so that the output still has room and only
    // the row count can be at fault. It also claims a row the input buffer does not have, so the
    // call has to refuse before it reads any.
    const ScreenCase screens[] = {
        {"input of the wrong size", [](auto &i, auto &) { i.size = 40; }, TesseraErrRecordSize},
        {"output of the wrong size", [](auto &, auto &o) { o.size = 0; }, TesseraErrRecordSize},
        {"input narrower than the page", [](auto &i, auto &) { i.width -= 1; }, TesseraErrInvalidArgument},
        {"output wider than the page", [](auto &, auto &o) { o.width += 1; }, TesseraErrInvalidArgument},
        {"input of another depth", [](auto &i, auto &) { i.bitsPerPixel = 16; }, TesseraErrInvalidArgument},
        {"output of another depth", [](auto &, auto &o) { o.bitsPerPixel = 16; }, TesseraErrInvalidArgument},
        {"no input rows", [](auto &i, auto &) { i.height = 0; }, TesseraErrInvalidArgument},
        {"input stride short of a row", [](auto &i, auto &) { i.stride -= 1; }, TesseraErrInvalidArgument},
        {"no input data", [](auto &i, auto &) { i.data = nullptr; }, TesseraErrInvalidArgument},
        {"no output data", [](auto &, auto &o) { o.data = nullptr; }, TesseraErrInvalidArgument},
        {"more rows than the page", [](auto &i, auto &o) { i.height += 1, o.height += 1; }, TesseraErrInvalidArgument},
        {"output short of the lag", [](auto &, auto &o) { o.height -= 1; }, TesseraErrInvalidArgument},
        {"output over the input", [](auto &i, auto &o) { o.data = static_cast<uint8_t *>(i.data) + 1; },
         TesseraErrInvalidArgument}};
    for (const ScreenCase &c : screens) {
        RasterDescriptor i = goodIn;
        RasterDescriptor o = goodOut;
        c.spoil(i, o);
        // Set to 7 so that the zero checked below must have been stored by the failed call.
        written = 7;
        EXPECT_EQ(TesseraPageScreen(page, &i, &o, &written), c.code) << c.what;
        EXPECT_EQ(written, 0u) << c.what;
        ASSERT_EQ(TesseraPageQuery(page, &info), TesseraOk);
        // The row count still stands at 50, so the refused band was not taken in part either.
        EXPECT_EQ(info.rowsIn, first) << c.what;
    }
    RasterDescriptor flushOut = goodOut;
    EXPECT_EQ(TesseraPageFlush(page, &flushOut, &written), TesseraErrInvalidArgument) << "flush before the last band";
    EXPECT_EQ(TesseraPageScreen(page, nullptr, &flushOut, &written), TesseraErrInvalidArgument);
    EXPECT_EQ(TesseraPageScreen(page, &goodIn, &flushOut, nullptr), TesseraErrInvalidArgument);
    PageInfo shortInfo{};
    shortInfo.size = 32;
    EXPECT_EQ(TesseraPageQuery(page, &shortInfo), TesseraErrRecordSize);

    RasterDescriptor i = goodIn;
    RasterDescriptor o = goodOut;
    // The same descriptors the cases were made from, now unspoiled, on the same page: this call
    // succeeds only if none of the refusals above left a trace.
    ASSERT_EQ(TesseraPageScreen(page, &i, &o, &written), TesseraOk);
    rows.insert(rows.end(), restOut.begin(), restOut.begin() + written * kWidth);
    // Complete before any flush, since the last band had room for the rows held back as well.
    EXPECT_TRUE(rows == whole);

    // Finished: no further rows, the flush hands out nothing; ended: every call gets 8.
    i.height = 1;
    EXPECT_EQ(TesseraPageScreen(page, &i, &o, &written), TesseraErrInvalidArgument) << "a band after the last";
    EXPECT_EQ(TesseraPageFlush(page, &o, &written), TesseraOk);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(TesseraPageEnd(page), TesseraOk);
    EXPECT_EQ(TesseraPageScreen(page, &i, &o, &written), TesseraErrInvalidArgument) << "after the end";
    EXPECT_EQ(TesseraPageFlush(page, &o, &written), TesseraErrInvalidArgument);
    EXPECT_EQ(TesseraPageQuery(page, &info), TesseraErrInvalidArgument);
    // Ending a page twice is refused, while ending a null page succeeds, so a caller can end a
    // page it never managed to begin without testing for it.
    EXPECT_EQ(TesseraPageEnd(page), TesseraErrInvalidArgument);
    EXPECT_EQ(TesseraPageEnd(nullptr), TesseraOk);
}

TEST_F(PageSessions, APageMovesBetweenThreadsOneCallAtATime) {
    const std::vector<uint8_t> pixels = scene(kWidth, kHeight, 8);
    for (const std::string &set : {every_.name(), sample("hybra4"), sample("varian4")}) {
        const ScreenOptions options = pageOptions(1);
        const std::vector<uint8_t> whole = screenWhole(set, options, kWidth, kHeight, 8, pixels);
        // Every band, and the flush, on a thread of its own.
        TesseraPage *moving = nullptr;
        ASSERT_EQ(TesseraPageBegin(set.c_str(), &options, kWidth, kHeight, 8, &moving), TesseraOk);
        PageInfo info{};
        info.size = sizeof info;
        ASSERT_EQ(TesseraPageQuery(moving, &info), TesseraOk);
        std::vector<uint8_t> rows;
        for (uint64_t y = 0; y < kHeight; y += 10) {
            // Joined at once, so no two calls on the page overlap, and the join also makes the
            // writes to rows visible to the next thread without a lock. A fatal check in here
            // leaves only this thread's function, not the test.
            std::thread([&] {
                const uint64_t band = std::min<uint64_t>(kHeight - y, 10);
                std::vector<uint8_t> in(pixels.begin() + y * kWidth, pixels.begin() + (y + band) * kWidth);
                std::vector<uint8_t> out((band + info.lagRows) * kWidth);
                RasterDescriptor input{48, kWidth, band, kWidth, 8, in.data()};
                RasterDescriptor output{48, kWidth, band + info.lagRows, kWidth, 8, out.data()};
                uint64_t written = 0;
                ASSERT_EQ(TesseraPageScreen(moving, &input, &output, &written), TesseraOk);
                rows.insert(rows.end(), out.begin(), out.begin() + written * kWidth);
            }).join();
        }
        // Starts at 1 only to enter the loop. A flush with nothing left reports 0 rows and ends
        // it, however many flushes of at most 16 rows that takes.
        for (uint64_t written = 1; written;) {
            std::thread([&] {
                std::vector<uint8_t> out(16 * kWidth);
                RasterDescriptor output{48, kWidth, 16, kWidth, 8, out.data()};
                ASSERT_EQ(TesseraPageFlush(moving, &output, &written), TesseraOk);
                rows.insert(rows.end(), out.begin(), out.begin() + written * kWidth);
            }).join();
        }
        EXPECT_EQ(TesseraPageEnd(moving), TesseraOk);
        EXPECT_TRUE(rows == whole) << set;
    }
}

// Pages of several channels and engines streamed on as many threads at once, sharing the screensets
// and their cache nodes, each equal to its whole raster.
TEST_F(PageSessions, ConcurrentPagesOnSeveralThreadsEachGiveTheirWholeRaster) {
    const std::vector<uint8_t> pixels = scene(kWidth, kHeight, 8);
    const std::vector<std::pair<std::string, uint64_t>> pages = {
        {every_.name(), 0}, {every_.name(), 4}, {every_.name(), 8}, {filter_.name(), 4},
        {sample("vitra4"), 1}, {sample("hybra4"), 0}, {sample("varian4"), 1}, {decoherent_.name(), 0}};
    // The expected rasters are made one after another before any thread starts, so they do not
    // depend on the concurrent work they are compared with.
    std::vector<std::vector<uint8_t>> wholes;
    for (const auto &[set, channel] : pages)
        wholes.push_back(screenWhole(set, pageOptions(channel), kWidth, kHeight, 8, pixels));
    // Sized in advance so that each thread writes to its own element and the vector never moves;
    // that is why no lock is needed.
    std::vector<StreamedPage> streamed(pages.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < pages.size(); ++i) {
        // The index is captured by value because the loop changes it while the threads run. It
        // also seeds the bands, which gives each thread a generator of its own.
        threads.emplace_back([&, i] {
            streamed[i] = streamPage(pages[i].first, pageOptions(pages[i].second), kWidth, kHeight, 8, pixels,
                                     randomBands(static_cast<uint32_t>(i)));
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(streamed[i].code, TesseraOk) << pages[i].first << " " << pages[i].second;
        EXPECT_TRUE(streamed[i].rows == wholes[i]) << pages[i].first << " " << pages[i].second;
    }
}

// With the one thread slot held elsewhere, a band gets 19 and is not taken; the page goes on afterwards.
TEST(PageSessionSlots, ABandWithoutASlotIsNotTakenAndMayBeRepeated) {
    StartedLibrary library(kStartup + "maxThreads = 1\n");
    ASSERT_EQ(library.startResult(), TesseraOk);
    const std::string set = sample("vitra4");
    const ScreenOptions options = pageOptions(0);
    const std::vector<uint8_t> pixels = scene(kWidth, 20, 8);
    const std::vector<uint8_t> whole = screenWhole(set, options, kWidth, 20, 8, pixels);
    TesseraPage *page = nullptr;
    // The test counts on this call giving its thread slot back when it returns; otherwise the
    // other thread could not claim the only one.
    ASSERT_EQ(TesseraPageBegin(set.c_str(), &options, kWidth, 20, 8, &page), TesseraOk);

    std::vector<uint8_t> in = pixels;
    std::vector<uint8_t> out(20 * kWidth);
    RasterDescriptor input{48, kWidth, 20, kWidth, 8, in.data()};
    RasterDescriptor output{48, kWidth, 20, kWidth, 8, out.data()};
    // Another thread holds the slot until told to give it back.
    std::mutex m;
    std::condition_variable cv;
    bool holding = false;
    bool release = false;
    // Until the join below, use only checks that do not return: leaving the test while this thread
    // is still joinable would end the whole process through std::terminate.
    std::thread holder([&] {
        int32_t slot;
        {
            // The slot is claimed under the library lock, and the inner scope gives that lock up
            // before the long wait, so the main thread meets a taken slot and not a held lock.
            platform::LockGuard guard(threadSlotTable->libraryLock);
            slot = claimThreadSlot(platform::currentThreadId());
        }
        std::unique_lock<std::mutex> lock(m);
        holding = true;
        cv.notify_all();
        // The wait lets go of m, which the main thread needs in order to see holding and to set
        // release. Testing the flag covers both a stray wake-up and a release set before the wait
        // began.
        cv.wait(lock, [&] { return release; });
        freeThreadSlot(slot);
    });
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return holding; });
    }
    uint64_t written = 5;
    EXPECT_EQ(TesseraPageScreen(page, &input, &output, &written), TesseraErrNoThreadSlot);
    EXPECT_EQ(written, 0u);
    // Non-null at first, so the null check below shows that the refused begin stored a null.
    TesseraPage *second = reinterpret_cast<TesseraPage *>(&written);
    EXPECT_EQ(TesseraPageBegin(set.c_str(), &options, kWidth, 20, 8, &second), TesseraErrNoThreadSlot);
    EXPECT_EQ(second, nullptr);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    // The notification alone is not enough: the slot is freed only after the other thread wakes,
    // so the retry has to wait for that thread to finish.
    holder.join();
    // The very same band is sent again. All 20 rows must come out, as this screenset has no lag,
    // so the refused attempt cannot have consumed any of them.
    ASSERT_EQ(TesseraPageScreen(page, &input, &output, &written), TesseraOk);
    EXPECT_EQ(written, 20u);
    EXPECT_TRUE(out == whole);
    EXPECT_EQ(TesseraPageEnd(page), TesseraOk);
}

// A page of 100,000 rows in bands of 16: nothing is allocated after TesseraPageBegin, and the bytes
// the page holds (its record and rows, beside the cache nodes a whole raster uses too) stay under 4 KiB
// and 64 bytes a column: HYBRA's four error rows of doubles are the most. The rows still equal the
// whole raster.
TEST(PageSessionMemory, ALongPageHoldsAFixedNumberOfBytes) {
    // Must stay a multiple of 16, because the loop below describes 16 input rows on each turn;
    // 100,000 makes 6,250 full bands.
    constexpr uint64_t kRows = 100000;
    constexpr uint64_t kPageWidth = 128;
    StartedLibrary library(kStartup + "debug = 'memory'\ndebugFilename = '@trace'\n");
    ASSERT_EQ(library.startResult(), TesseraOk);
    ScreensetDir every;
    every.config(std::string("maxChannel = 1\nimageFiltering = true\ndetailScale = 1.0\ncalibrationMethod = 'Mixed'\n"
                             "screenType = 'Vitra'\nfailedNozzles = [50001]\n") +
                 kBands + "[0]\nwebData = 'web.bin'\n");
    every.write("web.bin", webFile());
    std::vector<uint8_t> pixels(kRows * kPageWidth);
    // Stretches of 100 rows with low values from 5 to 54 alternate with 200 rows of a diagonal
    // ramp. At x = 7, row 10 gives 5 + 70 % 50 = 25 and row 150 gives 157.
    for (uint64_t y = 0; y < kRows; ++y) {
        for (uint64_t x = 0; x < kPageWidth; ++x)
            pixels[y * kPageWidth + x] = static_cast<uint8_t>((y % 300 < 100 ? 5 + (x * y) % 50 : x + y) % 256);
    }
    struct Case {
        std::string screenset;
        uint64_t channel;
        uint64_t lag;
    };
    const Case cases[] = {{every.name(), 0, 6}, {sample("vitra4"), 1, 0}, {sample("hybra4"), 1, 0},
                          {sample("varian4"), 0, 0}, {sample("quantize"), 0, 0}};
    for (const Case &c : cases) {
        const ScreenOptions options = pageOptions(c.channel);
        // Runs before the count is taken so that the cache nodes it builds are already in the
        // total and are not charged to the page.
        const std::vector<uint8_t> whole = screenWhole(c.screenset, options, kPageWidth, kRows, 8, pixels);
        const int64_t before = tracedBytes(library.traceText()).last;
        TesseraPage *page = nullptr;
        ASSERT_EQ(TesseraPageBegin(c.screenset.c_str(), &options, kPageWidth, kRows, 8, &page), TesseraOk);
        // Marks where the trace stood after the begin; cutting this many characters off the later
        // text leaves just what was logged while the bands ran.
        const std::string afterBegin = library.traceText();
        PageInfo info{};
        info.size = sizeof info;
        ASSERT_EQ(TesseraPageQuery(page, &info), TesseraOk);
        EXPECT_EQ(info.lagRows, c.lag);
        std::vector<uint8_t> out((16 + c.lag) * kPageWidth);
        // Collects the result over all bands, so a mismatch is reported once and not up to 6,250
        // times; after the first one the comparison is skipped.
        bool same = true;
        uint64_t handedOut = 0;
        for (uint64_t y = 0; y < kRows; y += 16) {
            RasterDescriptor input{48, kPageWidth, 16, kPageWidth, 8, &pixels[y * kPageWidth]};
            RasterDescriptor output{48, kPageWidth, 16 + c.lag, kPageWidth, 8, out.data()};
            uint64_t written = 0;
            ASSERT_EQ(TesseraPageScreen(page, &input, &output, &written), TesseraOk);
            // The output always starts at the top of the buffer, so the place in the whole raster
            // comes from the rows handed out so far, which trail the input by the lag.
            same = same && std::memcmp(out.data(), &whole[handedOut * kPageWidth], written * kPageWidth) == 0;
            handedOut += written;
        }
        // No flush is made: the room for the lag in each output lets the last band hand out
        // everything.
        EXPECT_EQ(handedOut, kRows);
        EXPECT_TRUE(same) << c.screenset;
        const std::string afterLastBand = library.traceText();
        const std::string duringPage = afterLastBand.substr(afterBegin.size());
        EXPECT_EQ(duringPage.find("tsAlloc"), std::string::npos) << c.screenset << ": " << duringPage;
        const int64_t held = tracedBytes(afterBegin).last - before;
        // For 128 columns the limit is 4096 + 64 * 128 = 12,288 bytes, against 12.8 million for
        // the raster itself, so a page that kept its rows would be far over it.
        EXPECT_LE(held, int64_t{4096 + 64 * kPageWidth}) << c.screenset;
        std::printf("[ memory ] %s channel %llu: %lld bytes held over %llu rows\n", c.screenset.c_str(),
                    static_cast<unsigned long long>(c.channel), static_cast<long long>(held),
                    static_cast<unsigned long long>(kRows));
        EXPECT_EQ(TesseraPageEnd(page), TesseraOk);
        EXPECT_EQ(tracedBytes(library.traceText()).last, before) << c.screenset;
    }
}

// However a page ends (unfinished, failed begin, left open at shutdown), it gives back every block and
// its screenset hold: the screenset can then be evicted by another.
TEST_F(PageSessions, PagesReleaseEverythingHoweverTheyEnd) {
    // The fixture's library has to go before another one starts with memory tracing and room for a
    // single screenset. The web tables written in SetUp stay readable because both libraries start
    // from the same kStartup text.
    library_.reset();
    StartedLibrary library(kStartup + "debug = 'memory'\ndebugFilename = '@trace'\nmaxScreensets = 1\n");
    ASSERT_EQ(library.startResult(), TesseraOk);
    const std::vector<uint8_t> pixels = scene(kWidth, kHeight, 8);
    const std::vector<std::pair<std::string, uint64_t>> pages = {
        {every_.name(), 5}, {decoherent_.name(), 0}, {sample("hybra4"), 0}, {sample("quantize"), 1}};
    for (const auto &[set, channel] : pages) {
        const ScreenOptions options = pageOptions(channel);
        // A whole raster first: the cache nodes it builds stay for later requests, pages or not.
        int32_t code = -1;
        screenWhole(set, options, kWidth, kHeight, 8, pixels, &code);
        ASSERT_EQ(code, TesseraOk);
        const int64_t before = tracedBytes(library.traceText()).last;
        TesseraPage *page = nullptr;
        ASSERT_EQ(TesseraPageBegin(set.c_str(), &options, kWidth, kHeight, 8, &page), TesseraOk);
        std::vector<uint8_t> in(pixels.begin(), pixels.begin() + 40 * kWidth);
        // Room for the full page height is enough for any lag, even that of the decoherence page,
        // since a page never has more rows than that to hand out.
        std::vector<uint8_t> out(kHeight * kWidth);
        RasterDescriptor input{48, kWidth, 40, kWidth, 8, in.data()};
        RasterDescriptor output{48, kWidth, kHeight, kWidth, 8, out.data()};
        uint64_t written = 0;
        // Only 40 of the 157 rows go in, so the page is ended with most of its input still to
        // come.
        ASSERT_EQ(TesseraPageScreen(page, &input, &output, &written), TesseraOk);
        EXPECT_EQ(TesseraPageEnd(page), TesseraOk) << set;
        EXPECT_EQ(tracedBytes(library.traceText()).last, before) << set;
        // The hold went back: another screenset takes the only slot.
        ScreenInfo screenInfo{};
        // With maxScreensets at 1 this query can succeed only if the set just used may be evicted,
        // which a hold left behind by the page would prevent.
        EXPECT_EQ(TesseraQueryScreen(sample("corla_binary").c_str(), 0, &screenInfo), TesseraOk);
    }

    // Pages left open at shutdown go with it; ending them afterwards is refused, not a crash.
    TesseraPage *open[2] = {};
    const ScreenOptions options = pageOptions(0);
    ASSERT_EQ(TesseraPageBegin(every_.name().c_str(), &options, kWidth, kHeight, 8, &open[0]), TesseraOk);
    ASSERT_EQ(TesseraPageBegin(every_.name().c_str(), &options, kWidth, kHeight, 8, &open[1]), TesseraOk);
    ASSERT_EQ(library.shutdown(), TesseraOk);
    EXPECT_EQ(unreleasedBlocks(library.traceText()).size(), 1u) << "only the thread slot table remains";
    // The pointer outlives the library here, and the call has to turn it down without relying on
    // the page it once named.
    EXPECT_EQ(TesseraPageEnd(open[0]), TesseraErrInvalidArgument);
}

} // namespace
} // namespace tessera::testing
