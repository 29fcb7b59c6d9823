// The dabwright program on tiny OBJ files at the ends of the double range: every finite mesh
// loads, is sculpted or left alone, and is written back finite, with no crash and exit 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "obj_io.h"
#include "test_files.h"
#include "child_process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// An aggregate with no constructor, so the mesh builders can write a point as a plain brace list
// such as {s, 0, 0}.
struct Point {
  double x, y, z;
};

// Face indices come in counted from 0 and are written counted from 1, as OBJ requires: {0, 2, 4}
// becomes "f 1 3 5". Faces may have any number of corners, which UvSphere needs for its mix of
// triangles and quads.
std::string ObjText(const std::vector<Point>& points, const std::vector<std::vector<int>>& faces) {
  std::ostringstream obj;
  // Seventeen significant digits bring a double back unchanged from text. The default of six would
  // round the sphere's coordinates.
  obj.precision(17);
  for (const Point& p : points) obj << "v " << p.x << " " << p.y << " " << p.z << "\n";
  for (const auto& face : faces) {
    obj << "f";
    for (int i : face) obj << " " << i + 1;
    obj << "\n";
  }
  return obj.str();
}

// Points 0 and 1 are +x and -x, 2 and 3 are +y and -y, 4 and 5 are +z and -z, and the faces wind
// counterclockwise seen from outside. At s = 1e308 opposite points are 2e308 apart, more than a
// double can hold, so even a plain difference of two coordinates overflows to infinity.
std::string Octahedron(double s) {
  return ObjText({{s, 0, 0}, {-s, 0, 0}, {0, s, 0}, {0, -s, 0}, {0, 0, s}, {0, 0, -s}},
                 {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4}, {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}});
}

// 16 segments by 11 rings plus the poles: 178 points.
std::string UvSphere(double radius) {
  constexpr int kSegments = 16, kRings = 11;
  std::vector<Point> points = {{0, 0, radius}};
  for (int r = 1; r <= kRings; ++r) {
    // Dividing by kRings + 1 keeps the rings off the poles: they lie at 15, 30, ... 165 degrees,
    // with ring 6 on the equator.
    const double theta = M_PI * r / (kRings + 1);
    for (int s = 0; s < kSegments; ++s) {
      const double phi = 2 * M_PI * s / kSegments;
      points.push_back({radius * std::sin(theta) * std::cos(phi), radius * std::sin(theta) * std::sin(phi),
                        radius * std::cos(theta)});
    }
  }
  points.push_back({0, 0, -radius});
  const int south = static_cast<int>(points.size()) - 1;
  // Index 0 is the north pole, so ring 1 starts at 1. The modulo closes each ring: at(1, 16) gives
  // 1 again, the same point as at(1, 0). The last ring ends at index 176, just before the south
  // pole at 177.
  auto at = [](int ring, int segment) { return 1 + (ring - 1) * kSegments + segment % kSegments; };
  std::vector<std::vector<int>> faces;
  for (int s = 0; s < kSegments; ++s) {
    faces.push_back({0, at(1, s), at(1, s + 1)});
    for (int r = 1; r < kRings; ++r)
      faces.push_back({at(r, s), at(r + 1, s), at(r + 1, s + 1), at(r, s + 1)});
    faces.push_back({at(kRings, s), south, at(kRings, s + 1)});
  }
  return ObjText(points, faces);
}

// The bounding box has no extent and each face has no area, so there is no size to frame and no
// face normal to derive.
std::string AllPointsEqual() {
  std::vector<Point> points(6, Point{1.5, -2.0, 3.0});
  return ObjText(points, {{0, 1, 2}, {2, 3, 4}, {4, 5, 0}, {1, 3, 5}});
}

// The flags add checks when true and demand nothing when false: a case with reachable false isn't
// required to leave every point where it was.
struct ExtremeCase {
  const char* name;
  std::function<std::string()> obj;
  std::size_t points;
  bool reachable;  // within the brush's reach from the framed view, so the stroke moves points
  bool beyondReach = false;  // the run warns that the mesh lies beyond the brush's reach
};

class RunnerExtremeMeshTest : public ::testing::TestWithParam<ExtremeCase> {
 protected:
  testfiles::ScratchFolder scratch{"dabwright_extreme"};
  const fs::path dir = fs::u8path(scratch.Path());
};

TEST_P(RunnerExtremeMeshTest, LoadsSculptsAndWritesAFiniteMesh) {
  const ExtremeCase& c = GetParam();
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the child process opens it.
  std::ofstream(dir / "in.obj", std::ios::binary) << c.obj();
  const testsupport::ProcessResult run =
      testsupport::RunProgram(DABWRIGHT_APP_PATH, {"--mesh", "in.obj", "--out", "out.obj"}, dir.string());
  const std::string& out = run.out;
  const std::string& err = run.err;
  ASSERT_EQ(run.status, 0) << "(-1: killed by a signal)\n" << out << err;
  EXPECT_THAT(out, HasSubstr("wrote out.obj"));

  const auto before = scene::ReadObj((dir / "in.obj").string());
  const auto after = scene::ReadObj((dir / "out.obj").string());
  ASSERT_EQ(after->PointCount(), c.points);
  std::size_t moved = 0;
  for (std::size_t i = 0; i < after->PointCount(); ++i) {
    EXPECT_TRUE(scene::IsFinite(after->Positions()[i])) << "point " << i;
    // Both meshes were read back from text by the same reader, so an exact comparison is fair, and
    // the count must match the one the program prints.
    if (after->Positions()[i] != before->Positions()[i]) ++moved;
  }
  std::smatch match;
  ASSERT_TRUE(std::regex_search(out, match, std::regex("points moved: ([0-9]+) of ([0-9]+)"))) << out;
  EXPECT_EQ(std::stoul(match[1]), moved);
  if (c.reachable) {
    EXPECT_GT(moved, 0u);
  }
  if (c.beyondReach) {
    // Left alone, the run says why.
    EXPECT_THAT(err, HasSubstr("the tool reaches only 50 units")) << err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, RunnerExtremeMeshTest,
    ::testing::Values(
        // Framed as far as the double range allows, the mesh lies far beyond the brush's reach.
        ExtremeCase{"HugeAtPlusMinusTenToThe308", [] { return Octahedron(1e308); }, 6, false, true},
        ExtremeCase{"PointsTenToTheMinus310Apart", [] { return Octahedron(1e-310); }, 6, true},
        ExtremeCase{"SphereOfRadiusTenToTheMinus300", [] { return UvSphere(1e-300); }, 178, true},
        ExtremeCase{"SubnormalExtent",
                    [] { return Octahedron(8 * std::numeric_limits<double>::denorm_min()); }, 6, true},
        ExtremeCase{"AllPointsEqual", AllPointsEqual, 6, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
