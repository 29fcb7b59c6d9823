// Nearest-first ordering of radius-query results: the linear-time sort, and the team's sort of a
// large query's results, against a comparison sort on inputs built to trip a bucket sort (ties,
// neighbouring doubles, zeros of both signs, huge and tiny values, one far outlier, everything in
// one place), above and below the size where it takes over.
#include "point_distance_sort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "parallel.h"

namespace scene {
namespace {

struct SortCase {
  const char* name;
  std::size_t count;
  // Distance of item i, given a random source.
  double (*distance)(std::mt19937_64& rng, std::size_t i);
};

double Uniform(std::mt19937_64& rng, std::size_t) { return std::uniform_real_distribution<double>(0.0, 2.5)(rng); }
// Few distinct values, so most items tie and only the point index orders them.
double ManyTies(std::mt19937_64& rng, std::size_t) { return 0.25 * std::uniform_int_distribution<int>(0, 7)(rng); }
// Neighbouring doubles that round to the same float: only the exact comparison orders them.
double SameFloat(std::mt19937_64& rng, std::size_t) {
  double d = 1.0;
  for (int k = std::uniform_int_distribution<int>(0, 40)(rng); k > 0; --k) d = std::nextafter(d, 2.0);
  return d;
}
// All but one close together: nearly everything shares a bucket.
double FarOutlier(std::mt19937_64& rng, std::size_t i) { return i == 17 ? 1e6 : Uniform(rng, i); }
// Every item at the same distance, zero or not.
double AllZero(std::mt19937_64&, std::size_t) { return 0.0; }
double AllEqual(std::mt19937_64&, std::size_t) { return 0.75; }
// Areas grow with the square of the distance, so a disc's points lie denser further out.
double Disc(std::mt19937_64& rng, std::size_t) {
  return 1.3 * std::sqrt(std::uniform_real_distribution<double>(0.0, 1.0)(rng));
}
// Zeros of both signs, subnormals, values beyond the float range.
double Extremes(std::mt19937_64& rng, std::size_t i) {
  static const double kValues[] = {0.0, -0.0, std::numeric_limits<double>::denorm_min(), 1e-320, 1e-300,
                                   1e-38, 3.4e38, 1e39, 1e300, std::numeric_limits<double>::max()};
  return i % 3 == 0 ? kValues[std::uniform_int_distribution<int>(0, 9)(rng)] : Uniform(rng, i);
}

class SortNearestFirstTest : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortNearestFirstTest, GivesTheOrderOfAComparisonSortByDistanceThenPoint) {
  const SortCase& c = GetParam();
  std::mt19937_64 rng(c.count);
  std::vector<PointDistance> items(c.count);
  for (std::size_t i = 0; i < c.count; ++i) {
    // Point indices shuffled, so ties do not arrive in index order; the triangle travels with
    // its point.
    const std::int32_t point = static_cast<std::int32_t>((i * 7919) % (c.count + 13));
    items[i] = {point, 3 * point + 1, c.distance(rng, i)};
  }
  std::vector<PointDistance> expected = items;
  std::sort(expected.begin(), expected.end(), [](const PointDistance& a, const PointDistance& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.point < b.point;
  });
  DistanceSortScratch scratch;
  for (int round = 0; round < 2; ++round) {  // the second reuses the scratch storage
    std::vector<PointDistance> sorted = items;
    SortNearestFirst(sorted, scratch);
    ASSERT_EQ(sorted.size(), expected.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      ASSERT_EQ(sorted[i].point, expected[i].point) << "at " << i;
      ASSERT_EQ(sorted[i].triangle, expected[i].triangle) << "at " << i;
      ASSERT_EQ(sorted[i].distance, expected[i].distance) << "at " << i;
    }
  }
}

// The team's sort of a large query's results, from lists filled as the query's threads fill
// them, against the same comparison sort; finish sees every result once, in place.
TEST_P(SortNearestFirstTest, TheTeamsSortGivesTheSameOrder) {
  const SortCase& c = GetParam();
  std::mt19937_64 rng(c.count);
  std::vector<PointDistance> items(c.count);
  double radius = 0.0;
  for (std::size_t i = 0; i < c.count; ++i) {
    const std::int32_t point = static_cast<std::int32_t>((i * 7919) % (c.count + 13));
    // Distances are what a query measures: never negative zero.
    items[i] = {point, 3 * point + 1, std::fabs(c.distance(rng, i))};
    radius = std::max(radius, items[i].distance);
  }
  std::vector<PointDistance> expected = items;
  std::sort(expected.begin(), expected.end(), [](const PointDistance& a, const PointDistance& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.point < b.point;
  });
  TeamDistanceSort sort;
  for (int round = 0; round < 2; ++round) {  // the second reuses the lists' storage
    sort.Begin(radius);
    // Up to three lists, filled a few results at a time as leaves would fill them.
    const std::size_t lists = std::min<std::size_t>(3, static_cast<std::size_t>(TeamSize()));
    for (std::size_t i = 0; i < c.count;) {
      const std::size_t run = std::min<std::size_t>(c.count - i, 1 + (i * 31) % 9);
      TeamDistanceSort::List& list = sort.ListOf(static_cast<int>((i / 7) % lists));
      TeamDistanceSort::Entry* at = list.Room(run);
      for (std::size_t k = 0; k < run; ++k, ++i) list.Put(at, items[i].point, items[i].distance);
      list.End(at);
    }
    std::vector<PointDistance> sorted{{-5, -5, -5.0}};  // left over from an earlier query
    std::vector<int> finished(c.count, 0);
    sort.Sort(sorted, [&](PointDistance* first, PointDistance* last) {
      for (PointDistance* p = first; p != last; ++p) {
        ++finished[static_cast<std::size_t>(p - sorted.data())];
        p->triangle = 3 * p->point + 1;
      }
    });
    ASSERT_EQ(sorted.size(), expected.size());
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      ASSERT_EQ(sorted[i].point, expected[i].point) << "at " << i;
      ASSERT_EQ(sorted[i].triangle, expected[i].triangle) << "at " << i;
      ASSERT_EQ(sorted[i].distance, expected[i].distance) << "at " << i;
      ASSERT_EQ(finished[i], 1) << "at " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, SortNearestFirstTest,
    ::testing::Values(
        SortCase{"Empty", 0, Uniform}, SortCase{"BelowTheBucketSort", kBucketSortMinimum - 1, Uniform},
        SortCase{"AtTheBucketSort", kBucketSortMinimum, ManyTies}, SortCase{"Brush", 300, Disc},
        SortCase{"ExtremesMedium", 1000, Extremes}, SortCase{"SameFloat", 2047, SameFloat},
        SortCase{"ManyTies", 2048, ManyTies}, SortCase{"UniformLarge", 20000, Uniform},
        SortCase{"LargeBrush", 10000, Disc}, SortCase{"ManyTiesLarge", 20000, ManyTies},
        SortCase{"SameFloatLarge", 5000, SameFloat}, SortCase{"ExtremesLarge", 5000, Extremes},
        SortCase{"ExtremesSmall", 50, Extremes}, SortCase{"FarOutlier", 3000, FarOutlier},
        SortCase{"AllZero", 500, AllZero}, SortCase{"AllEqual", 500, AllEqual}),
    [](const ::testing::TestParamInfo<SortCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scene
