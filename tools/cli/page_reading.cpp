// Page reading threads: each takes the next band, so the rows become final roughly top to bottom.
#include "page_reading.h"

#include <algorithm>

#include "cli_common.h"

namespace tessera::cli {
namespace {

// Composites alpha, then inverts light to ink and changes the depth, row by row.
void prepareRows(const RowRange &rows, const PageShape &stored, int toBits, bool invert, std::vector<Plane> &from,
                 std::vector<Plane> &to, Plane &alpha) {
    const uint64_t width = stored.width;
    const int fromBits = stored.bitsPerPixel;
    for (size_t c = 0; c < to.size(); ++c) {
        // With equal depths `from` is empty and the samples are changed in place in `to`.
        // Otherwise they are read at the stored depth and converted into `to`.
        Plane &source = from.empty() ? to[c] : from[c];
        Plane &target = to[c];
        for (uint64_t y = rows.first; y < rows.end; ++y) {
            // Compositing comes before inversion and depth change, because the alpha plane has the
            // stored depth and the samples still have the stored meaning at this point.
            if (!alpha.empty())
                compositeOverWhite(source.row(y), alpha.row(y), width, fromBits, stored.meaning, stored.premultiplied);
            if (fromBits == 8 && toBits == 8) {
                if (!invert) continue;
                uint8_t *row = source.row(y);
                for (uint64_t x = 0; x < width; ++x)
                    row[x] = static_cast<uint8_t>(255 - row[x]);
            } else if (fromBits == 16 && toBits == 16) {
                if (!invert) continue;
                auto *row = reinterpret_cast<uint16_t *>(source.row(y));
                for (uint64_t x = 0; x < width; ++x)
                    row[x] = static_cast<uint16_t>(65535 - row[x]);
            } else if (fromBits == 16) {
                const auto *row = reinterpret_cast<const uint16_t *>(source.row(y));
                uint8_t *out = target.row(y);
                for (uint64_t x = 0; x < width; ++x) {
                    const uint32_t v = invert ? 65535u - row[x] : row[x];
                    // Adding 32767, half the divisor, rounds to nearest: 32767 gives 127, 32768
                    // gives 128 and 65535 gives 255. The largest sum, 16744192, fits 32 bits.
                    out[x] = static_cast<uint8_t>((v * 255 + 32767) / 65535);
                }
            } else {
                const uint8_t *row = source.row(y);
                auto *out = reinterpret_cast<uint16_t *>(target.row(y));
                // 257 is 65535 / 255, so the full range maps exactly: 0 stays 0, 128 becomes 32896
                // and 255 becomes 65535.
                for (uint64_t x = 0; x < width; ++x)
                    out[x] = static_cast<uint16_t>((invert ? 255u - row[x] : row[x]) * 257u);
            }
        }
    }
}

} // namespace

// Bands of whole units holding at least a huge page of each plane, so that threads reading different
// bands do not wait for each other's page faults.
constexpr uint64_t kBandPlaneBytes = kHugePageBytes;

// An explicit choice in `values` overrides the page's own meaning; Auto leaves it in force. The
// resulting shape is marked as ink in each case, since prepareRows does the inversion that
// `invert` asks for.
PageShape shapeAsRead(const PageShape &stored, int bits, ValuesTakenAs values, bool &invert) {
    invert = stored.meaning == SampleMeaning::Light;
    if (values == ValuesTakenAs::Ink) invert = false;
    if (values == ValuesTakenAs::Light) invert = true;
    PageShape shape = stored;
    shape.meaning = SampleMeaning::Ink;
    shape.bitsPerPixel = bits == 0 ? stored.bitsPerPixel : bits;
    return shape;
}

// Groups the page's units into bands from top to bottom. The reader is kept by reference and must
// outlive this object.
BandReading::BandReading(const ImageReader &reader, size_t page, int bits, ValuesTakenAs values, uint64_t minRows)
    : reader_(reader), page_(page), stored_(reader.shape(page)) {
    shape_ = shapeAsRead(stored_, bits, values, invert_);
    const size_t units = reader.unitCount(page);
    for (size_t unit = 0; unit < units;) {
        const size_t first = unit;
        const uint64_t top = reader.unitRows(page, unit).first;
        // Takes at least one unit, then goes on until the band has `minRows` rows. With units of
        // 16 rows and a minimum of 40, the ends 16 and 32 are too few and 48 closes the band after
        // three units. The last band may stay shorter.
        do {
            ++unit;
        } while (unit < units && reader.unitRows(page, unit - 1).end - top < minRows);
        bands_.push_back({top, reader.unitRows(page, unit - 1).end});
        // A half-open range of units: the second number is the first unit of the next band.
        bandUnits_.emplace_back(first, unit);
        maxRows_ = std::max(maxRows_, bands_.back().end - top);
    }
}

// Planes are sized for the tallest band so that one set serves every band. `stored` stays empty
// when the depths agree, which is how readRows knows to read straight into `planes`.
BandPlanes BandReading::makePlanes() const {
    BandPlanes planes;
    for (size_t c = 0; c < stored_.channels; ++c) {
        planes.planes.emplace_back(stored_.width, maxRows_, shape_.bitsPerPixel);
        if (shape_.bitsPerPixel != stored_.bitsPerPixel)
            planes.stored.emplace_back(stored_.width, maxRows_, stored_.bitsPerPixel);
    }
    if (stored_.alpha) planes.alpha = Plane(stored_.width, maxRows_, stored_.bitsPerPixel);
    return planes;
}

void BandReading::read(size_t band, BandPlanes &planes) const {
    // Rows are addressed by their number in the page, so each plane has to be set to the band's
    // first row before anything is read into it.
    const uint64_t first = bands_[band].first;
    for (Plane &plane : planes.planes)
        plane.holdRowsFrom(first);
    for (Plane &plane : planes.stored)
        plane.holdRowsFrom(first);
    if (!planes.alpha.empty()) planes.alpha.holdRowsFrom(first);
    readRows(band, planes.stored, planes.planes, planes.alpha);
}

void BandReading::readRows(size_t band, std::vector<Plane> &stored, std::vector<Plane> &planes, Plane &alpha) const {
    // Units are read at the stored depth, so they go to the stored planes whenever there are any.
    // prepareRows runs after the last unit, as it works on all rows of the band.
    std::vector<Plane> &target = stored.empty() ? planes : stored;
    for (size_t unit = bandUnits_[band].first; unit < bandUnits_[band].second; ++unit)
        reader_.readUnit(page_, unit, target, alpha);
    prepareRows(bands_[band], stored_, shape_.bitsPerPixel, invert_, stored, planes, alpha);
}

namespace {

// Rows of a band holding at least kBandPlaneBytes in each plane.
uint64_t wholePageBandRows(const ImageReader &reader, size_t page, int bits) {
    const PageShape stored = reader.shape(page);
    const uint64_t rowBytes = stored.width * static_cast<uint64_t>(std::max(stored.bitsPerPixel, bits) / 8);
    // Rounds up, so a started row counts as a whole one, and a row wider than the band size still
    // gives a band of one row.
    return std::max<uint64_t>(1, (kBandPlaneBytes + rowBytes - 1) / rowBytes);
}

} // namespace

// Allocates every plane and the table of finished bands before the first thread starts, because
// the threads use them at once. There are no more threads than bands, and at least one even when
// `threads` is 0.
PageReading::PageReading(const ImageReader &reader, size_t page, int bits, ValuesTakenAs values, unsigned threads)
    : bands_(reader, page, bits, values, wholePageBandRows(reader, page, bits)), shape_(bands_.shape()) {
    const PageShape stored = reader.shape(page);
    for (size_t c = 0; c < stored.channels; ++c) {
        planes_.emplace_back(stored.width, stored.height, shape_.bitsPerPixel);
        if (shape_.bitsPerPixel != stored.bitsPerPixel)
            storedPlanes_.emplace_back(stored.width, stored.height, stored.bitsPerPixel);
    }
    if (stored.alpha) alpha_ = Plane(stored.width, stored.height, stored.bitsPerPixel);
    bandDone_.assign(bands_.bandCount(), false);
    const size_t count = std::max<size_t>(1, std::min<size_t>(bands_.bandCount(), threads));
    for (size_t i = 0; i < count; ++i)
        threads_.emplace_back([this] { work(); });
}

// Each thread finishes the band it is reading and sees the flag when it asks for the next. They
// must be joined here, since destroying a joinable std::thread ends the program.
PageReading::~PageReading() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
    }
    for (std::thread &thread : threads_)
        thread.join();
}

void PageReading::awaitRows(uint64_t end) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [&] {
        // Only the unbroken run of finished bands from the top counts. When every band is done the
        // wait ends whatever `end` is.
        return bandsReady_ == bands_.bandCount() || (bandsReady_ > 0 && bands_.band(bandsReady_ - 1).end >= end);
    };
    changed_.wait(lock, [&] { return failure_ || ready(); });
    // Rows that were already final are still granted after a failure further down; the exception
    // is rethrown only to a caller whose rows are not ready.
    if (!ready()) std::rethrow_exception(failure_);
}

void PageReading::work() {
    for (;;) {
        size_t band;
        {
            // The lock covers only the choice of a band. Reading runs without it, as different
            // bands write different rows of the shared planes.
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_ || failure_ || nextBand_ >= bands_.bandCount()) return;
            band = nextBand_++;
        }
        try {
            bands_.readRows(band, storedPlanes_, planes_, alpha_);
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The first band that fails explains the failure whatever the timing.
            if (!failure_ || band < failedBand_) {
                failure_ = std::current_exception();
                failedBand_ = band;
            }
            // Wakes the waiting caller, which would otherwise sleep on for rows that will not
            // come. The other threads stop when they next ask for a band.
            changed_.notify_all();
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        bandDone_[band] = true;
        // Bands may finish out of order. If 0 and 2 are done, the count stays at 1; when 1
        // finishes, it moves to 3 in one go.
        while (bandsReady_ < bands_.bandCount() && bandDone_[bandsReady_])
            ++bandsReady_;
        changed_.notify_all();
    }
}

} // namespace tessera::cli
