// The choice of vector variant: AVX2 where the processor has it, the baseline build elsewhere or while
// a test asks for it on its thread.
#include "engines/vector_lanes.h"

namespace tessera {

namespace {

thread_local int baselineRequests = 0;

} // namespace

bool avx2Lanes() {
    static const bool available = __builtin_cpu_supports("avx2");
    return available && baselineRequests == 0;
}

BaselineLanes::BaselineLanes() { ++baselineRequests; }
BaselineLanes::~BaselineLanes() { --baselineRequests; }

} // namespace tessera
