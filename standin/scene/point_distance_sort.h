// Sorting radius-query results nearest first, ties by point index, in time linear in their
// number: a comparison sort of ten thousand results costs more than finding them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "mesh.h"
#include "parallel.h"

namespace scene {

namespace detail {

inline bool NearerFirst(const PointDistance& a, const PointDistance& b) {
  return a.distance != b.distance ? a.distance < b.distance : a.point < b.point;
}

inline void InsertionSort(PointDistance* first, PointDistance* last) {
  for (PointDistance* i = first + 1; i < last; ++i) {
    const PointDistance item = *i;
    PointDistance* j = i;
    for (; j > first && NearerFirst(item, j[-1]); --j) *j = j[-1];
    *j = item;
  }
}

// Exact order within one bucket.
inline void SortBucket(PointDistance* first, PointDistance* last) {
  if (last - first > 16) {
    std::sort(first, last, NearerFirst);
  } else {
    InsertionSort(first, last);
  }
}

}  // namespace detail

// Below this many results a comparison sort is faster than counting them into buckets.
constexpr std::size_t kBucketSortMinimum = 64;

// Storage a sort reuses from one call to the next, so a stroke allocates nothing once it has
// seen its largest dab.
struct DistanceSortScratch {
  std::vector<PointDistance> items;
  std::vector<std::uint32_t> buckets;  // per item
  std::vector<std::uint32_t> starts;   // per bucket
};

// Sorts by distance, then point index: the same order as std::sort with that comparison.
// Distances must be non-negative and not NaN (what a radius query produces).
//
// As many buckets as items, each covering an equal share of [0, largest distance]: a bucket
// number only grows with the distance (rounding is monotonic), so sorting each bucket gives the
// whole order. A brush's results leave a few items in a bucket (on a regular mesh, points at
// nearly equal distances share one), which a short insertion sort orders.
inline void SortNearestFirst(std::vector<PointDistance>& items, DistanceSortScratch& scratch) {
  const std::size_t n = items.size();
  if (n < kBucketSortMinimum) {
    std::sort(items.begin(), items.end(), detail::NearerFirst);
    return;
  }
  double largest = 0.0;
  for (const PointDistance& item : items) largest = std::max(largest, item.distance);
  const double scale = static_cast<double>(n) / largest;
  // All at zero, or extremes whose scale overflows: an ordinary sort, which such input rarely needs.
  if (!(largest > 0.0) || !std::isfinite(scale) || !std::isfinite(largest)) {
    std::sort(items.begin(), items.end(), detail::NearerFirst);
    return;
  }
  const std::uint32_t last = static_cast<std::uint32_t>(n - 1);
  scratch.buckets.resize(n);
  scratch.starts.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    // At most about n; the distance times a finite scale is finite.
    const std::uint32_t bucket = std::min(last, static_cast<std::uint32_t>(items[i].distance * scale));
    scratch.buckets[i] = bucket;
    ++scratch.starts[bucket + 1];
  }
  for (std::size_t b = 1; b <= n; ++b) scratch.starts[b] += scratch.starts[b - 1];
  scratch.items.resize(n);
  PointDistance* out = scratch.items.data();
  // Each start moves on to the next bucket's as its bucket fills.
  for (std::size_t i = 0; i < n; ++i) out[scratch.starts[scratch.buckets[i]]++] = items[i];
  // The buckets are apart, so many results sort theirs on several threads, in runs of buckets.
  const std::int64_t runs = static_cast<std::int64_t>(n) >= kTuning.bucketSortResults ? 64 : 1;
  ForEachIndex(
      runs,
      [&](std::int64_t run) {
        const std::size_t first = n * static_cast<std::size_t>(run) / static_cast<std::size_t>(runs);
        const std::size_t stop = n * static_cast<std::size_t>(run + 1) / static_cast<std::size_t>(runs);
        std::uint32_t begin = first == 0 ? 0 : scratch.starts[first - 1];
        for (std::size_t b = first; b < stop; ++b) {
          const std::uint32_t end = scratch.starts[b];
          if (end - begin > 1) detail::SortBucket(out + begin, out + end);
          begin = end;
        }
      },
      2);
  items.swap(scratch.items);
}

}  // namespace scene
