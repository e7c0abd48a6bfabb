// Test fixtures shared by the subsystem tests: temporary directories, files, a started library with a
// given settings text, and the trace output read back.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "frame/tessera.h"

namespace tessera::testing {

// A fresh directory under the system's temporary directory, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

void writeFile(const std::string &path, const std::string &bytes);
std::string readFile(const std::string &path);

// Starts the library from `settingsText` written to a settings file in its own directory; shuts it
// down on destruction if the test has not. traceFile() names the trace destination when the text
// sets debugFilename to "@trace" (replaced by the real path).
class StartedLibrary {
public:
    explicit StartedLibrary(const std::string &settingsText = "", const FileAccess *files = nullptr);
    ~StartedLibrary();
    int32_t startResult() const { return startResult_; }
    int32_t shutdown();
    std::string traceFile() const { return dir_.file("trace.txt"); }
    std::string traceText() const { return readFile(traceFile()); }
    const TempDir &dir() const { return dir_; }

private:
    TempDir dir_;
    int32_t startResult_;
    bool started_;
};

// Every library test leaves the library shut down: a leftover context would fail the next start-up.
class LibraryTest : public ::testing::Test {
protected:
    void TearDown() override;
};

// Every program that uses these fixtures fails when the last-resort catch of an exported function ran
// in it, except for the runs that a test provoked on purpose and declared here.
void expectLastResortCatches(int64_t count);

// Replaces "@trace" in a settings text with the path of a trace file in `dir`.
std::string withTracePath(std::string text, const TempDir &dir);

} // namespace tessera::testing
