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

// The page's shape as it is read (ink amounts of the depth asked for; `bits` 0 keeps the page's depth)
// and whether its samples are inverted on the way.
PageShape shapeAsRead(const PageShape &stored, int bits, ValuesTakenAs values, bool &invert);

// The planes a band of a page is read into, used again band after band: each holds its band's rows.
struct BandPlanes {
    std::vector<Plane> planes; // the page's shape as read
    std::vector<Plane> stored; // at the stored depth, when it differs from the asked one
    Plane alpha;
};

// A page read in bands: runs of whole reading units of at least `minRows` rows (a unit of more rows is
// a band of its own). Bands go into small planes used again band after band (a page screened and
// written as it is read) or into planes of the whole page (PageReading).
class BandReading {
  public:
    BandReading(const ImageReader &reader, size_t page, int bits, ValuesTakenAs values, uint64_t minRows);
    const PageShape &shape() const { return shape_; }
    size_t bandCount() const { return bands_.size(); }
    const RowRange &band(size_t band) const { return bands_[band]; }
    uint64_t maxBandRows() const { return maxRows_; }
    // Planes for any band of the page.
    BandPlanes makePlanes() const;
    // Reads the band into the planes, which then hold its rows; bands may be read on several threads
    // at once, each into planes of its own.
    void read(size_t band, BandPlanes &planes) const;
    // Reads the band into planes that hold its rows: `stored` at the stored depth when it differs from
    // the asked one (else empty), `planes` as read, `alpha` when the page has transparency.
    void readRows(size_t band, std::vector<Plane> &stored, std::vector<Plane> &planes, Plane &alpha) const;

  private:
    const ImageReader &reader_;
    size_t page_;
    PageShape stored_;
    PageShape shape_;
    bool invert_ = false;
    std::vector<RowRange> bands_;
    std::vector<std::pair<size_t, size_t>> bandUnits_;
    uint64_t maxRows_ = 0;
};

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

    BandReading bands_;
    PageShape shape_;
    std::vector<Plane> storedPlanes_; // at the stored depth, when it differs from the asked one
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
