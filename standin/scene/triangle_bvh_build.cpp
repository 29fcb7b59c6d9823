// Building the hierarchy: binned surface-area splits, collapsed into nodes of kWidth children.
// The top levels are split one node at a time, each split on every core; below them, each
// thread of the team builds whole subtrees.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

#include "bvh_bounds.h"
#include "huge_pages.h"
#include "parallel.h"
#include "triangle_bvh.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

namespace scene {

namespace {
// Drops repeated entries from list[0, count), keeping the first of each in place; returns how
// many are left. The first unique entries are known to hold no repeats. For a leaf's corners: a
// few dozen, about a third of them points of their own.
std::int32_t DropRepeats(std::int32_t* list, std::int32_t count, std::int32_t unique = 0) {
  std::int32_t kept = unique;
  for (std::int32_t j = unique; j < count; ++j) {
    const std::int32_t v = list[j];
    bool listed = false;
    std::int32_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
    // Four at a time, without an early exit: which corners repeat is as good as random, so
    // a branch on it would be mispredicted often. Lanes at or past kept (entries not yet
    // dropped, or the list's padding) are masked off.
    const __m128i key = _mm_set1_epi32(v);
    int lanes = 0;
    for (; i + 4 <= kept; i += 4) {
      lanes |= _mm_movemask_epi8(
          _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(list + i)), key));
    }
    if (i < kept) {
      const int last = _mm_movemask_epi8(
          _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(list + i)), key));
      lanes |= last & ((1 << (4 * (kept - i))) - 1);
    }
    listed = lanes != 0;
#else
    for (; i < kept; ++i) listed |= list[i] == v;
#endif
    list[kept] = v;
    kept += listed ? 0 : 1;
  }
  return kept;
}
// Entries past a list's end that DropRepeats may read.
constexpr std::size_t kDropRepeatsPadding = 4;

// The lowest-numbered triangle of each point, so a radius query can list each point once.
std::vector<std::int32_t> FirstTriangleOfEachPoint(const TriangleList& triangles, std::size_t pointCount) {
  const std::int32_t count = static_cast<std::int32_t>(triangles.size());
  std::vector<std::int32_t> first;
  AssignOnHugePages(first, pointCount, count);
  for (std::int32_t i = count - 1; i >= 0; --i) {
    const std::int32_t* v = triangles.Corners(static_cast<std::size_t>(i));
    for (int k = 0; k < 3; ++k) first[v[k]] = i;
  }
  return first;
}
}  // namespace

using bvh::Box;
using bvh::FloatBox;

namespace {

// Maps centroid coordinates of one axis onto bins; works across the whole double range,
// including extents that overflow when subtracted or vanish below the normal numbers.
class BinMap {
 public:
  BinMap(double lo, double hi, int bins) : m_bins(bins) {
    double extent = hi - lo;
    if (!std::isfinite(extent)) {
      m_factor = 0.5;
    } else if (extent < 0x1p-900) {
      m_factor = 0x1p900;
    }
    m_lo = lo * m_factor;
    extent = hi * m_factor - m_lo;
    m_valid = extent > 0.0 && std::isfinite(extent);
    m_scale = m_valid ? bins / extent : 0.0;
    m_valid = m_valid && std::isfinite(m_scale);
  }
  bool Valid() const { return m_valid; }
  int Bin(double c) const {
    const double x = (c * m_factor - m_lo) * m_scale;
    if (!(x >= 0.0)) return 0;
    return x >= m_bins - 1 ? m_bins - 1 : static_cast<int>(x);
  }

 private:
  int m_bins;
  double m_factor = 1.0;
  double m_lo = 0.0;
  double m_scale = 0.0;
  bool m_valid = false;
};

// The axis along which the box is longest (halves compared, which cannot overflow).
int LongestAxis(const Box& box) {
  int axis = 0;
  for (int a = 1; a < 3; ++a) {
    if (box.hi[a] * 0.5 - box.lo[a] * 0.5 > box.hi[axis] * 0.5 - box.lo[axis] * 0.5) axis = a;
  }
  return axis;
}

}  // namespace

// 40 bytes: the build streams through millions of these.
struct TriangleBvh::BuildItem {
  FloatBox box;
  float centroid[3];
  std::int32_t triangle;
};

// The bounds of all build items: of their boxes, of their centroids and of every corner.
struct TriangleBvh::BuildBounds {
  FloatBox all;
  Box centroids;
  Box corners;
};

class TriangleBvh::Builder {
 public:
  using Item = BuildItem;
  // A child as the build returns it: its bounds and how its parent refers to it.
  struct Slot {
    FloatBox box;
    std::int32_t index = -1;
    std::int32_t count = 0;
  };
  // A range of items on its way to become a child: the bounds of its items and of their
  // centroids, its area and depth.
  struct Range {
    std::int32_t begin, end;
    FloatBox box;
    Box centroids;
    double area;
    int depth;
    std::int32_t Size() const { return end - begin; }
  };

  Builder(const Config& config, Item* items, Node* nodes, std::int32_t* parents)
      : m_config(config), m_items(items), m_nodes(nodes), m_parents(parents) {}

  // The whole tree over the items [0, count) (whose bounds are given); its root's slot.
  Slot BuildTree(std::int32_t count, const BuildBounds& bounds);
  std::int32_t NodeCount() const { return m_nodeCount.load(); }

 private:
  class Bins;
  // A range waiting to be built into child slot of node.
  struct Child {
    Range range;
    std::int32_t node;
    int slot;
  };
  // Builds the range's subtree whole, on this thread; parent is the parent node * kWidth + slot.
  Slot BuildSlot(const Range& range, std::int32_t parent);
  // Makes the inner node for range (larger than a leaf) and splits the range into its children's
  // ranges, in item order, into children (childCount of them); slots left empty are stored so.
  // Returns the node.
  std::int32_t SplitNode(const Range& range, std::int32_t parent, Child children[kWidth], int& childCount);
  // The subtrees below the top levels, as SplitTopLevels leaves them: built side by side,
  // largest first.
  void BuildSubtrees(std::vector<Child>& subtrees);
  // Splits ranges too large for one thread's subtree, level by level, until every range is small
  // enough; those are appended to subtrees.
  void SplitTopLevels(std::vector<Child> open, std::int64_t subtreeSize, std::vector<Child>& subtrees);
  void StoreSlot(std::int32_t node, int s, const Slot& slot);
  std::int32_t SplitRange(std::int32_t begin, std::int32_t end, int depth, const Box& centroids) const;
  // The range's items binned by their centroids along each axis (in pieces on several threads for
  // large ranges).
  Bins BinRange(std::int32_t begin, std::int32_t end, const BinMap maps[3], int binCount) const;
  // The cut between bins with the lowest surface-area cost: its axis and the last bin of the
  // first part (axis -1 when no cut leaves items on both sides).
  static void CheapestCut(const Bins& bins, const BinMap maps[3], int binCount, int& axis, int& bin);
  // The bounds of the range's triangles and of their centroids, in one pass (in pieces on several
  // threads for large ranges: minima and maxima, so any order gives the same).
  Range MakeRange(std::int32_t begin, std::int32_t end, int depth) const;
  static constexpr int kMostPieces = 16;
  // How many pieces a range of count items is cut into to be worked on by several threads (fewer
  // than two: none), by its size alone, so that any number of threads builds the same tree.
  int PiecesFor(std::int64_t count) const {
    const std::int64_t pieceSize = std::int64_t{std::max(m_config.parallelGrain, 1)} * 8;
    return static_cast<int>(std::min<std::int64_t>(kMostPieces, count / pieceSize));
  }
  // Where piece k of [begin, end) cut into pieces begins (piece pieces: end).
  static std::int32_t PieceStart(std::int32_t begin, std::int32_t end, int k, int pieces) {
    return static_cast<std::int32_t>(begin + std::int64_t{end - begin} * k / pieces);
  }
  // std::partition, with large ranges partitioned piece by piece on several threads and the
  // misplaced items then swapped across, also on several threads; the same result for any
  // number of threads. Returns the first item for which keep is false.
  template <class Keep>
  std::int32_t PartitionRange(std::int32_t begin, std::int32_t end, Keep keep) const;
  // The items a piecewise partition left out of place: those not kept before the split, and as
  // many kept ones after it, each side a run of intervals in item order. The i-th of one side
  // changes places with the i-th of the other.
  struct Interval {
    std::int32_t from, to;
  };
  struct Misplaced {
    Interval early[kMostPieces], late[kMostPieces];
    int earlyCount = 0, lateCount = 0;
    std::int64_t count = 0;  // items on each side
  };
  // From the pieces' starts (pieces + 1 of them) and the ends of their kept items.
  static Misplaced FindMisplaced(const std::int32_t* starts, const std::int32_t* mids, int pieces,
                                 std::int32_t split);
  // Swaps them across (on several threads when there are many).
  void SwapMisplaced(const Misplaced& misplaced) const;

  const Config& m_config;
  Item* m_items;
  Node* m_nodes;
  std::int32_t* m_parents;
  // Nodes are numbered as they are made, so a child's number is always above its parent's.
  std::atomic<std::int32_t> m_nodeCount{0};
};

TriangleBvh::Builder::Range TriangleBvh::Builder::MakeRange(std::int32_t begin, std::int32_t end,
                                                            int depth) const {
  // Grown in locals and stored once: pieces' boxes side by side would share cache lines.
  auto grow = [this](std::int32_t from, std::int32_t to, FloatBox& intoBox, Box& intoCentroids) {
#if defined(__SSE2__) || defined(_M_X64)
    // Four lanes at a time, the fourth unused, as the bins' Add does; the item first, so that of
    // equal values the one grown so far stays, as FloatBox::Grow and Box::Grow keep it.
    __m128 lo = _mm_setr_ps(intoBox.lo[0], intoBox.lo[1], intoBox.lo[2], 0.0f);
    __m128 hi = _mm_setr_ps(intoBox.hi[0], intoBox.hi[1], intoBox.hi[2], 0.0f);
    __m128d centroidLoXY = _mm_setr_pd(intoCentroids.lo[0], intoCentroids.lo[1]);
    __m128d centroidLoZ = _mm_set1_pd(intoCentroids.lo[2]);
    __m128d centroidHiXY = _mm_setr_pd(intoCentroids.hi[0], intoCentroids.hi[1]);
    __m128d centroidHiZ = _mm_set1_pd(intoCentroids.hi[2]);
    for (std::int32_t i = from; i < to; ++i) {
      const Item& item = m_items[i];
      lo = _mm_min_ps(_mm_loadu_ps(item.box.lo), lo);
      hi = _mm_max_ps(_mm_loadu_ps(item.box.hi), hi);
      // The centroid's three floats and the triangle's bits, the last lane unused.
      const __m128 centroid = _mm_loadu_ps(item.centroid);
      const __m128d xy = _mm_cvtps_pd(centroid), z = _mm_cvtps_pd(_mm_movehl_ps(centroid, centroid));
      centroidLoXY = _mm_min_pd(xy, centroidLoXY);
      centroidHiXY = _mm_max_pd(xy, centroidHiXY);
      centroidLoZ = _mm_min_sd(z, centroidLoZ);
      centroidHiZ = _mm_max_sd(z, centroidHiZ);
    }
    float los[4], his[4];
    _mm_storeu_ps(los, lo);
    _mm_storeu_ps(his, hi);
    for (int a = 0; a < 3; ++a) {
      intoBox.lo[a] = los[a];
      intoBox.hi[a] = his[a];
    }
    _mm_storeu_pd(intoCentroids.lo, centroidLoXY);
    _mm_storeu_pd(intoCentroids.hi, centroidHiXY);
    intoCentroids.lo[2] = _mm_cvtsd_f64(centroidLoZ);
    intoCentroids.hi[2] = _mm_cvtsd_f64(centroidHiZ);
#else
    FloatBox b = intoBox;
    Box c = intoCentroids;
    for (std::int32_t i = from; i < to; ++i) {
      const Item& item = m_items[i];
      b.Grow(item.box);
      c.Grow(Vec3{item.centroid[0], item.centroid[1], item.centroid[2]});
    }
    intoBox = b;
    intoCentroids = c;
#endif
  };
  Range range{begin, end, FloatBox{}, Box{}, 0.0, depth};
  const int pieces = PiecesFor(end - begin);
  if (pieces < 2) {
    grow(begin, end, range.box, range.centroids);
  } else {
    range = Reduce(
        pieces, 1, range,
        [&](std::int64_t first, std::int64_t last) {
          Range part{};
          grow(PieceStart(begin, end, static_cast<int>(first), pieces),
               PieceStart(begin, end, static_cast<int>(last), pieces), part.box, part.centroids);
          return part;
        },
        [](Range all, const Range& part) {
          all.box.Grow(part.box);
          all.centroids.Grow(part.centroids);
          return all;
        });
  }
  range.area = range.box.HalfArea();
  return range;
}

template <class Keep>
std::int32_t TriangleBvh::Builder::PartitionRange(std::int32_t begin, std::int32_t end, Keep keep) const {
  const int pieces = PiecesFor(end - begin);
  if (pieces < 2)
    return static_cast<std::int32_t>(std::partition(m_items + begin, m_items + end, keep) - m_items);
  // Each piece partitioned on its own: its kept items first, up to mids[k].
  std::int32_t starts[kMostPieces + 1];
  std::int32_t mids[kMostPieces];
  for (int k = 0; k <= pieces; ++k) starts[k] = PieceStart(begin, end, k, pieces);
  ForEachTask(pieces, [&](std::int64_t k) {
    mids[k] = static_cast<std::int32_t>(std::partition(m_items + starts[k], m_items + starts[k + 1], keep) -
                                        m_items);
  });
  std::int64_t keptCount = 0;
  for (int k = 0; k < pieces; ++k) keptCount += mids[k] - starts[k];
  const auto split = static_cast<std::int32_t>(begin + keptCount);
  SwapMisplaced(FindMisplaced(starts, mids, pieces, split));
  return split;
}

TriangleBvh::Builder::Misplaced TriangleBvh::Builder::FindMisplaced(const std::int32_t* starts,
                                                                    const std::int32_t* mids, int pieces,
                                                                    std::int32_t split) {
  Misplaced out;
  for (int k = 0; k < pieces; ++k) {
    const std::int32_t notKeptFrom = mids[k], notKeptTo = std::min(starts[k + 1], split);
    if (notKeptFrom < notKeptTo) {
      out.early[out.earlyCount++] = {notKeptFrom, notKeptTo};
      out.count += notKeptTo - notKeptFrom;
    }
    const std::int32_t keptFrom = std::max(starts[k], split), keptTo = mids[k];
    if (keptFrom < keptTo) out.late[out.lateCount++] = {keptFrom, keptTo};
  }
  assert([&] {
    std::int64_t total = 0;
    for (int k = 0; k < out.lateCount; ++k) total += out.late[k].to - out.late[k].from;
    return total == out.count;
  }());
  return out;
}

void TriangleBvh::Builder::SwapMisplaced(const Misplaced& misplaced) const {
  const Interval* early = misplaced.early;
  const Interval* late = misplaced.late;
  // The i-th item of a side: its interval and the position in it.
  auto locate = [](const Interval* intervals, std::int64_t i, int& at, std::int32_t& position) {
    at = 0;
    while (i >= intervals[at].to - intervals[at].from) {
      i -= intervals[at].to - intervals[at].from;
      ++at;
    }
    position = static_cast<std::int32_t>(intervals[at].from + i);
  };
  auto swapSpan = [&](std::int64_t first, std::int64_t last) {
    int a = 0, b = 0;
    std::int32_t pa = 0, pb = 0;
    locate(early, first, a, pa);
    locate(late, first, b, pb);
    for (std::int64_t left = last - first; left > 0;) {
      const std::int64_t run = std::min<std::int64_t>({left, early[a].to - pa, late[b].to - pb});
      std::swap_ranges(m_items + pa, m_items + pa + run, m_items + pb);
      left -= run;
      pa += static_cast<std::int32_t>(run);
      pb += static_cast<std::int32_t>(run);
      if (pa == early[a].to && left > 0) pa = early[++a].from;
      if (pb == late[b].to && left > 0) pb = late[++b].from;
    }
  };
  const std::int64_t count = misplaced.count;
  const int spans = PiecesFor(count);
  if (spans < 2) {
    if (count > 0) swapSpan(0, count);
  } else {
    ForEachTask(spans, [&](std::int64_t k) { swapSpan(count * k / spans, count * (k + 1) / spans); });
  }
}

// The bins of a surface-area split: per axis and bin, the bounds of the triangles whose centroids
// fall in it, and their number.
class TriangleBvh::Builder::Bins {
 public:
  std::int32_t count[3][kMaxBins];

  void Clear(int bins) {
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < bins; ++b) {
#if defined(__SSE2__) || defined(_M_X64)
        m_lo[a][b] = _mm_set1_ps(FLT_MAX);
        m_hi[a][b] = _mm_set1_ps(-FLT_MAX);
#else
        m_box[a][b] = FloatBox{};
#endif
        count[a][b] = 0;
      }
    }
  }
  void Add(int a, int b, const Item& item) {
#if defined(__SSE2__) || defined(_M_X64)
    // Four lanes at a time, the fourth unused (it reads the float after the three corners, still
    // inside the item): two operations instead of six. The item comes first, as std::min and
    // std::max take the bin's value when both are equal, so zeros of either sign come out as
    // FloatBox::Grow gives them.
    static_assert(offsetof(Item, box) == 0 && offsetof(Item, centroid) == sizeof(FloatBox) &&
                      sizeof(FloatBox) == 6 * sizeof(float),
                  "a float follows each item's corners");
    const float* corners = item.box.lo;
    m_lo[a][b] = _mm_min_ps(_mm_loadu_ps(corners), m_lo[a][b]);
    m_hi[a][b] = _mm_max_ps(_mm_loadu_ps(corners + 3), m_hi[a][b]);
#else
    m_box[a][b].Grow(item.box);
#endif
    ++count[a][b];
  }
  void Merge(const Bins& other, int bins) {
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < bins; ++b) {
#if defined(__SSE2__) || defined(_M_X64)
        m_lo[a][b] = _mm_min_ps(other.m_lo[a][b], m_lo[a][b]);
        m_hi[a][b] = _mm_max_ps(other.m_hi[a][b], m_hi[a][b]);
#else
        m_box[a][b].Grow(other.m_box[a][b]);
#endif
        count[a][b] += other.count[a][b];
      }
    }
  }
  FloatBox Bounds(int a, int b) const {
#if defined(__SSE2__) || defined(_M_X64)
    float lo[4], hi[4];
    _mm_storeu_ps(lo, m_lo[a][b]);
    _mm_storeu_ps(hi, m_hi[a][b]);
    FloatBox box;
    for (int k = 0; k < 3; ++k) {
      box.lo[k] = lo[k];
      box.hi[k] = hi[k];
    }
    return box;
#else
    return m_box[a][b];
#endif
  }

 private:
#if defined(__SSE2__) || defined(_M_X64)
  __m128 m_lo[3][kMaxBins];
  __m128 m_hi[3][kMaxBins];
#else
  FloatBox m_box[3][kMaxBins];
#endif
};

TriangleBvh::Builder::Bins TriangleBvh::Builder::BinRange(std::int32_t begin, std::int32_t end,
                                                          const BinMap maps[3], int binCount) const {
  auto fill = [&](Bins& into, std::int32_t from, std::int32_t to) {
    // Two sets of bins, the items taking turns: neighbouring items often fall in the same bins,
    // and with one set each would wait for the last one's update to be stored. (Minima, maxima
    // and counts: merged, the same bins.)
    Bins other;
    other.Clear(binCount);
    std::int32_t i = from;
    for (; i + 1 < to; i += 2) {
      const Item& first = m_items[i];
      const Item& second = m_items[i + 1];
      for (int a = 0; a < 3; ++a) {
        into.Add(a, maps[a].Bin(first.centroid[a]), first);
        other.Add(a, maps[a].Bin(second.centroid[a]), second);
      }
    }
    if (i < to) {
      for (int a = 0; a < 3; ++a) into.Add(a, maps[a].Bin(m_items[i].centroid[a]), m_items[i]);
    }
    into.Merge(other, binCount);
  };
  Bins all;
  all.Clear(binCount);
  const int pieces = PiecesFor(end - begin);
  if (pieces < 2) {
    fill(all, begin, end);
    return all;
  }
  const std::unique_ptr<Bins[]> parts(new Bins[pieces]);
  ForEachTask(pieces, [&](std::int64_t k) {
    const int piece = static_cast<int>(k);
    parts[k].Clear(binCount);
    fill(parts[k], PieceStart(begin, end, piece, pieces), PieceStart(begin, end, piece + 1, pieces));
  });
  for (int k = 0; k < pieces; ++k) all.Merge(parts[k], binCount);
  return all;
}

void TriangleBvh::Builder::CheapestCut(const Bins& binned, const BinMap maps[3], int binCount, int& bestAxis,
                                       int& bestBin) {
  FloatBox bins[3][kMaxBins];
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < binCount; ++b) bins[a][b] = binned.Bounds(a, b);
  }
  const auto& binCounts = binned.count;
  double bestCost = std::numeric_limits<double>::infinity();
  bestAxis = -1;
  bestBin = -1;
  for (int a = 0; a < 3; ++a) {
    if (!maps[a].Valid()) continue;
    double rightArea[kMaxBins];
    std::int32_t rightCount[kMaxBins];
    FloatBox acc;
    std::int32_t n = 0;
    for (int b = binCount - 1; b > 0; --b) {
      acc.Grow(bins[a][b]);
      n += binCounts[a][b];
      rightArea[b] = acc.HalfArea();
      rightCount[b] = n;
    }
    acc = FloatBox{};
    n = 0;
    for (int b = 0; b < binCount - 1; ++b) {
      acc.Grow(bins[a][b]);
      n += binCounts[a][b];
      if (n == 0 || rightCount[b + 1] == 0) continue;
      const double cost = acc.HalfArea() * n + rightArea[b + 1] * rightCount[b + 1];
      if (cost < bestCost) {
        bestCost = cost;
        bestAxis = a;
        bestBin = b;
      }
    }
  }
}

std::int32_t TriangleBvh::Builder::SplitRange(std::int32_t begin, std::int32_t end, int depth,
                                              const Box& centroids) const {
  const int binCount = std::clamp(m_config.binCount, 2, kMaxBins);
  if (depth < m_config.maxSahDepth && end - begin < m_config.sahMinimumRange) {
    // Small ranges: halve the longest side of the centroids' bounds, one pass instead of binning.
    const int axis = LongestAxis(centroids);
    const BinMap halves(centroids.lo[axis], centroids.hi[axis], 2);
    if (halves.Valid()) {
      auto it = std::partition(m_items + begin, m_items + end,
                               [&](const Item& item) { return halves.Bin(item.centroid[axis]) == 0; });
      const std::int32_t mid = static_cast<std::int32_t>(it - m_items);
      if (mid > begin && mid < end) return mid;
    }
  } else if (depth < m_config.maxSahDepth) {
    // The cheapest binned surface-area split over the three axes, all binned in one pass.
    const BinMap maps[3] = {BinMap(centroids.lo[0], centroids.hi[0], binCount),
                            BinMap(centroids.lo[1], centroids.hi[1], binCount),
                            BinMap(centroids.lo[2], centroids.hi[2], binCount)};
    int bestAxis = -1, bestBin = -1;
    CheapestCut(BinRange(begin, end, maps, binCount), maps, binCount, bestAxis, bestBin);
    if (bestAxis >= 0) {
      const int a = bestAxis;
      const BinMap& map = maps[a];
      const std::int32_t mid =
          PartitionRange(begin, end, [&](const Item& item) { return map.Bin(item.centroid[a]) <= bestBin; });
      if (mid > begin && mid < end) return mid;
    }
  }
  // No useful split by area (all centroids together, or too deep): halve by count.
  const int axis = LongestAxis(centroids);
  const std::int32_t mid = begin + (end - begin) / 2;
  std::nth_element(m_items + begin, m_items + mid, m_items + end, [axis](const Item& l, const Item& r) {
    if (l.centroid[axis] != r.centroid[axis]) return l.centroid[axis] < r.centroid[axis];
    return l.triangle < r.triangle;
  });
  return mid;
}

void TriangleBvh::Builder::StoreSlot(std::int32_t node, int s, const Slot& slot) {
  Node& into = m_nodes[node];
  bvh::StoreBox(slot.box, into.lo[s], into.hi[s]);
  into.index[s] = slot.index;
  into.count[s] = slot.count;
}

std::int32_t TriangleBvh::Builder::SplitNode(const Range& range, std::int32_t parent, Child children[kWidth],
                                             int& childCount) {
  const std::int32_t nodeIndex = m_nodeCount.fetch_add(1);
  m_parents[nodeIndex] = parent;
  // Split in two, then keep splitting the part with the largest surface until there are kWidth
  // parts or none is larger than a leaf: the binary tree's levels, collapsed two at a time.
  Range ranges[kWidth];
  int rangeCount = 1;
  ranges[0] = range;
  while (rangeCount < kWidth) {
    int pick = -1;
    for (int r = 0; r < rangeCount; ++r) {
      if (ranges[r].Size() <= m_config.maxLeafSize) continue;
      if (pick < 0 || ranges[r].area > ranges[pick].area) pick = r;
    }
    if (pick < 0) break;
    const Range whole = ranges[pick];
    const std::int32_t mid = SplitRange(whole.begin, whole.end, whole.depth, whole.centroids);
    // Keep the parts in item order so each leaf's triangles stay contiguous.
    for (int r = rangeCount; r > pick + 1; --r) ranges[r] = ranges[r - 1];
    ranges[pick] = MakeRange(whole.begin, mid, whole.depth + 1);
    ranges[pick + 1] = MakeRange(mid, whole.end, whole.depth + 1);
    ++rangeCount;
  }
  for (int r = 0; r < rangeCount; ++r) children[r] = Child{ranges[r], nodeIndex, r};
  childCount = rangeCount;
  for (int r = rangeCount; r < kWidth; ++r) {
    Node& node = m_nodes[nodeIndex];
    bvh::StoreEmpty(node.lo[r], node.hi[r]);
    node.index[r] = -1;
    node.count[r] = 0;
  }
  return nodeIndex;
}

TriangleBvh::Builder::Slot TriangleBvh::Builder::BuildSlot(const Range& range, std::int32_t parent) {
  if (range.Size() <= m_config.maxLeafSize) return Slot{range.box, range.begin, range.Size()};
  Child children[kWidth];
  int childCount = 0;
  const std::int32_t nodeIndex = SplitNode(range, parent, children, childCount);
  for (int c = 0; c < childCount; ++c)
    StoreSlot(nodeIndex, children[c].slot,
              BuildSlot(children[c].range, kWidth * nodeIndex + children[c].slot));
  return Slot{range.box, nodeIndex, 0};
}

void TriangleBvh::Builder::SplitTopLevels(std::vector<Child> open, std::int64_t subtreeSize,
                                          std::vector<Child>& subtrees) {
  std::vector<Child> next, alone, together, found;
  std::vector<int> foundCounts;
  while (!open.empty()) {
    // Ranges are split side by side, one a thread; while there are fewer than threads, one large
    // enough to be cut into pieces is split on every core instead, one after another. (Side by
    // side as soon as there are enough: BM_MeshBuild/1M 540 -> 465 ms, six cores, busy machine.)
    alone.clear();
    together.clear();
    for (const Child& child : open) {
      if (child.range.Size() <= subtreeSize || child.range.Size() <= m_config.maxLeafSize) {
        subtrees.push_back(child);
      } else {
        (PiecesFor(child.range.Size()) >= 2 ? alone : together).push_back(child);
      }
    }
    if (alone.size() + together.size() >= static_cast<std::size_t>(TeamSize())) {
      together.insert(together.end(), alone.begin(), alone.end());
      alone.clear();
    }
    // Each split child's own children, kWidth places apiece.
    found.assign(kWidth * (alone.size() + together.size()), Child{});
    foundCounts.assign(alone.size() + together.size(), 0);
    auto split = [&](const Child& child, std::size_t k) {
      const std::int32_t node =
          SplitNode(child.range, kWidth * child.node + child.slot, &found[kWidth * k], foundCounts[k]);
      StoreSlot(child.node, child.slot, Slot{child.range.box, node, 0});
    };
    for (std::size_t k = 0; k < alone.size(); ++k) split(alone[k], k);
    ForEachTask(static_cast<std::int64_t>(together.size()),
                [&](std::int64_t k) { split(together[k], alone.size() + static_cast<std::size_t>(k)); });
    next.clear();
    for (std::size_t k = 0; k < foundCounts.size(); ++k)
      next.insert(next.end(), found.begin() + kWidth * k, found.begin() + kWidth * k + foundCounts[k]);
    open.swap(next);
  }
}

void TriangleBvh::Builder::BuildSubtrees(std::vector<Child>& subtrees) {
  std::stable_sort(subtrees.begin(), subtrees.end(),
                   [](const Child& l, const Child& r) { return l.range.Size() > r.range.Size(); });
  ForEachTask(static_cast<std::int64_t>(subtrees.size()), [&](std::int64_t k) {
    const Child& child = subtrees[k];
    StoreSlot(child.node, child.slot, BuildSlot(child.range, kWidth * child.node + child.slot));
  });
}

TriangleBvh::Builder::Slot TriangleBvh::Builder::BuildTree(std::int32_t count, const BuildBounds& bounds) {
  const Range all{0, count, bounds.all, bounds.centroids, bounds.all.HalfArea(), 0};
  // The team costs more than it saves below a few parallel grains.
  if (count <= m_config.maxLeafSize || count < std::int64_t{m_config.parallelGrain} * 8 || TeamSize() == 1)
    return BuildSlot(all, -1);
  Child children[kWidth];
  int childCount = 0;
  const std::int32_t root = SplitNode(all, -1, children, childCount);
  std::vector<Child> subtrees;
  const std::int64_t subtreeSize =
      std::max<std::int64_t>(m_config.parallelGrain, count / (kTuning.bvhSubtreesPerThread * TeamSize()));
  SplitTopLevels(std::vector<Child>(children, children + childCount), subtreeSize, subtrees);
  BuildSubtrees(subtrees);
  return Slot{all.box, root, 0};
}

TriangleBvh::TriangleBvh(const std::vector<Vec3>& positions, const TriangleList& triangles)
    : TriangleBvh(positions, triangles, Config{}) {}

TriangleBvh::TriangleBvh(const std::vector<Vec3>& positions, const TriangleList& triangles,
                         const Config& config)
    : m_config(config) {
  // The build: one item per triangle (its bounds and centroid), the tree over the items, each
  // leaf's points, then the refit's scratch.
  m_config.maxLeafSize = std::max(1, m_config.maxLeafSize);
  if (triangles.size() > kMaxTriangles) {
    throw MeshError("the mesh has " + std::to_string(triangles.size()) + " triangles; at most " +
                    std::to_string(kMaxTriangles) + " can be searched");
  }
  m_triangles = triangles;
  AssignOnHugePages(m_triangleSlot, triangles.size());
  if (triangles.empty()) return;
  // Raw storage, each item made in place by MakeBuildItems: constructing them first would write
  // every page once more, on one thread.
  const std::size_t itemBytes = triangles.size() * sizeof(BuildItem);
  std::unique_ptr<unsigned char[]> itemStorage(new unsigned char[itemBytes + 64]);
  BuildItem* items = reinterpret_cast<BuildItem*>((reinterpret_cast<std::uintptr_t>(itemStorage.get()) + 63) &
                                                  ~std::uintptr_t{63});
  AdviseHugePages(items, itemBytes);

  const BuildBounds bounds = MakeBuildItems(positions, items);
  m_magnitude = bounds.corners.Magnitude();
  BuildNodes(items, bounds);
  ListLeafPoints(positions.size(), items);
  PrepareRefit();
}

TriangleBvh::BuildBounds TriangleBvh::MakeBuildItems(const std::vector<Vec3>& positions,
                                                     BuildItem* items) const {
  // In pieces on every core (the bounds are minima and maxima: any order gives the same).
  const std::int64_t count = static_cast<std::int64_t>(m_triangles.size());
  const std::int64_t pieces = kTuning.bvhItemPieces;
  auto makePieces = [&](std::int64_t firstPiece, std::int64_t endPiece) {
    BuildBounds mine;
    const std::int64_t end = count * endPiece / pieces;
    for (std::int64_t i = count * firstPiece / pieces; i < end; ++i) {
      Box box;
      const std::int32_t* v = m_triangles.Corners(static_cast<std::size_t>(i));
      for (int k = 0; k < 3; ++k) box.Grow(positions[v[k]]);
      FloatBox bounds;
      bounds.Grow(box);
      // Halves first, so corners near the ends of the range give a finite midpoint (never NaN,
      // though beyond the float range it becomes infinite).
      float centroid[3];
      for (int a = 0; a < 3; ++a) centroid[a] = static_cast<float>(box.lo[a] * 0.5 + box.hi[a] * 0.5);
      new (&items[i])
          BuildItem{bounds, {centroid[0], centroid[1], centroid[2]}, static_cast<std::int32_t>(i)};
      mine.all.Grow(bounds);
      mine.centroids.Grow(Vec3{centroid[0], centroid[1], centroid[2]});
      mine.corners.Grow(box);
    }
    return mine;
  };
  auto join = [](BuildBounds a, const BuildBounds& b) {
    a.all.Grow(b.all);
    a.centroids.Grow(b.centroids);
    a.corners.Grow(b.corners);
    return a;
  };
  return Reduce(pieces, 1, BuildBounds{}, makePieces, join);
}

void TriangleBvh::BuildNodes(BuildItem* items, const BuildBounds& bounds) {
  // At most one inner node per triangle; storage is claimed as the build touches it, and the
  // nodes are built in place.
  const std::size_t bound = m_triangles.size() + 1;
  m_nodes.reserve(bound);
  AdviseHugePages(m_nodes.data(), bound * sizeof(Node));
  m_nodes.resize(bound);
  std::unique_ptr<std::int32_t[]> parents(new std::int32_t[bound]);
  Builder builder(m_config, items, m_nodes.data(), parents.get());
  const Builder::Slot root = builder.BuildTree(static_cast<std::int32_t>(m_triangles.size()), bounds);
  if (root.count > 0) {
    // Few enough triangles for one leaf: a root holding just that leaf.
    Node node{};
    bvh::StoreBox(root.box, node.lo[0], node.hi[0]);
    node.index[0] = root.index;
    node.count[0] = root.count;
    for (int s = 1; s < kWidth; ++s) {
      bvh::StoreEmpty(node.lo[s], node.hi[s]);
      node.index[s] = -1;
    }
    m_nodes.resize(1);
    m_nodes[0] = node;
    m_parent.assign(1, -1);
  } else {
    m_nodes.resize(static_cast<std::size_t>(builder.NodeCount()));
    m_parent.assign(parents.get(), parents.get() + m_nodes.size());
  }
}

void TriangleBvh::ListLeafPoints(std::size_t pointCount, BuildItem* items) {
  m_leaf.reserve(m_triangles.size());
  AdviseHugePages(m_leaf.data(), m_leaf.capacity() * sizeof(LeafTriangle));
  m_leaf.resize(m_triangles.size());  // every entry is written by GatherLeafPoints
  m_leafPointStarts.assign(kWidth * m_nodes.size() + 1, 0);
  m_leafOwnedCounts.assign(kWidth * m_nodes.size(), 0);
  GatherLeafPoints(items, FirstTriangleOfEachPoint(m_triangles, pointCount));
  PackLeafPoints(items);
}

void TriangleBvh::GatherLeafPoints(BuildItem* items, const std::vector<std::int32_t>& firstTriangle) {
  // Leaf by leaf, each node's on one thread: the leaf entries, every triangle's slot, and the
  // leaf's points. Until all are counted and can be packed, each leaf's points are kept where
  // its triangles' build items were (read just before, and room for three points a triangle,
  // the most a leaf can have): no fresh memory, whose first writes would fault.
  static_assert(sizeof(BuildItem) >= 3 * sizeof(std::int32_t), "a leaf's points fit in its items");
  ForEachIndex(
      static_cast<std::int64_t>(m_nodes.size()),
      [&](std::int64_t n) {
        const Node& node = m_nodes[n];
        for (int s = 0; s < kWidth; ++s) {
          const std::int32_t slot = static_cast<std::int32_t>(kWidth * n + s);
          if (node.count[s] == 0) continue;
          // The owned corners (of their point's lowest-numbered triangle) and, after room for
          // all, every corner; then the repeats dropped, the owned ones first. The corners'
          // loads (which miss the cache) are all under way before anything waits on them.
          thread_local std::vector<std::int32_t> scratch;
          const std::int32_t corners = 3 * node.count[s];
          if (scratch.size() < 2 * static_cast<std::size_t>(corners) + kDropRepeatsPadding)
            scratch.resize(2 * static_cast<std::size_t>(corners) + kDropRepeatsPadding);
          std::int32_t* points = scratch.data();
          std::int32_t* all = points + corners;
          std::int32_t owned = 0;
          for (std::int32_t i = node.index[s]; i < node.index[s] + node.count[s]; ++i) {
            const std::int32_t tri = items[i].triangle;
            const std::int32_t* v = m_triangles.Corners(static_cast<std::size_t>(tri));
            for (int k = 0; k < 3; ++k) {
              points[owned] = v[k];
              owned += firstTriangle[v[k]] == tri ? 1 : 0;
              all[3 * (i - node.index[s]) + k] = v[k];
            }
            m_leaf[i] = {tri};
            m_triangleSlot[tri] = slot;
          }
          owned = DropRepeats(points, owned);
          std::copy(all, all + corners, points + owned);
          const std::int32_t found = DropRepeats(points, owned + corners, owned);
          m_leafPointStarts[slot + 1] = found;
          m_leafOwnedCounts[slot] = owned;
          std::memcpy(static_cast<void*>(items + node.index[s]), points, found * sizeof(std::int32_t));
        }
      },
      kTuning.bvhLeafNodes);
}

void TriangleBvh::PackLeafPoints(const BuildItem* items) {
  for (std::size_t slot = 0; slot + 1 < m_leafPointStarts.size(); ++slot)
    m_leafPointStarts[slot + 1] += m_leafPointStarts[slot];
  ResizeOnHugePages(m_leafPoints, static_cast<std::size_t>(m_leafPointStarts.back()));
  ForEachIndex(
      static_cast<std::int64_t>(m_nodes.size()),
      [&](std::int64_t n) {
        for (int s = 0; s < kWidth; ++s) {
          if (m_nodes[n].count[s] == 0) continue;
          const std::int32_t slot = static_cast<std::int32_t>(kWidth * n + s);
          std::memcpy(m_leafPoints.data() + m_leafPointStarts[slot],
                      static_cast<const void*>(items + m_nodes[n].index[s]),
                      (m_leafPointStarts[slot + 1] - m_leafPointStarts[slot]) * sizeof(std::int32_t));
        }
      },
      kTuning.bvhLeafNodes);
}

void TriangleBvh::PrepareRefit() {
  AssignOnHugePages(m_queued, m_nodes.size());
  AssignOnHugePages(m_changed, m_nodes.size());
  AssignOnHugePages(m_dirtyLeaves, m_nodes.size());
  // Parents come before their children, so one pass gives every node's depth.
  AssignOnHugePages(m_depth, m_nodes.size());
  std::uint16_t deepest = 0;
  for (std::size_t n = 1; n < m_nodes.size(); ++n) {
    m_depth[n] = static_cast<std::uint16_t>(m_depth[static_cast<std::size_t>(m_parent[n] / kWidth)] + 1);
    deepest = std::max(deepest, m_depth[n]);
  }
  m_refitLevels.assign(static_cast<std::size_t>(deepest) + 1, {});
}

}  // namespace scene
