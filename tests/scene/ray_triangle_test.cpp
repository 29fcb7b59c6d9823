// The watertight ray-triangle test on its own: no crack between triangles sharing an edge or a
// vertex, the same answer at every power-of-two scale, and no hit from degenerate input.
#include "ray_triangle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace scene {
namespace {

// A fan of eight triangles around the origin in the z = 0 plane: every edge from the centre is
// shared by two of them.
std::vector<std::vector<Vec3>> Fan() {
  std::vector<std::vector<Vec3>> triangles;
  for (int k = 0; k < 8; ++k) {
    const double a0 = 2 * M_PI * k / 8, a1 = 2 * M_PI * (k + 1) / 8;
    triangles.push_back({{0, 0, 0}, {std::cos(a0), std::sin(a0), 0}, {std::cos(a1), std::sin(a1), 0}});
  }
  return triangles;
}

int HitsOnFan(const Vec3& origin, const Vec3& direction, double scale = 1.0) {
  const PreparedRay ray = PrepareRay(origin, direction, scale);
  int hits = 0;
  for (const auto& t : Fan()) {
    double u, w[3];
    if (HitTriangle(ray, t[0], t[1], t[2], u, w)) ++hits;
  }
  return hits;
}

struct CrackCase {
  const char* name;
  Vec3 target;  // where a segment from above meets the plane
};

class RayTriangleCrackTest : public ::testing::TestWithParam<CrackCase> {};

TEST_P(RayTriangleCrackTest, SegmentThroughASharedEdgeOrVertexHitsSomeTriangle) {
  const Vec3 target = GetParam().target;
  // Straight down, and slanted from several sides, so the shear uses every axis order.
  const Vec3 origins[] = {{0, 0, 2}, {0.7, 0.3, 1.1}, {-1.3, 0.2, 0.4}, {0.1, -2.0, -0.3}};
  for (const Vec3& origin : origins) {
    EXPECT_GE(HitsOnFan(origin, (target - origin) * 2.0), 1) << "from " << origin.x << " " << origin.y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Points, RayTriangleCrackTest,
    ::testing::Values(CrackCase{"SharedCentreVertex", {0, 0, 0}}, CrackCase{"MidEdgeAlongX", {0.5, 0, 0}},
                      CrackCase{"MidEdgeDiagonal", {0.35355339059327379, 0.35355339059327379, 0}},
                      CrackCase{"MidEdgeAlongMinusY", {0, -0.25, 0}},
                      CrackCase{"NearCentreOnAnEdge", {1e-12, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RayTriangleTest, PowerOfTwoScalesGiveBitIdenticalAnswers) {
  const Vec3 p0{0.3, -0.1, 0.2}, p1{1.7, 0.4, -0.3}, p2{0.1, 1.9, 0.5};
  const Vec3 origin{0.6, 0.5, 3.0}, direction{0.1, -0.05, -6.0};
  double t0, w0[3];
  ASSERT_TRUE(HitTriangle(PrepareRay(origin, direction), p0, p1, p2, t0, w0));
  for (int e : {-1060, -900, -300, -1, 1, 300, 900, 1000}) {
    // Coordinates far beyond the comfortable range, brought back by the opposite scale (which
    // stops at 2^1000, a double's reach).
    auto at = [&](const Vec3& v) { return Vec3{std::ldexp(v.x, e), std::ldexp(v.y, e), std::ldexp(v.z, e)}; };
    double t, w[3];
    const double back = std::ldexp(1.0, std::max(-1000, std::min(1000, -e)));
    ASSERT_TRUE(HitTriangle(PrepareRay(at(origin), at(direction), back), at(p0), at(p1), at(p2), t, w)) << e;
    if (e >= -1000) {
      EXPECT_EQ(t, t0) << e;
      for (int k = 0; k < 3; ++k) EXPECT_EQ(w[k], w0[k]) << e;
    } else {
      // Subnormal input has lost bits before the test sees it: close, not identical.
      EXPECT_NEAR(t, t0, 1e-4) << e;
    }
  }
}

TEST(RayTriangleTest, BackFacesCountAndWeightsLocateTheHit) {
  const Vec3 p0{0, 0, 0}, p1{1, 0, 0}, p2{0, 1, 0};
  for (double side : {1.0, -1.0}) {
    double t, w[3];
    ASSERT_TRUE(HitTriangle(PrepareRay({0.25, 0.5, side}, {0, 0, -2 * side}), p0, p1, p2, t, w));
    EXPECT_DOUBLE_EQ(t, 0.5);
    EXPECT_DOUBLE_EQ(w[0], 0.25);
    EXPECT_DOUBLE_EQ(w[1], 0.25);
    EXPECT_DOUBLE_EQ(w[2], 0.5);
  }
}

struct MissCase {
  const char* name;
  Vec3 p0, p1, p2, origin, direction;
};

class RayTriangleMissTest : public ::testing::TestWithParam<MissCase> {};

TEST_P(RayTriangleMissTest, ReportsNoHit) {
  const MissCase& c = GetParam();
  double t = -7, w[3] = {-7, -7, -7};
  EXPECT_FALSE(HitTriangle(PrepareRay(c.origin, c.direction), c.p0, c.p1, c.p2, t, w));
}

constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Cases, RayTriangleMissTest,
    ::testing::Values(MissCase{"Outside", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0.8, 0.8, 1}, {0, 0, -2}},
                      MissCase{"AllCornersEqual", {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 1}, {0, 0, -2}},
                      MissCase{"CollinearCorners", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 1}, {0, 0, -2}},
                      MissCase{"SegmentInThePlane", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0.2, 0}, {3, 0, 0}},
                      MissCase{
                          "InfiniteCorner", {0, 0, 0}, {kInf, 0, 0}, {0, 1, 0}, {0.1, 0.1, 1}, {0, 0, -2}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scene
