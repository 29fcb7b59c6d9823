#include "polygon_triangulation.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace scene {
namespace {

double Orient2d(const double* a, const double* b, const double* c) {
  return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
}

// Polygons with at least this many reflex corners are clipped in the order of a queue and search
// their ears through a tree of the reflex corners; below, a walk round the ring and the list of
// reflex corners cost less.
constexpr std::int32_t kLargeReflexCorners = 32;
// An ear test may cost this much per corner on average before the rest is fanned.
constexpr std::int64_t kEarWorkPerCorner = 4096;

// The reflex corners: only they can lie inside an ear of a simple polygon. On a list of their own.
class ReflexList {
 public:
  // Takes three arrays of size entries from scratch, from at on (scratch must hold them).
  ReflexList(std::int32_t size, std::int32_t* at) : m_prev(at), m_next(at + size), m_on(at + 2 * size) {
    std::fill(m_on, m_on + size, 0);
  }
  bool Contains(std::int32_t i) const { return m_on[i] != 0; }
  bool Empty() const { return m_head < 0; }
  std::int32_t First() const { return m_head; }
  std::int32_t Next(std::int32_t i) const { return m_next[i]; }

  void Set(std::int32_t i, bool reflex) {
    if (Contains(i) == reflex) return;
    m_on[i] = reflex ? 1 : 0;
    if (reflex) {
      m_prev[i] = -1;
      m_next[i] = m_head;
      if (m_head >= 0) m_prev[m_head] = i;
      m_head = i;
      return;
    }
    if (m_prev[i] >= 0) {
      m_next[m_prev[i]] = m_next[i];
    } else {
      m_head = m_next[i];
    }
    if (m_next[i] >= 0) m_prev[m_next[i]] = m_prev[i];
  }

 private:
  std::int32_t* m_prev;
  std::int32_t* m_next;
  std::int32_t* m_on;
  std::int32_t m_head = -1;
};

// The corners reflex at the start in a kd-tree (an implicit one: the middle corner of each range
// splits it), each node with the bounds of its range and how many of its corners are still
// reflex, so an ear test visits only the nodes that may hold a reflex corner inside the ear.
// Corners that turn reflex later (only in a polygon that is not simple) are kept on a list.
class ReflexTree {
 public:
  ReflexTree(const double* xy, std::int32_t size, const ReflexList& reflex) : m_xy(xy), m_slot(size, -1) {
    for (std::int32_t i = 0; i < size; ++i) {
      if (reflex.Contains(i)) m_items.push_back(i);
    }
    const std::size_t count = m_items.size();
    m_box.resize(4 * count);
    m_alive.resize(count);
    m_counted.assign(count, 1);
    Build(0, static_cast<std::int32_t>(count));
    for (std::size_t s = 0; s < count; ++s) m_slot[m_items[s]] = static_cast<std::int32_t>(s);
    double lo[2] = {xy[0], xy[1]}, hi[2] = {xy[0], xy[1]};
    for (std::int32_t i = 1; i < size; ++i) {
      for (int k = 0; k < 2; ++k) {
        lo[k] = std::min(lo[k], xy[2 * i + k]);
        hi[k] = std::max(hi[k], xy[2 * i + k]);
      }
    }
    // Bounds are widened by this much before a node is passed over: a point the orientation
    // tests round to inside may lie a rounding error outside the triangle.
    m_margin = 1e-9 * std::max(hi[0] - lo[0], hi[1] - lo[1]);
    if (!std::isfinite(m_margin)) m_margin = std::numeric_limits<double>::infinity();
  }

  // Follows corner i's reflex state.
  void Update(std::int32_t i, bool reflex) {
    const std::int32_t slot = m_slot[i];
    if (slot < 0) {
      if (reflex) m_later.push_back(i);
      return;
    }
    if ((m_counted[slot] != 0) == reflex) return;
    m_counted[slot] = reflex ? 1 : 0;
    for (std::int32_t lo = 0, hi = static_cast<std::int32_t>(m_items.size());;) {
      const std::int32_t mid = lo + (hi - lo) / 2;
      m_alive[mid] += reflex ? 1 : -1;
      if (slot == mid) break;
      if (slot < mid) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
  }

  // Whether test(j) holds for some corner j that may lie in the triangle (a, b, c), adding the
  // nodes visited to work.
  template <class Test>
  bool Any(const double* a, const double* b, const double* c, std::int64_t& work, Test&& test) const {
    for (const std::int32_t j : m_later) {
      if (test(j)) return true;
    }
    double lo[2], hi[2];
    for (int k = 0; k < 2; ++k) {
      lo[k] = std::min({a[k], b[k], c[k]}) - m_margin;
      hi[k] = std::max({a[k], b[k], c[k]}) + m_margin;
    }
    std::int32_t stack[2 * 64];
    int top = 0;
    stack[top++] = 0;
    stack[top++] = static_cast<std::int32_t>(m_items.size());
    while (top > 0) {
      const std::int32_t hiSlot = stack[--top], loSlot = stack[--top];
      if (loSlot >= hiSlot) continue;
      const std::int32_t mid = loSlot + (hiSlot - loSlot) / 2;
      ++work;
      if (m_alive[mid] == 0) continue;
      const double* box = &m_box[4 * static_cast<std::size_t>(mid)];
      if (box[0] > hi[0] || box[2] < lo[0] || box[1] > hi[1] || box[3] < lo[1]) continue;
      if (OutsideAnEdge(box, a, b, c)) continue;
      if (test(m_items[mid])) return true;
      stack[top++] = loSlot;
      stack[top++] = mid;
      stack[top++] = mid + 1;
      stack[top++] = hiSlot;
    }
    return false;
  }

 private:
  const double* At(std::int32_t i) const { return m_xy + 2 * static_cast<std::size_t>(i); }

  void Build(std::int32_t lo, std::int32_t hi) {
    if (lo >= hi) return;
    const std::int32_t mid = lo + (hi - lo) / 2;
    double* const box = &m_box[4 * static_cast<std::size_t>(mid)];
    box[0] = box[2] = At(m_items[lo])[0];
    box[1] = box[3] = At(m_items[lo])[1];
    for (std::int32_t s = lo + 1; s < hi; ++s) {
      const double* p = At(m_items[s]);
      box[0] = std::min(box[0], p[0]);
      box[1] = std::min(box[1], p[1]);
      box[2] = std::max(box[2], p[0]);
      box[3] = std::max(box[3], p[1]);
    }
    m_alive[mid] = hi - lo;
    // Split across the longer side.
    const int axis = box[2] - box[0] >= box[3] - box[1] ? 0 : 1;
    std::nth_element(m_items.begin() + lo, m_items.begin() + mid, m_items.begin() + hi,
                     [&](std::int32_t i, std::int32_t j) { return At(i)[axis] < At(j)[axis]; });
    Build(lo, mid);
    Build(mid + 1, hi);
  }

  // Whether the box, widened by the margin, lies wholly to the right of one of the triangle's edges.
  bool OutsideAnEdge(const double* box, const double* a, const double* b, const double* c) const {
    const double corners[4][2] = {{box[0] - m_margin, box[1] - m_margin},
                                  {box[2] + m_margin, box[1] - m_margin},
                                  {box[0] - m_margin, box[3] + m_margin},
                                  {box[2] + m_margin, box[3] + m_margin}};
    const double* edges[3][2] = {{a, b}, {b, c}, {c, a}};
    for (const auto& edge : edges) {
      bool allOutside = true;
      for (const auto& corner : corners) allOutside = allOutside && Orient2d(edge[0], edge[1], corner) < 0.0;
      if (allOutside) return true;
    }
    return false;
  }

  const double* m_xy;
  std::vector<std::int32_t> m_items;    // the corners, in the tree's order
  std::vector<std::int32_t> m_slot;     // per corner: where it is in m_items, -1 for none
  std::vector<double> m_box;            // per node (its middle slot): lo x, lo y, hi x, hi y
  std::vector<std::int32_t> m_alive;    // per node: the corners of its range still reflex
  std::vector<std::uint8_t> m_counted;  // per slot: counted in m_alive
  std::vector<std::int32_t> m_later;    // corners that turned reflex after the tree was built
  double m_margin = 0.0;
};

}  // namespace

void ClipEars(const double* xy, std::int32_t size, std::vector<std::int32_t>& scratch,
              std::int32_t* triangles) {
  const auto at = [&](std::int32_t i) { return xy + 2 * static_cast<std::size_t>(i); };
  auto emit = [&](std::int32_t a, std::int32_t b, std::int32_t c) {
    triangles[0] = a;
    triangles[1] = b;
    triangles[2] = c;
    triangles += 3;
  };
  std::int32_t reflexCount = 0;
  for (std::int32_t i = 0; i < size; ++i) {
    reflexCount += !(Orient2d(at(i == 0 ? size - 1 : i - 1), at(i), at(i + 1 == size ? 0 : i + 1)) > 0.0);
  }
  const bool large = reflexCount >= kLargeReflexCorners;
  // In scratch: the ring of the corners not yet clipped and the reflex list, then for a large
  // polygon a queue of corners to try and marks of the clipped ones.
  const std::size_t n = static_cast<std::size_t>(size);
  scratch.resize((large ? 9 : 5) * n);
  std::int32_t* const prev = scratch.data();
  std::int32_t* const next = prev + n;
  for (std::int32_t i = 0; i < size; ++i) {
    prev[i] = (i + size - 1) % size;
    next[i] = (i + 1) % size;
  }
  ReflexList reflex(size, next + n);
  auto isConvex = [&](std::int32_t i) { return Orient2d(at(prev[i]), at(i), at(next[i])) > 0.0; };
  for (std::int32_t i = size - 1; i >= 0; --i) reflex.Set(i, !isConvex(i));

  // A self-overlapping or degenerate polygon may have no ear left: once no corner is left to
  // try, or the tests have cost kEarWorkPerCorner per corner, the rest is fanned.
  std::int64_t work = 0;
  const std::int64_t budget = kEarWorkPerCorner * size;
  auto clip = [&](std::int32_t i) {
    emit(prev[i], i, next[i]);
    const std::int32_t a = prev[i], c = next[i];
    next[a] = c;
    prev[c] = a;
    reflex.Set(i, false);
    reflex.Set(a, !isConvex(a));
    reflex.Set(c, !isConvex(c));
  };
  auto fanFrom = [&](std::int32_t i) {
    for (std::int32_t j = next[i]; next[j] != i; j = next[j]) emit(i, j, next[j]);
  };
  // Whether reflex corner j, not a or c, lies in the closed triangle (a, b, c).
  auto inside = [&](std::int32_t j, std::int32_t a, std::int32_t b, std::int32_t c) {
    ++work;
    if (j == a || j == c || !reflex.Contains(j)) return false;
    const double* p = at(j);
    return Orient2d(at(a), at(b), p) >= 0.0 && Orient2d(at(b), at(c), p) >= 0.0 &&
           Orient2d(at(c), at(a), p) >= 0.0;
  };
  std::int32_t remaining = size;

  if (large) {
    // Every convex corner is tried in ring order, and the two beside each ear clipped are tried
    // again (no other corner's test changes for a simple polygon): ears are taken all round,
    // rather than fanned from one place into ever larger ones, as the walk below does.
    ReflexTree tree(xy, size, reflex);
    std::int32_t* const queue = next + 4 * n;  // 3n: n at the start, then two a clip
    std::int32_t* const clipped = queue + 3 * n;
    std::fill(clipped, clipped + n, 0);
    std::size_t head = 0, tail = 0;
    for (std::int32_t i = 0; i < size; ++i) {
      if (!reflex.Contains(i)) queue[tail++] = i;
    }
    auto isEar = [&](std::int32_t b) {
      ++work;
      if (reflex.Contains(b)) return false;
      if (reflex.Empty()) return true;
      const std::int32_t a = prev[b], c = next[b];
      return !tree.Any(at(a), at(b), at(c), work, [&](std::int32_t j) { return inside(j, a, b, c); });
    };
    std::int32_t last = 0;  // a corner not clipped
    while (remaining > 3) {
      if (head == tail || work > budget) return fanFrom(last);
      const std::int32_t i = queue[head++];
      if (clipped[i] || !isEar(i)) continue;
      const std::int32_t a = prev[i], c = next[i];
      clip(i);
      clipped[i] = 1;
      tree.Update(a, reflex.Contains(a));
      tree.Update(c, reflex.Contains(c));
      --remaining;
      last = a;
      queue[tail++] = a;
      queue[tail++] = c;
    }
    return emit(prev[last], last, next[last]);
  }

  // A small polygon: a walk round the ring that goes back to the corner before each ear clipped.
  auto isEar = [&](std::int32_t b) {
    ++work;
    if (reflex.Contains(b)) return false;
    for (std::int32_t j = reflex.First(); j >= 0; j = reflex.Next(j)) {
      if (inside(j, prev[b], b, next[b])) return false;
    }
    return true;
  };
  std::int32_t i = 0;
  std::int32_t misses = 0;
  while (remaining > 3) {
    if (misses > remaining || work > budget) return fanFrom(i);
    if (isEar(i)) {
      const std::int32_t a = prev[i];
      clip(i);
      i = a;
      --remaining;
      misses = 0;
    } else {
      i = next[i];
      ++misses;
    }
  }
  emit(prev[i], i, next[i]);
}

}  // namespace scene
