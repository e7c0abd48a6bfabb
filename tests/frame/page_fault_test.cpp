// Allocation failures in page sessions: at every heap call of TesseraPageBegin, and at every heap call
// of the band that completes a whole-page screen (every heap call the program's code makes, traced or
// not, is counted). Each gives TesseraErrNoMemory and leaves
// nothing held (a failed page keeps only its record until TesseraPageEnd); the next page screens right.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "frame/heap_counter.h"
#include "frame/trace.h"
#include "page_support.h"
#include "support/library_fixture.h"
#include "support/screenset_builder.h"

namespace tessera::testing {
namespace {

constexpr uint64_t kWidth = 61;
constexpr uint64_t kHeight = 40;

struct FaultPage {
    const char *what;
    std::string config;
    uint64_t channel;
};

void PrintTo(const FaultPage &page, std::ostream *os) { *os << page.what; }

// Every kind of page: the threshold row window with every pass and a failed nozzle, the whole page of
// decoherence, HYBRA's carried rows, and the engines that stream without a window.
std::vector<FaultPage> faultPages() {
    const std::string bands = "maxDrops = 2\nscreenProportion = 1.0\ndropLevels = [0.0, 0.0, 0.0, 0.5, 0.5, 1.0]\n";
    return {{"threshold window", "maxChannel = 1\nimageFiltering = true\ndetailScale = 1.0\nscreenType = 'Vitra'\n" +
                                     bands + "failedNozzles = [20]\n",
             0},
            {"decoherence", "maxChannel = 1\ndecoherenceLimit = 4\nimageFiltering = true\ndetailScale = 1.0\n"
                            "screenType = 'Corla'\n" + bands,
             1},
            {"HYBRA", "maxChannel = 1\nscreenType = 'Hybra'\nmaxDrops = 2\n[0]\nbinfile = 'planes.bin'\n", 0},
            {"VARIAN", "maxChannel = 1\nscreenType = 'Varian'\nmaxDrops = 2\n[1]\nbinfile = 'planes.bin'\n", 1},
            {"QUANTIZE", "maxChannel = 1\nscreenType = 'Quantize'\nmaxDrops = 3\n", 0}};
}

class PageFaults : public LibraryTest, public ::testing::WithParamInterface<FaultPage> {
  protected:
    void SetUp() override {
        library_ = std::make_unique<StartedLibrary>("debug = 'memory'\ndebugFilename = '@trace'\n");
        ASSERT_EQ(library_->startResult(), TesseraOk);
        PlaneBinShape planes;
        planes.droplets = {0.4, 0.9};
        planes.level = [](int k, int position) { return static_cast<uint8_t>((k + position * 37) / 90 % 3); };
        dir_.write("planes.bin", planeBinFile(planes));
        dir_.config(GetParam().config);
        options_ = pageOptions(GetParam().channel);
        pixels_ = scene(kWidth, kHeight, 8);
        // Loaded, and the cache nodes a threshold screen uses built: the page's own blocks are all that
        // its calls allocate.
        int32_t code = -1;
        whole_ = screenWhole(dir_.name(), options_, kWidth, kHeight, 8, pixels_, &code);
        ASSERT_EQ(code, TesseraOk);
    }
    void TearDown() override {
        library_.reset();
        LibraryTest::TearDown();
    }
    int64_t liveBytes() const { return tracedBytes(library_->traceText()).last; }

    std::unique_ptr<StartedLibrary> library_;
    ScreensetDir dir_;
    ScreenOptions options_{};
    std::vector<uint8_t> pixels_;
    std::vector<uint8_t> whole_;
};

TEST_P(PageFaults, EveryAllocationOfABeginFailsWithNothingHeld) {
    const int64_t before = liveBytes();
    for (int64_t position = 0;; ++position) {
        TesseraPage *page = reinterpret_cast<TesseraPage *>(&position);
        startHeapCount(position);
        const int32_t code = TesseraPageBegin(dir_.name().c_str(), &options_, kWidth, kHeight, 8, &page);
        const int64_t made = stopHeapCount().allocations;
        if (made <= position) {
            ASSERT_EQ(code, TesseraOk) << "position " << position;
            EXPECT_EQ(TesseraPageEnd(page), TesseraOk);
            break;
        }
        EXPECT_EQ(code, TesseraErrNoMemory) << "position " << position;
        EXPECT_EQ(page, nullptr);
        EXPECT_EQ(liveBytes(), before) << "position " << position;
    }
    const StreamedPage page = streamPage(dir_.name(), options_, kWidth, kHeight, 8, pixels_,
                                         [](uint64_t left) { return std::min<uint64_t>(left, 7); });
    EXPECT_EQ(page.code, TesseraOk);
    EXPECT_TRUE(page.rows == whole_);
    EXPECT_EQ(liveBytes(), before);
}

// The band that completes the page, with each of its allocations failing in turn: the page fails,
// gives back all it held, refuses further bands and flushes, and ends.
TEST_P(PageFaults, AFailureMidPageReleasesEverythingButTheRecord) {
    const int64_t before = liveBytes();
    for (int64_t position = 0;; ++position) {
        TesseraPage *page = nullptr;
        ASSERT_EQ(TesseraPageBegin(dir_.name().c_str(), &options_, kWidth, kHeight, 8, &page), TesseraOk);
        PageInfo info{};
        info.size = sizeof info;
        ASSERT_EQ(TesseraPageQuery(page, &info), TesseraOk);
        std::vector<uint8_t> in = pixels_;
        std::vector<uint8_t> out((kHeight + info.lagRows) * kWidth);
        RasterDescriptor first{48, kWidth, kHeight - 1, kWidth, 8, in.data()};
        RasterDescriptor last{48, kWidth, 1, kWidth, 8, &in[(kHeight - 1) * kWidth]};
        RasterDescriptor output{48, kWidth, kHeight + info.lagRows, kWidth, 8, out.data()};
        uint64_t written = 0;
        ASSERT_EQ(TesseraPageScreen(page, &first, &output, &written), TesseraOk);
        const int64_t heldBytes = liveBytes() - before; // and what the page holds

        startHeapCount(position);
        const int32_t code = TesseraPageScreen(page, &last, &output, &written);
        const int64_t made = stopHeapCount().allocations;
        if (made <= position) {
            EXPECT_EQ(code, TesseraOk);
            EXPECT_EQ(TesseraPageEnd(page), TesseraOk);
            break;
        }
        EXPECT_EQ(code, TesseraErrNoMemory) << GetParam().what << " position " << position;
        EXPECT_EQ(written, 0u);
        // Only whole-page sessions allocate after their begin: the page they kept is gone, the record stays.
        EXPECT_EQ(info.wholePage, 1);
        EXPECT_EQ(liveBytes() - before, heldBytes - static_cast<int64_t>(kWidth * kHeight));
        EXPECT_EQ(TesseraPageScreen(page, &last, &output, &written), TesseraErrInvalidArgument);
        EXPECT_EQ(TesseraPageFlush(page, &output, &written), TesseraErrInvalidArgument);
        EXPECT_EQ(TesseraPageEnd(page), TesseraOk);
        EXPECT_EQ(liveBytes(), before);
    }
    const StreamedPage page = streamPage(dir_.name(), options_, kWidth, kHeight, 8, pixels_,
                                         [](uint64_t left) { return std::min<uint64_t>(left, 3); });
    EXPECT_EQ(page.code, TesseraOk);
    EXPECT_TRUE(page.rows == whole_);
}

INSTANTIATE_TEST_SUITE_P(EveryKindOfPage, PageFaults, ::testing::ValuesIn(faultPages()),
                         [](const ::testing::TestParamInfo<FaultPage> &info) {
                             std::string name = info.param.what;
                             for (char &c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

} // namespace
} // namespace tessera::testing
