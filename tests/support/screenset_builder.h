// Fixture builders for screenset tests: temporary screenset directories and the bytes of every data
// file a screenset reads, a started library with its trace captured, and a file-access set that
// counts what it opens. Reused by the engine and request tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/tessera.h"

namespace tessera {
struct Screenset;
}

namespace tessera::testing {

// A fresh directory under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    // The directory, ending with "/".
    const std::string &path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + std::string(name); }
    // Writes (creating parent directories) and returns the file's path.
    std::string write(std::string_view name, std::string_view bytes) const;

private:
    std::string path_;
};

std::string readFileBytes(const std::string &path);

// Plane bin file: header (shape, droplets, `extraHeader` lines, optional curve) and 255 zlib blocks;
// plane k holds level(k, position) for each of its stride x width bytes.
struct PlaneBinSpec {
    int width = 4;
    int stride = 4;
    int height = 4;
    std::vector<double> droplets{0.5};
    std::string extraHeader;          // further "Label = value\r\n" lines
    std::vector<double> curve;        // written as a "Curve = " block when not empty
    std::function<uint8_t(int level, int position)> level = [](int k, int) { return static_cast<uint8_t>(k > 127); };
};
std::string planeBinHeader(const PlaneBinSpec &spec);
// One plane block: "CompressMethod", "UncompressedBytes", "CompressedBytes" lines and the data.
std::string planeBlock(std::string_view plane, int method = 1);
std::string planeBinFile(const PlaneBinSpec &spec);
std::string zlibCompress(std::string_view bytes);

// Text cell file: the three header lines (a negative value omits that line), then the values,
// `perLine` a line between a "{" line and a "}" line.
std::string cellFile(int width, int height, int dataRange, const std::vector<int> &values, int perLine);

// Drop table of 1024 x 1024 levels.
std::string dropTable(const std::function<uint8_t(int row, int column)> &level);

// Text calibration table, one value a line.
std::string textTable(const std::vector<float> &values, std::string_view lineEnd = "\r\n");
// Raw web table: rows of 256 little-endian floats.
std::string rawWebTable(const std::vector<std::vector<float>> &rows);
// TIFF image written by libtiff, one sample per pixel, uncompressed.
std::string tiffImage(uint32_t width, uint32_t height, uint16_t bitsPerSample, uint16_t photometric,
                      const std::function<uint16_t(uint32_t row, uint32_t column)> &sample);

// File operations over the built-in ones that count the opens per path.
FileAccess countingFileAccess();
void resetFileCounts();
int openCount(const std::string &path);
int totalOpenCount();

// A started library for one test: the settings text goes to a temporary file; with trace words
// the trace goes to a file that traceText() reads. Shuts the library down when destroyed.
class Library {
public:
    explicit Library(std::string_view settings = "", std::string_view traceWords = "",
                     const FileAccess *fileAccess = nullptr);
    ~Library();
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;

    int32_t startupResult() const { return startup_; }
    int32_t shutdown();
    std::string traceText() const;

    // Registry calls made under libraryLock, as the request path makes them.
    int32_t acquire(const std::string &name, Screenset **screenset);
    void giveBack(Screenset *screenset);
    void unload(Screenset *screenset);

private:
    TempDir dir_;
    int32_t startup_;
    bool started_;
};

// Blocks that the memory trace shows allocated and not released, in allocation order. (After
// shutdown the thread slot table always remains: its release comes after the trace has closed.)
std::vector<std::string> unreleasedBlocks(const std::string &traceText);
// Lines of the trace that contain `text`.
std::vector<std::string> traceLines(const std::string &traceText, std::string_view text);

} // namespace tessera::testing
