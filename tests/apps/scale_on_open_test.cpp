// Meshes of real files at a scale through the dabwright program: spider.obj (193 units across)
// and WusonOBJ.obj (1.5 units tall) of Debian's assimp-testmodels brought to the brush's size,
// written back in their own units, and a recorded session at a scale replayed without retyping it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "host_api.h"
#include "host_startup.h"
#include "obj_io.h"
#include "script_recorder.h"
#include "test_files.h"
#include "tool_session.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const fs::path kSpider = "/usr/share/assimp/models/OBJ/spider.obj";
const fs::path kWuson = "/usr/share/assimp/models/OBJ/WusonOBJ.obj";

// Binary mode keeps line ends as they are stored, which the byte-for-byte comparisons rely on. A
// file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const fs::path& path) {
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

// Drops the keyword up to the first space and reads numbers until one does not parse: "v 1 2 3"
// gives 1, 2, 3. A line without a space would make substr throw, so the caller passes lines
// already known to start with "v ".
std::vector<double> Numbers(const std::string& line) {
  std::istringstream in(line.substr(line.find(' ')));
  std::vector<double> values;
  for (double value; in >> value;) values.push_back(value);
  return values;
}

// The number after "points moved: " in the runner's summary.
long PointsMoved(const std::string& out) {
  // -1 stands for a summary that was not found. It fails the checks for more than 0 points, so an
  // upper bound on this number needs such a check beside it.
  std::smatch match;
  if (!std::regex_search(out, match, std::regex("points moved: ([0-9]+) of"))) return -1;
  return std::stol(match[1]);
}

class ScaleOnOpenTest : public testing::Test {
 protected:
  void SetUp() override {
    XSI::host::ResetHost();
    for (const fs::path& model : {kSpider, kWuson}) {
      // A skip in SetUp keeps the test body from running, so a machine without the models reports
      // skipped tests and not failed ones.
      if (!fs::is_regular_file(model)) GTEST_SKIP() << model << " is missing: install assimp-testmodels";
    }
  }
  void TearDown() override { XSI::host::ResetHost(); }

  testsupport::ProcessResult Run(const std::vector<std::string>& args) const {
    // The scratch folder is the runner's working folder, so a bare name such as out.obj after
    // --out is found again as dir / "out.obj".
    return testsupport::RunProgram(DABWRIGHT_APP_PATH, args, dir.string());
  }

  // Must stay above dir: members are initialised in the order they are declared, and dir is built
  // from this folder's path.
  testfiles::ScratchFolder scratch{"dabwright_scale_on_open"};
  const fs::path dir = fs::u8path(scratch.Path());
};

TEST_F(ScaleOnOpenTest, TheSpiderAtTheProposedScaleIsSculptedAndWrittenBackInItsOwnUnits) {
  const testsupport::ProcessResult unscaled = Run({"--mesh", kSpider.string(), "--out", "plain.obj"});
  ASSERT_EQ(unscaled.status, 0) << unscaled.err;
  EXPECT_THAT(unscaled.out, HasSubstr("strokes that met nothing: 2 of 2"));
  std::smatch proposal;
  // The proposed scale is taken from the runner's own message and handed back as the text it
  // printed, so no rounding comes between the proposal and its use.
  ASSERT_TRUE(std::regex_search(unscaled.err, proposal, std::regex("\\(--scale ([0-9.e-]+)\\)")))
      << unscaled.err;
  const std::string scale = proposal[1];

  const testsupport::ProcessResult run =
      Run({"--mesh", kSpider.string(), "--scale", scale, "--out", "out.obj"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.err, Not(HasSubstr("reaches only")));
  EXPECT_THAT(run.out, HasSubstr("strokes that met nothing: 0 of 2"));
  EXPECT_GT(PointsMoved(run.out), 0);

  // Every line but the moved points' (and the normals around them) byte for byte; a moved point
  // in the file's units, a few of them from where it was, not a twelfth of its size.
  const std::vector<std::string> before = Lines(ReadFile(kSpider));
  const std::vector<std::string> after = Lines(ReadFile(dir / "out.obj"));
  ASSERT_EQ(after.size(), before.size());
  long movedLines = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    ASSERT_TRUE(before[i].rfind("v ", 0) == 0 || before[i].rfind("vn ", 0) == 0)
        << "line " << i + 1 << " changed: " << after[i];
    // Changed normals are allowed but not counted; the space in "v " keeps the vn lines out of the
    // count that is compared with the summary.
    if (before[i].rfind("v ", 0) != 0) continue;
    ++movedLines;
    const std::vector<double> was = Numbers(before[i]);
    const std::vector<double> now = Numbers(after[i]);
    ASSERT_EQ(now.size(), was.size());
    // The 10 units tell a sculpted point from one left in the scaled units: a coordinate of 60
    // written at a twelfth would read 5, which is 55 off.
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(now[k], was[k], 10.0) << "line " << i + 1;
  }
  EXPECT_EQ(movedLines, PointsMoved(run.out));
}

TEST_F(ScaleOnOpenTest, WusonAtScaleTenTakesALocalBumpWhereItsOwnSizeLosesASlab) {
  const testsupport::ProcessResult plain = Run({"--mesh", kWuson.string(), "--out", "plain.obj"});
  const testsupport::ProcessResult scaled =
      Run({"--mesh", kWuson.string(), "--scale", "10", "--out", "ten.obj"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(scaled.status, 0) << scaled.err;
  const std::size_t points = scene::ReadObj(kWuson.string())->PointCount();
  // The same strokes: at its own size they move most of the animal, at ten times a patch.
  EXPECT_GT(PointsMoved(plain.out), static_cast<long>(points / 2)) << plain.out;
  EXPECT_GT(PointsMoved(scaled.out), 0);
  EXPECT_LT(PointsMoved(scaled.out), static_cast<long>(points / 10)) << scaled.out;
}

TEST_F(ScaleOnOpenTest, ASessionRecordedAtAScaleReplaysIdenticallyWithoutRetypingIt) {
  const fs::path script = dir / "session.txt";
  const fs::path sculpted = dir / "sculpted.obj";
  {
    runtime::StartupOptions options;
    options.pluginPath = DABWRIGHT_PLUGIN_PATH;
    options.meshPath = kWuson.string();
    options.meshScale = 10.0;
    options.width = 900;
    options.height = 700;
    runtime::HostStartup host(options);
    runtime::ScriptRecorder recorder;
    // Told before a stroke is recorded, since a replay must have the scale before its first
    // stroke.
    recorder.SetMeshScale(host.MeshScale());
    recorder.Attach(host.Session());
    runtime::ToolSession& session = host.Session();
    const auto stroke = [&](int x, int y, int dx, int dy, int steps) {
      session.MouseMove(x, y);
      session.MouseDown(runtime::MouseButton::Left, x, y);
      for (int i = 1; i <= steps; ++i) session.MouseDrag(x + dx * i, y + dy * i);
      session.MouseUp(x + dx * steps, y + dy * steps);
    };
    stroke(400, 350, 6, 1, 12);
    host.Camera().SetOrbit(31.7, 12.1);
    // The orbit was set on the camera directly and did not pass through the session the recorder
    // is attached to, so the recorder has to be told; the second stroke depends on that view.
    recorder.NoteCamera();
    stroke(430, 330, -3, 4, 10);
    recorder.Save(script.string());
    scene::WriteObj(*host.Mesh(), sculpted.string(), host.MeshSource().get());
  }
  ASSERT_NE(ReadFile(sculpted), ReadFile(kWuson)) << "the session sculpted nothing";
  EXPECT_THAT(ReadFile(script), HasSubstr("\nscale 10\n"));

  const testsupport::ProcessResult replay =
      Run({"--mesh", kWuson.string(), "--script", script.string(), "--out", "replayed.obj"});
  ASSERT_EQ(replay.status, 0) << replay.err;
  EXPECT_EQ(ReadFile(dir / "replayed.obj"), ReadFile(sculpted));

  // A different scale asked for is refused, naming both.
  const testsupport::ProcessResult other =
      Run({"--mesh", kWuson.string(), "--script", script.string(), "--scale", "3", "--out", "other.obj"});
  EXPECT_EQ(other.status, 1);
  EXPECT_THAT(other.err, HasSubstr("recorded on the mesh at scale 10, but --scale asks for 3"));
  EXPECT_FALSE(fs::exists(dir / "other.obj"));
}

struct BadOption {
  std::vector<std::string> args;
  // 2 for a --scale value that does not parse or is not above 0, 1 for a mesh name that is
  // refused.
  int status;
  const char* says;
};

class ScaleOptionTest : public testing::TestWithParam<BadOption> {
 protected:
  testfiles::ScratchFolder scratch{"dabwright_scale_option"};
};

TEST_P(ScaleOptionTest, ABadScaleOrIcosphereSizeExitsNamingTheValue) {
  const testsupport::ProcessResult run =
      testsupport::RunProgram(DABWRIGHT_APP_PATH, GetParam().args, scratch.Path());
  EXPECT_EQ(run.status, GetParam().status);
  EXPECT_THAT(run.err, HasSubstr(GetParam().says));
  // One newline means a single line of error, with no usage text after it.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  // sculpted.obj is where the runner writes without --out, so its absence shows that the run
  // stopped before writing.
  EXPECT_FALSE(fs::exists(fs::u8path(scratch.Path()) / "sculpted.obj"));
}

INSTANTIATE_TEST_SUITE_P(
    Values, ScaleOptionTest,
    testing::Values(
        BadOption{{"--scale", "0"}, 2, "--scale: expected a scale above 0 (such as 0.01 or 2.5), got '0'"},
        BadOption{{"--scale", "-3"}, 2, "got '-3'"}, BadOption{{"--scale", "ten"}, 2, "got 'ten'"},
        BadOption{{"--mesh", "icosphere:many"},
                  1,
                  "icosphere:many: expected icosphere:N with N a whole number of points from 1 to "
                  "100000000 (such as 1000000, 250k or 10M), got 'many'"},
        BadOption{{"--mesh", "icosphere:0"}, 1, "got '0'"}));

// The count is the first of the form 10 * f^2 + 2 that reaches 2000: f = 14 gives 1962, too few,
// and f = 15 gives 2252.
TEST(IcosphereOptionTest, TheRunnerSculptsAnIcosphereOfAtLeastTheGivenPoints) {
  testfiles::ScratchFolder scratch("dabwright_icosphere_option");
  const testsupport::ProcessResult run =
      testsupport::RunProgram(DABWRIGHT_APP_PATH, {"--mesh", "icosphere:2000"}, scratch.Path());
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr(" of 2252\n"));  // 10 * 15^2 + 2
  EXPECT_EQ(scene::ReadObj(scratch.File("sculpted.obj"))->PointCount(), 2252u);
}

}  // namespace
