// Writes the seed corpora of the fuzz targets: fuzz_make_corpus <corpus directory>. Each target's folder
// gets its seed-* files rewritten; regression-* files (inputs that once failed) are left alone.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "frame/context.h"
#include "fuzz_support.h"
#include "screenset/data_decode.h"

using namespace tessera;

namespace {

using Seeds = std::vector<std::pair<std::string, std::string>>;

LibrarySettings cipherSettings() {
    LibrarySettings s{};
    fuzz::setDemonstrationCipher(s);
    return s;
}

std::string encrypted(DataKind kind, const std::string &plaintext) {
    std::string container;
    const LibrarySettings s = cipherSettings();
    if (!encodeDataFile(s, kind, reinterpret_cast<const uint8_t *>(plaintext.data()), plaintext.size(), container)) {
        std::fprintf(stderr, "cannot encrypt a seed\n");
        std::exit(1);
    }
    return container;
}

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
    std::string web(1024, '\0');
    for (size_t i = 0; i < web.size(); ++i)
        web[i] = static_cast<char>(i * 7);
    const std::string cellContainer = encrypted(DataKind::ThresholdCell, cell);
    std::string broken = cellContainer;
    broken.insert(16, "\n");
    // The first byte picks the kind: even for threshold cells, odd for calibrations.
    return {
        {"seed-cell", std::string(1, '\0') + cellContainer},
        {"seed-calibration", std::string(1, '\1') + encrypted(DataKind::Calibration, web)},
        {"seed-empty-plaintext", std::string(1, '\1') + encrypted(DataKind::Calibration, "")},
        {"seed-wrong-kind", std::string(1, '\1') + cellContainer},
        {"seed-line-break", std::string(1, '\0') + broken},
        {"seed-unpadded", std::string(1, '\0') + cellContainer.substr(0, cellContainer.find('=')) + "=trailing junk"},
        {"seed-starts-with-pad", std::string("\x00=AAAA", 6)},
    };
}

const std::map<std::string, std::function<Seeds()>> kTargets = {
    {"settings", settingsSeeds},
    {"data_decode", dataDecodeSeeds},
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path root(argv[1]);
    for (const auto &[target, make] : kTargets) {
        const std::filesystem::path dir = root / target;
        std::filesystem::create_directories(dir);
        for (const auto &entry : std::filesystem::directory_iterator(dir)) {
            if (entry.path().filename().string().rfind("seed-", 0) == 0) std::filesystem::remove(entry.path());
        }
        const Seeds seeds = make();
        for (const auto &[name, bytes] : seeds) {
            std::ofstream out(dir / name, std::ios::binary);
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out) {
                std::fprintf(stderr, "cannot write %s\n", (dir / name).string().c_str());
                return 1;
            }
        }
        std::printf("%s: %zu seeds\n", target.c_str(), seeds.size());
    }
    return 0;
}
