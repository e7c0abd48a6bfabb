// Heap calls between an exported function and its result, counted around each call: a request or query
// that finds its screenset loaded and its engine caches built makes none at all, and every heap call of
// a load, a first request or a page session's call is one that the memory trace shows.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "frame/heap_counter.h"
#include "support/library_fixture.h"
#include "support/screenset_builder.h"

namespace tessera::testing {
namespace {

// File names longer than any short-string buffer, so that a path joined in a string would allocate.
constexpr const char *kConfig = "maxChannel = 4\ncalibrationMethod = 'Mixed'\noutputDropTable = true\n"
                                "dropFile = 'shared-drop-table-levels.bin'\n"
                                "[0]\nscreenType = 'Quantize'\nmaxDrops = 3\n"
                                "[1]\nscreenType = 'Varian'\nmaxDrops = 1\nbinfile = 'varian-plane-levels.bin'\n"
                                "[2]\nscreenType = 'Hybra'\nmaxDrops = 2\nbinfile = 'hybra-plane-levels.bin'\n"
                                "[3]\nscreenType = 'Vitra'\nmaxDrops = 1\ndropLevels = [0.0, 0.5, 0.5, 1.0]\n"
                                "binfile = 'threshold-cell-values.txt'\nlinData = 'linear-calibration-table.txt'\n"
                                "[4]\nscreenType = 'Corla'\nmaxDrops = 1\ndropLevels = [0.0, 0.5, 0.5, 1.0]\n"
                                "binfile = 'threshold-cell-values.txt'\nwebData = 'nozzle-calibration-web.bin'\n";

// Each test starts with a started library whose screenset has never been asked for, because SetUp
// writes the files but sends no request. The first call of a test therefore does the load.
class RequestHeapCalls : public LibraryTest {
  protected:
    void SetUp() override {
        PlaneBinShape hybra;
        hybra.droplets = {0.3, 0.9};
        // Gives levels 0 to 2, within the maxDrops of 2 in the '[2]' section: k = 70 at position 3
        // gives 190 / 100 = 1, while k = 100 at position 5 gives 300 / 100 = 3, which wraps to 0.
        hybra.level = [](int k, int position) { return static_cast<uint8_t>((k + position * 40) / 100 % 3); };
        std::vector<float> lin(256);
        // An even ramp from 0.0 to 1.0, written once as a text table and twice over in the web
        // table.
        for (int i = 0; i < 256; ++i)
            lin[i] = static_cast<float>(i) / 255.0f;
        dir_.write("shared-drop-table-levels.bin", dropTable([](int row, int column) { return row > column; }));
        dir_.write("varian-plane-levels.bin", planeBinFile(PlaneBinShape{}));
        dir_.write("hybra-plane-levels.bin", planeBinFile(hybra));
        dir_.write("threshold-cell-values.txt",
                   cellFile(4, 4, 16, {0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5}, 4));
        dir_.write("linear-calibration-table.txt", textTable(lin));
        dir_.write("nozzle-calibration-web.bin", rawWebTable({lin, lin}));
        dir_.config(kConfig);
        // The 'memory' word matters here: tracedCalls works from the tsAlloc and tsFree lines of
        // this trace.
        library_ = std::make_unique<StartedLibrary>(
            "debugFilename = '@trace'\ndebug = 'memory parse loading'\nunencryptedMLT = true\n"
            "unencryptedCalibrations = true\n");
        ASSERT_EQ(library_->startResult(), TesseraOk);
        pixels_.resize(61 * 13);
        // The cast keeps the low eight bits, so i = 7 gives 259 and is stored as 3. As 37 is odd,
        // any 256 neighbouring pixels take every value once.
        for (size_t i = 0; i < pixels_.size(); ++i)
            pixels_[i] = static_cast<uint8_t>(i * 37);
    }
    // Members outlive TearDown, so without the reset the library would still be there when the
    // base class's teardown runs.
    void TearDown() override {
        library_.reset();
        LibraryTest::TearDown();
    }

    int32_t query() {
        ScreenInfo info{};
        return TesseraQueryScreen(dir_.name().c_str(), 4, &info);
    }
    // The raster points at pixels_ itself, so a later call starts from whatever an earlier one
    // left there. That does no harm, since these tests compare heap calls and not pixels.
    int32_t screen(uint64_t channel) {
        RasterDescriptor raster{sizeof(RasterDescriptor), 61, 13, 61, 8, pixels_.data()};
        ScreenOptions options{};
        options.size = sizeof options;
        options.channel = channel;
        return TesseraScreen(dir_.name().c_str(), &raster, &options);
    }

    // The heap calls of `call`, with the trace lines it wrote.
    HeapCalls countedCall(const std::function<int32_t()> &call, std::string &traced) {
        // The length of the trace before the call; cutting the text there leaves just the lines
        // that this call added.
        const size_t mark = library_->traceText().size();
        int32_t result = -1;
        // Nothing but the call may run inside the counted stretch. Reading the trace and the gtest
        // checks build strings of their own, so they stay outside, and the caller has already
        // built the std::function.
        const HeapCalls calls = heapCallsOf([&] { result = call(); });
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this method
        // returns HeapCalls.
        EXPECT_EQ(result, TesseraOk);
        traced = library_->traceText().substr(mark);
        return calls;
    }

    // The heap calls that the memory trace lines of `traced` show: blocks obtained and non-null blocks
    // given back.
    static HeapCalls tracedCalls(const std::string &traced) {
        // Null frees are taken off because the counter skips them too. Three tsAlloc lines and
        // three tsFree lines, one of them for (nil), give 3 allocations and 2 releases.
        return {
            static_cast<int64_t>(traceLines(traced, "tsAlloc(").size()),
            static_cast<int64_t>(traceLines(traced, "tsFree(").size() - traceLines(traced, "tsFree((nil))").size())};
    }

    ScreensetDir dir_;
    // Held by pointer so that the start can wait until SetUp has written the files, and the end
    // can come in TearDown.
    std::unique_ptr<StartedLibrary> library_;
    std::vector<uint8_t> pixels_;
};

TEST_F(RequestHeapCalls, EveryHeapCallOfALoadAndOfFirstRequestsIsTraced) {
    std::string traced;
    const HeapCalls load = countedCall([&] { return query(); }, traced);
    // Without this lower bound, a counter and a trace that both saw nothing would agree at zero
    // and the test would pass.
    EXPECT_GT(load.allocations, 8);
    EXPECT_EQ(load, tracedCalls(traced)) << traced;
    // The query above has already taken the load, so what is counted here is each channel's own
    // first request. The number may differ by engine; only its match with the trace is checked.
    for (uint64_t channel = 0; channel <= 4; ++channel) {
        const HeapCalls first = countedCall([&] { return screen(channel); }, traced);
        EXPECT_EQ(first, tracedCalls(traced)) << "channel " << channel << "\n" << traced;
    }
}

// Each call of a page session, on every engine: begin, two bands, the flush and the end.
TEST_F(RequestHeapCalls, EveryHeapCallOfAPageSessionIsTraced) {
    for (uint64_t channel = 0; channel <= 4; ++channel) {
        ScreenOptions options{};
        options.size = sizeof options;
        options.channel = channel;
        TesseraPage *page = nullptr;
        std::string traced;
        HeapCalls calls =
            countedCall([&] { return TesseraPageBegin(dir_.name().c_str(), &options, 61, 13, 8, &page); }, traced);
        EXPECT_EQ(calls, tracedCalls(traced)) << "begin on channel " << channel << "\n" << traced;
        PageInfo info{};
        info.size = sizeof info;
        ASSERT_EQ(TesseraPageQuery(page, &info), TesseraOk);
        // Sized and allocated between counted calls. The lag rows reported by the query are added
        // to the 13 page rows, so one buffer serves both bands and the flush.
        std::vector<uint8_t> out((13 + info.lagRows) * 61);
        RasterDescriptor output{sizeof(RasterDescriptor), 61, 13 + info.lagRows, 61, 8, out.data()};
        uint64_t rows = 0;
        // The bands cover rows 0 to 6 and 7 to 12, which makes the full 13. The second begins at
        // byte 7 * 61 = 427 of pixels_. The first pair names its type because the list's type is
        // deduced from it.
        for (const auto &[first, count] : {std::pair<uint64_t, uint64_t>{0, 7}, {7, 6}}) {
            RasterDescriptor band{sizeof(RasterDescriptor), 61, count, 61, 8, pixels_.data() + first * 61};
            calls = countedCall([&] { return TesseraPageScreen(page, &band, &output, &rows); }, traced);
            EXPECT_EQ(calls, tracedCalls(traced)) << "band at " << first << " on channel " << channel;
        }
        // The flush comes after the last band and before the end, and is given the same output
        // raster as the bands.
        calls = countedCall([&] { return TesseraPageFlush(page, &output, &rows); }, traced);
        EXPECT_EQ(calls, tracedCalls(traced)) << "flush on channel " << channel;
        calls = countedCall([&] { return TesseraPageEnd(page); }, traced);
        EXPECT_EQ(calls, tracedCalls(traced)) << "end on channel " << channel;
    }
}

TEST_F(RequestHeapCalls, ACacheHitMakesNone) {
    // One uncounted request per channel loads the screenset and builds what the engines keep;
    // without it the first cases would count that work as their own.
    for (uint64_t channel = 0; channel <= 4; ++channel)
        ASSERT_EQ(screen(channel), TesseraOk);
    // This 5 by 3 raster is the input of the scaled, drop count and checksum cases. It and the
    // counts vector are allocated here, before any counting starts.
    std::vector<uint8_t> source(5 * 3, 200);
    RasterDescriptor small{sizeof(RasterDescriptor), 5, 3, 5, 8, source.data()};
    std::vector<uint64_t> counts(256);
    const struct {
        const char *what;
        // Built with the table, so any block the std::function needs for its captures is obtained
        // before the count. The captures are references to locals that outlive the loop.
        std::function<int32_t()> call;
        int64_t allocations; // those the request path makes by design
    } cases[] = {
        {"query", [&] { return query(); }, 0},
        {"QUANTIZE", [&] { return screen(0); }, 0},
        {"VARIAN", [&] { return screen(1); }, 0},
        {"VITRA with a table calibration", [&] { return screen(3); }, 0},
        {"CORLA with a web calibration", [&] { return screen(4); }, 0},
        {"scaled",
         [&] {
             // The target is the full 61 by 13 page in pixels_, so the 5 by 3 source has to be
             // enlarged in both directions.
             RasterDescriptor to{sizeof(RasterDescriptor), 61, 13, 61, 8, pixels_.data()};
             ScreenOptions options{};
             options.size = sizeof options;
             options.channel = 3;
             return TesseraScaleAndScreen(dir_.name().c_str(), &small, &to, &options);
         },
         0},
        {"drop count", [&] { return TesseraCountDrops(&small, counts.data()); }, 0},
        {"checksum", [&] { return static_cast<int32_t>(tsChecksum(&small) == 0); }, 0},
        // HYBRA: its page's error rows, column flags with row copies, and weight set offsets of the rows
        // under way, each traced.
        {"HYBRA", [&] { return screen(2); }, 3},
    };
    for (const auto &c : cases) {
        std::string traced;
        const HeapCalls calls = countedCall(c.call, traced);
        // The same number is expected on both sides, so a call must also give back each block it
        // took: HYBRA has to show 3 allocations and 3 releases.
        EXPECT_EQ(calls, (HeapCalls{c.allocations, c.allocations})) << c.what;
        EXPECT_EQ(calls, tracedCalls(traced)) << c.what << "\n" << traced;
    }
}

} // namespace
} // namespace tessera::testing
