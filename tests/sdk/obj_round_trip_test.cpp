// A file read, sculpted through the SDK and written back: only the moved points' v lines and the
// normals around them change; every other byte of the file stays as it was.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "host_api.h"
#include "host_objects.h"
#include "obj_io.h"
#include "xsi_sdk.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;

std::string Fixed(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", value);
  return text;
}

// A 3 x 3 quad plate on z = 0 (points x + 4y for x, y in 0..3, smooth: one vn per point) with a
// wall hanging from its y = 0 edge (points 16 + x at z = -1) that meets it at a hard edge: the
// wall's corners name their own vn records. UVs, two groups (one named in Latin-1), two materials,
// smoothing groups, a line, CRLF line ends and no final newline.
std::string PlateWithWall() {
  std::string text = "# plate with a wall\r\nmtllib plate.mtl\r\no plate\r\n";
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      text += "v " + Fixed(x) + " " + Fixed(y) + " " + Fixed(0);
      if (x == 1 && y == 0) text += " 0.5 0.25 0.125";  // a vertex colour
      text += "\r\n";
    }
  }
  for (int x = 0; x < 4; ++x) text += "v " + Fixed(x) + " " + Fixed(0) + " " + Fixed(-1) + "\r\n";
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) text += "vt " + Fixed(x / 3.0) + " " + Fixed(y / 3.0) + "\r\n";
  }
  for (int i = 0; i < 16; ++i) text += "vn 0.000000 0.000000 1.000000\r\n";
  for (int x = 0; x < 4; ++x) text += "vn 0.000000 -1.000000 0.000000\r\n";
  const auto corner = [](int v, int t, int n) {
    return " " + std::to_string(v) + "/" + std::to_string(t) + "/" + std::to_string(n);
  };
  text += "g top\r\nusemtl stone\r\ns 1\r\n";
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      const int a = 1 + x + 4 * y, b = a + 1, c = a + 5, d = a + 4;
      text += "f" + corner(a, a, a) + corner(b, b, b) + corner(c, c, c) + corner(d, d, d) + "\r\n";
    }
  }
  text += "g S\xF8jle\r\nusemtl metal\r\ns off\r\n";
  for (int x = 0; x < 3; ++x) {
    const int top = 1 + x, bottom = 17 + x, n = 17 + x;
    text += "f" + corner(top, top, n) + corner(bottom, top, n) + corner(bottom + 1, top + 1, n + 1) +
            corner(top + 1, top + 1, n + 1) + "\r\n";
  }
  text += "l 17 20\r\n# end";
  return text;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start));
    if (end == std::string::npos) return lines;
    start = end + 1;
  }
}

scene::Vec3 NormalOnLine(const std::string& line) {
  scene::Vec3 n;
  EXPECT_EQ(std::sscanf(line.c_str(), "vn %lf %lf %lf", &n.x, &n.y, &n.z), 3) << line;
  return n;
}

class ObjRoundTripTest : public testing::Test {
 protected:
  void SetUp() override { XSI::host::ResetHost(); }
  void TearDown() override { XSI::host::ResetHost(); }
  testfiles::ScratchFolder scratch{"obj_round_trip"};
  const fs::path dir = fs::u8path(scratch.Path());
  static std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Reads text as a file, puts the mesh in the host scene and moves points through the SDK.
  scene::ObjFile ReadAndMove(const std::string& text, const std::map<int, XSI::CVector3>& moves) {
    std::ofstream(dir / "plate.obj", std::ios::binary) << text;
    scene::ObjFile file = scene::ReadObjFile((dir / "plate.obj").string());
    const XSI::X3DObject object(
        XSI::host::MakeObjectRef(XSI::host::GetScene().AddObject("plate", file.mesh)));
    const XSI::PolygonMesh geometry = object.GetActivePrimitive().GetGeometry(XSI::kCurrentTime);
    XSI::CVector3Array positions = geometry.GetPoints().GetPositionArray();
    for (const auto& [index, position] : moves) positions[index] = position;
    EXPECT_EQ(geometry.GetPoints().PutPositionArray(positions), XSI::CStatus::OK);
    return file;
  }
};

TEST_F(ObjRoundTripTest, OnlyMovedPointsAndTheNormalsAroundThemChange) {
  const std::string original = PlateWithWall();
  // The coloured edge point rises; a point of the plate slides within its plane.
  const scene::ObjFile file =
      ReadAndMove(original, {{1, XSI::CVector3(1, 0, 0.5)}, {10, XSI::CVector3(2.25, 2, 0)}});
  const fs::path out = dir / "sculpted.obj";
  EXPECT_EQ(scene::WriteObj(*file.mesh, out.string(), file.source.get()), std::vector<std::string>());
  const std::string written = ReadFile(out);

  const std::vector<std::string> before = SplitLines(original);
  const std::vector<std::string> after = SplitLines(written);
  ASSERT_EQ(after.size(), before.size());
  // Line indices: 3 of header, then v 3..22, vt 23..38, vn 39..58 (plate 39..54, wall 55..58).
  const auto vLine = [](int point) { return 3 + point; };      // point is 0-based
  const auto vnLine = [](int normal) { return 38 + normal; };  // normal is 1-based, as in the file
  std::map<std::size_t, std::string> expected = {
      {vLine(1), "v 1 0 0.5 0.5 0.25 0.125\r\n"},
      {vLine(10), "v 2.25 2 0\r\n"},
  };
  // The plate's normals at the corners of the two faces that tilted.
  const int tilted[] = {1, 2, 3, 5, 6, 7};
  for (std::size_t i = 0; i < before.size(); ++i) {
    const bool isTilted = std::find_if(std::begin(tilted), std::end(tilted),
                                       [&](int n) { return vnLine(n) == int(i); }) != std::end(tilted);
    if (expected.count(i)) {
      EXPECT_EQ(after[i], expected[i]) << "line " << i + 1;
    } else if (isTilted) {
      EXPECT_NE(after[i], before[i]) << "line " << i + 1;
      EXPECT_EQ(after[i].substr(after[i].size() - 2), "\r\n");
      EXPECT_NEAR(scene::Length(NormalOnLine(after[i])), 1.0, 1e-15);
    } else {
      EXPECT_EQ(after[i], before[i]) << "line " << i + 1;
    }
  }
  ASSERT_EQ(after.back(), "# end");

  // The raised point's plate normal leans away from the wall (+Y; averaged with the wall's -Y it
  // would lean towards it) and stays upward; the wall's own normal there is still exactly -Y: the
  // edge stayed hard.
  const scene::Vec3 raised = NormalOnLine(after[vnLine(2)]);
  EXPECT_NEAR(raised.x, 0.0, 1e-15);
  EXPECT_GT(raised.y, 0.2);
  EXPECT_GT(raised.z, 0.9);
  EXPECT_EQ(after[vnLine(18)], "vn 0.000000 -1.000000 0.000000\r\n");
  // Its neighbours along the edge lean away from it, each to its own side.
  const scene::Vec3 left = NormalOnLine(after[vnLine(1)]), right = NormalOnLine(after[vnLine(3)]);
  EXPECT_LT(left.x, 0.0);
  EXPECT_GT(right.x, 0.0);
  EXPECT_GT(left.y, 0.0);
  EXPECT_GT(right.y, 0.0);

  // Read back: the moved positions exactly, the same polygons.
  const auto back = scene::ReadObj(out.string());
  ASSERT_EQ(back->PointCount(), 20u);
  EXPECT_EQ(back->Positions()[1], (scene::Vec3{1, 0, 0.5}));
  EXPECT_EQ(back->Positions()[10], (scene::Vec3{2.25, 2, 0}));
  EXPECT_EQ(back->Positions()[11], (scene::Vec3{3, 2, 0}));
  ASSERT_EQ(back->PolygonCount(), file.mesh->PolygonCount());
  for (std::size_t p = 0; p < back->PolygonCount(); ++p) {
    EXPECT_TRUE(std::equal(back->Polygon(p).begin(), back->Polygon(p).end(), file.mesh->Polygon(p).begin(),
                           file.mesh->Polygon(p).end()));
  }
}

TEST_F(ObjRoundTripTest, UnmovedMeshIsWrittenByteForByte) {
  const std::string original = PlateWithWall();
  const scene::ObjFile file = ReadAndMove(original, {});
  scene::WriteObj(*file.mesh, (dir / "same.obj").string(), file.source.get());
  EXPECT_EQ(ReadFile(dir / "same.obj"), original);
}

TEST_F(ObjRoundTripTest, WritingIntoAnotherFolderWarnsOnceAboutARelativeMaterialLibrary) {
  const scene::ObjFile file = ReadAndMove(PlateWithWall(), {});
  fs::create_directory(dir / "elsewhere");
  const std::string moved = (dir / "elsewhere" / "plate.obj").string();
  const std::vector<std::string> warnings = scene::WriteObj(*file.mesh, moved, file.source.get());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0], moved + ": the material library 'plate.mtl' named relative to '" +
                             fs::weakly_canonical(dir).string() + "' will not be found from '" +
                             fs::weakly_canonical(dir / "elsewhere").string() + "'");
  // Beside the input, or with a library named by its full path, there is nothing to say.
  EXPECT_TRUE(scene::WriteObj(*file.mesh, (dir / "beside.obj").string(), file.source.get()).empty());
  const scene::ObjFile absolute =
      ReadAndMove("mtllib /srv/materials/plate.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", {});
  EXPECT_TRUE(scene::WriteObj(*absolute.mesh, moved, absolute.source.get()).empty());
}

}  // namespace
