// Threshold engine (VITRA, CORLA, Sorrel, Userset): not built yet.
#include "engines/screening_job.h"
#include "frame/tessera.h"

namespace tessera {

int32_t screenThreshold(ScreeningJob &) { return TesseraErrUnknownScreenType; }

} // namespace tessera
