/* The Quick start's main job for now: builds a test raster of every pattern at both bit depths and
 * prints its checksum, through the public interface only. */
#include <stdio.h>

#include "tessera.h"

int main(void) {
    static const char *names[] = {"flat", "checkerboard", "vertical ramp", "horizontal ramp", "frame", "noise"};
    printf("Tessera %s test rasters (640 x 480)\n", TesseraGetVersion());
    for (int bits = 8; bits <= 16; bits += 8) {
        for (int pattern = 0; pattern < 6; ++pattern) {
            RasterDescriptor *r = tsCreateTestRaster(640, 480, 640 * (uint64_t)bits / 8, (uint64_t)bits, pattern,
                                                     bits == 8 ? 100 : 10000, bits == 8 ? 200 : 50000);
            if (!r) {
                fprintf(stderr, "tsCreateTestRaster failed for pattern %d\n", pattern);
                return 1;
            }
            printf("%2d-bit %-16s 0x%08x\n", bits, names[pattern], tsChecksum(r));
            tsDestroyTestRaster(r);
        }
    }
    return 0;
}
