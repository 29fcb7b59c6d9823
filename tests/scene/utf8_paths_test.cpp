// File names as UTF-8 text: turned into the platform's paths, and meshes with such names written,
// read and replaced.
#include "utf8_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "file_output.h"
#include "obj_io.h"
#include "test_files.h"
#include "test_meshes.h"

namespace scene {
namespace {

using ::testing::ElementsAre;

// Cyrillic "mesh": outside every single-byte code page a Western Windows uses.
const std::string kUnicodeName = "\xD1\x81\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB0";

TEST(Utf8PathsTest, PathsSplitOnTheSeparatorsOfThePlatform) {
  EXPECT_EQ(Utf8FromPath(PathFromUtf8("folder/" + kUnicodeName + ".obj").filename()), kUnicodeName + ".obj");
  EXPECT_EQ(Utf8FromPath(PathFromUtf8("folder/" + kUnicodeName + ".obj").parent_path()), "folder");
#if defined(_WIN32)
  EXPECT_EQ(Utf8FromPath(PathFromUtf8("C:\\folder\\" + kUnicodeName + ".obj").filename()),
            kUnicodeName + ".obj");
  EXPECT_EQ(Utf8FromPath(PathFromUtf8("C:\\folder\\mesh.obj").parent_path()), "C:\\folder");
#else
  // A backslash is an ordinary character of a file name here.
  EXPECT_EQ(Utf8FromPath(PathFromUtf8("a\\b.obj").filename()), "a\\b.obj");
#endif
}

TEST(Utf8PathsTest, AMeshWithAUnicodeNameIsWrittenReadAndReplaced) {
  testfiles::ScratchFolder dir("utf8_paths");
  const std::string path = dir.File(kUnicodeName + ".obj");
  WriteObj(*testmesh::QuadCube(), path);
  EXPECT_EQ(InputFileProblem(path), std::nullopt);
  EXPECT_EQ(OutputPathProblem(path), std::nullopt);
  WriteObj(*testmesh::OpenCone(), path);  // a second write replaces the first
  const auto back = ReadObj(path);
  EXPECT_EQ(back->PointCount(), testmesh::OpenCone()->PointCount());
  // The name on disk is the UTF-8 name itself, not a code-page rendering of it, and no temporary
  // file is left beside it.
  EXPECT_THAT(dir.Entries(), ElementsAre(kUnicodeName + ".obj"));
}

TEST(Utf8PathsTest, AFolderWithAUnicodeNameTakesAtomicWrites) {
  testfiles::ScratchFolder dir("utf8_paths");
  const std::string folder = dir.File(kUnicodeName);
  ASSERT_TRUE(std::filesystem::create_directory(PathFromUtf8(folder)));
  WriteFileAtomically(folder + "/" + kUnicodeName + ".png", "bytes");
  WriteFileAtomically(folder + "/" + kUnicodeName + ".png", "new bytes");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(PathFromUtf8(folder))) {
    names.push_back(Utf8FromPath(entry.path().filename()));
  }
  EXPECT_THAT(names, ElementsAre(kUnicodeName + ".png"));
}

}  // namespace
}  // namespace scene
