// ToolSession: what a tool sees of its host through the real plug-in seam (the probe plug-in logs
// every callback with the event state it read).
#include "tool_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "host_api.h"
#include "mesh_generators.h"
#include "scene.h"

namespace runtime {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Returns copies of the texts alone, without the severities, so a result taken before a ClearLog
// or before further callbacks keeps what the log held at that moment. The redraw test relies on
// this when its listener saves the lines and then draws.
std::vector<std::string> LogLines() {
  std::vector<std::string> lines;
  for (const auto& entry : XSI::host::GetLog()) lines.push_back(entry.text);
  return lines;
}

// The event line the probe logs.
std::string Event(const std::string& name, int x, int y, const std::string& buttons = "L=0 M=0 R=0",
                  const std::string& modifiers = "shift=0 ctrl=0", unsigned key = 0) {
  // The result is compared as a whole line, so the order, the spacing and the key at the end must
  // match the probe's format exactly. The defaults stand for an idle event: Event("MouseMove", 7,
  // 8) gives "MouseMove x=7 y=8 L=0 M=0 R=0 shift=0 ctrl=0 key=0".
  return name + " x=" + std::to_string(x) + " y=" + std::to_string(y) + " " + buttons + " " + modifiers +
         " key=" + std::to_string(key);
}

// Gives each test a freshly loaded probe and a session that is built but not started, so a test
// can watch Start itself or call StartQuietly to skip past it.
class ToolSessionTest : public testing::Test {
 protected:
  void SetUp() override {
    XSI::host::ResetHost();
    plugin = std::make_unique<PluginLibrary>(PROBE_PLUGIN_PATH);
    session = std::make_unique<ToolSession>(*plugin, "Probe", ViewCamera());
  }
  void TearDown() override {
    // The session goes first because destroying a running one still calls Deactivate, Cleanup and
    // Term in the plug-in, which must be loaded for that. Resetting the host last also discards
    // the lines those callbacks log.
    session.reset();
    plugin.reset();
    XSI::host::ResetHost();
  }
  // Starts the tool and forgets the start-up lines.
  void StartQuietly() {
    // A failed ASSERT leaves only this helper, not the test that called it: the failure is
    // recorded, the log keeps its start-up lines and the test goes on with a session that is not
    // running.
    ASSERT_EQ(session->Start(), XSI::CStatus::OK);
    XSI::host::ClearLog();
  }

  // Declared before the session so that member destruction, which runs in reverse order, would
  // also release the session before the library it uses.
  std::unique_ptr<PluginLibrary> plugin;
  std::unique_ptr<ToolSession> session;
};

// Init logs a bare name, while Setup and Activate log event state too, which reads as all zeros
// because no pointer or key event has come yet.
TEST_F(ToolSessionTest, StartRunsInitSetupActivateAndRecordsTheViewRequests) {
  EXPECT_FALSE(session->IsRunning());
  EXPECT_EQ(session->Start(), XSI::CStatus::OK);
  EXPECT_TRUE(session->IsRunning());
  EXPECT_THAT(LogLines(), ElementsAre("Init", Event("Setup", 0, 0), Event("Activate", 0, 0)));
  EXPECT_NE(session->UserDataPointer(), nullptr);
  EXPECT_TRUE(session->Requests().cursorSet);
  EXPECT_EQ(session->Requests().cursor, XSI::siBrushCursor);
  EXPECT_EQ(session->Requests().toolDescription, "Probe\nLeft-button");
  EXPECT_EQ(session->Start(), XSI::CStatus::Fail) << "a running session does not start twice";
}

// The second End must be silent: ElementsAre accepts exactly these three lines, so a repeated
// Deactivate, Cleanup or Term would fail the match.
TEST_F(ToolSessionTest, EndRunsDeactivateCleanupTermOnceAndClearsTheState) {
  StartQuietly();
  session->End();
  session->End();
  EXPECT_FALSE(session->IsRunning());
  EXPECT_THAT(LogLines(), ElementsAre(Event("Deactivate", 0, 0), Event("Cleanup", 0, 0), "Term"));
  EXPECT_EQ(session->UserDataPointer(), nullptr);
}

// The probe is told to fail through the scene: a selected object named "fail_Setup" makes its
// Setup fail. Teardown runs in full whichever callback failed, so a tool gets Deactivate even when
// Activate was never reached. Both cases use the same session, which shows that a failed start
// leaves it able to try again.
TEST_F(ToolSessionTest, AToolThatCannotSetUpOrActivateIsEndedAndTheCallbackNamed) {
  struct Case {
    const char* event;
    std::vector<std::string> log;  // what the tool saw
  };
  const std::vector<Case> cases = {
      {"Setup", {"Init", Event("Setup", 0, 0), Event("Deactivate", 0, 0), Event("Cleanup", 0, 0), "Term"}},
      {"Activate",
       {"Init", Event("Setup", 0, 0), Event("Activate", 0, 0), Event("Deactivate", 0, 0),
        Event("Cleanup", 0, 0), "Term"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.event);
    XSI::host::ResetHost();
    scene::Scene& scene = XSI::host::GetScene();
    scene.SetSelection({scene.AddObject(std::string("fail_") + c.event, scene::MakeQuadGrid(2, 2, 1.0))});
    std::string failed;
    EXPECT_EQ(session->Start(&failed), XSI::CStatus::Fail);
    // The name reported is the full exported one, tool name and event joined by an underscore, as
    // in "Probe_Setup".
    EXPECT_EQ(failed, std::string("Probe_") + c.event);
    EXPECT_FALSE(session->IsRunning());
    EXPECT_EQ(session->UserDataPointer(), nullptr);
    EXPECT_EQ(LogLines(), c.log);
    // Nothing reaches a tool that did not start.
    XSI::host::ClearLog();
    EXPECT_EQ(session->MouseMove(1, 1), XSI::CStatus::Fail);
    EXPECT_THAT(LogLines(), IsEmpty());
  }
}

TEST_F(ToolSessionTest, EventsAfterEndReachNothingButCallStillDoes) {
  StartQuietly();
  session->End();
  XSI::host::ClearLog();
  EXPECT_EQ(session->MouseMove(1, 1), XSI::CStatus::Fail);
  EXPECT_EQ(session->KeyDown(9), XSI::CStatus::Fail);
  EXPECT_EQ(session->Draw(), XSI::CStatus::Fail);
  EXPECT_THAT(LogLines(), IsEmpty());
  // Call goes to the plug-in regardless; the tool itself finds no state.
  EXPECT_EQ(session->Call("MouseMove"), XSI::CStatus::Fail);
  EXPECT_EQ(session->Call("Term"), XSI::CStatus::Fail);
  // Fail is also the answer for a callback that does not exist, so the status alone does not tell
  // a missing export from a tool that refused.
  EXPECT_EQ(session->Call("NoSuchEvent"), XSI::CStatus::Fail);
}

// The log belongs to the host, so it can still be read after the session is gone. The plug-in is
// still loaded here, and the reset in TearDown then finds an empty pointer.
TEST_F(ToolSessionTest, DestroyingARunningSessionEndsTheTool) {
  StartQuietly();
  session.reset();
  EXPECT_THAT(LogLines(), ElementsAre(Event("Deactivate", 0, 0), Event("Cleanup", 0, 0), "Term"));
}

// MouseEnter comes once, before whichever pointer event is first, at that event's position.
struct FirstEvent {
  const char* name;
  std::function<void(ToolSession&)> send;
  std::string expected;
  std::string buttonsAfter;  // a press leaves its button held
};

// The parameter is only an index into the table inside the test. That table, the range 0 to 4 (4
// excluded) and the names in FirstEventName must keep the same length and order, or a case runs
// under the wrong name or reads past the end.
class FirstPointerEventTest : public ToolSessionTest, public testing::WithParamInterface<int> {};

TEST_P(FirstPointerEventTest, MouseEnterComesOnceBeforeTheFirstPointerEvent) {
  const std::vector<FirstEvent> cases = {
      {"move", [](ToolSession& s) { s.MouseMove(7, 8); }, Event("MouseMove", 7, 8), "L=0 M=0 R=0"},
      {"press", [](ToolSession& s) { s.MouseDown(MouseButton::Left, 7, 8); },
       Event("MouseDown", 7, 8, "L=1 M=0 R=0"), "L=1 M=0 R=0"},
      {"drag", [](ToolSession& s) { s.MouseDrag(7, 8); }, Event("MouseDrag", 7, 8), "L=0 M=0 R=0"},
      {"release", [](ToolSession& s) { s.MouseUp(7, 8); }, Event("MouseUp", 7, 8), "L=0 M=0 R=0"},
  };
  const FirstEvent& first = cases[GetParam()];
  SCOPED_TRACE(first.name);
  StartQuietly();
  session->KeyDown(32);  // keys are not pointer events
  first.send(*session);
  // This second move shows two things at once: that MouseEnter is not repeated, and which buttons
  // the first event left held.
  session->MouseMove(9, 9);
  std::vector<std::string> lines = LogLines();
  // The probe follows a drag with a line giving its world ray. Dropping those lines lets one
  // expected list serve all four cases. Searching backwards from position 0 can match only at the
  // start, so this is a prefix test.
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("ray ", 0) == 0; }),
              lines.end());
  EXPECT_THAT(lines, ElementsAre(Event("KeyDown", 0, 0, "L=0 M=0 R=0", "shift=0 ctrl=0", 32),
                                 Event("MouseEnter", 7, 8), first.expected,
                                 Event("MouseMove", 9, 9, first.buttonsAfter)));
}

std::string FirstEventName(const testing::TestParamInfo<int>& info) {
  static const char* const kNames[] = {"Move", "Press", "Drag", "Release"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(EachKind, FirstPointerEventTest, testing::Range(0, 4), FirstEventName);

// Whether the pointer has entered is remembered per started instance, not per session object: the
// move at 1,1 uses up the first MouseEnter, and End followed by Start makes the next one due.
TEST_F(ToolSessionTest, MouseEnterComesAgainForANewInstance) {
  StartQuietly();
  session->MouseMove(1, 1);
  session->End();
  ASSERT_EQ(session->Start(), XSI::CStatus::OK);
  XSI::host::ClearLog();
  session->MouseMove(2, 2);
  EXPECT_THAT(LogLines(), ElementsAre(Event("MouseEnter", 2, 2), Event("MouseMove", 2, 2)));
}

struct ButtonCase {
  const char* name;
  MouseButton button;
  // The button text expected in both the press line and the release line.
  std::string down;
};

class ReleasedButtonTest : public ToolSessionTest, public testing::WithParamInterface<ButtonCase> {};

// The button is cleared only after the MouseUp callback has run. For Middle, the press at 10,20
// and the release at 11,21 both read M=1, and the move at 12,22 reads M=0.
TEST_P(ReleasedButtonTest, MouseUpSeesTheReleasedButtonDownAndLaterEventsDoNot) {
  StartQuietly();
  // Uses up the MouseEnter that would otherwise come before the press in the log.
  session->MouseMove(1, 1);
  XSI::host::ClearLog();
  session->MouseDown(GetParam().button, 10, 20);
  session->MouseUp(11, 21);
  session->MouseMove(12, 22);
  std::vector<std::string> lines = LogLines();
  // A right press also fills the menu; only the pointer events matter here.
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("Menu", 0) == 0; }),
              lines.end());
  EXPECT_THAT(lines, ElementsAre(Event("MouseDown", 10, 20, GetParam().down),
                                 Event("MouseUp", 11, 21, GetParam().down), Event("MouseMove", 12, 22)));
}

INSTANTIATE_TEST_SUITE_P(EachButton, ReleasedButtonTest,
                         testing::Values(ButtonCase{"Left", MouseButton::Left, "L=1 M=0 R=0"},
                                         ButtonCase{"Middle", MouseButton::Middle, "L=0 M=1 R=0"},
                                         ButtonCase{"Right", MouseButton::Right, "L=0 M=0 R=1"}),
                         [](const testing::TestParamInfo<ButtonCase>& info) { return std::string(info.param.name); });

// The braces give shift first, then ctrl. MouseUp takes no modifiers, so it reads those of the
// last drag, shift=0 ctrl=1. The drag at 9,9 passes none and finds the left button released, so
// its line is the idle one.
TEST_F(ToolSessionTest, ModifiersAndButtonsReachPressAndDragAndEndWithTheRelease) {
  StartQuietly();
  session->MouseMove(0, 0);
  XSI::host::ClearLog();
  session->MouseDown(MouseButton::Left, 1, 2, {true, false});
  session->MouseDrag(3, 4, {true, true});
  session->MouseDrag(5, 6, {false, true});
  session->MouseUp(7, 8);
  session->MouseDrag(9, 9);
  std::vector<std::string> lines = LogLines();
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const std::string& l) { return l.rfind("ray ", 0) == 0; }),
              lines.end());
  EXPECT_THAT(lines,
              ElementsAre(Event("MouseDown", 1, 2, "L=1 M=0 R=0", "shift=1 ctrl=0"),
                          Event("MouseDrag", 3, 4, "L=1 M=0 R=0", "shift=1 ctrl=1"),
                          Event("MouseDrag", 5, 6, "L=1 M=0 R=0", "shift=0 ctrl=1"),
                          Event("MouseUp", 7, 8, "L=1 M=0 R=0", "shift=0 ctrl=1"), Event("MouseDrag", 9, 9)));
}

// The moves after the keys read key=0, so the code 9 does not linger into pointer events. The key
// lines show position 0,0 because no pointer event has set one yet.
TEST_F(ToolSessionTest, KeyCodeReadsOnlyDuringItsKeyEvents) {
  StartQuietly();
  session->KeyDown(9);
  session->KeyUp(9);
  session->MouseMove(0, 0);
  EXPECT_THAT(LogLines(), ElementsAre(Event("KeyDown", 0, 0, "L=0 M=0 R=0", "shift=0 ctrl=0", 9),
                                      Event("KeyUp", 0, 0, "L=0 M=0 R=0", "shift=0 ctrl=0", 9),
                                      Event("MouseEnter", 0, 0), Event("MouseMove", 0, 0)));
}

TEST_F(ToolSessionTest, TheToolsWorldRayIsTheCamerasRayThroughThePointer) {
  ViewCamera camera(ViewCameraOptions{640, 480, 40.0});
  camera.Frame({1, 2, 3}, 5);
  camera.SetOrbit(30, -20);
  // A second session on the same library, beside the fixture's own, which is never started here.
  // Being local, it ends the tool before TearDown unloads the plug-in.
  ToolSession framed(*plugin, "Probe", camera);
  ASSERT_EQ(framed.Start(), XSI::CStatus::OK);
  framed.MouseMove(0, 0);
  XSI::host::ClearLog();
  framed.MouseDrag(100, 400);

  scene::Vec3 origin;
  scene::Vec3 direction;
  camera.WorldRay(100, 400, origin, direction);
  double got[6] = {};
  // The earlier move took the MouseEnter, so the drag leaves exactly two entries: the event line
  // and then the ray. Requiring all six numbers to parse keeps the zeros in got from being
  // compared as if they had been read.
  ASSERT_EQ(XSI::host::GetLog().size(), 2u);
  ASSERT_EQ(std::sscanf(XSI::host::GetLog()[1].text.c_str(), "ray %lf %lf %lf %lf %lf %lf", &got[0], &got[1],
                        &got[2], &got[3], &got[4], &got[5]),
            6);
  // Compared without a tolerance, so the probe must print enough digits for each double to survive
  // the trip through text.
  EXPECT_EQ(got[0], origin.x);
  EXPECT_EQ(got[1], origin.y);
  EXPECT_EQ(got[2], origin.z);
  EXPECT_EQ(got[3], direction.x);
  EXPECT_EQ(got[4], direction.y);
  EXPECT_EQ(got[5], direction.z);
}

TEST_F(ToolSessionTest, RedrawIsCountedAndTheListenerRunsAfterTheCallbackReturns) {
  StartQuietly();
  std::vector<std::string> seenByListener;
  // The lines are saved before Draw adds its own, so they show that MouseMove had already logged
  // when the listener ran. Draw asks for no redraw itself, as the count of 1 below confirms; if it
  // did, the listener could be entered again from within.
  session->SetRedrawListener([&] {
    seenByListener = LogLines();
    session->Draw();  // a front end draws from here; the tool is not inside a callback now
  });
  session->MouseMove(4, 5);
  EXPECT_EQ(session->Requests().redraws, 1);
  EXPECT_THAT(seenByListener, ElementsAre(Event("MouseEnter", 4, 5), Event("MouseMove", 4, 5)));
  EXPECT_EQ(LogLines().back(), "Draw active=1 navigating=0");

  session->MouseDown(MouseButton::Left, 4, 5);  // no redraw asked
  EXPECT_EQ(session->Requests().redraws, 1);
  session->MouseMove(6, 6);
  EXPECT_EQ(session->Requests().redraws, 2);
}

// The view flags are written straight into the session's event state, and the tool reads them from
// there during Draw.
TEST_F(ToolSessionTest, DrawReportsTheViewStateTheFrontEndSet) {
  StartQuietly();
  session->EventState().navigating = true;
  session->EventState().activeView = false;
  EXPECT_EQ(session->Draw(), XSI::CStatus::OK);
  EXPECT_THAT(LogLines(), ElementsAre("Draw active=0 navigating=1"));
}

TEST_F(ToolSessionTest, RightPressFillsTheMenuThroughMenuInitWithTheMenuAsSource) {
  StartQuietly();
  session->MouseMove(3, 3);
  // False is a different answer from Fail, which a right press gives when the plug-in has no
  // handler for it, as the minimal plug-in shows.
  EXPECT_EQ(session->MouseDown(MouseButton::Right, 3, 3), XSI::CStatus::False);
  session->MouseUp(3, 3);
  EXPECT_EQ(session->Requests().contextMenus, 1);
  EXPECT_THAT(LogLines(), testing::Contains("MenuInit source=menu"));

  // The separator takes a place of its own in the list, so "Missing" is at index 2, not 1. The
  // menu is still open although the button was released.
  const auto& menu = session->OpenMenu();
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].label, "Pick");
  EXPECT_EQ(menu[0].callback, "Probe_Pick");
  EXPECT_TRUE(menu[0].checked);
  EXPECT_TRUE(menu[1].separator);
  EXPECT_EQ(menu[2].label, "Missing");
  EXPECT_FALSE(menu[2].checked);
  EXPECT_EQ(menu[3].label, "Leave");

  // The source is the menu only while MenuInit runs.
  XSI::host::ClearLog();
  session->Call("MenuInit");
  EXPECT_THAT(LogLines(), ElementsAre("MenuInit source=none"));

  // Pressing elsewhere closes it without choosing anything.
  session->MouseDown(MouseButton::Left, 9, 9);
  EXPECT_TRUE(session->OpenMenu().empty());
}

// A label that matches nothing leaves the menu open, so another choice can follow. A match closes
// it, which is why the second "Pick" is refused.
TEST_F(ToolSessionTest, ChoosingAnEntryCallsItsCallbackByNameAndClosesTheMenu) {
  StartQuietly();
  session->MouseDown(MouseButton::Right, 3, 3);
  XSI::host::ClearLog();
  EXPECT_FALSE(session->ChooseMenuEntry("Nope"));
  EXPECT_FALSE(session->ChooseMenuEntry(""));  // the separator is not an entry one can choose
  EXPECT_FALSE(session->OpenMenu().empty());
  EXPECT_TRUE(session->ChooseMenuEntry("Pick"));
  EXPECT_THAT(LogLines(), ElementsAre("Pick"));
  EXPECT_TRUE(session->OpenMenu().empty());
  EXPECT_FALSE(session->ChooseMenuEntry("Pick"));
}

TEST_F(ToolSessionTest, AnEntryNamingAnUnexportedCallbackLogsOneWarningAndNothingElse) {
  StartQuietly();
  session->MouseDown(MouseButton::Right, 3, 3);
  session->MouseUp(3, 3);
  XSI::host::ClearLog();
  // True means that the entry was found and the menu closed, not that a callback ran. The only
  // sign of the missing export is the warning, which carries both the callback's name and the
  // quoted label.
  EXPECT_TRUE(session->ChooseMenuEntry("Missing"));
  const auto& log = XSI::host::GetLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].severity, XSI::siWarningMsg);
  EXPECT_THAT(log[0].text, HasSubstr("Probe_Missing"));
  EXPECT_THAT(log[0].text, HasSubstr("\"Missing\""));
  EXPECT_TRUE(session->IsRunning());
  EXPECT_NE(session->UserDataPointer(), nullptr);
}

// The tool asks to exit from inside its own callback, and the session waits for that callback to
// return before tearing down. The asking line therefore comes first, followed by the usual three.
// The exit request can still be read after the instance has ended.
TEST_F(ToolSessionTest, ExitToolEndsTheInstanceRightAfterTheAskingCallback) {
  struct ExitCase {
    const char* name;
    std::function<void(ToolSession&)> ask;
    std::string askingLine;
  };
  const std::vector<ExitCase> cases = {
      {"key", [](ToolSession& s) { s.KeyDown(27); },
       Event("KeyDown", 0, 0, "L=0 M=0 R=0", "shift=0 ctrl=0", 27)},
      {"menu entry",
       [](ToolSession& s) {
         s.MouseDown(MouseButton::Right, 0, 0);
         s.MouseUp(0, 0);
         // The press and release log lines of their own, so this case clears the log again to
         // leave only what the choice causes.
         XSI::host::ClearLog();
         s.ChooseMenuEntry("Leave");
       },
       "Leave"},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each case; it is destroyed at the end of the pass, while the fixture's
    // library is still loaded.
    ToolSession exiting(*plugin, "Probe", ViewCamera());
    ASSERT_EQ(exiting.Start(), XSI::CStatus::OK);
    exiting.MouseMove(0, 0);
    XSI::host::ClearLog();
    c.ask(exiting);
    EXPECT_FALSE(exiting.IsRunning());
    EXPECT_TRUE(exiting.Requests().exitRequested);
    EXPECT_EQ(exiting.UserDataPointer(), nullptr);
    // KeyUp never comes: the tool ended in KeyDown.
    EXPECT_EQ(exiting.KeyUp(27), XSI::CStatus::Fail);
    EXPECT_THAT(LogLines(),
                ElementsAre(c.askingLine, Event("Deactivate", 0, 0), Event("Cleanup", 0, 0), "Term"));
  }
}

// Start succeeds without a Setup callback, yet asking for Setup by name through Call gives Fail:
// lacking a callback is no error in the life cycle, only when it is requested directly.
TEST(ToolSessionMinimalTest, CallbacksThePluginLacksAreSkipped) {
  XSI::host::ResetHost();
  PluginLibrary plugin(MINIMAL_PLUGIN_PATH);
  {
    ToolSession session(plugin, "Mini", ViewCamera());
    ASSERT_EQ(session.Start(), XSI::CStatus::OK);
    EXPECT_TRUE(session.IsRunning());
    EXPECT_EQ(session.MouseDown(MouseButton::Right, 1, 2), XSI::CStatus::Fail);
    EXPECT_TRUE(session.OpenMenu().empty());
    EXPECT_EQ(session.MouseMove(1, 2), XSI::CStatus::OK);
    EXPECT_EQ(session.KeyDown(9), XSI::CStatus::Fail);
    EXPECT_EQ(session.Draw(), XSI::CStatus::Fail);
    EXPECT_EQ(session.Call("Setup"), XSI::CStatus::Fail);
    session.End();
    EXPECT_FALSE(session.IsRunning());
  }
  std::vector<std::string> lines = LogLines();
  // Exactly three lines, from Init, the move and Term, so the skipped callbacks leave no warnings
  // behind, unlike a menu entry whose callback is not exported.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr("Mini_Init"));
  EXPECT_THAT(lines[1], testing::EndsWith(" 1,2"));
  EXPECT_THAT(lines[2], HasSubstr("Mini_Term"));
  XSI::host::ResetHost();
}

}  // namespace
}  // namespace runtime
