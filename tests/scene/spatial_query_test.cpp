/*
 * Checks segment casts and radius queries on a mesh against slow reference answers and hand-worked
 * cases. BruteCast tries every triangle and BrutePoints every point used by one, so they define
 * the right answer, ties included, without using the mesh's tree. Sampler draws segments and balls
 * from a fixed seed, and each is put to both the mesh and a reference, or to a moved mesh and one
 * built afresh from its triangles. The later suites aim at what random input seldom meets: shared
 * vertices and edges, exact reach, non-finite input, and queries that follow a very large one on
 * the same thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "mesh.h"
#include "mesh_generators.h"
#include "obj_io.h"
#include "test_meshes.h"
#include "triangle_bvh.h"

namespace scene {
namespace {

using ::testing::ElementsAre;

// ---------------------------------------------------------------- brute-force references

struct ReferenceHit {
  std::int32_t triangle = -1;
  // A fraction of the direction vector, from 0 at the origin to 1 at the segment's end, not a
  // distance. Callers multiply it by the direction's length before comparing it with a hit's
  // distance.
  long double t = 0;
  // In corner order: w[0] belongs to v[0], w[1] to v[1] and w[2] to v[2], as the hit's weights
  // must be.
  long double w[3] = {0, 0, 0};
};

// Nearest hit over every triangle (Moller-Trumbore in long double), ties to the lowest index.
std::optional<ReferenceHit> BruteCast(const Mesh& mesh, const Vec3& o, const Vec3& d) {
  std::optional<ReferenceHit> best;
  for (std::size_t i = 0; i < mesh.TriangleCount(); ++i) {
    const Triangle& tri = mesh.Triangles()[i];
    const Vec3& p0 = mesh.Positions()[tri.v[0]];
    const Vec3& p1 = mesh.Positions()[tri.v[1]];
    const Vec3& p2 = mesh.Positions()[tri.v[2]];
    // The cast binds to the first operand, so the subtraction itself is done in long double.
    // Casting the finished difference would keep the rounding of a double subtraction.
    const long double e1[3] = {(long double)p1.x - p0.x, (long double)p1.y - p0.y, (long double)p1.z - p0.z};
    const long double e2[3] = {(long double)p2.x - p0.x, (long double)p2.y - p0.y, (long double)p2.z - p0.z};
    const long double dd[3] = {d.x, d.y, d.z};
    const long double s[3] = {(long double)o.x - p0.x, (long double)o.y - p0.y, (long double)o.z - p0.z};
    auto cross = [](const long double* a, const long double* b, long double* out) {
      out[0] = a[1] * b[2] - a[2] * b[1];
      out[1] = a[2] * b[0] - a[0] * b[2];
      out[2] = a[0] * b[1] - a[1] * b[0];
    };
    auto dot = [](const long double* a, const long double* b) {
      return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    long double p[3], q[3];
    cross(dd, e2, p);
    const long double det = dot(e1, p);
    // Zero when the segment is parallel to the triangle's plane, when the triangle has no area or
    // when the direction is zero. The divisions below need it non-zero; its sign does not matter,
    // so back faces count.
    if (det == 0) continue;
    const long double u = dot(s, p) / det;
    cross(s, e1, q);
    const long double v = dot(dd, q) / det;
    const long double t = dot(e2, q) / det;
    // Strict comparisons keep the limits inside: a point on an edge or corner is a hit, and so are
    // t = 0 and t = 1, the two ends of the segment.
    if (u < 0 || v < 0 || u + v > 1 || t < 0 || t > 1) continue;
    // With >= a later triangle at the same t is dropped. Indices rise through the loop, so the
    // lowest one wins a tie.
    if (best && t >= best->t) continue;
    best = ReferenceHit{static_cast<std::int32_t>(i), t, {1 - u - v, u, v}};
  }
  return best;
}

// Each point of a triangle within r of c, with the lowest-numbered triangle it is a corner of.
std::vector<PointDistance> BrutePoints(const Mesh& mesh, const Vec3& c, double r, std::size_t maxCount) {
  // Holds just the points that some triangle uses, so a loose point can never appear in the
  // result.
  std::map<std::int32_t, std::int32_t> firstTriangle;
  const TriangleList triangles = mesh.Triangles();
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    const Triangle triangle = triangles[t];
    // emplace leaves an existing entry alone, and t only rises, so the first triangle stored for a
    // point is its lowest-numbered one. Assigning with [] would keep the last instead.
    for (const std::int32_t v : triangle.v) firstTriangle.emplace(v, static_cast<std::int32_t>(t));
  }
  std::vector<PointDistance> out;
  // Written as a negation so that a NaN radius, for which every comparison is false, returns
  // nothing, just as a negative one does.
  if (!(r >= 0)) return out;
  for (const auto& [p, triangle] : firstTriangle) {
    const double d = Length(mesh.Positions()[p] - c);
    if (d <= r) out.push_back({p, triangle, d});
  }
  // Point numbers are unique map keys, so this order has no equal elements and the result does not
  // depend on how std::sort treats ties.
  std::sort(out.begin(), out.end(), [](const PointDistance& a, const PointDistance& b) {
    return a.distance != b.distance ? a.distance < b.distance : a.point < b.point;
  });
  // Cutting has to follow the sort, or the cap would keep the lowest point numbers rather than the
  // nearest points.
  if (out.size() > maxCount) out.resize(maxCount);
  return out;
}

// Copies the corner lists into the form the Mesh constructor takes, so a mesh can be rebuilt with
// other positions. begin and end come from two separate calls to Polygon, which therefore has to
// return a view of the mesh's own storage and not a fresh container.
std::vector<std::vector<std::int32_t>> PolygonsOf(const Mesh& mesh) {
  std::vector<std::vector<std::int32_t>> polygons;
  for (std::size_t i = 0; i < mesh.PolygonCount(); ++i) {
    polygons.emplace_back(mesh.Polygon(i).begin(), mesh.Polygon(i).end());
  }
  return polygons;
}

// A grid with hills, so rays meet it from every side and at shallow angles.
std::shared_ptr<Mesh> BumpyGrid() {
  // Supplies the corner lists and the x and y of each point. Only z is replaced below, by at most
  // 0.4 up or down, before the mesh is built anew with the same polygons.
  const auto flat = MakeQuadGrid(24, 18, 0.25);
  std::vector<Vec3> points = flat->Positions();
  for (Vec3& p : points) p.z = 0.4 * std::sin(2 * p.x) * std::cos(1.5 * p.y);
  return std::make_shared<Mesh>(points, PolygonsOf(*flat));
}

// The box is fixed at construction: points moved afterwards change neither lo and hi nor Size().
// The order of draws decides every later value, so adding a draw to a test changes all the samples
// after it.
struct Sampler {
  std::mt19937_64 rng;
  Vec3 lo, hi;
  Sampler(const Mesh& mesh, unsigned seed) : rng(seed) {
    mesh.Bounds(lo, hi);
    // Taken from the tight bounds, so it must be computed before either corner moves. A side from
    // 0 to 2 gets a margin of 1.1 and becomes -1.1 to 3.1. The extra 0.1 gives a flat mesh's box
    // some thickness, so origins do not all lie in its plane.
    const Vec3 margin = (hi - lo) * 0.5 + Vec3{0.1, 0.1, 0.1};
    lo -= margin;
    hi += margin;
  }
  double Uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); }
  // Braces evaluate their elements left to right, so x, y and z take their random numbers in a
  // fixed order.
  Vec3 InBox() { return {Uniform(lo.x, hi.x), Uniform(lo.y, hi.y), Uniform(lo.z, hi.z)}; }
  // The diagonal of the enlarged box, not of the mesh. Radii and moves given as a share of it are
  // larger than the same share of the mesh.
  double Size() const { return Length(hi - lo); }
};

// ---------------------------------------------------------------- agreement with brute force

struct MeshCase {
  const char* name;
  // A function rather than a finished mesh: each test calls it for a mesh of its own, so the test
  // that moves points cannot disturb the others.
  std::shared_ptr<Mesh> (*make)();
};

// Binds the arguments, because MeshCase::make takes none.
std::shared_ptr<Mesh> MakeSphere() { return MakeIcosphere(1.5, 3); }
// The macro has to expand to a string literal, since it is joined to the file name by literal
// concatenation.
std::shared_ptr<Mesh> MakeObjFixture() { return ReadObj(DABWRIGHT_TEST_DATA "/bracket.obj"); }

class SpatialQueryBruteForceTest : public ::testing::TestWithParam<MeshCase> {};

TEST_P(SpatialQueryBruteForceTest, CastsAgreeOnRandomSegments) {
  const auto mesh = GetParam().make();
  Sampler sampler(*mesh, 7);
  int hits = 0, misses = 0;
  for (int i = 0; i < 600; ++i) {
    const Vec3 origin = sampler.InBox();
    // Aim at a random mesh point, nudged, with a length that sometimes stops short.
    const Vec3 target =
        mesh->Positions()[sampler.rng() % mesh->PointCount()] +
        Vec3{sampler.Uniform(-0.3, 0.3), sampler.Uniform(-0.3, 0.3), sampler.Uniform(-0.3, 0.3)};
    const Vec3 direction = (target - origin) * sampler.Uniform(0.3, 2.0);
    const auto hit = mesh->CastSegment(origin, direction);
    const auto expected = BruteCast(*mesh, origin, direction);
    // Fatal, because the lines below dereference both: once the two agree, a hit in one guarantees
    // a value in the other.
    ASSERT_EQ(hit.has_value(), expected.has_value()) << "segment " << i;
    if (!hit) {
      ++misses;
      continue;
    }
    ++hits;
    EXPECT_EQ(hit->triangle, expected->triangle) << "segment " << i;
    const double length = Length(direction);
    // Turns the reference's fraction into a distance: t = 0.25 along a direction of length 8 is 2.
    // The 1 in the tolerance keeps it from shrinking to nothing for short segments.
    EXPECT_NEAR(hit->distance, static_cast<double>(expected->t) * length, 1e-12 * (1 + length));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(hit->weights[k], static_cast<double>(expected->w[k]), 1e-9);
    EXPECT_NEAR(hit->weights[0] + hit->weights[1] + hit->weights[2], 1.0, 1e-14);
  }
  // Both outcomes were exercised.
  EXPECT_GT(hits, 100);
  EXPECT_GT(misses, 50);
}

TEST_P(SpatialQueryBruteForceTest, RadiusQueriesAgreeOnRandomBalls) {
  const auto mesh = GetParam().make();
  Sampler sampler(*mesh, 11);
  std::size_t found = 0;
  for (int i = 0; i < 300; ++i) {
    // Balls alternate between anywhere in the box, where many find little, and close to a mesh
    // point, where even a small radius can find something.
    const Vec3 centre = i % 2 == 0 ? sampler.InBox()
                                   : mesh->Positions()[sampler.rng() % mesh->PointCount()] +
                                         Vec3{sampler.Uniform(-0.1, 0.1), sampler.Uniform(-0.1, 0.1), 0.0};
    // A sixth of the range, 0.05 out of 0.30, is negative, so balls that must come back empty are
    // mixed in with the rest.
    const double radius = sampler.Uniform(-0.05, 0.25) * sampler.Size();
    // Every third ball has a cap from 0 to 19, so an empty allowance and a cut through the sorted
    // list are both tried.
    const std::size_t maxCount = i % 3 == 0 ? sampler.rng() % 20 : SIZE_MAX;
    const auto points = mesh->PointsWithinRadius(centre, radius, maxCount);
    const auto expected = BrutePoints(*mesh, centre, radius, maxCount);
    ASSERT_EQ(points.size(), expected.size()) << "ball " << i;
    for (std::size_t k = 0; k < points.size(); ++k) {
      EXPECT_EQ(points[k].point, expected[k].point) << "ball " << i << " entry " << k;
      EXPECT_EQ(points[k].triangle, expected[k].triangle) << "ball " << i << " entry " << k;
      // No tolerance: the mesh has to arrive at the very double that Length(position - centre)
      // gives in BrutePoints. A rearranged formula could differ in the last bit and also reorder
      // near ties.
      EXPECT_EQ(points[k].distance, expected[k].distance);
    }
    found += points.size();
  }
  EXPECT_GT(found, 1000u);
}

TEST_P(SpatialQueryBruteForceTest, QueriesAfterMovesMatchAMeshBuiltFromScratch) {
  const auto mesh = GetParam().make();
  Sampler sampler(*mesh, 3);
  // Several rounds of moving a patch around one point, the last one far across the mesh.
  for (int round = 0; round < 4; ++round) {
    const Vec3 spot = mesh->Positions()[sampler.rng() % mesh->PointCount()];
    const auto patch = mesh->PointsWithinRadius(spot, 0.15 * sampler.Size());
    std::vector<std::int32_t> indices;
    std::vector<Vec3> positions;
    // Three rounds shift points by up to 2% of the box diagonal per axis; the last allows half of
    // it, enough to carry points outside the original bounds.
    const double reach = round == 3 ? 0.5 * sampler.Size() : 0.02 * sampler.Size();
    for (const PointDistance& p : patch) {
      indices.push_back(p.point);
      positions.push_back(mesh->Positions()[p.point] + Vec3{sampler.Uniform(-reach, reach),
                                                            sampler.Uniform(-reach, reach),
                                                            sampler.Uniform(-reach, reach)});
    }
    // indices and positions run in parallel. Each round searches for its patch on the mesh as the
    // previous round left it, so the moves build on one another.
    mesh->MovePoints(indices, positions);
  }
  // Boxes left too large would still give right answers, only slower, so the comparisons below
  // could not reveal them.
  ASSERT_TRUE(mesh->Bvh().BoundsAreTight(mesh->Positions()));
  // Normals come from the polygons alone.
  EXPECT_EQ(mesh->Normals(), Mesh(mesh->Positions(), PolygonsOf(*mesh)).Normals());
  // A polygon keeps the triangulation it was built with, so the queries are compared with a mesh
  // of the same triangles, in the same order.
  std::vector<std::vector<std::int32_t>> triangles;
  for (const Triangle& t : mesh->Triangles()) triangles.push_back({t.v[0], t.v[1], t.v[2]});
  const Mesh fresh(mesh->Positions(), triangles);
  for (int i = 0; i < 400; ++i) {
    const Vec3 origin = sampler.InBox();
    const Vec3 direction = (sampler.InBox() - origin) * 1.5;
    const auto a = mesh->CastSegment(origin, direction);
    const auto b = fresh.CastSegment(origin, direction);
    ASSERT_EQ(a.has_value(), b.has_value()) << "segment " << i;
    if (!a) continue;
    EXPECT_EQ(a->triangle, b->triangle);
    // Exact equality, unlike the comparison with BruteCast: both meshes hold the same triangles at
    // the same positions, and the result may not depend on how either tree is arranged.
    EXPECT_EQ(a->distance, b->distance);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(a->weights[k], b->weights[k]);
  }
  for (int i = 0; i < 200; ++i) {
    const Vec3 centre = sampler.InBox();
    const double radius = sampler.Uniform(0, 0.3) * sampler.Size();
    const auto a = mesh->PointsWithinRadius(centre, radius);
    const auto b = fresh.PointsWithinRadius(centre, radius);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].point, b[k].point);
      EXPECT_EQ(a[k].triangle, b[k].triangle);
      EXPECT_EQ(a[k].distance, b[k].distance);
    }
  }
}

// The last argument turns each name into part of the test's name, so GoogleTest needs the names to
// be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Meshes, SpatialQueryBruteForceTest,
                         ::testing::Values(MeshCase{"Icosphere", &MakeSphere},
                                           MeshCase{"BumpyGrid", &BumpyGrid},
                                           MeshCase{"ObjFixture", &MakeObjFixture}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- watertight casts

TEST(CastSegmentTest, SegmentsThroughEveryVertexAndEdgeOfASphereHit) {
  const auto sphere = testmesh::UnitIcosphere(3);
  const auto& p = sphere->Positions();
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(p.size()); ++i) {
    // From the centre out through the vertex, and from outside in.
    EXPECT_TRUE(sphere->CastSegment({0, 0, 0}, p[i] * 2.0).has_value()) << "vertex " << i;
    // Starts at three times the vertex and stops at half of it, meeting the vertex at t = 0.8,
    // since 3 - 2.5 * 0.8 = 1. Stopping short of the centre means a hit on the far side cannot
    // hide a miss here.
    EXPECT_TRUE(sphere->CastSegment(p[i] * 3.0, p[i] * -2.5).has_value()) << "vertex " << i;
    for (std::int32_t j : sphere->Neighbors(i)) {
      // Left on the straight edge, a little inside the unit sphere. Scaling it out to radius 1
      // would move it off the mesh.
      const Vec3 mid = (p[i] + p[j]) * 0.5;
      EXPECT_TRUE(sphere->CastSegment({0, 0, 0}, mid * 2.0).has_value()) << "edge " << i << "-" << j;
      EXPECT_TRUE(sphere->CastSegment(mid * 3.0, mid * -2.5).has_value()) << "edge " << i << "-" << j;
    }
  }
}

TEST(CastSegmentTest, GridVerticesEdgesAndDiagonalsNeverLetARayThrough) {
  const auto grid = testmesh::FlatQuadGrid(4, 4);
  const Vec3 slants[] = {{0, 0, -10}, {0.3, -0.7, -2}, {-1.25, 0.5, -1}, {1, 1, -1}, {-0.001, 0.002, -1}};
  // Inner points only: on the rim a slanted ray may rightly pass just outside.
  for (double x = -1.5; x <= 1.5; x += 0.5) {
    // Steps of 0.5 are exact in binary, so the loops do reach 1.5: 7 by 7 targets, each tried
    // along five slants.
    for (double y = -1.5; y <= 1.5; y += 0.5) {
      for (const Vec3& d : slants) {
        // Aim through (x, y, 0): a vertex, an edge midpoint or a quad centre (on its diagonal).
        const Vec3 origin = Vec3{x, y, 0} - d * 0.5;
        // The origin lies half of d before the target, so the hit comes at t = 0.5. For d = (0, 0,
        // -10) the cast starts at height 5 and must report 5.
        const auto hit = grid->CastSegment(origin, d);
        ASSERT_TRUE(hit.has_value()) << x << ", " << y << " along " << d.x << ", " << d.y;
        EXPECT_NEAR(hit->distance, Length(d) * 0.5, 1e-12);
      }
    }
  }
}

TEST(CastSegmentTest, HitOnASharedVertexGoesToTheLowestTriangleWithTheWholeWeight) {
  const auto grid = testmesh::FlatQuadGrid(4, 4);
  const std::int32_t centre = 12;  // (0, 0, 0)
  ASSERT_EQ(grid->Positions()[centre], (Vec3{0, 0, 0}));
  const auto hit = grid->CastSegment({0, 0, 5}, {0, 0, -10});
  ASSERT_TRUE(hit.has_value());
  std::vector<std::int32_t> around;
  grid->AppendTrianglesOfPoint(centre, around);
  // Every triangle around the point is hit at the same distance, so the tie rule alone picks the
  // answer.
  EXPECT_EQ(hit->triangle, *std::min_element(around.begin(), around.end()));
  EXPECT_EQ(hit->distance, 5.0);
  const Triangle& t = grid->Triangles()[hit->triangle];
  // Exact 1 and 0, without tolerance: no rounding residue may leak to the other two corners.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(hit->weights[k], t.v[k] == centre ? 1.0 : 0.0);
}

TEST(CastSegmentTest, WeightsBelongToTheTriangleCornersInOrder) {
  const auto triangle = testmesh::SingleTriangle();
  const auto hit = triangle->CastSegment({0.2, 0.3, -1}, {0, 0, 2});  // from below: back faces count
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->triangle, 0);
  // At (0.2, 0.3) the second and third corners take 0.2 and 0.3, and the first takes the rest, 1 -
  // 0.2 - 0.3 = 0.5. Three different values expose any swap of corners.
  EXPECT_NEAR(hit->weights[0], 0.5, 1e-15);
  EXPECT_NEAR(hit->weights[1], 0.2, 1e-15);
  EXPECT_NEAR(hit->weights[2], 0.3, 1e-15);
  EXPECT_EQ(hit->distance, 1.0);
}

TEST(CastSegmentTest, NearestOfTwoLayersWins) {
  // Two parallel triangles; the one reached first is reported whichever has the lower index.
  Mesh layers({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, {{0, 1, 2}, {3, 4, 5}});
  // From z = 3 downwards the layer at z = 1 is 2 away and the one at z = 0 is 3 away, so triangle
  // 1 wins despite its higher index. The last cast starts between the layers, and triangle 0 lies
  // behind it.
  EXPECT_EQ(layers.CastSegment({0.2, 0.2, 3}, {0, 0, -5})->triangle, 1);
  EXPECT_EQ(layers.CastSegment({0.2, 0.2, -3}, {0, 0, 5})->triangle, 0);
  EXPECT_EQ(layers.CastSegment({0.2, 0.2, 0.5}, {0, 0, 5})->triangle, 1);
}

struct SegmentCase {
  const char* name;
  Vec3 origin;
  // Carries the length as well as the heading: the segment ends at origin + direction.
  Vec3 direction;
  bool hits;
};

class CastSegmentReachTest : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(CastSegmentReachTest, HitsOnlyWithinTheSegment) {
  const auto grid = testmesh::FlatQuadGrid(4, 4);
  const SegmentCase& c = GetParam();
  EXPECT_EQ(grid->CastSegment(c.origin, c.direction).has_value(), c.hits);
}

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    Segments, CastSegmentReachTest,
    ::testing::Values(SegmentCase{"EndsJustShort", {0.25, 0.25, 5}, {0, 0, -4.999}, false},
                      SegmentCase{"EndsExactlyOnTheSurface", {0.25, 0.25, 5}, {0, 0, -5}, true},
                      SegmentCase{"StartsOnTheSurface", {0.25, 0.25, 0}, {0, 0, 1}, true},
                      SegmentCase{"PointsAway", {0.25, 0.25, 5}, {0, 0, 10}, false},
                      SegmentCase{"PassesBeside", {2.5, 0, 5}, {0, 0, -10}, false},
                      SegmentCase{"ParallelInThePlane", {-5, 0.25, 0}, {10, 0, 0}, false},
                      SegmentCase{"ZeroDirection", {0.25, 0.25, 0}, {0, 0, 0}, false},
                      SegmentCase{"NanDirection", {0.25, 0.25, 5}, {0, kNan, -10}, false},
                      SegmentCase{"InfiniteDirection", {0.25, 0.25, 5}, {0, 0, -kInf}, false},
                      SegmentCase{"NanOrigin", {kNan, 0.25, 5}, {0, 0, -10}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- radius queries

struct RadiusCase {
  const char* name;
  Vec3 centre;
  double radius;
  // SIZE_MAX stands for no limit.
  std::size_t maxCount;
  // The expected result in order, not as a set: nearest first, and equal distances by rising
  // index.
  std::vector<std::int32_t> points;
};

class PointsWithinRadiusTest : public ::testing::TestWithParam<RadiusCase> {};

TEST_P(PointsWithinRadiusTest, FindsNearestFirstTiesByIndex) {
  // A 4 x 4 grid of unit quads (point 12 at the origin) plus point 25, which is in no polygon.
  const auto grid = testmesh::FlatQuadGrid(4, 4);
  std::vector<Vec3> points = grid->Positions();
  // Follows the grid's points 0 to 24, hence index 25. No polygon below refers to it.
  points.push_back({0.5, 0, 0});
  std::vector<std::vector<std::int32_t>> polygons;
  for (std::size_t i = 0; i < grid->PolygonCount(); ++i)
    polygons.emplace_back(grid->Polygon(i).begin(), grid->Polygon(i).end());
  Mesh mesh(points, polygons);
  const RadiusCase& c = GetParam();
  std::vector<std::int32_t> found;
  for (const PointDistance& p : mesh.PointsWithinRadius(c.centre, c.radius, c.maxCount)) {
    found.push_back(p.point);
    EXPECT_EQ(p.distance, Length(mesh.Positions()[p.point] - c.centre));
  }
  EXPECT_EQ(found, c.points);
}

// Points are numbered in rows of five, so 12 has 11 and 13 beside it and 7 and 17 in the next
// rows, all at distance 1. A radius of 1.5 also takes in the diagonals at about 1.414, nine points
// in all, of which a cap of 3 keeps 12, 7 and 11. Point 0 at (-2, -2) is about 0.707 from (-2.5,
// -2.5); its neighbours are about 1.58 away, outside the ball.
INSTANTIATE_TEST_SUITE_P(
    Balls, PointsWithinRadiusTest,
    ::testing::Values(
        RadiusCase{"ExactlyAtTheRadiusIsInside", {0, 0, 0}, 1.0, SIZE_MAX, {12, 7, 11, 13, 17}},
        RadiusCase{"JustUnderTheRadiusLeavesTheRingOut", {0, 0, 0}, std::nextafter(1.0, 0.0), SIZE_MAX, {12}},
        RadiusCase{"ZeroRadiusFindsAPointUnderneath", {0, 0, 0}, 0.0, SIZE_MAX, {12}},
        RadiusCase{"ZeroRadiusBetweenPoints", {0.5, 0.5, 0}, 0.0, SIZE_MAX, {}},
        RadiusCase{"AboveTheSurface", {0, 0, 1}, 1.0, SIZE_MAX, {12}},
        RadiusCase{"MaxCountKeepsTheNearest", {0, 0, 0}, 1.5, 3, {12, 7, 11}},
        RadiusCase{"MaxCountZero", {0, 0, 0}, 1.5, 0, {}},
        RadiusCase{"NegativeRadius", {0, 0, 0}, -1.0, SIZE_MAX, {}},
        RadiusCase{"NanRadius", {0, 0, 0}, kNan, SIZE_MAX, {}},
        RadiusCase{"InfiniteRadius", {0, 0, 0}, kInf, SIZE_MAX, {}},
        RadiusCase{"NanCentre", {kNan, 0, 0}, 1.0, SIZE_MAX, {}},
        RadiusCase{"CornerOfTheGrid", {-2.5, -2.5, 0}, 1.0, SIZE_MAX, {0}},
        // Equal distances 0.5 to points 12 and 13 and to the loose point 25, which is skipped.
        RadiusCase{"LoosePointIsNotFound", {0.5, 0, 0}, 0.5, SIZE_MAX, {12, 13}}),
    [](const auto& info) { return std::string(info.param.name); });

// After a query that found many points, the next walks the tree, sorts and looks up triangles
// on the team: whatever that one finds (many points, few, none), it is the brute-force answer,
// and the answer a thread that has made no query yet gets on its own.
struct TeamQueryCase {
  const char* name;
  Vec3 centre;
  double radius;
  std::size_t maxCount;
};

class TeamRadiusQueryTest : public ::testing::TestWithParam<TeamQueryCase> {};

// The grid is static and shared by all the cases, so nothing here may move its points.
TEST_P(TeamRadiusQueryTest, AnswersAsTheQueryOnOneThreadDoes) {
  // 40,401 points a unit apart, centred on the origin: rings of points at equal distances,
  // whose order is the points' alone.
  static const std::shared_ptr<Mesh> grid = testmesh::FlatQuadGrid(200, 200);
  const TeamQueryCase& c = GetParam();
  const auto expected = BrutePoints(*grid, c.centre, c.radius, c.maxCount);
  std::vector<PointDistance> alone;
  // A new thread has no earlier query behind it, which gives the answer uninfluenced by a previous
  // result. Joining at once makes it right to capture by reference and to read alone below.
  std::thread([&] { alone = grid->PointsWithinRadius(c.centre, c.radius, c.maxCount); }).join();
  // The second round matters because its large query follows whatever this case found, be it the
  // whole grid or nothing.
  for (int round = 0; round < 2; ++round) {
    // Has to come directly before the query under test, as that one should follow a large result.
    // The ball lies well within the grid and covers about 11,300 points (pi * 60 * 60); the
    // assertion makes sure it stays above 10,000.
    ASSERT_GT(grid->PointsWithinRadius({3.5, -7.25, 0.5}, 60.0).size(), 10000u);
    const auto found = grid->PointsWithinRadius(c.centre, c.radius, c.maxCount);
    ASSERT_EQ(found.size(), expected.size());
    ASSERT_EQ(alone.size(), expected.size());
    for (std::size_t k = 0; k < found.size(); ++k) {
      // Fatal checks stop at the first difference; one shifted entry would otherwise report
      // thousands of failures.
      ASSERT_EQ(found[k].point, expected[k].point) << k;
      ASSERT_EQ(found[k].triangle, expected[k].triangle) << k;
      ASSERT_EQ(found[k].distance, expected[k].distance) << k;
      ASSERT_EQ(alone[k].point, found[k].point) << k;
      ASSERT_EQ(alone[k].triangle, found[k].triangle) << k;
      ASSERT_EQ(alone[k].distance, found[k].distance) << k;
    }
  }
}

// WholeGrid reaches all 40,401 points, the corners being about 141 from the centre. FewPoints
// finds 9, ZeroRadiusOnAPoint 1 and NothingInReach none, so small and empty results after a large
// query are covered too. Around (0.5, 0.5) the points come in mirrored groups of at least four at
// equal distance, which tests the order by index.
INSTANTIATE_TEST_SUITE_P(Balls, TeamRadiusQueryTest,
                         ::testing::Values(TeamQueryCase{"OnAPoint", {0, 0, 0}, 45.0, SIZE_MAX},
                                           TeamQueryCase{"BetweenFourPoints", {0.5, 0.5, 0}, 45.0, SIZE_MAX},
                                           TeamQueryCase{"AboveTheGrid", {-20, 30, 7}, 52.5, SIZE_MAX},
                                           TeamQueryCase{"OverTheEdge", {95, -99, 0}, 30.0, SIZE_MAX},
                                           TeamQueryCase{"MaxCountCutsTheRings", {0, 0, 0}, 45.0, 1001},
                                           TeamQueryCase{"WholeGrid", {0, 0, 0}, 1000.0, SIZE_MAX},
                                           TeamQueryCase{"FewPoints", {10, 10, 0}, 1.5, SIZE_MAX},
                                           TeamQueryCase{"ZeroRadiusOnAPoint", {10, 10, 0}, 0.0, SIZE_MAX},
                                           TeamQueryCase{"NothingInReach", {0, 0, 500}, 45.0, SIZE_MAX}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scene
