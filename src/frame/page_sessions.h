// Page sessions inside the frame: what shutdown does with the pages a host left open.
#pragma once

namespace tessera {

struct LibraryContext;

// Frees every open page of the context without touching the screensets and caches it held, which
// shutdown is releasing as a whole. Called with libraryLock held.
void discardOpenPages(LibraryContext &context);

} // namespace tessera
