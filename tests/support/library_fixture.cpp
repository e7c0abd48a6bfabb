// Shared test fixtures: temporary directories, files and a started library.
#include "support/library_fixture.h"

#include <fstream>
#include <random>
#include <sstream>

#include "frame/context.h"
#include "frame/interface_guard.h"

namespace tessera::testing {

namespace {

// Sum of all declared runs in this program. It is never reset between tests, because it is
// compared with the library's own count only once, at the end.
int64_t provokedCatches = 0;

// GoogleTest calls an environment's TearDown after the last test has finished, so the count covers
// the whole run and a mismatch fails the program rather than a single test.
class NoLastResortCatch : public ::testing::Environment {
    void TearDown() override {
        EXPECT_EQ(lastResortCatches(), provokedCatches)
            << "an exception reached the last-resort catch of an exported function";
    }
};

// Registration happens during static initialisation, before main. GoogleTest takes ownership of
// the environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment *const noLastResortCatch =
    ::testing::AddGlobalTestEnvironment(new NoLastResortCatch);

} // namespace

void expectLastResortCatches(int64_t count) { provokedCatches += count; }

TempDir::TempDir() {
    static std::random_device seedSource;
    std::mt19937_64 rng(seedSource());
    for (;;) {
        path_ = std::filesystem::temp_directory_path() / ("tessera-test-" + std::to_string(rng()));
        // create_directory returns false when the name already exists, and the loop then draws
        // another number; other errors throw. A directory left by another run is therefore never
        // taken over.
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string withTracePath(std::string text, const TempDir &dir) {
    const std::string marker = "@trace";
    // Each search starts again at the beginning, so the loop ends only because the inserted path
    // does not itself contain the marker.
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
        text.replace(at, marker.size(), dir.file("trace.txt"));
    }
    return text;
}

StartedLibrary::StartedLibrary(const std::string &settingsText, const FileAccess *files) : started_(false) {
    const std::string settings = dir_.file("startup.toml");
    writeFile(settings, withTracePath(settingsText.empty() ? "# defaults\n" : settingsText, dir_));
    startResult_ = TesseraStartup(settings.c_str(), files);
    // Taken from the context, not from the result: a start-up that returns an error can still
    // leave a context that has to be shut down.
    started_ = libraryContext != nullptr;
}

StartedLibrary::~StartedLibrary() {
    // Runs before the members are destroyed, so the settings and trace files still exist during
    // shutdown.
    if (started_) TesseraShutdown();
}

int32_t StartedLibrary::shutdown() {
    // Cleared first so that the destructor does not shut the library down a second time.
    started_ = false;
    return TesseraShutdown();
}

void LibraryTest::TearDown() {
    if (libraryContext) {
        ADD_FAILURE() << "test left the library started";
        // Shutting down after reporting the failure lets the next test start from a clean state.
        TesseraShutdown();
    }
}

} // namespace tessera::testing
