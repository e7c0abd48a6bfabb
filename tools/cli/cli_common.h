// What every subcommand shares: the two error types that end a command with a message, a started
// library that shuts itself down, whole-file reading and writing, and numbers read from option text.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace tessera::cli {

// Ends the running subcommand: main prints "tessera <subcommand>: <message>" on standard error and
// exits with status 1 (the work failed).
class CliError : public std::runtime_error {
  public:
    explicit CliError(const std::string &message) : std::runtime_error(message) {}
};

// The command line itself is wrong (an option, a value, an output): the same one line, status 2.
// Thrown only before any output is touched.
class UsageError : public CliError {
  public:
    explicit UsageError(const std::string &message) : CliError(message) {}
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
// Writes through a temporary file in the target's folder that replaces the target when complete.
void writeWholeFile(const std::string &path, const std::string &bytes);
bool isDirectory(const std::string &path);

// Locale-independent number text.
std::string formatFixed(double value, int decimals);
std::string hex32(uint32_t value);

// A whole decimal number from option text, within [min, max]; anything else (a sign where none is
// allowed, other bases, trailing text) is refused with the option's name and the range.
uint64_t parseUnsigned(const std::string &option, const std::string &text, uint64_t min, uint64_t max);
int64_t parseSigned(const std::string &option, const std::string &text, int64_t min, int64_t max);

// Comma-separated list ("0,1,2") split into its items; empty items are refused.
std::vector<std::string> splitList(const std::string &option, const std::string &text);

// The index of `text` among `words`; anything else is refused naming the words and the nearest one.
size_t chooseWord(const std::string &option, const std::string &text, const std::vector<std::string> &words);

// The candidate nearest to a mistyped word, or empty when none is near enough to be what was meant.
std::string nearestWord(const std::string &word, const std::vector<std::string> &candidates);

// "a, b or c".
std::string wordList(const std::vector<std::string> &words, const std::string &last = "or");

} // namespace tessera::cli
