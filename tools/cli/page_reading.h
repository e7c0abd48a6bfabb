// A page read on threads of its own, top to bottom, while the caller does other work (the library starts
// meanwhile). The reader's units are read in bands (runs of units); each band's alpha is composited over
// white paper and its samples brought to ink amounts of the depth asked for.
#pragma once

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "image.h"

namespace tessera::cli {

// What the samples are taken for: as the page says, ink amounts, or light to be inverted.
enum class ValuesTakenAs { Auto, Ink, Light };

class PageReading {
  public:
    // `bits` 0 keeps the page's depth.
    PageReading(const ImageReader &reader, size_t page, int bits, ValuesTakenAs values, unsigned threads);
    ~PageReading();
    PageReading(const PageReading &) = delete;
    PageReading &operator=(const PageReading &) = delete;

    // The page as it will be: ink amounts of the depth asked for.
    const PageShape &shape() const { return shape_; }
    std::vector<Plane> &planes() { return planes_; }
    // Blocks until rows 0..end-1 are final; rethrows what stopped the reading.
    void awaitRows(uint64_t end);
    void finish() { awaitRows(shape_.height); }

  private:
    void work();
    void readBand(size_t band);

    const ImageReader &reader_;
    size_t page_;
    PageShape stored_;
    PageShape shape_;
    bool invert_ = false;
    std::vector<RowRange> bands_;
    std::vector<std::pair<size_t, size_t>> bandUnits_; // first and end unit of each band
    std::vector<Plane> storedPlanes_;                  // at the stored depth, when it differs from the asked one
    std::vector<Plane> planes_;
    Plane alpha_;
    size_t nextBand_ = 0;
    std::vector<bool> bandDone_;
    size_t bandsReady_ = 0; // bands 0..bandsReady_-1 are done
    bool stopped_ = false;
    std::exception_ptr failure_;
    size_t failedBand_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::thread> threads_;
};

} // namespace tessera::cli
