// Where the filter keeps a page's screened rows until the whole page is screened: an unnamed
// temporary file (CUPS's temporary folder), one region per colour, rows of packed levels. A page goes
// out only once complete, so a failure mid-page never leaves a page cut short in the output, while
// memory holds a fixed number of rows per colour whatever the page's size.
#pragma once

#include <cstdint>

namespace tessera::cups {

class PageSpool {
  public:
    // Throws FilterError when no temporary file can be made.
    PageSpool();
    ~PageSpool();
    PageSpool(const PageSpool &) = delete;
    PageSpool &operator=(const PageSpool &) = delete;

    // Starts a page whose colours have `rows` rows of `rowBytes` bytes each; forgets the last page.
    void startPage(uint64_t rows, uint64_t rowBytes);
    // Rows first..first+count-1 of one colour, written or read in one call.
    void writeRows(uint32_t colour, uint64_t first, uint64_t count, const uint8_t *rows);
    void readRows(uint32_t colour, uint64_t first, uint64_t count, uint8_t *rows);

  private:
    uint64_t offsetOf(uint32_t colour, uint64_t row) const;

    int fd_ = -1;
    uint64_t rows_ = 0;
    uint64_t rowBytes_ = 0;
};

} // namespace tessera::cups
