#include "obj_io.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <sstream>
#include <thread>

#include "mesh_generators.h"
#include "obj_records_compare.h"
#include "obj_text.h"
#include "test_files.h"
#include "test_meshes.h"

namespace scene {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A fresh folder per test, removed afterwards.
struct TempDir : testfiles::ScratchFolder {
  TempDir() : ScratchFolder("obj_io") {}
  const std::string& path() const { return Path(); }
};

using testfiles::ReadText;
using testfiles::WriteText;

// The macro must expand to a string literal, because the path is formed by joining adjacent
// literals at compile time.
const std::string kFixture = DABWRIGHT_TEST_DATA "/bracket.obj";

// ---------------------------------------------------------------- reading

TEST(ReadObjTest, ReadsTheFixtureWithItsPolygonsAsGiven) {
  const auto mesh = ReadObj(kFixture);
  EXPECT_EQ(mesh->PointCount(), 34u);
  // A polygon with n sides gives n - 2 triangles, so the mesh holds 40 + 8 + 12 = 60 triangles
  // while the polygon count stays at the 24 faces the file lists.
  EXPECT_EQ(mesh->PolygonCount(), 24u);
  // 20 quads, two concave six-sided caps and two eight-sided ones.
  EXPECT_EQ(mesh->TriangleCount(), 20u * 2 + 2 * 4 + 2 * 6);
  EXPECT_EQ(mesh->Positions()[0], (Vec3{0, 0, 0}));
  EXPECT_EQ(mesh->Positions()[17], (Vec3{0, 3, 1}));
  EXPECT_EQ(mesh->Positions()[18], (Vec3{3, 2, 0}));
  EXPECT_EQ(mesh->Positions()[26], (Vec3{3, 2, 2}));
  // v/vt and v//vn corners.
  EXPECT_THAT(mesh->Polygon(0), ElementsAre(0, 1, 7, 6));
  EXPECT_THAT(mesh->Polygon(12), ElementsAre(12, 13, 14, 15, 16, 17));
  // Negative indices count back from the last vertex read so far.
  EXPECT_THAT(mesh->Polygon(14), ElementsAre(18, 19, 27, 26));
  // The two eight-sided polygons run through their points in opposite directions, 26 up to 33 and
  // 25 down to 18, so a reader that reordered corners would fail on one of them.
  EXPECT_THAT(mesh->Polygon(22), ElementsAre(26, 27, 28, 29, 30, 31, 32, 33));
  EXPECT_THAT(mesh->Polygon(23), ElementsAre(25, 24, 23, 22, 21, 20, 19, 18));
  // Outward caps of the L: the concave polygon kept its orientation through the triangulation.
  EXPECT_EQ(mesh->PolygonNormals()[12], (Vec3{0, 0, 1}));
  EXPECT_EQ(mesh->PolygonNormals()[13], (Vec3{0, 0, -1}));
}

TEST(ReadObjTest, ToleratesTheUsualExtras) {
  TempDir dir;
  // CRLF, a byte-order mark, comments after data, groups, smoothing, materials from a missing
  // library, texture and normal records, lines and points, a face referring forward, and a face
  // with more corners than fit in a byte.
  std::string text =
      "\xEF\xBB\xBF# extras\r\nmtllib missing.mtl\r\no thing\r\ng a b\r\nusemtl red\r\ns off\r\n";
  // No vertex exists yet at this point, so positive indices can only be checked against the vertex
  // count once the whole file has been read.
  text += "f 1 2 3 # forward reference\r\n";
  const int sides = 300;
  for (int i = 0; i < sides; ++i) {
    text += "v " + std::to_string(std::cos(2 * M_PI * i / sides)) + " " +
            std::to_string(std::sin(2 * M_PI * i / sides)) + " 0\r\n";
  }
  text += "vt 0.5 0.5\r\nvn 0 0 1\r\nl 1 2\r\np 3\r\n";
  text += "f";
  // Each corner names the single vt and vn record above, and the indices are 1-based, hence the
  // loop from 1 to 300 inclusive.
  for (int i = 1; i <= sides; ++i) text += " " + std::to_string(i) + "/1/1";
  text += "\r\n";
  WriteText(dir.File("extras.obj"), text);
  const auto mesh = ReadObj(dir.File("extras.obj"));
  EXPECT_EQ(mesh->PointCount(), static_cast<std::size_t>(sides));
  ASSERT_EQ(mesh->PolygonCount(), 2u);
  EXPECT_THAT(mesh->Polygon(0), ElementsAre(0, 1, 2));
  EXPECT_EQ(mesh->Polygon(1).size, static_cast<std::size_t>(sides));
  // The last corner is index 299. Stored in a byte it would wrap to 43, so this catches a count or
  // index that was narrowed.
  EXPECT_EQ(mesh->Polygon(1)[sides - 1], sides - 1);
  // One triangle for the first face and 300 - 2 = 298 for the large one, 299 together.
  EXPECT_EQ(mesh->TriangleCount(), 1u + (sides - 2));
}

// One malformed text and the exact error it must produce. The name becomes part of the test's
// name, so it has to be unique in the table and made of letters and digits.
struct BadObjCase {
  const char* name;
  std::string text;
  // Starts with a line number when one line is to blame, or with a space when the complaint is
  // about the file as a whole, as in " the file is empty".
  std::string message;  // after "<path>:"
};

class ReadObjBadInputTest : public ::testing::TestWithParam<BadObjCase> {};

TEST_P(ReadObjBadInputTest, NamesTheFileAndLine) {
  TempDir dir;
  const std::string path = dir.File("bad.obj");
  WriteText(path, GetParam().text);
  // Declared outside the try block so that the check at the end can see that a failed read
  // assigned nothing.
  std::shared_ptr<Mesh> mesh;
  try {
    mesh = ReadObj(path);
    // FAIL returns from the test body, so the null check at the end is reached only after an
    // ObjError was caught.
    FAIL() << "no error";
  } catch (const ObjError& e) {
    EXPECT_EQ(std::string(e.what()), path + ":" + GetParam().message);
  }
  EXPECT_EQ(mesh, nullptr);
}

const std::string kCube8 =
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"  // lines 1-8
    "f 1 2 3 4\n";                                                              // line 9

// Cases with NUL bytes pass an explicit length, since a plain literal would stop at the first NUL.
// Their literals are split before a '0' digit because "\00" would be read as one octal escape. The
// UTF-32 little-endian mark FF FE 00 00 begins with the UTF-16 one, so the reader has to tell the
// longer mark apart. Negative indices are judged at their own line: with two vertices defined, -3
// fails even though a third vertex follows.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadObjBadInputTest,
    ::testing::Values(
        BadObjCase{"Empty", "", " the file is empty"},
        BadObjCase{"OnlyBlankLines", "\n  \r\n\t\n", " the file is empty"},
        BadObjCase{"OneVertexOnly", "v 0 0 0", " no polygons to load (the file has 1 vertex and no faces)"},
        BadObjCase{"PointsAndLinesOnly", "v 0 0 0\nv 1 0 0\nv 0 1 0\np 1\nl 1 2 3\n",
                   " no polygons to load (the file has 3 vertices and no faces)"},
        BadObjCase{"IndexPastTheEnd", kCube8 + "f 5 6 7\n# note\nf 5 6 40\n",
                   "12: face index 40 out of range (file has 8 vertices)"},
        BadObjCase{"NegativeIndexBeforeTheStart", "v 0 0 0\nv 1 0 0\nf -1 -2 -3\nv 0 1 0\n",
                   "3: face index -3 out of range (2 vertices defined before this line)"},
        BadObjCase{"ZeroIndex", kCube8 + "f 0 1 2\n", "10: face index 0 out of range (indices start at 1)"},
        BadObjCase{"TwoPointFace", kCube8 + "f 1 2\n", "10: face has 2 points; a polygon needs at least 3"},
        BadObjCase{"BareFace", kCube8 + "f\n", "10: face has 0 points; a polygon needs at least 3"},
        BadObjCase{"WordAsIndex", kCube8 + "f 1 two 3\n", "10: face corner 'two' is not a vertex index"},
        BadObjCase{"MissingVertexIndex", kCube8 + "f 1 /2 3\n", "10: face corner '/2' is not a vertex index"},
        BadObjCase{"NanCoordinate", "v 0 0 0\nv nan 0 0\nv 0 1 0\nf 1 2 3\n",
                   "2: vertex coordinate 'nan' is not finite"},
        BadObjCase{"InfCoordinate", "v 0 0 0\nv 1 0 0\nv 0 1 -inf\nf 1 2 3\n",
                   "3: vertex coordinate '-inf' is not finite"},
        BadObjCase{"OverflowingCoordinate", "v 0 0 0\nv 1e999 0 0\nv 0 1 0\nf 1 2 3\n",
                   "2: vertex coordinate '1e999' is not finite"},
        BadObjCase{"WordAsCoordinate", "v 0 0 0\nv 1 zero 0\nv 0 1 0\nf 1 2 3\n",
                   "2: vertex coordinate 'zero' is not a number"},
        BadObjCase{"TwoCoordinates", "v 0 0 0\nv 1 0\nv 0 1 0\nf 1 2 3\n",
                   "2: vertex has 2 coordinates; 3 are needed"},
        BadObjCase{"WordAfterTheCoordinates", "v 0 0 0 red\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
                   "1: vertex value 'red' after the coordinates is not a number"},
        BadObjCase{"HexadecimalCoordinate", "v 0x10 0 0\n", "1: vertex coordinate '0x10' is not a number"},
        BadObjCase{"TwoSigns", "v +-1 0 0\n", "1: vertex coordinate '+-1' is not a number"},
        BadObjCase{"BytesOfAnotherEncodingInACoordinate", "v 0 0 caf\xE9\n",
                   "1: vertex coordinate 'caf\\xE9' is not a number"},
        BadObjCase{"TextureIndexThatIsAWord", kCube8 + "f 1/a 2 3\n",
                   "10: face corner '1/a' is not of the form v, v/vt, v/vt/vn or v//vn"},
        BadObjCase{"NormalIndexMissingAfterTheSecondSlash", kCube8 + "f 1/2/ 2 3\n",
                   "10: face corner '1/2/' is not of the form v, v/vt, v/vt/vn or v//vn"},
        BadObjCase{"FourParts", kCube8 + "f 1/1/1/1 2 3\n",
                   "10: face corner '1/1/1/1' is not of the form v, v/vt, v/vt/vn or v//vn"},
        BadObjCase{"LineContinuation", kCube8 + "f 1 2 \\\n3\n",
                   "10: a line continuation ('\\' at the end of a line) is not supported"},
        BadObjCase{"NormalIndexPastTheEnd", kCube8 + "vn 0 0 1\nf 1//1 2//2 3//1\n",
                   "11: normal index 2 out of range (file has 1 normal)"},
        BadObjCase{"NegativeNormalIndexBeforeTheStart", kCube8 + "vn 0 0 1\nf 1//-2 2//-1 3//-1\n",
                   "11: normal index -2 out of range (1 normal defined before this line)"},
        BadObjCase{"ZeroNormalIndex", kCube8 + "vn 0 0 1\nf 1//0 2//1 3//1\n",
                   "11: normal index 0 out of range (indices start at 1)"},
        BadObjCase{"NormalWithTwoValues", kCube8 + "vn 0 1\n", "10: normal has 2 values; 3 are needed"},
        BadObjCase{"WordInANormal", kCube8 + "vn 0 up 1\n", "10: normal value 'up' is not a number"},
        BadObjCase{"Utf16LittleEndian",
                   std::string("\xFF\xFEv\0 \0"
                               "0\0",
                               8),
                   "1: the file is UTF-16 text; save it as UTF-8 or ASCII"},
        BadObjCase{"Utf16BigEndian",
                   std::string("\xFE\xFF\0v\0 \0"
                               "0",
                               8),
                   "1: the file is UTF-16 text; save it as UTF-8 or ASCII"},
        BadObjCase{"Utf32LittleEndian", std::string("\xFF\xFE\0\0v\0\0\0", 8),
                   "1: the file is UTF-32 text; save it as UTF-8 or ASCII"},
        BadObjCase{"Utf32BigEndian", std::string("\0\0\xFE\xFF\0\0\0v", 8),
                   "1: the file is UTF-32 text; save it as UTF-8 or ASCII"},
        BadObjCase{"NulByte", kCube8 + "g a" + std::string(1, '\0') + "b\n",
                   "10: NUL byte: this is not OBJ text (binary data, or UTF-16 or UTF-32 text without a "
                   "byte-order mark); save it as UTF-8 or ASCII"},
        BadObjCase{"CarriageReturnsAloneStillNameTheLine", "v 0 0 0\rv 1 0 0\rv 0 1 0\rf 1 2 4\r",
                   "4: face index 4 out of range (file has 3 vertices)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The accepting counterpart of the number errors above: a single leading sign, a missing integer
// part and an upper-case exponent are valid, and so are multi-byte characters in a comment.
TEST(ReadObjTest, AcceptsEncodedTextAndSpelledOutSigns) {
  TempDir dir;
  const std::string path = dir.File("ok.obj");
  WriteText(path,
            "# caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\nv +1 -0 .5\nv 1e-400 2E1 3\nv 0 0 1\nf 1 2 3\n");
  const auto mesh = ReadObj(path);
  EXPECT_EQ(mesh->Positions()[0], (Vec3{1, 0, 0.5}));
  // Equality treats -0 and 0 as the same value, so the sign has to be checked separately.
  EXPECT_TRUE(std::signbit(mesh->Positions()[0].y));
  // 1e-400 is too small for a double and reads as 0, whereas the overflowing 1e999 in the table
  // above is an error.
  EXPECT_EQ(mesh->Positions()[1], (Vec3{0, 20, 3}));
}

// Text that must read, and come back byte for byte when nothing moved.
struct KeptObjCase {
  const char* name;
  // Serves both as the input and as the exact output expected from the writer.
  std::string text;
  std::size_t points;
  std::size_t polygons;
};

// Two tests run over this table: the byte-for-byte round trip here, and the comparison of reading
// in pieces with reading in one pass further down.
class ReadObjKeepsTheTextTest : public ::testing::TestWithParam<KeptObjCase> {};

TEST_P(ReadObjKeepsTheTextTest, ReadsAndWritesBackEveryByte) {
  const ObjFile file = ParseObj(GetParam().text, "kept.obj");
  EXPECT_EQ(file.mesh->PointCount(), GetParam().points);
  EXPECT_EQ(file.mesh->PolygonCount(), GetParam().polygons);
  // Passing the source is what makes the writer reuse the original text. Without it, comments,
  // spacing and number spelling would have nowhere to come from.
  EXPECT_EQ(FormatObj(*file.mesh, file.source.get()), GetParam().text);
  // What the writer tells moved points by: each point read again from the text, bit for bit.
  ASSERT_EQ(file.source->pointCount, file.mesh->PointCount());
  // Compared as bytes so that a -0 read back as 0 counts as a difference. Such a mismatch would
  // make an untouched point look moved and get its line rewritten.
  for (std::size_t i = 0; i < file.mesh->PointCount(); ++i) {
    const std::optional<Vec3> again = ReadSourcePosition(*file.source, i);
    if (!again) continue;  // its line was omitted: the writer writes it from the mesh
    EXPECT_EQ(std::memcmp(&*again, &file.mesh->Positions()[i], sizeof(Vec3)), 0) << "point " << i;
  }
}

// Four complete lines defining three points and one face, so cases can put text before or after it
// and still expect 3 points and 1 polygon.
const std::string kTriangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

// Each text holds something that formatting from the mesh alone would lose: bytes that are not
// valid UTF-8, unknown statements, the style of line end, a missing final newline, extra values
// after the coordinates, or numbers in other than their shortest spelling. NumberForms also covers
// a subnormal and a value that underflows to zero.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadObjKeepsTheTextTest,
    ::testing::Values(
        KeptObjCase{"Latin1Comment", "v 0 0 0\nv 1 0 0\nv 0 1 0\n# caf\xE9\nf 1 2 3\n", 3, 1},
        KeptObjCase{"Latin1GroupAndMaterialNames",
                    "g Terraindek-01\nusemtl Terraind\xE6k\ng \xC5se\n" + kTriangle, 3, 1},
        KeptObjCase{"OverlongEncodingInAComment", "v 0 0 0\n# \xC0\x80\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 3, 1},
        KeptObjCase{"TruncatedSequenceAtTheEnd", kTriangle + "# \xE2\x82", 3, 1},
        KeptObjCase{"EncodedSurrogateInAName", kTriangle + "g \xED\xA0\x80\n", 3, 1},
        KeptObjCase{"UnknownStatementsAndObjects",
                    "o thing\ncstype bezier\nvp 0.5\n" + kTriangle + "curv 0 1 1 2\n", 3, 1},
        KeptObjCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF" + kTriangle, 3, 1},
        KeptObjCase{"CrlfLineEnds", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n", 3, 1},
        KeptObjCase{"NoFinalNewline", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3", 3, 1},
        KeptObjCase{"CrlfAndNoFinalNewline", "v 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3", 3, 1},
        KeptObjCase{"CarriageReturnsAlone", "# old\rv 0 0 0\rv 1 0 0\rv 0 1 0\rv 1 1 0\rf 1 2 4 3\r", 4, 1},
        KeptObjCase{"VertexColours", "v 0 0 0 1 0 0\nv 1 0 0 0 1 0\nv 0 1 0 0 0 1\nf 1 2 3\n", 3, 1},
        KeptObjCase{"VertexWeights", "v 0 0 0 1\nv 1 0 0 0.5\nv 0 1 0 1.0\nf 1 2 3\n", 3, 1},
        KeptObjCase{
            "TabsBlanksAndComments",
            "\t v\t0  0 0 # first\n  \nv 1 0 0#x\nv 0 1 0   \n\n f 1/1 2//3 3/2/1 # done\nvt 0 0\nvt 1 "
            "0\nvn 0 0 1\nvn 0 0 1\nvn 0 0 1\n",
            3, 1},
        KeptObjCase{"LinesPointsAndSmoothing", kTriangle + "s 1\nl 1 2\np 3\ns off\n", 3, 1},
        KeptObjCase{"NumberForms", "v +1.5e-3 -0 1e-320\nv 1E+2 .5 5.\nv 1e-400 0.1 -7e300\nf 1 2 3\n", 3, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines in the writer's own form (shortest numbers, plain faces) are not kept as text but written
// again from the mesh; runs too short to pay for themselves, and every other line, keep theirs.
TEST(ReadObjTest, LeavesOutTheLinesTheWriterGivesBackAndWritesThemFromTheMesh) {
  // Five lines in the writer's spelling, long enough as a run to be left out of the source. The
  // groups that follow differ in one respect each, and the expected offsets are built from their
  // lengths.
  const std::string ownRun = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0.5\n";  // points 0-4
  const std::string kept =
      "v 2.50 1 0\nv 3 0 0\nv 3 1 0\nv 4 0 0\n# middle\n";  // 5: a trailing zero; 6-8: 3 only
  const std::string crlfRun = "v 4 1 0\r\nv 5 0 0\r\nv 5 1 0\r\nv 6 0 0\r\n";  // points 9-12
  const std::string faceRun = "f 1 2 3 4\nf 2 5 6 3\nf 5 7 8 6\nf 7 9 10 8\nf 9 11 12 10\n";
  // The relative index and the comment both differ from the writer's spelling, so this line stays
  // as text. With 13 points defined, -2 means point 12 in the file, index 11 in the mesh.
  const std::string lastFace = "f 10 11 -2 # last\n";
  const std::string text = "# own\n" + ownRun + kept + crlfRun + faceRun + lastFace;
  const ObjFile file = ParseObj(text, "own.obj");
  ASSERT_EQ(file.mesh->PointCount(), 13u);
  ASSERT_EQ(file.mesh->PolygonCount(), 6u);

  const ObjSource& source = *file.source;
  // Both point runs and the five plain faces are gone; the header comment, the kept block and the
  // last face remain, joined without gaps.
  EXPECT_EQ(source.Text(), "# own\n" + kept + lastFace);
  ASSERT_EQ(source.omittedPoints.size(), 2u);
  ASSERT_EQ(source.omittedPolygons.size(), 1u);
  // Offset in the kept text where the second point run belongs: 6 bytes of "# own\n" plus 44 kept
  // bytes gives 50.
  const std::size_t afterKept = 6 + kept.size();
  // Flattens a record for comparison: its position in the kept text, its position in the original
  // file, the first point or polygon index, the number of lines, and whether they end in CRLF.
  const auto run = [](const ObjOmittedLines& r) {
    return std::vector<std::uint64_t>{r.at, r.fileOffset, r.first, r.count, r.crlf};
  };
  EXPECT_EQ(run(source.omittedPoints[0]), (std::vector<std::uint64_t>{6, 6, 0, 5, 0}));
  // The two positions part ways here. In the kept text the run sits at 50, but in the file it
  // starts at 6 + 42 + 44 = 92, because the first run's 42 bytes were removed. The faces follow
  // its 36 bytes, at 128.
  EXPECT_EQ(run(source.omittedPoints[1]),
            (std::vector<std::uint64_t>{afterKept, 6 + ownRun.size() + kept.size(), 9, 4, 1}));
  // At the same place as the CRLF points, after them in the file.
  EXPECT_EQ(
      run(source.omittedPolygons[0]),
      (std::vector<std::uint64_t>{afterKept, 6 + ownRun.size() + kept.size() + crlfRun.size(), 0, 5, 0}));
  // Only points 5 to 8 still have a line in the kept text. For omitted points there is nothing to
  // read, and the result is empty rather than a guess.
  for (std::size_t i = 0; i < 13; ++i) {
    const std::optional<Vec3> read = ReadSourcePosition(source, i);
    EXPECT_EQ(read.has_value(), i >= 5 && i <= 8) << "point " << i;
    if (read) {
      EXPECT_EQ(*read, file.mesh->Positions()[i]) << "point " << i;
    }
  }
  // With nothing moved, the kept text and the regenerated runs must interleave into the original,
  // including the CRLF ends of the second run.
  EXPECT_EQ(FormatObj(*file.mesh, &source), text);

  // Moved: one point of each run and the kept one; each line written as the writer writes it.
  file.mesh->MovePoints({1, 5, 11}, {Vec3{1, 0, 0.25}, Vec3{2.5, 1, 1}, Vec3{5, 1, -0.125}});
  std::string expected = text;
  // Replaces the first match only, so the pattern must find the intended line first. The assertion
  // inside returns from the lambda, not from the test, and needs the lambda to return void.
  const auto replace = [&](const std::string& from, const std::string& to) {
    const std::size_t at = expected.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    expected.replace(at, from.size(), to);
  };
  replace("v 1 0 0\n", "v 1 0 0.25\n");
  replace("v 2.50 1 0\n", "v 2.5 1 1\n");
  // The regenerated line keeps the CRLF end of its run, although the lines around the run end in a
  // plain newline.
  replace("v 5 1 0\r\n", "v 5 1 -0.125\r\n");
  EXPECT_EQ(FormatObj(*file.mesh, &source), expected);

  // Where those lines are not most of the file, copying the rest would cost more than it frees.
  const std::string mostlyComment = "#" + std::string(200, '-') + "\n" + ownRun + "f 1 2 3\n";
  // The comment line takes 202 bytes against 42 for the run of points, so the same five lines that
  // were dropped above are kept here.
  const ObjFile commented = ParseObj(mostlyComment, "comment.obj");
  EXPECT_EQ(commented.source->Text(), mostlyComment);
  EXPECT_TRUE(commented.source->omittedPoints.empty());
}

// The reader's test for a line the writer gives back: every line the writer writes, and nothing
// that differs from one by a byte.
TEST(ObjTextTest, RecognisesExactlyTheLinesTheWriterWrites) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 2000; ++i) {
    // Any finite double: every exponent, subnormals, negative zero.
    double xyz[3];
    for (double& value : xyz) {
      const std::uint64_t bits = rng();
      std::memcpy(&value, &bits, sizeof bits);
      // Random bits can form an infinity or a NaN, which the writer's lines are not tested with.
      // Those are replaced by a multiple of 1/8, which a double holds exactly.
      if (!std::isfinite(value)) value = static_cast<double>(bits % 1000) / 8;
    }
    const Vec3 p{xyz[0], xyz[1], xyz[2]};
    for (const bool crlf : {false, true}) {
      std::string line;
      AppendObjPointLine(line, p, crlf);
      // Starts with the opposite of the expected value, so the check below fails if the function
      // leaves its output argument untouched.
      bool ended = !crlf;
      EXPECT_TRUE(IsObjPointLine(line.data(), line.data() + line.size(), p, ended)) << line;
      EXPECT_EQ(ended, crlf);
    }
  }
  const Vec3 p{1, -0.5, 250};
  // Corners are 0-based in the mesh and 1-based in the file: 0, 9 and 99 are written as 1, 10 and
  // 100.
  const std::int32_t corners[] = {0, 9, 99};
  bool crlf = false;
  for (const char* line : {"v 1 -0.5 250\n", "v 1 -0.5 250\r\n"}) {
    EXPECT_TRUE(IsObjPointLine(line, line + std::strlen(line), p, crlf)) << line;
  }
  // Near misses by spacing, line end, record name, count of values or spelling. "-0.50" and
  // "2.5e2" equal the point's values but are not the shortest form, so dropping such a line would
  // change the file when it is written back.
  for (const char* line : {"v 1 -0.5 250", "v 1 -0.5 250 \n", "v  1 -0.5 250\n", "v 1 -0.50 250\n",
                           "v 1 -0.5 2.5e2\n", "v 1 -0.5 250\r", "v 1 -0.5 250\n\n", "v 1 -0.5 25\n",
                           "vn 1 -0.5 250\n", "v 1 -0.5 250 1\n", "v 1\t-0.5 250\n", "v 1 -0.5 250\r\r\n"}) {
    EXPECT_FALSE(IsObjPointLine(line, line + std::strlen(line), p, crlf)) << line;
  }
  for (const char* line : {"f 1 10 100\n", "f 1 10 100\r\n"}) {
    EXPECT_TRUE(IsObjPolygonLine(line, line + std::strlen(line), corners, 3, crlf)) << line;
  }
  // The same idea for faces: a texture index, a relative index or a trailing comment would be lost
  // if the line were rebuilt from the corners alone.
  for (const char* line : {"f 1 10 100", "f 1 10 100 \n", "f 1 10 01\n", "f 1 10 100 1\n", "f 1 10\n",
                           "f 1/1 10 100\n", "f 1 10 -1\n", "f  1 10 100\n", "f 1 10 100#\n"}) {
    EXPECT_FALSE(IsObjPolygonLine(line, line + std::strlen(line), corners, 3, crlf)) << line;
  }
}

// A file whose faces name normals keeps its v lines: which normals to write again depends on
// which points moved, told by reading them from the text.
TEST(ReadObjTest, KeepsTheVertexLinesOfAFileWithNormals) {
  // These faces use points 0, 2 and 3 but not point 1, so moving point 1 later leaves them alone.
  // There are enough of them to make a run worth omitting.
  std::string faces;
  for (int i = 0; i < 20; ++i) faces += "f 1 3 4\n";
  const std::string text = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n" + faces;
  const ObjFile file = ParseObj(text, "normals.obj");
  EXPECT_TRUE(file.source->omittedPoints.empty());
  ASSERT_EQ(file.source->omittedPolygons.size(), 1u);
  // Polygon 0 names normals and keeps its line, so the omitted run begins at polygon 1.
  EXPECT_EQ(file.source->omittedPolygons[0].first, 1u);
  file.mesh->MovePoints({1}, {Vec3{1, 0, 1}});
  const std::string written = FormatObj(*file.mesh, file.source.get());
  EXPECT_THAT(written, HasSubstr("v 1 0 1\n"));
  EXPECT_THAT(written, Not(HasSubstr("vn 0 0 1\n")));  // the moved point's face tilted
  // The corner references stay as they were even though the normal's values are written anew, and
  // the omitted faces follow in their place.
  EXPECT_THAT(written, HasSubstr("f 1//1 2//1 3//1\n" + faces));
}

// ---------------------------------------------------------------- normals written again

// A side x side grid on z = 0 with one vn record per point, written as normal (for instance
// "0 0 1" or "0.0000 0.0000 1.0000"), and quads naming them.
std::string SmoothGridObj(int side, const std::string& normal) {
  std::string text;
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) text += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
  }
  for (int i = 0; i < side * side; ++i) text += "vn " + normal + "\n";
  for (int y = 0; y + 1 < side; ++y) {
    for (int x = 0; x + 1 < side; ++x) {
      const int a = 1 + x + side * y, b = a + 1, c = a + side + 1, d = a + side;
      text += "f " + std::to_string(a) + "//" + std::to_string(a) + " " + std::to_string(b) + "//" +
              std::to_string(b) + " " + std::to_string(c) + "//" + std::to_string(c) + " " +
              std::to_string(d) + "//" + std::to_string(d) + "\n";
    }
  }
  return text;
}

// The 0-based numbers of the lines that differ between two texts of as many lines.
std::vector<std::size_t> ChangedLines(const std::string& before, const std::string& after) {
  std::istringstream a(before), b(after);
  std::vector<std::size_t> changed;
  std::string x, y;
  for (std::size_t line = 0; std::getline(a, x); ++line) {
    if (!std::getline(b, y)) return {std::numeric_limits<std::size_t>::max()};
    if (x != y) changed.push_back(line);
  }
  if (std::getline(b, y)) return {std::numeric_limits<std::size_t>::max()};
  return changed;
}

// The same bump on a grid whose normals are integers and on one whose are written to four
// decimals: the same vn records are written again. (Integers used to be taken as precise to
// units alone, so no normal of the bump ever read differently from "0 0 1".)
TEST(WriteObjNormalsTest, IntegerNormalsAreWrittenAgainAsDecimalOnesAre) {
  constexpr int kSide = 12;
  std::vector<std::int32_t> indices;
  std::vector<Vec3> moved;
  for (int y = 3; y < 8; ++y) {
    for (int x = 4; x < 9; ++x) {
      indices.push_back(x + kSide * y);
      moved.push_back({double(x), double(y), 0.05 * (1 + (x + y) % 3)});
    }
  }
  std::vector<std::size_t> rewritten[2];
  const std::string forms[2] = {"0 0 1", "0.0000 0.0000 1.0000"};
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(forms[f]);
    const std::string text = SmoothGridObj(kSide, forms[f]);
    const ObjFile file = ParseObj(text, "grid.obj");
    file.mesh->MovePoints(indices, moved);
    for (const std::size_t line : ChangedLines(text, FormatObj(*file.mesh, file.source.get()))) {
      // v lines are the first side * side.
      if (line >= kSide * kSide) rewritten[f].push_back(line);
    }
  }
  // Every point of a quad with a moved point: the 5 x 5 moved and the ring around them.
  EXPECT_EQ(rewritten[0].size(), 7u * 7u);
  EXPECT_EQ(rewritten[0], rewritten[1]);
}

// A record of integers is kept where the new normal is exactly what it says (a move within the
// plane), and one with decimals where the new normal rounds to it.
TEST(WriteObjNormalsTest, KeepsANormalThatStillReadsTheSame) {
  for (const std::string normal : {"0 0 1", "0.0 0 1.000"}) {
    SCOPED_TRACE(normal);
    const std::string text = SmoothGridObj(4, normal);
    const ObjFile file = ParseObj(text, "grid.obj");
    file.mesh->MovePoints({5}, {Vec3{1.25, 1, 0}});
    EXPECT_EQ(ChangedLines(text, FormatObj(*file.mesh, file.source.get())), std::vector<std::size_t>{5});
  }
  const std::string text = SmoothGridObj(4, "0.000 0 1.000");
  const ObjFile file = ParseObj(text, "grid.obj");
  file.mesh->MovePoints({5}, {Vec3{1, 1, 0.0001}});
  EXPECT_EQ(ChangedLines(text, FormatObj(*file.mesh, file.source.get())), std::vector<std::size_t>{5});
}

// Two quads 10 units apart, as an exporter that deduplicates normals writes them: one "vn" record
// for every corner of both. Sculpting the first leaves the far one's normal as it was (it used to
// be tilted with the first's): the record is split, the moved quad's corners naming a new one
// after it. A record a face has for itself is still written again in place.
TEST(WriteObjNormalsTest, ASharedRecordIsSplitOffTheFacesThatDidNotMove) {
  const std::string points = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 10 0 0\nv 11 0 0\nv 11 1 0\nv 10 1 0\n";
  const std::string shared =
      points + "vn 0 0 1\n# faces\nf 1//1 2//1 3//1 4//1\nf 5//1 6//1\t7//1 8//1 # far\n";
  {
    const ObjFile file = ParseObj(shared, "shared.obj");
    file.mesh->MovePoints({2}, {Vec3{1, 1, 0.6}});
    const std::string written = FormatObj(*file.mesh, file.source.get());
    std::istringstream lines(written);
    std::vector<std::string> line;
    for (std::string l; std::getline(lines, l);) line.push_back(l);
    // One new record for each of the moved quad's corners' values (their sums round alike or not).
    ASSERT_GE(line.size(), 13u) << written;
    const std::size_t added = line.size() - 12;
    ASSERT_LE(added, 4u);
    EXPECT_EQ(line[2], "v 1 1 0.6");
    EXPECT_EQ(line[8], "vn 0 0 1");
    for (std::size_t k = 0; k < added; ++k) {
      Vec3 normal;
      ASSERT_EQ(std::sscanf(line[9 + k].c_str(), "vn %lf %lf %lf", &normal.x, &normal.y, &normal.z), 3);
      EXPECT_NEAR(Length(normal - file.mesh->PolygonNormals()[0]), 0.0, 1e-15);
    }
    EXPECT_EQ(line[9 + added], "# faces");
    EXPECT_EQ(line[11 + added], "f 5//1 6//1\t7//1 8//1 # far");
    const ObjFile back = ParseObj(written, "written.obj");
    ASSERT_EQ(back.source->cornerNormals.size(), 8u);
    for (int c = 0; c < 4; ++c) EXPECT_GE(back.source->cornerNormals[c], 1) << c;
    for (int c = 4; c < 8; ++c) EXPECT_EQ(back.source->cornerNormals[c], 0) << c;
    // Each moved corner names one of the new records (2 to 5); gtest's regular expressions on
    // Windows have no character classes, so the line is read instead.
    int named[4] = {};
    ASSERT_EQ(std::sscanf(line[10 + added].c_str(), "f 1//%d 2//%d 3//%d 4//%d", &named[0], &named[1],
                          &named[2], &named[3]),
              4)
        << line[10 + added];
    for (const int record : named) EXPECT_TRUE(record >= 2 && record <= 5) << line[10 + added];
    // Moved back, it writes as it was read.
    file.mesh->MovePoints({2}, {Vec3{1, 1, 0}});
    EXPECT_EQ(FormatObj(*file.mesh, file.source.get()), shared);
  }
  const std::string own = points + "vn 0 0 1\nvn 0 0 1\nf 1//1 2//1 3//1 4//1\nf 5//2 6//2 7//2 8//2\n";
  const ObjFile file = ParseObj(own, "own.obj");
  file.mesh->MovePoints({2}, {Vec3{1, 1, 0.6}});
  const std::string written = FormatObj(*file.mesh, file.source.get());
  EXPECT_EQ(ChangedLines(own, written), (std::vector<std::size_t>{2, 8}));
  EXPECT_THAT(written, HasSubstr("\nvn 0 0 1\nf 1//1"));  // the far quad's record
}

// Where the new records go and how their faces name them: after the last record's line with its
// line end (or starting a line at the end of a file without a final one), faces with texture
// coordinates and relative indices keeping all but the normal of a renamed corner.
struct SplitRecordCase {
  const char* name;
  std::string text;
  std::string expected;
};

class SplitRecordTest : public ::testing::TestWithParam<SplitRecordCase> {};

TEST_P(SplitRecordTest, WritesTheNewRecordsAfterTheLastOne) {
  const SplitRecordCase& c = GetParam();
  const ObjFile file = ParseObj(c.text, "split.obj");
  // The first triangle's third point rises to where its normal is exactly (0, -1, 1) / sqrt(2).
  file.mesh->MovePoints({2}, {Vec3{0, 1, 1}});
  EXPECT_EQ(FormatObj(*file.mesh, file.source.get()), c.expected);
}

const std::string kTwoTriangles = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 0 0\nv 6 0 0\nv 5 1 0\n";
const std::string kTilted = "vn 0 -0.7071067811865476 0.7071067811865476";

INSTANTIATE_TEST_SUITE_P(
    Files, SplitRecordTest,
    ::testing::Values(
        SplitRecordCase{"TextureAndRelativeIndices",
                        kTwoTriangles + "vt 0 0\nvn 0 0 1\nf -6/1/-1 -5/1/1 -4/1/1\nf 4/1/1 5/1/1 6/1/-1\n",
                        "v 0 0 0\nv 1 0 0\nv 0 1 1\nv 5 0 0\nv 6 0 0\nv 5 1 0\nvt 0 0\nvn 0 0 1\n" + kTilted +
                            "\nf -6/1/2 -5/1/2 -4/1/2\nf 4/1/1 5/1/1 6/1/-1\n"},
        SplitRecordCase{
            "CrlfAndNoFinalLineEnd", kTwoTriangles + "f 1//1 2//1 3//1\r\nf 4//1 5//1 6//1\r\nvn 0 0 1",
            "v 0 0 0\nv 1 0 0\nv 0 1 1\nv 5 0 0\nv 6 0 0\nv 5 1 0\nf 1//2 2//2 3//2\r\nf 4//1 5//1 "
            "6//1\r\nvn 0 0 1\n" +
                kTilted + "\n"},
        SplitRecordCase{"CrlfRecords",
                        kTwoTriangles + "vn 0 0 1\r\nvn 1 0 0\r\nf 1//1 2//1 3//1\nf 4//1 5//1 6//1\n",
                        "v 0 0 0\nv 1 0 0\nv 0 1 1\nv 5 0 0\nv 6 0 0\nv 5 1 0\nvn 0 0 1\r\nvn 1 0 0\r\n" +
                            kTilted + "\r\nf 1//3 2//3 3//3\nf 4//1 5//1 6//1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// A large run is written in blocks on several threads, in order.
TEST(WriteObjTest, ALongRunComesBackInOrder) {
  const auto sphere = MakeIcosphereByFrequency(10.0, 40);
  // Formatting without a source yields text wholly in the writer's own form, which is the input
  // that lets the reader omit nearly everything.
  const std::string own = FormatObj(*sphere);
  const ObjFile file = ParseObj(own, "sphere.obj");
  // Shows that the runs really were omitted. Otherwise the comparison below would pass by copying
  // text and would not test the regenerated blocks.
  EXPECT_LT(file.source->text.size(), 100u);
  EXPECT_EQ(FormatObj(*file.mesh, file.source.get()), own);
}

// Runs long enough to be cut into blocks formatted on several threads, in more than one group of
// blocks, come back as one thread writes them, line ends as read; points moved at the blocks'
// borders are written where they belong.
TEST(WriteObjTest, ALongRunIsWrittenInPiecesAsOneThreadWritesIt) {
  // Blocks of 16,384 lines, groups of 48 blocks: 400,002 points and 800,000 triangles, and with
  // CRLF line ends 36,002 and 72,000 (one group).
  for (const bool crlf : {false, true}) {
    SCOPED_TRACE(crlf ? "CRLF" : "LF");
    const auto sphere = MakeIcosphereByFrequency(10.0, crlf ? 60 : 200);
    std::string own = FormatObj(*sphere);
    if (crlf) {
      std::string converted;
      converted.reserve(2 * own.size());
      for (const char c : own) {
        if (c == '\n') converted += '\r';
        converted += c;
      }
      own = std::move(converted);
    }
    const ObjFile file = ParseObj(own, "sphere.obj");
    ASSERT_EQ(file.source->omittedPoints.size(), 1u);
    ASSERT_EQ(file.source->omittedPolygons.size(), 1u);
    std::vector<std::int32_t> indices;
    std::vector<Vec3> moved;
    std::vector<std::int32_t> borders = {16384, 2 * 16384};
    if (!crlf) borders.push_back(23 * 16384);
    for (const std::int32_t border : borders) {
      for (const std::int32_t i : {border - 1, border, border + 1}) {
        indices.push_back(i);
        moved.push_back(file.mesh->Positions()[i] * 1.0625 + Vec3{0.1, 0, 0});
      }
    }
    indices.push_back(static_cast<std::int32_t>(file.mesh->PointCount()) - 1);
    moved.push_back({1, 2, 3});
    file.mesh->MovePoints(indices, moved);

    std::string expected = own.substr(0, own.find('\n') + 1);  // the comment line, kept
    for (const Vec3& p : file.mesh->Positions()) AppendObjPointLine(expected, p, crlf);
    for (std::size_t p = 0; p < file.mesh->PolygonCount(); ++p) {
      AppendObjPolygonLine(expected, file.mesh->Polygon(p).data, file.mesh->Polygon(p).size, crlf);
    }
    const std::string written = FormatObj(*file.mesh, file.source.get());
    ASSERT_EQ(written.size(), expected.size());
    const auto difference = std::mismatch(written.begin(), written.end(), expected.begin());
    EXPECT_TRUE(difference.first == written.end())
        << "first difference at byte " << (difference.first - written.begin());
  }
}

// ---------------------------------------------------------------- reading in pieces

// Either both parses threw the same message, or they gave the same records to the last field.
void ExpectTheRecordsOfOnePass(const std::string& text, std::size_t pieces) {
  SCOPED_TRACE(std::to_string(pieces) + " pieces");
  // An empty error string means success. Records are compared only in that case, since a failed
  // parse gives nothing worth comparing.
  ObjRecords whole, cut;
  const std::string wholeError = testobj::ParseOrError(text, 1, whole);
  ASSERT_EQ(testobj::ParseOrError(text, pieces, cut), wholeError);
  if (wholeError.empty()) {
    EXPECT_EQ(testobj::FirstRecordDifference(cut, whole), "");
  }
}

// A file of every kind of line the reader takes, in random order and spelling: faces of 3 to 6
// corners in every corner form, normals named by some corners only, colours, comments, blank
// lines, material libraries, groups, CRLF line ends on some lines, and no final newline.
std::string MixedObj(std::uint32_t seed, int vertices, bool relative, bool ownForm = false) {
  // A fixed seed makes repeated calls return the same text, which callers rely on when they
  // inspect a text and then parse it again. Callers need at least three vertices for the closing
  // face to be valid.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::string text = "\xEF\xBB\xBF# mixed\nmtllib first.mtl\n";
  int defined = 0, normals = 0;
  int kind = 0;
  const char* ownEnd = "\n";
  // Runs until the requested vertices exist and at least three lines per vertex have been written,
  // so other kinds of line get room as well.
  for (int line = 0; defined < vertices || line < 3 * vertices; ++line) {
    const char* end = rng() % 7 == 0 ? "\r\n" : "\n";
    // Without ownForm each line draws its kind afresh. With it, kind and line end carry over from
    // the previous line five times out of six, which produces the runs the reader can omit.
    if (!ownForm) {
      kind = static_cast<int>(rng() % 10);
    } else if (rng() % 6 == 0) {
      // The writer's own files hold their kinds of line together, mostly points and faces, and
      // end their lines alike.
      kind = static_cast<int>(rng() % 5 == 0 ? 7 + rng() % 3 : rng() % 7);
      ownEnd = end;
    }
    if (ownForm) end = ownEnd;
    // The first three lines are forced to be vertices, so a face always has something to refer to
    // and a relative index down to -3 stays in range.
    if (kind < 4 || defined < 3) {
      // About one vertex in twenty still takes the other branch, which breaks up the runs with
      // lines that must be kept as text.
      if (ownForm && rng() % 20 != 0) {
        text += "v ";
        for (int k = 0; k < 3; ++k) {
          char number[32];
          const double value = rng() % 3 == 0 ? unit(rng) : static_cast<double>(rng() % 5);
          // to_chars without a precision gives the shortest text that reads back to the same
          // double, the form the reader recognises as the writer's. 32 bytes are enough for any
          // double in that form.
          text.append(number, std::to_chars(number, number + sizeof number, value).ptr);
          if (k < 2) text += ' ';
        }
      } else {
        char buffer[128];
        // Fewer digits in the second and third value lose nothing here, since both parses start
        // from this same text. Some lines are indented or carry three extra colour values.
        std::snprintf(buffer, sizeof buffer, "%sv %.17g %.9g %g%s", rng() % 5 == 0 ? "  " : "", unit(rng),
                      unit(rng), unit(rng), rng() % 6 == 0 ? " 1 0.5 0" : "");
        text += buffer;
      }
      ++defined;
    } else if (kind < 7) {
      text += "f";
      const int corners = 3 + static_cast<int>(rng() % 4);
      for (int c = 0; c < corners; ++c) {
        const int v = 1 + static_cast<int>(rng() % static_cast<unsigned>(defined));
        // Relative ones name one of the last three vertices, which a piece would get wrong alone.
        const std::string index =
            relative && rng() % 9 == 0 ? std::to_string(-1 - static_cast<int>(rng() % 3)) : std::to_string(v);
        // (The writer's own form names no normals: a file that does keeps its v lines.)
        const int form = ownForm       ? static_cast<int>(rng() % 30 == 0)
                         : normals > 0 ? static_cast<int>(rng() % 4)
                                       : static_cast<int>(rng() % 2);
        // The max avoids a remainder by zero while no normal exists. The number then goes unused,
        // because the forms that name a normal are chosen only once one has been defined.
        const std::string normal = std::to_string(1 + rng() % static_cast<unsigned>(std::max(normals, 1)));
        text += " " + index +
                (form == 1   ? "/1"
                 : form == 2 ? "/2/" + normal
                 : form == 3 ? "//" + normal
                             : "");
      }
    } else if (kind == 7) {
      text += "vn 0 0 1";
      ++normals;
    } else if (kind == 8) {
      // The doubled space, the space inside the name and the trailing blank check that pieces cut
      // library names exactly as one pass does.
      text +=
          rng() % 3 == 0 ? "mtllib  more " + std::to_string(line) + ".mtl " : "g part" + std::to_string(line);
    } else {
      // The comment contains what looks like a vertex record, and the alternative is a blank line.
      // Neither may be counted as a vertex.
      text += rng() % 2 == 0 ? "# a comment, v 1 2 3" : "";
    }
    text += end;
  }
  return text + "f 1 2 3";
}

TEST(ReadObjInPiecesTest, GivesTheRecordsOfOnePass) {
  for (const std::size_t pieces : {2u, 3u, 7u, 64u}) {
    ExpectTheRecordsOfOnePass(MixedObj(1, 400, false), pieces);
    // Relative indices, which a piece resolves against the vertices of the pieces before it.
    ExpectTheRecordsOfOnePass(MixedObj(2, 400, true), pieces);
    // Lines in the writer's own form, whose runs pieces must join where they were cut.
    const auto own = ParseObjRecords(MixedObj(5, 400, false, true), "own.obj").source;
    ASSERT_GT(own->omittedPoints.size(), 5u);
    ASSERT_GT(own->omittedPolygons.size(), 0u);
    ExpectTheRecordsOfOnePass(MixedObj(5, 400, false, true), pieces);
    ExpectTheRecordsOfOnePass(MixedObj(6, 400, true, true), pieces);
    // Lines ended by carriage returns alone.
    std::string returns;
    for (const char c : MixedObj(3, 300, false)) {
      // A newline straight after a carriage return is dropped, so a CRLF pair becomes one line end
      // instead of two.
      if (c == '\n' && !returns.empty() && returns.back() == '\r') continue;
      returns += c == '\n' ? '\r' : c;
    }
    ExpectTheRecordsOfOnePass(returns, pieces);
    ExpectTheRecordsOfOnePass(kCube8 + "f 5 6 7\n", pieces);
    // At 32 bytes this text is shorter than 64 pieces, so the largest count asks for more pieces
    // than there are bytes.
    ExpectTheRecordsOfOnePass(kTriangle, pieces);
  }
}

// An error anywhere names the line one pass names: the pieces cannot, so the file is read again.
TEST(ReadObjInPiecesTest, NamesTheLineOfAnErrorInAnyPiece) {
  const std::string good = MixedObj(4, 300, false);
  // Points just past a newline in the second half, so a line inserted there stands by itself and
  // falls in a later piece when the text is cut.
  const std::size_t middle = good.find('\n', good.size() / 2) + 1;
  // The generated text has no final newline, so lines appended at its end start with one;
  // otherwise they would extend its last face. The last two texts fail only as a whole, with most
  // pieces holding nothing but blank lines.
  const std::string cases[] = {
      good.substr(0, middle) + "f 1 two 3\n" + good.substr(middle),
      good + "\nf 1 2 100000\n",
      good.substr(0, middle) + "vn 0 1\n" + good.substr(middle),
      good + "\nf 1//9999 2//1 3//1\n",
      good + "\nf -1 -2 -99999\n",
      "v 0 0 0\nv 1 0 0\n" + std::string(2000, '\n') + "# nothing else\n",
      std::string(3000, '\n'),
  };
  for (const std::string& text : cases) {
    for (const std::size_t pieces : {2u, 5u, 16u}) ExpectTheRecordsOfOnePass(text, pieces);
  }
  // The helper only asks that both parses agree, and would also pass if neither failed. This
  // confirms that the error is actually reported.
  ObjRecords records;
  EXPECT_THAT(testobj::ParseOrError(cases[0], 5, records), HasSubstr("face corner 'two' is not a vertex index"));
}

// The fixture and every text the writer must keep, cut anywhere.
TEST(ReadObjInPiecesTest, ReadsTheFixtureAsOnePassDoes) {
  for (const std::size_t pieces : {2u, 3u, 4u, 9u}) ExpectTheRecordsOfOnePass(ReadText(kFixture), pieces);
}

TEST_P(ReadObjKeepsTheTextTest, ReadsTheSameInPieces) {
  for (const std::size_t pieces : {2u, 3u, 5u}) ExpectTheRecordsOfOnePass(GetParam().text, pieces);
}

TEST(ReadObjTest, ReadsNumbersCorrectlyRounded) {
  struct Number {
    const char* text;
    double value;
  };
  // Expected values are compared bit for bit. 9007199254740993 is 2^53 + 1, midway between two
  // doubles, and goes to the even one, 9007199254740992. The long decimal is exactly 1 + 2^-53,
  // again a tie that rounds to 1; raising its last digit by one must tip it to the next double, so
  // no digit may be ignored.
  const Number numbers[] = {
      {"0.1", 0.1},
      {"2.", 2.0},
      {"+2.", 2.0},
      {"-.5", -0.5},
      {"1E2", 100.0},
      {"3.1e-2", 0.031},
      {"9007199254740993", 9007199254740992.0},  // halfway: ties to even
      {"9007199254740995", 9007199254740996.0},
      {"1.00000000000000011102230246251565404236316680908203125", 1.0},  // exactly halfway
      {"1.00000000000000011102230246251565404236316680908203126", std::nextafter(1.0, 2.0)},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min()},
      {"1e-400", 0.0},
  };
  std::string text;
  for (const Number& n : numbers) text += std::string("v ") + n.text + " 0 0\n";
  // A file without polygons is rejected, so one face is needed for the numbers to be read at all.
  text += "f 1 2 3\n";
  const ObjFile file = ParseObj(text, "numbers.obj");
  ASSERT_EQ(file.mesh->PointCount(), std::size(numbers));
  for (std::size_t i = 0; i < std::size(numbers); ++i) {
    const double read = file.mesh->Positions()[i].x;
    EXPECT_EQ(std::memcmp(&read, &numbers[i].value, sizeof read), 0)
        << numbers[i].text << " read as " << std::hexfloat << read;
  }
}

TEST(ReadObjTest, MissingFileAndDirectoryAreReportedByPath) {
  TempDir dir;
  const std::string missing = dir.File("nothing.obj");
  try {
    ReadObj(missing);
    FAIL();
  } catch (const ObjError& e) {
    EXPECT_EQ(std::string(e.what()), missing + ": cannot open: No such file or directory");
  }
  try {
    ReadObj(dir.path());
    FAIL();
  } catch (const ObjError& e) {
    // A directory fails at reading rather than at opening, so its message differs from that of a
    // missing file.
    EXPECT_EQ(std::string(e.what()), dir.path() + ": cannot read: Is a directory");
  }
}

// A file large enough to be read in pieces on several threads (its size no multiple of theirs)
// reads as its text parses, and a NUL in its last piece is refused as in the text itself.
TEST(ReadObjTest, AFileReadInPiecesReadsAsItsText) {
  TempDir dir;
  std::string text = "# read in pieces\n";
  constexpr int kPoints = 800002;
  for (int i = 0; i < kPoints; ++i) {
    text += "v " + std::to_string(i) + " 0.5 -" + std::to_string(i % 977) + "\n";
  }
  for (int i = 0; i + 2 < kPoints; i += 3) {
    text += "f " + std::to_string(i + 1) + " " + std::to_string(i + 2) + " " + std::to_string(i + 3) + "\n";
  }
  ASSERT_GT(text.size(), std::size_t{17} << 20);
  const std::string path = dir.File("large.obj");
  WriteText(path, text);
  const ObjRecords read = ReadObjRecords(path);
  const ObjRecords parsed = ParseObjRecords(text, path);
  EXPECT_EQ(read.points, parsed.points);
  EXPECT_EQ(read.polygonStarts, parsed.polygonStarts);
  EXPECT_EQ(read.polygonIndices, parsed.polygonIndices);
  EXPECT_EQ(read.source->Text(), parsed.source->Text());

  text[text.size() - 5] = '\0';
  WriteText(path, text);
  std::string expected;
  try {
    ParseObjRecords(text, path);
  } catch (const ObjError& e) {
    expected = e.what();
  }
  ASSERT_THAT(expected, HasSubstr("NUL byte"));
  try {
    ReadObjRecords(path);
    ADD_FAILURE() << "no error";
  } catch (const ObjError& e) {
    EXPECT_EQ(std::string(e.what()), expected);
  }
}

// Binary data is refused at the first NUL, while it is still arriving: a pipe that has sent a
// few lines and a run of zeros, and stays open, is refused at once (the whole input used to be
// read first: gigabytes of zeros before the error).
TEST(ReadObjTest, RefusesBinaryDataAtItsFirstNulByte) {
#if defined(_WIN32)
  GTEST_SKIP() << "no named pipes for this test on Windows";
#else
  TempDir dir;
  const std::string fifo = dir.File("zeros.obj");
  if (!testfiles::MakeFifo(fifo)) GTEST_SKIP() << "no named pipes here";
  std::atomic<bool> readerDone{false}, closedFirst{false};
  std::thread writer([&] {
    // A read end closed early makes writes fail rather than end the process.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::string bytes = "v 0 0 0\nv 1 0 0\n";
    bytes.resize(std::size_t{1} << 20, '\0');
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    for (int waited = 0; waited < 1000 && !readerDone; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    closedFirst = !readerDone;
    ::close(fd);
  });
  try {
    ReadObj(fifo);
    ADD_FAILURE() << "no error";
  } catch (const ObjError& e) {
    EXPECT_THAT(e.what(), HasSubstr(fifo + ":3: NUL byte: this is not OBJ text"));
  }
  readerDone = true;
  writer.join();
  EXPECT_FALSE(closedFirst) << "the reader waited for the whole input";
#endif
}

// ---------------------------------------------------------------- writing

TEST(WriteObjTest, RoundTripKeepsPointOrderAndExactValues) {
  TempDir dir;
  // Values that need all 17 digits, tiny, huge and negative zero.
  const auto sphere = MakeIcosphereByFrequency(1.0 / 3.0, 7);
  std::vector<Vec3> points = sphere->Positions();
  std::mt19937_64 rng(5);
  // Scales by powers of two from 2^-20 to 2^19 to spread the exponents, then adds 0.1 to fill the
  // digits of x. The -1e-300 disappears in a y of ordinary size and shows only where y is zero.
  for (Vec3& p : points) p = p * std::ldexp(1.0, static_cast<int>(rng() % 40) - 20) + Vec3{0.1, -1e-300, 0};
  points[0] = {-0.0, 1e300, 5e-324};
  std::vector<std::vector<std::int32_t>> polygons;
  for (std::size_t i = 0; i < sphere->PolygonCount(); ++i) {
    polygons.emplace_back(sphere->Polygon(i).begin(), sphere->Polygon(i).end());
  }
  polygons.push_back({0, 5, 9, 14, 20});  // an n-gon (self-overlapping, which the file doesn't mind)
  const Mesh mesh(points, polygons);

  const std::string path = dir.File("round.obj");
  WriteObj(mesh, path);
  const auto back = ReadObj(path);
  ASSERT_EQ(back->PointCount(), mesh.PointCount());
  // A byte comparison, because equality would accept 0 in place of the -0.0 set above.
  EXPECT_EQ(std::memcmp(back->Positions().data(), mesh.Positions().data(), mesh.PointCount() * sizeof(Vec3)),
            0);
  ASSERT_EQ(back->PolygonCount(), mesh.PolygonCount());
  for (std::size_t i = 0; i < mesh.PolygonCount(); ++i) {
    // Both ends of both ranges are passed, so a polygon that came back with a different number of
    // corners fails instead of being read past its end.
    EXPECT_TRUE(std::equal(mesh.Polygon(i).begin(), mesh.Polygon(i).end(), back->Polygon(i).begin(),
                           back->Polygon(i).end()));
  }
  // Only the file itself is left behind.
  EXPECT_THAT(dir.Entries(), ElementsAre("round.obj"));
}

TEST(WriteObjTest, ReplacesAnExistingFileKeepingItsPermissions) {
  TempDir dir;
  const std::string path = dir.File("mesh.obj");
  WriteText(path, "old contents\n");
#if !defined(_WIN32)  // Windows files carry no permission bits to keep
  // Differs from the common default of 0644, so a replacement that merely took default permissions
  // would be noticed.
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
#endif
  WriteObj(*testmesh::QuadCube(), path);
  EXPECT_EQ(ReadObj(path)->PolygonCount(), 6u);
#if !defined(_WIN32)
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask removes the file type bits that st_mode also carries, leaving the permission, set-id
  // and sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0640u);
#endif
  // Written back over itself from its own source, sculpted: the same permissions again.
  const ObjFile file = ReadObjFile(path);
  file.mesh->MovePoints({0}, {Vec3{-2, -2, -2}});
  WriteObj(*file.mesh, path, file.source.get());
  EXPECT_EQ(ReadObj(path)->Positions()[0], (Vec3{-2, -2, -2}));
#if !defined(_WIN32)
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
#endif
  EXPECT_THAT(dir.Entries(), ElementsAre("mesh.obj"));
}

TEST(WriteObjTest, RefusesAMeshThatNoLongerMatchesItsSource) {
  TempDir dir;
  const ObjFile file = ParseObj("v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", "triangle.obj");
  const std::string path = dir.File("out.obj");
  try {
    // The cube has 8 points and 6 polygons while the source describes 3 and 1, so kept lines could
    // not be matched to its points. The error names the source, not the output path.
    WriteObj(*testmesh::QuadCube(), path, file.source.get());
    FAIL() << "no error";
  } catch (const ObjError& e) {
    EXPECT_EQ(std::string(e.what()),
              "triangle.obj: the mesh no longer has the points and polygons it was read with (8 points, 6 "
              "polygons now; 3 and 1 in the file)");
  }
  // The refusal must leave neither an output file nor a temporary one.
  EXPECT_THAT(dir.Entries(), ElementsAre());
}

TEST(WriteObjTest, FailedWriteThrowsAndLeavesNothingBehind) {
  TempDir dir;
  // A folder that does not exist.
  const std::string nowhere = dir.File("missing/mesh.obj");
  try {
    WriteObj(*testmesh::SingleTriangle(), nowhere);
    FAIL();
  } catch (const ObjError& e) {
    EXPECT_THAT(e.what(), HasSubstr(nowhere + ": cannot create a temporary file in"));
  }
  // A target that cannot be replaced: a non-empty directory stays as it was.
  const std::string blocked = dir.File("blocked.obj");
  // The folder's paths are handled as UTF-8, and u8path reads them as such whatever the platform's
  // native encoding is.
  ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(blocked)));
  WriteText(blocked + "/keep", "keep");
  try {
    // The failure comes at the replacing step, when a temporary file already exists, so the folder
    // listing at the end also checks that it was removed.
    WriteObj(*testmesh::SingleTriangle(), blocked);
    FAIL();
  } catch (const ObjError& e) {
    EXPECT_THAT(e.what(), HasSubstr(blocked + ": cannot replace the file"));
  }
  EXPECT_EQ(ReadText(blocked + "/keep"), "keep");
  EXPECT_THAT(dir.Entries(), ElementsAre("blocked.obj"));
}

}  // namespace
}  // namespace scene
