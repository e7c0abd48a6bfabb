// Placeholder until the package installer lands; the installer's own definition replaces it.
#include "frame/tessera.h"
extern "C" TESSERA_API __attribute__((weak)) int32_t TesseraInstallUcpPackage(const char *, const char *, uint8_t) {
    return TesseraErrInstallFailed;
}
