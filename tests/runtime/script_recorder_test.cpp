// ScriptRecorder: what a session's tool was sent, written as a script that plays back the same
// events (the probe plug-in logs every event it is given), with exact camera numbers.
#include "script_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "event_script.h"
#include "host_api.h"
#include "plugin_library.h"

namespace runtime {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One row of the table below. The name becomes the test's suffix, so it has to be unique and made
// of characters gtest accepts in a test name.
struct ShortestCase {
  const char* name;
  double value;
  const char* text;  // the expected shortest form; null where only the round trip is checked
};

class ShortestTextTest : public testing::TestWithParam<ShortestCase> {};

// The text goes through the real script parser as the first number of a camera line, which arrives
// as pose.target.x. That proves the reader and the writer agree, not only that the digits look
// right.
TEST_P(ShortestTextTest, ReadsBackToTheSameDoubleInTheFewestDigits) {
  const std::string text = ShortestText(GetParam().value);
  if (GetParam().text) {
    EXPECT_EQ(text, GetParam().text);
  }
  const EventScript script = ParseEventScript("camera " + text + " 0 0 10 0 0 1 20 40", "n");
  ASSERT_EQ(script.events.size(), 1u);
  const double back = script.events[0].pose.target.x;
  // Negative zero compares equal to zero, so a lost sign would pass the next check. The sign bit
  // is compared on its own.
  EXPECT_EQ(std::signbit(back), std::signbit(GetParam().value));
  // Exact equality on purpose: a tolerance would hide a digit dropped from the text.
  EXPECT_EQ(back, GetParam().value) << text;
}

// The sum of tenths is a different double from 0.3 and needs 17 significant digits to be told
// apart, while 0.1 needs one. The extremes cover both ends of the exponent range.
INSTANTIATE_TEST_SUITE_P(
    Table, ShortestTextTest,
    testing::Values(ShortestCase{"Tenth", 0.1, "0.1"},
                    ShortestCase{"SumOfTenths", 0.1 + 0.2, "0.30000000000000004"},
                    ShortestCase{"Third", 1.0 / 3.0, "0.3333333333333333"},
                    ShortestCase{"Whole", 100.0, "100"}, ShortestCase{"NegativeZero", -0.0, "-0"},
                    ShortestCase{"Largest", std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
                    ShortestCase{"SmallestSubnormal", std::numeric_limits<double>::denorm_min(), "5e-324"},
                    ShortestCase{"Subnormal", 1.2345e-310, nullptr},
                    ShortestCase{"Pi", 3.141592653589793, "3.141592653589793"},
                    ShortestCase{"FramedDistance", 29.238044001630875, "29.238044001630875"}),
    [](const testing::TestParamInfo<ShortestCase>& info) { return std::string(info.param.name); });

// A session of the probe tool, whose log lists every event it was given.
class ScriptRecorderTest : public testing::Test {
 protected:
  // The host is reset before the plug-in loads, so nothing left by an earlier test is mixed with
  // what loading does.
  void SetUp() override {
    XSI::host::ResetHost();
    plugin = std::make_unique<PluginLibrary>(PROBE_PLUGIN_PATH);
    // A folder of the test's own, made with the standard library so this builds on every platform.
    std::random_device seed;
    // create_directory returns false when the folder already exists, so a name that is taken leads
    // to another draw instead of a shared folder.
    for (int attempt = 0; attempt < 100 && dir.empty(); ++attempt) {
      const fs::path candidate = fs::path(testing::TempDir()) / ("script_recorder_" + std::to_string(seed()));
      if (fs::create_directory(candidate)) dir = candidate;
    }
    ASSERT_FALSE(dir.empty());
  }
  void TearDown() override {
    // The plug-in goes before the host state is reset. Sessions are built on *plugin, so they must
    // be gone by now; they are, as locals of the test body.
    plugin.reset();
    XSI::host::ResetHost();
    // With an error code remove_all reports failure without throwing, so a file that cannot be
    // deleted does not fail the test.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // Clears the log after Start, so ToolLog holds only what came after the start. The check is
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  std::unique_ptr<ToolSession> StartSession() {
    auto session = std::make_unique<ToolSession>(*plugin, "Probe", ViewCamera());
    EXPECT_EQ(session->Start(), XSI::CStatus::OK);
    XSI::host::ClearLog();
    return session;
  }

  // The probe's lines for the events it was given, ray lines left out.
  static std::vector<std::string> ToolLog() {
    std::vector<std::string> lines;
    for (const auto& entry : XSI::host::GetLog()) {
      // rfind with position 0 is a prefix test. Warnings are dropped as well as ray lines.
      if (entry.text.rfind("ray ", 0) != 0 && entry.severity != XSI::siWarningMsg)
        lines.push_back(entry.text);
    }
    return lines;
  }

  // What a person did in a window: hover, a Shift stroke, a plain stroke, the menu, keys, a new
  // view, a resize, the pointer leaving and coming back, an undo.
  static void Perform(ToolSession& session, ScriptRecorder& recorder) {
    session.MouseMove(10, 20);
    // The first flag of Modifiers is Shift and the second Ctrl, as the recorded words show.
    session.MouseDown(MouseButton::Left, 10, 20, Modifiers{true, false});
    session.MouseDrag(14, 20, Modifiers{true, false});
    session.MouseUp(14, 20);
    session.MouseDown(MouseButton::Left, 30, 40);
    session.MouseDrag(31, 42);
    session.MouseDrag(33, 45, Modifiers{false, true});
    session.MouseUp(33, 45);
    session.MouseDown(MouseButton::Right, 50, 60);
    session.MouseUp(50, 60);
    session.ChooseMenuEntry("Pick");
    // The pair is recorded as the single line "key 9"; the release gets no line of its own.
    session.KeyDown(9);
    session.KeyUp(9);
    session.Camera().Frame({0.1, 0.2, 0.3}, 7.0 / 3.0);
    session.Camera().SetOrbit(33.3, -12.5);
    // Writes the camera line at once, without waiting for an event. Without this call the 33.3,
    // -12.5 view would be overwritten by the next change and never appear in the script.
    recorder.NoteCamera();
    session.Camera().SetOrbit(33.3, -12.75);  // changed again before any event: only this one counts
    session.Camera().Resize(640, 480);
    session.MouseMove(70, 80);
    // Makes the session send another enter ahead of the next event, so the script has "enter" just
    // before "press middle 71 81".
    session.RequireMouseEnter();  // the pointer left the view and came back
    session.MouseDown(MouseButton::Middle, 71, 81);
    session.MouseUp(72, 82);
    // Undo and redo do not pass through the session's event calls here, so the recorder has to be
    // told about them.
    recorder.NoteUndo();
    recorder.NoteRedo();
    session.MouseMove(1, 2);
  }

  std::unique_ptr<PluginLibrary> plugin;
  fs::path dir;
};

// The two expected cameras are rebuilt with the same calls Perform makes, so their poses match to
// the last bit and CameraLine gives the same digits. The unnoted change shows up only when the
// next event arrives, as a size line followed by a camera line.
TEST_F(ScriptRecorderTest, WritesEveryEventTheToolWasSentAndEachCameraChange) {
  auto session = StartSession();
  ScriptRecorder recorder;
  recorder.Attach(*session);
  Perform(*session, recorder);
  ViewCamera framed;
  framed.Frame({0.1, 0.2, 0.3}, 7.0 / 3.0);
  framed.SetOrbit(33.3, -12.5);
  ViewCamera orbited = framed;
  orbited.SetOrbit(33.3, -12.75);

  std::vector<std::string> lines;
  std::istringstream text(recorder.Text());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  EXPECT_THAT(lines,
              ElementsAre(StartsWith("#"), "size 800 600", CameraLine(ViewCamera().Pose()), "enter",
                          "move 10 20", "press left 10 20 shift", "drag 14 20 shift", "release 14 20",
                          "press left 30 40", "drag 31 42", "drag 33 45 ctrl", "release 33 45",
                          "press right 50 60", "release 50 60", "choose Pick", "key 9",
                          CameraLine(framed.Pose()), "size 640 480", CameraLine(orbited.Pose()), "move 70 80",
                          "enter", "press middle 71 81", "release 72 82", "undo", "redo", "move 1 2"));
}

// The scale line sits between the leading comment and the size line. The scale is set before
// attaching, as Attach is what begins the recording.
TEST_F(ScriptRecorderTest, TheMeshsScaleHeadsTheScriptAndReadsBack) {
  auto session = StartSession();
  ScriptRecorder recorder;
  recorder.SetMeshScale(0.081);
  recorder.Attach(*session);
  session->MouseMove(10, 20);
  std::vector<std::string> lines;
  std::istringstream text(recorder.Text());
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[1], "scale 0.081");
  EXPECT_EQ(lines[2], "size 800 600");
  EXPECT_EQ(ParseEventScript(recorder.Text(), "recorded").meshScale, 0.081);

  ScriptRecorder unscaled;
  unscaled.Attach(*session);
  EXPECT_EQ(unscaled.Text().find("scale"), std::string::npos) << "scale 1 is left out";
  // A script without a scale line reads as 0, not 1, so a reader can tell an absent scale from a
  // stated one.
  EXPECT_EQ(ParseEventScript(unscaled.Text(), "recorded").meshScale, 0.0);
}

// Records one session, then plays its text into a fresh one and compares the tool's log and the
// final camera. The results are copied out of the inner block, since the first session has to end
// before the host is reset for the second.
TEST_F(ScriptRecorderTest, ARecordedScriptPlaysTheSameEventsAndEndsOnTheSameCamera) {
  std::vector<std::string> recordedLog;
  std::string text;
  CameraPose recordedPose;
  {
    auto session = StartSession();
    ScriptRecorder recorder;
    recorder.Attach(*session);
    Perform(*session, recorder);
    // Read while the session is still alive, just as the replayed log is, so neither side includes
    // anything logged when a session is torn down.
    recordedLog = ToolLog();
    recordedPose = session->Camera().Pose();
    text = recorder.Text();
  }
  XSI::host::ResetHost();
  auto replayed = StartSession();
  const EventScript script = ParseEventScript(text, "recorded.txt");
  // The script's width and height are the opening size. The later resize to 640 by 480 is replayed
  // as an event, which is why the camera ends on other numbers.
  EXPECT_EQ(script.width, 800);
  EXPECT_EQ(script.height, 600);
  ScriptPlayer player(*replayed);
  player.Play(script);
  EXPECT_EQ(ToolLog(), recordedLog);
  // Compared without a tolerance, which holds only because camera numbers are written so that they
  // read back to the same double.
  EXPECT_EQ(replayed->Camera().Pose(), recordedPose);
  EXPECT_EQ(replayed->Camera().Width(), 640);
  EXPECT_EQ(replayed->Camera().Height(), 480);
}

// Tries a menu choice with no menu open, then events after End. The text must end at the one
// accepted move, so a line written for either would break the match.
TEST_F(ScriptRecorderTest, EventsTheToolNeverGetsAreNotRecorded) {
  auto session = StartSession();
  ScriptRecorder recorder;
  recorder.Attach(*session);
  session->MouseMove(1, 1);
  EXPECT_FALSE(session->ChooseMenuEntry("Pick")) << "no menu is open";
  session->End();
  session->MouseMove(2, 2);
  session->KeyDown(9);
  EXPECT_THAT(recorder.Text(), ::testing::EndsWith("\nenter\nmove 1 1\n"));
}

TEST_F(ScriptRecorderTest, DetachingStopsRecordingAndKeepsTheText) {
  auto session = StartSession();
  ScriptRecorder recorder;
  recorder.Attach(*session);
  session->MouseMove(1, 1);
  recorder.Detach();
  EXPECT_FALSE(recorder.IsAttached());
  const std::string kept = recorder.Text();
  session->MouseMove(2, 2);
  session->Camera().SetOrbit(10, 10);
  // After Detach this must do nothing, even though the camera really has changed.
  recorder.NoteCamera();
  EXPECT_EQ(recorder.Text(), kept);
  EXPECT_THAT(kept, HasSubstr("move 1 1\n"));
  {
    ScriptRecorder scoped;
    scoped.Attach(*session);
  }  // a recorder that goes away first leaves the session without a listener
  // Would call into a destroyed recorder if its destructor had not detached it from the session.
  EXPECT_EQ(session->MouseMove(3, 3), XSI::CStatus::OK);
}

// Compares the file with Text() after each step. They agree except while a left stroke is held,
// when the file stays as it was before the press.
TEST_F(ScriptRecorderTest, StreamingWritesEachLineAtOnceAndAStrokeWholeAtItsRelease) {
  auto session = StartSession();
  ScriptRecorder recorder;
  recorder.Attach(*session);
  session->MouseMove(5, 6);
  const fs::path path = dir / "streamed.txt";
  std::ofstream(path) << "an older script\n";
  // Started in mid-recording: the older contents are replaced and the lines recorded so far are
  // written straight away.
  recorder.StreamTo(path.string());
  // Reopens the file on each call, so it sees only what has really left the recorder's buffers.
  // Binary mode keeps line endings unchanged for the comparison.
  const auto onDisk = [&] {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  };
  EXPECT_EQ(onDisk(), recorder.Text()) << "what came before, at once";
  session->MouseMove(7, 8);
  EXPECT_EQ(onDisk(), recorder.Text());

  // A left stroke reaches the file at its release, whole.
  const std::string beforeStroke = onDisk();
  session->MouseDown(runtime::MouseButton::Left, 7, 8);
  // Turning the view during the stroke puts a camera line between press and drag, and that line is
  // held back with the rest of the stroke.
  session->Camera().SetOrbit(15, 5);
  session->MouseDrag(9, 8);
  EXPECT_EQ(onDisk(), beforeStroke);
  session->MouseUp(9, 8);
  EXPECT_EQ(onDisk(), recorder.Text());
  EXPECT_THAT(onDisk(), HasSubstr("press left 7 8\ncamera "));
  // Right clicks and undo lines go at once.
  session->MouseDown(runtime::MouseButton::Right, 9, 8);
  EXPECT_EQ(onDisk(), recorder.Text());
  recorder.NoteUndo();
  EXPECT_EQ(onDisk(), recorder.Text());
  EXPECT_TRUE(recorder.Streaming());
  EXPECT_EQ(recorder.StreamError(), "");

  // A stroke held when the recording stops is written then.
  session->MouseDown(runtime::MouseButton::Left, 3, 3);
  recorder.Detach();
  EXPECT_EQ(onDisk(), recorder.Text());
  EXPECT_THAT(onDisk(), testing::EndsWith("press left 3 3\n"));

  ScriptRecorder other;
  try {
    other.StreamTo((dir / "missing" / "s.txt").string());
    FAIL() << "streamed into a missing folder";
  } catch (const ScriptError& error) {
    EXPECT_THAT(error.what(), StartsWith((dir / "missing" / "s.txt").string() + ": "));
  }
  EXPECT_FALSE(other.Streaming());
}

// Covers a save over an existing file, then two that must fail: one into a missing folder and one
// onto a path that is itself a folder.
TEST_F(ScriptRecorderTest, SaveReplacesTheFileWholeAndAFailedSaveNamesThePathAndLeavesNothing) {
  auto session = StartSession();
  ScriptRecorder recorder;
  recorder.Attach(*session);
  session->MouseMove(5, 6);
  const fs::path path = dir / "session.txt";
  std::ofstream(path) << "an older, longer script that must not survive in part\n";
  recorder.Save(path.string());
  std::ifstream file(path, std::ios::binary);
  std::ostringstream saved;
  saved << file.rdbuf();
  EXPECT_EQ(saved.str(), recorder.Text());
  // The four are the size, camera, enter and move lines; the leading comment is not an event.
  EXPECT_EQ(ReadEventScript(path.string()).events.size(), 4u);

  for (const fs::path& bad : {dir / "missing" / "s.txt", dir}) {
    try {
      recorder.Save(bad.string());
      FAIL() << "saved to " << bad;
    } catch (const ScriptError& error) {
      EXPECT_THAT(error.what(), StartsWith(bad.string() + ": "));
    }
  }
  // Looks at the whole folder, since a leftover from a failed save could have any name.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
  EXPECT_THAT(left, ElementsAre("session.txt")) << "no temporary file left behind";
}

// A wide view is saved and read back, then one side goes a single pixel past kMaxViewSide, the
// smallest size that must be refused.
TEST_F(ScriptRecorderTest, AViewAsWideAsSeveralScreensReplaysAndOneNoScriptCanSayIsNotSaved) {
  auto session = StartSession();
  session->Camera().Resize(16800, 700);
  ScriptRecorder recorder;
  recorder.Attach(*session);
  session->MouseMove(16000, 350);
  const fs::path wide = dir / "wide.txt";
  recorder.Save(wide.string());
  const EventScript script = ReadEventScript(wide.string());
  EXPECT_EQ(script.width, 16800);
  EXPECT_EQ(script.height, 700);

  session->Camera().Resize(kMaxViewSide + 1, 700);
  // The event makes the recorder take down the oversized view; shrinking the window afterwards
  // does not remove that line.
  session->MouseMove(1, 2);
  session->Camera().Resize(800, 600);  // back within the limit: the recording still says the large size
  session->MouseMove(3, 4);
  const fs::path tooWide = dir / "too_wide.txt";
  try {
    recorder.Save(tooWide.string());
    FAIL() << "saved a recording the runner refuses";
  } catch (const ScriptError& error) {
    EXPECT_EQ(std::string(error.what()), tooWide.string() + ": not written: the view was " +
                                             std::to_string(kMaxViewSide + 1) +
                                             "x700 pixels, larger than a script can replay (" +
                                             std::to_string(kMaxViewSide) + " a side at most)");
  }
  // Text() still returns the recording, and the parser refuses it too, so Save and the parser keep
  // the same limit.
  EXPECT_THROW(ParseEventScript(recorder.Text(), "too_wide.txt"), ScriptError) << "what the runner would say";
  // The refusal comes before anything appears at the target path.
  EXPECT_FALSE(fs::exists(tooWide));
}

}  // namespace
}  // namespace runtime
