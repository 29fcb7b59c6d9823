// The hierarchy itself: its shape, its refit, and that every Config builds a tree answering the
// same as a scan of every triangle.
#include "triangle_bvh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "mesh.h"
#include "mesh_generators.h"
#include "ray_triangle.h"

namespace scene {
namespace {

TEST(TriangleBvhTest, RefitAfterMovingOnePointStaysOnItsPathToTheRoot) {
  const auto sphere = MakeIcosphereByFrequency(1.0, 100);  // 100,002 points
  const TriangleBvh& bvh = sphere->Bvh();
  const int depth = bvh.Depth();
  EXPECT_LT(depth, 40);
  const std::int32_t point = 4321;
  std::vector<std::int32_t> triangles;
  sphere->AppendTrianglesOfPoint(point, triangles);
  const std::size_t leaves = triangles.size();

  // A move too small to change any single-precision bound touches only the leaves.
  sphere->MovePoints({point}, {sphere->Positions()[point] * (1.0 + 1e-12)});
  EXPECT_LE(bvh.LastRefitNodeCount(), leaves);
  EXPECT_GE(bvh.LastRefitNodeCount(), 1u);

  // A large move walks up, but only along the paths of the point's triangles.
  sphere->MovePoints({point}, {sphere->Positions()[point] * 1.5});
  EXPECT_GT(bvh.LastRefitNodeCount(), leaves);
  EXPECT_LE(bvh.LastRefitNodeCount(), leaves * static_cast<std::size_t>(depth));
  EXPECT_TRUE(bvh.BoundsAreTight(sphere->Positions()));
  // The moved point now sticks out and is what a ray from outside meets first.
  const Vec3 tip = sphere->Positions()[point];
  const auto hit = sphere->CastSegment(tip * 2.0, tip * -1.0);
  ASSERT_TRUE(hit.has_value());
  EXPECT_NEAR(hit->distance, Length(tip), 1e-9);
}

TEST(TriangleBvhTest, EveryLeafHoldsAtMostTheConfiguredTriangles) {
  for (int level = 0; level <= 4; ++level) {
    const auto sphere = MakeIcosphere(1.0, level);
    EXPECT_LE(sphere->Bvh().LargestLeaf(), TriangleBvh::Config{}.maxLeafSize);
    EXPECT_TRUE(sphere->Bvh().BoundsAreTight(sphere->Positions()));
    for (const int most : {1, 4}) {
      TriangleBvh::Config config;
      config.maxLeafSize = most;
      const TriangleBvh bvh(sphere->Positions(), sphere->Triangles(), config);
      EXPECT_LE(bvh.LargestLeaf(), most);
      EXPECT_TRUE(bvh.BoundsAreTight(sphere->Positions()));
    }
  }
  // Three triangles fit in the root's single leaf.
  Mesh small({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 0, 0}}, {{0, 1, 2}, {1, 3, 2}, {1, 4, 3}});
  EXPECT_EQ(small.Bvh().NodeCount(), 1u);
  EXPECT_EQ(small.Bvh().Depth(), 2);
  EXPECT_EQ(small.CastSegment({1.2, 0.1, 1}, {0, 0, -2})->triangle, 2);
  EXPECT_EQ(small.CastSegment({0.1, 0.1, 1}, {0, 0, -2})->triangle, 0);
  EXPECT_FALSE(small.CastSegment({5, 5, 1}, {0, 0, -2}).has_value());
  EXPECT_THAT(small.PointsWithinRadius({1, 1, 0}, 1.0), ::testing::SizeIs(3));
  EXPECT_THAT(small.PointsWithinRadius({1, 1, 0}, 1.5), ::testing::SizeIs(5));
}

TEST(TriangleBvhTest, ManyTrianglesInOnePlaceStillBuildAndAnswer) {
  // Every triangle the same: no split by position is possible.
  std::vector<Vec3> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  std::vector<std::vector<std::int32_t>> polygons(1000, std::vector<std::int32_t>{0, 1, 2});
  Mesh mesh(points, polygons);
  const auto hit = mesh.CastSegment({0.25, 0.25, 1}, {0, 0, -2});
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->triangle, 0);
  EXPECT_THAT(mesh.PointsWithinRadius({0, 0, 0}, 1.0), ::testing::SizeIs(3));
}

// ---------------------------------------------------------------- configurations

struct ConfigCase {
  const char* name;
  TriangleBvh::Config config;
};

class TriangleBvhConfigTest : public ::testing::TestWithParam<ConfigCase> {};

// Nearest hit over every triangle with the same watertight test (ties to the lowest index):
// what any tree must answer, bit for bit.
struct ScanHit {
  std::int32_t triangle = -1;
  double t = 0.0;
};
std::optional<ScanHit> ScanAll(const Mesh& mesh, const Vec3& o, const Vec3& d) {
  const PreparedRay ray = PrepareRay(o, d);
  std::optional<ScanHit> best;
  for (std::size_t i = 0; i < mesh.TriangleCount(); ++i) {
    const Triangle& tri = mesh.Triangles()[i];
    double t, w[3];
    if (!HitTriangle(ray, mesh.Positions()[tri.v[0]], mesh.Positions()[tri.v[1]], mesh.Positions()[tri.v[2]],
                     t, w))
      continue;
    if (t < 0.0 || t > 1.0 || (best && t >= best->t)) continue;
    best = ScanHit{static_cast<std::int32_t>(i), t};
  }
  return best;
}

TEST_P(TriangleBvhConfigTest, AnswersLikeAScanAndKeepsItsLeavesSmall) {
  const TriangleBvh::Config& config = GetParam().config;
  const auto sphere = MakeIcosphereByFrequency(1.0, 12);  // 1,442 points, 2,880 triangles
  TriangleBvh bvh(sphere->Positions(), sphere->Triangles(), config);
  EXPECT_LE(bvh.LargestLeaf(), config.maxLeafSize);
  EXPECT_TRUE(bvh.BoundsAreTight(sphere->Positions()));
  std::mt19937_64 rng(7);
  std::normal_distribution<double> n(0.0, 1.0);
  for (int i = 0; i < 200; ++i) {
    const Vec3 from = Normalized(Vec3{n(rng), n(rng), n(rng)}) * 3.0;
    const Vec3 to = Normalized(Vec3{n(rng), n(rng), n(rng)}) * 0.5;
    const auto got = bvh.CastSegment(sphere->Positions(), from, to - from);
    const auto want = ScanAll(*sphere, from, to - from);
    ASSERT_EQ(got.has_value(), want.has_value()) << i;
    if (!got) continue;
    EXPECT_EQ(got->triangle, want->triangle) << i;
    EXPECT_EQ(got->distance, want->t * Length(to - from)) << i;
  }
  // Radius queries visit each point at most once, and every point in the ball; walked on one
  // thread or shared out, alike.
  const Vec3 centre = sphere->Positions()[100];
  for (const double radius : {0.0, 0.05, 0.3, 5.0}) {
    std::vector<int> visited(sphere->PointCount(), 0);
    bvh.VisitPointsNearSphere(centre, radius, [&](std::int32_t p) { ++visited[p]; });
    // A list a thread: one thread visits one leaf at a time.
    std::vector<std::vector<std::int32_t>> collected(static_cast<std::size_t>(TeamSize()));
    bvh.VisitLeavesNearSphere(centre, radius,
                              [&](int thread, const std::int32_t* first, const std::int32_t* last) {
                                ASSERT_GE(thread, 0);
                                ASSERT_LT(thread, TeamSize());
                                collected[static_cast<std::size_t>(thread)].insert(
                                    collected[static_cast<std::size_t>(thread)].end(), first, last);
                              });
    std::vector<int> collectedCount(sphere->PointCount(), 0);
    for (const std::vector<std::int32_t>& list : collected) {
      for (std::int32_t p : list) ++collectedCount[p];
    }
    for (std::size_t p = 0; p < sphere->PointCount(); ++p) {
      ASSERT_LE(visited[p], 1) << radius << " " << p;
      if (Length(sphere->Positions()[p] - centre) <= radius) {
        ASSERT_EQ(visited[p], 1) << radius << " " << p;
      }
    }
    EXPECT_EQ(collectedCount, visited) << radius;
  }
  // Refits read each leaf's own list of points: after moves of scattered points, and of every
  // point at once, the bounds are still exactly those of the triangles.
  std::vector<Vec3> positions = sphere->Positions();
  std::uniform_int_distribution<std::int32_t> anyPoint(0, static_cast<std::int32_t>(positions.size()) - 1);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::int32_t> touched;
    for (int k = 0; k < 30; ++k) {
      const std::int32_t point = anyPoint(rng);
      positions[point] += Vec3{n(rng), n(rng), n(rng)} * 0.05;
      sphere->AppendTrianglesOfPoint(point, touched);
    }
    bvh.Refit(positions, touched);
    ASSERT_TRUE(bvh.BoundsAreTight(positions)) << round;
  }
  // The same in steps, as a large move takes them: the touched leaves listed with repeats, queued,
  // refitted in two ranges (as two threads would), then their ancestors.
  for (int round = 0; round < 5; ++round) {
    std::vector<std::int32_t> touched, leaves;
    for (int k = 0; k < 200; ++k) {
      const std::int32_t point = anyPoint(rng);
      positions[point] += Vec3{n(rng), n(rng), n(rng)} * 0.05;
      sphere->AppendTrianglesOfPoint(point, touched);
    }
    for (const std::int32_t triangle : touched) leaves.push_back(bvh.LeafOf(triangle));
    leaves.insert(leaves.end(), leaves.begin(),
                  leaves.begin() + static_cast<std::ptrdiff_t>(leaves.size() / 2));
    const std::size_t queued = bvh.QueueLeaves(leaves);
    ASSERT_GT(queued, 1u);
    double lower = 0.0, upper = 0.0;
    bvh.RefitQueuedLeaves(positions, 0, queued / 2, lower);
    bvh.RefitQueuedLeaves(positions, queued / 2, queued, upper);
    bvh.FinishRefit(positions, std::max(lower, upper));
    ASSERT_TRUE(bvh.BoundsAreTight(positions)) << round;
  }
  std::vector<std::int32_t> all(sphere->TriangleCount());
  std::iota(all.begin(), all.end(), 0);
  for (Vec3& p : positions) p = p * 1.5;
  bvh.Refit(positions, all);
  EXPECT_TRUE(bvh.BoundsAreTight(positions));
  // Every point moved but only a third of the triangles refitted, as a refit cut short leaves
  // them: RefitAll, told nothing of what moved, makes every bound exact again.
  for (Vec3& p : positions) p = p * 0.5 + Vec3{0.25, -0.5, 0.0};
  all.resize(all.size() / 3);
  bvh.Refit(positions, all);
  ASSERT_FALSE(bvh.BoundsAreTight(positions));
  bvh.RefitAll(positions);
  EXPECT_TRUE(bvh.BoundsAreTight(positions));
}

TriangleBvh::Config MakeConfig(int leaf, int bins, int sahDepth, int grain) {
  TriangleBvh::Config config;
  config.maxLeafSize = leaf;
  config.binCount = bins;
  config.maxSahDepth = sahDepth;
  config.parallelGrain = grain;
  return config;
}

INSTANTIATE_TEST_SUITE_P(Configs, TriangleBvhConfigTest,
                         ::testing::Values(ConfigCase{"Defaults", TriangleBvh::Config{}},
                                           ConfigCase{"OneTrianglePerLeaf", MakeConfig(1, 16, 40, 8192)},
                                           ConfigCase{"LargeLeavesTwoBins", MakeConfig(12, 2, 40, 8192)},
                                           ConfigCase{"VeryLargeLeaves", MakeConfig(64, 16, 40, 8192)},
                                           ConfigCase{"MostBins",
                                                      MakeConfig(4, TriangleBvh::kMaxBins, 40, 8192)},
                                           ConfigCase{"HalvingByCountOnly", MakeConfig(4, 16, 0, 8192)},
                                           ConfigCase{"EveryRangeItsOwnTask", MakeConfig(2, 8, 40, 1)}),
                         [](const auto& info) { return std::string(info.param.name); });

// The parallel build also bins, partitions and bounds large ranges in pieces (of eight grains):
// with a grain of 64, every range of at least 1,024 triangles is.
TEST(TriangleBvhTest, ParallelAndSerialBuildsGiveTheSameTree) {
  const auto sphere = MakeIcosphereByFrequency(1.0, 40);  // 16,002 points, 32,000 triangles
  const TriangleBvh serial(sphere->Positions(), sphere->Triangles(), MakeConfig(4, 16, 40, 1 << 30));
  const TriangleBvh parallel(sphere->Positions(), sphere->Triangles(), MakeConfig(4, 16, 40, 64));
  EXPECT_EQ(serial.NodeCount(), parallel.NodeCount());
  EXPECT_EQ(serial.Depth(), parallel.Depth());
  EXPECT_EQ(serial.LeafGroups(), parallel.LeafGroups());
  EXPECT_TRUE(parallel.BoundsAreTight(sphere->Positions()));
  const Vec3 eye{0.3, -0.2, 4.0};
  for (int i = 0; i < 64; ++i) {
    const Vec3 target{std::sin(i * 0.37) * 0.8, std::cos(i * 0.73) * 0.8, 0.0};
    const auto a = serial.CastSegment(sphere->Positions(), eye, target - eye);
    const auto b = parallel.CastSegment(sphere->Positions(), eye, target - eye);
    ASSERT_EQ(a.has_value(), b.has_value());
    if (a) {
      EXPECT_EQ(a->triangle, b->triangle);
    }
  }
}

}  // namespace
}  // namespace scene
