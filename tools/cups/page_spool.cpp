// The screened page's temporary file.
#include "page_spool.h"

#include <cups/cups.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "filter_error.h"

namespace tessera::cups {
namespace {

// Reads errno, so call it straight after the call that failed, before anything else can change it.
std::string systemError(const char *what) { return std::string(what) + ": " + std::strerror(errno); }

} // namespace

PageSpool::PageSpool() {
    char name[1024];
    fd_ = cupsTempFd(name, sizeof name);
    // No destructor runs when the constructor throws, and here there is no descriptor to close.
    if (fd_ < 0) throw FilterError(systemError("cannot create a temporary file for the screened page"));
    // Unnamed from the start: the file goes with the process, however it ends.
    unlink(name);
}

PageSpool::~PageSpool() {
    if (fd_ >= 0) close(fd_);
}

void PageSpool::startPage(uint64_t rows, uint64_t rowBytes) {
    rows_ = rows;
    rowBytes_ = rowBytes;
    // Cutting the file to nothing drops every row of the last page, so none can be read back as
    // part of this one.
    if (ftruncate(fd_, 0) != 0) throw FilterError(systemError("cannot empty the temporary page file"));
}

// Colour regions follow one another, each rows_ * rowBytes_ long: with 100 rows of 20 bytes, row 5
// of colour 2 starts at (200 + 5) * 20 = 4100.
uint64_t PageSpool::offsetOf(uint32_t colour, uint64_t row) const { return (colour * rows_ + row) * rowBytes_; }

void PageSpool::writeRows(uint32_t colour, uint64_t first, uint64_t count, const uint8_t *rows) {
    uint64_t done = 0;
    const uint64_t total = count * rowBytes_;
    while (done < total) {
        // A write may take fewer bytes than asked, so the loop goes on from `done`. The explicit
        // offset lets colours be written in any order.
        const ssize_t n = pwrite(fd_, rows + done, total - done, static_cast<off_t>(offsetOf(colour, first) + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw FilterError(systemError("cannot write the temporary page file"));
        done += static_cast<uint64_t>(n);
    }
}

void PageSpool::readRows(uint32_t colour, uint64_t first, uint64_t count, uint8_t *rows) {
    uint64_t done = 0;
    const uint64_t total = count * rowBytes_;
    while (done < total) {
        const ssize_t n = pread(fd_, rows + done, total - done, static_cast<off_t>(offsetOf(colour, first) + done));
        if (n < 0 && errno == EINTR) continue;
        // Zero means the file ends before these rows do; going on would loop for ever.
        if (n <= 0) throw FilterError(systemError("cannot read the temporary page file back"));
        done += static_cast<uint64_t>(n);
    }
}

} // namespace tessera::cups
