// The dabwright program, run as a person runs it: a child process in a fresh folder, judged by
// its exit status, its output and the files it leaves.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "mesh_generators.h"
#include "obj_io.h"
#include "test_files.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using RunResult = testsupport::ProcessResult;

#if !defined(_WIN32)
// Makes one shell word of any text. Nothing is special inside single quotes except the quote
// itself, which is written by closing the quotes, adding an escaped quote and opening them again:
// it's becomes 'it'\''s'.
std::string Quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
#endif

// Binary mode keeps line ends as they are, so comparisons are byte for byte. A file that cannot be
// opened reads as an empty string; where absence matters, a test has to check for the file itself.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Number following "label: " in the program's summary; -1 when absent.
long SummaryNumber(const std::string& out, const std::string& label) {
  // The label goes into the pattern unescaped, so it must hold no characters special to a regular
  // expression. The first match counts: "points moved: 12 of 40962" gives 12.
  std::smatch match;
  if (!std::regex_search(out, match, std::regex(label + ": ([0-9]+)"))) return -1;
  return std::stol(match[1]);
}

class RunnerTest : public testing::Test {
 protected:
  // Must stay declared before dir, whose initialiser reads it: members are initialised in the
  // order of their declaration.
  testfiles::ScratchFolder scratch{"dabwright_runner"};
  const fs::path dir = fs::u8path(scratch.Path());

  // Runs the program in the test's folder; shellPrefix (such as a ulimit) runs in the same shell
  // just before it.
  RunResult Run(const std::vector<std::string>& args, const std::string& shellPrefix = "") const {
    // Without a prefix no shell is involved, so the arguments need no quoting and the call works
    // on Windows too.
    if (shellPrefix.empty()) return testsupport::RunProgram(DABWRIGHT_APP_PATH, args, dir.string());
#if defined(_WIN32)
    ADD_FAILURE() << "no shell to run '" << shellPrefix << "' in on Windows";
    return RunResult{};
#else
    // The prefix is pasted in unquoted, directly before the program's path, so it has to end in a
    // separator: "ulimit -f 16; " for a command, or a plain space after variable assignments,
    // which then apply to the program alone.
    std::string command = "cd " + Quote(dir.string()) + " && " + shellPrefix + Quote(DABWRIGHT_APP_PATH);
    for (const std::string& arg : args) command += " " + Quote(arg);
    command += " >stdout.txt 2>stderr.txt";
    RunResult result;
    const int raw = std::system(command.c_str());
    // system() returns a wait status, not an exit code. If the shell did not exit normally there
    // is no code to extract, and -1 matches none of the statuses the tests expect.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(dir / "stdout.txt");
    result.err = ReadFile(dir / "stderr.txt");
    return result;
#endif
  }

#if !defined(_WIN32) && !defined(DABWRIGHT_UNDER_ASAN)
  // Runs the built-in mesh with the script, each allocation as large as its positions failing in
  // turn, one per run, until a run has none left to fail; checks that each failure is one line
  // and writes nothing, and returns the steps they happened in.
  std::vector<std::string> StepsWhereLargeAllocationsFail(const std::string& script) const;
#endif

  // The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
  // before a program can be started on it. Names are taken as UTF-8, and a subfolder in the name
  // must exist already.
  fs::path Write(const std::string& name, const std::string& content) const {
    std::ofstream(dir / fs::u8path(name), std::ios::binary) << content;
    return dir / fs::u8path(name);
  }
};

TEST_F(RunnerTest, DefaultRunSculptsTheBuiltInIcosphereAndWritesIt) {
  // With no arguments the program uses its built-in mesh, its built-in events and the output name
  // sculpted.obj, so this one run covers the defaults of all three.
  const RunResult run = Run({});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_THAT(run.out, HasSubstr("plug-in: Dabwright Plugin 1.0 by "));
  EXPECT_THAT(run.out,
              HasSubstr("tool: Dabwright, callbacks: Init Term Setup Activate MouseEnter MouseMove "
                        "MouseDown MouseDrag MouseUp Draw MenuInit KeyDown KeyUp Deactivate Cleanup\n"));
  EXPECT_THAT(run.out, HasSubstr("[info] Dabwright\n"));
  EXPECT_THAT(run.out, HasSubstr("[info] ChangView\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("[verbose]")));
  EXPECT_GT(SummaryNumber(run.out, "dabs applied"), 0);
  EXPECT_THAT(run.out, HasSubstr("callbacks that failed: 0\n"));
  EXPECT_THAT(run.out, HasSubstr("median mouse move: "));
  EXPECT_THAT(run.out, HasSubstr("median drag step: "));
  EXPECT_THAT(run.out, HasSubstr("wrote sculpted.obj\n"));

  ASSERT_TRUE(fs::exists(dir / "sculpted.obj"));
  const auto sculpted = scene::ReadObj((dir / "sculpted.obj").string());
  const auto original = scene::MakeIcosphere(10, 6);
  // An icosahedron split 6 times has 10 x 4^6 + 2 = 40962 points. The same sum gives the 642
  // points that later tests expect of MakeIcosphere(10, 3).
  ASSERT_EQ(sculpted->PointCount(), 40962u);
  ASSERT_EQ(sculpted->PolygonCount(), original->PolygonCount());
  // The summary's count is what actually changed in the written file.
  long moved = 0;
  double largest = 0;
  for (std::size_t i = 0; i < sculpted->PointCount(); ++i) {
    const double d = scene::Length(sculpted->Positions()[i] - original->Positions()[i]);
    // Compared without a tolerance: a point that was not moved has to survive being written as
    // text and read back exactly. Any loss of digits in the writer would count here as a move and
    // no longer agree with the program's summary.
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
  // The counterpart of the default run, which requires that no [verbose] line appears without the
  // option.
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
    // Points are written row by row, so point (i, j) has index j * 21 + i, and its coordinates run
    // from -10 to 10. The checks below find a point's start from its index alone, which relies on
    // the program keeping the order.
    for (int i = 0; i <= 20; ++i) obj << "v " << i - 10 << " " << j - 10 << " 0\n";
  }
  for (int j = 0; j < 20; ++j) {
    for (int i = 0; i < 20; ++i) {
      // OBJ counts points from 1, so a is the face's first corner and a + 21 the point one row up.
      // The first face is 1 2 23 22, which runs counter-clockwise seen from +Z and so gives a
      // normal towards the camera.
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
  // One dab for the press and one for each of the stroke's 10 steps.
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
      // Eleven dabs of at most 0.05 each allow 0.55 in all; the 1e-9 leaves room for rounding in
      // the sums.
      EXPECT_LE(scene::Length(p - start), 11 * 0.05 + 1e-9);
      // The brush (radius 2) never reaches rows 3 or more away from the middle one.
      if (std::abs(j - 10) >= 3) {
        // Exact equality is meant: rows 0 to 7 and 13 to 20 start on whole numbers and must come
        // back as the same ones. Only rows 8 to 12 may move.
        EXPECT_EQ(p, start) << i << "," << j;
      }
      if (p != start) ++raised;
    }
  }
  EXPECT_GT(raised, 0);
  // The count in the summary is checked against the written file, so the two cannot drift apart
  // unnoticed.
  EXPECT_EQ(SummaryNumber(run.out, "points moved"), raised);
}

// The same stroke on the grid with normals: integer ones ("vn 0 0 1", one a point) are written
// again under the stroke, and one record shared by every face (as exporters that deduplicate
// normals write) stays for the faces the brush never reached, the sculpted faces naming new ones.
TEST_F(RunnerTest, ScriptedStrokeWritesTheNormalsUnderItAndLeavesTheFarFacesTheirs) {
  // Both layouts go through the same folder under the same file names, each pass overwriting the
  // files of the one before.
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "one shared record" : "a record a point");
    std::ostringstream obj;
    for (int j = 0; j <= 20; ++j) {
      for (int i = 0; i <= 20; ++i) obj << "v " << i - 10 << " " << j - 10 << " 0\n";
    }
    // Either one record for the whole grid or one for each of the 21 x 21 = 441 points.
    for (int n = 0; n < (shared ? 1 : 441); ++n) obj << "vn 0 0 1\n";
    for (int j = 0; j < 20; ++j) {
      for (int i = 0; i < 20; ++i) {
        const int a = j * 21 + i + 1;
        obj << "f";
        // The form "v//n" names a point and a normal with no texture coordinate. In the layout
        // with a record a point the two numbers are equal; in the shared one each corner names
        // record 1.
        for (const int v : {a, a + 1, a + 22, a + 21}) obj << " " << v << "//" << (shared ? 1 : v);
        obj << "\n";
      }
    }
    Write("grid.obj", obj.str());
    Write("stroke.txt", "move 400 300\nstroke 300 300 500 300 10\n");
    const RunResult run = Run({"--mesh", "grid.obj", "--script", "stroke.txt", "--out", "out.obj"});
    ASSERT_EQ(run.status, 0) << run.err;

    const scene::ObjFile sculpted = scene::ReadObjFile((dir / "out.obj").string());
    const std::string text(sculpted.source->Text());
    const std::size_t records = sculpted.source->normalOffsets.size();
    std::size_t rewritten = 0;
    for (std::size_t n = 0; n < records; ++n) {
      // Each offset is where a record's numbers begin in the text. The six characters compared
      // include the line end, so a longer number such as "0 0 1.5" counts as rewritten too. The
      // comparison yields 0 or 1, which is what gets summed.
      rewritten += text.compare(sculpted.source->normalOffsets[n], 6, "0 0 1\n") != 0;
    }
    if (!shared) {
      EXPECT_EQ(records, 441u);
      EXPECT_GT(rewritten, 0u);  // (integers used to count as the same to within a half)
      continue;
    }
    EXPECT_GT(records, 1u);
    // Record 1 itself must stay as it was, because the far faces still name it; the sculpted faces
    // get records added after it.
    EXPECT_EQ(text.compare(sculpted.source->normalOffsets[0], 6, "0 0 1\n"), 0);
    // Points three rows or more from the stroke's (row 10) stay; faces that share no point with a
    // face with a moved point (rows 6 to 13 of faces may) keep record 1.
    for (int j = 0; j < 20; ++j) {
      // Points of rows 8 to 12 may move. Face row j uses point rows j and j + 1, so faces 7 to 12
      // can hold a moved point, and these reach point rows 7 to 13. Faces that share one of those
      // points are rows 6 to 13; the others must be unchanged.
      if (j >= 6 && j <= 13) continue;
      for (int i = 0; i < 20; ++i) {
        // Corner normals are counted from 0 here, so 0 stands for record 1 of the file. Each face
        // has four corners in a row, and face (i, j) is number j * 20 + i.
        for (int c = 0; c < 4; ++c) EXPECT_EQ(sculpted.source->cornerNormals[4 * (j * 20 + i) + c], 0);
      }
    }
  }
}

TEST_F(RunnerTest, RunsOnTheBracketFixture) {
  Write("hover.txt", "move 400 300\nstroke 380 300 420 300 4\nmenu Smooth\nstroke 400 280 400 320 4\n");
  const RunResult run =
      Run({"--mesh", DABWRIGHT_TEST_DATA "/bracket.obj", "--script", "hover.txt", "--size", "640x480"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Each script line counts as one event, however many tool events a stroke is turned into.
  EXPECT_EQ(SummaryNumber(run.out, "events played"), 4);
  const auto sculpted = scene::ReadObj((dir / "sculpted.obj").string());
  // The expected count is read from the fixture rather than written here, so the fixture can
  // change without this test.
  EXPECT_EQ(sculpted->PointCount(), scene::ReadObj(DABWRIGHT_TEST_DATA "/bracket.obj")->PointCount());
}

TEST_F(RunnerTest, MeshScriptAndOutputMayHaveNamesOutsideTheLocalCodePage) {
  // Spelled as UTF-8 bytes, so the name does not depend on the encoding the compiler assumes for
  // this source.
  const std::string name = "\xD1\x81\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB0";  // Cyrillic "mesh"
  Write(name + ".obj", ReadFile(DABWRIGHT_TEST_DATA "/bracket.obj"));
  Write(name + ".txt", "move 400 300\nstroke 380 300 420 300 4\n");
  const RunResult run = Run({"--mesh", name + ".obj", "--script", name + ".txt", "--out", name + "_out.obj",
                             "--png", name + ".png", "--size", "320x240"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(SummaryNumber(run.out, "events played"), 2);
  // The picture too, where there is OpenGL (without it the run says so in one warning).
  if (run.err.find("no pictures") == std::string::npos) {
    EXPECT_TRUE(fs::exists(dir / fs::u8path(name + ".png")));
  }
  // Uses u8string() where the other tests use string(): on Windows string() converts to the local
  // code page, which may have no such letters.
  const auto sculpted = scene::ReadObj((dir / fs::u8path(name + "_out.obj")).u8string());
  EXPECT_EQ(sculpted->PointCount(), scene::ReadObj(DABWRIGHT_TEST_DATA "/bracket.obj")->PointCount());
  // Run again over the same output: the file is replaced, on Windows too.
  ASSERT_EQ(Run({"--mesh", name + ".obj", "--script", name + ".txt", "--out", name + "_out.obj"}).status, 0);
}

TEST_F(RunnerTest, HelpListsTheOptionsAndSucceeds) {
  const RunResult run = Run({"--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* option : {"--mesh", "--script", "--out", "--size", "--plugin", "--verbose", "--png",
                             "--before-png", "--frames", "--shading"}) {
    EXPECT_THAT(run.out, HasSubstr(option));
  }
}

// One command line and what must come of it. Status 2 is expected where the arguments themselves
// are wrong, 1 where they are well formed but the run cannot go on. Each of the messageParts has
// to occur somewhere in the error output.
struct ErrorCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> messageParts;
};

TEST_F(RunnerTest, EachErrorExitsWithItsStatusAndOneLineNamingTheProblem) {
  // The face names point 9 of a file with two points, so the file opens but its content is
  // refused.
  Write("garbage.obj", "v 0 0 0\nv 1 0 0\nf 1 2 9\n");
  Write("empty.obj", "# nothing\n");
  // The second line lacks the stroke's fifth number. The lines around it are well formed, so the
  // expected "bad_script.txt:2:" shows that the right line is named.
  Write("bad_script.txt", "move 1 1\nstroke 1 1 2 2\nmove 3 3\n");
  Write("not_a_library.so", "plain text\n");
  // The probe plug-in's tool fails to set up or activate on objects of these names.
  Write("fail_Setup.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // Both files hold a valid triangle, so loading succeeds and the failure comes from the tool's
  // own callback.
  Write("fail_Activate.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // A real library that loads but lacks the plug-in entry points, which makes it fail at a later
  // step than the text file does.
  const std::string sdkLibrary = DABWRIGHT_SDK_PATH;
  const std::string probe = PROBE_PLUGIN_PATH;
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
      {"tool fails to set up",
       {"--plugin", probe, "--mesh", "fail_Setup.obj"},
       1,
       {probe, "Probe_Setup failed with status"}},
      {"tool fails to activate",
       {"--plugin", probe, "--mesh", "fail_Activate.obj"},
       1,
       {probe, "Probe_Activate failed with status"}},
      {"output in a missing folder", {"--out", "no/such/folder/x.obj"}, 1, {"no/such/folder/x.obj"}},
      {"picture in a missing folder", {"--png", "nowhere/after.png"}, 1, {"nowhere/after.png"}},
      {"empty output path", {"--out", ""}, 1, {"--out", "empty path"}},
      {"empty picture path", {"--png", ""}, 1, {"--png", "empty path"}},
      {"frames into a file", {"--frames", "garbage.obj"}, 1, {"garbage.obj", "not a folder"}},
      {"unknown shading", {"--shading", "glossy"}, 2, {"--shading", "\"glossy\"", "matcap-clay"}},
      {"unknown shading option", {"--shading", "studio,shiny"}, 2, {"--shading", "\"shiny\"", "wireframe"}},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult run = Run(c.args);
    EXPECT_EQ(run.status, c.status) << run.out << run.err;
    for (const std::string& part : c.messageParts) EXPECT_THAT(run.err, HasSubstr(part));
    // Only status 1 is held to a single line with the fixed prefix; for wrong arguments the test
    // checks the named parts alone.
    if (c.status == 1) {
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_THAT(run.err, testing::StartsWith("dabwright: error: "));
    }
    // Nothing was sculpted or written.
    EXPECT_FALSE(fs::exists(dir / "sculpted.obj"));
    EXPECT_THAT(run.out, Not(HasSubstr("[info] Dabwright\n"))) << "the tool never started";
  }
}

// Looks for the eight-byte PNG signature at the very start: rfind with position 0 can match
// nowhere else. A missing file reads as empty and so is not a PNG.
bool IsPng(const fs::path& path) { return ReadFile(path).rfind("\x89PNG\r\n\x1a\n", 0) == 0; }

TEST_F(RunnerTest, PicturesKeepTheHeadlightUnlessAShadingIsAsked) {
  struct Case {
    const char* shading;
    bool likeDefault;
  };
  ASSERT_EQ(Run({"--size", "160x120", "--png", "default.png"}).status, 0);
  // A run without OpenGL still ends with status 0, so the absence of the picture is what shows it.
  if (!fs::exists(dir / "default.png")) GTEST_SKIP() << "no OpenGL here";
  for (const Case c : {Case{"headlight", true}, Case{"headlight,smooth", true}, Case{"studio", false},
                       Case{"matcap-wax,flat,wireframe", false}}) {
    SCOPED_TRACE(c.shading);
    const RunResult run = Run({"--size", "160x120", "--png", "shaded.png", "--shading", c.shading});
    ASSERT_EQ(run.status, 0) << run.err;
    // Compared as whole files in both directions: asking for the headlight must give the very
    // bytes of the default picture, and any other shading must not. This needs the same scene to
    // be drawn and encoded identically on every run.
    EXPECT_EQ(ReadFile(dir / "shaded.png") == ReadFile(dir / "default.png"), c.likeDefault);
  }
}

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
  // Two valid pictures are not enough; they must differ, or the sculpt would not show in them.
  EXPECT_NE(ReadFile(dir / "after.png"), ReadFile(dir / "before.png"));
  // One frame per redraw: the tool asks for one on every mouse move.
  const long moves = [&] {
    std::smatch match;
    std::regex_search(run.out, match, std::regex("median mouse move: [0-9.]+ ms \\(([0-9]+) moves\\)"));
    // Takes the count in brackets, so "median mouse move: 0.4 ms (37 moves)" gives 37. If the line
    // is missing the result is -1.
    return match.empty() ? -1L : std::stol(match[1]);
  }();
  // Stops the test here for a missing count, and for 0, with which an empty frames folder would
  // pass the comparison below.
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

// --------------------------------------------------------------------------- files it must not harm

// Every file in the folder with its type and contents, to show a run left everything as it was.
std::string Snapshot(const fs::path& dir) {
  std::string text;
  std::vector<fs::path> paths;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) paths.push_back(entry.path());
  // Directory iteration has no fixed order, so without sorting two snapshots of the same folder
  // could differ.
  std::sort(paths.begin(), paths.end());
  for (const fs::path& path : paths) {
    // These two files hold the output of the latest run and change with each one, so they say
    // nothing about harm done.
    if (path.filename() == "stdout.txt" || path.filename() == "stderr.txt") continue;
    const std::string stamp = testfiles::FileStamp(path.u8string());
    if (stamp.empty()) continue;
    text += path.lexically_relative(dir).u8string() + " " + stamp;
    // The status is taken without following links, and only regular files are read: opening a FIFO
    // that has no writer would block the test.
    if (fs::is_regular_file(fs::symlink_status(path))) {
      // A hash stands in for the contents, which keeps the snapshot, and the message of a failed
      // comparison, short.
      text += " " + std::to_string(std::hash<std::string>{}(ReadFile(path)));
    }
    text += "\n";
  }
  return text;
}

// One kind of thing that can stand where an output should go. The name becomes part of the test's
// name, so it may hold only letters, digits and underscores; says is the end of the error line the
// program must print for it.
struct OutputTarget {
  const char* name;
  std::function<bool(const fs::path& path)> make;  // false: cannot be made here (then skipped)
  const char* says;
};

// GoogleTest finds this by its name when it prints a parameter; otherwise it would show the struct
// as raw bytes.
void PrintTo(const OutputTarget& c, std::ostream* out) { *out << c.name; }

class RunnerOutputTest : public RunnerTest, public testing::WithParamInterface<OutputTarget> {};

TEST_P(RunnerOutputTest, RefusesATargetThatIsNotAWritableRegularFileBeforeLoadingAnything) {
  const fs::path target = dir / "target";
  if (!GetParam().make(target)) GTEST_SKIP() << "cannot make a " << GetParam().name << " here";
  // Taken once, before the three options are tried, so harm done by any of them shows in its own
  // comparison and in those after it.
  const std::string before = Snapshot(dir);
  for (const char* option : {"--out", "--png", "--before-png"}) {
    SCOPED_TRACE(option);
    const RunResult run = Run({option, "target", "--mesh", "absent.obj"});
    EXPECT_EQ(run.status, 1);
    // The output is judged first: the missing mesh is never reached.
    EXPECT_EQ(run.err, std::string("dabwright: error: ") + option +
                           ": target: cannot replace the file: " + GetParam().says + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Snapshot(dir), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Targets, RunnerOutputTest,
    testing::Values(OutputTarget{"NullDevice",
                                 [](const fs::path& p) { return testfiles::MakeNullDevice(p.string()); },
                                 "it is a character device, not a regular file"},
                    OutputTarget{"Fifo", [](const fs::path& p) { return testfiles::MakeFifo(p.string()); },
                                 "it is a named pipe (FIFO), not a regular file"},
                    OutputTarget{"Socket",
                                 [](const fs::path& p) { return testfiles::MakeSocket(p.string()); },
                                 "it is a socket, not a regular file"},
                    OutputTarget{"Folder", [](const fs::path& p) { return fs::create_directory(p); },
                                 "it is a folder, not a regular file"},
                    OutputTarget{"ReadOnlyFile",
                                 [](const fs::path& p) {
                                   // The file has contents, so the snapshot would show it being
                                   // emptied or overwritten.
                                   testfiles::WriteText(p.string(), "keep");
                                   return testfiles::MakeReadOnly(p.string());
                                 },
                                 "it is read-only"},
                    OutputTarget{"LinkToNullDevice",
                                 [](const fs::path& p) {
                                   // The device is made in the test's folder and the link names it
                                   // relatively, which is why the expected message can say
                                   // 'nulldev' without a path.
                                   return testfiles::MakeNullDevice((p.parent_path() / "nulldev").string()) &&
                                          testfiles::MakeSymlink("nulldev", p.string());
                                 },
                                 "it leads to 'nulldev', a character device, not a regular file"}),
    [](const testing::TestParamInfo<OutputTarget>& info) { return info.param.name; });

TEST_F(RunnerTest, AnOutputLinkKeepsItsPlaceAndItsTargetGetsTheMesh) {
  fs::create_directory(dir / "real");
  Write("real/mesh.obj", "old");
  if (!testfiles::MakeSymlink("real/mesh.obj", (dir / "link.obj").string())) {
    GTEST_SKIP() << "no symbolic link to follow here (Windows follows none)";
  }
  Write("a.obj", "old a");
  // Gives the contents of a.obj a second name. The program has to put a new file in the place of
  // a.obj rather than write into the old one, and b.obj, still holding the old text, shows that it
  // did.
  fs::create_hard_link(dir / "a.obj", dir / "b.obj");
  for (const char* out : {"link.obj", "a.obj"}) {
    const RunResult run = Run({"--out", out});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  EXPECT_TRUE(fs::is_symlink(dir / "link.obj"));
  // The target was replaced while the link stayed a link: the path was followed before the new
  // file was put in place.
  EXPECT_EQ(scene::ReadObj((dir / "real/mesh.obj").string())->PointCount(), 40962u);
  EXPECT_EQ(scene::ReadObj((dir / "a.obj").string())->PointCount(), 40962u);
  EXPECT_EQ(ReadFile(dir / "b.obj"), "old a") << "the other name of a hard-linked file is not written";
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // The exact list also shows that no temporary file was left behind. The two .txt files come from
  // capturing the program's output.
  EXPECT_EQ(names,
            (std::vector<std::string>{"a.obj", "b.obj", "link.obj", "real", "stderr.txt", "stdout.txt"}));
}

TEST_F(RunnerTest, TwoOptionsNamingOneFileAreRefused) {
  Write("mesh.obj", "old");
  fs::create_directory(dir / "sub");
  // Each row must be option, path, option, path, since the loop reads the two paths as args[1] and
  // args[3]. The rows cover equal names, one file spelled two ways (sub/../a.png) and an output
  // that would collide with the first frame's name, so comparing the texts alone would not do.
  std::vector<std::vector<std::string>> cases = {
      {"--out", "x.png", "--png", "x.png"},
      {"--png", "a.png", "--before-png", "sub/../a.png"},
      {"--out", "sub/frame_0001.png", "--frames", "sub"},
      {"--out", "mesh.obj", "--script", "mesh.obj"},
  };
  // Windows follows no links, so there a link is a file of its own.
  if (testfiles::MakeSymlink("mesh.obj", (dir / "link.obj").string())) {
    cases.push_back({"--out", "mesh.obj", "--before-png", "link.obj"});
    cases.push_back({"--png", "mesh.obj", "--mesh", "link.obj"});
  }
  const std::string before = Snapshot(dir);
  for (const auto& args : cases) {
    SCOPED_TRACE(args[1] + " " + args[3]);
    const RunResult run = Run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr(args[1]));
    EXPECT_THAT(run.err, HasSubstr(args[3]));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    // Empty output, together with the unchanged folder, shows that the refusal comes before any
    // work has begun.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Snapshot(dir), before);
  }
}

TEST_F(RunnerTest, OutNamingTheMeshSculptsItInPlace) {
  scene::WriteObj(*scene::MakeIcosphere(10, 3), (dir / "m.obj").string());
  const std::string original = ReadFile(dir / "m.obj");
  // The same file as input and output is allowed for the mesh, while naming the script's file as
  // the output is refused.
  const RunResult run = Run({"--mesh", "m.obj", "--out", "m.obj"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("wrote m.obj\n"));
  EXPECT_NE(ReadFile(dir / "m.obj"), original);
  EXPECT_EQ(scene::ReadObj((dir / "m.obj").string())->PointCount(), 642u);
}

TEST_F(RunnerTest, AFrameNameHeldByAFolderIsRefusedBeforeTheMeshIsTouched) {
  scene::WriteObj(*scene::MakeIcosphere(10, 3), (dir / "m.obj").string());
  // A folder takes the name of the second frame, not the first, so a check of the first name alone
  // would miss it. The mesh is also the output, so the snapshot would show whether it had been
  // rewritten before the refusal.
  fs::create_directories(dir / "fr" / "frame_0002.png");
  const std::string before = Snapshot(dir);
  const RunResult run = Run({"--mesh", "m.obj", "--out", "m.obj", "--frames", "fr"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "dabwright: error: --frames: fr/frame_0002.png: cannot replace the file: it is a folder, "
            "not a regular file\n");
  EXPECT_EQ(Snapshot(dir), before);
}

TEST_F(RunnerTest, APictureThatCannotBeWrittenFailsTheRunAndNoMeshIsWritten) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no file-size limit to make a picture's write fail as a full disk does";
#endif
  const std::string mesh = (dir / "m.obj").string();
  scene::WriteObj(*scene::MakeIcosphere(10, 3), mesh);
  const std::string original = ReadFile(mesh);
  // A file size limit fails the picture's write as a full disk would; the pictures of a shaded
  // sphere are larger than 8 KiB, the program's own output smaller.
  const RunResult run = Run({"--mesh", "m.obj", "--out", "m.obj", "--png", "after.png", "--size", "320x240"},
                            "trap '' XFSZ; ulimit -f 16; ");
  if (run.err.find("no pictures") != std::string::npos) GTEST_SKIP() << "no OpenGL: " << run.err;
  EXPECT_EQ(run.status, 1) << run.out;
  // The shell ignores SIGXFSZ and the program inherits that, so a write over the limit returns the
  // error "File too large" instead of killing the process. In the shell's 512-byte units, 16 is 8
  // KiB.
  EXPECT_THAT(run.err, HasSubstr("dabwright: error: after.png: cannot write: File too large\n"));
  // A failed picture also holds back the mesh. The input is the output here, so the user's file
  // stays as it was, which the comparison below confirms.
  EXPECT_THAT(run.err, HasSubstr("dabwright: error: m.obj: not written, because the run failed\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("wrote")));
  EXPECT_EQ(ReadFile(mesh), original);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"m.obj", "stderr.txt", "stdout.txt"}))
      << "no temporary file left";
}

TEST_F(RunnerTest, AScriptWithEventsTheEndedToolCannotTakeFailsAndWritesNothing) {
  const std::string mesh = (dir / "m.obj").string();
  scene::WriteObj(*scene::MakeIcosphere(10, 3), mesh);
  const std::string original = ReadFile(mesh);
  Write("ended.txt",
        "move 640 400\nstroke 600 400 680 400 8\nmenu Exit Tool\nundo\nstroke 600 380 680 380 8\n");
  const RunResult run = Run({"--mesh", "m.obj", "--script", "ended.txt", "--out", "m.obj"});
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_THAT(run.out,
              HasSubstr("[error] ended.txt:5: the tool was not running; 1 event(s) left unplayed\n"));
  EXPECT_THAT(run.err, HasSubstr("dabwright: error: m.obj: not written, because the run failed\n"));
  EXPECT_EQ(ReadFile(mesh), original);

  // Started again, the same session plays whole.
  Write("restarted.txt",
        "move 640 400\nstroke 600 400 680 400 8\nmenu Exit Tool\nundo\nstart\nstroke 600 380 680 380 8\n");
  // Writes to out.obj, so that m.obj still holds its original contents for the comparison after
  // the next failing run.
  const RunResult restarted = Run({"--mesh", "m.obj", "--script", "restarted.txt", "--out", "out.obj"});
  EXPECT_EQ(restarted.status, 0) << restarted.out << restarted.err;
  EXPECT_THAT(restarted.out, Not(HasSubstr("[error]")));
  EXPECT_THAT(restarted.out, Not(HasSubstr("[warning]")));

  // A recording begun while no tool ran ends the one the runner started, so a stroke before its
  // start meets nothing, as it did when recorded; ending it twice is warned about.
  Write("begun_ended.txt", "end\nstroke 600 400 680 400 8\n");
  const RunResult begunEnded = Run({"--mesh", "m.obj", "--script", "begun_ended.txt", "--out", "m.obj"});
  EXPECT_EQ(begunEnded.status, 1) << begunEnded.out;
  EXPECT_THAT(begunEnded.out,
              HasSubstr("[error] begun_ended.txt:2: the tool was not running; 1 event(s) left unplayed\n"));
  EXPECT_EQ(ReadFile(mesh), original);
  Write("begun_started.txt", "end\nundo\nstart\nstroke 600 400 680 400 8\nend\nend\n");
  const RunResult begunStarted =
      Run({"--mesh", "m.obj", "--script", "begun_started.txt", "--out", "out.obj"});
  EXPECT_EQ(begunStarted.status, 0) << begunStarted.out << begunStarted.err;
  EXPECT_THAT(begunStarted.out, HasSubstr("[warning] begun_started.txt:6: end: the tool is not running\n"));
  EXPECT_THAT(begunStarted.out, Not(HasSubstr("[error]")));
}

TEST_F(RunnerTest, InputsThatAreNotRegularFilesAreRefusedInOneLine) {
  // Each input here has its own danger if it is simply read: a FIFO with no writer blocks, a zero
  // device never ends, and the huge file does not fit in memory. The program therefore has to look
  // at the file's type and size first.
  fs::create_directory(dir / "folder");
  // Windows has neither FIFOs nor device nodes: those cases are left out there.
  const bool haveFifo = testfiles::MakeFifo((dir / "fifo").string());
  const bool haveDevice = testfiles::MakeZeroDevice((dir / "zero").string());
  // Sparse: larger than the machine's memory, using no disk.
  Write("huge.obj", "");
  // Had the memory size come back as 0, the file below would be empty, and the case would test
  // something else.
  ASSERT_GT(testfiles::PhysicalMemoryBytes(), 0u);
  fs::resize_file(dir / "huge.obj", 2 * testfiles::PhysicalMemoryBytes());
  // The texts are compared as beginnings, because the line about the huge file goes on with sizes
  // that depend on the machine.
  const struct {
    const char* option;
    const char* path;
    const char* says;
  } cases[] = {
      {"--mesh", "zero", "zero: cannot read: it is a character device, not a regular file"},
      {"--mesh", "fifo", "fifo: cannot read: it is a named pipe (FIFO), not a regular file"},
      {"--mesh", "folder", "folder: cannot read: it is a folder, not a regular file"},
      {"--mesh", "huge.obj", "huge.obj: cannot read: the file holds "},
      {"--script", "folder", "folder: cannot read: it is a folder, not a regular file"},
      {"--script", "fifo", "fifo: cannot read: it is a named pipe (FIFO), not a regular file"},
      {"--script", "zero", "zero: cannot read: it is a character device, not a regular file"},
  };
  for (const auto& c : cases) {
    if ((std::string(c.path) == "zero" && !haveDevice) || (std::string(c.path) == "fifo" && !haveFifo))
      continue;
    SCOPED_TRACE(std::string(c.option) + " " + c.path);
    const RunResult run = Run({c.option, c.path});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, testing::StartsWith(std::string("dabwright: error: ") + c.says));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_FALSE(fs::exists(dir / "sculpted.obj"));
  }
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with a macro of its own, while Clang answers through
// __has_feature. Both end in one name that the tests below can ask for.
#define DABWRIGHT_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// Asked in a nested #if, because a compiler without __has_feature could not parse the call on the
// same line that checks whether it exists.
#define DABWRIGHT_UNDER_ASAN 1
#endif
#endif

#if !defined(_WIN32)
// Names of hidden temporary files (".NAME.tmpXXXXXX") anywhere under dir.
std::vector<std::string> TemporaryFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    const std::string name = entry.path().filename().u8string();
    // Both marks are required: ".out.obj.tmpAb12Cd" counts, while a visible file with .tmp in its
    // name or a hidden file of another kind does not.
    if (name.rfind(".", 0) == 0 && name.find(".tmp") != std::string::npos) names.push_back(name);
  }
  return names;
}
#endif

#if !defined(_WIN32) && !defined(DABWRIGHT_UNDER_ASAN)
// Not an address-space limit: that makes a different allocation fail from one run to the next
// (the threads' reservations move it), and the band where the start positions' copy is the one
// is a few megabytes wide.
std::vector<std::string> RunnerTest::StepsWhereLargeAllocationsFail(const std::string& script) const {
  const RunnerTest& test = *this;
  // Three doubles a point for the built-in mesh: 40962 x 3 x 8 = 983088 bytes where a double takes
  // 8. The value is handed to the preloaded allocator as the size to look for, so it has to follow
  // the built-in mesh if that changes.
  const std::size_t positionBytes = 40962 * 3 * sizeof(double);
  test.Write("short.txt", script);
  // Cleared once, before the loop. The only run expected to write it is the clean one that ends
  // the loop, so its presence after a failed run means something was written that should not be.
  fs::remove(test.dir / "out.obj");
  std::vector<std::string> steps;
  // Run n makes the nth large allocation fail. If the program makes 7 of them, runs 1 to 7 fail
  // and run 8 finds none left, which ends the loop.
  for (int allocation = 1;; ++allocation) {
    // A bound in case the clean run never comes, so that the test fails instead of going on for
    // ever.
    if (allocation >= 100) {
      ADD_FAILURE() << "a run with every large allocation failed in turn";
      break;
    }
    SCOPED_TRACE("large allocation " + std::to_string(allocation));
    // A mark left from the previous run would make a clean run look like a failed one, and the
    // loop would not end where it should.
    fs::remove(test.dir / "failed");
    // The assignments stand directly before the program with no separator, so they are set for it
    // alone and the allocator is not loaded into the shell that starts it.
    const RunResult run = test.Run({"--script", "short.txt", "--out", "out.obj"},
                                   "LD_PRELOAD=" + Quote(FAILING_NEW_PATH) +
                                       " DABWRIGHT_FAIL_NEW_BYTES=" + std::to_string(positionBytes) +
                                       " DABWRIGHT_FAIL_NEW_AT=" + std::to_string(allocation) +
                                       " DABWRIGHT_FAIL_NEW_MARK=failed ");
    // The mark file is how a run tells that an allocation was made to fail. Without it this was an
    // ordinary run, which must succeed and write its mesh.
    if (!fs::exists(test.dir / "failed")) {
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_TRUE(fs::exists(test.dir / "out.obj"));
      break;
    }
    EXPECT_EQ(run.status, 1) << "never an abort: " << run.err;
    // regex_match has to cover the whole error output, so a second line or an abort message makes
    // it fail. The captured part is the step the program says it was in.
    const std::regex oneLine("dabwright: error: out of memory while ([^\n]+)\n");
    std::smatch match;
    if (!std::regex_match(run.err, match, oneLine)) {
      ADD_FAILURE() << run.err;
      break;
    }
    // One entry for each failed run, so a step with several large allocations appears several
    // times; callers ask only whether a step is among them.
    steps.push_back(match[1]);
    EXPECT_THAT(run.out, Not(HasSubstr("wrote")));
    EXPECT_FALSE(fs::exists(test.dir / "out.obj")) << "nothing partial is written";
    EXPECT_THAT(TemporaryFiles(test.dir), testing::IsEmpty());
  }
  return steps;
}
#endif

TEST_F(RunnerTest, RunningOutOfMemoryAtAnyLargeAllocationIsOneLineAndWritesNothing) {
#if defined(_WIN32)
  GTEST_SKIP() << "the failing allocation is preloaded into the program, which Windows' loader cannot do";
#elif defined(DABWRIGHT_UNDER_ASAN)
  GTEST_SKIP() << "AddressSanitizer's allocator stands where the preloaded one would";
#else
  // The script needs a real stroke: without an event that can move points the start positions are
  // not copied, and the second step expected below would not occur.
  const std::vector<std::string> steps =
      StepsWhereLargeAllocationsFail("move 400 300\nstroke 380 300 420 300 3\n");
  EXPECT_THAT(steps, testing::Contains("loading the mesh and the plug-in"));
  EXPECT_THAT(steps, testing::Contains("copying the mesh's start positions"));
  EXPECT_THAT(steps, testing::Contains("writing the mesh"));
#endif
}

// The points' start is copied only before an event that can move them: a run that only hovers
// and turns the view, or plays no event at all, makes no copy, and still reports that nothing
// moved.
TEST_F(RunnerTest, ARunThatOnlyLooksCopiesNoStartPositions) {
  // One script has events that move no points, the other nothing but a comment, which covers the
  // case of no events at all.
  for (const char* script : {"move 400 300\nview 20 10\nmove 410 300\n", "# nothing to play\n"}) {
    SCOPED_TRACE(script);
    Write("look.txt", script);
    const RunResult run = Run({"--script", "look.txt", "--out", "out.obj"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("points moved: 0 of 40962\n"));
    EXPECT_THAT(run.out, HasSubstr("largest displacement: 0\n"));
#if !defined(_WIN32) && !defined(DABWRIGHT_UNDER_ASAN)
    // Works by elimination: every large allocation is made to fail once, so if the copy existed
    // its step would be in the list. The loading step must be there, which shows that failures
    // were provoked at all.
    const std::vector<std::string> steps = StepsWhereLargeAllocationsFail(script);
    EXPECT_THAT(steps, testing::Contains("loading the mesh and the plug-in"));
    EXPECT_THAT(steps, Not(testing::Contains("copying the mesh's start positions")));
#endif
  }
}

TEST_F(RunnerTest, DabsTheToolFailedAreCountedAsFailedCallbacksAndFailTheRun) {
  // The probe tool fails every drag step on this object, as a tool out of memory would.
  Write("fail_MouseDrag.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
  // One press and five drag steps: the press succeeds and gives the 1 dab, and the five failing
  // drags give the 5 failed callbacks expected below.
  Write("stroke.txt", "move 400 300\nstroke 380 300 420 300 5\n");
  const RunResult run = Run({"--plugin", PROBE_PLUGIN_PATH, "--mesh", "fail_MouseDrag.obj", "--script",
                             "stroke.txt", "--out", "out.obj"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.out, HasSubstr("dabs applied: 1\n")) << "the press alone succeeded";
  EXPECT_THAT(run.out, HasSubstr("callbacks that failed: 5\n"));
  // A failed callback does not stop the script, but it does hold back the mesh, since the result
  // would lack the dabs that failed.
  EXPECT_EQ(run.err, "dabwright: error: out.obj: not written, because 5 of the tool's callbacks failed\n");
  EXPECT_FALSE(fs::exists(dir / "out.obj"));
}

TEST_F(RunnerTest, AnOutputNameWithNoRoomForItsTemporaryNameIsRefusedBeforeLoadingAnything) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows limits the whole path, so where a name's length fails depends on the folder";
#else
  const long longest = ::pathconf(dir.string().c_str(), _PC_NAME_MAX);
  // Also catches the -1 that pathconf returns when it has no limit to give. With a limit of 255
  // the name below is 245 bytes, 241 letters and ".png". The name itself fits, but its temporary
  // name would need 245 + 11 = 256, one too many.
  ASSERT_GT(longest, 20);
  // The hidden temporary name beside it is 11 bytes longer than the name.
  const std::string name = std::string(static_cast<std::size_t>(longest - 10) - 4, 'n') + ".png";
  const std::string before = Snapshot(dir);
  for (const char* option : {"--out", "--png", "--before-png"}) {
    SCOPED_TRACE(option);
    // The mesh does not exist, so an error about it would show that the name was judged too late.
    const RunResult run = Run({option, name, "--mesh", "absent.obj"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              std::string("dabwright: error: ") + option + ": " + name +
                  ": the name is too long to write safely: the hidden temporary file beside it needs "
                  "11 bytes more than the name's " +
                  std::to_string(longest - 10) + ", which the folder '.' does not take\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Snapshot(dir), before);
  }
#endif
}

TEST_F(RunnerTest, AnotherUsersFileInAStickyFolderIsRefusedBeforeLoadingAnything) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows has no sticky folders";
#else
  if (!testfiles::IsSuperuser()) {
    GTEST_SKIP() << "only the superuser can give a file to another user and then run as a third";
  }
  // In a sticky folder a file may be replaced by its owner, the folder's owner or the superuser.
  // The program therefore has to run as a third user, neither the file's owner nor the one who
  // made the folder.
  constexpr uid_t kOwner = 4321;
  constexpr uid_t kRunner = 4323;
  // A shared folder like /tmp, and a file in it that anyone may write but only its owner replace.
  const fs::path shared = dir / "shared";
  fs::create_directory(shared);
  // Set explicitly, because the mode a new folder gets is cut down by the process's umask.
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
  Write("shared/theirs.obj", "theirs");
  // Anyone may write to the file, so a check of write permission alone would pass; only the
  // folder's sticky bit forbids replacing it.
  ASSERT_EQ(::chmod((shared / "theirs.obj").c_str(), 0666), 0);
  ASSERT_EQ(::chown((shared / "theirs.obj").c_str(), kOwner, kOwner), 0);
  // Opened before the fork, while still the superuser: the child may have no right to create files
  // here once it has changed user, but descriptors that are already open keep working.
  const int out = ::open((dir / "stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int err = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_TRUE(out >= 0 && err >= 0);
  const pid_t child = ::fork();
  // The order matters: the folder is entered while the rights are still there, and the group is
  // changed before the user, since an ordinary user can no longer do so. The child leaves by
  // _exit, which runs none of the test program's exit handlers; 10 and 11 tell the parent which
  // step failed.
  if (child == 0) {
    // The program runs as an ordinary user from inside the folder (its parents need not let it in).
    if (::chdir(shared.c_str()) != 0 || ::setgid(kRunner) != 0 || ::setuid(kRunner) != 0) ::_exit(10);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execl(DABWRIGHT_APP_PATH, DABWRIGHT_APP_PATH, "--out", "theirs.obj", "--mesh", "absent.obj",
            static_cast<char*>(nullptr));
    ::_exit(11);
  }
  ::close(out);
  ::close(err);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 10) << "could not become an ordinary user";
  ASSERT_NE(WEXITSTATUS(status), 11) << "could not start the program as an ordinary user";
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(ReadFile(dir / "stderr.txt"),
            "dabwright: error: --out: theirs.obj: cannot replace the file: it is another user's file in the "
            "sticky folder '.', where only its owner may replace it\n");
  EXPECT_EQ(ReadFile(dir / "stdout.txt"), "");
  EXPECT_EQ(ReadFile(shared / "theirs.obj"), "theirs");
  EXPECT_THAT(TemporaryFiles(dir), testing::IsEmpty());
#endif
}

TEST_F(RunnerTest, ASignalWhileTheMeshIsWrittenLeavesNoTemporaryFileAndNoMesh) {
#if !defined(__linux__)
  GTEST_SKIP() << "the test watches the folder with inotify and signals the program, which are Linux's";
#else
  // Large enough that the write is still going when the signal that follows its first bytes lands.
  scene::WriteObj(*scene::MakeQuadGrid(999, 999, 0.02), (dir / "large.obj").string());
  // The script only hovers, so little time passes before the write this test is waiting for.
  Write("hover.txt", "move 400 300\n");
  for (const int signal : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    bool landed = false;
    // The program may, on a very busy machine, finish the write before the signal arrives; then
    // the attempt shows nothing and is made again.
    for (int attempt = 0; attempt < 5 && !landed; ++attempt) {
      // The watch stands before the child is started, so the first write cannot be missed.
      // IN_CLOEXEC keeps the descriptor out of the program that the child becomes.
      const int watch = ::inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(::inotify_add_watch(watch, dir.c_str(), IN_MODIFY), 0);
      const pid_t child = ::fork();
      if (child == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(10);
        // Standard output goes to stdout.txt in the watched folder, so the program's own lines
        // raise events too; the name test below passes over them.
        const int devnull = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(devnull, 1);
        ::execl(DABWRIGHT_APP_PATH, DABWRIGHT_APP_PATH, "--mesh", "large.obj", "--script", "hover.txt",
                "--out", "out.obj", static_cast<char*>(nullptr));
        ::_exit(11);
      }
      // The first bytes written to a hidden temporary file: the mesh's write has begun.
      bool writing = false;
      // The bytes read are looked at as inotify_event structures, so the buffer needs their
      // alignment.
      alignas(inotify_event) char buffer[4096];
      while (!writing) {
        pollfd ready{watch, POLLIN, 0};
        // Gives up after 60 seconds without an event, so a program that never writes fails the
        // test instead of hanging it.
        ASSERT_EQ(::poll(&ready, 1, 60000), 1) << "the program never wrote its mesh";
        const ssize_t n = ::read(watch, buffer, sizeof buffer);
        ASSERT_GT(n, 0);
        // One read can return several events of different lengths. Each is a fixed header followed
        // by len bytes of name, so the next begins at the sum of the two.
        for (ssize_t at = 0; at < n;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          // An event about the folder itself carries no name and has len 0. Otherwise the name is
          // padded with zero bytes, and the conversion stops at the first.
          const std::string name = event->len > 0 ? event->name : "";
          if (name.rfind(".out.obj.tmp", 0) == 0) writing = true;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      // A child that has already finished remains until it is waited for, so the call succeeds for
      // it too; the status read below tells which came first.
      ASSERT_EQ(::kill(child, signal), 0);
      ::close(watch);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        // The finished mesh has to go, or the next attempt would find it and the check that none
        // was left would fail.
        fs::remove(dir / "out.obj");
        continue;  // finished first
      }
      landed = true;
      // The program must really die of the signal rather than exit with a code of its own, so that
      // whoever started it sees the true cause.
      ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
      EXPECT_EQ(WTERMSIG(status), signal) << "the program ends as the signal ends it";
      EXPECT_FALSE(fs::exists(dir / "out.obj"));
      EXPECT_THAT(TemporaryFiles(dir), testing::IsEmpty());
    }
    // Five attempts without a hit would otherwise pass without having checked anything for this
    // signal.
    EXPECT_TRUE(landed) << "every attempt finished before the signal";
  }
#endif
}

// --------------------------------------------------------------------------- the tool's reach

TEST_F(RunnerTest, AMeshPartlyBeyondReachIsWarnedAboutAndItsMissedStrokesCounted) {
  // Framed by its bounding sphere, a flat grid 120 units wide lies 60 units beyond the near plane.
  scene::WriteObj(*scene::MakeQuadGrid(12, 12, 10.0), (dir / "big.obj").string());
  // The grid is 12 cells of 10 units wide, which gives the 120 in the warning, and has 13 x 13 =
  // 169 points. Being out of reach is no error: the run succeeds with one warning, and the summary
  // shows that both built-in strokes missed.
  const RunResult big = Run({"--mesh", "big.obj"});
  ASSERT_EQ(big.status, 0) << big.err;
  EXPECT_THAT(big.err, testing::StartsWith("dabwright: warning: the mesh is 120 units across"));
  EXPECT_THAT(big.err, HasSubstr("the tool reaches only 50 units"));
  EXPECT_EQ(std::count(big.err.begin(), big.err.end(), '\n'), 1) << big.err;
  EXPECT_THAT(big.out, HasSubstr("strokes that met nothing: 2 of 2\n"));
  EXPECT_THAT(big.out, HasSubstr("points moved: 0 of 169\n"));

  // The built-in mesh serves as the control: the same strokes meet it, and no warning appears.
  const RunResult small = Run({});
  ASSERT_EQ(small.status, 0) << small.err;
  EXPECT_EQ(small.err, "");
  EXPECT_THAT(small.out, HasSubstr("strokes that met nothing: 0 of 2\n"));
}

}  // namespace
