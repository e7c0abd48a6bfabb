// What the threshold engine carries from one band of a page to the next: the cache nodes for the page,
// and the input and output rows that the image passes and the failed-nozzle compensation read across
// band edges. Memory in proportion to the width: a window of a few rows, never the page.
#pragma once

#include <cstdint>

#include "engines/screening_job.h"
#include "engines/threshold_engine.h"
#include "frame/trace.h"

namespace tessera {

class ThresholdPage {
  public:
    ThresholdPage() = default;
    ThresholdPage(const ThresholdPage &) = delete;
    ThresholdPage &operator=(const ThresholdPage &) = delete;

    // Sets up the page from a job whose context, screenset, channelEntry, options, width, height (the
    // page's) and bitsPerPixel are filled: chooses the kernel, takes the cache nodes and the row window.
    // TesseraOk or TesseraErrNoMemory. The decoherence pass is not for pages: it reads whole columns.
    int32_t begin(const ScreeningJob &job);

    // Most rows that may be pending after a band: 2 each for the filter's blocks, the failed nozzle's
    // rows above it and the detail pass, as far as they apply.
    uint64_t lag() const { return lag_; }

    // Takes `count` further rows of the page (input rows `inputStride` bytes apart) and writes the rows
    // that became final, in order, to output from its first row (`outputStride` bytes apart). Returns
    // the number of rows written: at most count + lag(), every row once over the page.
    uint64_t screenRows(const uint8_t *input, uint64_t inputStride, uint64_t count, uint8_t *output,
                        uint64_t outputStride);

    // Gives back the cache nodes and the window.
    void release();
    // Forgets the cache nodes without giving them back (their cache is being emptied) and frees the
    // window.
    void abandon();

  private:
    uint8_t *windowRow(uint8_t *rows, uint64_t y) const { return rows + ((y + shift_) % capacity_) * rowBytes_; }
    void takeRow(const uint8_t *row);
    void screenRow(uint64_t y);

    ScreeningJob job_{};
    ThresholdNodes nodes_;
    bool windowed_ = false; // some pass reads across rows; else every row is final at once
    bool filter_ = false;
    bool enhance_ = false;
    uint64_t failedRow_ = UINT64_MAX;
    uint64_t lag_ = 0;
    uint64_t rowBytes_ = 0;
    uint64_t filterRows_ = 0; // rows covered by whole filter blocks

    // The window: input rows as they are screened (filtered), the unfiltered input rows the detail
    // pass reads (the same rows without the filter), and the output rows not yet handed out. Page row
    // y sits in slot (y + shift_) mod capacity_, shifted so that the rows around a failed nozzle lie
    // in consecutive slots.
    TracedPtr<uint8_t> window_;
    uint8_t *inputRows_ = nullptr;
    uint8_t *unfilteredRows_ = nullptr;
    uint8_t *outputRows_ = nullptr;
    uint64_t capacity_ = 1;
    uint64_t shift_ = 0;

    uint64_t received_ = 0; // rows taken
    uint64_t screened_ = 0; // rows through the kernel
    uint64_t enhanced_ = 0; // rows scanned by the detail pass
    uint64_t handedOut_ = 0;
};

} // namespace tessera
