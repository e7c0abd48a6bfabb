// Page reading threads: each takes the next unit, so the rows become final roughly top to bottom.
#include "page_reading.h"

#include <algorithm>

#include "cli_common.h"

namespace tessera::cli {

PageReading::PageReading(const ImageReader &reader, size_t page, int bits, ValuesTakenAs values, unsigned threads)
    : reader_(reader), page_(page), stored_(reader.shape(page)) {
    invert_ = stored_.meaning == SampleMeaning::Light;
    if (values == ValuesTakenAs::Ink) invert_ = false;
    if (values == ValuesTakenAs::Light) invert_ = true;
    shape_ = stored_;
    shape_.meaning = SampleMeaning::Ink;
    shape_.bitsPerPixel = bits == 0 ? stored_.bitsPerPixel : bits;
    for (size_t c = 0; c < stored_.channels; ++c) {
        planes_.emplace_back(stored_.width, stored_.height, shape_.bitsPerPixel);
        if (shape_.bitsPerPixel != stored_.bitsPerPixel)
            storedPlanes_.emplace_back(stored_.width, stored_.height, stored_.bitsPerPixel);
    }
    if (stored_.alpha) alpha_ = Plane(stored_.width, stored_.height, stored_.bitsPerPixel);
    units_ = reader.unitCount(page);
    unitDone_.assign(units_, false);
    const size_t count = std::max<size_t>(1, std::min<size_t>(units_, threads));
    for (size_t i = 0; i < count; ++i)
        threads_.emplace_back([this] { work(); });
}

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
    changed_.wait(lock, [&] { return failure_ || rowsReady_ >= end; });
    if (failure_ && rowsReady_ < end) std::rethrow_exception(failure_);
}

void PageReading::work() {
    for (;;) {
        size_t unit;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_ || failure_ || nextUnit_ >= units_) return;
            unit = nextUnit_++;
        }
        try {
            reader_.readUnit(page_, unit, storedPlanes_.empty() ? planes_ : storedPlanes_, alpha_);
            prepare(reader_.unitRows(page_, unit));
        } catch (...) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The first unit that fails explains the failure whatever the timing.
            if (!failure_ || unit < failedUnit_) {
                failure_ = std::current_exception();
                failedUnit_ = unit;
            }
            changed_.notify_all();
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        unitDone_[unit] = true;
        while (unitsReady_ < units_ && unitDone_[unitsReady_])
            ++unitsReady_;
        rowsReady_ = unitsReady_ == 0 ? 0 : reader_.unitRows(page_, unitsReady_ - 1).end;
        changed_.notify_all();
    }
}

// Composites alpha, then inverts light to ink and changes the depth, row by row.
void PageReading::prepare(const RowRange &rows) {
    const uint64_t width = stored_.width;
    const int fromBits = stored_.bitsPerPixel;
    const int toBits = shape_.bitsPerPixel;
    for (size_t c = 0; c < planes_.size(); ++c) {
        Plane &from = storedPlanes_.empty() ? planes_[c] : storedPlanes_[c];
        Plane &to = planes_[c];
        for (uint64_t y = rows.first; y < rows.end; ++y) {
            if (!alpha_.empty())
                compositeOverWhite(from.row(y), alpha_.row(y), width, fromBits, stored_.meaning, stored_.premultiplied);
            if (fromBits == 8 && toBits == 8) {
                if (!invert_) continue;
                uint8_t *row = from.row(y);
                for (uint64_t x = 0; x < width; ++x)
                    row[x] = static_cast<uint8_t>(255 - row[x]);
            } else if (fromBits == 16 && toBits == 16) {
                if (!invert_) continue;
                auto *row = reinterpret_cast<uint16_t *>(from.row(y));
                for (uint64_t x = 0; x < width; ++x)
                    row[x] = static_cast<uint16_t>(65535 - row[x]);
            } else if (fromBits == 16) {
                const auto *row = reinterpret_cast<const uint16_t *>(from.row(y));
                uint8_t *out = to.row(y);
                for (uint64_t x = 0; x < width; ++x) {
                    const uint32_t v = invert_ ? 65535u - row[x] : row[x];
                    out[x] = static_cast<uint8_t>((v * 255 + 32767) / 65535);
                }
            } else {
                const uint8_t *row = from.row(y);
                auto *out = reinterpret_cast<uint16_t *>(to.row(y));
                for (uint64_t x = 0; x < width; ++x)
                    out[x] = static_cast<uint16_t>((invert_ ? 255u - row[x] : row[x]) * 257u);
            }
        }
    }
}

} // namespace tessera::cli
