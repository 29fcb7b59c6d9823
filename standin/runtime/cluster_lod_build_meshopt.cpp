// The level of detail's build where meshoptimizer is at hand (Linux): spatially sorted clusters,
// each remapped to its own compact vertex array (the simplifier's cost grows with the array it is
// given) and simplified with its border locked.
#include <meshoptimizer.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "cluster_lod.h"

namespace runtime {
namespace {

// Each level keeps about a quarter of the one before; one that keeps more than this share is
// not worth its indices and ends the cluster's levels.
constexpr std::size_t kLevelRatio = 4;
constexpr double kLeastGain = 0.8;
// The largest error a level may reach, as a share of its cluster's extent.
constexpr float kTargetError = 0.1f;

scene::Vec3 At(const std::vector<float>& positions, std::uint32_t v) {
  return {positions[v * 3], positions[v * 3 + 1], positions[v * 3 + 2]};
}

// Bounds, area and normal cone of the cluster at full detail. Every level's corners are among its
// points, so the bounds hold them; the cone is the full surface's: a coarse level's slivers may
// lean past it, but where the whole surface faces away so does what approximates it.
void Measure(LodCluster& c, const std::vector<float>& positions, std::size_t vertexCount,
             const std::vector<std::uint32_t>& full) {
  scene::Vec3 low{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                  std::numeric_limits<double>::infinity()};
  scene::Vec3 high = low * -1.0;
  for (std::uint32_t v = 0; v < vertexCount; ++v) {
    low = scene::Min(low, At(positions, v));
    high = scene::Max(high, At(positions, v));
  }
  c.centre = (low + high) * 0.5;
  c.radius = 0.0;
  for (std::uint32_t v = 0; v < vertexCount; ++v) {
    c.radius = std::max(c.radius, scene::Length(At(positions, v) - c.centre));
  }
  c.radius *= 1.0 + 1e-6;
  std::vector<scene::Vec3> normals;
  scene::Vec3 sum{0, 0, 0};
  for (std::size_t i = 0; i + 2 < full.size(); i += 3) {
    const scene::Vec3 a = At(positions, full[i]);
    const scene::Vec3 n = scene::Cross(At(positions, full[i + 1]) - a, At(positions, full[i + 2]) - a);
    const double length = scene::Length(n);
    c.area += 0.5 * length;
    // A triangle without area covers no pixel, whichever way it faces.
    if (!(length > 0.0)) continue;
    normals.push_back(n * (1.0 / length));
    sum = sum + normals.back();
  }
  const NormalCone cone = ConeOfNormals(normals, sum);
  c.axis = cone.axis;
  if (cone.usable) {
    c.coneUsable = true;
    c.sinSpread = cone.sinSpread;
    c.cosSpread = cone.minimumCos;
  }
}

}  // namespace

bool LodBuildAvailable() { return true; }

LodChunk BuildLodChunk(const std::uint32_t* localCorners, std::size_t triangleCount, const float* positions,
                       const std::uint32_t* points, std::size_t pointCount, const LodConfig& config,
                       const std::atomic<bool>& cancel) {
  LodChunk chunk;
  chunk.points.assign(points, points + pointCount);
  std::vector<std::uint32_t> sorted(triangleCount * 3);
  meshopt_spatialSortTriangles(sorted.data(), localCorners, sorted.size(), positions, pointCount,
                               3 * sizeof(float));
  constexpr std::uint32_t kAbsent = std::numeric_limits<std::uint32_t>::max();
  std::vector<std::uint32_t> compact(pointCount, kAbsent);  // chunk point -> cluster vertex
  std::vector<std::uint32_t> vertices;                      // cluster vertex -> chunk point
  std::vector<float> clusterPositions;
  std::vector<std::uint32_t> full;
  std::vector<std::vector<std::uint32_t>> levels;
  const std::size_t perCluster = config.trianglesPerCluster * 3;
  for (std::size_t begin = 0; begin < sorted.size(); begin += perCluster) {
    if (cancel.load(std::memory_order_relaxed)) return chunk;
    const std::size_t end = std::min(sorted.size(), begin + perCluster);
    vertices.clear();
    full.clear();
    for (std::size_t i = begin; i < end; ++i) {
      std::uint32_t& v = compact[sorted[i]];
      if (v == kAbsent) {
        v = static_cast<std::uint32_t>(vertices.size());
        vertices.push_back(sorted[i]);
      }
      full.push_back(v);
    }
    clusterPositions.resize(vertices.size() * 3);
    for (std::size_t v = 0; v < vertices.size(); ++v) {
      std::copy_n(&positions[static_cast<std::size_t>(vertices[v]) * 3], 3, &clusterPositions[v * 3]);
      compact[vertices[v]] = kAbsent;
    }
    const float scale = meshopt_simplifyScale(clusterPositions.data(), vertices.size(), 3 * sizeof(float));
    levels.clear();
    LodCluster cluster;
    float error = 0.0f;
    const std::vector<std::uint32_t>* previous = &full;
    while (levels.size() < static_cast<std::size_t>(kMostLodLevels)) {
      const std::size_t target = std::max<std::size_t>(3, previous->size() / kLevelRatio / 3 * 3);
      std::vector<std::uint32_t> level(previous->size());
      float levelError = 0.0f;
      level.resize(meshopt_simplify(level.data(), previous->data(), previous->size(), clusterPositions.data(),
                                    vertices.size(), 3 * sizeof(float), target, kTargetError,
                                    meshopt_SimplifyLockBorder, &levelError));
      if (level.empty() ||
          static_cast<double>(level.size()) > kLeastGain * static_cast<double>(previous->size())) {
        break;
      }
      // Each level is simplified from the one before: its error from the full cluster is at most
      // the sum.
      error += levelError * scale;
      cluster.error[levels.size()] = error;
      levels.push_back(std::move(level));
      previous = &levels.back();
    }
    // A cluster that does not simplify is drawn as it is, so it never holds its chunk whole.
    if (levels.empty()) levels.push_back(full);
    Measure(cluster, clusterPositions, vertices.size(), full);
    cluster.levels = static_cast<int>(levels.size());
    for (std::size_t l = 0; l < levels.size(); ++l) {
      cluster.first[l] = static_cast<std::uint32_t>(chunk.indices.size());
      cluster.count[l] = static_cast<std::uint32_t>(levels[l].size());
      for (const std::uint32_t v : levels[l]) chunk.indices.push_back(points[vertices[v]]);
    }
    chunk.clusters.push_back(cluster);
  }
  return chunk;
}

}  // namespace runtime
