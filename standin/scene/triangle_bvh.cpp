#include "triangle_bvh.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

namespace scene {
namespace {

constexpr int kBinCount = 16;
// Past this depth the build halves by count, so the tree stays shallow on awkward input.
constexpr int kMaxSahDepth = 40;
constexpr int kStackSize = 128;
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
bool HitBox(const RayData& r, const float* lo, const float* hi, double tMax, double& tEnter) {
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
bool HitTriangle(const RayData& r, const Vec3& p0, const Vec3& p1, const Vec3& p2, double& t, double w[3]) {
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

TriangleBvh::TriangleBvh(const std::vector<Vec3>& positions, const std::vector<Triangle>& triangles) {
  const std::int32_t count = static_cast<std::int32_t>(triangles.size());
  m_triangleLeaf.assign(triangles.size(), 0);
  if (count == 0) return;
  std::vector<BuildItem> items(triangles.size());
  for (std::int32_t i = 0; i < count; ++i) {
    BuildItem& item = items[i];
    for (int k = 0; k < 3; ++k) item.box.Grow(positions[triangles[i].v[k]]);
    for (int a = 0; a < 3; ++a) item.centroid[a] = 0.5 * (item.box.lo[a] + item.box.hi[a]);
    item.triangle = i;
  }
  m_nodes.reserve(2 * (triangles.size() / 2 + 1));
  BuildNode(items, 0, count, -1, 0);
  m_order.resize(triangles.size());
  for (std::int32_t i = 0; i < count; ++i) m_order[i] = items[i].triangle;
  for (std::int32_t n = 0; n < static_cast<std::int32_t>(m_nodes.size()); ++n) {
    const Node& node = m_nodes[n];
    for (std::int32_t i = 0; i < node.count; ++i) m_triangleLeaf[m_order[node.index + i]] = n;
  }
  m_mark.assign(m_nodes.size(), 0);
}

std::int32_t TriangleBvh::BuildNode(std::vector<BuildItem>& items, std::int32_t begin, std::int32_t end,
                                    std::int32_t parent, int depth) {
  Box box, centroids;
  for (std::int32_t i = begin; i < end; ++i) {
    box.Grow(items[i].box);
    centroids.Grow(Vec3{items[i].centroid[0], items[i].centroid[1], items[i].centroid[2]});
  }
  const std::int32_t nodeIndex = static_cast<std::int32_t>(m_nodes.size());
  Node node;
  for (int a = 0; a < 3; ++a) {
    node.lo[a] = RoundDown(box.lo[a]);
    node.hi[a] = RoundUp(box.hi[a]);
  }
  node.parent = parent;
  node.index = begin;
  node.count = end - begin;
  m_nodes.push_back(node);
  const std::int32_t count = end - begin;
  if (count <= kMaxLeafSize) return nodeIndex;

  // Choose the split: the cheapest binned surface-area split over the three axes.
  std::int32_t mid = -1;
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
        const int b = std::min(kBinCount - 1, static_cast<int>((items[i].centroid[a] - centroids.lo[a]) * scale));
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
        return std::min(kBinCount - 1, static_cast<int>((item.centroid[a] - centroids.lo[a]) * scale)) <= bestBin;
      });
      mid = static_cast<std::int32_t>(it - items.begin());
    }
  }
  if (mid <= begin || mid >= end) {
    // No useful split by area (all centroids together, or too deep): halve by count.
    int axis = 0;
    for (int a = 1; a < 3; ++a) {
      if (centroids.hi[a] - centroids.lo[a] > centroids.hi[axis] - centroids.lo[axis]) axis = a;
    }
    mid = begin + count / 2;
    std::nth_element(items.begin() + begin, items.begin() + mid, items.begin() + end,
                     [axis](const BuildItem& l, const BuildItem& r) {
                       if (l.centroid[axis] != r.centroid[axis]) return l.centroid[axis] < r.centroid[axis];
                       return l.triangle < r.triangle;
                     });
  }
  BuildNode(items, begin, mid, nodeIndex, depth + 1);
  const std::int32_t right = BuildNode(items, mid, end, nodeIndex, depth + 1);
  m_nodes[nodeIndex].index = right;
  m_nodes[nodeIndex].count = 0;
  return nodeIndex;
}

std::optional<RayHit> TriangleBvh::CastSegment(const std::vector<Vec3>& positions,
                                               const std::vector<Triangle>& triangles, const Vec3& origin,
                                               const Vec3& direction) const {
  if (m_nodes.empty() || !IsFinite(origin) || !IsFinite(direction)) return std::nullopt;
  if (direction.x == 0.0 && direction.y == 0.0 && direction.z == 0.0) return std::nullopt;
  const RayData ray = PrepareRay(origin, direction);

  bool found = false;
  double bestT = 1.0;
  std::int32_t bestTriangle = -1;
  double bestWeights[3] = {0, 0, 0};

  struct Entry {
    std::int32_t node;
    double tEnter;
  };
  Entry stack[kStackSize];
  int top = 0;
  double tEnter = 0.0;
  if (!HitBox(ray, m_nodes[0].lo, m_nodes[0].hi, bestT, tEnter)) return std::nullopt;
  stack[top++] = {0, tEnter};
  while (top > 0) {
    const Entry entry = stack[--top];
    if (entry.tEnter > bestT * kFarScale) continue;
    const Node& node = m_nodes[entry.node];
    if (node.count > 0) {
      for (std::int32_t i = 0; i < node.count; ++i) {
        const std::int32_t tri = m_order[node.index + i];
        const Triangle& triangle = triangles[tri];
        double t, w[3];
        if (!HitTriangle(ray, positions[triangle.v[0]], positions[triangle.v[1]], positions[triangle.v[2]], t, w)) {
          continue;
        }
        if (t < 0.0 || t > bestT) continue;
        if (found && t == bestT && tri > bestTriangle) continue;
        found = true;
        bestT = t;
        bestTriangle = tri;
        std::copy(w, w + 3, bestWeights);
      }
      continue;
    }
    const std::int32_t left = entry.node + 1, right = node.index;
    double tLeft = 0.0, tRight = 0.0;
    const bool hitLeft = HitBox(ray, m_nodes[left].lo, m_nodes[left].hi, bestT, tLeft);
    const bool hitRight = HitBox(ray, m_nodes[right].lo, m_nodes[right].hi, bestT, tRight);
    // Push the farther child first so the nearer one is searched first and shrinks bestT.
    if (hitLeft && hitRight) {
      if (tLeft <= tRight) {
        stack[top++] = {right, tRight};
        stack[top++] = {left, tLeft};
      } else {
        stack[top++] = {left, tLeft};
        stack[top++] = {right, tRight};
      }
    } else if (hitLeft) {
      stack[top++] = {left, tLeft};
    } else if (hitRight) {
      stack[top++] = {right, tRight};
    }
  }
  if (!found) return std::nullopt;
  RayHit hit;
  hit.triangle = bestTriangle;
  std::copy(bestWeights, bestWeights + 3, hit.weights);
  hit.distance = bestT * Length(direction);
  return hit;
}

void TriangleBvh::CollectTrianglesNearSphere(const Vec3& centre, double radius,
                                             std::vector<std::int32_t>& out) const {
  if (m_nodes.empty() || !(radius >= 0.0) || !std::isfinite(radius) || !IsFinite(centre)) return;
  // Slightly generous so rounding in the box distance never drops a point exactly at the radius.
  const double limit = radius * radius * (1.0 + 1e-9);
  const double c[3] = {centre.x, centre.y, centre.z};
  std::int32_t stack[kStackSize];
  int top = 0;
  stack[top++] = 0;
  while (top > 0) {
    const std::int32_t index = stack[--top];
    const Node& node = m_nodes[index];
    double d2 = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double lo = node.lo[a], hi = node.hi[a];
      const double gap = c[a] < lo ? lo - c[a] : (c[a] > hi ? c[a] - hi : 0.0);
      d2 += gap * gap;
    }
    if (d2 > limit) continue;
    if (node.count > 0) {
      for (std::int32_t i = 0; i < node.count; ++i) out.push_back(m_order[node.index + i]);
    } else {
      stack[top++] = node.index;
      stack[top++] = index + 1;
    }
  }
}

void TriangleBvh::ComputeLeafBounds(Node& node, const std::vector<Vec3>& positions,
                                    const std::vector<Triangle>& triangles) const {
  Box box;
  for (std::int32_t i = 0; i < node.count; ++i) {
    const Triangle& triangle = triangles[m_order[node.index + i]];
    for (int k = 0; k < 3; ++k) box.Grow(positions[triangle.v[k]]);
  }
  for (int a = 0; a < 3; ++a) {
    node.lo[a] = RoundDown(box.lo[a]);
    node.hi[a] = RoundUp(box.hi[a]);
  }
}

void TriangleBvh::Refit(const std::vector<Vec3>& positions, const std::vector<Triangle>& triangles,
                        const std::vector<std::int32_t>& touchedTriangles) {
  m_lastRefitNodeCount = 0;
  if (m_nodes.empty()) return;
  if (++m_epoch == 0) {
    std::fill(m_mark.begin(), m_mark.end(), 0);
    m_epoch = 1;
  }
  m_heap.clear();
  for (std::int32_t tri : touchedTriangles) {
    const std::int32_t leaf = m_triangleLeaf[tri];
    if (m_mark[leaf] == m_epoch) continue;
    m_mark[leaf] = m_epoch;
    m_heap.push_back(leaf);
  }
  // Children have larger indices than their parents, so taking the largest queued node first
  // recomputes every changed child before its parent.
  std::make_heap(m_heap.begin(), m_heap.end());
  while (!m_heap.empty()) {
    std::pop_heap(m_heap.begin(), m_heap.end());
    const std::int32_t index = m_heap.back();
    m_heap.pop_back();
    ++m_lastRefitNodeCount;
    Node& node = m_nodes[index];
    float lo[3], hi[3];
    std::copy(node.lo, node.lo + 3, lo);
    std::copy(node.hi, node.hi + 3, hi);
    if (node.count > 0) {
      ComputeLeafBounds(node, positions, triangles);
    } else {
      const Node& l = m_nodes[index + 1];
      const Node& r = m_nodes[node.index];
      for (int a = 0; a < 3; ++a) {
        node.lo[a] = std::min(l.lo[a], r.lo[a]);
        node.hi[a] = std::max(l.hi[a], r.hi[a]);
      }
    }
    const bool same = std::equal(lo, lo + 3, node.lo) && std::equal(hi, hi + 3, node.hi);
    if (same || node.parent < 0 || m_mark[node.parent] == m_epoch) continue;
    m_mark[node.parent] = m_epoch;
    m_heap.push_back(node.parent);
    std::push_heap(m_heap.begin(), m_heap.end());
  }
}

int TriangleBvh::Depth() const {
  if (m_nodes.empty()) return 0;
  std::vector<int> depth(m_nodes.size(), 1);
  int deepest = 1;
  for (std::size_t n = 1; n < m_nodes.size(); ++n) {
    depth[n] = depth[m_nodes[n].parent] + 1;
    deepest = std::max(deepest, depth[n]);
  }
  return deepest;
}

bool TriangleBvh::BoundsAreTight(const std::vector<Vec3>& positions, const std::vector<Triangle>& triangles) const {
  for (std::size_t n = 0; n < m_nodes.size(); ++n) {
    Node expected = m_nodes[n];
    if (expected.count > 0) {
      ComputeLeafBounds(expected, positions, triangles);
    } else {
      const Node& l = m_nodes[n + 1];
      const Node& r = m_nodes[expected.index];
      for (int a = 0; a < 3; ++a) {
        expected.lo[a] = std::min(l.lo[a], r.lo[a]);
        expected.hi[a] = std::max(l.hi[a], r.hi[a]);
      }
    }
    if (!std::equal(expected.lo, expected.lo + 3, m_nodes[n].lo) ||
        !std::equal(expected.hi, expected.hi + 3, m_nodes[n].hi)) {
      return false;
    }
  }
  return true;
}

}  // namespace scene
