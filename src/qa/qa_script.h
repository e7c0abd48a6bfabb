// QA script lines: cleaning, classification, setting lines and the fields of a test line. Pure text
// work on a QaContext; running a test is qa_runner.cpp's business.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "frame/tessera.h"

namespace tessera {

// Capacity of every text field of QaContext, terminating zero included.
constexpr size_t kQaTextCapacity = 1024;

enum class QaLineKind { Ignored, Setting, Test };

// The line with every carriage return and line feed dropped and its leading blanks and tabs skipped.
std::string cleanQaLine(std::string_view raw);

// Empty or "#" lines are ignored, lines holding "=" are settings, the rest are test lines.
QaLineKind classifyQaLine(std::string_view cleaned);

// Applies a setting line. False when its value is refused (a startup file name too long to hold).
bool applyQaSetting(std::string_view cleaned, QaContext &context);

// Fills the context from a test line: the two texts, up to fourteen integers with their defaults,
// then the fixed record sizes and options. False, with the context untouched, when the line is
// malformed: fewer than two texts, an empty or overlong text, or a field that is not an integer.
bool parseQaTestLine(std::string_view cleaned, QaContext &context);

enum class QaTestKind { Invalid, Checksum, Error, Timing };

struct QaExpectation {
    QaTestKind kind = QaTestKind::Invalid;
    uint32_t checksum = 0;            // checksum test: the expected value
    double perfLimit = 0.0;           // timing comparison: the number before the "*"
    std::string_view secondScreenset; // timing comparison: the text after the first "*"
};

// Reads the expected-outcome field: "0x" then a checksum, else ":" an error text, else "*" a timing
// comparison, else invalid. A checksum without hexadecimal digits, or beyond 32 bits, is invalid.
QaExpectation classifyExpected(std::string_view expected);

} // namespace tessera
