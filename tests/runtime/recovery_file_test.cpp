// Recovery files: where they go, what names they get, and that a positions dump reads back
// exactly or is refused whole.
#include "recovery_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Sets (or, given null, removes) an environment variable.
void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value ? value : "");  // an empty value removes it there
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // The old value is copied into a string before the variable is changed, because the pointer from
  // getenv may no longer be valid after that.
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* old = std::getenv(name)) m_old = old;
    SetVariable(name, value);
  }
  // An empty m_old means the variable was not set before, so null is passed on and it is removed
  // again rather than left behind as an empty string.
  ~ScopedEnv() { SetVariable(m_name, m_old ? m_old->c_str() : nullptr); }

 private:
  // Only the pointer is kept and the destructor uses it again, so the name must outlive this
  // object; the string literals passed below do.
  const char* m_name;
  std::optional<std::string> m_old;
};

TEST(RecoveryFolderTest, TheStateHomeWhenAbsoluteOtherwiseUnderHome) {
#ifdef _WIN32
  // GTEST_SKIP returns from the test body, so none of the blocks below run on Windows.
  GTEST_SKIP() << "the state folder is the Linux desktop's (the window that autosaves is Linux-only)";
#endif
  {
    // Each case has its own block, so the variables are restored before the next one sets them.
    // The space in the path must come through unchanged.
    ScopedEnv state("XDG_STATE_HOME", "/tmp/some state");
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(runtime::RecoveryFolder(), "/tmp/some state/dabwright");
  }
  {
    ScopedEnv state("XDG_STATE_HOME", "relative/state");  // ignored, as every relative XDG folder
    ScopedEnv home("HOME", "/home/someone");
    EXPECT_EQ(runtime::RecoveryFolder(), "/home/someone/.local/state/dabwright");
  }
  {
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    ScopedEnv home("HOME", nullptr);
    EXPECT_EQ(runtime::RecoveryFolder(), "");
    // With no folder to write to there is no path either, rather than a bare file name that would
    // land in the working directory.
    EXPECT_EQ(runtime::RecoveryPathFor("", "mesh.obj"), "");
  }
}

TEST(RecoveryFolderTest, OneNamePerMeshFileHoweverItIsSpelled) {
  testfiles::ScratchFolder scratch("dabwright_recovery");
  const std::string a = runtime::RecoveryPathFor(scratch.Path(), scratch.File("sub/ball.obj"));
  EXPECT_EQ(a, runtime::RecoveryPathFor(scratch.Path(), scratch.File("sub/../sub/./ball.obj")));
  // The same file name in another folder must give another result, so the part after "ball-" has
  // to depend on the whole path.
  EXPECT_NE(a, runtime::RecoveryPathFor(scratch.Path(), scratch.File("other/ball.obj")));
  EXPECT_THAT(fs::path(a).filename().string(), testing::StartsWith("ball-"));
  EXPECT_EQ(fs::path(a).parent_path(), fs::path(scratch.Path()));
  EXPECT_NE(runtime::RecoveryPathFor(scratch.Path(), ""), a);  // the built-in mesh has its own
}

TEST(RecoveryFileTest, PositionsReadBackBitForBitAndACutFileIsRefused) {
  testfiles::ScratchFolder scratch("dabwright_recovery");
  const std::string path = scratch.File("state/dabwright/m.recovery");  // folders made as needed
  // These values are easily lost by rounding or a trip through short decimal text: 0.1 has no
  // exact binary form, denorm_min is the smallest positive double, and -0.0 differs from 0.0 only
  // in its sign bit.
  const std::vector<scene::Vec3> positions = {
      {0.1, -2.5e-300, 3.0}, {std::numeric_limits<double>::denorm_min(), -0.0, 1e308}, {7.0, 8.0, 9.0}};
  runtime::WriteRecoveryFile(path, scratch.File("m.obj"), positions);
  const std::optional<runtime::RecoveryHeader> header = runtime::ReadRecoveryHeader(path);
  ASSERT_TRUE(header.has_value());
  EXPECT_EQ(header->pointCount, 3u);
  EXPECT_EQ(header->meshPath, fs::absolute(scratch.File("m.obj")).lexically_normal().string());
  const std::vector<scene::Vec3> read = runtime::ReadRecoveryPositions(path);
  ASSERT_EQ(read.size(), positions.size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    // Bytes are compared because == would accept 0.0 in place of -0.0.
    EXPECT_EQ(std::memcmp(&read[i], &positions[i], sizeof(scene::Vec3)), 0) << "point " << i;
  }

  // With a single byte gone from the end, even the header read must refuse the file, so a caller
  // learns of the damage before asking for positions.
  fs::resize_file(path, fs::file_size(path) - 1);
  std::string problem;
  EXPECT_FALSE(runtime::ReadRecoveryHeader(path, &problem).has_value());
  EXPECT_THAT(problem, HasSubstr("cut short"));
  EXPECT_THROW(runtime::ReadRecoveryPositions(path), std::runtime_error);
  EXPECT_FALSE(runtime::ReadRecoveryHeader(scratch.File("none.recovery"), &problem).has_value());
  EXPECT_THAT(problem, HasSubstr("none.recovery"));
}

TEST(RecoveryWriterTest, WritesOnItsOwnThreadOneAtATimeAndReportsFailures) {
  testfiles::ScratchFolder scratch("dabwright_recovery");
  runtime::RecoveryWriter writer;
  ASSERT_TRUE(writer.Start(scratch.File("a.recovery"), "", std::vector<scene::Vec3>(1000, {1, 2, 3})));
  EXPECT_EQ(writer.Wait(), "");
  EXPECT_EQ(runtime::ReadRecoveryPositions(scratch.File("a.recovery")).size(), 1000u);
  // A folder where the file should go: the failure comes back as one line naming it.
  fs::create_directories(scratch.File("b.recovery"));
  // The same writer is started again after Wait, so one finished write must not block the next.
  ASSERT_TRUE(writer.Start(scratch.File("b.recovery"), "", {{1, 2, 3}}));
  EXPECT_THAT(writer.Wait(), HasSubstr("b.recovery"));
  // Wait has already handed the error over, so nothing is left to take.
  EXPECT_EQ(writer.TakeError(), "") << "taken once";
}

}  // namespace
