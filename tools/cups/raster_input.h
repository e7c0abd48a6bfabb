// The contone raster stream, read through libcups from a file descriptor. libcups reports the end of
// the stream and a stream cut inside a page header alike (no further header); the input watches the
// reads libcups makes so that the filter can tell the two apart and fail on the second.
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>

namespace tessera::cups {

class RasterInput {
  public:
    // Opens the stream (reads its synchronisation word); throws FilterError when it is not raster.
    explicit RasterInput(int fd);
    ~RasterInput();
    RasterInput(const RasterInput &) = delete;
    RasterInput &operator=(const RasterInput &) = delete;

    cups_raster_t *raster() const { return raster_; }
    // The next page's header: true when one was read; false at the end of the stream. Throws
    // FilterError when the stream ends inside a header.
    bool nextHeader(cups_page_header2_t &header);

  private:
    static ssize_t readStream(void *context, unsigned char *buffer, size_t length);

    int fd_;
    cups_raster_t *raster_ = nullptr;
    uint64_t headerBytes_ = sizeof(cups_page_header2_t); // what a page header takes in this stream
    // Reads during one header read: how many, the length the first asked for, and the bytes given.
    uint64_t reads_ = 0;
    uint64_t firstLength_ = 0;
    uint64_t delivered_ = 0;
    bool syncRead_ = false;
};

} // namespace tessera::cups
