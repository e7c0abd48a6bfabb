#include "frame/tessera.h"
extern "C" TESSERA_API int32_t TesseraInstallUcpPackage(const char *, const char *, uint8_t) { return TesseraErrInstallFailed; }
