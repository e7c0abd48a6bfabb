// Fuzz target: the calibration package installer, on an archive built from the input in a temporary
// directory. The first byte is a mode (bit 0: web package; bit 1: entries stored, not deflated). After
// it, either a whole archive (the bytes start with "PK"), or several named files: the first is the
// screenset's config.txt (none when empty), a file named "=name" is a file already in the screenset,
// and every other file is an archive entry of that name. The installer never writes outside the
// screenset directory; a package whose own config.txt is refused changes nothing; and a successful
// installation leaves a config.txt that reads as TOML and the confined data entries copied.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "frame/tessera.h"
#include "fuzz_support.h"
#include "package/toml_reader.h"

using namespace tessera;
namespace fs = std::filesystem;

namespace {

// A directory of the process's own, removed when the process ends normally.
class WorkDirectory {
  public:
    WorkDirectory() {
        std::error_code error;
        const fs::path shm("/dev/shm");
        std::string pattern =
            ((fs::is_directory(shm, error) ? shm : fs::temp_directory_path()) / "tessera-fuzz-XXXXXX").string();
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        path_ = pattern;
    }
    ~WorkDirectory() {
        std::error_code error;
        fs::remove_all(path_, error);
    }
    WorkDirectory(const WorkDirectory &) = delete;
    WorkDirectory &operator=(const WorkDirectory &) = delete;
    const fs::path &path() const { return path_; }

  private:
    fs::path path_;
};

const fs::path &workDirectory() {
    static const WorkDirectory dir;
    return dir.path();
}

void writeBytes(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readBytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names and contents of every file below `root`, symbolic links included as such.
std::map<std::string, std::string> snapshot(const fs::path &root) {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); it != fs::recursive_directory_iterator();
         it.increment(error)) {
        const std::string name = fs::relative(it->path(), root).string();
        if (it->is_symlink()) {
            files[name] = "<link>";
        } else if (it->is_regular_file()) {
            files[name] = readBytes(it->path());
        } else {
            files[name] = "<directory>";
        }
    }
    return files;
}

bool methodAccepted(const std::string &bytes, bool web) {
    const toml::ParseResult parsed = toml::parse(bytes.substr(0, bytes.find('\0')));
    if (!parsed.valid()) return false;
    const toml::Value *method = parsed.value.find("calibrationMethod");
    if (!method || !method->is<std::string>()) return false;
    const std::string &m = method->as<std::string>();
    return m == "Mixed" || m == (web ? "Web" : "Table");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool web = data[0] & 1;
    const bool stored = data[0] & 2;
    const fs::path base = workDirectory();
    const fs::path run = base / "run";
    const fs::path screenset = run / "screenset";
    const fs::path package = base / "package.zip";
    std::error_code error;
    fs::remove_all(run, error);
    fs::remove(package, error);
    fs::create_directories(screenset);

    const std::string rest(reinterpret_cast<const char *>(data) + 1, size - 1);
    std::vector<fuzz::NamedFile> entries;
    bool rawArchive = rest.rfind("PK", 0) == 0;
    if (rawArchive) {
        writeBytes(package, rest);
    } else {
        const auto files = fuzz::splitFiles(data + 1, size - 1, "config.txt");
        if (!files[0].bytes.empty()) writeBytes(screenset / "config.txt", files[0].bytes);
        for (size_t i = 1; i < files.size(); ++i) {
            const std::string &name = files[i].name;
            if (name.size() > 1 && name[0] == '=' && name.find_first_of("/\\", 1) == std::string::npos &&
                name.find('\0') == std::string::npos && name != "=." && name != "=..") {
                writeBytes(screenset / name.substr(1), files[i].bytes);
            } else {
                entries.push_back({name.substr(0, name.find('\0')), files[i].bytes});
            }
        }
        if (!fuzz::writeArchive(package.string(), entries, stored)) return 0;
    }

    const auto before = snapshot(screenset);
    const int32_t status = TesseraInstallUcpPackage(screenset.c_str(), package.c_str(), web);
    FUZZ_CHECK(status == TesseraOk || status == TesseraErrNoMemory || status == TesseraErrWriteFailed ||
               status == TesseraErrBadSetting || status == TesseraErrInstallFailed);

    // Nothing appears or changes outside the screenset directory.
    std::set<std::string> outside;
    for (const auto &e : fs::directory_iterator(base, error))
        outside.insert(e.path().filename().string());
    FUZZ_CHECK((outside == std::set<std::string>{"package.zip", "run"}));
    std::set<std::string> inRun;
    for (const auto &e : fs::directory_iterator(run, error))
        inRun.insert(e.path().filename().string());
    FUZZ_CHECK((inRun == std::set<std::string>{"screenset"}));
    if (rawArchive) return 0;

    const auto after = snapshot(screenset);
    std::vector<const fuzz::NamedFile *> configs;
    std::map<std::string, int> nameCount;
    for (const fuzz::NamedFile &e : entries) {
        if (e.name == "config.txt") configs.push_back(&e);
        ++nameCount[e.name];
    }
    if (configs.size() == 1 && !methodAccepted(configs[0]->bytes, web)) {
        FUZZ_CHECK(status == TesseraErrBadSetting);
        FUZZ_CHECK(after == before);
        return 0;
    }
    if (status != TesseraOk) return 0;
    if (configs.size() == 1) {
        const auto written = after.find("config.txt");
        FUZZ_CHECK(written != after.end());
        FUZZ_CHECK(toml::parse(written->second).valid());
    }
    // A plain name, given once, whose file and backup are not themselves entries, and short enough for
    // the file system (a name part of 255 bytes) and the installer's path limit with ".bak": copied as
    // it is.
    const size_t directoryLength = screenset.string().size();
    for (const fuzz::NamedFile &e : entries) {
        if (e.name.size() + 4 > 255 || directoryLength + 1 + e.name.size() + 4 > 1023 || e.name.empty() ||
            e.name == "config.txt" || e.name.find_first_of("/\\:") != std::string::npos || e.name == "." ||
            e.name == ".." || nameCount[e.name] != 1 || nameCount.count(e.name + ".bak") ||
            (e.name.size() > 4 && e.name.compare(e.name.size() - 4, 4, ".bak") == 0)) {
            continue;
        }
        const auto copied = after.find(e.name);
        FUZZ_CHECK(copied != after.end() && copied->second == e.bytes);
        const auto old = before.find(e.name);
        if (old != before.end()) {
            const auto backup = after.find(e.name + ".bak");
            FUZZ_CHECK(backup != after.end() && backup->second == old->second);
        }
    }
    return 0;
}
