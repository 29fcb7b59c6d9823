// TriangleBvh: the bounding-volume hierarchy behind a mesh's ray casts and radius queries,
// refitted in place for the triangles that moved.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "mesh.h"
#include "parallel.h"
#include "scene_export.h"
#include "uninitialized_vector.h"
#include "vec3.h"

namespace scene {

class DABWRIGHT_SCENE_API TriangleBvh {
 public:
  // How the hierarchy is built. The defaults suit meshes from a few triangles to millions.
  struct Config {
    // Most triangles in one leaf: fewer makes queries test fewer triangles and the tree larger.
    // Testing a leaf's triangles costs less than stepping through more nodes: against 4, 16 made
    // a brush's radius query on a million points twice as fast and the tree a quarter the size.
    int maxLeafSize = 16;
    // Buckets per axis for the surface-area split (at most kMaxBins).
    int binCount = 16;
    // Past this depth ranges are halved by count, so the tree stays shallow on awkward input.
    int maxSahDepth = 40;
    // Ranges of fewer triangles are split at the middle of their longest side instead of by
    // surface area: nearly as good a tree at a fraction of the build time.
    int sahMinimumRange = 1024;
    // Ranges with at least this many triangles are built on another thread when there are threads.
    int parallelGrain = 8192;
  };
  static constexpr int kMaxBins = 64;
  // More triangles are refused: the leaves' lists of points (three a triangle at most) are
  // found by 32-bit offsets.
  static constexpr std::size_t kMaxTriangles = std::size_t{1} << 29;

  // Builds the hierarchy over the triangles (binned surface-area split). No triangles gives an
  // empty hierarchy that finds nothing. Positions must be finite; they are passed to every query
  // and refit rather than kept. The triangles are kept: they must stay where they are, unchanged,
  // for as long as the hierarchy is used (a mesh's do).
  TriangleBvh(const std::vector<Vec3>& positions, const TriangleList& triangles);
  TriangleBvh(const std::vector<Vec3>& positions, const TriangleList& triangles, const Config& config);

  // Nearest hit of origin + t * direction for t in [0, 1], watertight (shared edges and vertices
  // never let a segment through); ties go to the lowest triangle index. Empty for a miss, a zero
  // or non-finite direction, or a non-finite origin.
  std::optional<RayHit> CastSegment(const std::vector<Vec3>& positions, const Vec3& origin,
                                    const Vec3& direction) const;

  // Calls visit(point) once for every point of a triangle in a leaf whose bounds come within
  // radius of centre, so for every point within the radius: a point belongs to the leaf of its
  // lowest-numbered triangle (whose bounds hold it) and is visited there only. A negative or
  // non-finite radius visits nothing.
  template <class Visit>
  void VisitPointsNearSphere(const Vec3& centre, double radius, Visit&& visit) const;

  // The same points shared out over the team, a leaf at a time, for spheres that meet many
  // leaves: the levels near the root are walked here until enough subtrees meet the sphere, then
  // the threads walk whole subtrees. visit(thread, first, last) gets the points [first, last) a
  // leaf owns and the thread visiting it, numbered as ForEachRange numbers them (one thread
  // visits one leaf at a time); the order of the visits is not fixed.
  template <class VisitLeaf>
  void VisitLeavesNearSphere(const Vec3& centre, double radius, VisitLeaf&& visit) const;

  // Recomputes the bounds of the leaves holding the touched triangles and of their ancestors,
  // walking up and stopping where bounds do not change. Repeated indices are fine.
  void Refit(const std::vector<Vec3>& positions, const std::vector<std::int32_t>& touchedTriangles);

  // The leaf holding a triangle (its node's index * kWidth + child slot), as the refit's steps
  // below take it; the triangle must be one the hierarchy was built on.
  std::int32_t LeafOf(std::int32_t triangle) const { return m_triangleSlot[triangle]; }
  // The same refit in steps, for a large move that runs the leaves' share beside other work on
  // the team. QueueLeaves takes the leaves holding the touched triangles (LeafOf's numbers,
  // repeats fine) and lists the nodes holding them, each once, returning how many.
  // RefitQueuedLeaves then recomputes the bounds of those leaves (only those) of queued nodes
  // [begin, end), raising magnitude to theirs; disjoint ranges may run on several threads at
  // once, the positions standing meanwhile. FinishRefit, given the largest of the magnitudes,
  // refits the ancestors bottom-up. The bounds come out as Refit's.
  std::size_t QueueLeaves(const std::vector<std::int32_t>& leaves);
  void RefitQueuedLeaves(const std::vector<Vec3>& positions, std::size_t begin, std::size_t end,
                         double& magnitude);
  void FinishRefit(const std::vector<Vec3>& positions, double magnitude);

  // Recomputes every node's bounds, taking no memory: for a refit cut short, whose reach is not
  // known. The bounds come out as a full Refit's.
  void RefitAll(const std::vector<Vec3>& positions) noexcept;

  const Config& GetConfig() const { return m_config; }
  // How many nodes the last Refit recomputed; lets tests confirm a refit stays local.
  std::size_t LastRefitNodeCount() const { return m_lastRefitNodeCount; }
  // Inner nodes (each holding the bounds of up to kWidth children).
  std::size_t NodeCount() const { return m_nodes.size(); }
  // Levels from the root to the deepest leaf, leaves included (0 when empty).
  int Depth() const;
  // Triangles in the fullest leaf (0 when empty).
  int LargestLeaf() const;
  // The triangles of every leaf, each leaf's sorted and the leaves in order of their first: what
  // two builds that group triangles alike share, however they number their nodes.
  std::vector<std::vector<std::int32_t>> LeafGroups() const;
  // True when every leaf's bounds are exactly those of its triangles and every inner node's the
  // union of its children's, as a fresh build over the same tree would give; a self-check for tests.
  bool BoundsAreTight(const std::vector<Vec3>& positions) const;

  static constexpr int kWidth = 4;

 private:
  // Two cache lines: the bounds of all children, so a step down the tree reads one node. A
  // child is an inner node (count 0, index >= 0), a leaf (count > 0 triangles from m_leaf[index])
  // or nothing (count 0, index < 0).
  struct alignas(64) Node {
    float lo[kWidth][3];
    float hi[kWidth][3];
    std::int32_t index[kWidth];
    std::int32_t count[kWidth];
    bool Has(int s) const { return count[s] > 0 || index[s] >= 0; }
  };
  // The triangle's index. Its corners are read from the mesh's triangles (two million
  // triangles would take 24 MB more as copies here).
  struct LeafTriangle {
    std::int32_t triangle;
    std::int32_t Triangle() const { return triangle; }
  };
  const std::int32_t* Corners(const LeafTriangle& t) const {
    return m_triangles.Corners(static_cast<std::size_t>(t.Triangle()));
  }
  // Twelve bytes a triangle: some triangles' corners straddle two cache lines, so both ends are
  // asked for.
  void PrefetchCorners(const LeafTriangle& t) const {
    const std::int32_t* corners = Corners(t);
    __builtin_prefetch(corners);
    __builtin_prefetch(corners + 2);
  }
  class Builder;
  struct BuildItem;
  struct BuildBounds;
  // The build's steps, in the constructor's order (triangle_bvh_build.cpp): the items (one a
  // triangle) made in items' storage, with their bounds; the nodes over them; each leaf's points
  // (the items' storage then reused); the refit's scratch.
  BuildBounds MakeBuildItems(const std::vector<Vec3>& positions, BuildItem* items) const;
  void BuildNodes(BuildItem* items, const BuildBounds& bounds);
  void ListLeafPoints(std::size_t pointCount, BuildItem* items);
  // ListLeafPoints' two passes: each leaf's points found (left in its items' storage, counted in
  // m_leafPointStarts), then packed into m_leafPoints.
  void GatherLeafPoints(BuildItem* items, const std::vector<std::int32_t>& firstTriangle);
  void PackLeafPoints(const BuildItem* items);
  void PrepareRefit();

  // The bounds of the leaf in child slot slot (node * kWidth + s), from its points.
  void LeafBounds(const std::vector<Vec3>& positions, std::int32_t slot, float lo[3], float hi[3],
                  double& magnitude) const;
  // The same from the leaf's triangles' corners: the self-check's independent account.
  void LeafTriangleBounds(const std::vector<Vec3>& positions, std::int32_t first, std::int32_t count,
                          float lo[3], float hi[3]) const;
  void ChildUnion(std::int32_t node, float lo[3], float hi[3]) const;
  // Recomputes the bounds of one queued node's touched leaves and, unless leavesOnly, the unions
  // of its changed inner children; true when any of its bounds changed. A leaves-only pass keeps
  // its verdict in the node's m_dirtyLeaves entry (kLeavesChanged) for the node's second call.
  bool RefitNode(const std::vector<Vec3>& positions, std::int32_t index, double& magnitude, bool leavesOnly);
  // The levels above the refit's queued nodes (in m_refitLevels), deepest first; leavesDone when
  // every queued leaf node's leaves were refitted already.
  void RefitLevels(const std::vector<Vec3>& positions, bool leavesDone);
  // A refit's first step: fresh marks, and no nodes queued.
  void BeginRefit();
  // Queues the node holding leaf slot (once) and sets the slot's bit in its m_dirtyLeaves.
  void QueueLeaf(std::int32_t slot) {
    const std::int32_t node = slot / kWidth;
    m_dirtyLeaves[node] = static_cast<std::uint8_t>(m_dirtyLeaves[node] | (1u << (slot % kWidth)));
    if (m_queued[node] == m_epoch) return;
    m_queued[node] = m_epoch;
    m_refitLeafNodes.push_back(node);
  }
  static constexpr std::uint8_t kLeavesChanged = 0x80;

  static constexpr int kStackSize = 256;
  // Subtrees meeting the sphere that a walk shared out over the team starts from.
  static constexpr std::size_t kSplitWalkSubtrees = 128;

  // Square of the distance from c to child s's bounds, compared with a limit that already holds
  // the slack for rounding.
  static bool ChildNearSphere(const Node& node, int s, const double c[3], double limit) {
    double d2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double lo = node.lo[s][a], hi = node.hi[s][a];
      const double gap = c[a] < lo ? lo - c[a] : (c[a] > hi ? c[a] - hi : 0.0);
      d2 += gap * gap;
    }
    return d2 <= limit;
  }
  // Slightly generous so rounding in the box distance never drops a point exactly at the radius;
  // a square beyond the double range is infinite, which keeps every box.
  static double SphereLimit(double radius) { return radius * radius * (1.0 + 1e-9); }
  // The depth-first walk below one inner node: visit(first, last) for the points each leaf near
  // the sphere owns.
  template <class VisitLeaf>
  void VisitBelow(std::int32_t root, const double c[3], double limit, VisitLeaf&& visit) const;

  Config m_config;
  UninitializedVector<Node> m_nodes;
  std::vector<std::int32_t> m_parent;        // per node: parent node * kWidth + child slot, -1 for the root
  UninitializedVector<LeafTriangle> m_leaf;  // triangles, leaf by leaf
  TriangleList m_triangles;                  // those it was built on
  std::vector<std::int32_t> m_triangleSlot;  // per triangle: node * kWidth + child slot of its leaf
  // Per child slot, the points of its leaf's triangles, each once: a refit reads these rather
  // than every triangle's three corners (a point is a corner of about six triangles, most of
  // them in one leaf). First come the points the leaf owns (those whose lowest-numbered triangle
  // it holds), which the radius queries visit. Slots that hold no leaf list nothing.
  std::vector<std::int32_t> m_leafPointStarts;  // kWidth * nodes + 1 offsets into m_leafPoints
  std::vector<std::int32_t> m_leafOwnedCounts;  // per slot
  UninitializedVector<std::int32_t> m_leafPoints;
  // The points slot owns.
  const std::int32_t* OwnedBegin(std::int32_t slot) const {
    return m_leafPoints.data() + m_leafPointStarts[slot];
  }
  const std::int32_t* OwnedEnd(std::int32_t slot) const { return OwnedBegin(slot) + m_leafOwnedCounts[slot]; }
  // The largest coordinate magnitude any triangle has had: picks the scale of ray tests at the
  // ends of the double range. It only grows, which keeps it an upper bound without a full scan.
  double m_magnitude = 0.0;
  // Refit scratch: per-node marks (queued, changed) so each node is handled once per refit.
  std::vector<std::uint32_t> m_queued;
  std::vector<std::uint32_t> m_changed;
  std::vector<std::uint8_t>
      m_dirtyLeaves;  // per queued node: bit s when leaf slot s holds a touched triangle
  std::uint32_t m_epoch = 0;
  std::vector<std::uint16_t> m_depth;  // per node: 0 for the root
  // Refit scratch: the nodes holding touched leaves.
  std::vector<std::int32_t> m_refitLeafNodes;
  // Refit scratch: the queued nodes of each depth, handled deepest first.
  std::vector<std::vector<std::int32_t>> m_refitLevels;
  std::vector<double> m_levelMagnitude;  // per leaf node, when refitted on several threads
  std::vector<std::uint8_t> m_levelChanged;
  std::size_t m_lastRefitNodeCount = 0;
};

template <class VisitLeaf>
void TriangleBvh::VisitBelow(std::int32_t root, const double c[3], double limit, VisitLeaf&& visit) const {
  std::int32_t stack[kStackSize];
  int top = 0;
  stack[top++] = root;
  while (top > 0) {
    const std::int32_t index = stack[--top];
    const Node& node = m_nodes[index];
    for (int s = 0; s < kWidth; ++s) {
      if (!node.Has(s) || !ChildNearSphere(node, s, c, limit)) continue;
      if (node.count[s] == 0) {
        stack[top++] = node.index[s];
        continue;
      }
      const std::int32_t slot = kWidth * index + s;
      visit(OwnedBegin(slot), OwnedEnd(slot));
    }
  }
}

template <class Visit>
void TriangleBvh::VisitPointsNearSphere(const Vec3& centre, double radius, Visit&& visit) const {
  if (m_nodes.empty() || !(radius >= 0.0) || !std::isfinite(radius) || !IsFinite(centre)) return;
  const double c[3] = {centre.x, centre.y, centre.z};
  VisitBelow(0, c, SphereLimit(radius), [&](const std::int32_t* first, const std::int32_t* last) {
    for (const std::int32_t* p = first; p != last; ++p) visit(*p);
  });
}

template <class VisitLeaf>
void TriangleBvh::VisitLeavesNearSphere(const Vec3& centre, double radius, VisitLeaf&& visit) const {
  if (m_nodes.empty() || !(radius >= 0.0) || !std::isfinite(radius) || !IsFinite(centre)) return;
  const double c[3] = {centre.x, centre.y, centre.z};
  const double limit = SphereLimit(radius);
  // Level by level from the root until the level holds enough subtrees to share out (or the
  // walk is over); the leaves met on the way are shared out too, since on a brush-sized sphere
  // many sit a level or two above the others. The calling thread's own lists: a brush's queries
  // reuse them.
  thread_local std::vector<std::int32_t> level, next, leaves;
  level.assign(1, 0);
  leaves.clear();
  while (!level.empty() && level.size() < kSplitWalkSubtrees) {
    next.clear();
    for (std::int32_t index : level) {
      const Node& node = m_nodes[index];
      for (int s = 0; s < kWidth; ++s) {
        if (!node.Has(s) || !ChildNearSphere(node, s, c, limit)) continue;
        if (node.count[s] == 0) {
          next.push_back(node.index[s]);
        } else {
          leaves.push_back(kWidth * index + s);
        }
      }
    }
    level.swap(next);
  }
  // (References: the thread-locals named in the loop would be each helper's own.)
  const std::vector<std::int32_t>& subtrees = level;
  const std::vector<std::int32_t>& leafSlots = leaves;
  const std::int64_t tasks = static_cast<std::int64_t>(subtrees.size() + leafSlots.size());
  ForEachRange(tasks, LoopGrain{2, 1}, [&](int thread, std::int64_t begin, std::int64_t end) {
    for (std::int64_t i = begin; i < end; ++i) {
      if (static_cast<std::size_t>(i) < subtrees.size()) {
        VisitBelow(subtrees[static_cast<std::size_t>(i)], c, limit,
                   [&](const std::int32_t* first, const std::int32_t* last) { visit(thread, first, last); });
      } else {
        const std::int32_t slot = leafSlots[static_cast<std::size_t>(i) - subtrees.size()];
        visit(thread, OwnedBegin(slot), OwnedEnd(slot));
      }
    }
  });
}

}  // namespace scene
