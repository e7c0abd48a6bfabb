// Writes the seed corpora and dictionaries of the fuzz targets:
//   fuzz_make_corpus <fuzz directory>
// Each target's corpus/<target>/ folder gets its seed-* files rewritten; regression-* files (inputs that
// once failed) are left alone. dict/<target>.dict lists the words the target's formats are made of.
#include <cups/raster.h>
#include <fcntl.h>
#include <png.h>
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
#include "sample_data.h"
#include "screenset/data_decode.h"
#include "screenset/screenset_keys.h"

using namespace tessera;
using namespace tessera::fuzz;
namespace fs = std::filesystem;

namespace {

using Seeds = std::vector<std::pair<std::string, std::string>>;

// Builds a list of named byte strings for each target in kTargets, plus a dictionary where the
// target has a word function, and writes them below the directory given on the command line. main
// walks the table: it clears the old seeds, calls the seed function and hands each content to
// writeBytes. Text formats are put together from literals and small generators, while TIFF, PNG,
// CUPS raster and zip data come from their libraries, through a temporary file where the library
// needs one. Failures that are detected end the program through fail, which does not return.
[[noreturn]] void fail(const char *what) {
    std::fprintf(stderr, "fuzz_make_corpus: %s\n", what);
    std::exit(1);
}

// Builds the leading mode byte by count and character, so mode(0) is a one-byte string holding
// zero. A literal "\0" converted to std::string would be empty, and the rest of the seed would
// slide into the mode's place.
std::string mode(int byte) { return std::string(1, static_cast<char>(byte)); }

std::string join(const std::vector<fuzz::NamedFile> &files) { return fuzz::joinFiles(files); }

// Binary mode keeps line ends and zero bytes as they are. There is no error report: a path that
// cannot be opened gives an empty string.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string archive(const std::vector<fuzz::NamedFile> &entries) {
    // The process id keeps two runs at the same time apart. Within one run the name repeats from
    // call to call, which works because the file is read and removed before the function returns.
    const fs::path path = fs::temp_directory_path() / ("tessera-corpus-" + std::to_string(::getpid()) + ".zip");
    if (!fuzz::writeArchive(path.string(), entries, false)) fail("cannot write an archive");
    std::string bytes = readFile(path);
    fs::remove(path);
    return bytes;
}

// ---- seeds, one function per target ----

Seeds settingsSeeds() {
    // Key names outside the start-up set, such as i or fa, are useful here because checkDelivery
    // accepts any key and looks at the kind and placement of the value. Carriage returns, trailing
    // blanks, arrays over several lines and stray brackets exercise the line handling rather than
    // a particular setting.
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
    // Encrypted once and reused, so that the intact, wrong-kind, line-break and unpadded seeds
    // start from the same container and differ just in the change made to it or in the mode byte.
    const std::string cellContainer = encrypted(DataKind::ThresholdCell, cell);
    std::string broken = cellContainer;
    // Puts a line feed after the first 16 characters of the container; the remaining characters
    // move up by one and none is lost. The seed-unpadded entry below instead cuts the container at
    // its first "=", or keeps it whole when there is none, and then adds its own "=" and some
    // text.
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
    // A small document with top-level keys before the first table header. The order matters in
    // TOML: a key written after "[0]" would belong to that table.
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
    // Begins with the three bytes of the UTF-8 byte order mark, then gives one example after
    // another of the value and table forms. It includes a day that does not exist, 2023-02-31, and
    // a time with a fraction of a second, which the round trip in fuzz_toml.cpp compares after
    // dropping the fraction.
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
    // In seed-merge the target folds the second document into the first: calibrationMethod stands
    // in both, table 0 gains webData beside linData and maxDrops, and table 1 exists in the second
    // alone. The last three seeds are single documents that probe a repeated key, an escape and an
    // array of mixed types.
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
    // Shared by the seeds that need a complete screenset configuration as their first file, so
    // that they differ in the files that follow it.
    const std::string screensetConfig = "maxChannel = 1\ncalibrationMethod = \"None\"\n[0]\nscreenType = \"Vitra\"\n"
                                        "maxDrops = 1\n";
    const std::string lin = textTable(256, "\r\n");
    // Several seeds carry two files called config.txt. joinFiles and splitFiles keep order and
    // repeated names, so both survive the trip through one input, whereas setMemoryFiles would
    // keep the first alone. The last seed has no marker line from joinFiles: the bytes of a zip
    // follow the mode byte directly, with the table cut to 64 bytes to keep it small.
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
    // A cell of 4 by 4 has 16 values, so the seeds with 17 and 15 lie one to either side of the
    // right count. In seed-brace-line the lines end in a bare carriage return, the braces hold the
    // four values of a 2 by 2 cell, and further numbers follow the closing brace; 1023 is the
    // highest value below its range of 1024.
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
    // The mode byte equals the length of the value list in the first three seeds: 1 for {0.5} and
    // 2 for {0.4, 1.7}. In seed-droplet-count it is 3 while the list still has one value, so the
    // two disagree.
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
    // Appends the byte values 0 to 255 in order, so that each possible byte occurs once. Above 127
    // the cast may give a negative char, but the stored byte is the same.
    for (int i = 0; i < 256; ++i)
        levels += static_cast<char>(i);
    // In seed-three-levels the count is 0, so the table starts right after the first byte. Its
    // runs of 100 twos, 500 ones and 424 zeros add up to 1024 bytes.
    return {
        {"seed-levels", mode(3) + "\xff\x03\x01\x00\xff\x01" + levels},
        {"seed-three-levels", mode(0) + std::string(100, '\2') + std::string(500, '\1') + std::string(424, '\0')},
        {"seed-own-and-shared", mode(4) + "\x02\x05\xff\x01\xff\x09\x02\x00"},
    };
}

Seeds textTableSeeds() {
    std::string blankLines;
    // The line ends stand before each number, not after it, so the text starts with blank lines
    // and ends without a line feed. The values climb from 0 to 1, since the last is 255 / 255.0.
    for (int i = 0; i < 256; ++i)
        blankLines += "\n\n" + number(i / 255.0);
    // The seed with 255 lines is one short of the 256 values a load needs. The last seed has nine
    // lines, too few for a table, but they bring in signs, exponents, missing digits, a
    // hexadecimal form and 1e39, which is beyond the range of a float.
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
    // Goes into the file named startup of the seeds whose cell files are plain text.
    // seed-vitra-encrypted has no such file and stores its cell and its web encrypted instead.
    const std::string plain = "unencryptedMLT = true\nunencryptedCalibrations = true\n";
    // The repeat line lets a few bytes stand for a file of 1048576 bytes once setMemoryFiles has
    // expanded it. The number has to stay at or below kMaxRepeat, 4194304, or the line would be
    // taken as file content.
    const std::string dropFile = "@@repeat 1048576\n\x02\x01\x01\x00";
    // Where dropLevels is given, it holds 2 * (maxDrops + 1) numbers: two for maxDrops 0, four for
    // 1 and six for 2. Keep the two in step when editing a seed. File names in the configuration
    // must match the names in the same list; seed-missing-files breaks this on purpose by naming
    // absent.txt.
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

// A script, then start-up files of its own.
Seeds qaScriptSeeds() {
    // Common start of the scripts. The start-up line stands before the test lines because a script
    // is read from top to bottom.
    const std::string head = "verbose = 2\nstartup = startup.ini\n";
    // One seed per screenset: the target runs at most eight tests an input.
    Seeds seeds;
    for (const auto &set : sampleScreensets()) {
        std::string script = head;
        // Four channels with two lines each give eight tests, which just fills the limit named
        // above. A third line per channel would push the later channels out of the run.
        for (int channel = 0; channel < 4; ++channel) {
            script += "0x12345678," + set.name + ",24,20,3,8,0,0,0," + number(static_cast<long long>(channel)) + "\n";
            script += "0x0," + set.name + ",17,9,1,16,1000,50000,3," + number(static_cast<long long>(channel)) +
                      ",5,7,-2\n";
        }
        seeds.push_back({"seed-screenset-" + set.name, script});
    }
    // The 5000 blanks before the last field make one line far longer than the others, with a
    // valid-looking start and end.
    std::string longLine = head + "0x1,quantize,8,8" + std::string(5000, ' ') + ",0\n";
    // The last seed gives std::string an explicit length because its text has a zero byte in the
    // middle of a name. Without the length the string would end at "0x1,quan" and the rest of the
    // line would be lost.
    Seeds others = {
        {"seed-patterns-scaling", head + "# patterns 0..5, padding, origins, scaling\n"
                                         "0x1,vitra,30,20,0,8,200\n0x1,vitra,30,20,1,8,0,255\n"
                                         "0x1,filtered,30,20,2\n0x1,decoherence,30,20,4,16,0,65535,1\n"
                                         "0x1,hybra,30,20,5,8,0,0,16,0,3,4,5,0,40,30\n"
                                         "0x1,sorrel_userset,30,20,3,8,0,0,0,1,0,0,0,0,12,0\n"
                                         "0x1,varian,30,20,6\n"},
        {"seed-errors", head + "18:TesseraScreen,quantize,16,16,3,8,0,0,0,9\n"
                               "8:TesseraScreen,quantize,0,16\n"
                               "2:TesseraScreen,varian,16,16,3,16\n"
                               "13:TesseraScreen,hybra,16,16,3,8,0,0,0,2\n"
                               "3:TesseraScreen,absent,16,16\n"},
        {"seed-malformed", head + "x,quantize,1,1,a\n,quantize\n0x,quantize\n0x123456789,quantize,1,1\n"
                                  "0x1,quantize,1,1,3,8,0,0,0,0,0,0,0,0,0,0,0\n"},
        {"seed-timing", "timingRepeat = 2\nstartup = startup.ini\n1.5*quantize,vitra,64,32\n"
                        "verbose = 1\n+2*varian,hybra,40,40\n*,quantize,8,8\n"},
        {"seed-startup-files", join({{"s", "startup = own.ini\nverbose = 1\n0x1,vitra,16,16\n"
                                           "startup = bad.ini\n0x1,quantize,16,16\nstartup = absent.ini\n"
                                           "3:TesseraStartup,quantize,16,16\n"},
                                     {"own.ini", "maxScreensets = 2\nmaxThreads = 2\ndebug = 'parse calls screen'\n"
                                                 "debugFilename = 'stdout'\nunencryptedMLT = true\n"},
                                     {"bad.ini", "maxScreensets = 'many'\n"}})},
        {"seed-long-lines", longLine + "verbose=1\n" + std::string(4094, '#') + "\n0x1,quantize,4,4\n" +
                                std::string("0x1,quan\0tize,4,4\n", 19)},
    };
    // Appended after the per-screenset seeds, so the result holds both groups. A repeated seed
    // name would overwrite the earlier file when main writes them.
    seeds.insert(seeds.end(), others.begin(), others.end());
    return seeds;
}

// The session's shape, then one call per group: see fuzz_page_sessions.cpp.
std::string pageSeed(int set, int channel, int shape, int width, int height, const std::string &calls) {
    // The braces build the string from single characters, so zero bytes are kept. Width and height
    // are stored less one, which lets a byte cover 1 to 256: a width of 21 is written as 20. The
    // header is 11 bytes long, five from the arguments and six fixed, and the calls start right
    // after it.
    std::string bytes = {static_cast<char>(set), static_cast<char>(channel), static_cast<char>(shape),
                         static_cast<char>(width - 1), static_cast<char>(height - 1), '\3', '\5', '\xfe', '\3',
                         '\x40', '\xc0'};
    return bytes + calls;
}

Seeds pageSessionsSeeds() {
    // Bands: 0 height-1 inPad outPad capacity; flush: 3 capacity-1 pad; query: 4; garbage: 5 kind rows;
    // end: 7.
    const std::string bands = std::string("\0\4\1\3\0", 5) + std::string("\1\0\0\0\1", 5) + "\4" +
                              std::string("\2\x16\2\2\2", 5) + std::string("\3\x17\1", 3);
    // Thirteen groups of three bytes, hence the length 39. The second byte of the groups runs
    // through 0 to 9 and then 0x80 to 0x82; a group added without raising the length would be cut
    // off.
    const std::string garbage = std::string("\5\0\0\5\1\1\5\2\2\5\3\0\5\4\0\5\5\0\5\6\0\5\7\0\5\x08\0\5\x09\0"
                                            "\5\x80\0\5\x81\0\5\x82\0",
                                            39);
    Seeds seeds;
    const auto &sets = sampleScreensets();
    for (size_t s = 0; s < sets.size(); ++s) {
        // Two seeds per screenset, one with shape 0 and one with shape 1, named "-8" and "-16".
        // The channel is the index modulo 3, so neighbouring screensets start on different
        // channels without multiplying the number of seeds.
        for (int bits16 = 0; bits16 < 2; ++bits16) {
            seeds.push_back({"seed-" + sets[s].name + (bits16 ? "-16" : "-8"),
                             pageSeed(static_cast<int>(s), static_cast<int>(s) % 3, bits16, 21, 37, bands + garbage)});
        }
    }
    // A single band of three rows, as its height-1 is 2, followed at once by the end call, on a
    // page 40 rows high: the page is left with 37 rows undelivered.
    seeds.push_back({"seed-early-end", pageSeed(1, 1, 0, 9, 40, std::string("\0\2\0\0\0\7", 6))});
    seeds.push_back({"seed-short-capacity", pageSeed(2, 0, 0, 12, 30, std::string("\0\5\0\0\x80\3\0\0\0\x80", 10))});
    seeds.push_back({"seed-whole-no-output", pageSeed(3, 0, 0, 12, 30, std::string("\0\5\0\0\x40\3\0\0", 8))});
    seeds.push_back({"seed-high-origins", pageSeed(5, 1, 0x60, 16, 16, std::string("\0\2\0\0\0", 5))});
    return seeds;
}

// ---- images the command line reads ----

struct TiffPage {
    // The defaults describe a complete page of 5 by 4 grey pixels, so a seed states just what it
    // changes.
    uint32_t width = 5, height = 4;
    uint16_t bits = 8, samples = 1, photometric = PHOTOMETRIC_MINISBLACK, compression = COMPRESSION_NONE;
    uint16_t planar = PLANARCONFIG_CONTIG;
    // These samples are included in the samples count: RGB with alpha has samples 4 and extra 1.
    uint16_t extra = 0; // extra samples (alpha), associated when `associated`
    bool associated = false;
    uint32_t tile = 0;  // tile side (a multiple of 16), else strips of `rowsPerStrip`
    // With the default height of 4 this gives two strips.
    uint32_t rowsPerStrip = 2;
    bool palette = false;
};

std::string tiffFile(const std::vector<TiffPage> &pages) {
    // libtiff writes to a path here, so the image goes through a temporary file. The process id
    // separates concurrent runs, and the removal at the end frees the name for the next call.
    const fs::path path = fs::temp_directory_path() / ("tessera-corpus-" + std::to_string(::getpid()) + ".tif");
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (!tiff) fail("cannot create a TIFF");
    for (const TiffPage &p : pages) {
        // The fields of a page are set before any size is asked for or any data written, because
        // libtiff works out tile, strip and scanline sizes from them.
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, p.width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, p.height);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, p.samples);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, p.bits);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, p.planar);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, p.photometric);
        TIFFSetField(tiff, TIFFTAG_COMPRESSION, p.compression);
        if (p.extra) {
            // EXTRASAMPLES takes a count and an array with one kind per extra sample; here all of
            // a page's extra samples share one kind.
            std::vector<uint16_t> kinds(p.extra, p.associated ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA);
            TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, p.extra, kinds.data());
        }
        if (p.palette) {
            // A TIFF colour map needs 2^bits entries for each of red, green and blue, so 4 bits
            // give 16 and 8 bits give 256. A shorter vector would be read past its end, as libtiff
            // takes no length.
            const size_t n = size_t{1} << p.bits;
            std::vector<uint16_t> r(n), g(n), b(n);
            for (size_t i = 0; i < n; ++i) {
                // Red rises evenly to full scale: with 16 entries the step is 65535 / 15 = 4369.
                // Green falls as red rises, and blue jumps about because the product is cut to 16
                // bits, so the entries differ in more than brightness.
                r[i] = static_cast<uint16_t>(i * 65535 / (n - 1));
                g[i] = static_cast<uint16_t>(65535 - r[i]);
                b[i] = static_cast<uint16_t>((i * 40503) & 0xffff);
            }
            TIFFSetField(tiff, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        }
        // Page tags are written for files of several pages alone, so the single-page seeds show a
        // reader the case without them.
        if (pages.size() > 1) {
            TIFFSetField(tiff, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
            TIFFSetField(tiff, TIFFTAG_PAGENUMBER, static_cast<uint16_t>(TIFFCurrentDirectory(tiff)),
                         static_cast<uint16_t>(pages.size()));
        }
        // With separate planes each sample is written in a pass of its own; interleaved samples
        // need one pass. The tile branch does not use this number, since TIFFNumberOfTiles already
        // counts the tiles of each plane.
        const uint32_t planes = p.planar == PLANARCONFIG_SEPARATE ? p.samples : 1;
        if (p.tile) {
            TIFFSetField(tiff, TIFFTAG_TILEWIDTH, p.tile);
            TIFFSetField(tiff, TIFFTAG_TILELENGTH, p.tile);
            // Must follow the two tile fields, from which the size is computed. A tile of 16 by 16
            // with five 8-bit samples takes 1280 bytes. Tiles at the edge have the full size too,
            // so one buffer serves them all.
            const tmsize_t bytes = TIFFTileSize(tiff);
            std::vector<uint8_t> tile(static_cast<size_t>(bytes));
            for (uint32_t t = 0; t < TIFFNumberOfTiles(tiff); ++t) {
                // The pattern starts 31 higher in each tile, so swapped or repeated tiles would
                // show. Values wrap at 256.
                for (size_t i = 0; i < tile.size(); ++i)
                    tile[i] = static_cast<uint8_t>(i * 7 + t * 31);
                if (TIFFWriteEncodedTile(tiff, t, tile.data(), bytes) < 0) fail("cannot write a TIFF tile");
            }
        } else {
            TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, p.rowsPerStrip);
            // The length of one row as TIFFWriteScanline expects it. For separate planes it covers
            // a single sample: 5 pixels of 16 bits are 10 bytes, not 40.
            std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tiff)));
            for (uint32_t plane = 0; plane < planes; ++plane) {
                // Rows are written from top to bottom within a plane, because compressed strips
                // can be filled in sequence but not at random.
                for (uint32_t r = 0; r < p.height; ++r) {
                    for (size_t i = 0; i < row.size(); ++i)
                        row[i] = static_cast<uint8_t>(i * 13 + r * 29 + plane * 71);
                    if (TIFFWriteScanline(tiff, row.data(), r, static_cast<uint16_t>(plane)) < 0)
                        fail("cannot write a TIFF row");
                }
            }
        }
        // Ends the current page and starts an empty one, so no field carries over and the next
        // round has to set them afresh.
        if (!TIFFWriteDirectory(tiff)) fail("cannot write a TIFF directory");
    }
    // The file is read back after the close, when libtiff has written out what it still held.
    TIFFClose(tiff);
    std::string bytes = readFile(path);
    fs::remove(path);
    return bytes;
}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    // libpng hands back the pointer registered with png_set_write_fn, here the address of the
    // string in pngFile, and each piece of output is added to its end.
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), length);
}

// `colour` a PNG_COLOR_TYPE_*; a palette of 2^bits entries, with transparency when `transparent`.
std::string pngFile(uint32_t width, uint32_t height, int bits, int colour, bool transparent, bool interlaced) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The order of the tests matters: png_jmpbuf may be used once png is known not to be null. A
    // later libpng error jumps back to this line with a nonzero value, which leads to fail, so no
    // code after it runs on a half-written image.
    if (!png || !info || setjmp(png_jmpbuf(png))) fail("cannot write a PNG");
    png_set_write_fn(png, &out, pngWrite, nullptr);
    // The header comes before the palette and the transparency, whose meaning depends on the
    // colour type and bit depth. None of them is written out until png_write_info.
    png_set_IHDR(png, info, width, height, bits, colour, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (colour == PNG_COLOR_TYPE_PALETTE) {
        std::vector<png_color> entries(size_t{1} << bits);
        std::vector<png_byte> alpha(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            // The factors spread the colours, and the casts keep the low byte: entry 7 gets red
            // 259 - 256 = 3, green 178 and blue 7.
            entries[i] = {static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i * 11), static_cast<png_byte>(i)};
            // Opacity climbs from 0 at the first entry to 255 at the last, in steps of 17 for 16
            // entries. The inner choice replaces a divisor of zero by 1 for a palette of a single
            // entry.
            alpha[i] = static_cast<png_byte>(i * 255 / (entries.size() - 1 ? entries.size() - 1 : 1));
        }
        png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
        if (transparent) png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
    } else if (transparent) {
        // Without a palette, transparency is one key colour, not a list. Grey images use the gray
        // field and RGB images use red, green and blue, so the key is grey level 1 or the colour
        // 1, 0, 0.
        png_color_16 key{};
        key.gray = 1;
        key.red = 1;
        png_set_tRNS(png, info, nullptr, 0, &key);
    }
    png_write_info(png, info);
    if (interlaced) png_set_interlace_handling(png);
    // Rows are padded to whole bytes: 9 pixels of 2 bits take 18 bits and thus 3 bytes. Taking the
    // length from libpng avoids repeating that rule for the other formats.
    const size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_byte> pixels(rowBytes * height);
    // The whole-number division gives the row, so each row's pattern is shifted by a further 3 and
    // rows do not simply continue one another.
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<png_byte>(i * 41 + i / rowBytes * 3);
    // png_write_image wants an array of row pointers. They point into pixels, which must therefore
    // neither grow nor go away before the image is written.
    std::vector<png_bytep> rows(height);
    for (uint32_t y = 0; y < height; ++y)
        rows[y] = pixels.data() + y * rowBytes;
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

Seeds cliImagesSeeds() {
    // Makes a default page, lets the given function change it and returns it, so that a whole page
    // can be written as one expression inside the seed list.
    auto page = [](auto change) {
        TiffPage p;
        change(p);
        return p;
    };
    // The binary PGM seeds give the pixel part an explicit length because of its zero bytes. The
    // lengths follow from the headers: 4 by 3 pixels with maximum 255 take 12 bytes, and 2 by 2
    // with 65535 take two bytes each, so 8. With maximum 1000 a pixel also takes two bytes, high
    // byte first: 03 e8 is 1000 and 01 f4 is 500.
    Seeds seeds = {
        {"seed-tiff-grey8", tiffFile({TiffPage{}})},
        {"seed-tiff-grey16-white-lzw", tiffFile({page([](TiffPage &p) {
             p.bits = 16;
             p.photometric = PHOTOMETRIC_MINISWHITE;
             p.compression = COMPRESSION_LZW;
         })})},
        {"seed-tiff-grey-1-2-4-bits", tiffFile({page([](TiffPage &p) { p.bits = 1; }),
                                                page([](TiffPage &p) { p.bits = 2; }),
                                                page([](TiffPage &p) { p.bits = 4; })})},
        {"seed-tiff-palette-4", tiffFile({page([](TiffPage &p) {
             p.bits = 4;
             // A palette page needs both this and the palette flag: the first says that pixels are
             // indices, the second makes tiffFile write the colour map they refer to.
             p.photometric = PHOTOMETRIC_PALETTE;
             p.palette = true;
         })})},
        {"seed-tiff-palette-8", tiffFile({page([](TiffPage &p) {
             p.bits = 8;
             p.photometric = PHOTOMETRIC_PALETTE;
             p.palette = true;
         })})},
        {"seed-tiff-rgb-alpha-deflate", tiffFile({page([](TiffPage &p) {
             p.samples = 4;
             // One of the four samples is alpha, which leaves three for RGB.
             p.extra = 1;
             p.photometric = PHOTOMETRIC_RGB;
             p.compression = COMPRESSION_ADOBE_DEFLATE;
         })})},
        {"seed-tiff-cmyk16-planar", tiffFile({page([](TiffPage &p) {
             p.samples = 4;
             p.bits = 16;
             p.photometric = PHOTOMETRIC_SEPARATED;
             // Makes tiffFile write four passes of rows, one for each ink.
             p.planar = PLANARCONFIG_SEPARATE;
         })})},
        {"seed-tiff-five-inks-tiled", tiffFile({page([](TiffPage &p) {
             p.samples = 5;
             p.photometric = PHOTOMETRIC_SEPARATED;
             // The image is a little larger than one tile of 16 in both directions, so it takes
             // two by two tiles, and three of them reach beyond its edge.
             p.width = 20;
             p.height = 18;
             p.tile = 16;
             p.compression = COMPRESSION_PACKBITS;
         })})},
        {"seed-tiff-grey-alpha-associated-pages", tiffFile({page([](TiffPage &p) {
                                                                p.samples = 2;
                                                                p.extra = 1;
                                                                p.associated = true;
                                                            }),
                                                            page([](TiffPage &p) {
                                                                // Differs from the first page in size and strip
                                                                // layout, so a reader cannot reuse the first page's
                                                                // dimensions. Its 7 rows lie in one strip.
                                                                p.width = 3;
                                                                p.height = 7;
                                                                p.rowsPerStrip = 7;
                                                            })})},
        {"seed-png-grey8", pngFile(6, 5, 8, PNG_COLOR_TYPE_GRAY, false, false)},
        {"seed-png-grey2-transparent", pngFile(9, 3, 2, PNG_COLOR_TYPE_GRAY, true, false)},
        {"seed-png-grey16-alpha", pngFile(4, 4, 16, PNG_COLOR_TYPE_GRAY_ALPHA, false, false)},
        {"seed-png-palette4-alpha", pngFile(7, 6, 4, PNG_COLOR_TYPE_PALETTE, true, false)},
        {"seed-png-palette1", pngFile(10, 2, 1, PNG_COLOR_TYPE_PALETTE, false, false)},
        {"seed-png-rgb-interlaced", pngFile(9, 9, 8, PNG_COLOR_TYPE_RGB, false, true)},
        {"seed-png-rgba16", pngFile(3, 5, 16, PNG_COLOR_TYPE_RGB_ALPHA, false, false)},
        {"seed-pgm-8", std::string("P5\n# a comment\n4 3\n255\n") + std::string("\0\x40\x80\xff\1\2\3\4\5\6\7\x08", 12)},
        {"seed-pgm-16", std::string("P5 2 2 65535\n") + std::string("\x12\x34\xff\xff\0\0\x80\0", 8)},
        {"seed-pgm-max-1000", std::string("P5\t3\r1\n1000\n") + std::string("\x03\xe8\x01\xf4\0\0", 6)},
        {"seed-pgm-plain", "P2\n3 2\n15\n0 5 15\n7 8\n9\n"},
    };
    return seeds;
}

// ---- CUPS raster streams ----

struct RasterPage {
    cups_cspace_t space = CUPS_CSPACE_K;
    // Small sizes keep the uncompressed streams short; with one 8-bit colour a page has 5 lines of
    // 7 bytes.
    unsigned colours = 1, bits = 8, width = 7, height = 5;
    cups_order_t order = CUPS_ORDER_CHUNKED;
};

// Pages written by libcups; `cut` bytes are then taken off the end.
std::string rasterStream(const std::vector<RasterPage> &pages, cups_mode_t mode, size_t cut = 0) {
    const fs::path path = fs::temp_directory_path() / ("tessera-corpus-" + std::to_string(::getpid()) + ".ras");
    // libcups writes to a descriptor, not a path. Truncation removes what an earlier, interrupted
    // run might have left under the same name.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) fail("cannot create a raster stream");
    cups_raster_t *raster = cupsRasterOpen(fd, mode);
    if (!raster) fail("cannot start a raster stream");
    for (const RasterPage &p : pages) {
        // Starts from zeros, so that header fields not set below are written with a known value
        // and the seed bytes do not depend on stack contents.
        cups_page_header2_t header{};
        std::snprintf(header.MediaClass, sizeof header.MediaClass, "PwgRaster");
        std::snprintf(header.cupsPageSizeName, sizeof header.cupsPageSizeName, "iso_a4_210x297mm");
        header.HWResolution[0] = header.HWResolution[1] = 300;
        header.NumCopies = 1;
        header.cupsWidth = p.width;
        header.cupsHeight = p.height;
        header.cupsBitsPerColor = p.bits;
        const bool chunky = p.order == CUPS_ORDER_CHUNKED;
        // Interleaved colours share one pixel, so 4 colours of 8 bits give 32. In the banded and
        // planar orders a pixel value belongs to a single colour and keeps its own depth.
        header.cupsBitsPerPixel = chunky ? p.bits * p.colours : p.bits;
        // A planar line holds one colour, while an interleaved or banded line holds them all. For
        // 7 pixels, 16-bit CMYK in bands gives 56 bytes and 8-bit CMYK in planes gives 7. Adding 7
        // rounds up to whole bytes: 7 pixels of 4 bits are 28 bits and take 4 bytes.
        header.cupsBytesPerLine = (p.width * p.bits * (p.order == CUPS_ORDER_PLANAR ? 1 : p.colours) + 7) / 8;
        header.cupsColorOrder = p.order;
        header.cupsColorSpace = p.space;
        header.cupsNumColors = p.colours;
        if (!cupsRasterWriteHeader2(raster, &header)) fail("cannot write a raster header");
        // Planes follow one another, so the line count grows with the colours: 5 rows of planar
        // CMYK are 20 lines. In the banded order the colours lie within the line, and the height
        // stays as it is.
        const unsigned lines = p.order == CUPS_ORDER_PLANAR ? p.height * p.colours : p.height;
        std::vector<unsigned char> line(header.cupsBytesPerLine);
        for (unsigned y = 0; y < lines; ++y) {
            // The first two lines are filled with a single value, which gives the compressed modes
            // both a repeated byte and a repeated line; later lines vary from byte to byte.
            for (size_t i = 0; i < line.size(); ++i)
                line[i] = static_cast<unsigned char>(y < 2 ? 0x40 : i * 23 + y * 5);
            // The call returns the number of bytes taken, so anything but the full line length
            // counts as a failure.
            if (cupsRasterWritePixels(raster, line.data(), static_cast<unsigned>(line.size())) != line.size())
                fail("cannot write raster lines");
        }
    }
    // Closing the raster stream leaves the descriptor open, so it is closed separately, and after
    // the stream that uses it.
    cupsRasterClose(raster);
    close(fd);
    std::string bytes = readFile(path);
    fs::remove(path);
    // The cut is limited to the length of the stream; otherwise the unsigned difference would wrap
    // round and nothing would be removed.
    return bytes.substr(0, bytes.size() - std::min(cut, bytes.size()));
}

Seeds cupsRasterSeeds() {
    auto page = [](cups_cspace_t space, unsigned colours, unsigned bits, cups_order_t order) {
        RasterPage p;
        p.space = space;
        p.colours = colours;
        p.bits = bits;
        p.order = order;
        return p;
    };
    const RasterPage grey = page(CUPS_CSPACE_K, 1, 8, CUPS_ORDER_CHUNKED);
    const RasterPage cmyk = page(CUPS_CSPACE_CMYK, 4, 8, CUPS_ORDER_CHUNKED);
    // The two cuts are chosen by the page layout. An uncompressed CMYK line has 28 bytes, so
    // taking 9 off leaves 19 of the last one. For two grey pages, 7 * 5 bytes are the second
    // page's pixels, and the further 1000 reach into its header.
    return {
        {"seed-k8", rasterStream({grey}, CUPS_RASTER_WRITE)},
        {"seed-w16-compressed", rasterStream({page(CUPS_CSPACE_W, 1, 16, CUPS_ORDER_CHUNKED)},
                                             CUPS_RASTER_WRITE_COMPRESSED)},
        {"seed-sgray-pwg", rasterStream({page(CUPS_CSPACE_SW, 1, 8, CUPS_ORDER_CHUNKED)}, CUPS_RASTER_WRITE_PWG)},
        {"seed-cmyk-pages", rasterStream({cmyk, page(CUPS_CSPACE_CMYK, 4, 16, CUPS_ORDER_BANDED),
                                          page(CUPS_CSPACE_CMYK, 4, 8, CUPS_ORDER_PLANAR)},
                                         CUPS_RASTER_WRITE_COMPRESSED)},
        {"seed-cmy-kcmy", rasterStream({page(CUPS_CSPACE_CMY, 3, 8, CUPS_ORDER_CHUNKED),
                                        page(CUPS_CSPACE_KCMY, 4, 16, CUPS_ORDER_PLANAR)},
                                       CUPS_RASTER_WRITE)},
        {"seed-device-n", rasterStream({page(CUPS_CSPACE_DEVICE6, 6, 8, CUPS_ORDER_CHUNKED),
                                        page(CUPS_CSPACE_DEVICEF, 15, 16, CUPS_ORDER_BANDED)},
                                       CUPS_RASTER_WRITE_COMPRESSED)},
        {"seed-refused-rgb", rasterStream({grey, page(CUPS_CSPACE_RGB, 3, 8, CUPS_ORDER_CHUNKED)}, CUPS_RASTER_WRITE)},
        {"seed-refused-bits", rasterStream({page(CUPS_CSPACE_K, 1, 4, CUPS_ORDER_CHUNKED)}, CUPS_RASTER_WRITE)},
        {"seed-cut-in-lines", rasterStream({cmyk}, CUPS_RASTER_WRITE, 9)},
        {"seed-cut-in-header", rasterStream({grey, grey}, CUPS_RASTER_WRITE, 7 * 5 + 1000)},
    };
}

// The s suffix keeps zero bytes within a word: "II*\0"s has four characters, while the same text
// converted from a plain literal would stop after three.
std::vector<std::string> cliImagesWords() {
    using namespace std::string_literals;
    // Format words, then TIFF tags as the first bytes of an entry (little-endian tag, then type).
    return {"P5"s, "P2"s, "65535"s, "255"s, "\x89PNG\r\n\x1a\n"s, "IHDR"s, "PLTE"s, "tRNS"s, "IDAT"s, "IEND"s,
            "II*\0"s, "MM\0*"s, "II+\0"s, "\x00\x01\x03\x00"s, "\x02\x01\x03\x00"s, "\x06\x01\x03\x00"s,
            "\x15\x01\x03\x00"s, "\x1c\x01\x03\x00"s, "\x52\x01\x03\x00"s, "\x42\x01\x04\x00"s,
            "\x40\x01\x03\x00"s, "\x11\x01\x04\x00"s, "\x17\x01\x04\x00"s, "\x16\x01\x03\x00"s};
}

std::vector<std::string> qaScriptWords() {
    std::vector<std::string> words = {"verbose = ", "timingRepeat = ", "startup = ", "startup.ini", "0x", "0x0,",
                                      ":TesseraScreen,", ":TesseraStartup,", "*", ",", "#", "\n@@file ", "maxScreensets = ",
                                      "maxThreads = ", "debug = 'parse calls screen checksum pixels loading memory'",
                                      "debugFilename = 'stdout'", "unencryptedMLT = true", "-1", "65535", "4294967296"};
    // The names come from the same list as the script seeds, so a new sample screenset enters the
    // dictionary by itself. The comma is added because a name is followed by one in a test line.
    for (const auto &set : sampleScreensets())
        words.push_back(set.name + ",");
    return words;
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
    // Key names are taken from the library's own table, so they need no second list here. They are
    // added with the equals sign, ready to start a line.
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
    // Package settings are TOML too, so this dictionary starts from those words and adds file
    // markers, path forms and the signature that opens a zip entry.
    std::vector<std::string> words = tomlWords();
    for (const char *w : {"\n@@file config.txt\n", "\n@@file =", "\n@@file ../", "\n@@file sub/", "Mixed", "Table",
                          "Web", ".bak", "PK\x03\x04"}) {
        words.push_back(w);
    }
    return words;
}

// Writes a word in the form libFuzzer reads: quoted, with quotes and backslashes escaped and bytes
// outside printable ASCII in hexadecimal. The marker "\n@@file " becomes "\x0A@@file " and so
// stays on one line.
std::string dictionaryLine(const std::string &word) {
    std::string line = "\"";
    // Read as unsigned, because a signed char holding 0x89 would be negative, fail the printable
    // test and then be printed as FFFFFF89 instead of 89.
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
    // May be empty, as for the entries with nullptr below; main tests it before the call and then
    // writes no dictionary.
    std::function<std::vector<std::string>()> words;
};

// The key becomes the corpus folder and the dictionary's file name, so renaming one moves the
// output. As a map it is walked in alphabetical order, whatever the order here.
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
    {"qa_script", {qaScriptSeeds, qaScriptWords}},
    {"page_sessions", {pageSessionsSeeds, nullptr}},
    {"cli_images", {cliImagesSeeds, cliImagesWords}},
    {"cups_raster", {cupsRasterSeeds, nullptr}},
};

void writeBytes(const fs::path &path, const std::string &bytes) {
    // Binary mode stops the stream from changing line ends, which some seeds are about. An
    // existing file of the name is replaced.
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state too, so this one test after the write
    // covers both.
    if (!out) fail(("cannot write " + path.string()).c_str());
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <fuzz directory>\n", argv[0]);
        return 2;
    }
    // Silences warnings alone; libtiff's errors are still printed and help to explain a message
    // from fail.
    TIFFSetWarningHandler(nullptr);
    const fs::path root(argv[1]);
    // Creates missing parents as well and accepts a directory that is already there, so the
    // program can run again over its own output.
    fs::create_directories(root / "dict");
    for (const auto &[name, target] : kTargets) {
        const fs::path dir = root / "corpus" / name;
        fs::create_directories(dir);
        for (const auto &entry : fs::directory_iterator(dir)) {
            // Removing the old files first keeps a renamed or dropped seed from lingering. The
            // test looks for the prefix at position 0, so each name in the seed lists has to begin
            // with "seed-", or its file would outlive the entry.
            if (entry.path().filename().string().rfind("seed-", 0) == 0) fs::remove(entry.path());
        }
        // Runs after the old seeds are gone: if building them ends in fail, this target's folder
        // is left without seeds until the next successful run.
        const Seeds seeds = target.seeds();
        size_t bytes = 0;
        for (const auto &[seed, content] : seeds) {
            writeBytes(dir / seed, content);
            bytes += content.size();
        }
        // An entry without words is skipped, and a dictionary file already on disk under its name
        // stays as it was.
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
