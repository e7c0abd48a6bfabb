// The scripted QA runner: every test is one full library life (start-up, one screening call,
// shutdown) driven through the exported functions alone, with its report on standard output.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "frame/interface_guard.h"
#include "frame/tessera.h"
#include "qa/qa_script.h"

namespace tessera {

namespace {

double secondsNow() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Fixed-point text with a decimal point whatever the host's locale.
std::string fixed(double value, int precision) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, precision);
    if (error != std::errc()) return "nan";
    return std::string(buffer, end);
}

std::string decimal(int64_t value) {
    char buffer[24];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)error; // 24 bytes hold every 64-bit value
    return std::string(buffer, end);
}

void writeOut(const std::string &text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void setErrorText(QaContext &context, int32_t status, const char *function) {
    const std::string text = decimal(status) + ":" + function;
    std::memcpy(context.errorText, text.c_str(), text.size() + 1);
}

void copyScreenset(QaContext &context, std::string_view name) {
    const size_t length = std::min(name.size(), sizeof context.screenset - 1);
    std::memcpy(context.screenset, name.data(), length);
    context.screenset[length] = '\0';
}

struct FreeBlock {
    void operator()(void *block) const { std::free(block); }
};

struct DestroyTestRaster {
    void operator()(RasterDescriptor *raster) const { tsDestroyTestRaster(raster); }
};
using TestRaster = std::unique_ptr<RasterDescriptor, DestroyTestRaster>;

// Bytes of the scaled output buffer: outputWidth x outputHeight, one row more for a 16-bit output,
// whose checksum reads two bytes per pixel over rows only outputWidth bytes apart. 0 when the
// sizes are negative or the product does not fit.
size_t scaledBufferBytes(const QaContext &context) {
    if (context.outputWidth < 0 || context.outputHeight < 0) return 0;
    const uint64_t rows = static_cast<uint64_t>(context.outputHeight) + (context.raster.bitsPerPixel == 8 ? 0 : 1);
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(rows, static_cast<uint64_t>(context.outputWidth), &bytes) || bytes >= SIZE_MAX) return 0;
    return static_cast<size_t>(bytes == 0 ? 1 : bytes);
}

// Scales the test raster into a new buffer and screens that; the checksum of the output is taken
// whatever the call returned.
int32_t scaleAndScreen(QaContext &context, const RasterDescriptor &source) {
    const size_t bytes = scaledBufferBytes(context);
    std::unique_ptr<void, FreeBlock> buffer(bytes ? std::calloc(bytes, 1) : nullptr);
    if (!buffer) return TesseraErrNoMemory;
    RasterDescriptor output{};
    output.size = sizeof(RasterDescriptor);
    output.width = static_cast<uint64_t>(context.outputWidth);
    output.height = static_cast<uint64_t>(context.outputHeight);
    output.stride = static_cast<uint64_t>(context.outputWidth);
    output.bitsPerPixel = source.bitsPerPixel;
    output.data = buffer.get();
    const int32_t status = TesseraScaleAndScreen(context.screenset, &source, &output, &context.options);
    context.checksum = tsChecksum(&output);
    return status;
}

// One full library life around one screening call. False when any step fails; errorText then
// names the exported function and its status.
bool runOnce(QaContext &context) {
    context.checksum = 0;
    context.elapsed = 0.0;

    int32_t status = TesseraStartup(context.startupFile, nullptr);
    if (status != TesseraOk) {
        // A start-up that failed part-way leaves the library started; it is not shut down here.
        setErrorText(context, status, "TesseraStartup");
        return false;
    }
    TestRaster raster(tsCreateTestRaster(context.raster.width, context.raster.height, context.raster.stride,
                                         context.raster.bitsPerPixel, context.pattern, context.value1, context.value2));
    if (!raster) {
        setErrorText(context, 0, "tsCreateTestRaster");
        TesseraShutdown();
        return false;
    }

    const bool scaled = context.outputWidth != 0 || context.outputHeight != 0;
    const double start = secondsNow();
    status =
        scaled ? scaleAndScreen(context, *raster) : TesseraScreen(context.screenset, raster.get(), &context.options);
    context.elapsed = secondsNow() - start;
    if (status != TesseraOk) {
        setErrorText(context, status, "TesseraScreen");
        raster.reset();
        TesseraShutdown();
        return false;
    }
    if (!scaled) context.checksum = tsChecksum(raster.get());
    raster.reset();

    status = TesseraShutdown();
    if (status != TesseraOk) {
        setErrorText(context, status, "TesseraShutdown");
        return false;
    }
    return true;
}

// Repetitions of second screenset then first screenset; each pair prints its perf line. Fails at
// the first run that fails or is too quick to measure. `lastRunOk` tells how the last run went.
bool compareTimings(QaContext &context, const QaExpectation &expectation, bool &lastRunOk) {
    const std::string first = context.screenset;
    if (context.timingRepeat <= 0) context.timingRepeat = 10;
    for (int32_t repetition = 0; repetition < context.timingRepeat; ++repetition) {
        copyScreenset(context, expectation.secondScreenset);
        lastRunOk = runOnce(context);
        if (!lastRunOk) return false;
        const double secondSeconds = context.elapsed;
        copyScreenset(context, first);
        lastRunOk = runOnce(context);
        if (!lastRunOk) return false;
        const double firstSeconds = context.elapsed;
        if (firstSeconds < 0.001 || secondSeconds < 0.001) return false;
        writeOut("perf[" + decimal(repetition) + "] " + context.screenset + " " + fixed(firstSeconds, 3) +
                 " secs versus " + fixed(secondSeconds, 3) + " secs : " + fixed(firstSeconds / secondSeconds, 3) + "(" +
                 fixed(expectation.perfLimit, 3) + ")\n");
    }
    return true;
}

bool isExistingDirectory(const char *path) {
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

bool singleTest(std::string_view line, QaContext &context) {
    if (context.verbose >= 2) writeOut("qaLine: <" + std::string(line) + ">\n");
    if (!parseQaTestLine(line, context)) return false;
    if (context.pattern >= 6) return false;
    // The start-up file name comes from the host's record: it must end inside its field.
    if (!std::memchr(context.startupFile, '\0', sizeof context.startupFile)) return false;
    if (context.screenset[0] == '\0' || !isExistingDirectory(context.screenset)) return false;
    const QaExpectation expectation = classifyExpected(context.expected);
    if (expectation.kind == QaTestKind::Invalid) return false;
    context.perfTest = expectation.kind == QaTestKind::Timing;
    if (context.perfTest) context.perfLimit = expectation.perfLimit;

    bool runOk = false;
    bool passed = false;
    switch (expectation.kind) {
    case QaTestKind::Checksum:
        runOk = runOnce(context);
        passed = runOk && context.checksum == expectation.checksum;
        break;
    case QaTestKind::Error:
        runOk = runOnce(context);
        passed = !runOk && std::strcmp(context.errorText, context.expected) == 0;
        break;
    case QaTestKind::Timing: passed = compareTimings(context, expectation, runOk); break;
    case QaTestKind::Invalid: break;
    }

    if (context.verbose >= 2 || (context.verbose == 1 && !passed)) {
        char checksumText[16];
        std::snprintf(checksumText, sizeof checksumText, "0x%08x", static_cast<unsigned>(context.checksum));
        writeOut("testTsLib status=" + decimal(runOk ? 1 : 0) + ", time=" + fixed(context.elapsed, 3) +
                 " secs, result=" + (runOk ? std::string(checksumText) : std::string(context.errorText)) + "\n");
    }
    return passed;
}

struct CloseFile {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

} // namespace

} // namespace tessera

using namespace tessera;

namespace {

uint8_t runQaScript(const char *scriptPath) {
    const double start = secondsNow();
    QaContext context;
    std::memset(&context, 0, sizeof context);
    std::fflush(stdout);
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    if (!scriptPath) return 0;
    std::unique_ptr<std::FILE, CloseFile> script(std::fopen(scriptPath, "r"));
    if (!script) return 0;

    // Lines longer than the buffer arrive as several lines, as the script format says.
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, script.get())) {
        const std::string line = cleanQaLine(buffer);
        switch (classifyQaLine(line)) {
        case QaLineKind::Ignored: break;
        case QaLineKind::Setting:
            // A refused setting counts as a failed test, so the script cannot pass on a wrong file.
            if (!applyQaSetting(line, context)) ++context.failed;
            break;
        case QaLineKind::Test:
            if (singleTest(line, context)) {
                ++context.passed;
            } else {
                ++context.failed;
            }
            break;
        }
    }
    script.reset();

    if (context.verbose >= 1) {
        writeOut("qaTest complete: " + decimal(context.passed) + " OK, " + decimal(context.failed) + " Fail in " +
                 fixed(secondsNow() - start, 1) + " secs\n");
    }
    return context.failed == 0 ? 1 : 0;
}

} // namespace

// A script or a line that cannot be run (even for want of memory) is a failed run, never an abort.
extern "C" TESSERA_API uint8_t tsQATest(const char *scriptPath) {
    return guardInterface(uint8_t{0}, [&] { return runQaScript(scriptPath); });
}

extern "C" TESSERA_API uint8_t tsQASingleTest(const char *line, QaContext *context) {
    if (!line || !context) return 0;
    return guardInterface(uint8_t{0},
                          [&] { return singleTest(cleanQaLine(line), *context) ? uint8_t{1} : uint8_t{0}; });
}
