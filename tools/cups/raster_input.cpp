// The contone raster stream and where it ends.
#include "raster_input.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "filter_error.h"

namespace tessera::cups {

RasterInput::RasterInput(int fd) : fd_(fd) {
    raster_ = cupsRasterOpenIO(readStream, this, CUPS_RASTER_READ);
    if (raster_ == nullptr) throw FilterError("the input is not a CUPS or PWG raster stream");
}

RasterInput::~RasterInput() { cupsRasterClose(raster_); }

ssize_t RasterInput::readStream(void *context, unsigned char *buffer, size_t length) {
    RasterInput &self = *static_cast<RasterInput *>(context);
    size_t done = 0;
    while (done < length) {
        const ssize_t n = read(self.fd_, buffer + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    if (!self.syncRead_ && done >= 4) {
        // Version 1 streams ("RaSt" in either byte order) carry the shorter first header record.
        self.syncRead_ = true;
        if (std::memcmp(buffer, "RaSt", 4) == 0 || std::memcmp(buffer, "tSaR", 4) == 0)
            self.headerBytes_ = sizeof(cups_page_header_t);
    }
    if (self.reads_++ == 0) self.firstLength_ = length;
    self.delivered_ += done;
    return static_cast<ssize_t>(done);
}

bool RasterInput::nextHeader(cups_page_header2_t &header) {
    reads_ = 0;
    firstLength_ = 0;
    delivered_ = 0;
    if (cupsRasterReadHeader2(raster_, &header)) return true;
    // At the true end libcups holds no byte of a next page and asks the stream for a whole header,
    // which gives none. Anything else is a header cut short, or one that libcups refused.
    if (reads_ > 0 && delivered_ == 0 && firstLength_ == headerBytes_) return false;
    throw FilterError("the stream ends inside a page header, or holds a header that libcups cannot read");
}

} // namespace tessera::cups
