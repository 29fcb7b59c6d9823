#include "triangle_bvh.h"

#if __has_include(<sys/mman.h>)
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace scene {

void AdviseHugePages(const void* data, std::size_t bytes) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1), last = (begin + bytes) & ~(kHuge - 1);
#if defined(MADV_HUGEPAGE)
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)first, (void)last;  // no such hint here
#endif
}

namespace {

constexpr int kBinCount = 16;
// Past this depth the build halves by count, so the tree stays shallow on awkward input.
constexpr int kMaxSahDepth = 40;
// Relative widening of a slab's far distance that makes the ray-box test conservative in the
// face of rounding (2 * gamma(3) with gamma(n) = n * eps / (1 - n * eps)).
constexpr double kEps = std::numeric_limits<double>::epsilon() * 0.5;
constexpr double kFarScale = 1.0 + 2.0 * (3.0 * kEps) / (1.0 - 3.0 * kEps);

// Bounds are kept in single precision, rounded outwards so they always contain the double corners;
// beyond the float range a bound becomes infinite.
float RoundDown(double v) {
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  float f = static_cast<float>(v);
  if (static_cast<double>(f) > v) f = std::nextafter(f, -std::numeric_limits<float>::infinity());
  return f;
}
float RoundUp(double v) {
  if (v > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (v < -FLT_MAX) return -FLT_MAX;
  float f = static_cast<float>(v);
  if (static_cast<double>(f) < v) f = std::nextafter(f, std::numeric_limits<float>::infinity());
  return f;
}

struct Box {
  double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX};
  double hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
  void Grow(const Vec3& p) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], p[a]);
      hi[a] = std::max(hi[a], p[a]);
    }
  }
  void Grow(const Box& b) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], b.lo[a]);
      hi[a] = std::max(hi[a], b.hi[a]);
    }
  }
  double HalfArea() const {
    const double dx = hi[0] - lo[0], dy = hi[1] - lo[1], dz = hi[2] - lo[2];
    if (dx < 0 || dy < 0 || dz < 0) return 0.0;
    return dx * dy + dy * dz + dz * dx;
  }
};

// The per-ray constants of the watertight ray-triangle test and of the slab test.
struct RayData {
  double o[3];
  double d[3];
  double inv[3];
  bool flat[3];  // no movement along this axis
  int kx, ky, kz;
  double sx, sy, sz;
};

RayData PrepareRay(const Vec3& origin, const Vec3& direction) {
  RayData r;
  for (int a = 0; a < 3; ++a) {
    r.o[a] = origin[a];
    r.d[a] = direction[a];
    r.inv[a] = 1.0 / direction[a];
    r.flat[a] = direction[a] == 0.0 || !std::isfinite(r.inv[a]);
  }
  // Shear the ray onto the axis where it moves most, keeping the winding of the xy edge tests.
  const double ax = std::fabs(r.d[0]), ay = std::fabs(r.d[1]), az = std::fabs(r.d[2]);
  r.kz = (ax >= ay && ax >= az) ? 0 : (ay >= az ? 1 : 2);
  r.kx = (r.kz + 1) % 3;
  r.ky = (r.kx + 1) % 3;
  if (r.d[r.kz] < 0.0) std::swap(r.kx, r.ky);
  r.sx = r.d[r.kx] / r.d[r.kz];
  r.sy = r.d[r.ky] / r.d[r.kz];
  r.sz = 1.0 / r.d[r.kz];
  return r;
}

// Entry distance of the ray into the box when it meets the box within [0, tMax].
inline bool HitBox(const RayData& r, const float* lo, const float* hi, double tMax, double& tEnter) {
  double tNear = 0.0;
  double tFar = tMax * kFarScale;
  for (int a = 0; a < 3; ++a) {
    const double l = lo[a], h = hi[a];
    if (r.flat[a]) {
      if (r.o[a] < l || r.o[a] > h) return false;
      continue;
    }
    double t0 = (l - r.o[a]) * r.inv[a];
    double t1 = (h - r.o[a]) * r.inv[a];
    if (t0 > t1) std::swap(t0, t1);
    t1 *= kFarScale;
    tNear = std::max(tNear, t0);
    tFar = std::min(tFar, t1);
    if (!(tNear <= tFar)) return false;
  }
  tEnter = tNear;
  return true;
}

// Watertight ray-triangle test: the 2D edge functions of a shared edge are exact negations of each
// other in both triangles, so a ray through an edge or vertex lands in at least one of them.
inline bool HitTriangle(const RayData& r, const Vec3& p0, const Vec3& p1, const Vec3& p2, double& t,
                        double w[3]) {
  const double a[3] = {p0.x - r.o[0], p0.y - r.o[1], p0.z - r.o[2]};
  const double b[3] = {p1.x - r.o[0], p1.y - r.o[1], p1.z - r.o[2]};
  const double c[3] = {p2.x - r.o[0], p2.y - r.o[1], p2.z - r.o[2]};
  const double ax = a[r.kx] - r.sx * a[r.kz], ay = a[r.ky] - r.sy * a[r.kz];
  const double bx = b[r.kx] - r.sx * b[r.kz], by = b[r.ky] - r.sy * b[r.kz];
  const double cx = c[r.kx] - r.sx * c[r.kz], cy = c[r.ky] - r.sy * c[r.kz];
  const double u = cx * by - cy * bx;
  const double v = ax * cy - ay * cx;
  const double s = bx * ay - by * ax;
  if ((u < 0.0 || v < 0.0 || s < 0.0) && (u > 0.0 || v > 0.0 || s > 0.0)) return false;
  const double det = u + v + s;
  if (det == 0.0 || !std::isfinite(det)) return false;
  const double tScaled = u * (r.sz * a[r.kz]) + v * (r.sz * b[r.kz]) + s * (r.sz * c[r.kz]);
  const double inv = 1.0 / det;
  t = tScaled * inv;
  w[0] = u * inv;
  w[1] = v * inv;
  w[2] = s * inv;
  return std::isfinite(t) && std::isfinite(w[0]) && std::isfinite(w[1]) && std::isfinite(w[2]);
}

}  // namespace

struct TriangleBvh::BuildItem {
  Box box;
  double centroid[3];
  std::int32_t triangle;
};

// A child as the build returns it: its bounds and how its parent refers to it.
struct TriangleBvh::Slot {
  Box box;
  std::int32_t index = -1;
  std::int32_t count = 0;
};

namespace {

void StoreBox(const Box& box, float lo[3], float hi[3]) {
  for (int a = 0; a < 3; ++a) {
    lo[a] = RoundDown(box.lo[a]);
    hi[a] = RoundUp(box.hi[a]);
  }
}

// Empty bounds that no ray or sphere meets.
void StoreEmpty(float lo[3], float hi[3]) {
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::numeric_limits<float>::infinity();
    hi[a] = -std::numeric_limits<float>::infinity();
  }
}

}  // namespace

TriangleBvh::TriangleBvh(const std::vector<Vec3>& positions, const std::vector<Triangle>& triangles) {
  const std::int32_t count = static_cast<std::int32_t>(triangles.size());
  m_triangleSlot.assign(triangles.size(), 0);
  if (count == 0) return;
  std::vector<BuildItem> items(triangles.size());
  for (std::int32_t i = 0; i < count; ++i) {
    BuildItem& item = items[i];
    for (int k = 0; k < 3; ++k) item.box.Grow(positions[triangles[i].v[k]]);
    for (int a = 0; a < 3; ++a) item.centroid[a] = 0.5 * (item.box.lo[a] + item.box.hi[a]);
    item.triangle = i;
  }
  m_nodes.reserve(triangles.size() / 4 + 1);
  AdviseHugePages(m_nodes.data(), m_nodes.capacity() * sizeof(Node));
  const Slot root = BuildSlot(items, 0, count, -1, 0);
  if (root.count > 0) {
    // Few enough triangles for one leaf: a root holding just that leaf.
    Node node{};
    StoreBox(root.box, node.lo[0], node.hi[0]);
    node.index[0] = root.index;
    node.count[0] = root.count;
    for (int s = 1; s < kWidth; ++s) {
      StoreEmpty(node.lo[s], node.hi[s]);
      node.index[s] = -1;
    }
    m_nodes.push_back(node);
    m_parent.push_back(-1);
  }
  // The lowest-numbered triangle of each point, so a radius query can list each point once.
  std::vector<std::int32_t> firstTriangle(positions.size(), count);
  for (std::int32_t i = count - 1; i >= 0; --i) {
    for (int k = 0; k < 3; ++k) firstTriangle[triangles[i].v[k]] = i;
  }
  m_leaf.reserve(triangles.size());
  AdviseHugePages(m_leaf.data(), m_leaf.capacity() * sizeof(LeafTriangle));
  m_leaf.resize(triangles.size());
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t tri = items[i].triangle;
    const Triangle& t = triangles[tri];
    std::uint32_t first = 0;
    for (int k = 0; k < 3; ++k) {
      if (firstTriangle[t.v[k]] == tri) first |= 1u << k;
    }
    m_leaf[i] = {{t.v[0], t.v[1], t.v[2]}, tri, first};
  }
  for (std::int32_t n = 0; n < static_cast<std::int32_t>(m_nodes.size()); ++n) {
    const Node& node = m_nodes[n];
    for (int s = 0; s < kWidth; ++s) {
      for (std::int32_t i = 0; i < node.count[s]; ++i) {
        m_triangleSlot[m_leaf[node.index[s] + i].triangle] = kWidth * n + s;
      }
    }
  }
  m_queued.assign(m_nodes.size(), 0);
  m_changed.assign(m_nodes.size(), 0);
}

std::int32_t TriangleBvh::SplitRange(std::vector<BuildItem>& items, std::int32_t begin, std::int32_t end,
                                     int depth) const {
  Box centroids;
  for (std::int32_t i = begin; i < end; ++i) {
    centroids.Grow(Vec3{items[i].centroid[0], items[i].centroid[1], items[i].centroid[2]});
  }
  // The cheapest binned surface-area split over the three axes.
  if (depth < kMaxSahDepth) {
    double bestCost = std::numeric_limits<double>::infinity();
    int bestAxis = -1, bestBin = -1;
    for (int a = 0; a < 3; ++a) {
      const double extent = centroids.hi[a] - centroids.lo[a];
      if (!(extent > 0.0)) continue;
      const double scale = kBinCount / extent;
      Box bins[kBinCount];
      std::int32_t binCounts[kBinCount] = {};
      for (std::int32_t i = begin; i < end; ++i) {
        const int b =
            std::min(kBinCount - 1, static_cast<int>((items[i].centroid[a] - centroids.lo[a]) * scale));
        bins[b].Grow(items[i].box);
        ++binCounts[b];
      }
      double rightArea[kBinCount];
      std::int32_t rightCount[kBinCount];
      Box acc;
      std::int32_t n = 0;
      for (int b = kBinCount - 1; b > 0; --b) {
        acc.Grow(bins[b]);
        n += binCounts[b];
        rightArea[b] = acc.HalfArea();
        rightCount[b] = n;
      }
      acc = Box{};
      n = 0;
      for (int b = 0; b < kBinCount - 1; ++b) {
        acc.Grow(bins[b]);
        n += binCounts[b];
        if (n == 0 || rightCount[b + 1] == 0) continue;
        const double cost = acc.HalfArea() * n + rightArea[b + 1] * rightCount[b + 1];
        if (cost < bestCost) {
          bestCost = cost;
          bestAxis = a;
          bestBin = b;
        }
      }
    }
    if (bestAxis >= 0) {
      const int a = bestAxis;
      const double scale = kBinCount / (centroids.hi[a] - centroids.lo[a]);
      auto it = std::partition(items.begin() + begin, items.begin() + end, [&](const BuildItem& item) {
        return std::min(kBinCount - 1, static_cast<int>((item.centroid[a] - centroids.lo[a]) * scale)) <=
               bestBin;
      });
      const std::int32_t mid = static_cast<std::int32_t>(it - items.begin());
      if (mid > begin && mid < end) return mid;
    }
  }
  // No useful split by area (all centroids together, or too deep): halve by count.
  int axis = 0;
  for (int a = 1; a < 3; ++a) {
    if (centroids.hi[a] - centroids.lo[a] > centroids.hi[axis] - centroids.lo[axis]) axis = a;
  }
  const std::int32_t mid = begin + (end - begin) / 2;
  std::nth_element(items.begin() + begin, items.begin() + mid, items.begin() + end,
                   [axis](const BuildItem& l, const BuildItem& r) {
                     if (l.centroid[axis] != r.centroid[axis]) return l.centroid[axis] < r.centroid[axis];
                     return l.triangle < r.triangle;
                   });
  return mid;
}

TriangleBvh::Slot TriangleBvh::BuildSlot(std::vector<BuildItem>& items, std::int32_t begin, std::int32_t end,
                                         std::int32_t parent, int depth) {
  Slot slot;
  for (std::int32_t i = begin; i < end; ++i) slot.box.Grow(items[i].box);
  if (end - begin <= kMaxLeafSize) {
    slot.index = begin;
    slot.count = end - begin;
    return slot;
  }
  const std::int32_t nodeIndex = static_cast<std::int32_t>(m_nodes.size());
  m_nodes.emplace_back();
  m_parent.push_back(parent);
  slot.index = nodeIndex;
  slot.count = 0;

  // Split in two, then keep splitting the part with the largest surface until there are kWidth
  // parts or none is larger than a leaf: the binary tree's levels, collapsed two at a time.
  struct Range {
    std::int32_t begin, end;
    double area;
    int depth;
  };
  auto makeRange = [&](std::int32_t b, std::int32_t e, int d) {
    Box box;
    for (std::int32_t i = b; i < e; ++i) box.Grow(items[i].box);
    return Range{b, e, box.HalfArea(), d};
  };
  Range ranges[kWidth];
  int rangeCount = 1;
  ranges[0] = Range{begin, end, slot.box.HalfArea(), depth};
  while (rangeCount < kWidth) {
    int pick = -1;
    for (int r = 0; r < rangeCount; ++r) {
      if (ranges[r].end - ranges[r].begin <= kMaxLeafSize) continue;
      if (pick < 0 || ranges[r].area > ranges[pick].area) pick = r;
    }
    if (pick < 0) break;
    const Range whole = ranges[pick];
    const std::int32_t mid = SplitRange(items, whole.begin, whole.end, whole.depth);
    // Keep the parts in item order so each leaf's triangles stay contiguous.
    for (int r = rangeCount; r > pick + 1; --r) ranges[r] = ranges[r - 1];
    ranges[pick] = makeRange(whole.begin, mid, whole.depth + 1);
    ranges[pick + 1] = makeRange(mid, whole.end, whole.depth + 1);
    ++rangeCount;
  }
  Slot children[kWidth];
  for (int r = 0; r < rangeCount; ++r) {
    children[r] = BuildSlot(items, ranges[r].begin, ranges[r].end, kWidth * nodeIndex + r, ranges[r].depth);
  }
  Node& node = m_nodes[nodeIndex];
  for (int r = 0; r < kWidth; ++r) {
    if (r < rangeCount) {
      StoreBox(children[r].box, node.lo[r], node.hi[r]);
      node.index[r] = children[r].index;
      node.count[r] = children[r].count;
    } else {
      StoreEmpty(node.lo[r], node.hi[r]);
      node.index[r] = -1;
      node.count[r] = 0;
    }
  }
  return slot;
}

std::optional<RayHit> TriangleBvh::CastSegment(const std::vector<Vec3>& positions, const Vec3& origin,
                                               const Vec3& direction) const {
  if (m_nodes.empty() || !IsFinite(origin) || !IsFinite(direction)) return std::nullopt;
  if (direction.x == 0.0 && direction.y == 0.0 && direction.z == 0.0) return std::nullopt;
  const RayData ray = PrepareRay(origin, direction);

  bool found = false;
  double bestT = 1.0;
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
      for (std::int32_t i = 0; i < entry.count; ++i) {
        for (int k = 0; k < 3; ++k) __builtin_prefetch(&positions[m_leaf[entry.index + i].v[k]]);
      }
      for (std::int32_t i = 0; i < entry.count; ++i) {
        const LeafTriangle& triangle = m_leaf[entry.index + i];
        double t, w[3];
        if (!HitTriangle(ray, positions[triangle.v[0]], positions[triangle.v[1]], positions[triangle.v[2]], t,
                         w)) {
          continue;
        }
        if (t < 0.0 || t > bestT) continue;
        if (found && t == bestT && triangle.triangle > bestTriangle) continue;
        found = true;
        bestT = t;
        bestTriangle = triangle.triangle;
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
      if (!node.Has(s) || !HitBox(ray, node.lo[s], node.hi[s], bestT, tEnter)) continue;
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
  hit.distance = bestT * Length(direction);
  return hit;
}

void TriangleBvh::LeafBounds(const std::vector<Vec3>& positions, std::int32_t first, std::int32_t count,
                             float lo[3], float hi[3]) const {
  Box box;
  for (std::int32_t i = 0; i < count; ++i) {
    for (int k = 0; k < 3; ++k) box.Grow(positions[m_leaf[first + i].v[k]]);
  }
  StoreBox(box, lo, hi);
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

void TriangleBvh::Refit(const std::vector<Vec3>& positions,
                        const std::vector<std::int32_t>& touchedTriangles) {
  m_lastRefitNodeCount = 0;
  if (m_nodes.empty()) return;
  if (++m_epoch == 0) {
    std::fill(m_queued.begin(), m_queued.end(), 0);
    std::fill(m_changed.begin(), m_changed.end(), 0);
    m_epoch = 1;
  }
  m_heap.clear();
  for (std::int32_t tri : touchedTriangles) {
    const std::int32_t node = m_triangleSlot[tri] / kWidth;
    if (m_queued[node] == m_epoch) continue;
    m_queued[node] = m_epoch;
    m_heap.push_back(node);
  }
  // Children have larger indices than their parents, so taking the largest queued node first
  // settles every changed child before its parent.
  std::make_heap(m_heap.begin(), m_heap.end());
  while (!m_heap.empty()) {
    std::pop_heap(m_heap.begin(), m_heap.end());
    const std::int32_t index = m_heap.back();
    m_heap.pop_back();
    ++m_lastRefitNodeCount;
    Node& node = m_nodes[index];
    bool changed = false;
    for (int s = 0; s < kWidth; ++s) {
      float lo[3], hi[3];
      if (node.count[s] > 0) {
        // A few leaves of at most four triangles: cheaper to redo than to track which one moved.
        LeafBounds(positions, node.index[s], node.count[s], lo, hi);
      } else if (node.index[s] >= 0 && m_changed[node.index[s]] == m_epoch) {
        ChildUnion(node.index[s], lo, hi);
      } else {
        continue;
      }
      if (std::equal(lo, lo + 3, node.lo[s]) && std::equal(hi, hi + 3, node.hi[s])) continue;
      std::copy(lo, lo + 3, node.lo[s]);
      std::copy(hi, hi + 3, node.hi[s]);
      changed = true;
    }
    if (!changed || m_parent[index] < 0) continue;
    m_changed[index] = m_epoch;
    const std::int32_t parent = m_parent[index] / kWidth;
    if (m_queued[parent] == m_epoch) continue;
    m_queued[parent] = m_epoch;
    m_heap.push_back(parent);
    std::push_heap(m_heap.begin(), m_heap.end());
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

bool TriangleBvh::BoundsAreTight(const std::vector<Vec3>& positions) const {
  for (std::size_t n = 0; n < m_nodes.size(); ++n) {
    const Node& node = m_nodes[n];
    for (int s = 0; s < kWidth; ++s) {
      float lo[3], hi[3];
      if (node.count[s] > 0) {
        LeafBounds(positions, node.index[s], node.count[s], lo, hi);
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
