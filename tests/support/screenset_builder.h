// Fixture builders for screenset tests: screenset directories and the bytes of every data file a
// screenset reads, registry calls under the library lock, a file-access set that counts what it
// opens, and readings of the memory trace. Reused by the engine and request tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/tessera.h"
#include "support/library_fixture.h"

namespace tessera {
struct Screenset;
}

namespace tessera::testing {

// A screenset directory in a fresh temporary directory, removed with the object.
class ScreensetDir {
  public:
    ScreensetDir() : name_(dir_.path().string() + "/") {}
    // The screenset name as requests give it: the directory with "/" appended.
    const std::string &name() const { return name_; }
    std::string file(const std::string &fileName) const { return name_ + fileName; }
    // Writes a file (creating parent directories) and returns its path.
    std::string write(const std::string &fileName, const std::string &bytes) const;
    void config(const std::string &text) const { write("config.txt", text); }

  private:
    TempDir dir_;
    std::string name_;
};

// Plane bin file: header (shape, droplets, `extraHeader` lines, optional curve) and 255 zlib blocks;
// plane k holds level(k, position) for each of its stride x width bytes.
struct PlaneBinShape {
    int width = 4;
    int stride = 4;
    int height = 4;
    std::vector<double> droplets{0.5};
    std::string extraHeader;   // further "Label = value\r\n" lines
    std::vector<double> curve; // written as a "Curve = " block when not empty
    std::function<uint8_t(int level, int position)> level = [](int k, int) { return static_cast<uint8_t>(k > 127); };
};
std::string planeBinHeader(const PlaneBinShape &shape);
// One plane block: "CompressMethod", "UncompressedBytes", "CompressedBytes" lines and the data.
std::string planeBlock(std::string_view plane, int method = 1);
std::string planeBinFile(const PlaneBinShape &shape);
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

// Registry calls of a started library, made under libraryLock as the request path makes them.
int32_t acquireLocked(const std::string &name, Screenset **screenset);
void giveBackLocked(Screenset *screenset);
void unloadLocked(Screenset *screenset);

// Blocks that the memory trace shows allocated and not released, in allocation order. (After
// shutdown the thread slot table always remains: its release comes after the trace has closed.)
std::vector<std::string> unreleasedBlocks(const std::string &traceText);
// Lines of the trace that contain `text`.
std::vector<std::string> traceLines(const std::string &traceText, std::string_view text);

} // namespace tessera::testing
