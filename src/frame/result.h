// Internal result-code plumbing: every internal operation returns a TesseraResult code and passes
// the first non-zero one up unchanged.
#pragma once

#include <cstdint>

#include "frame/tessera.h"

// Returns from the enclosing function with the code of `expr` when it is not TesseraOk.
#define TESSERA_TRY(expr)                                   \
    do {                                                    \
        const int32_t tesseraTryCode_ = static_cast<int32_t>(expr); \
        if (tesseraTryCode_ != TesseraOk) return tesseraTryCode_;   \
    } while (0)
