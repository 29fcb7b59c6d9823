// The dabwright-view program where it needs no display: its options and its answer when there is
// no display to open a window on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the built program as a shell command with the display variables removed and judges it by
// its exit status and captured text. The fixture gives each test its own temporary folder, which
// serves as working directory and receives the output files. Run reads those files back into a
// result before TearDown deletes the folder. The tests tell status 0 for help, 1 for a missing
// display or an unusable file, and 2 for bad arguments.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened reads as an empty string, not as an error. Binary mode keeps the
// bytes exact for the before and after comparison of the mesh.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class ViewProgramTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the trailing X's in place, so the pattern has to be a writable string and
    // holds the real folder name only after the call.
    std::string pattern = (fs::path(testing::TempDir()) / "dabwright_view_program_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    // With an error code remove_all reports a failed removal there instead of throwing, so cleanup
    // cannot fail a test.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // Runs the program in the temporary folder without a display.
  RunResult Run(const std::vector<std::string>& args) const {
    // The cd comes first so that relative arguments and both redirections resolve inside the
    // temporary folder. Single quotes keep spaces intact, but an argument must not itself contain
    // one.
    std::string command = "cd '" + dir.string() + "' && env -u DISPLAY -u WAYLAND_DISPLAY '" +
                          std::string(DABWRIGHT_VIEW_PATH) + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    command += " >stdout.txt 2>stderr.txt";
    RunResult result;
    const int raw = std::system(command.c_str());
    // The raw value is a wait status, not the exit code, so it is unpacked first; -1 marks a shell
    // that did not exit normally.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(dir / "stdout.txt");
    result.err = ReadFile(dir / "stderr.txt");
    return result;
  }

  fs::path dir;
};

TEST_F(ViewProgramTest, WithoutADisplayExitsWithOneLineNamingTheHeadlessRunner) {
  const RunResult result = Run({});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("a display is needed"));
  EXPECT_THAT(result.err, HasSubstr("'dabwright'"));
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_TRUE(fs::is_empty(dir / "stdout.txt") || result.out.empty());
  // Nothing is written when the window never opened.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) files += entry.is_regular_file() ? 1 : 0;
  // The two files are stdout.txt and stderr.txt, which the shell's redirections create; a third
  // would have come from the program.
  EXPECT_EQ(files, 2u);
}

TEST_F(ViewProgramTest, HelpNamesEveryOptionAndNeedsNoDisplay) {
  const RunResult result = Run({"--help"});
  EXPECT_EQ(result.status, 0);
  for (const char* option : {"--mesh", "--plugin", "--size", "--out", "--record", "--verbose"}) {
    EXPECT_THAT(result.out, HasSubstr(option));
  }
}

struct BadFileCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

// The base fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ViewProgramFilesTest : public ViewProgramTest, public testing::WithParamInterface<BadFileCase> {};

TEST_P(ViewProgramFilesTest, FilesThatCannotBeUsedStopItBeforeAnyWindow) {
  // A valid one-triangle mesh and a real folder give the cases something to collide with.
  std::ofstream(dir / "ball.obj") << "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
  fs::create_directory(dir / "folder");
  const std::string before = ReadFile(dir / "ball.obj");
  const RunResult result = Run(GetParam().args);
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr(GetParam().message));
  // Run provides no display, so the absence of that complaint shows the file check came first.
  EXPECT_THAT(result.err, Not(HasSubstr("display")));
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(ReadFile(dir / "ball.obj"), before);
}

// The mesh case spells one file two ways, ball.obj and ./ball.obj, so comparing the argument
// strings alone would not catch it.
INSTANTIATE_TEST_SUITE_P(
    Files, ViewProgramFilesTest,
    testing::Values(BadFileCase{"RecordIntoAMissingFolder", {"--record", "nowhere/s.txt"}, "nowhere/s.txt"},
                    BadFileCase{"RecordOntoAFolder", {"--record", "folder"}, "folder"},
                    BadFileCase{"OutIntoAMissingFolder", {"--out", "nowhere/x.obj"}, "nowhere/x.obj"},
                    BadFileCase{"RecordOverTheMesh",
                                {"--mesh", "ball.obj", "--record", "./ball.obj"},
                                "names the mesh file itself"},
                    BadFileCase{
                        "RecordOverTheOut", {"--out", "x.obj", "--record", "x.obj"}, "the same file"}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

struct BadArgumentsCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};

class ViewProgramArgumentsTest : public ViewProgramTest,
                                 public testing::WithParamInterface<BadArgumentsCase> {};

TEST_P(ViewProgramArgumentsTest, BadArgumentsExitTwoWithTheReason) {
  const RunResult result = Run(GetParam().args);
  EXPECT_EQ(result.status, 2);
  EXPECT_THAT(result.err, HasSubstr(GetParam().message));
}

// Here 0x600 means width 0 and height 600, not a hexadecimal number.
INSTANTIATE_TEST_SUITE_P(Arguments, ViewProgramArgumentsTest,
                         testing::Values(BadArgumentsCase{"SizeWithoutHeight", {"--size", "800"}, "--size"},
                                         BadArgumentsCase{"SizeZero", {"--size", "0x600"}, "--size"},
                                         BadArgumentsCase{"UnknownOption", {"--frobnicate"}, "frobnicate"}),
                         [](const testing::TestParamInfo<BadArgumentsCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
