/* A host of the installed library: screens a test ramp through the screenset named on the command
 * line and prints its checksum. The same program is the example of the README and of libtessera(3). */
#include <stdio.h>
#include <tessera.h>

int main(int argc, char **argv) {
    if (argc != 2 || TesseraStartup(NULL, NULL) != TesseraOk) return 2;
    RasterDescriptor *raster = tsCreateTestRaster(256, 64, 256, 8, 3, 0, 0);
    ScreenOptions options = {.size = sizeof options};
    int32_t result = raster ? TesseraScreen(argv[1], raster, &options) : TesseraErrNoMemory;
    if (result == TesseraOk) printf("checksum 0x%08x\n", (unsigned)tsChecksum(raster));
    tsDestroyTestRaster(raster);
    TesseraShutdown();
    return result == TesseraOk ? 0 : 1;
}
