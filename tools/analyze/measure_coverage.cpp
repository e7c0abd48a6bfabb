// The ink each drop level prints: the one rule that the analysis and the preview share.
#include "measure.h"

namespace tessera::measure {

std::vector<double> levelCoverage(int64_t maxDrops, const std::vector<double> &droplets) {
    std::vector<double> coverage(256, maxDrops > 0 ? 1.0 : 0.0);
    coverage[0] = 0.0;
    const bool useDroplets = maxDrops > 0 && droplets.size() == static_cast<size_t>(maxDrops);
    for (int64_t level = 1; level <= maxDrops && level < 256; ++level)
        coverage[static_cast<size_t>(level)] = useDroplets ? droplets[static_cast<size_t>(level - 1)]
                                                           : static_cast<double>(level) / static_cast<double>(maxDrops);
    return coverage;
}

} // namespace tessera::measure
