// Shared plumbing of the subcommands.
#include "cli_common.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "result_names.h"
#include "tessera.h"

namespace tessera::cli {

void failWithResult(const std::string &what, int32_t code) { throw CliError(what + ": " + describeResult(code)); }

LibrarySession::LibrarySession(const std::string &startupFile) {
    const int32_t result = TesseraStartup(startupFile.empty() ? nullptr : startupFile.c_str(), nullptr);
    // A start-up that fails after installing its context leaves the library started; shut it down so
    // that nothing of it survives the command.
    if (result != TesseraOk) {
        TesseraShutdown();
        failWithResult(
            startupFile.empty() ? std::string("starting the library") : "start-up file '" + startupFile + "'", result);
    }
    started_ = true;
}

LibrarySession::~LibrarySession() {
    if (started_) TesseraShutdown();
}

std::string readWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CliError("cannot open '" + path + "': " + std::strerror(errno));
    std::ostringstream bytes;
    bytes << in.rdbuf();
    if (in.bad()) throw CliError("cannot read '" + path + "'");
    return bytes.str();
}

void writeWholeFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw CliError("cannot create '" + path + "': " + std::strerror(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) throw CliError("cannot write '" + path + "'");
}

bool isDirectory(const std::string &path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

std::string formatFixed(double value, int decimals) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

std::string hex32(uint32_t value) {
    char text[16] = "0x";
    char *end = std::to_chars(text + 2, text + sizeof text, value, 16).ptr;
    const size_t digits = static_cast<size_t>(end - (text + 2));
    return "0x" + std::string(8 - digits, '0') + std::string(text + 2, end);
}

} // namespace tessera::cli
