// The optional image passes around the threshold kernels: flattening of light near-uniform blocks
// before screening, and after screening the moving of isolated drops towards strong neighbours and the
// pseudo-random exchange of neighbouring levels in mid-tones.
#pragma once

#include <cstdint>

namespace tessera {

struct ScreeningJob;

// Flattens nearly uniform light 3 x 3 blocks of job.input to their mean (any bit depth).
void filterImage(ScreeningJob &job);
// The same for one row of blocks, given its three rows (job.width pixels of job.bitsPerPixel each).
// Blocks start at rows 0, 3, 6, ... of the raster and only whole ones count, so a caller passes the
// rows 3k .. 3k + 2 for every k with 3k + 2 < job.height.
void filterBlockRow(const ScreeningJob &job, uint8_t *const rows[3]);

// Moves single drops of job.output towards the strongest empty neighbour of job.unfilteredInput.
void enhanceDetail(ScreeningJob &job);
// Whether enhanceDetail changes anything for the job (the setting, 8-bit, not the third channel).
bool enhancesDetail(const ScreeningJob &job);
// enhanceDetail's scan of one row y alone, given rows y - 1, y and y + 1 of the output and of the
// unfiltered input (null where outside the raster). The scan of row y moves drops within those rows,
// so row y - 1 is final once row y has been scanned; rows are scanned in order from row 0.
void enhanceDetailRow(const ScreeningJob &job, uint8_t *const output[3], const uint8_t *const input[3]);
// Exchanges levels of job.output at random neighbouring pairs whose job.input lies in the mid-tones.
void decohere(ScreeningJob &job);

} // namespace tessera
