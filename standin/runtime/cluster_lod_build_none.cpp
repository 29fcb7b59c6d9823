// The level of detail's build where meshoptimizer is not at hand (the Windows build): nothing is
// simplified, and every frame draws full detail.
#include "cluster_lod.h"

namespace runtime {

bool LodBuildAvailable() { return false; }

LodChunk BuildLodChunk(const std::uint32_t*, std::size_t, const float*, const std::uint32_t* points,
                       std::size_t pointCount, const LodConfig&, const std::atomic<bool>&) {
  LodChunk chunk;
  chunk.points.assign(points, points + pointCount);
  return chunk;
}

}  // namespace runtime
