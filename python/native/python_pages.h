// Page sessions for Python: one TesseraPage per object, used by one thread at a time, and ended
// before the library shuts down even when Python still holds the object.
#pragma once

#include <cstdint>
#include <mutex>

#include "python_rasters.h"
#include "tessera.h"

namespace tessera::python {

class PageSession {
  public:
    explicit PageSession(TesseraPage *page);
    ~PageSession();
    PageSession(const PageSession &) = delete;
    PageSession &operator=(const PageSession &) = delete;

    // Each runs without the interpreter lock while the library is started; TesseraErrInvalidArgument
    // once the page has ended.
    int32_t query(PageInfo &info);
    // `output` may be null for a whole-page session, which hands out no rows before the flush.
    int32_t screen(RasterView &band, RasterView *output, uint64_t &rows);
    int32_t flush(RasterView &output, uint64_t &rows);
    // Releases the page; ending an ended page does nothing.
    int32_t end();

    // Ends every open page; shutdown calls it once no request is running.
    static void endAll();

  private:
    std::mutex mutex_; // one call on the page at a time
    TesseraPage *page_;
};

} // namespace tessera::python
