// Writes the seed corpora and dictionaries of the fuzz targets:
//   fuzz_make_corpus <fuzz directory>
// Each target's corpus/<target>/ folder gets its seed-* files rewritten; regression-* files (inputs that
// once failed) are left alone. dict/<target>.dict lists the words the target's formats are made of.
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "frame/context.h"
#include "fuzz_support.h"
#include "screenset/data_decode.h"
#include "screenset/screenset_keys.h"

using namespace tessera;
namespace fs = std::filesystem;

namespace {

using Seeds = std::vector<std::pair<std::string, std::string>>;

[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_make_corpus: %s\n", what);
    std::exit(1);
}

std::string number(double value) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}
std::string number(long long value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

std::string mode(int byte) { return std::string(1, static_cast<char>(byte)); }

std::string encrypted(DataKind kind, const std::string &plaintext) {
    LibrarySettings s{};
    fuzz::setDemonstrationCipher(s);
    std::string container;
    if (!encodeDataFile(s, kind, reinterpret_cast<const uint8_t *>(plaintext.data()), plaintext.size(), container)) {
        fail("cannot encrypt a seed");
    }
    return container;
}

std::string join(const std::vector<fuzz::NamedFile> &files) { return fuzz::joinFiles(files); }

std::string zlibCompress(const std::string &bytes) {
    uLongf capacity = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(capacity, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &capacity, reinterpret_cast<const Bytef *>(bytes.data()),
                  static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) != Z_OK) {
        fail("compress2 failed");
    }
    out.resize(capacity);
    return out;
}

// Plane bin file: shape, droplets, extra header lines, optional curve, and 255 planes of level(k, i).
std::string planeBin(int width, int stride, int height, const std::vector<double> &droplets, const std::string &extra,
                     bool curve, int method = 1) {
    std::string text = "Width = " + number(static_cast<long long>(width)) +
                       "\r\nStride = " + number(static_cast<long long>(stride)) +
                       "\r\nHeight = " + number(static_cast<long long>(height)) + "\r\n";
    for (size_t k = 0; k < droplets.size(); ++k) {
        text += "Droplet" + number(static_cast<long long>(k + 1)) + " = " + number(droplets[k]) + "\r\n";
    }
    text += extra;
    if (curve) {
        text += "Curve = \r\n";
        for (int i = 0; i < 256; ++i)
            text += number(i / 255.0) + "\r\n";
    }
    const size_t planeBytes = static_cast<size_t>(stride) * static_cast<size_t>(width);
    for (int k = 1; k < 256; ++k) {
        std::string plane(planeBytes, '\0');
        for (size_t i = 0; i < planeBytes; ++i) {
            plane[i] = static_cast<char>((k * static_cast<int>(droplets.size()) + static_cast<int>(i) * 37) / 256);
        }
        const std::string data = zlibCompress(plane);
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
        text += number(static_cast<long long>((i * 7) % (count > 0 ? count : 1)));
        text += (i + 1) % perLine == 0 || i + 1 == count ? "\n" : " ";
    }
    return text + "}\n";
}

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
            const float v = value * static_cast<float>(k) / 255.0f + 0.01f * static_cast<float>(r);
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            for (int b = 0; b < 4; ++b)
                bytes += static_cast<char>((bits >> (8 * b)) & 0xff);
        }
    }
    return bytes;
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A TIFF image written by libtiff (through a temporary file), one sample per pixel.
std::string tiffImage(uint32_t width, uint32_t height, uint16_t bits, uint16_t photometric, uint16_t compression) {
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
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
    std::vector<uint8_t> row(static_cast<size_t>(width) * bits / 8);
    for (uint32_t r = 0; r < height; ++r) {
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint8_t>(i * 3 + r * 11);
        if (TIFFWriteScanline(tiff, row.data(), r, 0) < 0) fail("cannot write a TIFF row");
    }
    TIFFClose(tiff);
    std::string bytes = readFile(path);
    fs::remove(path);
    return bytes;
}

std::string archive(const std::vector<fuzz::NamedFile> &entries) {
    const fs::path path = fs::temp_directory_path() / ("tessera-corpus-" + std::to_string(::getpid()) + ".zip");
    if (!fuzz::writeArchive(path.string(), entries, false)) fail("cannot write an archive");
    std::string bytes = readFile(path);
    fs::remove(path);
    return bytes;
}

// ---- seeds, one function per target ----

Seeds settingsSeeds() {
    return {
        {"seed-startup-all-keys", "# start-up settings\n"
                                  "debug = \"parse calls loading memory\"\n"
                                  "debugFilename = 'stderr'\n"
                                  "maxScreensets = 4\n"
                                  "maxThreads = 8\n"
                                  "unencryptedCalibrations = true\n"
                                  "unencryptedMLT = false\n"
                                  "maxCacheBytes = 1048576\n"
                                  "realTime = false\n"
                                  "calibrationKeyWord = \"Kalibr\"\n"
                                  "thresholdKeyWord = 'Mlt'\n"
                                  "passphraseSuffix = \"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\"\n"
                                  "cipherSalt = \"a1b2c3d4e5f60718\"\n"
                                  "cipherName = \"aes-256-cbc\"\n"
                                  "digestName = \"sha256\"\n"},
        {"seed-debug-as-number", "debug = 255\r\nmaxThreads = 2   \r\n"},
        {"seed-value-kinds", "i = 12abc\nf = 1.5e3\ne = 1e3\nb = true\ns = 'a # b'\n"
                             "ia = [1,\n 2, 3]\nfa = [0.5, 1.25]\nsa = ['x', \"y\"]\nempty = [ ]\n"
                             "[table]\nkey with blanks = \"v\"\n"},
        {"seed-bad-lines", "[a.b]\n[[x]]\n[  ]\nbool = true   "},
        {"seed-stray-bracket", "a = 1 ]\nb = 2\nc = [3\n]\n"},
    };
}

Seeds dataDecodeSeeds() {
    const std::string cell = "%%CellWidth: 2\n%%CellHeight: 2\n%%DataRange: 4\n{ 0 1\n2 3 }\n";
    const std::string cellContainer = encrypted(DataKind::ThresholdCell, cell);
    std::string broken = cellContainer;
    broken.insert(broken.begin() + 16, '\n');
    // The first byte picks the kind: even for threshold cells, odd for calibrations.
    return {
        {"seed-cell", mode(0) + cellContainer},
        {"seed-calibration", mode(1) + encrypted(DataKind::Calibration, rawWeb(1, 1.0f))},
        {"seed-empty-plaintext", mode(1) + encrypted(DataKind::Calibration, "")},
        {"seed-wrong-kind", mode(1) + cellContainer},
        {"seed-line-break", mode(0) + broken},
        {"seed-unpadded", mode(0) + cellContainer.substr(0, cellContainer.find('=')) + "=trailing junk"},
        {"seed-starts-with-pad", mode(0) + "=AAAA"},
    };
}

Seeds tomlSeeds() {
    const std::string screenset = "# screenset settings\n"
                                  "maxChannel = 3\n"
                                  "calibrationMethod = \"Table\"\n"
                                  "dropLevels = [0.0, 0.5, 0.5, 1.0]\n"
                                  "[0]\n"
                                  "screenType = 'Vitra'\n"
                                  "maxDrops = 1\n"
                                  "linData = \"lin0.txt\"\n"
                                  "[1]\n"
                                  "screenType = \"Corla\"\n";
    const std::string kinds = "\xef\xbb\xbf"
                              "int = 1_000\nneg = -17\nfloat = 6.02e23\nsmall = 1e-9\nbool = false\n"
                              "basic = \"tab\\tquote\\\" \\u00e9 \\U0001F600 \\\\\"\n"
                              "literal = 'C:\\path'\n"
                              "multi = \"\"\"\n  first\\\n  second\"\"\"\n"
                              "rawmulti = '''\nline\n'''\n"
                              "date = 1979-05-27\n"
                              "time = 1979-05-27T07:32:00.999999-08:00\n"
                              "utc = 2023-02-31T23:59:59Z\n"
                              "array = [ 1, 2,\n 3, ]\n"
                              "nested = [[1, 2], [\"a\"]]\n"
                              "inline = { x = 1, \"quoted key\" = { y = [true] } }\n"
                              "[table.sub]\nkey = \"v\"\n"
                              "[[points]]\nx = 1\n[[points]]\nx = 2\n"
                              "[\"quoted.table\"]\n\"a b\" = 0.1\n";
    return {
        {"seed-screenset-config", screenset},
        {"seed-value-kinds", kinds},
        {"seed-merge",
         join({{"config.txt", "calibrationMethod = \"Table\"\n[0]\nlinData = \"lin.txt\"\nmaxDrops = 2\n"},
               {"package", "calibrationMethod = \"Mixed\"\n[0]\nwebData = \"web.bin\"\n[1]\nx = 1\n"}})},
        {"seed-errors", "a = 1\na = 2\n"},
        {"seed-bad-escape", "s = \"\\b\"\n"},
        {"seed-mixed-array", "a = [1, \"x\"]\n"},
    };
}

Seeds packageSeeds() {
    const std::string screensetConfig = "maxChannel = 1\ncalibrationMethod = \"None\"\n[0]\nscreenType = \"Vitra\"\n"
                                        "maxDrops = 1\n";
    const std::string lin = textTable(256, "\r\n");
    return {
        {"seed-table-package",
         mode(0) + join({{"config.txt", screensetConfig},
                         {"config.txt", "calibrationMethod = \"Table\"\n[0]\nlinData = \"lin0.txt\"\n"},
                         {"lin0.txt", lin}})},
        {"seed-web-package-replaces",
         mode(1) + join({{"config.txt", screensetConfig},
                         {"=web0.bin", "old web"},
                         {"config.txt", "calibrationMethod = \"Web\"\n[0]\nwebData = \"web0.bin\"\n"},
                         {"web0.bin", rawWeb(1, 1.0f)}})},
        {"seed-method-refused", mode(0) + join({{"config.txt", screensetConfig},
                                                {"config.txt", "calibrationMethod = \"Web\"\n"},
                                                {"lin0.txt", lin}})},
        {"seed-escaping-names", mode(2) + join({{"config.txt", screensetConfig},
                                                {"config.txt", "calibrationMethod = \"Mixed\"\nnew = { a = 1 }\n"},
                                                {"../outside.txt", "x"},
                                                {"/absolute.txt", "x"},
                                                {"C:drive.txt", "x"},
                                                {"sub/inside.txt", "x"},
                                                {"sub\\back.txt", "x"}})},
        {"seed-no-settings", mode(0) + join({{"config.txt", ""}, {"data.bin", "bytes"}})},
        {"seed-whole-archive",
         mode(0) + archive({{"config.txt", "calibrationMethod = \"Mixed\"\n"}, {"lin0.txt", lin.substr(0, 64)}})},
    };
}

Seeds cellSeeds() {
    return {
        {"seed-4x4", cellFile(4, 4, 16, 16, 4)},
        {"seed-range-zero", cellFile(4, 4, 0, 16, 4)},
        {"seed-no-range", cellFile(3, 2, -1, 6, 3)},
        {"seed-too-many", cellFile(4, 4, 16, 17, 4)},
        {"seed-too-few", cellFile(4, 4, 16, 15, 4)},
        {"seed-brace-line", "%%CellWidth: 2\r%%CellHeight: 2\r%%DataRange: 1024\r{ 0 1\r2 3 }\r1023 512\r0 1\r"},
    };
}

Seeds planeBinSeeds() {
    return {
        {"seed-one-droplet", mode(1) + planeBin(1, 1, 1, {0.5}, "", false)},
        {"seed-tuned-curve",
         mode(2) + planeBin(2, 3, 2, {0.4, 1.7},
                            "SwitchOverTile = 8\r\nGapTune = 0.8\r\nGapTune2 = -1\r\nPairsAllowed = 0.25\r\n"
                            "TwoAwayAllowed = 0.5\r\n",
                            true)},
        {"seed-bad-method", mode(1) + planeBin(1, 1, 1, {0.5}, "", false, 2)},
        {"seed-droplet-count", mode(3) + planeBin(1, 1, 1, {0.5}, "", false)},
    };
}

Seeds dropTableSeeds() {
    // The first byte counts the attachments, each two bytes: channel (255: all) and maxChannel.
    std::string levels;
    for (int i = 0; i < 256; ++i)
        levels += static_cast<char>(i);
    return {
        {"seed-levels", mode(3) + "\xff\x03\x01\x00\xff\x01" + levels},
        {"seed-three-levels", mode(0) + std::string(100, '\2') + std::string(500, '\1') + std::string(424, '\0')},
        {"seed-own-and-shared", mode(4) + "\x02\x05\xff\x01\xff\x09\x02\x00"},
    };
}

Seeds textTableSeeds() {
    std::string blankLines;
    for (int i = 0; i < 256; ++i)
        blankLines += "\n\n" + number(i / 255.0);
    return {
        {"seed-crlf", textTable(256, "\r\n")},
        {"seed-lf", textTable(256, "\n")},
        {"seed-blank-lines", blankLines},
        {"seed-255-lines", textTable(255, "\n")},
        {"seed-exponents", "1e-3\n+2.5E1\n-0.0\n1e39\n.5\n5.\ninf\nnan\n0x1p3\n"},
    };
}

Seeds webTableSeeds() {
    // Mode byte: bit 0 encrypted, bits 2.. the calibration scale.
    return {
        {"seed-one-row", mode(0) + rawWeb(1, 1.0f)},
        {"seed-encrypted-two-rows", mode(1) + rawWeb(2, 0.5f)},
        {"seed-scale-one", mode(4) + rawWeb(1, 2.0f)},
        {"seed-not-whole-row", mode(0) + rawWeb(1, 1.0f) + "x"},
    };
}

Seeds tiffSeeds() {
    // Mode byte: bit 0 encrypted, bit 1 web form, bits 2.. the calibration scale.
    return {
        {"seed-table", mode(0) + tiffImage(256, 1, 16, 0, COMPRESSION_NONE)},
        {"seed-table-inverted", mode(0) + tiffImage(256, 1, 16, 1, COMPRESSION_NONE)},
        {"seed-web-deflate", mode(2) + tiffImage(256, 4, 16, 0, COMPRESSION_ADOBE_DEFLATE)},
        {"seed-web-lzw-encrypted", mode(3) + tiffImage(256, 3, 16, 1, COMPRESSION_LZW)},
        {"seed-eight-bits", mode(0) + tiffImage(256, 1, 8, 1, COMPRESSION_NONE)},
        {"seed-narrow", mode(0) + tiffImage(255, 1, 16, 1, COMPRESSION_NONE)},
    };
}

Seeds screensetLoadSeeds() {
    const std::string plain = "unencryptedMLT = true\nunencryptedCalibrations = true\n";
    const std::string dropFile = "@@repeat 1048576\n\x02\x01\x01\x00";
    return {
        {"seed-quantize", join({{"config.txt", "maxChannel = 2\n[all]\nscreenType = 'Quantize'\nmaxDrops = 3\n"
                                               "[1]\nmaxDrops = 1\n"}})},
        {"seed-varian-hybra",
         join({{"config.txt", "maxChannel = 1\n[0]\nscreenType = 'Varian'\nmaxDrops = 1\nbinfile = 'v.bin'\n"
                              "[1]\nscreenType = 'Hybra'\nmaxDrops = 2\nbinfile = 'h.bin'\n"},
               {"v.bin", planeBin(2, 2, 2, {0.5}, "", false)},
               {"h.bin", planeBin(2, 2, 2, {0.3, 0.9}, "SwitchOverTile = 1\r\n", false)}})},
        {"seed-vitra-encrypted",
         join({{"config.txt", "maxChannel = 1\ncalibrationMethod = 'Mixed'\ndropFile = 'drop.bin'\n"
                              "[all]\nscreenType = 'Vitra'\nmaxDrops = 2\ndropLevels = [0.0, 0.2, 0.2, 0.6, 0.6, 1.0]\n"
                              "[0]\nbinfile = 'cell.txt'\nlinData = 'lin.txt'\nfailedNozzles = [1, 5]\n"
                              "[1]\nbinfile = 'cell.txt'\nwebData = 'web.bin'\n"},
               {"cell.txt", encrypted(DataKind::ThresholdCell, cellFile(4, 4, 16, 16, 4))},
               {"lin.txt", textTable(256, "\r\n")},
               {"web.bin", encrypted(DataKind::Calibration, rawWeb(2, 1.0f))},
               {"drop.bin", dropFile}})},
        {"seed-corla-plain-tiff",
         join({{"config.txt", "maxChannel = 1\ncalibrationMethod = 'Web'\ntiffCalibration = true\n"
                              "imageFiltering = true\ndetailScale = 1.5\ndecoherenceLimit = 3\nserpentine = true\n"
                              "outputDropTable = true\n"
                              "[all]\nscreenType = 'Corla'\nmaxDrops = 1\ndropLevels = [0.0, 0.5, 0.5, 1.0]\n"
                              "[1]\ndropFile = 'own.bin'\nbinfile = 'cell.txt'\nwebData = 'web.tif'\n"
                              "[0]\nbinfile = 'cell.txt'\n"},
               {"startup", plain},
               {"cell.txt", cellFile(3, 3, 9, 9, 3)},
               {"own.bin", dropFile},
               {"web.tif", tiffImage(256, 2, 16, 0, COMPRESSION_NONE)}})},
        {"seed-sorrel-userset",
         join({{"config.txt", "maxChannel = 1\ntileCalibration = true\nscreenInXDim = true\nnozzlesInXDim = true\n"
                              "[0]\nscreenType = 'Sorrel'\nmaxDrops = 0\ndropLevels = [0.0, 1.0]\n"
                              "binfile = 'cell.txt'\n[1]\nscreenType = 'Userset'\nmaxDrops = 1\n"
                              "dropLevels = [0.0, 0.5, 0.5, 1.0]\nscreenProportion = 0.5\n"},
               {"startup", plain},
               {"cell.txt", cellFile(2, 2, 4, 4, 2)}})},
        {"seed-missing-files", join({{"config.txt", "[0]\nscreenType = 'Vitra'\nbinfile = 'absent.txt'\n"}})},
    };
}

// ---- dictionaries ----

std::vector<std::string> settingsWords() {
    return {"debug",
            "debugFilename",
            "maxScreensets",
            "maxThreads",
            "unencryptedCalibrations",
            "unencryptedMLT",
            "maxCacheBytes",
            "realTime",
            "calibrationKeyWord",
            "thresholdKeyWord",
            "passphraseSuffix",
            "cipherSalt",
            "cipherName",
            "digestName",
            "parse",
            "calls",
            "screen",
            "checksum",
            "pixels",
            "loading",
            "memory",
            "timing",
            "true",
            "false",
            " = ",
            "[",
            "]",
            "#",
            "'",
            "\""};
}

std::vector<std::string> screensetWords() {
    std::vector<std::string> words = {"[all]",
                                      "Hybra",
                                      "Varian",
                                      "Vitra",
                                      "Corla",
                                      "Quantize",
                                      "Sorrel",
                                      "Userset",
                                      "None",
                                      "Table",
                                      "Web",
                                      "Mixed",
                                      "@@file ",
                                      "@@repeat 1048576\n",
                                      "@@file startup\n",
                                      "unencryptedMLT = true",
                                      "unencryptedCalibrations = true",
                                      "%%CellWidth: ",
                                      "%%CellHeight: ",
                                      "%%DataRange: ",
                                      "Width = ",
                                      "Stride = ",
                                      "Height = ",
                                      "Droplet1 = ",
                                      "Droplet2 = ",
                                      "SwitchOverTile = ",
                                      "GapTune = ",
                                      "GapTune1 = ",
                                      "PairsAllowed = ",
                                      "TwoAwayAllowed = ",
                                      "Curve = \r\n",
                                      "CompressMethod = ",
                                      "UncompressedBytes = ",
                                      "CompressedBytes = ",
                                      "\r\n"};
    for (const ScreensetKey &key : screensetKeys())
        words.push_back(std::string(key.name) + " = ");
    return words;
}

std::vector<std::string> tomlWords() {
    return {"calibrationMethod",
            "[[",
            "]]",
            "\"\"\"",
            "'''",
            "\\u",
            "\\U",
            "\\\n",
            "true",
            "false",
            "1979-05-27",
            "T07:32:00",
            "Z",
            "-08:00",
            ".999",
            "e+",
            "_",
            "{",
            "}",
            "=",
            ",",
            "\n@@file package\n"};
}

std::vector<std::string> packageWords() {
    std::vector<std::string> words = tomlWords();
    for (const char *w : {"\n@@file config.txt\n", "\n@@file =", "\n@@file ../", "\n@@file sub/", "Mixed", "Table",
                          "Web", ".bak", "PK\x03\x04"}) {
        words.push_back(w);
    }
    return words;
}

std::string dictionaryLine(const std::string &word) {
    std::string line = "\"";
    for (const unsigned char c : word) {
        if (c == '"' || c == '\\') {
            line += '\\';
            line += static_cast<char>(c);
        } else if (c >= 0x20 && c < 0x7f) {
            line += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            line += hex;
        }
    }
    return line + "\"\n";
}

struct Target {
    std::function<Seeds()> seeds;
    std::function<std::vector<std::string>()> words;
};

const std::map<std::string, Target> kTargets = {
    {"settings", {settingsSeeds, settingsWords}},
    {"data_decode", {dataDecodeSeeds, nullptr}},
    {"toml", {tomlSeeds, tomlWords}},
    {"package", {packageSeeds, packageWords}},
    {"cell", {cellSeeds, screensetWords}},
    {"plane_bin", {planeBinSeeds, screensetWords}},
    {"drop_table", {dropTableSeeds, nullptr}},
    {"text_table", {textTableSeeds, nullptr}},
    {"web_table", {webTableSeeds, nullptr}},
    {"tiff_calibration", {tiffSeeds, nullptr}},
    {"screenset_load", {screensetLoadSeeds, screensetWords}},
};

void writeBytes(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) fail(("cannot write " + path.string()).c_str());
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <fuzz directory>\n", argv[0]);
        return 2;
    }
    TIFFSetWarningHandler(nullptr);
    const fs::path root(argv[1]);
    fs::create_directories(root / "dict");
    for (const auto &[name, target] : kTargets) {
        const fs::path dir = root / "corpus" / name;
        fs::create_directories(dir);
        for (const auto &entry : fs::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind("seed-", 0) == 0) fs::remove(entry.path());
        }
        const Seeds seeds = target.seeds();
        size_t bytes = 0;
        for (const auto &[seed, content] : seeds) {
            writeBytes(dir / seed, content);
            bytes += content.size();
        }
        if (target.words) {
            std::string dictionary;
            for (const std::string &word : target.words())
                dictionary += dictionaryLine(word);
            writeBytes(root / "dict" / (name + ".dict"), dictionary);
        }
        std::printf("%-18s %2zu seeds, %zu bytes\n", name.c_str(), seeds.size(), bytes);
    }
    return 0;
}
