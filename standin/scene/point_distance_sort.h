// Sorting radius-query results nearest first, ties by point index, in time linear in their
// number: a comparison sort of ten thousand results costs more than finding them.
#pragma once

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mesh.h"

namespace scene {

namespace detail {

inline bool NearerFirst(const PointDistance& a, const PointDistance& b) {
  return a.distance != b.distance ? a.distance < b.distance : a.point < b.point;
}

// A 32-bit key that never orders two distances the wrong way round: the distance rounded to
// float (rounding keeps order, though it may make neighbours equal), its bit pattern read as an
// unsigned integer, which grows with the value for non-negative floats (-0 taken as +0).
inline std::uint32_t DistanceKey(double distance) {
  // Beyond the float range every distance shares the key of infinity.
  const float f = distance > FLT_MAX ? HUGE_VALF : static_cast<float>(distance) + 0.0f;
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

}  // namespace detail

// Below this many results a comparison sort is faster than the digit passes.
constexpr std::size_t kRadixSortMinimum = 128;
// Below this many results, four passes of 8-bit digits beat three of 11 bits: clearing and
// summing 2048 counters a pass costs more than a brush's few hundred results.
constexpr std::size_t kWideDigitMinimum = 2048;

namespace detail {

// Least significant digit first, each pass stable: kPasses digits of kDigitBits order the
// 32-bit keys, and a pass whose digit is the same for every item is skipped.
template <int kDigitBits, int kPasses>
void RadixSortByDistanceKey(std::vector<PointDistance>& items, std::vector<PointDistance>& scratch) {
  static_assert(kDigitBits * kPasses >= 32, "the digits must cover the key");
  const std::size_t n = items.size();
  constexpr std::uint32_t kBuckets = 1u << kDigitBits;
  std::array<std::array<std::uint32_t, kBuckets>, kPasses> counts{};
  for (const PointDistance& item : items) {
    const std::uint32_t key = DistanceKey(item.distance);
    for (int p = 0; p < kPasses; ++p) ++counts[p][(key >> (p * kDigitBits)) & (kBuckets - 1)];
  }
  scratch.resize(n);
  PointDistance* from = items.data();
  PointDistance* to = scratch.data();
  for (int p = 0; p < kPasses; ++p) {
    std::array<std::uint32_t, kBuckets>& count = counts[p];
    const int shift = p * kDigitBits;
    if (count[(DistanceKey(from[0].distance) >> shift) & (kBuckets - 1)] == n) continue;
    std::uint32_t offset = 0;
    for (std::uint32_t& c : count) {
      const std::uint32_t here = c;
      c = offset;
      offset += here;
    }
    for (std::size_t i = 0; i < n; ++i) {
      to[count[(DistanceKey(from[i].distance) >> shift) & (kBuckets - 1)]++] = from[i];
    }
    std::swap(from, to);
  }
  if (from != items.data()) std::copy(from, from + n, items.data());
}

}  // namespace detail

// Sorts by distance, then point index: the same order as std::sort with that comparison.
// Distances must be non-negative and not NaN (what a radius query produces). scratch is reused
// across calls so a stroke allocates nothing once it has seen its largest dab.
inline void SortNearestFirst(std::vector<PointDistance>& items, std::vector<PointDistance>& scratch) {
  const std::size_t n = items.size();
  if (n < kRadixSortMinimum) {
    std::sort(items.begin(), items.end(), detail::NearerFirst);
    return;
  }
  if (n < kWideDigitMinimum) {
    detail::RadixSortByDistanceKey<8, 4>(items, scratch);
  } else {
    detail::RadixSortByDistanceKey<11, 3>(items, scratch);
  }
  // Items with equal keys (equal distances, or distances a float cannot tell apart) are rare
  // and come in short runs: put each run in the exact order.
  for (std::size_t i = 0; i < n;) {
    const std::uint32_t key = detail::DistanceKey(items[i].distance);
    std::size_t j = i + 1;
    while (j < n && detail::DistanceKey(items[j].distance) == key) ++j;
    if (j - i > 1) {
      std::sort(items.begin() + static_cast<std::ptrdiff_t>(i), items.begin() + static_cast<std::ptrdiff_t>(j),
                detail::NearerFirst);
    }
    i = j;
  }
}

}  // namespace scene
