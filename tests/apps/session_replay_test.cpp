// A sculpt done through a front end, recorded, then replayed by the dabwright program with no
// option but the mesh: the written positions are the recorded session's, bit for bit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host_api.h"
#include "mesh_generators.h"
#include "obj_io.h"
#include "plugin_library.h"
#include "script_recorder.h"
#include "stroke_history.h"
#include "tool_session.h"
#include "view_camera.h"
#include "test_files.h"
#include "child_process.h"

namespace {

namespace fs = std::filesystem;

// Reads raw bytes, since PngSize indexes into them. A file that can't be opened gives an empty
// string rather than an error, which PngSize then reports as 0 by 0.
std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

class SessionReplayTest : public testing::Test {
 protected:
  void SetUp() override { XSI::host::ResetHost(); }
  void TearDown() override { XSI::host::ResetHost(); }
  testfiles::ScratchFolder scratch{"dabwright_replay"};
  // Must stay below scratch: members are initialised in declaration order, and this one reads the
  // scratch folder's path.
  const fs::path dir = fs::u8path(scratch.Path());

  // Runs the program in the test's folder; its exit status.
  int Run(const std::vector<std::string>& args, std::string& out, std::string& err) const {
    const testsupport::ProcessResult run = testsupport::RunProgram(DABWRIGHT_APP_PATH, args, dir.string());
    out = run.out;
    err = run.err;
    return run.status;
  }
};

TEST_F(SessionReplayTest, TheRunnerReplaysARecordedSculptToIdenticalPositions) {
  const fs::path meshPath = dir / "sphere.obj";
  // The sphere goes through the file before it is sculpted, so any rounding by the text format is
  // already in the starting shape of both the session and the replay.
  scene::WriteObj(*scene::MakeIcosphere(10.0, 4), meshPath.string());
  // The mesh as the program will read it.
  const std::shared_ptr<scene::Mesh> mesh = scene::ReadObj(meshPath.string());
  // A copy, because the strokes change the shared mesh in place.
  const std::vector<scene::Vec3> original = mesh->Positions();

  std::vector<scene::Vec3> sculpted;
  {
    // The block ends the life of the recorder, the session and the plug-in, in that order, before
    // the host is reset below. Only the sculpted positions and the files outlive it.
    scene::Scene& scene = XSI::host::GetScene();
    scene.SetSelection({scene.AddObject("sphere", mesh)});
    runtime::PluginLibrary plugin(DABWRIGHT_PLUGIN_PATH);
    // A window of another size than the program's default, framed and then turned by hand.
    runtime::ViewCamera camera(runtime::ViewCameraOptions{1000, 700, 40.0});
    scene::Vec3 centre;
    double radius = 1.0;
    ASSERT_TRUE(scene.BoundingSphere(centre, radius));
    camera.Frame(centre, radius);
    runtime::ToolSession session(plugin, "Dabwright", camera);
    ASSERT_EQ(session.Start(), XSI::CStatus::OK);
    runtime::StrokeHistory history;
    runtime::ScriptRecorder recorder;
    recorder.Attach(session);

    // Presses at x, y, drags in equal steps and releases on the last drag point: (420, 350, 9, 1,
    // 12) drags from (429, 351) to (528, 362). The history brackets the press and the release, so
    // one undo takes back the whole stroke.
    const auto stroke = [&](int x, int y, int dx, int dy, int steps, runtime::Modifiers modifiers = {}) {
      session.MouseMove(x, y);
      history.BeginStroke();
      session.MouseDown(runtime::MouseButton::Left, x, y, modifiers);
      for (int i = 1; i <= steps; ++i) session.MouseDrag(x + dx * i, y + dy * i, modifiers);
      session.MouseUp(x + dx * steps, y + dy * steps);
      history.EndStroke();
    };
    session.MouseMove(480, 330);
    session.MouseMove(500, 350);
    stroke(420, 350, 9, 1, 12);
    // Orbit, then pan by a fraction no decimal writes exactly.
    session.Camera().SetOrbit(23.7, -11.3);
    // The camera is changed directly rather than by an input event, so the recorder is told after
    // each change.
    recorder.NoteCamera();
    runtime::CameraPose pose = session.Camera().Pose();
    pose.target = pose.target + session.Camera().Right() * (1.0 / 3.0);
    session.Camera().SetPose(pose);
    recorder.NoteCamera();
    stroke(450, 300, 6, 3, 10);
    // Ctrl drag widens the brush, then the menu switches to Smooth.
    stroke(500, 360, 7, 0, 5, runtime::Modifiers{false, true});
    session.MouseDown(runtime::MouseButton::Right, 510, 360);
    session.MouseUp(510, 360);
    ASSERT_TRUE(session.ChooseMenuEntry("Smooth"));
    session.KeyDown(32);
    session.KeyUp(32);
    stroke(440, 330, 5, 2, 8);
    const std::vector<scene::Vec3> beforeUndo = mesh->Positions();
    ASSERT_TRUE(history.Undo(&session));
    recorder.NoteUndo();
    // Shows that the Smooth stroke moved something and that the undo took it back; otherwise the
    // replayed undo would prove nothing.
    ASSERT_NE(mesh->Positions(), beforeUndo);
    stroke(460, 310, 4, 4, 8);
    session.Camera().Resize(900, 640);
    session.MouseMove(430, 320);
    ASSERT_TRUE(history.Undo(&session));
    recorder.NoteUndo();
    ASSERT_TRUE(history.Redo(&session));
    recorder.NoteRedo();
    stroke(430, 320, -5, 1, 6);
    session.MouseMove(10, 10);

    sculpted = mesh->Positions();
    recorder.Save((dir / "session.txt").string());
    session.End();
  }
  // Without this a replay that did nothing could pass by matching an untouched sphere.
  ASSERT_NE(sculpted, original) << "the session sculpted nothing";
  XSI::host::ResetHost();

  std::string out;
  std::string err;
  ASSERT_EQ(Run({"--mesh", "sphere.obj", "--script", "session.txt", "--out", "replayed.obj", "--plugin",
                 DABWRIGHT_PLUGIN_PATH},
                out, err),
            0)
      << err << out;
  EXPECT_EQ(out.find("[warning]"), std::string::npos) << out;
  const std::shared_ptr<scene::Mesh> replayed = scene::ReadObj((dir / "replayed.obj").string());
  ASSERT_EQ(replayed->PointCount(), sculpted.size());
  // Exact comparison with no tolerance; counting instead of stopping at the first mismatch shows
  // how far the replay drifted.
  std::size_t differing = 0;
  for (std::size_t i = 0; i < sculpted.size(); ++i)
    differing += replayed->Positions()[i] == sculpted[i] ? 0 : 1;
  EXPECT_EQ(differing, 0u) << "points the replay put elsewhere";
}

// Width and height from a PNG's header; zero when it is not one.
void PngSize(const fs::path& path, unsigned& width, unsigned& height) {
  const std::string bytes = ReadFile(path);
  width = height = 0;
  // Width and height are the four-byte words at 16 and 20, so 24 bytes are enough. The first
  // signature byte is not text and is left out of the comparison.
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return;
  const auto word = [&](std::size_t at) {
    unsigned value = 0;
    // Big-endian: the bytes 0, 0, 2, 128 give 2 * 256 + 128 = 640. The cast matters where char is
    // signed, as 128 would otherwise turn negative and set all the higher bits.
    for (std::size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  width = word(16);
  height = word(20);
}

TEST_F(SessionReplayTest, TheRunnerOpensItsViewAtTheRecordedSizeAndRefusesAnotherSizeAsked) {
  // The temporary stream closes at the end of this statement, so the script is on disk before the
  // program starts.
  std::ofstream(dir / "sized.txt") << "# recorded\nsize 640 480\nmove 320 240\n";
  std::string out;
  std::string err;
  ASSERT_EQ(Run({"--script", "sized.txt", "--png", "last.png", "--plugin", DABWRIGHT_PLUGIN_PATH}, out, err),
            0)
      << err;
  unsigned width = 0;
  unsigned height = 0;
  PngSize(dir / "last.png", width, height);
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);

  // The same size asked for is no conflict; another one is refused before anything runs.
  ASSERT_EQ(Run({"--script", "sized.txt", "--size", "640x480", "--plugin", DABWRIGHT_PLUGIN_PATH}, out, err),
            0)
      << err;
  EXPECT_EQ(Run({"--script", "sized.txt", "--size", "800x600", "--plugin", DABWRIGHT_PLUGIN_PATH}, out, err),
            1);
  // The whole text is compared, and the empty standard output below shows that the run stopped
  // before it reported anything.
  EXPECT_EQ(
      err,
      "dabwright: error: sized.txt: the script was recorded in a 640x480 view, but --size asks for 800x600 "
      "(leave --size out to replay it)\n");
  EXPECT_EQ(out, "");
}

}  // namespace
