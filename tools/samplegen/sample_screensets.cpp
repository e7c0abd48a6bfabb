// Each screenset is described by its config.txt text and the data files it names. The plane screens
// (VARIAN, HYBRA) and the cell-file VITRA screen share one 64 x 64 threshold window cut from a
// built-in tile; their planes are the library's level decision over that window, so the three
// screens agree where their engines do.
#include "sample_screensets.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "engines/level_decision.h"
#include "engines/tiles/builtin_tiles.h"
#include "frame/context.h"
#include "screenset/data_decode.h"
#include "screenset/screenset.h"

namespace tessera::samplegen {
namespace {

// Drop levels 0 to 3, equally spaced in ink: level k covers k / 3 of its pixel. Each pair is one
// level's input band (low, high); band 0 is never consulted. Level k's band runs from the ink of level
// k - 1 to its own, so a tone mixes the two levels around it in the shares that print it exactly. The
// texts are what config.txt states; the plane files are computed from the same numbers.
constexpr int kMaxDrops = 3;
constexpr std::array<const char *, 8> kBands = {"0.0",      "0.0",      "0.0",      "0.333333",
                                                "0.333333", "0.666667", "0.666667", "1.0"};
// Sizes of drop levels 1 to 3 in the plane files, as a fraction of the largest drop: the same ink
// per level as the bands give the threshold screens.
constexpr std::array<const char *, 3> kDroplets = {"0.333333", "0.666667", "1.000000"};

double number(const char *text) {
    double value = 0.0;
    const char *end = text + std::char_traits<char>::length(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end) throw std::runtime_error("not a number: " + std::string(text));
    return value;
}

// The shared threshold window: a square of a VITRA built-in tile.
constexpr uint32_t kWindowTile = 8;
constexpr uint32_t kWindowX = 128;
constexpr uint32_t kWindowY = 128;
constexpr uint32_t kWindowSize = 64;

// The grey split of the CMYK set: the ink at which black starts.
constexpr double kGreySplit = 0.35;

std::string fixed(double value, int decimals) {
    char text[64];
    const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (error != std::errc()) throw std::runtime_error("number does not fit its text");
    return std::string(text, end);
}

std::string bandsText() {
    std::string text = "[";
    for (size_t i = 0; i < kBands.size(); ++i)
        text += std::string(i ? ", " : "") + kBands[i];
    return text + "]";
}

// A threshold channel as the screenset loader would leave it for these bands, for the level decision.
std::unique_ptr<ChannelEntry> bandedChannel() {
    auto channel = std::make_unique<ChannelEntry>();
    channel->screenType = ScreenTypeVitra;
    channel->maxDrops = kMaxDrops;
    ThresholdPart &part = channel->threshold;
    part.dropLevelCount = kMaxDrops + 1;
    for (int k = 0; k <= kMaxDrops; ++k) {
        part.dropLevelLow[k] = static_cast<float>(number(kBands[2 * static_cast<size_t>(k)]));
        part.dropLevelHigh[k] = static_cast<float>(number(kBands[2 * static_cast<size_t>(k) + 1]));
    }
    part.screenProportion = 1.0f;
    return channel;
}

// kWindowSize x kWindowSize values of the built-in tile, row by row, re-ranked so that each of the
// 1024 threshold values occurs equally often (4 times) while the order of the positions is kept.
std::vector<uint16_t> thresholdWindow() {
    const BuiltinTile &tile = builtinTile(kWindowTile);
    const size_t count = size_t{kWindowSize} * kWindowSize;
    std::vector<uint16_t> raw(count);
    for (uint32_t r = 0; r < kWindowSize; ++r)
        for (uint32_t c = 0; c < kWindowSize; ++c)
            raw[size_t{r} * kWindowSize + c] = tile.values[size_t{kWindowY + r} * tile.width + kWindowX + c];
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return raw[a] < raw[b]; });
    std::vector<uint16_t> window(count);
    for (size_t rank = 0; rank < count; ++rank)
        window[order[rank]] = static_cast<uint16_t>(rank * 1024 / count);
    return window;
}

// Plane v (1..255) of a plane screen: the level the threshold engine decides for input v at each
// window position, with the same single-precision input and threshold fractions it uses.
std::vector<std::string> levelPlanes(const std::vector<uint16_t> &window) {
    const std::unique_ptr<ChannelEntry> channel = bandedChannel();
    std::vector<std::string> planes(256, std::string(window.size(), '\0'));
    for (uint32_t v = 1; v < 256; ++v) {
        const float f = static_cast<float>(v) / 255.0f;
        for (size_t i = 0; i < window.size(); ++i) {
            const auto g = static_cast<float>(window[i] / 1023.0);
            planes[v][i] = static_cast<char>(levelFor(*channel, f, g));
        }
    }
    return planes;
}

// The ink each input value prints through the planes: the mean droplet size over the window.
std::array<double, 256> planeInk(const std::vector<std::string> &planes) {
    std::array<double, 256> ink{};
    for (size_t v = 1; v < 256; ++v) {
        double sum = 0.0;
        for (char level : planes[v])
            if (level != 0) sum += number(kDroplets[static_cast<size_t>(level) - 1]);
        ink[v] = sum / static_cast<double>(planes[v].size());
    }
    return ink;
}

std::string zlibStream(const std::string &bytes) {
    uLongf capacity = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(capacity, '\0');
    if (compress2(reinterpret_cast<Bytef *>(out.data()), &capacity, reinterpret_cast<const Bytef *>(bytes.data()),
                  static_cast<uLong>(bytes.size()), Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib could not compress a plane");
    }
    out.resize(capacity);
    return out;
}

struct HybridTuning {
    int switchOverTile;
    double gapTune;
    double pairsAllowed;
    double twoAwayAllowed;
    const std::array<double, 256> *curve;
};

std::string planeBinFile(const std::vector<std::string> &planes, const HybridTuning *tuning) {
    std::string file;
    file += "Width = " + std::to_string(kWindowSize) + "\r\n";
    file += "Stride = " + std::to_string(kWindowSize) + "\r\n";
    file += "Height = " + std::to_string(kWindowSize) + "\r\n";
    for (size_t k = 0; k < kDroplets.size(); ++k)
        file += "Droplet" + std::to_string(k + 1) + " = " + kDroplets[k] + "\r\n";
    if (tuning) {
        file += "SwitchOverTile = " + std::to_string(tuning->switchOverTile) + "\r\n";
        file += "GapTune = " + fixed(tuning->gapTune, 2) + "\r\n";
        file += "PairsAllowed = " + fixed(tuning->pairsAllowed, 3) + "\r\n";
        file += "TwoAwayAllowed = " + fixed(tuning->twoAwayAllowed, 3) + "\r\n";
        file += "Curve = \r\n";
        for (double value : *tuning->curve)
            file += fixed(value, 6) + "\r\n";
    }
    for (size_t v = 1; v < 256; ++v) {
        const std::string data = zlibStream(planes[v]);
        file += "CompressMethod = 1\r\n";
        file += "UncompressedBytes = " + std::to_string(planes[v].size()) + "\r\n";
        file += "CompressedBytes = " + std::to_string(data.size()) + "\r\n";
        file += data;
    }
    return file;
}

// Text cell file of the window as the threshold engine must hold it to match the plane screens: it
// reads cell row r along raster column r when neither screenInXDim switch is set, so the cell is the
// window transposed.
std::string cellFile(const std::vector<uint16_t> &window) {
    std::string text = "%%CellWidth: " + std::to_string(kWindowSize) + "\n";
    text += "%%CellHeight: " + std::to_string(kWindowSize) + "\n";
    text += "%%DataRange: 1024\n";
    text += "{\n";
    for (uint32_t r = 0; r < kWindowSize; ++r) {
        for (uint32_t c = 0; c < kWindowSize; ++c) {
            if (c) text += ' ';
            text += std::to_string(window[size_t{c} * kWindowSize + r]);
        }
        text += "\n";
    }
    text += "}\n";
    return text;
}

std::string encrypted(const LibrarySettings &settings, const std::string &plain) {
    std::string container;
    if (!encodeDataFile(settings, DataKind::ThresholdCell, reinterpret_cast<const uint8_t *>(plain.data()),
                        plain.size(), container)) {
        throw std::runtime_error("the sample start-up settings cannot encrypt a cell file");
    }
    return container;
}

// Text calibration table: 256 lines, the calibrated ink of input v on line v.
template <typename Curve> std::string calibrationTable(Curve curve) {
    std::string text;
    for (int v = 0; v < 256; ++v)
        text += fixed(curve(v / 255.0), 6) + "\n";
    return text;
}

// The keys of a banded threshold channel.
std::string bandedChannelKeys() {
    return "maxDrops = " + std::to_string(kMaxDrops) + "\nscreenProportion = 1.0\ndropLevels = " + bandsText() + "\n";
}

void addThresholdSets(FileSet &files, const LibrarySettings &settings, const std::vector<uint16_t> &window) {
    files["vitra4/config.txt"] =
        "# Four drop levels (0 to 3) on the library's built-in VITRA tiles: channel 0 screens\n"
        "# with tile 8 (366 x 366), channel 1 with tile 9 (372 x 372). Level k prints k / 3 of full\n"
        "# ink; each dropLevels pair is one level's input band, from the ink of the level below to\n"
        "# its own, so every tone mixes the two levels around it and prints as the input asks.\n"
        "maxChannel = 1\n"
        "screenType = \"Vitra\"\n" +
        bandedChannelKeys();

    files["vitra4_cell/window64.cell"] = encrypted(settings, cellFile(window));
    files["vitra4_cell/config.txt"] =
        "# The bands of vitra4 on a 64 x 64 threshold cell of its own, stored encrypted: load it with the\n"
        "# sample start-up file (samples/startup.toml), which holds the cipher settings. The cell is\n"
        "# the window of varian4, so both screen every raster alike.\n"
        "maxChannel = 1\n"
        "screenType = \"Vitra\"\n" +
        bandedChannelKeys() +
        "[0]\n"
        "binfile = \"window64.cell\"\n"
        "[1]\n"
        "binfile = \"window64.cell\"\n";

    files["corla_binary/config.txt"] = "# One drop size: CORLA on the built-in tiles 0 (channel 0) and 1 (channel 1).\n"
                                       "maxChannel = 1\n"
                                       "screenType = \"Corla\"\n"
                                       "maxDrops = 1\n"
                                       "screenProportion = 1.0\n"
                                       "dropLevels = [0.0, 0.0, 0.0, 1.0]\n";

    files["cmyk/config.txt"] =
        "# For CMYK input: cyan, magenta, yellow and black (channels 0 to 3), each on its own built-in\n"
        "# VITRA tile (8, 9, 10 and 11), with the levels of vitra4 and no calibration, so every ink\n"
        "# prints the amount its channel of the image asks for.\n"
        "maxChannel = 3\n"
        "screenType = \"Vitra\"\n" +
        bandedChannelKeys();

    // One grey input as a neutral four-ink mix: cyan, magenta and yellow follow the input up to
    // 35 % and stay there; black takes over above it, so (1 - c) x (1 - k) is the input's lightness.
    files["grey_to_cmyk/cyan.txt"] = calibrationTable([](double a) { return std::min(a, kGreySplit); });
    files["grey_to_cmyk/magenta.txt"] = files["grey_to_cmyk/cyan.txt"];
    files["grey_to_cmyk/yellow.txt"] = files["grey_to_cmyk/cyan.txt"];
    files["grey_to_cmyk/black.txt"] =
        calibrationTable([](double a) { return std::max(0.0, (a - kGreySplit) / (1.0 - kGreySplit)); });
    files["grey_to_cmyk/config.txt"] =
        "# For one grey input screened through all four channels: the calibration tables split it\n"
        "# into a neutral mix of cyan, magenta and yellow up to 35 % ink and black above, each ink on\n"
        "# its own built-in VITRA tile (8, 9, 10 and 11) with the levels of vitra4. black100 is off so\n"
        "# that full-scale input keeps the tables' mix instead of full ink on every channel.\n"
        "maxChannel = 3\n"
        "calibrationMethod = \"Table\"\n"
        "black100 = false\n"
        "screenType = \"Vitra\"\n" +
        bandedChannelKeys() +
        "[0]\n"
        "linData = \"cyan.txt\"\n"
        "[1]\n"
        "linData = \"magenta.txt\"\n"
        "[2]\n"
        "linData = \"yellow.txt\"\n"
        "[3]\n"
        "linData = \"black.txt\"\n";
}

void addPlaneSets(FileSet &files, const std::vector<uint16_t> &window) {
    const std::vector<std::string> planes = levelPlanes(window);
    files["varian4/window64.bin"] = planeBinFile(planes, nullptr);
    files["varian4/config.txt"] =
        "# Four drop levels from a plane bin file: plane v holds, for each position of a 64 x 64 window\n"
        "# of built-in tile 8, the level the threshold engine decides for input v with the bands of\n"
        "# vitra4. Its droplet sizes (1/3, 2/3 and 1) are the inks of those levels, so the planes print\n"
        "# the input's tone. Channels 0 and 1 read the same file.\n"
        "maxChannel = 1\n"
        "screenType = \"Varian\"\n"
        "maxDrops = 3\n"
        "[0]\n"
        "binfile = \"window64.bin\"\n"
        "[1]\n"
        "binfile = \"window64.bin\"\n";

    const std::array<double, 256> ink = planeInk(planes);
    // Suppressing light drops beside others would lose their ink below the switch-over, where the
    // tile result stands without diffusion, so the tone would print too light there.
    const HybridTuning tuning{16, 1.0, 0.0, 0.0, &ink};
    files["hybra4/window64_hybra.bin"] = planeBinFile(planes, &tuning);
    files["hybra4/config.txt"] =
        "# HYBRA on the planes of varian4. The tone curve is the ink those planes print for each input\n"
        "# value, so the tile result stands wherever it delivers the demanded ink; from input 16 up the\n"
        "# engine diffuses the deficit. No light drop is suppressed beside another (PairsAllowed and\n"
        "# TwoAwayAllowed 0): below input 16 nothing would print its ink elsewhere. Odd rows run right\n"
        "# to left.\n"
        "maxChannel = 1\n"
        "serpentine = true\n"
        "screenType = \"Hybra\"\n"
        "maxDrops = 3\n"
        "[0]\n"
        "binfile = \"window64_hybra.bin\"\n"
        "[1]\n"
        "binfile = \"window64_hybra.bin\"\n";
}

} // namespace

std::string sampleStartupText() {
    return "# Start-up settings for the sample screensets: tessera --startup samples/startup.toml ...\n"
           "#\n"
           "# DEMONSTRATION VALUES ONLY. The four encryption settings below are published with the\n"
           "# samples and protect nothing; they exist so that the encrypted sample cell file\n"
           "# (screensets/vitra4_cell/window64.cell) decodes. A real installation sets its own values\n"
           "# and keeps them out of any repository.\n"
           "calibrationKeyWord = 'Sample'\n"
           "thresholdKeyWord = 'Dem'\n"
           "passphraseSuffix = '5a3c1e9f-0b7d-4c2a-8e6f-1d9b3a5c7e20'\n"
           "cipherSalt = '7e3a91c05bd2468f'\n"
           "\n"
           "# Cell files and binary calibration files are stored encrypted.\n"
           "unencryptedMLT = false\n"
           "unencryptedCalibrations = false\n";
}

FileSet sampleScreensets(const LibrarySettings &settings) {
    const std::vector<uint16_t> window = thresholdWindow();
    FileSet files;
    addThresholdSets(files, settings, window);
    addPlaneSets(files, window);
    files["quantize/config.txt"] = "# Plain level reduction: channel 0 to levels 0..3, channel 1 to 0..1.\n"
                                   "maxChannel = 1\n"
                                   "screenType = \"Quantize\"\n"
                                   "maxDrops = 3\n"
                                   "[1]\n"
                                   "maxDrops = 1\n";
    return files;
}

} // namespace tessera::samplegen
