// Fixture builders for screenset tests.
#include "support/screenset_builder.h"

#include <tiffio.h>
#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "frame/context.h"
#include "frame/platform.h"
#include "screenset/registry.h"

namespace tessera::testing {

namespace fs = std::filesystem;

namespace {

std::string number(double value) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// Callers cast to long long because a plain int would convert equally well to either overload and
// make the call ambiguous.
std::string number(long long value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

} // namespace

std::string ScreensetDir::write(const std::string &fileName, const std::string &bytes) const {
    const std::string target = file(fileName);
    // fileName may include subdirectories, and opening an output stream does not create them.
    fs::create_directories(fs::path(target).parent_path());
    writeFile(target, bytes);
    return target;
}

std::string zlibCompress(std::string_view bytes) {
    // compressBound gives the worst-case size. compress2 reads capacity as the room available and
    // overwrites it with the bytes actually written, which is why the string is cut to it
    // afterwards.
    uLongf capacity = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(capacity, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &capacity, reinterpret_cast<const Bytef *>(bytes.data()),
                  static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("compress2 failed");
    }
    out.resize(capacity);
    return out;
}

// Every line ends in CR LF and droplets are numbered from 1, so the default shape gives Width,
// Stride and Height of 4 and then "Droplet1 = 0.5". extraHeader is copied verbatim and must bring
// its own line ends; the curve comes last, one unlabelled value a line.
std::string planeBinHeader(const PlaneBinShape &shape) {
    std::string text = "Width = " + number(static_cast<long long>(shape.width)) + "\r\n";
    text += "Stride = " + number(static_cast<long long>(shape.stride)) + "\r\n";
    text += "Height = " + number(static_cast<long long>(shape.height)) + "\r\n";
    for (size_t k = 0; k < shape.droplets.size(); ++k) {
        text += "Droplet" + number(static_cast<long long>(k + 1)) + " = " + number(shape.droplets[k]) + "\r\n";
    }
    text += shape.extraHeader;
    if (!shape.curve.empty()) {
        text += "Curve = \r\n";
        for (double v : shape.curve)
            text += number(v) + "\r\n";
    }
    return text;
}

// CompressedBytes counts the zlib data alone, not the CR LF that follows it. The method number
// only goes into the label: the data is zlib whatever number is given, so a test can state a
// different method.
std::string planeBlock(std::string_view plane, int method) {
    const std::string data = zlibCompress(plane);
    std::string text = "CompressMethod = " + number(static_cast<long long>(method)) + "\r\n";
    text += "UncompressedBytes = " + number(static_cast<long long>(plane.size())) + "\r\n";
    text += "CompressedBytes = " + number(static_cast<long long>(data.size())) + "\r\n";
    return text + data + "\r\n";
}

std::string planeBinFile(const PlaneBinShape &shape) {
    std::string text = planeBinHeader(shape);
    // Height does not enter the plane size: the default shape has 4 x 4 = 16 bytes per plane.
    const size_t planeBytes = static_cast<size_t>(shape.stride) * static_cast<size_t>(shape.width);
    // Level 0 has no plane, so the first block in the file belongs to level 1. With the default
    // level function planes 1 to 127 hold zeros and planes 128 to 255 hold ones.
    for (int k = 1; k < 256; ++k) {
        std::string plane(planeBytes, '\0');
        for (size_t i = 0; i < planeBytes; ++i)
            plane[i] = static_cast<char>(shape.level(k, static_cast<int>(i)));
        text += planeBlock(plane);
    }
    return text;
}

// The values are written as given and not compared with width x height, so a cell whose header
// disagrees with its data can be built. perLine must be positive, since it is used as a divisor.
std::string cellFile(int width, int height, int dataRange, const std::vector<int> &values, int perLine) {
    std::string text = "%!Threshold cell\n";
    if (width >= 0) text += "%%CellWidth: " + number(static_cast<long long>(width)) + "\n";
    if (height >= 0) text += "%%CellHeight: " + number(static_cast<long long>(height)) + "\n";
    if (dataRange >= 0) text += "%%DataRange: " + number(static_cast<long long>(dataRange)) + "\n";
    text += "{\n";
    for (size_t i = 0; i < values.size(); ++i) {
        text += number(static_cast<long long>(values[i]));
        // A line ends after every perLine-th value and after the last one: five values at two a
        // line give lines of 2, 2 and 1.
        text += (i + 1) % static_cast<size_t>(perLine) == 0 || i + 1 == values.size() ? "\n" : " ";
    }
    return text + "}\n";
}

// Rows follow one another without padding, one byte per level: row 2, column 3 lands at 2 x 1024 +
// 3 = 2051.
std::string dropTable(const std::function<uint8_t(int row, int column)> &level) {
    std::string table(1024 * 1024, '\0');
    for (int r = 0; r < 1024; ++r) {
        for (int c = 0; c < 1024; ++c)
            table[static_cast<size_t>(r) * 1024 + c] = static_cast<char>(level(r, c));
    }
    return table;
}

std::string textTable(const std::vector<float> &values, std::string_view lineEnd) {
    std::string text;
    for (float v : values) {
        // Widening to double makes the text show the float's exact neighbour: 0.1f is written as
        // 0.10000000149011612, while 0.5f stays 0.5. The last value gets a line end too.
        text += number(static_cast<double>(v));
        text += lineEnd;
    }
    return text;
}

std::string rawWebTable(const std::vector<std::vector<float>> &rows) {
    std::string bytes;
    for (const auto &row : rows) {
        for (float v : row) {
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            // Taking the bytes by shifts gives little-endian order on any host: 1.0f has the bits
            // 0x3f800000 and is written as 00 00 80 3f.
            for (int b = 0; b < 4; ++b)
                bytes += static_cast<char>((bits >> (8 * b)) & 0xff);
        }
    }
    return bytes;
}

std::string tiffImage(uint32_t width, uint32_t height, uint16_t bitsPerSample, uint16_t photometric,
                      const std::function<uint16_t(uint32_t row, uint32_t column)> &sample) {
    // libtiff writes to a named file here, so the image passes through a temporary directory that
    // is removed once its bytes have been read back.
    const TempDir dir;
    const std::string path = dir.file("image.tif");
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) throw std::runtime_error("TIFFOpen failed");
    // TIFFSetField takes variable arguments and cannot convert them, so each value is passed in
    // the type its tag expects.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, static_cast<uint16_t>(1));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, static_cast<uint16_t>(PLANARCONFIG_CONTIG));
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, static_cast<uint16_t>(COMPRESSION_NONE));
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, static_cast<uint32_t>(1));
    // Room for one row: two bytes a sample at 16 bits, otherwise one, plus 8 spare bytes. The
    // inner conditional keeps the factor at 1 when the division by 8 gives 0.
    std::vector<uint8_t> row(static_cast<size_t>(width) * (bitsPerSample / 8 ? bitsPerSample / 8 : 1) + 8);
    for (uint32_t r = 0; r < height; ++r) {
        for (uint32_t c = 0; c < width; ++c) {
            const uint16_t s = sample(r, c);
            if (bitsPerSample == 16) {
                // Samples are stored in host byte order, which is what libtiff expects from its
                // callers.
                std::memcpy(row.data() + 2 * c, &s, 2);
            } else {
                row[c] = static_cast<uint8_t>(s);
            }
        }
        if (TIFFWriteScanline(tiff, row.data(), r, 0) < 0) throw std::runtime_error("TIFFWriteScanline failed");
    }
    // Closing writes the image directory and flushes the file, so it has to come before the read.
    TIFFClose(tiff);
    return readFile(path);
}

namespace {

// Guards opensByPath, since files may be opened from several threads.
std::mutex countMutex;
std::map<std::string, int> opensByPath;

void *countingOpen(const char *path) {
    {
        // The inner scope releases the mutex before the real open, so file access does not run
        // under it. The count goes up before the attempt, so failed opens are counted as well.
        std::lock_guard<std::mutex> guard(countMutex);
        ++opensByPath[path];
    }
    return platform::builtinFileAccess().open(path);
}
uint64_t countingRead(void *handle, void *buffer, uint64_t count) {
    return platform::builtinFileAccess().read(handle, buffer, count);
}
void countingClose(void *handle) { platform::builtinFileAccess().close(handle); }
uint64_t countingSize(const char *path) { return platform::builtinFileAccess().size(path); }

} // namespace

// The four functions carry no state of their own, so the counts belong to the whole program and
// last until resetFileCounts is called.
FileAccess countingFileAccess() { return FileAccess{countingOpen, countingRead, countingClose, countingSize}; }

void resetFileCounts() {
    std::lock_guard<std::mutex> guard(countMutex);
    opensByPath.clear();
}

// Paths are compared as text, so the same file under another spelling has its own count. Using
// find keeps a query from adding an entry.
int openCount(const std::string &path) {
    std::lock_guard<std::mutex> guard(countMutex);
    const auto it = opensByPath.find(path);
    return it == opensByPath.end() ? 0 : it->second;
}

int totalOpenCount() {
    std::lock_guard<std::mutex> guard(countMutex);
    int total = 0;
    for (const auto &entry : opensByPath)
        total += entry.second;
    return total;
}

// The library must be started, because libraryContext is dereferenced; the guard holds the lock
// until the registry call has returned.
int32_t acquireLocked(const std::string &name, Screenset **screenset) {
    platform::LockGuard guard(threadSlotTable->libraryLock);
    return acquireScreenset(*libraryContext, name.c_str(), screenset);
}

void giveBackLocked(Screenset *screenset) {
    platform::LockGuard guard(threadSlotTable->libraryLock);
    returnScreenset(*libraryContext, *screenset);
}

void unloadLocked(Screenset *screenset) {
    platform::LockGuard guard(threadSlotTable->libraryLock);
    unloadScreenset(*libraryContext, *screenset);
}

// Replays the trace line by line, keeping a count of live allocations per address text, because an
// address can be handed out again after its release.
std::vector<std::string> unreleasedBlocks(const std::string &traceText) {
    std::vector<std::string> order;
    std::map<std::string, int> live;
    std::istringstream in(traceText);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("tsAlloc(", 0) == 0) {
            const size_t arrow = line.find("==> ");
            if (arrow == std::string::npos) continue;
            // Skips the four characters of "==> ", leaving the address as printed.
            const std::string block = line.substr(arrow + 4);
            // A null result holds no memory and so needs no release.
            if (block == "(nil)") continue;
            if (live[block]++ == 0) order.push_back(block);
        } else if (line.rfind("tsFree(", 0) == 0) {
            // Drops the 7 characters of "tsFree(" and the closing parenthesis: "tsFree(0x10)" has
            // 12 characters, and 4 from position 7 give "0x10".
            const std::string block = line.substr(7, line.size() - 8);
            // A release whose allocation the trace does not show is ignored, so it cannot cancel a
            // later allocation at that address.
            if (block != "(nil)" && live[block] > 0) --live[block];
        }
    }
    std::vector<std::string> remaining;
    // Walks order instead of the map, which is sorted by address text and would lose the
    // allocation order.
    for (const std::string &block : order) {
        if (live[block] > 0) remaining.push_back(block);
    }
    return remaining;
}

// The text may stand anywhere in a line, and an empty text matches every line. Lines come back
// without their newline.
std::vector<std::string> traceLines(const std::string &traceText, std::string_view text) {
    std::vector<std::string> lines;
    std::istringstream in(traceText);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

} // namespace tessera::testing
