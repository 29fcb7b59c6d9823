// The platform file functions: whole-file reads, replacing output files, UTF-8 names.
#include "platform_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "obj_io.h"
#include "temp_folder.h"
#include "test_meshes.h"

namespace scene {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Cyrillic "mesh": outside every single-byte code page a Western Windows uses.
const std::string kUnicodeName = "\xD1\x81\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB0";

// Binary mode keeps Windows from turning each \n into \r\n. The stream is a temporary, so it is
// flushed and closed when the statement ends, and a later read sees all of the text.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(PathFromUtf8(path), std::ios::binary) << text;
}

// Reads through a plain stream rather than ReadWholeFile, so the replacement tests don't depend on
// the function tested below. A file that can't be opened gives an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(PathFromUtf8(path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PlatformFilesTest, ReadsEveryByteUnchanged) {
  testsupport::TempFolder dir("platform_files");
  // The length is passed because the literal holds a zero byte: without it the string would stop
  // after 6 bytes instead of 8. Reading in text mode on Windows would alter \r\n and stop at \x1a.
  const std::string bytes = std::string("a\r\nb\n\x1a\0c", 8);
  WriteText(dir.File("bytes.bin"), bytes);
  EXPECT_EQ(ReadWholeFile(dir.File("bytes.bin")), bytes);
}

struct ReadFailure {
  // Becomes the suffix of the test's name, so it may hold only characters that GoogleTest accepts
  // there.
  const char* name;
  std::string file;  // inside the temporary folder; "" for the folder itself
  const char* reason;
};

class ReadWholeFileFailureTest : public testing::TestWithParam<ReadFailure> {};

TEST_P(ReadWholeFileFailureTest, SaysWhatFailedAndWhy) {
  testsupport::TempFolder dir("platform_files");
  const std::string path = GetParam().file.empty() ? dir.path() : dir.File(GetParam().file);
  try {
    ReadWholeFile(path);
    // Reached only if nothing was thrown. An exception of another type passes the handler below
    // and fails the test too.
    FAIL() << path << " was read";
  } catch (const FileError& e) {
    EXPECT_THAT(e.what(), HasSubstr(GetParam().reason));
  }
}

// The two reasons tell the stages apart: a missing file fails on opening, a folder only once it is
// read.
INSTANTIATE_TEST_SUITE_P(Cases, ReadWholeFileFailureTest,
                         testing::Values(ReadFailure{"Missing", "absent.obj", "cannot open: No such file"},
                                         ReadFailure{"Folder", "", "cannot read: Is a directory"}),
                         [](const testing::TestParamInfo<ReadFailure>& info) { return info.param.name; });

TEST(PlatformFilesTest, CommitReplacesAnExistingFileAndLeavesNoTemporaryFile) {
  testsupport::TempFolder dir("platform_files");
  const std::string target = dir.File("out.obj");
  WriteText(target, "old contents that are longer than the new ones\n");
  {
    // The inner block ends this object's life before the folder is listed, so its destructor has
    // run by then.
    ReplacingFile file(target);
    file.Write("new\n", 4);
    // Until the commit, readers still see the old file.
    EXPECT_EQ(ReadText(target), "old contents that are longer than the new ones\n");
    file.Commit();
  }
  // An exact match also shows that no tail of the longer old text is left.
  EXPECT_EQ(ReadText(target), "new\n");
  EXPECT_THAT(dir.Entries(), ElementsAre("out.obj"));
}

TEST(PlatformFilesTest, WithoutCommitTheTargetIsUntouchedAndTheTemporaryFileGone) {
  testsupport::TempFolder dir("platform_files");
  const std::string target = dir.File("out.obj");
  WriteText(target, "keep\n");
  {
    // Leaving the block without Commit makes the destructor discard the 9 bytes written.
    ReplacingFile file(target);
    file.Write("half a fi", 9);
  }
  EXPECT_EQ(ReadText(target), "keep\n");
  EXPECT_THAT(dir.Entries(), ElementsAre("out.obj"));
}

TEST(PlatformFilesTest, RefusesATargetWithoutAFileNameOrFolder) {
  testsupport::TempFolder dir("platform_files");
  // The trailing slash leaves the file name empty.
  EXPECT_THROW(ReplacingFile(dir.path() + "/"), FileError);
  EXPECT_THROW(ReplacingFile(dir.File("missing/out.obj")), FileError);
  // Both constructors threw before leaving anything behind, and the absent folder was not created.
  EXPECT_TRUE(dir.Entries().empty());
}

TEST(PlatformFilesTest, PathsSplitOnTheSeparatorsOfThePlatform) {
  EXPECT_EQ(Utf8FromPath(PathFromUtf8("folder/" + kUnicodeName + ".obj").filename()), kUnicodeName + ".obj");
#if defined(_WIN32)
  EXPECT_EQ(Utf8FromPath(PathFromUtf8("C:\\folder\\" + kUnicodeName + ".obj").filename()),
            kUnicodeName + ".obj");
  EXPECT_EQ(Utf8FromPath(PathFromUtf8("C:\\folder\\mesh.obj").parent_path()), "C:\\folder");
#else
  // A backslash is an ordinary character of a file name here.
  EXPECT_EQ(Utf8FromPath(PathFromUtf8("a\\b.obj").filename()), "a\\b.obj");
#endif
}

TEST(PlatformFilesTest, AMeshWithAUnicodeNameIsWrittenReadAndReplaced) {
  testsupport::TempFolder dir("platform_files");
  const std::string path = dir.File(kUnicodeName + ".obj");
  WriteObj(*testmesh::QuadCube(), path);
  WriteObj(*testmesh::OpenCone(), path);  // a second write replaces the first
  // Reading back by the same UTF-8 path checks that writer and reader agree on the name.
  const auto back = ReadObj(path);
  EXPECT_EQ(back->PointCount(), testmesh::OpenCone()->PointCount());
  // The name on disk is the UTF-8 name itself, not a code-page rendering of it.
  EXPECT_THAT(dir.Entries(), ElementsAre(kUnicodeName + ".obj"));
}

}  // namespace
}  // namespace scene
