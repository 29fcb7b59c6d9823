// Meshes at the ends of the double range: huge, tiny, subnormal and collapsed coordinates still
// build, answer queries without NaN and move.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mesh.h"
#include "triangle_bvh.h"

namespace scene {
namespace {

// An octahedron with corners at +-s on each axis: 6 points, 8 triangles, outward winding.
std::shared_ptr<Mesh> Octahedron(double s) {
  // No face joins opposite corners, so edge components stay within s, while the full extent 2s
  // overflows to infinity at s = 1e308.
  std::vector<Vec3> points = {{s, 0, 0}, {-s, 0, 0}, {0, s, 0}, {0, -s, 0}, {0, 0, s}, {0, 0, -s}};
  std::vector<std::vector<std::int32_t>> faces = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                                  {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
  return std::make_shared<Mesh>(points, faces);
}

// A latitude-longitude sphere: 16 segments, 11 rings and two poles, 178 points.
std::shared_ptr<Mesh> UvSphere(double radius) {
  constexpr int kSegments = 16, kRings = 11;
  std::vector<Vec3> points = {{0, 0, radius}};
  for (int r = 1; r <= kRings; ++r) {
    const double theta = M_PI * r / (kRings + 1);
    for (int s = 0; s < kSegments; ++s) {
      const double phi = 2 * M_PI * s / kSegments;
      points.push_back(
          Vec3{std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)} * radius);
    }
  }
  points.push_back({0, 0, -radius});
  const std::int32_t south = static_cast<std::int32_t>(points.size()) - 1;
  // Rings count from 1 because index 0 is the north pole. The segment wraps to close the seam:
  // at(1, 16) is 1, the same as at(1, 0).
  auto at = [](int ring, int segment) { return 1 + (ring - 1) * kSegments + (segment % kSegments); };
  std::vector<std::vector<std::int32_t>> faces;
  for (int s = 0; s < kSegments; ++s) {
    faces.push_back({0, at(1, s), at(1, s + 1)});
    for (int r = 1; r < kRings; ++r)
      faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s + 1)});
    faces.push_back({at(kRings, s), south, at(kRings, s + 1)});
  }
  return std::make_shared<Mesh>(points, faces);
}

// Forty triangles whose corners are all the same point.
std::shared_ptr<Mesh> Collapsed() {
  std::vector<Vec3> points(9, Vec3{1.5, -2.0, 3.0});
  std::vector<std::vector<std::int32_t>> faces;
  // The indices within a triple differ, as in 8, 0, 3 at k = 8, so the area vanishes through equal
  // positions, not a repeated corner.
  for (int k = 0; k < 40; ++k) faces.push_back({k % 9, (k + 1) % 9, (k + 4) % 9});
  return std::make_shared<Mesh>(points, faces);
}

// Both ends at once: one huge octahedron's points and one tiny one's in the same mesh.
std::shared_ptr<Mesh> HugeAndTiny() {
  const auto huge = Octahedron(1e300), tiny = Octahedron(1e-300);
  std::vector<Vec3> points = huge->Positions();
  points.insert(points.end(), tiny->Positions().begin(), tiny->Positions().end());
  std::vector<std::vector<std::int32_t>> faces;
  for (std::size_t p = 0; p < huge->PolygonCount(); ++p) {
    const IndexRange f = huge->Polygon(p);
    faces.push_back({f[0], f[1], f[2]});
    // The tiny points follow the six huge ones, so the same face shifted by 6 belongs to the tiny
    // octahedron.
    faces.push_back({f[0] + 6, f[1] + 6, f[2] + 6});
  }
  return std::make_shared<Mesh>(points, faces);
}

struct RangeCase {
  const char* name;
  std::function<std::shared_ptr<Mesh>()> make;
  double size;   // distance from the centre to the farthest point
  bool hasArea;  // false when every triangle is degenerate
};

class MeshRangeTest : public ::testing::TestWithParam<RangeCase> {};

// The fatal check ends this helper alone, not the calling test; it keeps a NaN or infinity from
// reaching the length.
void ExpectFiniteUnitOrZero(const Vec3& n, const std::string& what) {
  ASSERT_TRUE(IsFinite(n)) << what;
  const double length = Length(n);
  EXPECT_TRUE(length == 0.0 || std::fabs(length - 1.0) < 1e-12) << what << " length " << length;
}

TEST_P(MeshRangeTest, BuildsAndHasFiniteNormals) {
  const auto mesh = GetParam().make();
  EXPECT_TRUE(mesh->Bvh().BoundsAreTight(mesh->Positions()));
  for (std::size_t i = 0; i < mesh->PointCount(); ++i) {
    ExpectFiniteUnitOrZero(mesh->Normals()[i], "point " + std::to_string(i));
    // With the check above this demands a unit normal; zero passes just for meshes without area.
    if (GetParam().hasArea) {
      EXPECT_GT(Length(mesh->Normals()[i]), 0.5) << "point " << i;
    }
  }
  for (std::size_t p = 0; p < mesh->PolygonCount(); ++p) {
    ExpectFiniteUnitOrZero(mesh->PolygonNormals()[p], "polygon " + std::to_string(p));
  }
}

TEST_P(MeshRangeTest, SegmentsFromTheCentreOutHitWithFiniteWeights) {
  const RangeCase& c = GetParam();
  const auto mesh = c.make();
  Vec3 lo, hi;
  mesh->Bounds(lo, hi);
  // Halving before adding keeps the sum in range. Going through hi - lo would give 3.4e308 for the
  // 1.7e308 case, past the largest double.
  const Vec3 centre = lo * 0.5 + hi * 0.5;
  // Each direction reaches past the surface: the first has |x| + |y| + |z| = 1.3 against the
  // octahedron's 1, and length about 1.02 against the sphere's 1. The longest, about 1.05, is
  // still finite when scaled by 1.7e308.
  const Vec3 directions[] = {{1, 0.1, 0.2}, {-0.3, 1, 0.1}, {0.2, -0.1, -1}};
  for (const Vec3& d : directions) {
    const auto hit = mesh->CastSegment(centre, d * c.size);
    if (!c.hasArea) {
      // The segment starts on the shared point itself, yet triangles without area must give no
      // hit.
      EXPECT_FALSE(hit.has_value());
      continue;
    }
    ASSERT_TRUE(hit.has_value()) << d.x << " " << d.y << " " << d.z;
    EXPECT_TRUE(std::isfinite(hit->distance));
    EXPECT_GT(hit->distance, 0.0);
    double sum = 0.0;
    for (double w : hit->weights) {
      EXPECT_TRUE(std::isfinite(w));
      EXPECT_GE(w, 0.0);
      sum += w;
    }
    EXPECT_NEAR(sum, 1.0, 1e-12);
  }
}

TEST_P(MeshRangeTest, RadiusQueriesFindEveryPointWithFiniteDistances) {
  const RangeCase& c = GetParam();
  const auto mesh = c.make();
  Vec3 lo, hi;
  mesh->Bounds(lo, hi);
  const Vec3 centre = lo * 0.5 + hi * 0.5;
  // The margin absorbs rounding and stays finite at 1.7e308 (about 1.785e308). In the subnormal
  // case 8.4 steps round back to 8, so points exactly at the radius must count as inside.
  const auto all = mesh->PointsWithinRadius(centre, c.size * 1.05);
  EXPECT_EQ(all.size(), mesh->PointCount());
  for (const PointDistance& p : all) {
    EXPECT_TRUE(std::isfinite(p.distance));
    EXPECT_LE(p.distance, c.size * 1.05);
  }
  // A ball reaching only half way misses the outermost points.
  if (c.hasArea) {
    // HugeAndTinyTogether finds its six tiny points here, 6 of 12. Equal points would all be found
    // at distance zero, hence the condition.
    EXPECT_LT(mesh->PointsWithinRadius(centre, c.size * 0.5).size(), mesh->PointCount());
  }
}

TEST_P(MeshRangeTest, MovesKeepTheHierarchyTightAndNormalsFinite) {
  const RangeCase& c = GetParam();
  const auto mesh = c.make();
  std::vector<std::int32_t> indices;
  std::vector<Vec3> moved;
  for (std::size_t i = 0; i < mesh->PointCount(); i += 2) {
    indices.push_back(static_cast<std::int32_t>(i));
    // Inwards by a tenth along the normal (outwards could leave the double range), or sideways
    // where there is no normal.
    const Vec3 n = mesh->Normals()[i];
    // In HugeAndTinyTogether a tiny corner at 1e-300 lands near -1e299, right through its own
    // octahedron. With all points equal, five of the nine go to x = 1.4, leaving two positions and
    // still no area.
    moved.push_back(mesh->Positions()[i] - (n == Vec3{} ? Vec3{1, 0, 0} : n) * (0.1 * c.size));
  }
  // One call moves them all, because moving point by point would change the normals that later
  // targets are worked out from.
  mesh->MovePoints(indices, moved);
  EXPECT_TRUE(mesh->Bvh().BoundsAreTight(mesh->Positions()));
  for (std::size_t i = 0; i < mesh->PointCount(); ++i) {
    ExpectFiniteUnitOrZero(mesh->Normals()[i], "point " + std::to_string(i));
  }
  // The move shifts the box, so the centre is worked out again: an octahedron of s = 1 now spans
  // -1 to 0.9, with its centre at -0.05 on each axis.
  Vec3 lo, hi;
  mesh->Bounds(lo, hi);
  EXPECT_EQ(mesh->PointsWithinRadius(lo * 0.5 + hi * 0.5, c.size * 1.05).size(), mesh->PointCount());
}

// The size must agree with the length given to make, since segments, radii and moves scale with
// it; AllPointsEqual has no extent, so its 1.0 merely sets their length. Eight subnormal steps
// leave room for a half radius of 4 and a move of 0.8, which rounds to 1.
INSTANTIATE_TEST_SUITE_P(
    Ranges, MeshRangeTest,
    ::testing::Values(
        RangeCase{"HugeAtPlusMinusTenToThe308", [] { return Octahedron(1e308); }, 1e308, true},
        RangeCase{"NearTheLargestDouble", [] { return Octahedron(1.7e308); }, 1.7e308, true},
        RangeCase{"PointsTenToTheMinus310Apart", [] { return Octahedron(1e-310); }, 1e-310, true},
        RangeCase{"SphereOfRadiusTenToTheMinus300", [] { return UvSphere(1e-300); }, 1e-300, true},
        RangeCase{"SubnormalExtent", [] { return Octahedron(8 * std::numeric_limits<double>::denorm_min()); },
                  8 * std::numeric_limits<double>::denorm_min(), true},
        RangeCase{"AllPointsEqual", Collapsed, 1.0, false},
        RangeCase{"HugeAndTinyTogether", HugeAndTiny, 1e300, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scene
