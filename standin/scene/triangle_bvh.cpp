// Queries, refit and self-checks of the hierarchy; the build is in triangle_bvh_build.cpp.
#include "triangle_bvh.h"

#include <algorithm>
#include <limits>

#include "bvh_bounds.h"
#include "parallel.h"
#include "ray_triangle.h"

namespace scene {

using bvh::Box;
using bvh::kFarScale;

std::optional<RayHit> TriangleBvh::CastSegment(const std::vector<Vec3>& positions, const Vec3& origin,
                                               const Vec3& direction) const {
  if (m_nodes.empty() || !IsFinite(origin) || !IsFinite(direction)) return std::nullopt;
  if (direction.x == 0.0 && direction.y == 0.0 && direction.z == 0.0) return std::nullopt;
  // What the triangle tests subtract and multiply are corners relative to the origin: their
  // magnitude picks the scale. A direction that would overflow once scaled is shortened by a
  // power of two instead; a hit lies within the mesh anyway, and t is scaled back exactly.
  double magnitude = m_magnitude;
  for (int a = 0; a < 3; ++a) magnitude = std::max(magnitude, std::fabs(origin[a]));
  const double scale = bvh::RangeScale(magnitude);
  double shortening = 1.0;
  const double longest =
      std::max(std::fabs(direction.x), std::max(std::fabs(direction.y), std::fabs(direction.z)));
  if (scale != 1.0 && !(longest * scale < 0x1p400)) {
    shortening = std::ldexp(1.0, -std::max(0, std::ilogb(longest) + std::ilogb(scale) - 400));
  }
  const Vec3 shortened{std::ldexp(direction.x, std::ilogb(shortening)),
                       std::ldexp(direction.y, std::ilogb(shortening)),
                       std::ldexp(direction.z, std::ilogb(shortening))};
  const PreparedRay ray = PrepareRay(origin, shortening == 1.0 ? direction : shortened, scale);

  bool found = false;
  // The segment's end, in the shortened direction's parameter.
  const double tLimit = 1.0 / shortening;
  double bestT = tLimit;
  std::int32_t bestTriangle = -1;
  double bestWeights[3] = {0, 0, 0};

  // Stack entries are inner nodes (count 0) or leaves (count triangles from index).
  struct Entry {
    std::int32_t index;
    std::int32_t count;
    double tEnter;
  };
  Entry stack[kStackSize];
  int top = 0;
  stack[top++] = {0, 0, 0.0};
  while (top > 0) {
    const Entry entry = stack[--top];
    if (entry.tEnter > bestT * kFarScale) continue;
    if (entry.count > 0) {
      // Ask for every corner of the leaf at once rather than one triangle's after another.
      for (std::int32_t i = 0; i < entry.count; ++i) PrefetchCorners(m_leaf[entry.index + i]);
      for (std::int32_t i = 0; i < entry.count; ++i) {
        for (int k = 0; k < 3; ++k) __builtin_prefetch(&positions[Corners(m_leaf[entry.index + i])[k]]);
      }
      for (std::int32_t i = 0; i < entry.count; ++i) {
        const LeafTriangle& triangle = m_leaf[entry.index + i];
        const std::int32_t* v = Corners(triangle);
        double t, w[3];
        if (!HitTriangle(ray, positions[v[0]], positions[v[1]], positions[v[2]], t, w)) {
          continue;
        }
        if (t < 0.0 || t > bestT) continue;
        if (found && t == bestT && triangle.Triangle() > bestTriangle) continue;
        found = true;
        bestT = t;
        bestTriangle = triangle.Triangle();
        std::copy(w, w + 3, bestWeights);
      }
      continue;
    }
    const Node& node = m_nodes[entry.index];
    // Children met by the segment, pushed farthest first so the nearest is searched first and
    // shrinks bestT for the rest.
    Entry met[kWidth];
    int metCount = 0;
    for (int s = 0; s < kWidth; ++s) {
      double tEnter = 0.0;
      if (!node.Has(s) || !bvh::HitBox(ray, node.lo[s], node.hi[s], bestT, tEnter)) continue;
      Entry e{node.index[s], node.count[s], tEnter};
      int at = metCount++;
      while (at > 0 && met[at - 1].tEnter < tEnter) {
        met[at] = met[at - 1];
        --at;
      }
      met[at] = e;
    }
    for (int i = 0; i < metCount; ++i) stack[top++] = met[i];
  }
  if (!found) return std::nullopt;
  RayHit hit;
  hit.triangle = bestTriangle;
  std::copy(bestWeights, bestWeights + 3, hit.weights);
  // The length along the scaled direction, scaled back: finite even where the plain length is not.
  const double length = Length(Vec3{ray.d[0], ray.d[1], ray.d[2]}) / ray.scale;
  hit.distance = bestT * length;
  return hit;
}

void TriangleBvh::LeafBounds(const std::vector<Vec3>& positions, std::int32_t slot, float lo[3], float hi[3],
                             double& magnitude) const {
  const std::int32_t* begin = m_leafPoints.data() + m_leafPointStarts[slot];
  const std::int32_t* end = m_leafPoints.data() + m_leafPointStarts[slot + 1];
  // Ask for every point at once: they lie apart in memory, and waiting for each in turn is most
  // of the cost.
  for (const std::int32_t* p = begin; p != end; ++p) __builtin_prefetch(&positions[*p]);
  Box box;
  for (const std::int32_t* p = begin; p != end; ++p) box.Grow(positions[*p]);
  bvh::StoreBox(box, lo, hi);
  magnitude = std::max(magnitude, box.Magnitude());
}

void TriangleBvh::LeafTriangleBounds(const std::vector<Vec3>& positions, std::int32_t first,
                                     std::int32_t count, float lo[3], float hi[3]) const {
  Box box;
  for (std::int32_t i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) box.Grow(positions[Corners(m_leaf[first + i])[k]]);
  }
  bvh::StoreBox(box, lo, hi);
}

void TriangleBvh::ChildUnion(std::int32_t node, float lo[3], float hi[3]) const {
  const Node& child = m_nodes[node];
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::numeric_limits<float>::infinity();
    hi[a] = -std::numeric_limits<float>::infinity();
    for (int s = 0; s < kWidth; ++s) {
      if (!child.Has(s)) continue;
      lo[a] = std::min(lo[a], child.lo[s][a]);
      hi[a] = std::max(hi[a], child.hi[s][a]);
    }
  }
}

bool TriangleBvh::RefitNode(const std::vector<Vec3>& positions, std::int32_t index, double& magnitude,
                            bool leavesOnly) {
  Node& node = m_nodes[index];
  const std::uint8_t dirtyLeaves = m_dirtyLeaves[index];
  // Leaves refitted by an earlier leaves-only pass left their verdict in the flag.
  bool changed = (dirtyLeaves & kLeavesChanged) != 0;
  for (int s = 0; s < kWidth; ++s) {
    float lo[3], hi[3];
    if (node.count[s] > 0) {
      // Only the leaves holding a touched triangle can have moved.
      if (!(dirtyLeaves & (1u << s))) continue;
      LeafBounds(positions, index * kWidth + s, lo, hi, magnitude);
    } else if (!leavesOnly && node.index[s] >= 0 && m_changed[node.index[s]] == m_epoch) {
      ChildUnion(node.index[s], lo, hi);
    } else {
      continue;
    }
    if (std::equal(lo, lo + 3, node.lo[s]) && std::equal(hi, hi + 3, node.hi[s])) continue;
    std::copy(lo, lo + 3, node.lo[s]);
    std::copy(hi, hi + 3, node.hi[s]);
    changed = true;
  }
  m_dirtyLeaves[index] = leavesOnly && changed ? kLeavesChanged : 0;
  return changed;
}

void TriangleBvh::BeginRefit() {
  m_lastRefitNodeCount = 0;
  m_refitLeafNodes.clear();
  if (++m_epoch == 0) {
    std::fill(m_queued.begin(), m_queued.end(), 0);
    std::fill(m_changed.begin(), m_changed.end(), 0);
    m_epoch = 1;
  }
}

std::size_t TriangleBvh::QueueLeaves(const std::vector<std::int32_t>& leaves) {
  if (m_nodes.empty()) return 0;
  BeginRefit();
  // Every node's bits are clear between refits.
  for (const std::int32_t slot : leaves) QueueLeaf(slot);
  for (const std::int32_t node : m_refitLeafNodes) m_refitLevels[m_depth[node]].push_back(node);
  return m_refitLeafNodes.size();
}

void TriangleBvh::RefitQueuedLeaves(const std::vector<Vec3>& positions, std::size_t begin, std::size_t end,
                                    double& magnitude) {
  for (std::size_t i = begin; i < end; ++i) RefitNode(positions, m_refitLeafNodes[i], magnitude, true);
}

void TriangleBvh::FinishRefit(const std::vector<Vec3>& positions, double magnitude) {
  if (m_nodes.empty()) return;
  m_magnitude = std::max(m_magnitude, magnitude);
  RefitLevels(positions, true);
}

void TriangleBvh::Refit(const std::vector<Vec3>& positions,
                        const std::vector<std::int32_t>& touchedTriangles) {
  m_lastRefitNodeCount = 0;
  if (m_nodes.empty()) return;
  // The nodes holding the touched triangles' leaves, each once, with a bit for each such leaf.
  BeginRefit();
  for (const std::int32_t triangle : touchedTriangles) QueueLeaf(m_triangleSlot[triangle]);
  const std::vector<std::int32_t>& leafNodes = m_refitLeafNodes;
  for (std::int32_t node : leafNodes) m_refitLevels[m_depth[node]].push_back(node);
  // The leaves first, all at once whatever their depth (they are most of the work, and each
  // node writes only its own entries, so many are refitted on every core).
  // Otherwise each node's leaves are refitted as its level comes up, in one pass over the nodes.
  const std::int64_t leafNodeCount = static_cast<std::int64_t>(leafNodes.size());
  const bool leavesFirst = leafNodeCount >= kTuning.refitNodes.threshold;
  if (leavesFirst) {
    m_levelMagnitude.assign(leafNodes.size(), 0.0);
    ForEachIndex(
        leafNodeCount, [&](std::int64_t i) { RefitNode(positions, leafNodes[i], m_levelMagnitude[i], true); },
        kTuning.refitNodes);
    for (double magnitude : m_levelMagnitude) m_magnitude = std::max(m_magnitude, magnitude);
  }
  RefitLevels(positions, leavesFirst);
}

void TriangleBvh::RefitLevels(const std::vector<Vec3>& positions, bool leavesDone) {
  // The unions, level by level from the deepest: a node's children are all deeper, so they are
  // settled before it. The parents of the nodes that changed join the level above.
  for (std::size_t depth = m_refitLevels.size(); depth-- > 0;) {
    std::vector<std::int32_t>& level = m_refitLevels[depth];
    if (level.empty()) continue;
    m_lastRefitNodeCount += level.size();
    m_levelChanged.resize(level.size());
    const std::int64_t levelCount = static_cast<std::int64_t>(level.size());
    if (leavesDone && levelCount >= kTuning.refitNodes.threshold) {
      // A wide level of a large move: its nodes write only their own entries, and their leaves
      // were refitted already, so no magnitude is met here.
      ForEachIndex(
          levelCount,
          [&](std::int64_t i) {
            double none = 0.0;
            m_levelChanged[i] = RefitNode(positions, level[i], none, false) ? 1 : 0;
          },
          kTuning.refitNodes);
    } else {
      for (std::size_t i = 0; i < level.size(); ++i) {
        m_levelChanged[i] = RefitNode(positions, level[i], m_magnitude, false) ? 1 : 0;
      }
    }
    for (std::size_t i = 0; i < level.size(); ++i) {
      const std::int32_t index = level[i];
      if (!m_levelChanged[i] || m_parent[index] < 0) continue;
      m_changed[index] = m_epoch;
      const std::int32_t parent = m_parent[index] / kWidth;
      if (m_queued[parent] == m_epoch) continue;
      m_queued[parent] = m_epoch;
      m_dirtyLeaves[parent] = 0;
      m_refitLevels[depth - 1].push_back(parent);
    }
    level.clear();
  }
}

void TriangleBvh::RefitAll(const std::vector<Vec3>& positions) noexcept {
  // A refit cut short may have left nodes queued: they are all handled here.
  for (std::vector<std::int32_t>& level : m_refitLevels) level.clear();
  // Every node's parent comes before it (the depths are found in one forward pass), so a
  // backward pass meets each node's children first.
  for (std::size_t n = m_nodes.size(); n-- > 0;) {
    Node& node = m_nodes[n];
    for (int s = 0; s < kWidth; ++s) {
      if (node.count[s] > 0) {
        LeafBounds(positions, static_cast<std::int32_t>(n * kWidth + static_cast<std::size_t>(s)), node.lo[s],
                   node.hi[s], m_magnitude);
      } else if (node.index[s] >= 0) {
        ChildUnion(node.index[s], node.lo[s], node.hi[s]);
      }
    }
    m_dirtyLeaves[n] = 0;
  }
}

int TriangleBvh::Depth() const {
  if (m_nodes.empty()) return 0;
  std::vector<int> depth(m_nodes.size(), 1);
  int deepest = 1;
  for (std::size_t n = 0; n < m_nodes.size(); ++n) {
    if (n > 0) depth[n] = depth[m_parent[n] / kWidth] + 1;
    for (int s = 0; s < kWidth; ++s) {
      if (m_nodes[n].count[s] > 0) deepest = std::max(deepest, depth[n] + 1);
    }
  }
  return deepest;
}

int TriangleBvh::LargestLeaf() const {
  int largest = 0;
  for (const Node& node : m_nodes) {
    for (int s = 0; s < kWidth; ++s) largest = std::max(largest, node.count[s]);
  }
  return largest;
}

std::vector<std::vector<std::int32_t>> TriangleBvh::LeafGroups() const {
  std::vector<std::vector<std::int32_t>> groups;
  for (const Node& node : m_nodes) {
    for (int s = 0; s < kWidth; ++s) {
      if (node.count[s] == 0) continue;
      std::vector<std::int32_t> group;
      for (std::int32_t i = node.index[s]; i < node.index[s] + node.count[s]; ++i)
        group.push_back(m_leaf[static_cast<std::size_t>(i)].Triangle());
      std::sort(group.begin(), group.end());
      groups.push_back(std::move(group));
    }
  }
  std::sort(groups.begin(), groups.end());
  return groups;
}

bool TriangleBvh::BoundsAreTight(const std::vector<Vec3>& positions) const {
  for (std::size_t n = 0; n < m_nodes.size(); ++n) {
    const Node& node = m_nodes[n];
    for (int s = 0; s < kWidth; ++s) {
      float lo[3], hi[3];
      if (node.count[s] > 0) {
        LeafTriangleBounds(positions, node.index[s], node.count[s], lo, hi);
      } else if (node.index[s] >= 0) {
        ChildUnion(node.index[s], lo, hi);
      } else {
        continue;
      }
      if (!std::equal(lo, lo + 3, node.lo[s]) || !std::equal(hi, hi + 3, node.hi[s])) return false;
    }
  }
  return true;
}

}  // namespace scene
