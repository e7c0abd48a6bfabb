// The last resort of every exported function: no C++ exception crosses the C interface. The library
// allocates only through the traced helpers and throws nothing itself, so the catch is never meant to
// run; it is there so that a host process gets a result instead of an abort if it ever does.
#pragma once

#include <cstdint>

namespace tessera {

// How often the last-resort catch has run in this process (the test suite requires none).
int64_t lastResortCatches();
void countLastResortCatch();

// Runs the body of an exported function; anything it throws gives `fallback` (TesseraErrNoMemory for
// the functions that return a result code: running out of memory is all that could throw).
template <typename Result, typename Body> Result guardInterface(Result fallback, Body &&body) noexcept {
    try {
        return body();
    } catch (...) {
        countLastResortCatch();
        return fallback;
    }
}

template <typename Body> void guardInterface(Body &&body) noexcept {
    try {
        body();
    } catch (...) {
        countLastResortCatch();
    }
}

} // namespace tessera
