// Fixture builders for the package tests: zip archives written with minizip's zip.h, and a
// file read that tells a missing file from an empty one.
#ifndef TESSERA_TESTS_PACKAGE_TEST_SUPPORT_H
#define TESSERA_TESTS_PACKAGE_TEST_SUPPORT_H

#include <minizip/zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/library_fixture.h"

namespace tessera::packagetest {

using tessera::testing::TempDir;
using tessera::testing::writeFile;

// nullopt when the file does not exist.
inline std::optional<std::string> readIfExists(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct ZipEntry {
    std::string name;
    std::string bytes;
    // Stored date and time: year, month 1-12, day, hour, minute, second (even: DOS keeps 2 s).
    int year = 2020, month = 1, day = 1, hour = 12, minute = 0, second = 0;
};

inline void writeZip(const std::string &path, const std::vector<ZipEntry> &entries) {
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) throw std::runtime_error("zipOpen failed");
    for (const ZipEntry &entry : entries) {
        zip_fileinfo info{};
        info.tmz_date.tm_year = static_cast<uInt>(entry.year);
        info.tmz_date.tm_mon = static_cast<uInt>(entry.month - 1);
        info.tmz_date.tm_mday = static_cast<uInt>(entry.day);
        info.tmz_date.tm_hour = static_cast<uInt>(entry.hour);
        info.tmz_date.tm_min = static_cast<uInt>(entry.minute);
        info.tmz_date.tm_sec = static_cast<uInt>(entry.second);
        if (zipOpenNewFileInZip(zip, entry.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION) != ZIP_OK ||
            zipWriteInFileInZip(zip, entry.bytes.data(), static_cast<unsigned>(entry.bytes.size())) != ZIP_OK ||
            zipCloseFileInZip(zip) != ZIP_OK) {
            zipClose(zip, nullptr);
            throw std::runtime_error("writing zip entry " + entry.name + " failed");
        }
    }
    if (zipClose(zip, nullptr) != ZIP_OK) throw std::runtime_error("zipClose failed");
}

// Replaces every occurrence of `from` in a file by `to` (same length): lets a test store a name
// that zip.h cannot take, such as one holding a NUL byte.
inline void patchBytes(const std::string &path, const std::string &from, const std::string &to) {
    std::string bytes = readIfExists(path).value();
    for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size()))
        bytes.replace(at, from.size(), to);
    writeFile(path, bytes);
}

} // namespace tessera::packagetest

#endif
