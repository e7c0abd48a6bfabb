// Replays a fuzz target's corpus without libFuzzer: every file named on the command line, and every file
// inside every directory named there, is handed to the target once, in name order. "--skip=<name>"
// leaves out the files of that name (inputs of defects still open, which have tests of their own).
// Ordinary builds run this under CTest, so every corpus input is checked by every build.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace {

bool readWhole(const std::filesystem::path &path, std::vector<uint8_t> &bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

int main(int argc, char **argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::filesystem::path> inputs;
    std::vector<std::string> skipped;
    for (int i = 1; i < argc; ++i) {
        const std::string text(argv[i]);
        if (text.rfind("--skip=", 0) == 0) skipped.push_back(text.substr(7));
    }
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]).rfind("--skip=", 0) == 0) continue;
        const std::filesystem::path arg(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(arg, error)) {
            for (const auto &entry : std::filesystem::directory_iterator(arg, error)) {
                const std::string name = entry.path().filename().string();
                if (entry.is_regular_file() && std::find(skipped.begin(), skipped.end(), name) == skipped.end()) {
                    inputs.push_back(entry.path());
                }
            }
        } else if (std::filesystem::is_regular_file(arg, error)) {
            inputs.push_back(arg);
        } else {
            std::fprintf(stderr, "no such corpus: %s\n", argv[i]);
            return 1;
        }
    }
    // An empty corpus would make the replay test pass without checking anything.
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    std::sort(inputs.begin(), inputs.end());
    std::vector<uint8_t> bytes;
    for (const auto &path : inputs) {
        if (!readWhole(path, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
            return 1;
        }
        std::fprintf(stderr, "replaying %s (%zu bytes)\n", path.filename().string().c_str(), bytes.size());
        // A copy of exactly the input's size, so that a sanitizer build sees any read past its end.
        auto exact = std::make_unique<uint8_t[]>(bytes.size() ? bytes.size() : 1);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        LLVMFuzzerTestOneInput(exact.get(), bytes.size());
    }
    std::fprintf(stderr, "replayed %zu inputs\n", inputs.size());
    return 0;
}
