// The optional image passes around the threshold kernels: flattening of light near-uniform blocks
// before screening, and after screening the moving of isolated drops towards strong neighbours and the
// pseudo-random exchange of neighbouring levels in mid-tones.
#pragma once

namespace tessera {

struct ScreeningJob;

// Flattens nearly uniform light 3 x 3 blocks of job.input to their mean (any bit depth).
void filterImage(ScreeningJob &job);
// Moves single drops of job.output towards the strongest empty neighbour of job.unfilteredInput.
void enhanceDetail(ScreeningJob &job);
// Exchanges levels of job.output at random neighbouring pairs whose job.input lies in the mid-tones.
void decohere(ScreeningJob &job);

} // namespace tessera
