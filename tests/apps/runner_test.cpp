// The dabwright program, run as a person runs it: a child process in a fresh folder, judged by
// its exit status, its output and the files it leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "mesh_generators.h"
#include "obj_io.h"
#include "platform_files.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using RunResult = testsupport::ProcessResult;

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Number following "label: " in the program's summary; -1 when absent.
long SummaryNumber(const std::string& out, const std::string& label) {
  std::smatch match;
  if (!std::regex_search(out, match, std::regex(label + ": ([0-9]+)"))) return -1;
  return std::stol(match[1]);
}

class RunnerTest : public testing::Test {
 protected:
  void SetUp() override { dir = fs::u8path(folder.path()); }

  RunResult Run(const std::vector<std::string>& args) const {
    return testsupport::RunProgram(DABWRIGHT_APP_PATH, args, folder.path());
  }

  fs::path Write(const std::string& name, const std::string& content) const {
    std::ofstream(dir / fs::u8path(name), std::ios::binary) << content;
    return dir / fs::u8path(name);
  }

  testsupport::TempFolder folder{"dabwright_runner"};
  fs::path dir;
};

TEST_F(RunnerTest, DefaultRunSculptsTheBuiltInIcosphereAndWritesIt) {
  const RunResult run = Run({});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, HasSubstr("plug-in: Dabwright Plugin 1.0 by "));
  EXPECT_THAT(run.out, HasSubstr("tool: Dabwright, callbacks: Init Term Setup Activate MouseEnter MouseMove "
                                 "MouseDown MouseDrag MouseUp Draw MenuInit KeyDown KeyUp Deactivate Cleanup\n"));
  EXPECT_THAT(run.out, HasSubstr("[info] Dabwright\n"));
  EXPECT_THAT(run.out, HasSubstr("[info] ChangView\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("[verbose]")));
  EXPECT_GT(SummaryNumber(run.out, "dabs applied"), 0);
  EXPECT_THAT(run.out, HasSubstr("median mouse move: "));
  EXPECT_THAT(run.out, HasSubstr("median drag step: "));
  EXPECT_THAT(run.out, HasSubstr("wrote sculpted.obj\n"));

  ASSERT_TRUE(fs::exists(dir / "sculpted.obj"));
  const auto sculpted = scene::ReadObj((dir / "sculpted.obj").string());
  const auto original = scene::MakeIcosphere(10, 6);
  ASSERT_EQ(sculpted->PointCount(), 40962u);
  ASSERT_EQ(sculpted->PolygonCount(), original->PolygonCount());
  // The summary's count is what actually changed in the written file.
  long moved = 0;
  double largest = 0;
  for (std::size_t i = 0; i < sculpted->PointCount(); ++i) {
    const double d = scene::Length(sculpted->Positions()[i] - original->Positions()[i]);
    if (d > 0) ++moved;
    largest = std::max(largest, d);
  }
  EXPECT_GT(moved, 0);
  EXPECT_EQ(SummaryNumber(run.out, "points moved"), moved);
  EXPECT_THAT(run.out, HasSubstr("points moved: " + std::to_string(moved) + " of 40962\n"));
  // The Push stroke raised the front: the largest move is outwards and bounded.
  EXPECT_GT(largest, 0.05);
  EXPECT_LT(largest, 5.0);
}

TEST_F(RunnerTest, VerboseAlsoPrintsTheUnloadLine) {
  const RunResult run = Run({"--verbose", "--out", "v.obj"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("[verbose] Dabwright Plugin has been unloaded.\n"));
  EXPECT_THAT(run.out, HasSubstr("wrote v.obj\n"));
  EXPECT_TRUE(fs::exists(dir / "v.obj"));
}

// A flat 20 x 20 grid facing the camera and a script with one Push stroke along its middle row:
// points rise by at most one opacity per dab, and the rows out of the brush's reach stay put.
TEST_F(RunnerTest, ScriptedPushStrokeOnAGridMovesOnlyAlongTheNormalNearTheStroke) {
  std::ostringstream obj;
  obj << "# 21 x 21 points, unit spacing, centred, +Z normals\n";
  for (int j = 0; j <= 20; ++j) {
    for (int i = 0; i <= 20; ++i) obj << "v " << i - 10 << " " << j - 10 << " 0\n";
  }
  for (int j = 0; j < 20; ++j) {
    for (int i = 0; i < 20; ++i) {
      const int a = j * 21 + i + 1;
      obj << "f " << a << " " << a + 1 << " " << a + 22 << " " << a + 21 << "\n";
    }
  }
  Write("grid.obj", obj.str());
  Write("stroke.txt",
        "# hover, then one stroke along the middle row\n"
        "move 400 300\n"
        "stroke 300 300 500 300 10\n");

  const RunResult run = Run({"--mesh", "grid.obj", "--script", "stroke.txt", "--out", "grid_sculpted.obj"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("events played: 2 (14 tool events)\n"));
  EXPECT_EQ(SummaryNumber(run.out, "dabs applied"), 11);
  EXPECT_THAT(run.out, HasSubstr("[info] Mouse Up: <500, 300>\n"));
  EXPECT_THAT(run.out, HasSubstr("wrote grid_sculpted.obj\n"));

  const auto sculpted = scene::ReadObj((dir / "grid_sculpted.obj").string());
  ASSERT_EQ(sculpted->PointCount(), 441u);
  int raised = 0;
  for (int j = 0; j <= 20; ++j) {
    for (int i = 0; i <= 20; ++i) {
      const scene::Vec3& p = sculpted->Positions()[j * 21 + i];
      const scene::Vec3 start(i - 10, j - 10, 0);
      // Each dab moves a point by at most the opacity, outwards along its (refreshed) normal.
      EXPECT_GE(p.z, 0.0);
      EXPECT_LE(scene::Length(p - start), 11 * 0.05 + 1e-9);
      // The brush (radius 2) never reaches rows 3 or more away from the middle one.
      if (std::abs(j - 10) >= 3) {
        EXPECT_EQ(p, start) << i << "," << j;
      }
      if (p != start) ++raised;
    }
  }
  EXPECT_GT(raised, 0);
  EXPECT_EQ(SummaryNumber(run.out, "points moved"), raised);
}

TEST_F(RunnerTest, RunsOnTheBracketFixture) {
  Write("hover.txt", "move 400 300\nstroke 380 300 420 300 4\nmenu Smooth\nstroke 400 280 400 320 4\n");
  const RunResult run =
      Run({"--mesh", DABWRIGHT_TEST_DATA "/bracket.obj", "--script", "hover.txt", "--size", "640x480"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(SummaryNumber(run.out, "events played"), 4);
  const auto sculpted = scene::ReadObj((dir / "sculpted.obj").string());
  EXPECT_EQ(sculpted->PointCount(), scene::ReadObj(DABWRIGHT_TEST_DATA "/bracket.obj")->PointCount());
}

TEST_F(RunnerTest, MeshScriptAndOutputMayHaveNamesOutsideTheLocalCodePage) {
  const std::string name = "\xD1\x81\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB0";  // Cyrillic "mesh"
  Write(name + ".obj", ReadFile(DABWRIGHT_TEST_DATA "/bracket.obj"));
  Write(name + ".txt", "move 400 300\nstroke 380 300 420 300 4\n");
  const RunResult run = Run({"--mesh", name + ".obj", "--script", name + ".txt", "--out", name + "_out.obj"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(SummaryNumber(run.out, "events played"), 2);
  const auto sculpted = scene::ReadObj(scene::Utf8FromPath(dir / fs::u8path(name + "_out.obj")));
  EXPECT_EQ(sculpted->PointCount(), scene::ReadObj(DABWRIGHT_TEST_DATA "/bracket.obj")->PointCount());
  // Run again over the same output: the file is replaced, on Windows too.
  ASSERT_EQ(Run({"--mesh", name + ".obj", "--script", name + ".txt", "--out", name + "_out.obj"}).status, 0);
}

TEST_F(RunnerTest, HelpListsTheOptionsAndSucceeds) {
  const RunResult run = Run({"--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* option : {"--mesh", "--script", "--out", "--size", "--plugin", "--verbose", "--png",
                             "--before-png", "--frames"}) {
    EXPECT_THAT(run.out, HasSubstr(option));
  }
}

struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> messageParts;
};

TEST_F(RunnerTest, EachErrorExitsWithItsStatusAndOneLineNamingTheProblem) {
  Write("garbage.obj", "v 0 0 0\nv 1 0 0\nf 1 2 9\n");
  Write("empty.obj", "# nothing\n");
  Write("bad_script.txt", "move 1 1\nstroke 1 1 2 2\nmove 3 3\n");
  Write("not_a_library.so", "plain text\n");
  const std::string sdkLibrary = DABWRIGHT_SDK_PATH;
  const std::vector<ErrorCase> cases = {
      {"unknown option", {"--bogus"}, 2, {"--bogus"}},
      {"stray argument", {"extra"}, 2, {"extra"}},
      {"option without value", {"--mesh"}, 2, {"--mesh"}},
      {"size without height", {"--size", "800"}, 2, {"--size", "'800'"}},
      {"zero size", {"--size", "0x600"}, 2, {"--size", "'0x600'"}},
      {"size not numbers", {"--size", "wide x high"}, 2, {"--size"}},
      {"missing mesh", {"--mesh", "missing.obj"}, 1, {"missing.obj"}},
      {"bad mesh", {"--mesh", "garbage.obj"}, 1, {"garbage.obj"}},
      {"mesh with no polygons", {"--mesh", "empty.obj"}, 1, {"empty.obj"}},
      {"missing script", {"--script", "nowhere.txt"}, 1, {"nowhere.txt"}},
      {"bad script line", {"--script", "bad_script.txt"}, 1, {"bad_script.txt:2:", "missing STEPS"}},
      {"missing plug-in", {"--plugin", "nowhere.so"}, 1, {"nowhere.so"}},
      {"text as plug-in",
       {"--plugin", "not_a_library.so"},
       1,
       {"not_a_library.so", "not a loadable library"}},
      {"library without entry points", {"--plugin", sdkLibrary}, 1, {sdkLibrary, "XSILoadPlugin"}},
      {"output in a missing folder", {"--out", "no/such/folder/x.obj"}, 1, {"no/such/folder/x.obj"}},
      {"picture in a missing folder", {"--png", "nowhere/after.png"}, 1, {"nowhere/after.png"}},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Run(c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const std::string& part : c.messageParts) EXPECT_THAT(run.err, HasSubstr(part));
    if (c.status == 1) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_THAT(run.err, testing::StartsWith("dabwright: error: "));
    }
    // Nothing was sculpted or written.
    EXPECT_FALSE(fs::exists(dir / "sculpted.obj"));
    EXPECT_THAT(run.out, Not(HasSubstr("[info] Dabwright\n"))) << "the tool never started";
  }
}

bool IsPng(const fs::path& path) { return ReadFile(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

TEST_F(RunnerTest, PicturesAreWrittenOrSkippedWithOneWarning) {
  const RunResult run =
      Run({"--size", "320x240", "--png", "after.png", "--before-png", "before.png", "--frames", "frames"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir / "sculpted.obj"));
  if (run.err.find("no pictures") != std::string::npos) {
    // No OpenGL here: the sculpt still happens, and the one warning says why.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    EXPECT_FALSE(fs::exists(dir / "after.png"));
    GTEST_SKIP() << "no OpenGL: " << run.err;
  }
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(IsPng(dir / "after.png"));
  EXPECT_TRUE(IsPng(dir / "before.png"));
  EXPECT_NE(ReadFile(dir / "after.png"), ReadFile(dir / "before.png"));
  // One frame per redraw: the tool asks for one on every mouse move.
  const long moves = [&] {
    std::smatch match;
    std::regex_search(run.out, match, std::regex("median mouse move: [0-9.]+ ms \\(([0-9]+) moves\\)"));
    return match.empty() ? -1L : std::stol(match[1]);
  }();
  ASSERT_GT(moves, 0);
  long frames = 0;
  for (const auto& entry : fs::directory_iterator(dir / "frames")) {
    EXPECT_TRUE(IsPng(entry.path())) << entry.path();
    ++frames;
  }
  EXPECT_EQ(frames, moves);
  EXPECT_TRUE(fs::exists(dir / "frames" / "frame_0001.png"));
  EXPECT_THAT(run.out, HasSubstr("wrote " + std::to_string(moves) + " frames in frames\n"));
}

}  // namespace
