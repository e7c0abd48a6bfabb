// Screenset registry: not built yet.
#include "screenset/registry.h"

#include "engines/engine_cache.h"
#include "frame/context.h"
#include "frame/tessera.h"
#include "screenset/screenset.h"

namespace tessera {

int32_t acquireScreenset(LibraryContext &, const char *, Screenset **) { return TesseraErrNoSettingsFile; }
void returnScreenset(LibraryContext &, Screenset &) {}
void unloadScreenset(LibraryContext &context, Screenset &screenset) {
    releaseCacheNodes(context, screenset.id);
    releaseScreenset(screenset);
}

} // namespace tessera
