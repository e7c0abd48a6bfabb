// What every subcommand shares: the one error type that ends a command with a message, a started
// library that shuts itself down, and whole-file reading and writing.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tessera::cli {

// Ends the running subcommand: main prints "tessera <subcommand>: <message>" on standard error and
// exits with status 1.
class CliError : public std::runtime_error {
  public:
    explicit CliError(const std::string &message) : std::runtime_error(message) {}
};

// "<what>: TesseraErrX (meaning)".
[[noreturn]] void failWithResult(const std::string &what, int32_t code);

// The library started with a start-up file (or none) for the life of the object.
class LibrarySession {
  public:
    explicit LibrarySession(const std::string &startupFile);
    ~LibrarySession();
    LibrarySession(const LibrarySession &) = delete;
    LibrarySession &operator=(const LibrarySession &) = delete;

  private:
    bool started_ = false;
};

std::string readWholeFile(const std::string &path);
void writeWholeFile(const std::string &path, const std::string &bytes);
bool isDirectory(const std::string &path);

// Locale-independent number text.
std::string formatFixed(double value, int decimals);
std::string hex32(uint32_t value);

} // namespace tessera::cli
