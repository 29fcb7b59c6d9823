// TriangleBvh: the bounding-volume hierarchy behind a mesh's ray casts and radius queries,
// refitted in place for the triangles that moved.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "mesh.h"
#include "vec3.h"

namespace scene {

class TriangleBvh {
 public:
  // Builds the hierarchy over the triangles (binned surface-area split, leaves of at most
  // kMaxLeafSize triangles). No triangles gives an empty hierarchy that finds nothing.
  TriangleBvh(const std::vector<Vec3>& positions, const std::vector<Triangle>& triangles);

  static constexpr int kMaxLeafSize = 4;

  // Nearest hit of origin + t * direction for t in [0, 1], watertight (shared edges and vertices
  // never let a segment through); ties go to the lowest triangle index. Empty for a miss, a zero
  // or non-finite direction, or a non-finite origin.
  std::optional<RayHit> CastSegment(const std::vector<Vec3>& positions, const std::vector<Triangle>& triangles,
                                    const Vec3& origin, const Vec3& direction) const;

  // Appends to out every triangle whose bounds come within radius of centre (a superset of the
  // triangles having a corner within the radius). A negative or non-finite radius adds nothing.
  void CollectTrianglesNearSphere(const Vec3& centre, double radius, std::vector<std::int32_t>& out) const;

  // Recomputes the bounds of the leaves holding the touched triangles and of their ancestors,
  // walking up and stopping where bounds do not change. Repeated indices are fine.
  void Refit(const std::vector<Vec3>& positions, const std::vector<Triangle>& triangles,
             const std::vector<std::int32_t>& touchedTriangles);

  // How many nodes the last Refit recomputed; lets tests confirm a refit stays local.
  std::size_t LastRefitNodeCount() const { return m_lastRefitNodeCount; }
  std::size_t NodeCount() const { return m_nodes.size(); }
  // The number of nodes on the longest root-to-leaf path (0 when empty).
  int Depth() const;
  // True when every leaf's bounds are exactly those of its triangles and every inner node's the
  // union of its children's, as a fresh build over the same tree would give; a self-check for tests.
  bool BoundsAreTight(const std::vector<Vec3>& positions, const std::vector<Triangle>& triangles) const;

 private:
  struct Node {
    float lo[3];
    float hi[3];
    std::int32_t parent;
    std::int32_t index;  // leaf: first entry in m_order; inner: right child (left child is this + 1)
    std::int32_t count;  // leaf: number of triangles (> 0); inner: 0
  };

  struct BuildItem;
  std::int32_t BuildNode(std::vector<BuildItem>& items, std::int32_t begin, std::int32_t end, std::int32_t parent,
                         int depth);
  void ComputeLeafBounds(Node& node, const std::vector<Vec3>& positions, const std::vector<Triangle>& triangles) const;

  std::vector<Node> m_nodes;
  std::vector<std::int32_t> m_order;         // triangle indices, leaf by leaf
  std::vector<std::int32_t> m_triangleLeaf;  // the leaf holding each triangle
  // Refit scratch: a per-node mark so each node is queued once per refit.
  std::vector<std::uint32_t> m_mark;
  std::uint32_t m_epoch = 0;
  std::vector<std::int32_t> m_heap;
  std::size_t m_lastRefitNodeCount = 0;
};

}  // namespace scene
