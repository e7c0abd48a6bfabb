// The count of the last-resort catch.
#include "frame/interface_guard.h"

#include <atomic>

namespace tessera {

namespace {
std::atomic<int64_t> catches{0};
} // namespace

int64_t lastResortCatches() { return catches.load(); }
void countLastResortCatch() { catches.fetch_add(1); }

} // namespace tessera
