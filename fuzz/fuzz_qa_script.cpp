// Fuzz target: the QA script reader and runner on a script from the input, run in a folder of the
// target's own that holds the sample screensets and a start-up file "startup.ini" (maxScreensets 4,
// threshold and calibration files in the clear). Further "@@file <name>" parts are start-up files
// written beside them for the script's "startup =" lines.
//
// The runner starts and shuts the library down for every test and screens what each line asks for, so
// inputs that would make a run slow are left out before it starts, reading each line as the runner
// does: a test raster or scaled output beyond kMaxBytes, more than kMaxCost bytes screened in all (a
// timing line counts its repetitions), more than kMaxTests tests. So are inputs that would reach outside
// the folder or hang: absolute or ".." screenset and start-up names, start-up files naming a trace file
// other than stdout (standard output goes to /dev/null), or sizing the library beyond a few slots.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "frame/context.h"
#include "frame/tessera.h"
#include "fuzz_support.h"
#include "qa/qa_script.h"
#include "sample_data.h"
#include "settings/settings_reader.h"

using namespace tessera;
namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMaxBytes = uint64_t{1} << 16;
constexpr uint64_t kMaxCost = uint64_t{1} << 18;
constexpr int kMaxTests = 8;
// The runner reads a script in pieces of at most this many bytes (its line buffer less the zero).
constexpr size_t kPiece = 4095;

const std::string &folder() {
    static const std::string name = [] {
        std::string pattern = (fs::temp_directory_path() / "tessera-fuzz-qa-XXXXXX").string();
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        FUZZ_CHECK(fuzz::writeSampleScreensets(pattern));
        fuzz::removeAtExit(pattern);
        std::ofstream startup(pattern + "/startup.ini", std::ios::binary);
        startup << "maxScreensets = 4\nunencryptedMLT = true\nunencryptedCalibrations = true\n";
        FUZZ_CHECK(static_cast<bool>(startup));
        // The runner's reports and perf lines are formatted on every input and thrown away.
        const int null = open(std::getenv("FUZZ_QA_SHOW") ? "/dev/stderr" : "/dev/null", O_WRONLY);
        FUZZ_CHECK(null >= 0 && dup2(null, STDOUT_FILENO) >= 0);
        close(null);
        return pattern;
    }();
    return name;
}

bool insideFolder(std::string_view name) {
    return !name.empty() && name.front() != '/' && name.find("..") == std::string_view::npos;
}

bool plainName(const std::string &name) {
    if (name.empty() || name.size() > 64 || name.front() == '.') return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                        c == '-' || c == '.';
        if (!ok) return false;
    }
    for (const auto &set : fuzz::sampleScreensets()) {
        if (set.name == name) return false;
    }
    return name != "startup.ini" && name != "script.qa";
}

// A start-up file the library may be started with here: no trace file but standard output, and a few
// screenset and thread slots.
bool tameStartup(const std::string &bytes) {
    std::vector<char> text(bytes.begin(), bytes.end());
    text.push_back('\0');
    auto scratch = std::make_unique<LibraryContext>();
    scratch->maxScreensets = 4;
    parseSettingsText(text.data(), applyStartupKey, scratch.get());
    const std::string trace = scratch->debugFilename;
    return (trace.empty() || trace == "stdout") && scratch->maxScreensets <= 8 && scratch->settings.maxThreads <= 32;
}

// Bytes of a test's screened rasters as the runner sizes them; false when beyond kMaxBytes.
bool testBytes(const QaContext &c, uint64_t &bytes) {
    unsigned __int128 raster = static_cast<unsigned __int128>(c.raster.height) * c.raster.stride;
    if (raster > kMaxBytes) return false;
    bytes = static_cast<uint64_t>(raster);
    if (c.outputWidth != 0 || c.outputHeight != 0) {
        if (c.outputWidth < 0 || c.outputHeight < 0) return true;
        const unsigned __int128 scaled =
            static_cast<unsigned __int128>(c.outputWidth) * (static_cast<uint64_t>(c.outputHeight) + 1);
        if (scaled > kMaxBytes) return false;
        bytes += static_cast<uint64_t>(scaled);
    }
    return true;
}

// Reads the script as the runner will, and says whether every line keeps to the bounds.
bool scriptIsTame(const std::string &script) {
    QaContext scratch;
    std::memset(&scratch, 0, sizeof scratch);
    uint64_t cost = 0;
    int tests = 0;
    for (size_t at = 0; at < script.size();) {
        const size_t lineEnd = script.find('\n', at);
        const size_t pieceEnd = std::min(lineEnd == std::string::npos ? script.size() : lineEnd + 1, at + kPiece);
        std::string piece = script.substr(at, pieceEnd - at);
        at = pieceEnd;
        piece.resize(std::strlen(piece.c_str()));
        const std::string line = cleanQaLine(piece);
        switch (classifyQaLine(line)) {
        case QaLineKind::Ignored: break;
        case QaLineKind::Setting:
            applyQaSetting(line, scratch);
            if (scratch.startupFile[0] && !insideFolder(scratch.startupFile)) return false;
            if (scratch.timingRepeat > 4) return false;
            break;
        case QaLineKind::Test: {
            if (++tests > kMaxTests) return false;
            if (!parseQaTestLine(line, scratch)) break;
            if (!insideFolder(scratch.screenset)) return false;
            const QaExpectation expectation = classifyExpected(scratch.expected);
            uint64_t bytes = 0;
            if (!testBytes(scratch, bytes)) return false;
            uint64_t runs = 1;
            if (expectation.kind == QaTestKind::Timing) {
                if (!insideFolder(expectation.secondScreenset)) return false;
                runs = 2 * static_cast<uint64_t>(scratch.timingRepeat <= 0 ? 10 : scratch.timingRepeat);
            }
            cost += (bytes + 1024) * runs;
            if (cost > kMaxCost) return false;
            break;
        }
        }
    }
    return true;
}

void removeInputFiles(const std::vector<fs::path> &written) {
    std::error_code error;
    for (const fs::path &path : written)
        fs::remove(path, error);
    // Trace files a start-up file named.
    for (const auto &entry : fs::directory_iterator(folder(), error)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_regular_file() && name != "startup.ini" && name != "script.qa") fs::remove(entry.path(), error);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string &dir = folder();
    std::vector<fuzz::NamedFile> files = fuzz::splitFiles(data, size, "script.qa");
    if (!scriptIsTame(files[0].bytes)) return 0;
    for (size_t i = 1; i < files.size(); ++i) {
        if (!plainName(files[i].name) || !tameStartup(files[i].bytes)) return 0;
    }
    std::vector<fs::path> written;
    std::set<std::string> names;
    for (const fuzz::NamedFile &file : files) {
        // A name given twice keeps its first bytes, as a folder holds one file of a name.
        if (!names.insert(file.name).second) continue;
        const fs::path path = fs::path(dir) / file.name;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
        FUZZ_CHECK(static_cast<bool>(out));
        if (file.name != "script.qa") written.push_back(path);
    }

    // The script names its screensets and start-up files relative to the folder it runs in.
    const int back = open(".", O_RDONLY | O_DIRECTORY);
    FUZZ_CHECK(back >= 0 && chdir(dir.c_str()) == 0);
    tsQATest("script.qa");
    FUZZ_CHECK(fchdir(back) == 0);
    close(back);

    // A start-up that failed part-way leaves the library started, by design; the next input starts
    // from a library that is not.
    if (libraryContext) TesseraShutdown();
    removeInputFiles(written);
    return 0;
}
