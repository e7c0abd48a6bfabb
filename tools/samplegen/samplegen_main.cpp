// tessera-samplegen: writes the project's samples (start-up file, screensets, test chart) under a
// samples folder, or with --check compares a folder with what it would write, byte for byte.
//
//   tessera-samplegen DIR                          write (or overwrite) DIR/startup.toml,
//                                                  DIR/screensets/... and DIR/images/test_chart.pgm
//   tessera-samplegen --check DIR                  exit 1 when a file differs, is missing, or is not one
//                                                  the generator writes
//   tessera-samplegen --chart-crop X Y W H FILE    write a W x H piece of the test chart as a PGM
#include <stdlib.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>

#include "frame/context.h"
#include "frame/tessera.h"
#include "sample_screensets.h"
#include "test_chart.h"

namespace {

namespace fs = std::filesystem;
using tessera::samplegen::FileSet;

// A file in the temporary directory, removed with the object.
class TemporaryFile {
  public:
    // mkstemp replaces the X's in pattern with the characters it chose, so the name is known only
    // after the call and path_ is set from it. A short write counts as a failure. The descriptor
    // is closed here because users of the file open it again through path().
    explicit TemporaryFile(const std::string &bytes) {
        std::error_code ignored;
        // If no temporary directory is found the path is empty, and the file is then made in the
        // current directory.
        std::string pattern = (fs::temp_directory_path(ignored) / "tessera-samplegen-XXXXXX").string();
        const int fd = mkstemp(pattern.data());
        if (fd < 0) throw std::runtime_error("cannot create a temporary file");
        path_ = pattern;
        const bool written = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        close(fd);
        if (!written) throw std::runtime_error("cannot write the temporary file " + path_);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~TemporaryFile() {
        std::error_code ignored;
        fs::remove(path_, ignored);
    }
    // A copy would hold the same path, and the first of the two to go would remove the file under
    // the other.
    TemporaryFile(const TemporaryFile &) = delete;
    TemporaryFile &operator=(const TemporaryFile &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// The library settings of the sample start-up text, read by the library itself.
tessera::LibrarySettings sampleSettings() {
    // Must outlive TesseraStartup, which gets only the path.
    const TemporaryFile startup(tessera::samplegen::sampleStartupText());
    const int32_t result = TesseraStartup(startup.path().c_str(), nullptr);
    if (result != TesseraOk) {
        TesseraShutdown();
        throw std::runtime_error("the library refuses the sample start-up text (result " + std::to_string(result) +
                                 ")");
    }
    // Taken by value before TesseraShutdown, because the settings are reached through the
    // library's global context.
    const tessera::LibrarySettings settings = tessera::libraryContext->settings;
    TesseraShutdown();
    return settings;
}

// Keys are paths relative to the samples folder, with forward slashes; check() and main() join
// them to the root. Each call starts the library and shuts it down again.
FileSet allSamples() {
    FileSet files;
    files["startup.toml"] = tessera::samplegen::sampleStartupText();
    for (auto &[name, bytes] : tessera::samplegen::sampleScreensets(sampleSettings()))
        files["screensets/" + name] = std::move(bytes);
    files["images/test_chart.pgm"] = tessera::samplegen::pgmBytes(tessera::samplegen::testChart(),
                                                                  "Tessera test chart, written by tessera-samplegen");
    return files;
}

// ok tells only whether the file could be opened, so an empty file gives an empty string with ok
// true, unlike a missing one.
std::string readWhole(const fs::path &path, bool &ok) {
    std::ifstream in(path, std::ios::binary);
    ok = static_cast<bool>(in);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWhole(const fs::path &path, const std::string &bytes) {
    std::error_code error;
    // The error is left unread: a bare file name has no parent to create, and a folder that could
    // not be made shows up when the file fails to open.
    fs::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so the test below also catches a write that fails only at that
    // point.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Returns the exit status. The first pass looks for each expected file on disk, the second looks
// for strays in the two sample folders. Neither stops at the first difference, so one run reports
// them all.
int check(const fs::path &root, const FileSet &files) {
    int differences = 0;
    for (const auto &[name, bytes] : files) {
        bool ok = false;
        const std::string found = readWhole(root / name, ok);
        if (!ok) {
            std::fprintf(stderr, "missing: %s\n", (root / name).string().c_str());
            ++differences;
        } else if (found != bytes) {
            std::fprintf(stderr, "differs from the generator: %s\n", (root / name).string().c_str());
            ++differences;
        }
    }
    // Files the generator does not write would be taken for samples.
    for (const char *folder : {"screensets", "images"}) {
        std::error_code error;
        // A folder that does not exist sets error and skips the loop; its files were already
        // counted as missing in the first pass.
        for (fs::recursive_directory_iterator it(root / folder, error), end; !error && it != end; it.increment(error)) {
            if (!it->is_regular_file()) continue;
            // generic_string gives forward slashes, as in the keys: root/images/test_chart.pgm
            // becomes images/test_chart.pgm.
            const std::string name = fs::relative(it->path(), root).generic_string();
            if (!files.count(name)) {
                std::fprintf(stderr, "not written by the generator: %s\n", it->path().string().c_str());
                ++differences;
            }
        }
    }
    if (differences == 0) std::printf("%zu sample files match the generator\n", files.size());
    return differences == 0 ? 0 : 1;
}

int number(const char *text) {
    int value = 0;
    const char *end = text + std::char_traits<char>::length(text);
    const auto [stop, error] = std::from_chars(text, end, value);
    // The whole text must be a number from 0 to the int maximum: "12x" stops early, "" and "+5" do
    // not parse, "-3" is negative and 99999999999 is out of range.
    if (error != std::errc() || stop != end || value < 0) throw std::invalid_argument(text);
    return value;
}

int usage() {
    std::fprintf(stderr, "usage: tessera-samplegen DIR\n"
                         "       tessera-samplegen --check DIR\n"
                         "       tessera-samplegen --chart-crop X Y WIDTH HEIGHT FILE.pgm\n");
    return 2;
}

} // namespace

int main(int argc, char **argv) {
    try {
        const std::string first = argc > 1 ? argv[1] : "";
        if (argc == 7 && first == "--chart-crop") {
            int values[4];
            for (int i = 0; i < 4; ++i)
                values[i] = number(argv[2 + i]);
            const auto crop = tessera::samplegen::chartCrop(tessera::samplegen::testChart(), values[0], values[1],
                                                            values[2], values[3]);
            // chartCrop clamps to the 512 pixel wide chart: X 500 with width 40 gives 12 columns,
            // while X 600 is clamped to 512 and leaves none.
            if (crop.width == 0 || crop.height == 0) throw std::runtime_error("the piece lies outside the chart");
            writeWhole(argv[6], tessera::samplegen::pgmBytes(crop, "piece of the Tessera test chart"));
            return 0;
        }
        if (argc == 3 && first == "--check") return check(argv[2], allSamples());
        // A leading dash is refused so that a mistyped option does not become a folder name.
        if (argc != 2 || first.empty() || first[0] == '-') return usage();
        // Everything is built in memory first, so a start-up text the library refuses stops the
        // run before any sample is written.
        const FileSet files = allSamples();
        for (const auto &[name, bytes] : files)
            writeWhole(fs::path(argv[1]) / name, bytes);
        std::printf("wrote %zu sample files under %s\n", files.size(), argv[1]);
        return 0;
    } catch (const std::invalid_argument &error) {
        // This handler must stay ahead of the std::exception one, its base class, or bad numbers
        // would end with status 1 and no usage text.
        std::fprintf(stderr, "tessera-samplegen: not a number: %s\n", error.what());
        return usage();
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tessera-samplegen: %s\n", error.what());
        return 1;
    }
}
