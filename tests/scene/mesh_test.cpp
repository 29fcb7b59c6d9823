#include "mesh.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "mesh_generators.h"
#include "test_meshes.h"
#include "triangle_bvh.h"

namespace scene {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Signed area of a triangle seen along the normal.
double SignedArea(const Mesh& mesh, const Triangle& t, const Vec3& normal) {
  const auto& p = mesh.Positions();
  return 0.5 * Dot(Cross(p[t.v[1]] - p[t.v[0]], p[t.v[2]] - p[t.v[0]]), normal);
}

// Area of a planar polygon by the shoelace formula, along the normal.
double PolygonArea(const Mesh& mesh, std::size_t polygon, const Vec3& normal) {
  const IndexRange corners = mesh.Polygon(polygon);
  Vec3 sum;
  for (std::size_t i = 0; i < corners.size; ++i) {
    sum += Cross(mesh.Positions()[corners[i]], mesh.Positions()[corners[(i + 1) % corners.size]]);
  }
  return 0.5 * Dot(sum, normal);
}

// ---------------------------------------------------------------- construction and validation

struct BadMeshCase {
  const char* name;
  std::vector<Vec3> points;
  std::vector<std::vector<std::int32_t>> polygons;
  const char* message;
};

class MeshValidationTest : public ::testing::TestWithParam<BadMeshCase> {};

TEST_P(MeshValidationTest, RejectsBadDataWithAClearMessage) {
  const BadMeshCase& c = GetParam();
  try {
    Mesh mesh(c.points, c.polygons);
    FAIL() << "no error for " << c.name;
  } catch (const MeshError& e) {
    EXPECT_THAT(e.what(), HasSubstr(c.message));
  }
}

const std::vector<Vec3> kSquare = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};

// Enough triangles to be checked on every core, two of them wrong: the first is the one named.
std::vector<std::vector<std::int32_t>> ManyTrianglesWrongAt(std::size_t first,
                                                            std::vector<std::int32_t> firstWrong,
                                                            std::size_t second,
                                                            std::vector<std::int32_t> secondWrong) {
  std::vector<std::vector<std::int32_t>> polygons(200000, std::vector<std::int32_t>{0, 1, 2});
  polygons[first] = std::move(firstWrong);
  polygons[second] = std::move(secondWrong);
  return polygons;
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, MeshValidationTest,
    ::testing::Values(BadMeshCase{"IndexPastEnd",
                                  kSquare,
                                  {{0, 1, 2}, {0, 2, 4}},
                                  "polygon 1 refers to point 4, but the mesh has 4 points"},
                      BadMeshCase{"NegativeIndex", kSquare, {{0, -1, 2}}, "polygon 0 refers to point -1"},
                      BadMeshCase{"TwoPointPolygon",
                                  kSquare,
                                  {{0, 1, 2}, {2, 3}},
                                  "polygon 1 has 2 points; a polygon needs at least 3"},
                      BadMeshCase{"EmptyPolygon", kSquare, {{}}, "polygon 0 has 0 points"},
                      BadMeshCase{"FirstOfTwoAmongManyIndexPastEnd", kSquare,
                                  ManyTrianglesWrongAt(150001, {0, 7, 2}, 190000, {0, 1}),
                                  "polygon 150001 refers to point 7, but the mesh has 4 points"},
                      BadMeshCase{"FirstOfTwoAmongManyTooSmall", kSquare,
                                  ManyTrianglesWrongAt(99999, {3, 1}, 100000, {0, -2, 1}),
                                  "polygon 99999 has 2 points; a polygon needs at least 3"},
                      BadMeshCase{"NanCoordinate",
                                  {{0, 0, 0}, {1, kNan, 0}, {0, 1, 0}},
                                  {{0, 1, 2}},
                                  "point 1 has a non-finite coordinate"},
                      BadMeshCase{"InfiniteCoordinate",
                                  {{0, 0, 0}, {1, 0, 0}, {0, 1, -kInf}},
                                  {{0, 1, 2}},
                                  "point 2 has a non-finite coordinate"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MeshTest, BadCompactOffsetsAreRejected) {
  EXPECT_THROW(Mesh(kSquare, std::vector<std::int32_t>{0, 3}, std::vector<std::int32_t>{0, 1, 2, 3}),
               MeshError);
  EXPECT_THROW(Mesh(kSquare, std::vector<std::int32_t>{}, std::vector<std::int32_t>{}), MeshError);
  EXPECT_THROW(
      Mesh(kSquare, std::vector<std::int32_t>{0, 4, 3, 6}, std::vector<std::int32_t>{0, 1, 2, 3, 0, 1}),
      MeshError);
}

TEST(MeshTest, KeepsPolygonsAsGivenAndFansConvexOnes) {
  Mesh mesh(kSquare, {{0, 1, 2, 3}, {1, 2, 3}});
  EXPECT_EQ(mesh.PointCount(), 4u);
  EXPECT_EQ(mesh.PolygonCount(), 2u);
  EXPECT_THAT(mesh.Polygon(0), ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(mesh.Polygon(1), ElementsAre(1, 2, 3));
  ASSERT_EQ(mesh.TriangleCount(), 3u);
  const auto& t = mesh.Triangles();
  EXPECT_THAT(t[0].v, ElementsAre(0, 1, 2));
  EXPECT_THAT(t[1].v, ElementsAre(0, 2, 3));
  EXPECT_THAT(t[2].v, ElementsAre(1, 2, 3));
  EXPECT_EQ(t[0].polygon, 0);
  EXPECT_EQ(t[1].polygon, 0);
  EXPECT_EQ(t[2].polygon, 1);
  EXPECT_EQ(mesh.Polygon(2).size, 0u);
}

TEST(MeshTest, AllTriangleMeshReadsItsTrianglesFromThePolygonsThemselves) {
  // Triangles wound both ways and one naming a point twice: each is its polygon as given.
  const std::vector<std::vector<std::int32_t>> polygons = {{0, 1, 2}, {3, 2, 1}, {0, 2, 3}, {1, 1, 3}};
  Mesh mesh(kSquare, polygons);
  const TriangleList triangles = mesh.Triangles();
  ASSERT_EQ(triangles.size(), polygons.size());
  std::size_t t = 0;
  for (const Triangle& triangle : triangles) {
    SCOPED_TRACE(t);
    EXPECT_THAT(triangle.v, ElementsAreArray(polygons[t]));
    EXPECT_EQ(triangle.polygon, static_cast<std::int32_t>(t));
    // No copy of the corners is kept.
    EXPECT_EQ(triangles.Corners(t), mesh.Polygon(t).data);
    ++t;
  }
  EXPECT_EQ(t, polygons.size());
}

TEST(MeshTest, EmptyMeshAnswersEverythingWithNothing) {
  Mesh mesh({}, std::vector<std::vector<std::int32_t>>{});
  EXPECT_EQ(mesh.PointCount(), 0u);
  EXPECT_EQ(mesh.TriangleCount(), 0u);
  EXPECT_FALSE(mesh.CastSegment({0, 0, 1}, {0, 0, -2}).has_value());
  EXPECT_TRUE(mesh.PointsWithinRadius({0, 0, 0}, 10.0).empty());
  EXPECT_EQ(mesh.Neighbors(0).size, 0u);
  Vec3 lo, hi;
  mesh.Bounds(lo, hi);
  EXPECT_EQ(lo, Vec3{});
  EXPECT_EQ(hi, Vec3{});
}

// ---------------------------------------------------------------- triangulation

struct PolygonCase {
  const char* name;
  Vec3 tiltAxis;     // rotation axis applied to the flat star before building
  double tiltAngle;  // radians
  int points;
};

class ConcaveTriangulationTest : public ::testing::TestWithParam<PolygonCase> {};

TEST_P(ConcaveTriangulationTest, StarBecomesCornersMinusTwoTrianglesCoveringItsArea) {
  const PolygonCase& c = GetParam();
  const auto flat = testmesh::StarPolygon(c.points);
  // Rodrigues rotation, so the polygon no longer lies in a coordinate plane.
  const Vec3 k = Normalized(c.tiltAxis);
  auto rotate = [&](const Vec3& v) {
    return v * std::cos(c.tiltAngle) + Cross(k, v) * std::sin(c.tiltAngle) +
           k * (Dot(k, v) * (1 - std::cos(c.tiltAngle)));
  };
  std::vector<Vec3> points;
  for (const Vec3& p : flat->Positions()) points.push_back(rotate(p) + Vec3{3, -2, 7});
  std::vector<std::int32_t> polygon(flat->Polygon(0).begin(), flat->Polygon(0).end());
  Mesh mesh(points, {polygon});
  const Vec3 normal = rotate({0, 0, 1});

  ASSERT_EQ(mesh.TriangleCount(), static_cast<std::size_t>(c.points - 2));
  const double area = PolygonArea(mesh, 0, normal);
  double sum = 0.0;
  for (const Triangle& t : mesh.Triangles()) {
    EXPECT_EQ(t.polygon, 0);
    // Every triangle keeps the polygon's winding, so areas add up only if they tile it.
    EXPECT_GT(SignedArea(mesh, t, normal), 0.0);
    sum += SignedArea(mesh, t, normal);
  }
  EXPECT_NEAR(sum, area, 1e-12 * area);
  // A star with alternating radii 1 and 0.5 has area n/2 * sin(2 pi / n) * 0.5.
  EXPECT_NEAR(area, c.points / 2.0 * std::sin(2 * M_PI / c.points) * 0.5, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Stars, ConcaveTriangulationTest,
                         ::testing::Values(PolygonCase{"Flat64", {0, 0, 1}, 0.0, 64},
                                           PolygonCase{"Tilted64", {1, 2, 0.5}, 1.1, 64},
                                           PolygonCase{"UpsideDown64", {1, 0, 0}, M_PI, 64},
                                           PolygonCase{"Tilted6", {0, 1, 0}, 0.7, 6},
                                           PolygonCase{"Tilted300", {1, 1, 1}, 2.0, 300}),
                         [](const auto& info) { return std::string(info.param.name); });

// Polygons on which ear clipping finds no ear for long stretches: they must still become
// corners - 2 triangles of their own corners, in work close to linear (a cubic search used to
// take minutes on the 8,000-corner one).
struct DegeneratePolygonCase {
  const char* name;
  std::vector<Vec3> points;
  std::vector<std::int32_t> polygon;
};

// The four corners of a unit square repeated, with two corners of one round swapped.
DegeneratePolygonCase RepeatedSquare(const char* name, int corners) {
  DegeneratePolygonCase c{name, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {}};
  for (int i = 0; i < corners; ++i) c.polygon.push_back(i % 4);
  std::swap(c.polygon[corners / 2], c.polygon[corners / 2 + 1]);
  return c;
}

// A comb going back and forth along one line: every corner collinear but the two ends.
DegeneratePolygonCase CollinearComb(const char* name, int teeth) {
  DegeneratePolygonCase c{name, {}, {}};
  for (int i = 0; i < teeth; ++i) c.points.push_back({static_cast<double>(i % 2 ? teeth - i : i), 0, 0});
  c.points.push_back({0, 1, 0});
  for (int i = 0; i <= teeth; ++i) c.polygon.push_back(i);
  return c;
}

class DegenerateTriangulationTest : public ::testing::TestWithParam<DegeneratePolygonCase> {};

TEST_P(DegenerateTriangulationTest, BecomesCornersMinusTwoTrianglesOfItsOwnCorners) {
  const DegeneratePolygonCase& c = GetParam();
  Mesh mesh(c.points, {c.polygon});
  ASSERT_EQ(mesh.TriangleCount(), c.polygon.size() - 2);
  const std::set<std::int32_t> corners(c.polygon.begin(), c.polygon.end());
  for (const Triangle& t : mesh.Triangles()) {
    EXPECT_EQ(t.polygon, 0);
    for (std::int32_t v : t.v) EXPECT_EQ(corners.count(v), 1u);
  }
  for (const Vec3& n : mesh.Normals()) EXPECT_TRUE(IsFinite(n));
}

INSTANTIATE_TEST_SUITE_P(Polygons, DegenerateTriangulationTest,
                         ::testing::Values(RepeatedSquare("RepeatedSquare8000", 8000),
                                           RepeatedSquare("RepeatedSquare12", 12),
                                           CollinearComb("CollinearComb5001", 5001)),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MeshTest, LShapedPolygonAvoidsTheReflexCorner) {
  // Fanning from corner 0 would put a triangle outside the L.
  Mesh mesh({{1, 1, 0}, {1, 3, 0}, {0, 3, 0}, {0, 0, 0}, {4, 0, 0}, {4, 1, 0}}, {{0, 1, 2, 3, 4, 5}});
  ASSERT_EQ(mesh.TriangleCount(), 4u);
  double sum = 0.0;
  for (const Triangle& t : mesh.Triangles()) {
    EXPECT_GT(SignedArea(mesh, t, {0, 0, 1}), 0.0);
    sum += SignedArea(mesh, t, {0, 0, 1});
  }
  EXPECT_DOUBLE_EQ(sum, 6.0);
}

// ---------------------------------------------------------------- normals

TEST(MeshNormalsTest, FlatGridPointsUp) {
  const auto grid = testmesh::FlatQuadGrid(5, 3);
  for (const Vec3& n : grid->Normals()) EXPECT_EQ(n, (Vec3{0, 0, 1}));
}

TEST(MeshNormalsTest, CubeCornersPointAlongTheDiagonal) {
  const auto cube = testmesh::QuadCube();
  for (std::size_t i = 0; i < cube->PointCount(); ++i) {
    const Vec3 expected = Normalized(cube->Positions()[i]);
    const Vec3& n = cube->Normals()[i];
    EXPECT_NEAR(n.x, expected.x, 1e-15);
    EXPECT_NEAR(n.y, expected.y, 1e-15);
    EXPECT_NEAR(n.z, expected.z, 1e-15);
  }
}

TEST(MeshNormalsTest, AngleWeightingIgnoresHowPolygonsAreSplit) {
  // The same corner of a cube, once with each face a quad and once with the +Z face cut into
  // three triangles at that corner: angle weights give the same diagonal normal.
  const std::vector<Vec3> points = {{0, 0, 0},  {1, 0, 0},  {1, 1, 0},  {0, 1, 0},
                                    {0, 0, -1}, {1, 0, -1}, {0, 1, -1}, {0.5, 1, 0}};
  Mesh split(points, {{0, 1, 7}, {0, 7, 3}, {1, 2, 7}, {0, 3, 6, 4}, {0, 4, 5, 1}});
  const Vec3 n = split.Normals()[0];
  const Vec3 expected = Normalized({-1, -1, 1});
  EXPECT_NEAR(n.x, expected.x, 1e-15);
  EXPECT_NEAR(n.y, expected.y, 1e-15);
  EXPECT_NEAR(n.z, expected.z, 1e-15);
}

TEST(MeshNormalsTest, IcosphereNormalsAreUnitAndTendToRadial) {
  // Facet normals only approximate the sphere: the angle to the radius shrinks about fourfold
  // per level.
  const struct {
    int level;
    double maxAngle;
  } cases[] = {{3, 5e-3}, {4, 1.5e-3}, {5, 4e-4}};
  for (const auto& c : cases) {
    const auto sphere = testmesh::UnitIcosphere(c.level);
    for (std::size_t i = 0; i < sphere->PointCount(); ++i) {
      const Vec3& n = sphere->Normals()[i];
      EXPECT_NEAR(Length(n), 1.0, 1e-15);
      EXPECT_LT(std::acos(std::min(1.0, Dot(n, sphere->Positions()[i]))), c.maxAngle)
          << "level " << c.level << " point " << i;
    }
  }
}

TEST(MeshNormalsTest, PointInNoPolygonHasZeroNormal) {
  Mesh mesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{0, 1, 2}});
  EXPECT_EQ(mesh.Normals()[3], Vec3{});
  EXPECT_EQ(mesh.Normals()[0], (Vec3{0, 0, 1}));
  EXPECT_EQ(mesh.Neighbors(3).size, 0u);
  std::vector<std::int32_t> triangles;
  mesh.AppendTrianglesOfPoint(3, triangles);
  EXPECT_TRUE(triangles.empty());
}

TEST(MeshNormalsTest, OpenConeApexPointsUpAndRimLeansOut) {
  const auto cone = testmesh::OpenCone(16);
  const Vec3 apex = cone->Normals()[0];
  EXPECT_NEAR(apex.x, 0.0, 1e-15);
  EXPECT_NEAR(apex.y, 0.0, 1e-15);
  EXPECT_NEAR(apex.z, 1.0, 1e-15);
  // Each facet's normal is along (m, cos(d)), m its unit mid-direction and d half its angle; the
  // two facets at a rim point add up to cos(d) * (radial + up): 45 degrees, whatever the count.
  for (std::size_t i = 1; i < cone->PointCount(); ++i) {
    const Vec3 expected = Normalized(cone->Positions()[i] + Vec3{0, 0, 1});
    const Vec3 n = cone->Normals()[i];
    EXPECT_NEAR(n.x, expected.x, 1e-15);
    EXPECT_NEAR(n.y, expected.y, 1e-15);
    EXPECT_NEAR(n.z, expected.z, 1e-15);
  }
}

// ---------------------------------------------------------------- topology

TEST(MeshTopologyTest, GridNeighboursAreFourInsideThreeOnEdgesTwoAtCorners) {
  const auto grid = testmesh::FlatQuadGrid(4, 3);  // 5 x 4 points
  std::map<std::size_t, int> counts;
  for (std::int32_t p = 0; p < 20; ++p) {
    const int column = p % 5, row = p / 5;
    const bool xEdge = column == 0 || column == 4, yEdge = row == 0 || row == 3;
    const std::size_t expected = 4 - (xEdge ? 1 : 0) - (yEdge ? 1 : 0);
    EXPECT_EQ(grid->Neighbors(p).size, expected) << "point " << p;
  }
  // Diagonals of the triangulation are not neighbours; the order is ascending.
  EXPECT_THAT(grid->Neighbors(6), ElementsAre(1, 5, 7, 11));
  EXPECT_THAT(grid->Neighbors(0), ElementsAre(1, 5));
  EXPECT_THAT(grid->Neighbors(19), ElementsAre(14, 18));
}

TEST(MeshTopologyTest, IcosphereHasTwelvePointsOfFiveNeighboursAndTheRestSix) {
  const auto sphere = testmesh::UnitIcosphere(3);
  int fives = 0;
  for (std::int32_t p = 0; p < static_cast<std::int32_t>(sphere->PointCount()); ++p) {
    const IndexRange n = sphere->Neighbors(p);
    ASSERT_TRUE(n.size == 5 || n.size == 6) << "point " << p;
    if (n.size == 5) ++fives;
    for (std::size_t i = 0; i < n.size; ++i) {
      EXPECT_NE(n[i], p);
      if (i > 0) {
        EXPECT_LT(n[i - 1], n[i]);
      }
      // Symmetric: p is a neighbour of each of its neighbours.
      const IndexRange back = sphere->Neighbors(n[i]);
      EXPECT_NE(std::find(back.begin(), back.end(), p), back.end());
    }
  }
  EXPECT_EQ(fives, 12);
}

// Large meshes build their tables on every core: an open grid (whose edge points have more
// neighbours than corners) and a closed sphere (as many), against the polygons' edges.
TEST(MeshTopologyTest, NeighboursOfLargeMeshesAreTheOtherEndsOfTheirEdgesAscending) {
  for (const auto& mesh : {testmesh::FlatQuadGrid(300, 300), testmesh::UnitIcosphere(7)}) {
    std::vector<std::vector<std::int32_t>> expected(mesh->PointCount());
    for (std::size_t p = 0; p < mesh->PolygonCount(); ++p) {
      const IndexRange polygon = mesh->Polygon(p);
      for (std::size_t i = 0; i < polygon.size; ++i) {
        const std::int32_t a = polygon[i], b = polygon[(i + 1) % polygon.size];
        expected[a].push_back(b);
        expected[b].push_back(a);
      }
    }
    for (std::int32_t p = 0; p < static_cast<std::int32_t>(mesh->PointCount()); ++p) {
      std::vector<std::int32_t>& want = expected[p];
      std::sort(want.begin(), want.end());
      want.erase(std::unique(want.begin(), want.end()), want.end());
      const IndexRange got = mesh->Neighbors(p);
      ASSERT_EQ(std::vector<std::int32_t>(got.begin(), got.end()), want)
          << "point " << p << " of " << mesh->PointCount();
    }
  }
}

TEST(MeshTopologyTest, SharedEdgesAndRepeatedCornersAreListedOnce) {
  // Two quads sharing edge 1-4, one with a repeated corner (a degenerate edge 2-2).
  Mesh mesh({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0}},
            {{0, 1, 4, 3}, {1, 2, 2, 5, 4}});
  EXPECT_THAT(mesh.Neighbors(1), ElementsAre(0, 2, 4));
  EXPECT_THAT(mesh.Neighbors(4), ElementsAre(1, 3, 5));
  EXPECT_THAT(mesh.Neighbors(2), ElementsAre(1, 5));
}

// A grid of quads, every seventh split in two triangles, whose points have odd numbers: the even
// ones are in no polygon. Large enough for the point corner table to be built in several pieces
// and buckets.
std::shared_ptr<Mesh> MixedGridWithUnusedPoints(int side) {
  std::vector<Vec3> points;
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      points.push_back({static_cast<double>(i), static_cast<double>(j), 5.0});
      points.push_back({static_cast<double>(i), static_cast<double>(j), 0.0});
    }
  }
  const auto at = [side](int i, int j) { return 2 * (j * side + i) + 1; };
  std::vector<std::vector<std::int32_t>> polygons;
  for (int j = 0; j + 1 < side; ++j) {
    for (int i = 0; i + 1 < side; ++i) {
      const std::int32_t a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
      if ((j * side + i) % 7 == 0) {
        polygons.push_back({a, b, c});
        polygons.push_back({a, c, d});
      } else {
        polygons.push_back({a, b, c, d});
      }
    }
  }
  return std::make_shared<Mesh>(std::move(points), polygons);
}

TEST(MeshTopologyTest, TrianglesOfPointListEveryTriangleHavingThatCornerInTriangleOrder) {
  // Triangles only; triangles, quads and larger polygons together; a polygon naming a point twice.
  // The last two are large enough for their tables to be built on every core.
  std::vector<std::shared_ptr<Mesh>> meshes{
      testmesh::UnitIcosphere(2),
      std::make_shared<Mesh>(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}, {1, 1, 0}, {2, 1, 0},
                                               {3, 1, 0}, {1, 2, 0}, {5, 5, 5}},
                             std::vector<std::vector<std::int32_t>>{{0, 1, 4, 3}, {1, 2, 5, 6, 4}, {3, 4, 7}}),
      std::make_shared<Mesh>(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                             std::vector<std::vector<std::int32_t>>{{0, 1, 2, 0, 3}, {1, 3, 2}}),
      testmesh::UnitIcosphere(6),
      MixedGridWithUnusedPoints(220),
  };
  for (const auto& mesh : meshes) {
    std::vector<std::vector<std::int32_t>> expected(mesh->PointCount());
    for (std::size_t t = 0; t < mesh->TriangleCount(); ++t) {
      for (const std::int32_t v : mesh->Triangles()[t].v) expected[v].push_back(static_cast<std::int32_t>(t));
    }
    std::vector<std::int32_t> found{-7};  // appended to, not replaced
    for (std::int32_t p = 0; p < static_cast<std::int32_t>(mesh->PointCount()); ++p) {
      found.resize(1);
      mesh->AppendTrianglesOfPoint(p, found);
      expected[p].insert(expected[p].begin(), -7);
      EXPECT_EQ(found, expected[p]) << "point " << p << " of " << mesh->PointCount();
      // A radius query finds a point (these are all apart) with the first of them, and never one
      // in no triangle.
      const auto at = mesh->PointsWithinRadius(mesh->Positions()[p], 0.0);
      if (found.size() > 1) {
        ASSERT_EQ(at.size(), 1u) << "point " << p;
        EXPECT_EQ(at[0].point, p);
        EXPECT_EQ(at[0].triangle, found[1]) << "point " << p;
      } else {
        EXPECT_TRUE(at.empty()) << "point " << p;
      }
    }
    found.clear();
    mesh->AppendTrianglesOfPoint(-1, found);
    mesh->AppendTrianglesOfPoint(static_cast<std::int32_t>(mesh->PointCount()), found);
    EXPECT_TRUE(found.empty());
  }
}

// ---------------------------------------------------------------- moving points

// A brush large enough that normals, the refit and the radius query's sort run on several
// threads: the results are those of a mesh built from scratch, bit for bit.
TEST(MeshMoveTest, LargeMoveMatchesAMeshBuiltFromScratch) {
  const auto sphere = MakeIcosphereByFrequency(1.0, 60);  // 36,002 points
  const Vec3 centre = sphere->Positions()[1000];
  const auto under = sphere->PointsWithinRadius(centre, 0.9);
  ASSERT_GT(under.size(), 7000u);
  // Sorted as a plain sort over every point would sort them, each with its lowest-numbered
  // triangle.
  std::vector<std::int32_t> firstTriangle(sphere->PointCount(), -1);
  const TriangleList triangles = sphere->Triangles();
  for (std::size_t t = triangles.size(); t-- > 0;) {
    const Triangle triangle = triangles[t];
    for (const std::int32_t v : triangle.v) firstTriangle[v] = static_cast<std::int32_t>(t);
  }
  std::vector<PointDistance> all;
  for (std::size_t i = 0; i < sphere->PointCount(); ++i) {
    const double d = Length(sphere->Positions()[i] - centre);
    if (d <= 0.9) all.push_back({static_cast<std::int32_t>(i), firstTriangle[i], d});
  }
  std::sort(all.begin(), all.end(), [](const PointDistance& a, const PointDistance& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.point < b.point;
  });
  ASSERT_EQ(under.size(), all.size());
  for (std::size_t k = 0; k < all.size(); ++k) {
    ASSERT_EQ(under[k].point, all[k].point) << k;
    ASSERT_EQ(under[k].triangle, all[k].triangle) << k;
    ASSERT_EQ(under[k].distance, all[k].distance) << k;
  }
  // After a query that large the next walks the tree on several threads: the same answer.
  const auto again = sphere->PointsWithinRadius(centre, 0.9);
  ASSERT_EQ(again.size(), all.size());
  for (std::size_t k = 0; k < all.size(); ++k) {
    ASSERT_EQ(again[k].point, all[k].point) << k;
    ASSERT_EQ(again[k].triangle, all[k].triangle) << k;
    ASSERT_EQ(again[k].distance, all[k].distance) << k;
  }

  std::vector<std::int32_t> moved;
  std::vector<Vec3> targets;
  for (const PointDistance& p : under) {
    moved.push_back(p.point);
    targets.push_back(sphere->Positions()[p.point] * (1.0 + 0.2 * (0.9 - p.distance)));
  }
  const std::uint64_t version = sphere->Version();
  sphere->MovePoints(moved, targets);
  std::vector<std::int32_t> changed;
  ASSERT_TRUE(sphere->PointsChangedSince(version, changed));
  EXPECT_TRUE(sphere->Bvh().BoundsAreTight(sphere->Positions()));
  std::vector<std::int32_t> starts{0}, indices;
  for (std::size_t p = 0; p < sphere->PolygonCount(); ++p) {
    indices.insert(indices.end(), sphere->Polygon(p).begin(), sphere->Polygon(p).end());
    starts.push_back(static_cast<std::int32_t>(indices.size()));
  }
  Mesh fresh(sphere->Positions(), starts, indices);
  for (std::size_t i = 0; i < sphere->PointCount(); ++i) ASSERT_EQ(sphere->Normals()[i], fresh.Normals()[i]) << i;
  for (std::size_t i = 0; i < sphere->PolygonCount(); ++i)
    ASSERT_EQ(sphere->PolygonNormals()[i], fresh.PolygonNormals()[i]) << i;
  // Exactly the points of the polygons around a moved point, however the walk was shared out.
  const std::set<std::int32_t> movedSet(moved.begin(), moved.end());
  std::set<std::int32_t> expected;
  for (std::size_t p = 0; p < sphere->PolygonCount(); ++p) {
    const IndexRange polygon = sphere->Polygon(p);
    if (std::any_of(polygon.begin(), polygon.end(), [&](std::int32_t v) { return movedSet.count(v) > 0; }))
      expected.insert(polygon.begin(), polygon.end());
  }
  EXPECT_EQ(std::set<std::int32_t>(changed.begin(), changed.end()), expected);
  // A large move's record lists each of those points once (the moved ones first).
  EXPECT_EQ(changed.size(), expected.size());
}

// Quads, hexagons and triangles mixed, so a polygon's triangles are not one per polygon: a move
// large enough to refit whole levels of the tree on several threads must still leave every
// bound tight and every normal as a fresh build computes it.
TEST(MeshMoveTest, LargeMoveOnMixedPolygonsKeepsBoundsTightAndNormalsExact) {
  constexpr int kSide = 160;
  auto at = [](int i, int j) { return static_cast<std::int32_t>(j * (kSide + 1) + i); };
  std::vector<Vec3> points;
  for (int j = 0; j <= kSide; ++j) {
    for (int i = 0; i <= kSide; ++i) points.push_back({i * 0.1, j * 0.1, 0.0});
  }
  std::vector<std::vector<std::int32_t>> polygons;
  for (int j = 0; j < kSide; ++j) {
    for (int i = 0; i < kSide; ++i) {
      if (j % 4 == 0 && i % 2 == 0 && i + 1 < kSide) {
        // Two quads as one hexagon.
        polygons.push_back({at(i, j), at(i + 1, j), at(i + 2, j), at(i + 2, j + 1), at(i + 1, j + 1), at(i, j + 1)});
        ++i;
      } else if (j % 4 == 1 && i % 3 == 0) {
        polygons.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
        polygons.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
      } else {
        polygons.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
      }
    }
  }
  Mesh mesh(points, polygons);
  const Vec3 centre{8.0, 8.0, 0.0};
  const auto under = mesh.PointsWithinRadius(centre, 5.0);
  ASSERT_GT(under.size(), 7000u);
  std::vector<std::int32_t> moved;
  std::vector<Vec3> targets;
  for (const PointDistance& p : under) {
    moved.push_back(p.point);
    targets.push_back(mesh.Positions()[p.point] + Vec3{0.0, 0.0, 0.3 * (5.0 - p.distance)});
  }
  mesh.MovePoints(moved, targets);
  EXPECT_TRUE(mesh.Bvh().BoundsAreTight(mesh.Positions()));
  Mesh fresh(mesh.Positions(), polygons);
  for (std::size_t i = 0; i < mesh.PointCount(); ++i) ASSERT_EQ(mesh.Normals()[i], fresh.Normals()[i]) << i;
  // A small move next: only the neighbourhood is refitted, and it too stays tight.
  mesh.MovePoints({at(80, 80)}, {mesh.Positions()[at(80, 80)] + Vec3{0.0, 0.0, 1.0}});
  EXPECT_TRUE(mesh.Bvh().BoundsAreTight(mesh.Positions()));
  EXPECT_LT(mesh.Bvh().LastRefitNodeCount(), 60u);
}

TEST(MeshMoveTest, NormalsAfterAMoveMatchAMeshBuiltFromScratch) {
  const auto grid = testmesh::FlatQuadGrid(6, 6);
  std::vector<std::int32_t> moved = {24, 25, 31};
  std::vector<Vec3> targets;
  for (std::int32_t p : moved) targets.push_back(grid->Positions()[p] + Vec3{0.1, -0.05, 0.4 + p * 0.01});
  const std::uint64_t version = grid->Version();
  grid->MovePoints(moved, targets);
  EXPECT_EQ(grid->Version(), version + 1);
  std::vector<std::int32_t> changed;
  ASSERT_TRUE(grid->PointsChangedSince(version, changed));

  std::vector<Vec3> points = grid->Positions();
  std::vector<std::vector<std::int32_t>> polygons;
  for (std::size_t i = 0; i < grid->PolygonCount(); ++i) {
    polygons.emplace_back(grid->Polygon(i).begin(), grid->Polygon(i).end());
  }
  Mesh fresh(points, polygons);
  for (std::size_t i = 0; i < points.size(); ++i) EXPECT_EQ(grid->Normals()[i], fresh.Normals()[i]) << i;
  for (std::size_t i = 0; i < grid->PolygonCount(); ++i)
    EXPECT_EQ(grid->PolygonNormals()[i], fresh.PolygonNormals()[i]);

  // Recomputed: the corners of every quad touching a moved point, each once.
  std::set<std::int32_t> expected;
  for (std::size_t i = 0; i < grid->PolygonCount(); ++i) {
    const IndexRange q = grid->Polygon(i);
    if (std::any_of(q.begin(), q.end(), [&](std::int32_t p) { return p == 24 || p == 25 || p == 31; })) {
      expected.insert(q.begin(), q.end());
    }
  }
  EXPECT_EQ(std::set<std::int32_t>(changed.begin(), changed.end()), expected);
  // The record lists the moved points and then each renormalised point once.
  EXPECT_EQ(changed.size(), moved.size() + expected.size());
}

TEST(MeshMoveTest, AllTriangleMeshGivesTheNormalsOfTheSameTrianglesBesideAQuad) {
  // An all-triangle mesh keeps two angles a triangle and derives the third; with one quad beside
  // them every angle is kept. Both must give the same bits, after a build and after moves.
  const auto sphere = MakeIcosphereByFrequency(1.0, 8);
  std::vector<Vec3> points = sphere->Positions();
  std::vector<std::vector<std::int32_t>> polygons;
  for (std::size_t i = 0; i < sphere->PolygonCount(); ++i) {
    polygons.emplace_back(sphere->Polygon(i).begin(), sphere->Polygon(i).end());
  }
  const std::int32_t base = static_cast<std::int32_t>(points.size());
  for (const Vec3& corner : {Vec3{5, 0, 0}, Vec3{6, 0, 0}, Vec3{6, 1, 0}, Vec3{5, 1, 0}})
    points.push_back(corner);
  polygons.push_back({base, base + 1, base + 2, base + 3});
  Mesh mixed(points, polygons);
  auto expectSameNormals = [&] {
    for (std::size_t i = 0; i < sphere->PointCount(); ++i) {
      ASSERT_EQ(sphere->Normals()[i], mixed.Normals()[i]) << "point " << i;
    }
  };
  expectSameNormals();
  for (int move = 0; move < 3; ++move) {
    std::vector<std::int32_t> moved;
    std::vector<Vec3> targets;
    for (std::int32_t p = move; p < base; p += 7) {
      moved.push_back(p);
      targets.push_back(sphere->Positions()[p] * (1.0 + 0.05 * (p % 5)));
    }
    sphere->MovePoints(moved, targets);
    mixed.MovePoints(moved, targets);
    expectSameNormals();
  }
}

// A build works out its triangles four at a time where the machine can, else two at a time; a
// move works out those it touched the same way, in fours, then pairs, the last alone where their
// number is odd: every way must give the same bits, in every range of magnitude (including those
// where the side-by-side passes leave the triangles to the single one). Each triangle of the
// strip has a corner of its own, so moving the corners of one to five triangles at once
// recomputes those triangles alone, as a pair, as a pair and one, as four, or as four and one;
// the shared corners' normals weigh the triangles by their angles, so the angles are compared too.
TEST(MeshMoveTest, TrianglesWorkedOutAloneOrSideBySideGiveTheBitsOfTheBuild) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const int scales[] = {0, 0, 0, -20, 20, -300, 300, -480, 480, -520};
  constexpr int kTriangles = 2001;  // odd: the build leaves its last one alone too
  std::vector<Vec3> points;
  std::vector<std::vector<std::int32_t>> polygons;
  for (int t = 0; t <= kTriangles; ++t) {
    const int e = scales[(t / 16) % 10];
    points.push_back({std::ldexp(t + 0.3 * unit(rng), e), std::ldexp(unit(rng), e), 0.0});
  }
  for (std::int32_t t = 0; t < kTriangles; ++t) {
    const int e = scales[(t / 16) % 10];
    // Now and then a sliver or a corner on the strip, whose area is zero or all but zero.
    const double lift = t % 23 == 0 ? 0.0 : (t % 29 == 0 ? 1e-300 : unit(rng));
    const Vec3 apex{std::ldexp(t + 0.5 + unit(rng), e), std::ldexp(unit(rng) + 2.0, e), std::ldexp(lift, e)};
    points.push_back(apex);
    polygons.push_back({t, t + 1, kTriangles + 1 + t});
  }
  Mesh built(points, polygons);
  auto same = [](const Vec3& a, const Vec3& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const int group : {1, 2, 3, 4, 5}) {
    Mesh moved(points, polygons);
    for (std::int32_t first = 0; first < kTriangles; first += group) {
      // The apexes of triangles first ... first + group - 1, each its triangle's alone.
      std::vector<std::int32_t> apexes;
      std::vector<Vec3> to;
      for (std::int32_t t = first; t < std::min(first + group, kTriangles); ++t) {
        apexes.push_back(kTriangles + 1 + t);
        to.push_back(points[kTriangles + 1 + t]);
      }
      moved.MovePoints(apexes, to);
      for (std::int32_t t = first; t < std::min(first + group, kTriangles); ++t) {
        ASSERT_TRUE(same(moved.PolygonNormals()[t], built.PolygonNormals()[t]))
            << "triangle " << t << ", moved in groups of " << group;
        for (const std::int32_t p : {t, t + 1, kTriangles + 1 + t}) {
          ASSERT_TRUE(same(moved.Normals()[p], built.Normals()[p]))
              << "point " << p << " of triangle " << t << ", moved in groups of " << group;
        }
      }
    }
  }
}

TEST(MeshMoveTest, MovesPastTheWrapOfTheVisitMarksStillRenormaliseEveryPointOnce) {
  // The marks that keep a move from visiting a point twice wrap after 32,767 moves (two values a
  // move): marks left from the first move must not hide points from a move after the wrap.
  const auto grid = testmesh::FlatQuadGrid(6, 6);
  auto around = [&](std::int32_t point) {
    std::set<std::int32_t> expected;
    for (std::size_t i = 0; i < grid->PolygonCount(); ++i) {
      const IndexRange q = grid->Polygon(i);
      if (std::find(q.begin(), q.end(), point) != q.end()) expected.insert(q.begin(), q.end());
    }
    return expected;
  };
  const std::set<std::int32_t> nearA = around(7), nearB = around(28);
  std::vector<std::int32_t> changed;
  for (int move = 1; move <= 32778; ++move) {
    const bool a = move == 1 || move >= 32768;  // the first move and those from the wrap on
    const std::int32_t point = a ? 7 : 28;
    const Vec3 to = grid->Positions()[point] + Vec3{0.0, 0.0, (move % 2 == 0 ? 1e-3 : -1e-3)};
    const std::uint64_t version = grid->Version();
    grid->MovePoints({point}, {to});
    if (move == 1 || move > 32762) {
      changed.clear();
      ASSERT_TRUE(grid->PointsChangedSince(version, changed));
      ASSERT_EQ(std::set<std::int32_t>(changed.begin(), changed.end()), a ? nearA : nearB) << "move " << move;
      // The moved point, then each renormalised point once.
      ASSERT_EQ(changed.size(), 1 + nearA.size()) << "move " << move;
    }
  }
  std::vector<std::vector<std::int32_t>> polygons;
  for (std::size_t i = 0; i < grid->PolygonCount(); ++i) {
    polygons.emplace_back(grid->Polygon(i).begin(), grid->Polygon(i).end());
  }
  const Mesh fresh(grid->Positions(), polygons);
  for (std::size_t i = 0; i < grid->PointCount(); ++i) EXPECT_EQ(grid->Normals()[i], fresh.Normals()[i]) << i;
}

struct BadMoveCase {
  const char* name;
  std::vector<std::int32_t> indices;
  std::vector<Vec3> positions;
  const char* message;
};

class MeshRejectedMoveTest : public ::testing::TestWithParam<BadMoveCase> {};

TEST_P(MeshRejectedMoveTest, ChangesNothing) {
  const auto sphere = testmesh::UnitIcosphere(2);
  const std::vector<Vec3> positions = sphere->Positions();
  const std::vector<Vec3> normals = sphere->Normals();
  const auto hitBefore = sphere->CastSegment({0.1, 0.2, 3}, {0, 0, -3});
  const std::uint64_t version = sphere->Version();
  try {
    sphere->MovePoints(GetParam().indices, GetParam().positions);
    FAIL() << "no error";
  } catch (const MeshError& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().message));
  }
  EXPECT_EQ(sphere->Positions(), positions);
  EXPECT_EQ(sphere->Normals(), normals);
  EXPECT_EQ(sphere->Version(), version);
  std::vector<std::int32_t> changed;
  EXPECT_TRUE(sphere->PointsChangedSince(version, changed));
  EXPECT_TRUE(changed.empty());
  const auto hitAfter = sphere->CastSegment({0.1, 0.2, 3}, {0, 0, -3});
  ASSERT_TRUE(hitAfter.has_value());
  EXPECT_EQ(hitAfter->triangle, hitBefore->triangle);
  EXPECT_EQ(hitAfter->distance, hitBefore->distance);
  EXPECT_TRUE(sphere->Bvh().BoundsAreTight(sphere->Positions()));
}

INSTANTIATE_TEST_SUITE_P(
    BadMoves, MeshRejectedMoveTest,
    ::testing::Values(
        // The valid first entries must not be applied either.
        BadMoveCase{"IndexPastEnd",
                    {0, 162},
                    {{0, 0, 5}, {0, 0, 0}},
                    "move refers to point 162, but the mesh has 162 points"},
        BadMoveCase{"NegativeIndex", {0, -1}, {{0, 0, 5}, {0, 0, 0}}, "move refers to point -1"},
        BadMoveCase{
            "NanPosition", {0, 1}, {{0, 0, 5}, {kNan, 0, 0}}, "move gives point 1 the non-finite position"},
        BadMoveCase{"InfinitePosition", {0, 1}, {{0, 0, 5}, {0, 0, kInf}}, "non-finite"},
        BadMoveCase{"LengthMismatch", {0, 1}, {{0, 0, 5}}, "move lists 2 point indices but 1 positions"}),
    [](const auto& info) { return std::string(info.param.name); });

// Moves of many points are checked and written on several threads: the first bad entry in order
// is still the one named, nothing lands, and a list with repeats ends as one thread would leave it.
TEST(MeshLargeMoveTest, NamesTheFirstBadEntryAndKeepsTheLastOfRepeats) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::size_t, std::int32_t>> badIndices;  // entry, index given
    std::vector<std::size_t> badPositions;                         // entries with a NaN
    const char* message;
  };
  const Case cases[] = {
      {"IndexPastTheEndLast", {{2561, 2562}}, {}, "move refers to point 2562, but the mesh has 2562 points"},
      {"NanBeforeANegativeIndex", {{2000, -1}}, {1500}, "move gives point 1500 the non-finite position"},
      {"NegativeIndexBeforeANan", {{700, -7}}, {1500}, "move refers to point -7"},
      {"NanFirstEntry", {}, {0, 9}, "move gives point 0 the non-finite position"},
  };
  for (const Case& c : cases) {
    const auto sphere = testmesh::UnitIcosphere(4);
    ASSERT_EQ(sphere->PointCount(), 2562u);
    const std::vector<Vec3> positions = sphere->Positions();
    const std::vector<Vec3> normals = sphere->Normals();
    const std::uint64_t version = sphere->Version();
    std::vector<std::int32_t> indices(sphere->PointCount());
    std::vector<Vec3> targets(sphere->PointCount());
    for (std::size_t i = 0; i < indices.size(); ++i) {
      indices[i] = static_cast<std::int32_t>(i);
      targets[i] = positions[i] * 1.1;
    }
    for (const auto& [entry, index] : c.badIndices) indices[entry] = index;
    for (const std::size_t entry : c.badPositions) targets[entry] = {0, kNan, 0};
    try {
      sphere->MovePoints(indices, targets);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const MeshError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.name;
    }
    EXPECT_EQ(sphere->Positions(), positions) << c.name;
    EXPECT_EQ(sphere->Normals(), normals) << c.name;
    EXPECT_EQ(sphere->Version(), version) << c.name;
  }

  // Every point twice, the second time further out: the later entry wins.
  const auto sphere = testmesh::UnitIcosphere(4);
  std::vector<std::int32_t> indices;
  std::vector<Vec3> targets;
  for (int round = 1; round <= 2; ++round) {
    for (std::size_t i = 0; i < sphere->PointCount(); ++i) {
      indices.push_back(static_cast<std::int32_t>(i));
      targets.push_back(sphere->Positions()[i] * (1.0 + 0.5 * round));
    }
  }
  const std::vector<Vec3> before = sphere->Positions();
  sphere->MovePoints(indices, targets);
  std::vector<std::vector<std::int32_t>> polygons;
  for (std::size_t i = 0; i < sphere->PolygonCount(); ++i) {
    polygons.emplace_back(sphere->Polygon(i).begin(), sphere->Polygon(i).end());
  }
  for (std::size_t i = 0; i < sphere->PointCount(); ++i)
    ASSERT_EQ(sphere->Positions()[i], before[i] * 2.0) << i;
  const Mesh fresh(sphere->Positions(), polygons);
  for (std::size_t i = 0; i < sphere->PointCount(); ++i)
    ASSERT_EQ(sphere->Normals()[i], fresh.Normals()[i]) << i;
  EXPECT_TRUE(sphere->Bvh().BoundsAreTight(sphere->Positions()));
}

// ---------------------------------------------------------------- generators

TEST(MeshGeneratorsTest, QuadGridIsCentredWithExactSpacing) {
  const auto grid = MakeQuadGrid(4, 2, 0.5);
  EXPECT_EQ(grid->PointCount(), 15u);
  EXPECT_EQ(grid->PolygonCount(), 8u);
  EXPECT_EQ(grid->TriangleCount(), 16u);
  EXPECT_EQ(grid->Positions()[0], (Vec3{-1, -0.5, 0}));
  EXPECT_EQ(grid->Positions()[1], (Vec3{-0.5, -0.5, 0}));
  EXPECT_EQ(grid->Positions()[7], (Vec3{0, 0, 0}));
  EXPECT_EQ(grid->Positions()[14], (Vec3{1, 0.5, 0}));
  EXPECT_THAT(grid->Polygon(0), ElementsAre(0, 1, 6, 5));
  Vec3 lo, hi;
  grid->Bounds(lo, hi);
  EXPECT_EQ(lo, (Vec3{-1, -0.5, 0}));
  EXPECT_EQ(hi, (Vec3{1, 0.5, 0}));
}

TEST(MeshGeneratorsTest, BadSizesAreRejected) {
  EXPECT_THROW(MakeQuadGrid(0, 3, 1.0), MeshError);
  EXPECT_THROW(MakeQuadGrid(3, -1, 1.0), MeshError);
  EXPECT_THROW(MakeQuadGrid(3, 3, 0.0), MeshError);
  EXPECT_THROW(MakeQuadGrid(3, 3, kNan), MeshError);
  EXPECT_THROW(MakeIcosphere(1.0, -1), MeshError);
  EXPECT_THROW(MakeIcosphere(0.0, 1), MeshError);
  EXPECT_THROW(MakeIcosphereByFrequency(1.0, 0), MeshError);
  EXPECT_THROW(MakeIcosphereByFrequency(-2.0, 3), MeshError);
}

class IcosphereFrequencyTest : public ::testing::TestWithParam<int> {};

TEST_P(IcosphereFrequencyTest, IsAClosedSphereOfTenFSquaredPlusTwoPoints) {
  const int f = GetParam();
  const double radius = 2.5;
  const auto sphere = MakeIcosphereByFrequency(radius, f);
  EXPECT_EQ(sphere->PointCount(), static_cast<std::size_t>(10 * f * f + 2));
  EXPECT_EQ(sphere->TriangleCount(), static_cast<std::size_t>(20 * f * f));
  for (const Vec3& p : sphere->Positions()) EXPECT_NEAR(Length(p), radius, 1e-14);
  // Closed and without duplicate points: every edge is shared by exactly two triangles, each
  // once in each direction, and the edge count is 30 f^2.
  std::map<std::pair<std::int32_t, std::int32_t>, int> directed;
  for (const Triangle& t : sphere->Triangles()) {
    for (int k = 0; k < 3; ++k) ++directed[{t.v[k], t.v[(k + 1) % 3]}];
    // Outward winding.
    const auto& p = sphere->Positions();
    EXPECT_GT(Dot(Cross(p[t.v[1]] - p[t.v[0]], p[t.v[2]] - p[t.v[0]]), p[t.v[0]]), 0.0);
  }
  EXPECT_EQ(directed.size(), static_cast<std::size_t>(60 * f * f));
  for (const auto& [edge, count] : directed) {
    EXPECT_EQ(count, 1);
    EXPECT_EQ(directed.count({edge.second, edge.first}), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Frequencies, IcosphereFrequencyTest, ::testing::Values(1, 2, 3, 5, 8, 13),
                         [](const ::testing::TestParamInfo<int>& info) { return "F" + std::to_string(info.param); });

TEST(MeshGeneratorsTest, IcosphereLevelIsFrequencyPowerOfTwo) {
  for (int level = 0; level <= 3; ++level) {
    const auto byLevel = MakeIcosphere(1.0, level);
    const auto byFrequency = MakeIcosphereByFrequency(1.0, 1 << level);
    EXPECT_EQ(byLevel->PointCount(), static_cast<std::size_t>(10 * (1 << (2 * level)) + 2));
    EXPECT_EQ(byLevel->Positions(), byFrequency->Positions());
  }
  EXPECT_EQ(MakeIcosphere(1.0, 6)->PointCount(), 40962u);
}

// A large move (thousands of points) is shared out over threads, each polygon handled by the
// thread holding its first moved corner: whatever the order of the list, and whether it names a
// point twice (the later entry winning), every normal must be a fresh build's, the hierarchy
// tight, and every point whose normal was recomputed reported once.
enum class MoveOrder { kRising, kFalling, kShuffled, kRisingWithRepeats };
struct LargeMoveCase {
  const char* name;
  bool quads;  // a quad grid, else an icosphere
  MoveOrder order;
};
void PrintTo(const LargeMoveCase& c, std::ostream* out) { *out << c.name; }

class LargeMoveTest : public testing::TestWithParam<LargeMoveCase> {};

TEST_P(LargeMoveTest, GivesAFreshBuildsNormalsAndReportsEachRecomputedPointOnce) {
  const LargeMoveCase& c = GetParam();
  const std::shared_ptr<Mesh> mesh = c.quads ? testmesh::FlatQuadGrid(70, 70) : testmesh::UnitIcosphere(5);
  // Every point but those of a band, so that unmoved points border moved ones.
  std::vector<std::int32_t> moved;
  std::vector<Vec3> targets;
  for (std::size_t i = 0; i < mesh->PointCount(); ++i) {
    const Vec3 p = mesh->Positions()[i];
    if (c.quads ? (p.x > 20.0 && p.x < 30.0) : std::fabs(p.z) < 0.2) continue;
    moved.push_back(static_cast<std::int32_t>(i));
    targets.push_back(c.quads ? p + Vec3{0.0, 0.0, 0.01 * static_cast<double>(i % 13)}
                              : p * (1.0 + 0.01 * (i % 7)));
  }
  ASSERT_GT(moved.size(), 4096u);
  std::vector<Vec3> expected = mesh->Positions();
  for (std::size_t k = 0; k < moved.size(); ++k) expected[moved[k]] = targets[k];
  if (c.order == MoveOrder::kFalling) {
    std::reverse(moved.begin(), moved.end());
    std::reverse(targets.begin(), targets.end());
  } else if (c.order == MoveOrder::kShuffled) {
    std::vector<std::size_t> order(moved.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    std::vector<std::int32_t> shuffledPoints;
    std::vector<Vec3> shuffledTargets;
    for (const std::size_t k : order) {
      shuffledPoints.push_back(moved[k]);
      shuffledTargets.push_back(targets[k]);
    }
    moved = shuffledPoints;
    targets = shuffledTargets;
  } else if (c.order == MoveOrder::kRisingWithRepeats) {
    // Every third point first given somewhere else, then (later in the list) its target.
    for (std::size_t k = 0; k < moved.size(); k += 3) {
      moved.insert(moved.begin() + static_cast<std::ptrdiff_t>(k), moved[k]);
      targets.insert(targets.begin() + static_cast<std::ptrdiff_t>(k), Vec3{9.0, 9.0, 9.0});
      ++k;
    }
  }
  const std::uint64_t version = mesh->Version();
  mesh->MovePoints(moved, targets);
  std::vector<std::int32_t> changed;
  ASSERT_TRUE(mesh->PointsChangedSince(version, changed));

  ASSERT_EQ(mesh->Positions(), expected);
  std::vector<std::int32_t> starts{0}, indices;
  for (std::size_t p = 0; p < mesh->PolygonCount(); ++p) {
    indices.insert(indices.end(), mesh->Polygon(p).begin(), mesh->Polygon(p).end());
    starts.push_back(static_cast<std::int32_t>(indices.size()));
  }
  const Mesh fresh(expected, starts, indices);
  for (std::size_t i = 0; i < mesh->PointCount(); ++i) ASSERT_EQ(mesh->Normals()[i], fresh.Normals()[i]) << i;
  for (std::size_t i = 0; i < mesh->PolygonCount(); ++i)
    ASSERT_EQ(mesh->PolygonNormals()[i], fresh.PolygonNormals()[i]) << i;
  EXPECT_TRUE(mesh->Bvh().BoundsAreTight(mesh->Positions()));
  // Each once: exactly the points of the polygons with a moved corner.
  EXPECT_EQ(std::set<std::int32_t>(changed.begin(), changed.end()).size(), changed.size());
  const std::set<std::int32_t> movedSet(moved.begin(), moved.end());
  std::set<std::int32_t> around;
  for (std::size_t p = 0; p < mesh->PolygonCount(); ++p) {
    const IndexRange polygon = mesh->Polygon(p);
    if (std::any_of(polygon.begin(), polygon.end(), [&](std::int32_t v) { return movedSet.count(v) > 0; }))
      around.insert(polygon.begin(), polygon.end());
  }
  EXPECT_EQ(std::set<std::int32_t>(changed.begin(), changed.end()), around);
  // A ray through a vertex of the moved region still hits (the refit kept the bounds around it).
  const Vec3 vertex = mesh->Positions()[moved.back()];
  const Vec3 normal = mesh->Normals()[moved.back()];
  EXPECT_TRUE(mesh->CastSegment(vertex + normal * 0.5, normal * -1.0).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, LargeMoveTest,
    testing::Values(LargeMoveCase{"SphereRising", false, MoveOrder::kRising},
                    LargeMoveCase{"SphereFalling", false, MoveOrder::kFalling},
                    LargeMoveCase{"SphereShuffled", false, MoveOrder::kShuffled},
                    LargeMoveCase{"SphereRisingWithRepeats", false, MoveOrder::kRisingWithRepeats},
                    LargeMoveCase{"QuadsRising", true, MoveOrder::kRising},
                    LargeMoveCase{"QuadsShuffled", true, MoveOrder::kShuffled},
                    LargeMoveCase{"QuadsRisingWithRepeats", true, MoveOrder::kRisingWithRepeats}),
    [](const testing::TestParamInfo<LargeMoveCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scene
