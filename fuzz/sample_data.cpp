// Data files of every kind for the fuzz targets and their corpus tool, and the sample screensets.
#include "sample_data.h"

#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace tessera::fuzz {

namespace {

// Ends the process with status 1, so callers need no error path of their own. It leaves through
// std::exit, which still runs the atexit handlers, so folders given to removeAtExit are removed on
// this path too.
[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz sample data: %s\n", what);
    std::exit(1);
}

// A file that cannot be opened gives an empty string rather than an error, because the stream
// iterator then starts at its end.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// Without a precision argument to_chars writes the shortest digits that read back as the same
// double: 0.5 gives "0.5" and 1.0 gives "1". It writes no terminating null, so the string is cut
// at the returned pointer. The buffer is larger than the longest such text, which is why the error
// code is not looked at.
std::string number(double value) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}
// An int converts equally well to double and to long long, so a call with an int would be
// ambiguous. That is why callers in this file cast their integers to long long first.
std::string number(long long value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The settings start zeroed and take their cipher parameters from setDemonstrationCipher before
// the encoding, which needs them. A refused encoding ends the process, so a returned container is
// a complete one.
std::string encrypted(DataKind kind, const std::string &plaintext) {
    LibrarySettings s{};
    setDemonstrationCipher(s);
    std::string container;
    if (!encodeDataFile(s, kind, reinterpret_cast<const uint8_t *>(plaintext.data()), plaintext.size(), container)) {
        fail("cannot encrypt a file");
    }
    return container;
}

std::string zlibCompress(const std::string &bytes) {
    // The worst-case size for this input, so that compress2 cannot run out of room. The variable
    // is both input and output: compress2 replaces the capacity with the number of bytes it wrote.
    uLongf capacity = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(capacity, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &capacity, reinterpret_cast<const Bytef *>(bytes.data()),
                  static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) != Z_OK) {
        fail("compress2 failed");
    }
    // Cuts off the unused tail; the capacity now holds the real compressed length.
    out.resize(capacity);
    return out;
}

// Builds the file in reading order: CRLF header lines, the optional curve, then the plane records.
// The text is mixed with raw compressed bytes, so the result must be handled by its size and
// written in binary mode.
std::string planeBin(int width, int stride, int height, const std::vector<double> &droplets, const std::string &extra,
                     bool curve, int method) {
    std::string text = "Width = " + number(static_cast<long long>(width)) +
                       "\r\nStride = " + number(static_cast<long long>(stride)) +
                       "\r\nHeight = " + number(static_cast<long long>(height)) + "\r\n";
    for (size_t k = 0; k < droplets.size(); ++k) {
        // Droplet names count from 1: {0.3, 0.9} gives "Droplet1 = 0.3" and "Droplet2 = 0.9".
        text += "Droplet" + number(static_cast<long long>(k + 1)) + " = " + number(droplets[k]) + "\r\n";
    }
    text += extra;
    // The Curve line has no value of its own; the 256 lines after it carry the values, from 0 to
    // exactly 1.
    if (curve) {
        text += "Curve = \r\n";
        for (int i = 0; i < 256; ++i)
            text += number(i / 255.0) + "\r\n";
    }
    const size_t planeBytes = static_cast<size_t>(stride) * static_cast<size_t>(width);
    // Starts at 1, so level 0 has no plane and 255 records follow.
    for (int k = 1; k < 256; ++k) {
        std::string plane(planeBytes, '\0');
        for (size_t i = 0; i < planeBytes; ++i) {
            // Integer division makes each position step up as k grows, and i * 37 moves the step
            // to a different k for each position. With two droplets, position 0 turns from 0 to 1
            // at k = 128 (256 / 256) and position 1 already at k = 110 (257 / 256).
            plane[i] = static_cast<char>((k * static_cast<int>(droplets.size()) + static_cast<int>(i) * 37) / 256);
        }
        const std::string data = zlibCompress(plane);
        // Compressed data may itself contain CR LF, so its end is given by CompressedBytes and not
        // by a line end. The method changes this header line alone: the data is a zlib stream
        // whatever number is passed.
        text += "CompressMethod = " + number(static_cast<long long>(method)) +
                "\r\nUncompressedBytes = " + number(static_cast<long long>(planeBytes)) +
                "\r\nCompressedBytes = " + number(static_cast<long long>(data.size())) + "\r\n" + data + "\r\n";
    }
    return text;
}

std::string cellFile(int width, int height, int range, int count, int perLine) {
    std::string text = "%!Threshold cell\n%%CellWidth: " + number(static_cast<long long>(width)) +
                       "\n%%CellHeight: " + number(static_cast<long long>(height)) + "\n";
    if (range >= 0) text += "%%DataRange: " + number(static_cast<long long>(range)) + "\n";
    text += "{\n";
    for (int i = 0; i < count; ++i) {
        // Steps of 7 scatter the values. When count is not a multiple of 7 they are a permutation
        // of 0 to count - 1: a count of 4 gives 0, 3, 2, 1. A multiple of 7 would repeat values.
        text += number(static_cast<long long>((i * 7) % (count > 0 ? count : 1)));
        // The last value ends its line even when the line is short: 10 values at 4 to a line give
        // lines of 4, 4 and 2. perLine must not be 0.
        text += (i + 1) % perLine == 0 || i + 1 == count ? "\n" : " ";
    }
    return text + "}\n";
}

// The divisor is fixed at 255, so 256 lines end exactly at 1; a shorter table stops below 1 and a
// longer one runs past it.
std::string textTable(int lines, const char *lineEnd) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += number(i / 255.0) + lineEnd;
    return text;
}

std::string rawWeb(int rows, float value) {
    std::string bytes;
    for (int r = 0; r < rows; ++r) {
        for (int k = 0; k < 256; ++k) {
            // A ramp from 0 to value along the row, raised by 0.01 for each further row so that
            // rows differ: with value 1, row 1 ends at 1.01.
            const float v = value * static_cast<float>(k) / 255.0f + 0.01f * static_cast<float>(r);
            uint32_t bits;
            // Copies the bit pattern into an integer, as a pointer cast would break the aliasing
            // rules.
            std::memcpy(&bits, &v, sizeof bits);
            // Low byte first on any host: 1.0f has the bits 0x3f800000 and is written as 00 00 80
            // 3f.
            for (int b = 0; b < 4; ++b)
                bytes += static_cast<char>((bits >> (8 * b)) & 0xff);
        }
    }
    return bytes;
}

std::string tiffImage(uint32_t width, uint32_t height, uint16_t bits, uint16_t photometric, uint16_t compression) {
    // The process id keeps processes that run at the same time apart. Two threads of one process
    // would share the name, so calls must not overlap.
    const fs::path path = fs::temp_directory_path() / ("tessera-corpus-" + std::to_string(::getpid()) + ".tif");
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) fail("cannot create a TIFF");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
    // Two rows to a strip, so an image of more than two rows has several strips.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
    // Bytes in one row, such as 256 * 16 / 8 = 512. The width times the bits must fill whole
    // bytes, since a remainder would be dropped.
    std::vector<uint8_t> row(static_cast<size_t>(width) * bits / 8);
    for (uint32_t r = 0; r < height; ++r) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint8_t>(i * 3 + r * 11);
        if (TIFFWriteScanline(tiff, row.data(), r, 0) < 0) fail("cannot write a TIFF row");
    }
    // Closing writes out what libtiff still holds, so it must come before the file is read back.
    TIFFClose(tiff);
    std::string bytes = readFile(path);
    fs::remove(path);
    return bytes;
}

std::string repeatedDropTable() { return "@@repeat 1048576\n\x02\x01\x01\x00"; }

// Built on the first call and kept until the process ends, so the returned reference stays valid
// and later calls cost nothing.
const std::vector<SampleScreenset> &sampleScreensets() {
    static const std::vector<SampleScreenset> sets = [] {
        // Silences libtiff's warnings for the whole process, and does so before the first image is
        // written below.
        TIFFSetWarningHandler(nullptr);
        // Where a set gives dropLevels, the list has two numbers for each level from 0 to
        // maxDrops: eight for maxDrops 3, four for maxDrops 1. Change the two together.
        const std::string levels3 = "dropLevels = [0.0, 0.0, 0.0, 0.3333, 0.3333, 0.6667, 0.6667, 1.0]\n";
        const std::string levels1 = "dropLevels = [0.0, 0.5, 0.5, 1.0]\n";
        std::vector<SampleScreenset> s;
        s.push_back({"quantize",
                     {{"config.txt", "maxChannel = 2\n[all]\nscreenType = 'Quantize'\nmaxDrops = 3\n[1]\nmaxDrops = 1\n"
                                     "[2]\nmaxDrops = 15\n"}}});
        // Built-in tiles; a failed nozzle on channel 1, a screen proportion on channel 2.
        s.push_back({"vitra",
                     {{"config.txt", "maxChannel = 2\n[all]\nscreenType = 'Vitra'\nmaxDrops = 3\n" + levels3 +
                                         "[1]\nmaxDrops = 1\ndropLevels = [0.0, 1.0, 0.0, 1.0]\nfailedNozzles = [1, 5]\n"
                                         "[2]\nscreenProportion = 0.5\n"}}});
        // Image filtering and detail enhancement (rows pending), calibration tables, a shared drop table.
        s.push_back({"filtered",
                     {{"config.txt", "maxChannel = 3\ncalibrationMethod = 'Mixed'\nimageFiltering = true\n"
                                     "detailScale = 1.5\ndropFile = 'drop.bin'\n[all]\nscreenType = 'Corla'\n"
                                     "maxDrops = 2\ndropLevels = [0.0, 0.2, 0.2, 0.6, 0.6, 1.0]\n[0]\nbinfile = 'cell.txt'\n"
                                     "linData = 'lin.txt'\n[1]\nbinfile = 'cell.txt'\nwebData = 'web.bin'\n"
                                     "failedNozzles = [3]\n[2]\nscreenType = 'Vitra'\n[3]\nbinfile = 'cell.txt'\n"
                                     "linData = 'lin.txt'\n"},
                      {"cell.txt", cellFile(4, 4, 16, 16, 4)},
                      {"lin.txt", textTable(256, "\r\n")},
                      {"web.bin", rawWeb(2, 1.0f)},
                      {"drop.bin", repeatedDropTable()}}});
        // Decoherence: the whole page at 8 bits; a TIFF web calibration; serpentine.
        s.push_back({"decoherence",
                     {{"config.txt", "maxChannel = 1\ncalibrationMethod = 'Web'\ntiffCalibration = true\n"
                                     "decoherenceLimit = 3\nserpentine = true\n[all]\nscreenType = 'Corla'\n"
                                     "maxDrops = 1\n" +
                                         levels1 + "[0]\nbinfile = 'cell.txt'\n[1]\nbinfile = 'cell.txt'\nwebData = 'web.tif'\n"},
                      {"cell.txt", cellFile(3, 3, 9, 9, 3)},
                      {"web.tif", tiffImage(256, 2, 16, 0, COMPRESSION_NONE)}}});
        // There is no [all] section, so each channel names its own type. Channel 0 has maxDrops 0
        // and therefore a list of just two numbers.
        s.push_back({"sorrel_userset",
                     {{"config.txt", "maxChannel = 1\ntileCalibration = true\nscreenInXDim = true\nnozzlesInXDim = true\n"
                                     "[0]\nscreenType = 'Sorrel'\nmaxDrops = 0\ndropLevels = [0.0, 1.0]\n"
                                     "binfile = 'cell.txt'\n[1]\nscreenType = 'Userset'\nmaxDrops = 1\n" +
                                         levels1 + "screenProportion = 0.5\n"},
                      {"cell.txt", cellFile(2, 2, 4, 4, 2)}}});
        // The second plane file has a stride of 4 for a width of 3, so stride and width differ
        // there. Each file has as many droplets as its channel's maxDrops.
        s.push_back({"varian",
                     {{"config.txt", "maxChannel = 1\n[all]\nscreenType = 'Varian'\n[0]\nmaxDrops = 1\nbinfile = 'v.bin'\n"
                                     "[1]\nmaxDrops = 2\nbinfile = 'v2.bin'\n"},
                      {"v.bin", planeBin(2, 2, 2, {0.5}, "", false)},
                      {"v2.bin", planeBin(3, 4, 3, {0.3, 0.9}, "", false)}}});
        // A tuned tile with its curve, an untuned one, and a channel without its plane file.
        s.push_back({"hybra",
                     {{"config.txt", "maxChannel = 2\nserpentine = true\n[all]\nscreenType = 'Hybra'\n[0]\nmaxDrops = 2\n"
                                     "binfile = 'h.bin'\n[1]\nmaxDrops = 1\nbinfile = 'h1.bin'\n[2]\nmaxDrops = 1\n"},
                      {"h.bin", planeBin(2, 2, 2, {0.3, 0.9},
                                         "SwitchOverTile = 1\r\nGapTune = 0.8\r\nPairsAllowed = 0.25\r\n", true)},
                      {"h1.bin", planeBin(3, 3, 3, {0.5}, "", false)}}});
        return s;
    }();
    return sets;
}

// Stops at the first failure and leaves what was already written in place. Files of the same name
// are overwritten, and others in the folder stay.
bool writeSampleScreensets(const std::string &directory) {
    std::error_code error;
    for (const SampleScreenset &set : sampleScreensets()) {
        const fs::path folder = fs::path(directory) / set.name;
        fs::create_directories(folder, error);
        if (error) return false;
        for (const NamedFile &file : set.files) {
            const std::string bytes = expandRepeat(file.bytes);
            std::ofstream out(folder / file.name, std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out) return false;
        }
    }
    return true;
}

void removeAtExit(const std::string &directory) {
    static std::vector<std::string> folders;
    if (folders.empty()) {
        // Registered once, on the first call, and after the list was constructed; exit works in
        // reverse order, so the handler runs before the list is destroyed. It reads the list at
        // exit and therefore sees folders added later. Removal errors are ignored.
        std::atexit([] {
            std::error_code error;
            for (const std::string &folder : folders)
                fs::remove_all(folder, error);
        });
    }
    folders.push_back(directory);
}

} // namespace tessera::fuzz
