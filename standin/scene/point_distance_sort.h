// Sorting radius-query results nearest first, ties by point index, in time linear in their
// number: a comparison sort of ten thousand results costs more than finding them.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "mesh.h"
#include "parallel.h"
#include "uninitialized_vector.h"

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

// Many results sorted on the team, in the order SortNearestFirst gives. Each thread lists the
// results it finds, each with its distance range, one of kRanges equal shares of [0, radius^2]
// by squared distance (the disc a brush covers on a surface fills them about evenly); each list
// is then put in range order, a list a thread, and each range's parts of every list sorted
// together on one thread. A range only grows with the distance, so the ranges in turn, each
// sorted, are the whole order.
class TeamDistanceSort {
 public:
  static constexpr std::uint32_t kRanges = 64;
  struct Entry {
    std::int32_t point;
    std::uint32_t range;
    double distance;
  };

  // One thread's results. A cache line of its own: threads filling lists side by side would
  // fight over the line.
  class alignas(64) List {
   public:
    // Where to write up to count more results: Put them there, then End at the position reached.
    // (A write to the next place in the list, not to a place that hangs on the distance: the
    // loop need not wait for each distance's square root before it goes on.)
    Entry* Room(std::size_t count) {
      if (m_items.size() < m_count + count) m_items.resize(std::max(2 * m_items.size(), m_count + count));
      return m_items.data() + m_count;
    }
    void Put(Entry*& at, std::int32_t point, double distance) const {
      // Rounding is monotonic, so the range is too; a product past the last range (or NaN, from
      // a squared distance beyond the double range times a scale of zero) takes the last.
      const double x = distance * distance * m_scale;
      *at++ = {point, x < static_cast<double>(kRanges) ? static_cast<std::uint32_t>(x) : kRanges - 1,
               distance};
    }
    void End(const Entry* at) { m_count = static_cast<std::size_t>(at - m_items.data()); }

   private:
    friend class TeamDistanceSort;
    // The entries copied into m_ordered range by range, range r's from m_starts[r]. Two sets of
    // counts, taken in turn: results in a row mostly share a range, and one count bumped again
    // and again waits for itself.
    void OrderByRange() {
      std::size_t counts[2][kRanges] = {};
      const Entry* items = m_items.data();
      std::size_t i = 0;
      for (; i + 1 < m_count; i += 2) {
        ++counts[0][items[i].range];
        ++counts[1][items[i + 1].range];
      }
      if (i < m_count) ++counts[0][items[i].range];
      std::size_t next[kRanges];
      m_starts[0] = 0;
      for (std::uint32_t r = 0; r < kRanges; ++r) {
        next[r] = m_starts[r];
        m_starts[r + 1] = m_starts[r] + counts[0][r] + counts[1][r];
      }
      m_ordered.resize(m_count);
      for (i = 0; i < m_count; ++i) m_ordered[next[items[i].range]++] = items[i];
    }

    UninitializedVector<Entry> m_items;  // their room kept from query to query
    UninitializedVector<Entry> m_ordered;
    std::size_t m_count = 0;
    double m_scale = 0.0;
    std::size_t m_starts[kRanges + 1] = {};
  };

  // Empty lists, one for each thread of the team, for results at most radius away.
  void Begin(double radius) {
    m_lists.resize(static_cast<std::size_t>(TeamSize()));
    const double scale = static_cast<double>(kRanges) / (radius * radius);
    for (List& list : m_lists) {
      list.m_count = 0;
      list.m_scale = scale;
    }
  }
  // The list of thread (numbered as ForEachRange numbers them).
  List& ListOf(int thread) { return m_lists[static_cast<std::size_t>(thread)]; }
  // Results in all lists.
  std::size_t Count() const {
    std::size_t count = 0;
    for (const List& list : m_lists) count += list.m_count;
    return count;
  }

  // Every list's results, in order, into out; then finish(first, last) over each range's results
  // on the thread that sorted them.
  template <class Finish>
  void Sort(std::vector<PointDistance>& out, Finish&& finish) {
    // Each list put in range order on its own thread (where it was mostly filled, so mostly in
    // that thread's cache).
    ForEachIndex(
        static_cast<std::int64_t>(m_lists.size()),
        [&](std::int64_t t) { m_lists[static_cast<std::size_t>(t)].OrderByRange(); }, LoopGrain{2, 1});
    std::size_t total = 0;
    for (std::uint32_t r = 0; r < kRanges; ++r) {
      m_rangeStarts[r] = total;
      for (const List& list : m_lists) total += list.m_starts[r + 1] - list.m_starts[r];
    }
    m_rangeStarts[kRanges] = total;
    out.resize(total);
    ForEachIndex(
        kRanges,
        [&](std::int64_t r) {
          // The range's parts of every list, side by side.
          thread_local UninitializedVector<Entry> gathered;
          gathered.resize(m_rangeStarts[r + 1] - m_rangeStarts[r]);
          Entry* at = gathered.data();
          for (const List& list : m_lists) {
            at = std::copy(list.m_ordered.data() + list.m_starts[r],
                           list.m_ordered.data() + list.m_starts[r + 1], at);
          }
          PointDistance* first = out.data() + m_rangeStarts[r];
          PointDistance* last = out.data() + m_rangeStarts[r + 1];
          SortRange(gathered.data(), first, last);
          finish(first, last);
        },
        LoopGrain{2, 1});
  }

 private:
  // The entries in sorted into [out, end): in kBucketsPerEntry buckets an entry, each an equal
  // share of [nearest, farthest], then each bucket sorted.
  static void SortRange(const Entry* in, PointDistance* out, PointDistance* end) {
    const std::size_t count = static_cast<std::size_t>(end - out);
    if (count == 0) return;
    double nearest = in[0].distance;
    double farthest = in[0].distance;
    for (std::size_t i = 1; i < count; ++i) {
      nearest = std::min(nearest, in[i].distance);
      farthest = std::max(farthest, in[i].distance);
    }
    const std::size_t bucketCount = kBucketsPerEntry * count;
    const double scale = static_cast<double>(bucketCount) / (farthest - nearest);
    // Few entries, or all at one distance: a comparison sort.
    if (count < kBucketSortMinimum || !(farthest > nearest) || !std::isfinite(scale)) {
      for (std::size_t i = 0; i < count; ++i) out[i] = {in[i].point, -1, in[i].distance};
      detail::SortBucket(out, end);
      return;
    }
    // Per thread: the helpers keep theirs from query to query.
    thread_local std::vector<std::uint32_t> buckets, starts;
    const std::uint32_t last = static_cast<std::uint32_t>(bucketCount - 1);
    buckets.resize(count);
    starts.assign(bucketCount + 1, 0);
    std::uint32_t fullest = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint32_t b = std::min(last, static_cast<std::uint32_t>((in[i].distance - nearest) * scale));
      buckets[i] = b;
      fullest = std::max(fullest, ++starts[b + 1]);
    }
    for (std::size_t b = 1; b <= bucketCount; ++b) starts[b] += starts[b - 1];
    for (std::size_t i = 0; i < count; ++i) out[starts[buckets[i]]++] = {in[i].point, -1, in[i].distance};
    // An entry is out of place only within its bucket: with a few a bucket, one insertion pass
    // over the whole range moves the few that are a step or two, and its tests mostly pass (a
    // pass per bucket would branch on every bucket's size).
    if (fullest <= kInsertionPassBucket) {
      detail::InsertionSort(out, end);
      return;
    }
    std::uint32_t begin = 0;
    for (std::size_t b = 0; b < bucketCount; ++b) {
      const std::uint32_t stop = starts[b];
      if (stop - begin > 1) detail::SortBucket(out + begin, out + stop);
      begin = stop;
    }
  }
  // Four buckets an entry leave few of them sharing one (a brush's range fills its share of
  // distances about evenly), so few are out of place for the insertion pass: the sort of the
  // large query's 9,100 results (BM_RadiusQueryLarge's, on one thread) 3-5% cheaper than with one
  // an entry (110 against 115 us on the shared build machine).
  static constexpr std::size_t kBucketsPerEntry = 4;
  static constexpr std::uint32_t kInsertionPassBucket = 16;

  std::vector<List> m_lists;
  std::size_t m_rangeStarts[kRanges + 1] = {};
};

}  // namespace scene
