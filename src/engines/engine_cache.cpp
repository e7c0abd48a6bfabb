// Prepared tiles and level tables: not built yet.
#include "engines/engine_cache.h"

#include "frame/context.h"

namespace tessera {

bool prepareTile(ScreeningJob &) { return false; }
bool prepareLevelTable(ScreeningJob &) { return false; }
void releaseCacheNodes(LibraryContext &, uint32_t) {}
void releaseAllCacheNodes(LibraryContext &) {}

} // namespace tessera
