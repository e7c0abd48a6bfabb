// Page sessions: one channel of a page screened band by band, handing out the rows of one whole-raster
// request. A session holds its screenset from begin to end, claims the calling thread's slot for each
// call that screens, and keeps what the channel's engine carries from one band to the next.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "engines/hybrid_engine.h"
#include "engines/screening_job.h"
#include "engines/threshold_page.h"
#include "frame/context.h"
#include "frame/interface_guard.h"
#include "frame/page_sessions.h"
#include "frame/platform.h"
#include "frame/raster.h"
#include "frame/request_path.h"
#include "frame/result.h"
#include "frame/trace.h"
#include "screenset/registry.h"
#include "screenset/screenset.h"

using namespace tessera;

namespace {

enum class PageEngine {
    Rows,      // QUANTIZE and VARIAN: each band screened where it is handed out, the origin advanced
    Threshold, // the threshold engine's row window
    Hybrid,    // HYBRA's error rows, column flags and carried rows
    WholePage, // the page kept and screened as one raster when its last row arrives
};

} // namespace

struct TesseraPage {
    TesseraPage *nextOpen = nullptr;
    LibraryContext *context = nullptr;
    Screenset *screenset = nullptr; // held while not null
    ScreenOptions options{};
    ScreeningJob job{};
    PageEngine engine = PageEngine::Rows;
    uint64_t width = 0;
    uint64_t height = 0;
    uint64_t bitsPerPixel = 0;
    uint64_t rowBytes = 0;
    uint64_t lag = 0;
    uint64_t rowsIn = 0;
    uint64_t rowsOut = 0;
    bool failed = false;
    std::atomic<bool> busy{false}; // set under libraryLock by the call that uses the page

    ThresholdPage threshold;
    HybridPage hybrid;
    TracedPtr<uint8_t> wholeRows; // the page, for a screen that needs it whole

    bool wholePage() const { return engine == PageEngine::WholePage; }

    // Everything the engine holds; the cache nodes go back before the screenset hold does.
    void releaseEngine() {
        threshold.release();
        hybrid = HybridPage{};
        wholeRows.reset();
    }
};

namespace {

struct PageDelete {
    void operator()(TesseraPage *page) const {
        page->~TesseraPage();
        tracedFree(page);
    }
};
using PageRecord = std::unique_ptr<TesseraPage, PageDelete>;

bool isOpen(const LibraryContext &context, const TesseraPage *page) {
    for (const TesseraPage *open = context.openPages; open; open = open->nextOpen) {
        if (open == page) return true;
    }
    return false;
}

// Gives a screenset hold back unless dismissed.
class HoldRelease {
  public:
    HoldRelease(ThreadSlotTable &table, LibraryContext &context, Screenset *screenset)
        : table_(table), context_(context), screenset_(screenset) {}
    ~HoldRelease() {
        if (screenset_) giveBack(table_, context_, *screenset_);
    }
    HoldRelease(const HoldRelease &) = delete;
    HoldRelease &operator=(const HoldRelease &) = delete;
    void dismiss() { screenset_ = nullptr; }

  private:
    ThreadSlotTable &table_;
    LibraryContext &context_;
    Screenset *screenset_;
};

// Frees a claimed thread slot when the call ends.
class SlotRelease {
  public:
    ~SlotRelease() {
        if (slot >= 0) freeThreadSlot(slot);
    }
    int32_t slot = -1;
};

// One call on an open page: the page found among the open ones and marked busy, and for a call that
// screens the calling thread's slot claimed; both given back when the call ends.
class PageCall {
  public:
    ~PageCall() {
        if (page_) page_->busy.store(false, std::memory_order_release);
    }
    int32_t enter(TesseraPage *page, bool claimSlot) {
        LibraryContext *context = libraryContext;
        ThreadSlotTable *table = threadSlotTable;
        if (!page || !context || !table) return TesseraErrInvalidArgument;
        platform::LockGuard guard(table->libraryLock);
        if (!isOpen(*context, page) || page->busy.load(std::memory_order_acquire)) return TesseraErrInvalidArgument;
        if (claimSlot) {
            slot_.slot = claimThreadSlot(platform::currentThreadId());
            if (slot_.slot < 0) return TesseraErrNoThreadSlot;
        }
        page->busy.store(true, std::memory_order_relaxed);
        page_ = page;
        return TesseraOk;
    }

  private:
    SlotRelease slot_;
    TesseraPage *page_ = nullptr;
};

// Releases the engine's state, then the hold; the record stays for TesseraPageEnd.
void closePage(TesseraPage &page) {
    page.releaseEngine();
    if (page.screenset && threadSlotTable) giveBack(*threadSlotTable, *page.context, *page.screenset);
    page.screenset = nullptr;
}

// A failure mid-page: the code goes back to the host and the page gives back everything it holds.
int32_t failPage(TesseraPage &page, int32_t code) {
    page.failed = true;
    closePage(page);
    return code;
}

// A band descriptor of the page's width and depth with rows that hold it.
bool bandFitsPage(const TesseraPage &page, const RasterDescriptor &band) {
    return descriptorIsValid(band) && band.width == page.width && band.bitsPerPixel == page.bitsPerPixel;
}

// Bytes from one row of a band to the next, as every request addresses rows (an odd 16-bit stride
// loses its last byte).
uint64_t bandStep(const RasterDescriptor &band) { return rowStep(band.stride, band.bitsPerPixel); }

bool bandsOverlap(const RasterDescriptor &a, const RasterDescriptor &b, uint64_t rowBytes) {
    const auto start = [](const RasterDescriptor &r) { return reinterpret_cast<uintptr_t>(r.data); };
    const auto end = [&](const RasterDescriptor &r) { return start(r) + (r.height - 1) * bandStep(r) + rowBytes; };
    return start(a) < end(b) && start(b) < end(a);
}

void copyRows(uint8_t *to, uint64_t toStride, const uint8_t *from, uint64_t fromStride, uint64_t rows,
              uint64_t rowBytes) {
    for (uint64_t i = 0; i < rows; ++i)
        std::memcpy(to + i * toStride, from + i * fromStride, rowBytes);
}

// The engine that carries the channel from band to band, or the code a whole raster would fail with.
int32_t choosePageEngine(TesseraPage &page) {
    const ChannelEntry &entry = *page.job.channelEntry;
    const bool wide = page.bitsPerPixel != 8;
    switch (entry.screenType) {
    case ScreenTypeQuantize: page.engine = PageEngine::Rows; return TesseraOk;
    case ScreenTypeVarian:
        if (wide) return TesseraErrUnsupported;
        if (entry.plane.tileWidth <= 0 || entry.plane.tileHeight <= 0) return TesseraErrNoDataFile;
        page.engine = PageEngine::Rows;
        return TesseraOk;
    case ScreenTypeHybra: page.engine = PageEngine::Hybrid; return TesseraOk;
    case ScreenTypeVitra:
    case ScreenTypeCorla:
    case ScreenTypeSorrel:
    case ScreenTypeUserset:
        // Decoherence draws down every column of the whole page before the next column.
        page.engine = page.job.screenset->decoherenceLimit >= 0 && !wide ? PageEngine::WholePage : PageEngine::Threshold;
        return TesseraOk;
    default: return TesseraErrUnknownScreenType;
    }
}

int32_t setUpEngine(TesseraPage &page) {
    TESSERA_TRY(choosePageEngine(page));
    switch (page.engine) {
    case PageEngine::Rows: page.lag = 0; return TesseraOk;
    case PageEngine::Threshold:
        TESSERA_TRY(page.threshold.begin(page.job));
        page.lag = page.threshold.lag();
        return TesseraOk;
    case PageEngine::Hybrid: page.lag = 0; return beginHybridPage(page.hybrid, page.job);
    case PageEngine::WholePage:
        page.lag = page.height;
        page.wholeRows = makeTraced<uint8_t>(static_cast<size_t>(page.height * page.rowBytes));
        return page.wholeRows ? TesseraOk : TesseraErrNoMemory;
    }
    return TesseraOk;
}

// QUANTIZE and VARIAN read nothing but the row itself and its place on the tile: each band is
// screened in the host's output with the origin moved down to the band's first row.
int32_t screenRowsBand(TesseraPage &page, const RasterDescriptor &input, RasterDescriptor &output) {
    uint8_t *out = static_cast<uint8_t *>(output.data);
    copyRows(out, bandStep(output), static_cast<const uint8_t *>(input.data), bandStep(input), input.height,
             page.rowBytes);
    ScreenOptions bandOptions = page.options;
    const PlanePart &plane = page.job.channelEntry->plane;
    if (page.job.channelEntry->screenType == ScreenTypeVarian) {
        // Reduced by the tile height first, so that no origin near 2^64 wraps where the page's would not.
        bandOptions.originY = page.options.originY % static_cast<uint64_t>(plane.tileHeight) + page.rowsIn;
    }
    ScreeningJob job = page.job;
    job.options = &bandOptions;
    job.height = input.height;
    job.stride = output.stride;
    job.input = out;
    job.output = out;
    return runScreeningEngine(job);
}

// HYBRA takes a band of rows with one stride for its input and output: a band whose two strides
// differ goes row by row. Every row is final on return.
int32_t screenHybridRows(TesseraPage &page, const RasterDescriptor &input, RasterDescriptor &output) {
    ScreeningJob job = page.job;
    auto *in = static_cast<uint8_t *>(input.data); // read, never written
    auto *out = static_cast<uint8_t *>(output.data);
    job.stride = input.stride;
    if (input.stride == output.stride) {
        job.height = input.height;
        job.input = in;
        job.output = out;
        return screenHybridBand(page.hybrid, job);
    }
    job.height = 1;
    for (uint64_t y = 0; y < input.height; ++y) {
        job.input = in + y * input.stride;
        job.output = out + y * output.stride;
        TESSERA_TRY(screenHybridBand(page.hybrid, job));
    }
    return TesseraOk;
}

// The last row of a whole-page session has arrived: the page is screened as one raster.
int32_t screenWholePage(TesseraPage &page) {
    ScreeningJob job = page.job;
    job.stride = page.rowBytes;
    job.output = page.wholeRows.get();
    job.input = job.output;
    return runScreeningEngine(job);
}

} // namespace

namespace tessera {

void discardOpenPages(LibraryContext &context) {
    while (TesseraPage *page = context.openPages) {
        context.openPages = page->nextOpen;
        page->threshold.abandon();
        page->screenset = nullptr;
        PageDelete()(page);
    }
}

} // namespace tessera

namespace {

int32_t pageBegin(const char *screenset, const ScreenOptions *options, uint64_t width, uint64_t height,
                  uint64_t bitsPerPixel, TesseraPage **page) {
    trace(TraceCalls, "TesseraPageBegin called\n");
    if (!page) return TesseraErrInvalidArgument;
    *page = nullptr;
    if (!options || !libraryContext || !nameIsUsable(screenset)) return TesseraErrInvalidArgument;
    if (options->size != sizeof(ScreenOptions)) return TesseraErrRecordSize;
    if ((bitsPerPixel != 8 && bitsPerPixel != 16) || width == 0 || height == 0 || width > kMaxRasterSide ||
        height > kMaxRasterSide) {
        return TesseraErrInvalidArgument;
    }
    LibraryContext &context = *libraryContext;
    ThreadSlotTable *table = threadSlotTable;
    if (!table) return TesseraErrNoThreadSlot;

    SlotRelease slot;
    Screenset *held = nullptr;
    {
        platform::LockGuard guard(table->libraryLock);
        slot.slot = claimThreadSlot(platform::currentThreadId());
        if (slot.slot < 0) return TesseraErrNoThreadSlot;
        TESSERA_TRY(acquireScreenset(context, screenset, &held));
    }
    HoldRelease hold(*table, context, held);
    if (options->channel > held->maxChannel) return TesseraErrBadChannel;

    void *block = tracedAlloc(sizeof(TesseraPage));
    if (!block) return TesseraErrNoMemory;
    PageRecord record(new (block) TesseraPage());
    TesseraPage &p = *record;
    p.context = &context;
    p.options = *options;
    p.width = width;
    p.height = height;
    p.bitsPerPixel = bitsPerPixel;
    p.rowBytes = width * (bitsPerPixel / 8);
    p.job.width = width;
    p.job.height = height;
    p.job.stride = p.rowBytes;
    p.job.bitsPerPixel = bitsPerPixel;
    p.job.context = &context;
    p.job.screenset = held;
    p.job.channelEntry = &channelAt(*held, options->channel);
    p.job.options = &p.options;
    TESSERA_TRY(setUpEngine(p));

    trace(TraceScreen, "Page session on %s screening engine for %dx%dx%x raster: %d rows pending at most\n",
          engineDisplayName(p.job.channelEntry->screenType), static_cast<int>(width), static_cast<int>(height),
          static_cast<unsigned>(bitsPerPixel), static_cast<int>(p.lag));
    {
        platform::LockGuard guard(table->libraryLock);
        p.screenset = held;
        p.nextOpen = context.openPages;
        context.openPages = &p;
    }
    hold.dismiss();
    *page = record.release();
    return TesseraOk;
}

int32_t pageQuery(const TesseraPage *page, PageInfo *info) {
    trace(TraceCalls, "TesseraPageQuery called\n");
    if (!page || !info) return TesseraErrInvalidArgument;
    if (info->size != sizeof(PageInfo)) return TesseraErrRecordSize;
    PageCall call;
    TESSERA_TRY(call.enter(const_cast<TesseraPage *>(page), false));
    info->lagRows = page->lag;
    info->rowsIn = page->rowsIn;
    info->rowsOut = page->rowsOut;
    info->wholePage = page->wholePage() ? 1 : 0;
    std::memset(info->reserved, 0, sizeof info->reserved);
    return TesseraOk;
}

int32_t pageScreen(TesseraPage *page, const RasterDescriptor *input, RasterDescriptor *output, uint64_t *rowsOut) {
    trace(TraceCalls, "TesseraPageScreen called\n");
    if (!page || !input || !rowsOut) return TesseraErrInvalidArgument;
    *rowsOut = 0;
    if (input->size != sizeof(RasterDescriptor) || (output && output->size != sizeof(RasterDescriptor))) {
        return TesseraErrRecordSize;
    }
    PageCall call;
    TESSERA_TRY(call.enter(page, true));
    TesseraPage &p = *page;
    if (p.failed || !bandFitsPage(p, *input) || input->height > p.height - p.rowsIn) return TesseraErrInvalidArgument;
    if (!p.wholePage()) {
        if (!output || !bandFitsPage(p, *output) || output->height < input->height + p.lag ||
            bandsOverlap(*input, *output, p.rowBytes)) {
            return TesseraErrInvalidArgument;
        }
    }

    const auto *in = static_cast<const uint8_t *>(input->data);
    uint64_t written = 0;
    switch (p.engine) {
    case PageEngine::Rows: {
        const int32_t result = screenRowsBand(p, *input, *output);
        if (result != TesseraOk) return failPage(p, result);
        written = input->height;
        break;
    }
    case PageEngine::Threshold:
        written = p.threshold.screenRows(in, bandStep(*input), input->height, static_cast<uint8_t *>(output->data),
                                         bandStep(*output));
        break;
    case PageEngine::Hybrid: {
        const int32_t result = screenHybridRows(p, *input, *output);
        if (result != TesseraOk) return failPage(p, result);
        written = input->height;
        break;
    }
    case PageEngine::WholePage:
        copyRows(p.wholeRows.get() + p.rowsIn * p.rowBytes, p.rowBytes, in, bandStep(*input), input->height,
                 p.rowBytes);
        if (p.rowsIn + input->height == p.height) {
            const int32_t result = screenWholePage(p);
            if (result != TesseraOk) {
                p.rowsIn = p.height;
                return failPage(p, result);
            }
        }
        break;
    }
    p.rowsIn += input->height;
    p.rowsOut += written;
    *rowsOut = written;
    // A streaming page is complete with its last band: what it held goes at once.
    if (p.rowsOut == p.height) p.releaseEngine();
    return TesseraOk;
}

int32_t pageFlush(TesseraPage *page, RasterDescriptor *output, uint64_t *rowsOut) {
    trace(TraceCalls, "TesseraPageFlush called\n");
    if (!page || !output || !rowsOut) return TesseraErrInvalidArgument;
    *rowsOut = 0;
    if (output->size != sizeof(RasterDescriptor)) return TesseraErrRecordSize;
    PageCall call;
    TESSERA_TRY(call.enter(page, false));
    TesseraPage &p = *page;
    if (p.failed || p.rowsIn < p.height || !bandFitsPage(p, *output)) return TesseraErrInvalidArgument;
    if (!p.wholePage() || p.rowsOut == p.height) return TesseraOk;

    const uint64_t rows = std::min(output->height, p.height - p.rowsOut);
    copyRows(static_cast<uint8_t *>(output->data), bandStep(*output), p.wholeRows.get() + p.rowsOut * p.rowBytes,
             p.rowBytes, rows, p.rowBytes);
    p.rowsOut += rows;
    *rowsOut = rows;
    if (p.rowsOut == p.height) p.releaseEngine();
    return TesseraOk;
}

int32_t pageEnd(TesseraPage *page) {
    trace(TraceCalls, "TesseraPageEnd called\n");
    if (!page) return TesseraOk;
    LibraryContext *context = libraryContext;
    ThreadSlotTable *table = threadSlotTable;
    if (!context || !table) return TesseraErrInvalidArgument;
    {
        platform::LockGuard guard(table->libraryLock);
        if (!isOpen(*context, page) || page->busy.load(std::memory_order_acquire)) return TesseraErrInvalidArgument;
        TesseraPage **link = &context->openPages;
        while (*link != page)
            link = &(*link)->nextOpen;
        *link = page->nextOpen;
    }
    PageRecord record(page);
    closePage(*record);
    return TesseraOk;
}

} // namespace

extern "C" TESSERA_API int32_t TesseraPageBegin(const char *screenset, const ScreenOptions *options, uint64_t width,
                                                uint64_t height, uint64_t bitsPerPixel, TesseraPage **page) {
    return guardInterface(int32_t{TesseraErrNoMemory},
                          [&] { return pageBegin(screenset, options, width, height, bitsPerPixel, page); });
}

extern "C" TESSERA_API int32_t TesseraPageQuery(const TesseraPage *page, PageInfo *info) {
    return guardInterface(int32_t{TesseraErrNoMemory}, [&] { return pageQuery(page, info); });
}

extern "C" TESSERA_API int32_t TesseraPageScreen(TesseraPage *page, const RasterDescriptor *input,
                                                 RasterDescriptor *output, uint64_t *rowsOut) {
    return guardInterface(int32_t{TesseraErrNoMemory}, [&] { return pageScreen(page, input, output, rowsOut); });
}

extern "C" TESSERA_API int32_t TesseraPageFlush(TesseraPage *page, RasterDescriptor *output, uint64_t *rowsOut) {
    return guardInterface(int32_t{TesseraErrNoMemory}, [&] { return pageFlush(page, output, rowsOut); });
}

extern "C" TESSERA_API int32_t TesseraPageEnd(TesseraPage *page) {
    return guardInterface(int32_t{TesseraErrNoMemory}, [&] { return pageEnd(page); });
}
