/* The public header compiles as C and its functions link from a C host. */
#include "tessera.h"

#include <stdio.h>
#include <string.h>

int main(void) {
    RasterDescriptor raster;
    ScreenOptions options;
    QaContext qa;
    memset(&raster, 0, sizeof raster);
    memset(&options, 0, sizeof options);
    memset(&qa, 0, sizeof qa);
    raster.size = sizeof raster;
    options.size = sizeof options;
    if (strcmp(TesseraGetVersion(), "2.6.1.106") != 0) return 1;
    if (TesseraScreen(NULL, &raster, &options) != TesseraErrInvalidArgument) return 2;
    RasterDescriptor *r = tsCreateTestRaster(4, 4, 4, 8, 0, 7, 0);
    if (!r || tsChecksum(r) == 0) return 3;
    tsDestroyTestRaster(r);
    printf("C host OK\n");
    return 0;
}
