// tessera._native: the exported functions of libtessera.so for the Python package. Each takes Python
// buffers without copying them where the library can describe their layout, releases the interpreter
// lock while the library works, and returns the library's result code; the package turns codes into
// exceptions.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "python_lifetime.h"
#include "python_pages.h"
#include "python_rasters.h"
#include "tessera.h"

namespace py = pybind11;
using tessera::python::Lifetime;
using tessera::python::PageSession;
using tessera::python::Phase;
using tessera::python::RasterView;

namespace {

// Fields not set here stay zero, and size records how large the structure is. The Python booleans
// become the integers 0 and 1.
ScreenOptions makeOptions(uint64_t channel, uint64_t originX, uint64_t originY, bool screenInXDim, int32_t nozzleAlign,
                          int64_t nozzleOffset, bool nozzlesInXDim) {
    ScreenOptions options{};
    options.size = sizeof(ScreenOptions);
    options.channel = channel;
    options.originX = originX;
    options.originY = originY;
    options.screenInXDim = screenInXDim ? 1 : 0;
    options.nozzleAlign = nozzleAlign;
    options.nozzleOffset = nozzleOffset;
    options.nozzlesInXDim = nozzlesInXDim ? 1 : 0;
    return options;
}

// The options travel from Python as one tuple in the record's field order.
using OptionFields = std::tuple<uint64_t, uint64_t, uint64_t, bool, int32_t, int64_t, bool>;

// The tuple is unpacked by position. The first three fields share one type, so a changed order on
// either side would still compile and would silently swap the channel and the origins.
ScreenOptions makeOptions(const OptionFields &f) {
    return makeOptions(std::get<0>(f), std::get<1>(f), std::get<2>(f), std::get<3>(f), std::get<4>(f), std::get<5>(f),
                       std::get<6>(f));
}

// The order of the locals matters. The view and the options are made while the interpreter lock is
// held, then the lock is released, then the request is counted. They unwind in reverse: the
// request ends first, the lock is taken again, and the view is destroyed last, with the lock held.
int32_t screen(const std::string &screenset, const py::buffer &array, const OptionFields &fields) {
    RasterView view(array, true);
    const ScreenOptions options = makeOptions(fields);
    py::gil_scoped_release release;
    Lifetime::Request request;
    // Refused while the library is not started or is stopping; the caller gets the same code as
    // for a bad argument.
    if (!request.entered()) return TesseraErrInvalidArgument;
    int32_t result = view.prepare();
    if (result != TesseraOk) return result;
    result = TesseraScreen(screenset.c_str(), &view.descriptor(), &options);
    // The pixels are written back after success alone, so a failed call skips this step.
    if (result == TesseraOk) view.writeBack();
    return result;
}

// Follows the same order as screen, with two views: the source is opened for reading and the
// destination for writing. Both outlive the lock release, so both are destroyed with the
// interpreter lock held.
int32_t scaleAndScreen(const std::string &screenset, const py::buffer &source, const py::buffer &destination,
                       const OptionFields &fields) {
    RasterView in(source, false);
    RasterView out(destination, true);
    const ScreenOptions options = makeOptions(fields);
    py::gil_scoped_release release;
    Lifetime::Request request;
    if (!request.entered()) return TesseraErrInvalidArgument;
    int32_t result = in.prepare();
    // The destination is prepared only if the source was, so the code returned is that of the
    // first failure.
    if (result == TesseraOk) result = out.prepare();
    if (result != TesseraOk) return result;
    result = TesseraScaleAndScreen(screenset.c_str(), &in.descriptor(), &out.descriptor(), &options);
    if (result == TesseraOk) out.writeBack();
    return result;
}

// The zeroed info and the preset code cover a refused request: the tuple is then
// TesseraErrInvalidArgument, 0, 0.
py::tuple query(const std::string &screenset, uint64_t channel) {
    ScreenInfo info{};
    int32_t result = TesseraErrInvalidArgument;
    {
        // The inner block ends the request and takes the interpreter lock back before the tuple is
        // built, since making Python objects needs the lock.
        py::gil_scoped_release release;
        Lifetime::Request request;
        if (request.entered()) result = TesseraQueryScreen(screenset.c_str(), channel, &info);
    }
    return py::make_tuple(result, info.screenType, info.maxDrops);
}

// Takes no Request, so the count does not depend on the library being started, and a shutdown does
// not wait for it.
py::tuple countDrops(const py::buffer &array) {
    RasterView view(array, false);
    // One bin for each possible pixel value: 65536 at 16 bits, otherwise 256. The array is
    // allocated here because that needs the interpreter lock; the bins are then filled through a
    // plain pointer without it.
    py::array_t<uint64_t> counts(view.bitsPerPixel() == 16 ? 65536 : 256);
    uint64_t *bins = counts.mutable_data();
    int32_t result;
    {
        py::gil_scoped_release release;
        // A new numpy array holds arbitrary memory. Clearing it before prepare means that a raster
        // which cannot be prepared returns zeros. No Python code can see the array yet, so the
        // lock is not needed.
        std::fill(bins, bins + counts.size(), uint64_t{0});
        result = view.prepare();
        if (result == TesseraOk) result = TesseraCountDrops(&view.descriptor(), bins);
    }
    return py::make_tuple(result, counts);
}

py::object checksum(const py::buffer &array) {
    RasterView view(array, false);
    uint32_t sum = 1;
    int32_t result;
    {
        py::gil_scoped_release release;
        result = view.prepare();
        // A raster without rows or columns is not passed to the library; its checksum is the
        // initial value 1.
        if (result == TesseraOk && view.width() != 0 && view.height() != 0) sum = tsChecksum(&view.descriptor());
    }
    // A failure reports 0 in place of the initial 1, so read the code before the sum.
    if (result != TesseraOk) return py::make_tuple(result, 0);
    return py::make_tuple(result, sum);
}

// A test raster handed to numpy as it lies in its block: the array's base owns the block and gives it
// back through tsDestroyTestRaster.
py::object testRaster(uint64_t width, uint64_t height, uint64_t stride, uint64_t bitsPerPixel, int32_t pattern,
                      uint16_t value1, uint16_t value2) {
    RasterDescriptor *raster;
    {
        py::gil_scoped_release release;
        raster = tsCreateTestRaster(width, height, stride, bitsPerPixel, pattern, value1, value2);
    }
    // Must come before the capsule, which needs a non-null pointer.
    if (!raster) return py::none();
    // From here on the capsule owns the block. It is destroyed when the last array or view that
    // refers to it goes, and also if building the array below throws.
    py::capsule owner(raster, [](void *block) { tsDestroyTestRaster(static_cast<RasterDescriptor *>(block)); });
    // Shape and stride are read from the descriptor, not from the arguments, so the array matches
    // the block that was really made.
    const auto rows = static_cast<py::ssize_t>(raster->height);
    const auto columns = static_cast<py::ssize_t>(raster->width);
    const auto rowStride = static_cast<py::ssize_t>(raster->stride);
    // numpy strides are in bytes: the row stride first, then 2 for a 16-bit pixel or 1 below.
    // Passing the owner as base makes numpy use the memory where it lies; without a base it would
    // copy the pixels.
    if (bitsPerPixel == 16) {
        return py::array_t<uint16_t>({rows, columns}, {rowStride, py::ssize_t{2}},
                                     static_cast<uint16_t *>(raster->data), owner);
    }
    return py::array_t<uint8_t>({rows, columns}, {rowStride, py::ssize_t{1}}, static_cast<uint8_t *>(raster->data),
                                owner);
}

// None when the library is started (the QA runner starts and stops it for every test).
std::optional<bool> qa(const std::string &script) {
    // Set by the callback alone, so it means something only when ran is true.
    bool passed = false;
    bool ran;
    {
        py::gil_scoped_release release;
        // The callback runs in this thread before runStopped returns, so capturing by reference is
        // sound. Start-ups are refused meanwhile.
        ran = Lifetime::instance().runStopped([&] { passed = tsQATest(script.c_str()) != 0; });
    }
    // Also the answer while a shutdown or another QA run is in progress, as runStopped accepts the
    // stopped phase alone.
    if (!ran) return std::nullopt;
    return passed;
}

// Calls the library without a Request, so it is not tied to the started phase and shutdown does
// not wait for it.
int32_t installPackage(const std::string &screenset, const std::string &package, bool web) {
    py::gil_scoped_release release;
    return TesseraInstallUcpPackage(screenset.c_str(), package.c_str(), web ? 1 : 0);
}

// None becomes a null path, which differs from an empty string. The argument owns the text, so the
// pointer stays valid for the whole call.
int32_t startup(const std::optional<std::string> &settings) {
    py::gil_scoped_release release;
    return Lifetime::instance().startup(settings ? settings->c_str() : nullptr);
}

// The wait for running requests can be long, and holding the interpreter lock through it would
// stall the other Python threads. Open pages are ended by endAll after the last request has
// finished and before the library is shut down.
int32_t shutdown() {
    py::gil_scoped_release release;
    return Lifetime::instance().shutdown(&PageSession::endAll);
}

// (result code, session or None)
py::tuple pageBegin(const std::string &screenset, const OptionFields &fields, uint64_t width, uint64_t height,
                    uint64_t bitsPerPixel) {
    const ScreenOptions options = makeOptions(fields);
    // Stays null when the request is refused or no page is made, and the check after the call
    // relies on that.
    TesseraPage *page = nullptr;
    int32_t result = TesseraErrInvalidArgument;
    {
        py::gil_scoped_release release;
        // Counts the beginning of the page, not its life: an open page does not hold up a
        // shutdown, which ends it through endAll.
        Lifetime::Request request;
        if (request.entered())
            result = TesseraPageBegin(screenset.c_str(), &options, width, height, bitsPerPixel, &page);
    }
    if (result != TesseraOk || !page) return py::make_tuple(result, py::none());
    // The session takes over the page, and the unique_ptr hands the session to Python, which then
    // decides how long it lives.
    return py::make_tuple(result, std::make_unique<PageSession>(page));
}

// The zeroed info means that fields the query leaves unwritten come back as 0.
py::tuple pageQuery(PageSession &session) {
    PageInfo info{};
    int32_t result;
    {
        py::gil_scoped_release release;
        result = session.query(info);
    }
    return py::make_tuple(result, info.lagRows, info.rowsIn, info.rowsOut, info.wholePage != 0);
}

py::tuple pageScreen(PageSession &session, const py::buffer &band, const std::optional<py::buffer> &output) {
    RasterView in(band, false);
    // Empty when Python passes None, and the session then receives a null pointer. Both views are
    // built before the lock is released and destroyed after it is taken back.
    std::optional<RasterView> out;
    if (output) out.emplace(*output, true);
    uint64_t rows = 0;
    int32_t result;
    {
        py::gil_scoped_release release;
        result = session.screen(in, out ? &*out : nullptr, rows);
    }
    return py::make_tuple(result, rows);
}

// Unlike pageScreen, this requires an output buffer. The row count starts at 0 and is returned
// beside the code, whatever the code is.
py::tuple pageFlush(PageSession &session, const py::buffer &output) {
    RasterView out(output, true);
    uint64_t rows = 0;
    int32_t result;
    {
        py::gil_scoped_release release;
        result = session.flush(out, rows);
    }
    return py::make_tuple(result, rows);
}

int32_t pageEnd(PageSession &session) {
    py::gil_scoped_release release;
    return session.end();
}

// A snapshot: another thread may change the phase before the caller acts on the text. The words
// are part of the Python interface, so renaming one affects the package.
const char *phaseName() {
    switch (Lifetime::instance().phase()) {
    case Phase::Stopped: return "stopped";
    case Phase::Started: return "started";
    case Phase::Stopping: return "stopping";
    case Phase::RunningQa: return "qa";
    }
    // The cases above cover the whole enumeration; this return serves the compiler, which cannot
    // assume so.
    return "stopped";
}

} // namespace

// The arguments have no defaults, so Python must pass each one, even a None.
PYBIND11_MODULE(_native, m) {
    m.doc() = "The exported functions of libtessera.so for the tessera package. Use the package, not this "
              "module: these functions return the library's result codes instead of raising.";
    // Bound directly to the library's function, without a wrapper, so it keeps the interpreter
    // lock and counts no request.
    m.def("version", &TesseraGetVersion, "The library's version text.");
    m.def("startup", &startup, py::arg("settings"), "TesseraStartup with a settings path or None; the result code.");
    m.def("shutdown", &shutdown, "Waits for running requests, then TesseraShutdown; the result code.");
    m.def("phase", &phaseName, "'stopped', 'started', 'stopping' or 'qa'.");
    m.def("screen", &screen, py::arg("screenset"), py::arg("array"), py::arg("options"),
          "TesseraScreen on a 2-D uint8/uint16 buffer, in place; the result code.");
    m.def("scale_and_screen", &scaleAndScreen, py::arg("screenset"), py::arg("source"), py::arg("destination"),
          py::arg("options"), "TesseraScaleAndScreen from one buffer into another; the result code.");
    m.def("query", &query, py::arg("screenset"), py::arg("channel"),
          "TesseraQueryScreen; (result code, screen type number, maxDrops).");
    m.def("count_drops", &countDrops, py::arg("array"),
          "TesseraCountDrops; (result code, uint64 histogram of 256 or 65536 bins).");
    m.def("checksum", &checksum, py::arg("array"), "tsChecksum; (result code, checksum).");
    m.def("test_raster", &testRaster, py::arg("width"), py::arg("height"), py::arg("stride"), py::arg("bits_per_pixel"),
          py::arg("pattern"), py::arg("value1"), py::arg("value2"),
          "tsCreateTestRaster as a numpy array over the raster's own block, or None.");
    // The optional result becomes True, False or None through pybind11/stl.h.
    m.def("qa", &qa, py::arg("script"), "tsQATest; None when the library is started.");
    // No constructor is bound, so Python gets a session from page_begin alone. The default holder
    // is a unique_ptr, which matches what pageBegin returns.
    py::class_<PageSession>(m, "PageSession",
                            "One TesseraPage; ended by end(), by the library's shutdown or when "
                            "the object goes.")
        .def("query", &pageQuery, "TesseraPageQuery; (result code, lagRows, rowsIn, rowsOut, wholePage).")
        .def("screen", &pageScreen, py::arg("band"), py::arg("output").none(true),
             "TesseraPageScreen; (result code, rows written to output).")
        .def("flush", &pageFlush, py::arg("output"), "TesseraPageFlush; (result code, rows written).")
        .def("end", &pageEnd, "TesseraPageEnd; the result code (0 for a page already ended).");
    m.def("page_begin", &pageBegin, py::arg("screenset"), py::arg("options"), py::arg("width"), py::arg("height"),
          py::arg("bits_per_pixel"), "TesseraPageBegin; (result code, PageSession or None).");
    m.def("install_package", &installPackage, py::arg("screenset"), py::arg("package"), py::arg("web"),
          "TesseraInstallUcpPackage; the result code.");
}
