// A mesh opened at a scale: the file's numbers times the scale in the scene, and moved points
// written back in the file's units so that reading them at the same scale gives them back.
#include "mesh_scale.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "mesh_generators.h"
#include "obj_io.h"
#include "test_files.h"

namespace scene {
namespace {

using ::testing::HasSubstr;

// Splits at each newline and drops it. A newline at the end adds no empty last entry, so "a\nb\n"
// and "a\nb" both give {"a", "b"}, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    // When no newline is left, find returns npos, the largest size_t, and min turns that into the
    // end of the text.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

class MeshScaleUnitsTest : public testing::TestWithParam<double> {};

// Every scene value a file gives at a scale comes back from its file value exactly.
TEST_P(MeshScaleUnitsTest, AValueReadAtTheScaleIsWrittenBackToTheSameSceneValue) {
  const double scale = GetParam();
  // The fixed seed repeats the same values on every run, so a failure can be reproduced.
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> value(-300.0, 300.0);
  for (int i = 0; i < 200000; ++i) {
    const double file = value(random);
    const double sceneValue = ToSceneUnits(file, scale);
    // The comparison is made after scaling again, not against file: rounding can take neighbouring
    // file values to one scene value, and any of them would do here.
    ASSERT_EQ(ToSceneUnits(ToFileUnits(sceneValue, scale), scale), sceneValue)
        << "file " << file << " at scale " << scale;
  }
}

// A moved point's value need not be any file value times the scale: the nearest one is chosen.
TEST_P(MeshScaleUnitsTest, AnyValueIsWrittenAsTheFileValueNearestItAtTheScale) {
  const double scale = GetParam();
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> value(-300.0, 300.0);
  for (int i = 0; i < 20000; ++i) {
    const double sceneValue = value(random);
    const double written = ToFileUnits(sceneValue, scale);
    const double error = std::fabs(ToSceneUnits(written, scale) - sceneValue);
    // The plain quotient is rounded, so it may miss the best file value by a few steps. The loops
    // go six doubles down from it and then test 13 in a row, the quotient itself and six on either
    // side. None may come nearer than the written value, though a tie is allowed.
    double candidate = sceneValue / scale;
    for (int k = 0; k < 6; ++k) candidate = std::nextafter(candidate, -INFINITY);
    for (int k = 0; k < 13; ++k, candidate = std::nextafter(candidate, INFINITY)) {
      ASSERT_LE(error, std::fabs(ToSceneUnits(candidate, scale) - sceneValue))
          << sceneValue << " at " << scale;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, MeshScaleUnitsTest,
                         testing::Values(0.081, 0.1, 3.0, 10.0, 7.3, 1e-3, 1.0, 0.5));

TEST(MeshScaleUnitsTest, ScaleOneChangesNothingAndABadScaleIsNoScale) {
  EXPECT_EQ(ToFileUnits(0.1, 1.0), 0.1);
  EXPECT_EQ(ToFileUnits(-0.0, 4.0), -0.0);
  EXPECT_TRUE(IsMeshScale(1e-300));
  // NaN needs its own case because it compares false with everything, so a check for scale <= 0
  // alone would let it through.
  for (const double bad : {0.0, -1.0, double(INFINITY), double(NAN)}) EXPECT_FALSE(IsMeshScale(bad)) << bad;
}

class ObjScaleTest : public testing::Test {
 protected:
  testfiles::ScratchFolder scratch{"dabwright_obj_scale"};
  // Puts the text in the fixture's scratch folder and returns the full path, ready for
  // ReadObjFile. A second call with the same name would aim at the same path.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = scratch.File(name);
    testfiles::WriteText(path, text);
    return path;
  }
};

TEST_F(ObjScaleTest, ThePointsAreTheFilesTimesTheScaleAndAnUnmovedFileIsWrittenByteForByte) {
  // Two files: one of the writer's own lines (which an unscaled read leaves out of the source),
  // one with numbers in other forms, normals and comments.
  const std::string own = Write("own.obj", FormatObj(*MakeIcosphereByFrequency(1.0 / 3.0, 9)));
  const std::string other = Write("other.obj",
                                  "# other\nv 0.1 0.2 0.300\nv 1.5e0 -2 0.7\nv  0.33 0.9 -1.25 1.0\n"
                                  "vn 0 0 1\nf 1//1 2//1 3//1\n");
  for (const std::string& path : {own, other}) {
    SCOPED_TRACE(path);
    const ObjFile plain = ReadObjFile(path);
    ObjReadOptions options;
    options.scale = 0.081;
    const ObjFile scaled = ReadObjFile(path, options);
    EXPECT_EQ(scaled.source->scale, 0.081);
    ASSERT_EQ(scaled.mesh->PointCount(), plain.mesh->PointCount());
    for (std::size_t i = 0; i < plain.mesh->PointCount(); ++i) {
      // Equality is exact, so the scaled read must round just as ToSceneUnits does on the unscaled
      // coordinate.
      ASSERT_EQ(scaled.mesh->Positions()[i], ToSceneUnits(plain.mesh->Positions()[i], 0.081)) << i;
    }
    // The source carries the scale, which is how FormatObj gets back to the file's units without
    // being given the options.
    EXPECT_EQ(FormatObj(*scaled.mesh, scaled.source.get()), testfiles::ReadText(path));
  }
}

TEST_F(ObjScaleTest, AMovedPointIsWrittenInTheFilesUnitsAndReadsBackAtTheScale) {
  const std::string path = Write("own.obj", FormatObj(*MakeIcosphereByFrequency(1.0, 6)));
  ObjReadOptions options;
  options.scale = 10.0;
  const ObjFile file = ReadObjFile(path, options);
  const Vec3 moved = file.mesh->Positions()[5] + Vec3{0.1, -1.0 / 3.0, 0.7};
  file.mesh->MovePoints({5}, {moved});
  // Written under a second name, so that the first file stays as it was for the line by line
  // comparison.
  const std::string written = Write("written.obj", FormatObj(*file.mesh, file.source.get()));

  // Only point 5's line changed, to the file's units.
  std::vector<std::string> before = Lines(testfiles::ReadText(path));
  std::vector<std::string> after = Lines(testfiles::ReadText(written));
  // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
  ASSERT_EQ(before.size(), after.size());
  int changed = 0;
  for (std::size_t i = 0; i < before.size(); ++i) changed += before[i] != after[i];
  EXPECT_EQ(changed, 1);
  const ObjFile back = ReadObjFile(written, options);
  // Covers all points exactly, the moved one included, although -1/3 has no finite decimal form.
  EXPECT_EQ(back.mesh->Positions(), file.mesh->Positions());
  // Read without a scale, the file shows its own units: a tenth of the scene's y.
  EXPECT_NEAR(ReadObjFile(written).mesh->Positions()[5].y, moved.y / 10.0, 1e-15);
}

TEST_F(ObjScaleTest, ABadScaleOrOnePushingAPointOutOfRangeIsRefusedNamingTheLine) {
  // 1e300 is a finite double, but times 1e10 it would be 1e310, past the largest double of about
  // 1.8e308. It stands on the third line, hence big.obj:3 in the message below.
  const std::string path = Write("big.obj", "v 0 0 0\nv 1 0 0\nv 0 1e300 0\nf 1 2 3\n");
  for (const double bad : {0.0, -2.0, double(NAN), double(INFINITY)}) {
    ObjReadOptions options;
    options.scale = bad;
    EXPECT_THROW(ReadObjFile(path, options), ObjError) << bad;
  }
  ObjReadOptions options;
  options.scale = 1e10;
  try {
    ReadObjFile(path, options);
    FAIL() << "read";
  } catch (const ObjError& e) {
    EXPECT_THAT(e.what(), HasSubstr("big.obj:3: the point times the scale 10000000000 is beyond the range"));
  }
}

TEST(IcosphereFrequencyForTest, GivesTheSmallestIcosphereWithAtLeastThatManyPoints) {
  struct Case {
    std::int64_t points;
    int frequency;
  };
  // Frequency f gives 10 * f * f + 2 points, and the cases sit on both sides of a step: 12 points
  // fit f = 1 and 13 need f = 2, which holds up to 42. Likewise 1000 gives 10,000,002 points, so
  // 10,000,003 needs 1001.
  for (const Case c :
       {Case{1, 1}, Case{12, 1}, Case{13, 2}, Case{42, 2}, Case{43, 3}, Case{40962, 64}, Case{1000000, 317},
        Case{10000000, 1000}, Case{10000003, 1001}, Case{kMaxRequestedIcospherePoints, 3163}}) {
    EXPECT_EQ(IcosphereFrequencyFor(c.points), c.frequency) << c.points;
  }
  // Ties the formula to a built mesh: f = 9 has only 812 points, so 1000 needs f = 10, which has
  // 1002.
  EXPECT_EQ(MakeIcosphereByFrequency(1.0, IcosphereFrequencyFor(1000))->PointCount(), 1002u);
  for (const std::int64_t bad : {std::int64_t{0}, std::int64_t{-5}, kMaxRequestedIcospherePoints + 1}) {
    try {
      IcosphereFrequencyFor(bad);
      FAIL() << bad;
    } catch (const MeshError& e) {
      EXPECT_THAT(e.what(), HasSubstr("not " + std::to_string(bad)));
    }
  }
}

}  // namespace
}  // namespace scene
