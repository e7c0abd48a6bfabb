// Page sessions held by Python objects: the open ones are listed so that shutdown can end them first.
#include "python_pages.h"

#include <unordered_set>

#include "python_lifetime.h"

namespace tessera::python {
namespace {

// Keeps one process-wide set of sessions and forwards their calls to the library's page functions.
// A session stays in the set from construction to destruction, even after its page has ended; a
// null page_ marks that state. Whatever ends a page takes the list's mutex before the session's
// own, while page calls take only the session's, so the lock order is the same throughout.
struct OpenPages {
    std::mutex mutex;
    std::unordered_set<PageSession *> sessions;
};

OpenPages &openPages() {
    static OpenPages pages;
    return pages;
}

} // namespace

PageSession::PageSession(TesseraPage *page) : page_(page) {
    OpenPages &open = openPages();
    std::lock_guard<std::mutex> lock(open.mutex);
    open.sessions.insert(this);
}

PageSession::~PageSession() {
    OpenPages &open = openPages();
    // Under the list's lock: shutdown either ended this page already or waits until it is ended here.
    std::lock_guard<std::mutex> lock(open.mutex);
    open.sessions.erase(this);
    std::lock_guard<std::mutex> busy(mutex_);
    if (page_) TesseraPageEnd(page_);
    page_ = nullptr;
}

int32_t PageSession::query(PageInfo &info) {
    // Declared before the lock, so the session's mutex is released before the request object is
    // destroyed.
    Lifetime::Request request;
    std::lock_guard<std::mutex> busy(mutex_);
    if (!request.entered() || !page_) return TesseraErrInvalidArgument;
    info = PageInfo{};
    info.size = sizeof(PageInfo);
    return TesseraPageQuery(page_, &info);
}

int32_t PageSession::screen(RasterView &band, RasterView *output, uint64_t &rows) {
    rows = 0;
    Lifetime::Request request;
    std::lock_guard<std::mutex> busy(mutex_);
    if (!request.entered() || !page_) return TesseraErrInvalidArgument;
    int32_t result = band.prepare();
    if (result == TesseraOk && output) result = output->prepare();
    if (result != TesseraOk) return result;
    // The descriptors are passed only after prepare(), which points a packed layout's data at its
    // copy.
    result = TesseraPageScreen(page_, &band.descriptor(), output ? &output->descriptor() : nullptr, &rows);
    if (result == TesseraOk && output) output->writeBack();
    return result;
}

int32_t PageSession::flush(RasterView &output, uint64_t &rows) {
    rows = 0;
    Lifetime::Request request;
    std::lock_guard<std::mutex> busy(mutex_);
    if (!request.entered() || !page_) return TesseraErrInvalidArgument;
    int32_t result = output.prepare();
    if (result != TesseraOk) return result;
    result = TesseraPageFlush(page_, &output.descriptor(), &rows);
    // Only a successful flush is copied back; after a failure, a packed output leaves the caller's
    // pixels as they were.
    if (result == TesseraOk) output.writeBack();
    return result;
}

int32_t PageSession::end() {
    OpenPages &open = openPages();
    std::lock_guard<std::mutex> lock(open.mutex);
    std::lock_guard<std::mutex> busy(mutex_);
    if (!page_) return TesseraOk;
    const int32_t result = TesseraPageEnd(page_);
    // Cleared whatever the result, so a failed end is not retried and a second call returns
    // TesseraOk.
    page_ = nullptr;
    return result;
}

void PageSession::endAll() {
    OpenPages &open = openPages();
    std::lock_guard<std::mutex> lock(open.mutex);
    // Sessions stay listed, which keeps the iteration valid; each destructor later erases its own
    // entry and finds page_ null.
    for (PageSession *session : open.sessions) {
        std::lock_guard<std::mutex> busy(session->mutex_);
        if (session->page_) TesseraPageEnd(session->page_);
        session->page_ = nullptr;
    }
}

} // namespace tessera::python
