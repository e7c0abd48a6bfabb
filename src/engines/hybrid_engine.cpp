// HYBRA engine: not built yet.
#include "engines/screening_job.h"
#include "frame/tessera.h"

namespace tessera {

int32_t screenHybrid(ScreeningJob &) { return TesseraErrUnknownScreenType; }

} // namespace tessera
