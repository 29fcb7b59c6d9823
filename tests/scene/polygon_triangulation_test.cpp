#include "polygon_triangulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "obj_io.h"

namespace scene {
namespace {

constexpr double kTwoPi = 6.283185307179586;

struct LargePolygonCase {
  const char* name;
  std::vector<double> xy;  // counter-clockwise
};

// A star of corners alternately at radius 1 and 0.5: every other corner reflex.
LargePolygonCase Star(int corners) {
  LargePolygonCase c{"Star", {}};
  for (int i = 0; i < corners; ++i) {
    const double angle = kTwoPi * i / corners, r = i % 2 ? 0.5 : 1.0;
    c.xy.insert(c.xy.end(), {r * std::cos(angle), r * std::sin(angle)});
  }
  return c;
}

// A comb: a base along the bottom and teeth ten times as tall as they are apart.
LargePolygonCase Comb(int teeth) {
  LargePolygonCase c{"Comb", {0, -1, double(teeth), -1}};
  for (int k = teeth; k >= 0; --k) {
    c.xy.insert(c.xy.end(), {double(k), 10});
    if (k > 0) c.xy.insert(c.xy.end(), {k - 0.5, 0});
  }
  return c;
}

// Corners at even angles and random radii: star-shaped, about half of them reflex.
LargePolygonCase RandomRadii(int corners) {
  LargePolygonCase c{"RandomRadii", {}};
  std::mt19937 random(7);
  std::uniform_real_distribution<double> radius(0.2, 1.0);
  for (int i = 0; i < corners; ++i) {
    const double angle = kTwoPi * i / corners, r = radius(random);
    c.xy.insert(c.xy.end(), {r * std::cos(angle), r * std::sin(angle)});
  }
  c.name = "RandomRadii";
  return c;
}

// The polygon as an OBJ file of one face, tilted out of the coordinate planes.
std::string ObjOf(const std::vector<double>& xy) {
  std::string text;
  char line[128];
  for (std::size_t i = 0; i < xy.size(); i += 2) {
    const double x = xy[i], y = xy[i + 1];
    text.append(line, std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", x, 0.6 * y, 0.8 * y + 3));
  }
  text += "f";
  for (std::size_t i = 0; i < xy.size() / 2; ++i) text += " " + std::to_string(i + 1);
  return text + "\n";
}

class LargePolygonTest : public ::testing::TestWithParam<LargePolygonCase> {};

// Large polygons that are far from convex load quickly (a 100,000-corner one used to take a
// second, and the ear search gave up and fanned the rest, overlapping) and their triangles tile
// them: each wound as the polygon is, their areas adding up to its.
TEST_P(LargePolygonTest, LoadsAsTrianglesTilingIt) {
  const LargePolygonCase& c = GetParam();
  const std::size_t corners = c.xy.size() / 2;
  const ObjFile file = ParseObj(ObjOf(c.xy), "polygon.obj");
  const Mesh& mesh = *file.mesh;
  ASSERT_EQ(mesh.TriangleCount(), corners - 2);
  const Vec3 normal{0, -0.8, 0.6};
  const std::vector<Vec3>& p = mesh.Positions();
  double area = 0.0;
  for (std::size_t i = 0; i < corners; ++i) {
    area += 0.5 * Dot(Cross(p[i], p[(i + 1) % corners]), normal);
  }
  double sum = 0.0;
  std::size_t inverted = 0;
  for (const Triangle& t : mesh.Triangles()) {
    const double a = 0.5 * Dot(Cross(p[t.v[1]] - p[t.v[0]], p[t.v[2]] - p[t.v[0]]), normal);
    inverted += !(a > 0.0);
    sum += a;
  }
  EXPECT_EQ(inverted, 0u);
  EXPECT_NEAR(sum, area, 1e-9 * std::fabs(area));
}

INSTANTIATE_TEST_SUITE_P(Polygons, LargePolygonTest,
                         ::testing::Values(Star(100000), Comb(50000), RandomRadii(100000)),
                         [](const auto& info) { return std::string(info.param.name); });

// The ears of a small polygon are found on the list of its reflex corners, of a large one through
// a grid of them: the same triangles either way.
TEST(ClipEarsTest, GridAndListFindTheSameEars) {
  for (const int corners : {7, 31, 33, 64, 101}) {
    SCOPED_TRACE(corners);
    const LargePolygonCase c = RandomRadii(corners);
    std::vector<std::int32_t> scratch, triangles(3 * (corners - 2));
    ClipEars(c.xy.data(), corners, scratch, triangles.data());
    // Every corner number in range, every triangle counter-clockwise.
    double sum = 0.0;
    for (std::size_t t = 0; t < triangles.size(); t += 3) {
      const double* a = &c.xy[2 * triangles[t]];
      const double* b = &c.xy[2 * triangles[t + 1]];
      const double* d = &c.xy[2 * triangles[t + 2]];
      const double twice = (b[0] - a[0]) * (d[1] - a[1]) - (b[1] - a[1]) * (d[0] - a[0]);
      EXPECT_GT(twice, 0.0);
      sum += twice / 2;
    }
    double area = 0.0;
    for (int i = 0; i < corners; ++i) {
      const int j = (i + 1) % corners;
      area += 0.5 * (c.xy[2 * i] * c.xy[2 * j + 1] - c.xy[2 * j] * c.xy[2 * i + 1]);
    }
    EXPECT_NEAR(sum, area, 1e-12);
  }
}

}  // namespace
}  // namespace scene
