// The threshold engine over a page that arrives in bands. Rows go through the same steps as in a whole
// raster (filter blocks, kernel, detail scan) in the same order, each as soon as every row it reads
// has arrived; a row is handed out once no later step can change it.
#include "engines/threshold_page.h"

#include <algorithm>
#include <cstring>

#include "engines/image_passes.h"
#include "frame/result.h"
#include "frame/tessera.h"
#include "screenset/screenset.h"

namespace tessera {

namespace {

// Rows that a pass may keep pending: the filter waits for the third row of a block, the rows above
// a failed nozzle wait for it, and the detail scan of a row may still move drops into the row above.
constexpr uint64_t kFilterLag = 2;
constexpr uint64_t kFailedNozzleLag = 2;
constexpr uint64_t kDetailLag = 2;

} // namespace

int32_t ThresholdPage::begin(const ScreeningJob &job) {
    release();
    job_ = job;
    TESSERA_TRY(prepareThresholdScreen(job_, nodes_));

    rowBytes_ = job_.width * (job_.bitsPerPixel / 8);
    filterRows_ = job_.height / 3 * 3;
    filter_ = job_.screenset->imageFiltering && filterRows_ > 0;
    enhance_ = enhancesDetail(job_);
    failedRow_ = compensatedFailedRow(job_);
    const bool failed = failedRow_ != UINT64_MAX;
    lag_ = (filter_ ? kFilterLag : 0) + (failed ? kFailedNozzleLag : 0) + (enhance_ ? kDetailLag : 0);
    windowed_ = lag_ > 0;
    received_ = screened_ = enhanced_ = handedOut_ = 0;
    if (!windowed_) return TesseraOk;

    // Rows still read when a row arrives reach back at most lag + 2 rows (the failed nozzle's row is
    // read by the two rows below it), so lag + 3 slots never overwrite one of them.
    capacity_ = lag_ + 3;
    shift_ = failed ? (capacity_ - failedRow_ % capacity_ + 2) % capacity_ : 0;
    const uint64_t buffers = filter_ && enhance_ ? 3 : 2;
    window_ = makeTraced<uint8_t>(static_cast<size_t>(capacity_ * rowBytes_ * buffers));
    if (!window_) {
        release();
        return TesseraErrNoMemory;
    }
    inputRows_ = window_.get();
    outputRows_ = inputRows_ + capacity_ * rowBytes_;
    unfilteredRows_ = buffers == 3 ? outputRows_ + capacity_ * rowBytes_ : inputRows_;
    return TesseraOk;
}

void ThresholdPage::release() {
    nodes_.release();
    window_.reset();
    inputRows_ = unfilteredRows_ = outputRows_ = nullptr;
}

void ThresholdPage::abandon() {
    nodes_.tile = nullptr;
    nodes_.table = nullptr;
    release();
}

void ThresholdPage::screenRow(uint64_t y) {
    const bool nearFailed = failedRow_ != UINT64_MAX && y != failedRow_ && y + 2 >= failedRow_ && y <= failedRow_ + 2;
    if (!nearFailed) {
        job_.stride = 0;
        job_.input = windowRow(inputRows_, y);
        job_.output = windowRow(outputRows_, y);
        screenThresholdRow(job_, y);
        return;
    }
    // These rows read the failed nozzle's row at input + failed x stride beside their own at
    // input + y x stride. The window keeps the five rows around it in consecutive slots, so the kernel
    // gets bases from which the page's row numbers land on them.
    auto pageBase = [&](uint8_t *rows) {
        return reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(windowRow(rows, y)) - y * rowBytes_);
    };
    job_.stride = rowBytes_;
    job_.input = pageBase(inputRows_);
    job_.output = pageBase(outputRows_);
    screenThresholdRow(job_, y);
}

void ThresholdPage::takeRow(const uint8_t *row) {
    const uint64_t y = received_++;
    std::memcpy(windowRow(inputRows_, y), row, rowBytes_);
    if (unfilteredRows_ != inputRows_) std::memcpy(windowRow(unfilteredRows_, y), row, rowBytes_);

    uint64_t filtered = received_;
    if (filter_) {
        if (y % 3 == 2 && y < filterRows_) {
            uint8_t *const block[3] = {windowRow(inputRows_, y - 2), windowRow(inputRows_, y - 1),
                                       windowRow(inputRows_, y)};
            filterBlockRow(job_, block);
        }
        if (received_ < filterRows_) filtered = received_ / 3 * 3;
    }

    uint64_t screenable = filtered;
    if (failedRow_ != UINT64_MAX && filtered <= failedRow_) {
        screenable = std::min(filtered, failedRow_ >= 2 ? failedRow_ - 2 : 0);
    }
    while (screened_ < screenable) screenRow(screened_++);

    if (!enhance_) return;
    const uint64_t height = job_.height;
    const uint64_t scannable = screened_ == height ? height : (screened_ > 0 ? screened_ - 1 : 0);
    for (; enhanced_ < scannable; ++enhanced_) {
        const uint64_t r = enhanced_;
        uint8_t *const output[3] = {r > 0 ? windowRow(outputRows_, r - 1) : nullptr, windowRow(outputRows_, r),
                                    r + 1 < height ? windowRow(outputRows_, r + 1) : nullptr};
        const uint8_t *const input[3] = {r > 0 ? windowRow(unfilteredRows_, r - 1) : nullptr,
                                         windowRow(unfilteredRows_, r),
                                         r + 1 < height ? windowRow(unfilteredRows_, r + 1) : nullptr};
        enhanceDetailRow(job_, output, input);
    }
}

uint64_t ThresholdPage::screenRows(const uint8_t *input, uint64_t inputStride, uint64_t count, uint8_t *output,
                                   uint64_t outputStride) {
    if (!windowed_) {
        // Every row is final at once: screened where it is handed out, in place as a whole raster is.
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t *row = output + i * outputStride;
            std::memcpy(row, input + i * inputStride, rowBytes_);
            job_.stride = 0;
            job_.input = row;
            job_.output = row;
            screenThresholdRow(job_, received_ + i);
        }
        received_ += count;
        handedOut_ += count;
        return count;
    }

    uint64_t written = 0;
    for (uint64_t i = 0; i < count; ++i) {
        takeRow(input + i * inputStride);
        const uint64_t height = job_.height;
        const uint64_t final = !enhance_ ? screened_ : enhanced_ == height ? height : (enhanced_ > 0 ? enhanced_ - 1 : 0);
        for (; handedOut_ < final; ++handedOut_, ++written)
            std::memcpy(output + written * outputStride, windowRow(outputRows_, handedOut_), rowBytes_);
    }
    return written;
}

} // namespace tessera
