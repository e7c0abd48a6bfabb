// The screenset registry: finding, loading, holding and unloading screensets in the context's slots.
// Every operation here runs with libraryLock held.
#pragma once

#include <cstdint>

namespace tessera {

struct LibraryContext;
struct Screenset;

// Finds the screenset by its directory name or loads it into a free or least-recently-released slot,
// and takes a hold on it.
int32_t acquireScreenset(LibraryContext &context, const char *name, Screenset **screenset);
// Gives a hold back, stamping the screenset for least-recently-released eviction.
void returnScreenset(LibraryContext &context, Screenset &screenset);
// Drops the engines' cache nodes of the screenset and releases it.
void unloadScreenset(LibraryContext &context, Screenset &screenset);

} // namespace tessera
