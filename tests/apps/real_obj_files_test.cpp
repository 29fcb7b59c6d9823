// The dabwright program on every OBJ file of Debian's assimp-testmodels: each either sculpts and
// writes, keeping its point count, its faces and every line but those of the points that moved
// (and their normals), or is refused with one line naming the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "obj_io.h"
#include "test_files.h"
#include "child_process.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const fs::path kModels = "/usr/share/assimp/models";
// Larger files are left to the benchmarks, which read and write 1M-point files.
constexpr std::uintmax_t kLargestFile = 4u << 20;

// The files the reader must refuse, and what the message says after the file's name. Every other
// file must sculpt and write.
const std::map<std::string, std::string> kRefused = {
    {"OBJ/box_UTF16BE.obj", ":1: the file is UTF-16 text; save it as UTF-8 or ASCII"},
    {"OBJ/number_formats.obj", ":11: vertex coordinate '3.1+e2' is not a number"},
    {"OBJ/point_cloud.obj", ": no polygons to load (the file has 3 vertices and no faces)"},
    {"OBJ/testline.obj", ": no polygons to load (the file has 8 vertices and no faces)"},
    {"OBJ/testpoints.obj", ": no polygons to load (the file has 8 vertices and no faces)"},
    {"invalid/empty.obj", ": the file is empty"},
    {"invalid/malformed.obj", ":28: face index 0 out of range (indices start at 1)"},
    {"invalid/malformed2.obj", ":23: face has 0 points; a polygon needs at least 3"},
};

// Lists the models relative to the folder and with forward slashes, the form in which the refusal
// table spells its keys.
std::vector<std::string> ModelFiles() {
  std::vector<std::string> files;
  std::error_code error;
  if (!fs::is_directory(kModels, error)) return files;
  // The error_code overloads do not throw: a missing folder gives an empty list, and an error on
  // the way ends the walk with the files found so far.
  for (auto it = fs::recursive_directory_iterator(kModels, error); !error && it != fs::end(it);
       it.increment(error)) {
    std::string extension = it->path().extension().string();
    // Folding the extension lets a file ending in ".OBJ" count too.
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (it->is_regular_file() && extension == ".obj") {
      files.push_back(it->path().lexically_relative(kModels).generic_string());
    }
  }
  // The order of a directory walk is unspecified; sorting keeps the order of the tests the same
  // from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

std::string ReadFile(const fs::path& path) {
  // Binary mode keeps the line endings as they are in the file, so a carriage return stays part of
  // its line and is compared with it.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Cuts a trailing comment first, so "v 1 2 3 # tip" gives "v". A blank line or a pure comment
// gives an empty keyword, and the test then demands that line unchanged.
std::string Keyword(const std::string& line) {
  const std::vector<std::string> words = Words(line.substr(0, line.find('#')));
  return words.empty() ? "" : words[0];
}

class RealObjFileTest : public testing::TestWithParam<std::string> {
 protected:
  // Declared before dir, whose initializer reads its path: members are initialized in the order of
  // declaration.
  testfiles::ScratchFolder scratch{"dabwright_real_obj"};
  const fs::path dir = fs::u8path(scratch.Path());
};

TEST_P(RealObjFileTest, SculptsAndKeepsEveryOtherLineOrIsRefusedByName) {
  const fs::path input = kModels / GetParam();
  // The skip comes before the refusal table is looked up, so it covers refused files too. A file
  // of exactly 4194304 bytes still runs.
  if (fs::file_size(input) > kLargestFile)
    GTEST_SKIP() << input << " is over 4 MB; large files are benchmarked";
  // The input path is absolute, so it still holds when the program runs in the scratch folder,
  // where the relative "out.obj" ends up.
  const testsupport::ProcessResult run =
      testsupport::RunProgram(DABWRIGHT_APP_PATH, {"--mesh", input.string(), "--out", "out.obj"}, dir.string());
  ASSERT_NE(run.status, -1) << "killed by a signal";
  const int status = run.status;
  const std::string& err = run.err;

  const auto refused = kRefused.find(GetParam());
  if (refused != kRefused.end()) {
    EXPECT_EQ(status, 1);
    // The whole error output is compared, so an additional warning would fail the test as well.
    EXPECT_EQ(err, "dabwright: error: " + input.string() + refused->second + "\n");
    EXPECT_FALSE(fs::exists(dir / "out.obj"));
    return;
  }
  ASSERT_EQ(status, 0) << err;
  for (const std::string& line : Lines(err)) EXPECT_THAT(line, StartsWith("dabwright: warning: "));
  // The output is in another folder: a relative material library gets one warning.
  const std::string inputText = ReadFile(input);
  bool relativeLibrary = false;
  for (const std::string& line : Lines(inputText)) {
    const std::vector<std::string> words = Words(line);
    // Only the first name after mtllib is looked at, and one without a leading slash counts as
    // relative.
    relativeLibrary = relativeLibrary || (words.size() > 1 && words[0] == "mtllib" && words[1][0] != '/');
  }
  const std::vector<std::string> errLines = Lines(err);
  EXPECT_EQ(std::count_if(errLines.begin(), errLines.end(),
                          [](const std::string& line) {
                            // The cut-off word matches both "library" and "libraries": one warning
                            // is expected however many relative libraries the file names.
                            return line.find("the material librar") != std::string::npos;
                          }),
            relativeLibrary ? 1 : 0);

  const scene::ObjFile before = scene::ReadObjFile(input.string());
  const scene::ObjFile after = scene::ReadObjFile((dir / "out.obj").string());
  // These counts are asserted, not just expected, because the loops below use one index for both
  // meshes.
  ASSERT_EQ(after.mesh->PointCount(), before.mesh->PointCount());
  ASSERT_EQ(after.mesh->PolygonCount(), before.mesh->PolygonCount());
  for (std::size_t p = 0; p < before.mesh->PolygonCount(); ++p) {
    // The form of std::equal with four iterators also compares the lengths, so a polygon that lost
    // or gained a corner fails.
    ASSERT_TRUE(std::equal(before.mesh->Polygon(p).begin(), before.mesh->Polygon(p).end(),
                           after.mesh->Polygon(p).begin(), after.mesh->Polygon(p).end()))
        << "polygon " << p;
  }

  const std::vector<std::string> original = Lines(inputText);
  const std::vector<std::string> written = Lines(ReadFile(dir / "out.obj"));
  // Equal line counts let one index walk both files side by side.
  ASSERT_EQ(written.size(), original.size());
  std::size_t point = 0, changedPoints = 0;
  for (std::size_t i = 0; i < original.size(); ++i) {
    const std::string keyword = Keyword(original[i]);
    if (keyword == "v") {
      // A point that stayed keeps its line; one that moved keeps everything after x y z.
      const bool moved = before.mesh->Positions()[point] != after.mesh->Positions()[point];
      // Counted before the early continue, so that points that stayed advance it too. The n-th "v"
      // line is taken as point n, and the check after the loop confirms that both counts agree.
      ++point;
      if (!moved) {
        EXPECT_EQ(written[i], original[i]) << "line " << i + 1;
        continue;
      }
      ++changedPoints;
      const std::vector<std::string> was = Words(original[i]), now = Words(written[i]);
      ASSERT_EQ(now.size(), was.size()) << "line " << i + 1;
      // Words 0 to 3 are the keyword and x y z. In "v 1 2 3 0.5 0.5 0.5" the last three must
      // survive the move. The size check above keeps the second range long enough.
      EXPECT_TRUE(std::equal(was.begin() + 4, was.end(), now.begin() + 4)) << "line " << i + 1;
    } else if (keyword == "vn") {
      // The numbers of a normal may change when points near it move, so only the kind of line is
      // checked.
      EXPECT_EQ(Keyword(written[i]), "vn") << "line " << i + 1;
    } else {
      EXPECT_EQ(written[i], original[i]) << "line " << i + 1;
    }
  }
  EXPECT_EQ(point, before.mesh->PointCount());
  const std::string out = ReadFile(dir / "stdout.txt");
  // The count that the program prints must match the points found to differ when both files are
  // read back.
  EXPECT_THAT(out, HasSubstr("points moved: " + std::to_string(changedPoints) + " of "));
}

INSTANTIATE_TEST_SUITE_P(AssimpTestModels, RealObjFileTest, testing::ValuesIn(ModelFiles()),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // Drops the four characters of ".obj". GoogleTest accepts only letters,
                           // digits and underscores in these names, so "OBJ/box.obj" becomes
                           // "OBJ_box".
                           std::string name = info.param.substr(0, info.param.size() - 4);
                           for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });
// Without the models the suite has no parameters, which GoogleTest would otherwise report as a
// failure.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(RealObjFileTest);

// Without the package the table above is empty; say so instead of passing quietly.
TEST(RealObjFilesTest, TheTestModelsAreInstalled) {
  if (ModelFiles().empty()) GTEST_SKIP() << kModels << " has no OBJ files: install assimp-testmodels";
  // A table entry whose file is absent would never be looked up by the test above, so its refusal
  // would go unchecked without notice.
  for (const auto& [file, message] : kRefused) EXPECT_TRUE(fs::exists(kModels / file)) << file;
}

}  // namespace
