// The sculpting window's logic with the built plug-in behind it: routing, navigation, the
// context menu, undo and redo, files, and the recorded session replayed by the runner.
#include "view_logic.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "instance/brush_state.h"
#include "mesh_generators.h"
#include "obj_io.h"
#include "recovery_file.h"
#include "view_camera.h"

namespace {

namespace fs = std::filesystem;
using dabwright_view::ConfirmChoice;
using dabwright_view::InputEvent;
using dabwright_view::KeyModifiers;
using dabwright_view::PendingAction;
using dabwright_view::PointerButton;
using dabwright_view::PointerOwner;
using dabwright_view::UiCapture;
using dabwright_view::ViewLogic;
using dabwright_view::ViewOptions;
using ::testing::HasSubstr;
using ::testing::Not;

// The view's centre is pixel (320, 240). Expected script lines below spell such pixels out, for
// instance "release 350 240" for a release at kCx + 30, so a change of size here means changing
// those strings too.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kCx = kWidth / 2;
constexpr int kCy = kHeight / 2;

InputEvent Move(double x, double y, KeyModifiers modifiers = {}) {
  InputEvent event;
  event.kind = InputEvent::Kind::Move;
  event.x = x;
  event.y = y;
  event.modifiers = modifiers;
  return event;
}

InputEvent Press(PointerButton button, double x, double y, KeyModifiers modifiers = {}) {
  InputEvent event = Move(x, y, modifiers);
  event.kind = InputEvent::Kind::Press;
  event.button = button;
  return event;
}

// Takes no modifiers, so an Alt navigation built from these helpers ends with a release that no
// longer carries Alt. The button's owner, settled at the press, has to decide what the release
// means.
InputEvent Release(PointerButton button, double x, double y) {
  InputEvent event = Move(x, y);
  event.kind = InputEvent::Kind::Release;
  event.button = button;
  return event;
}

InputEvent Key(unsigned code, KeyModifiers modifiers = {}, bool down = true) {
  InputEvent event;
  event.kind = down ? InputEvent::Kind::KeyDown : InputEvent::Kind::KeyUp;
  event.key = code;
  event.modifiers = modifiers;
  return event;
}

InputEvent Simple(InputEvent::Kind kind) {
  InputEvent event;
  event.kind = kind;
  return event;
}

// The order of the flags is shift, control, alt; a routing case with only the first one set
// expects "shift" in the tool's lines.
const KeyModifiers kAlt{false, false, true};
const KeyModifiers kCtrl{false, true, false};
const KeyModifiers kCtrlShift{true, true, false};
// The flags say what the panels hold: the pointer, the keyboard, a text field being typed in, and,
// fourth where it is given, an open menu of their own.
const UiCapture kOverPanel{true, false, false};

// A newline at the very end adds no empty line, but an unfinished last line does count. The
// killed-session test uses this: its newline count equals the number of lines only if the last
// line is whole.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// The lines the recorder wrote for events the tool received (not comments, size or camera).
std::vector<std::string> ToolLines(const ViewLogic& logic) {
  std::vector<std::string> lines;
  for (const std::string& line : Lines(logic.Document().Recorder().Text())) {
    // The header and the view are dropped by their prefixes. A "scale" line is not, so comparisons
    // of the whole list suit sessions opened without a scale.
    if (line.empty() || line[0] == '#' || line.rfind("size", 0) == 0 || line.rfind("camera", 0) == 0)
      continue;
    lines.push_back(line);
  }
  return lines;
}

// Bit-for-bit equality of two position arrays, naming the first point that differs.
testing::AssertionResult SamePositions(const std::vector<scene::Vec3>& actual,
                                       const std::vector<scene::Vec3>& expected) {
  // Sizes are compared first because the loop below indexes expected by the positions of actual.
  if (actual.size() != expected.size()) {
    return testing::AssertionFailure() << actual.size() << " points, expected " << expected.size();
  }
  std::size_t differing = 0;
  std::size_t first = 0;
  double largest = 0.0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (actual[i] == expected[i]) continue;
    // The counter is raised on each difference, and its old value of 0 marks the first one, whose
    // index is kept for the message.
    if (differing++ == 0) first = i;
    largest = std::max(largest, scene::Length(actual[i] - expected[i]));
  }
  if (differing == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << differing << " of " << actual.size()
                                     << " points differ, the first is point " << first << ", by up to "
                                     << largest;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Gives each test a folder of its own with ball.obj, an icosphere of radius 10 around the origin,
// and drives a ViewLogic through the same events the window would send. Nothing is opened by
// SetUp: a test calls Open or Start first, since the helpers below use logic without checking it.
class ViewLogicTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's final name over the six X characters in place, so it needs a
    // string it may change; the result is then read from the same string.
    std::string pattern = (fs::path(testing::TempDir()) / "dabwright_view_XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    meshPath = (dir / "ball.obj").string();
    scene::WriteObj(*scene::MakeIcosphere(10.0, 3), meshPath);
  }
  void TearDown() override {
    // The logic goes first, while the folder that holds its mesh, recording and recovery file
    // still exists. The removal takes an error code so that a failed clean-up does not throw out
    // of TearDown.
    logic.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // The window's options for a mesh with the built plug-in, for a test to adjust.
  ViewOptions Options(const std::string& mesh) const {
    ViewOptions options;
    options.meshPath = mesh;
    options.pluginPath = DABWRIGHT_PLUGIN_PATH;
    options.width = kWidth;
    options.height = kHeight;
    return options;
  }
  ViewLogic& Start(const ViewOptions& options) {
    // The new object is built before the assignment destroys the old one, so for a moment both
    // exist. Tests that need the former session fully gone, such as those that start again on a
    // recovery file, call logic.reset() before this.
    logic = std::make_unique<ViewLogic>(options);
    logic->Start();
    return *logic;
  }
  // The default budget is 1 GiB, far above what these small strokes need, so steps are dropped
  // only in a test that passes a smaller one.
  ViewLogic& Open(const std::string& mesh, std::size_t budget = std::size_t{1} << 30) {
    ViewOptions options = Options(mesh);
    options.historyBudgetBytes = budget;
    return Start(options);
  }
  ViewLogic& Open() { return Open(meshPath); }

  // A hover, then a plain left stroke of the given steps, as the window delivers one.
  void Stroke(int x0, int y0, int x1, int y1, int steps = 8, KeyModifiers modifiers = {}) {
    // The hover lets the tool sample the surface where the press will come. It carries no
    // modifiers, even when the stroke does.
    logic->Handle(Move(x0, y0));
    logic->Handle(Press(PointerButton::Left, x0, y0, modifiers));
    for (int i = 1; i <= steps; ++i) {
      // Multiplies before dividing, in whole pixels: from 280 to 360 in 12 steps the first move is
      // at 280 + 80 / 12 = 286, and the last, with i equal to steps, lands exactly on the end
      // point. Dividing first would lose the remainder at each step.
      logic->Handle(Move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps, modifiers));
    }
    logic->Handle(Release(PointerButton::Left, x1, y1));
  }

  // The same stroke pressed where the pointer already is, with no move before the press.
  void StrokeWithoutHover(int x0, int y0, int x1, int y1, int steps = 12) {
    // The tool has had no move at this pixel, so a dab in the right place depends on the router
    // supplying the sample itself. Compare the result with that of Stroke to see whether it did.
    logic->Handle(Press(PointerButton::Left, x0, y0));
    for (int i = 1; i <= steps; ++i)
      logic->Handle(Move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps));
    logic->Handle(Release(PointerButton::Left, x1, y1));
  }

  void Orbit(int dx, int dy) {
    // The press is at the centre of the view whatever the drag, so two sessions that orbit by the
    // same amounts from the same view turn about the same point and end with the same camera.
    logic->Handle(Press(PointerButton::Left, kCx, kCy, kAlt));
    logic->Handle(Move(kCx + dx, kCy + dy, kAlt));
    logic->Handle(Release(PointerButton::Left, kCx + dx, kCy + dy));
  }

  void RightClick(int x, int y) {
    logic->Handle(Move(x, y));
    logic->Handle(Press(PointerButton::Right, x, y));
    logic->Handle(Release(PointerButton::Right, x, y));
  }

  // Returns a reference to the live mesh, which later strokes change and which goes away with the
  // logic. A test that wants the shape as it was must copy it into a vector, as they do with
  // "before" and "sculpted".
  const std::vector<scene::Vec3>& Positions() const { return logic->Document().Target()->mesh->Positions(); }

  fs::path dir;
  std::string meshPath;
  std::unique_ptr<ViewLogic> logic;
};

// ------------------------------------------------------------------ routing

struct RoutingCase {
  // Becomes the last part of the test's name, so it may hold letters and digits but no spaces.
  const char* name;
  std::vector<std::pair<InputEvent, UiCapture>> events;
  std::vector<std::string> toolLines;  // what the tool must have received, in order
};

class ViewLogicRoutingTest : public ViewLogicTest, public testing::WithParamInterface<RoutingCase> {};

TEST_P(ViewLogicRoutingTest, DeliversExactlyTheEventsMeantForTheTool) {
  Open();
  // The panel state is given per event, so a case can move the pointer from the view to a panel in
  // the middle of a drag.
  for (const auto& [event, capture] : GetParam().events) logic->Handle(event, capture);
  EXPECT_EQ(ToolLines(*logic), GetParam().toolLines);
}

const UiCapture kView{};
const UiCapture kKeyboardToPanel{false, true, false};
const UiCapture kTyping{false, true, true};

// The first case pins the rounding to whole pixels: 10.4 and 20.6 become 10 and 21. Two rules run
// through the others: the place of the press decides who gets the whole drag, wherever it goes
// afterwards, and "enter" is sent again when the pointer returns after leaving the window or
// crossing a panel. "key 9" is the Tab key. An empty list means that the tool received nothing at
// all.
INSTANTIATE_TEST_SUITE_P(
    Cases, ViewLogicRoutingTest,
    testing::Values(
        RoutingCase{"MoveOverViewEntersThenMoves", {{Move(10.4, 20.6), kView}}, {"enter", "move 10 21"}},
        RoutingCase{"MoveOverPanelReachesNothing", {{Move(10, 20), kOverPanel}}, {}},
        RoutingCase{"PressOnPanelKeepsItsDragAndReleaseFromTheTool",
                    {{Press(PointerButton::Left, 5, 5), kOverPanel},
                     {Move(kCx, kCy), kView},
                     {Release(PointerButton::Left, kCx, kCy), kView}},
                    {}},
        RoutingCase{
            "DragStartedInViewStaysWithTheToolOverAPanel",
            {{Move(kCx, kCy), kView},
             {Press(PointerButton::Left, kCx, kCy, KeyModifiers{true, false, false}), kView},
             {Move(kCx + 5, kCy, KeyModifiers{true, false, false}), kOverPanel},
             {Release(PointerButton::Left, kCx + 5, kCy), kOverPanel}},
            {"enter", "move 320 240", "press left 320 240 shift", "drag 325 240 shift", "release 325 240"}},
        RoutingCase{"LeavingAndComingBackSendsMouseEnterAgain",
                    {{Move(1, 1), kView},
                     {Simple(InputEvent::Kind::Leave), kView},
                     {Move(2, 2), kView},
                     {Move(3, 3), kOverPanel},
                     {Move(4, 4), kView}},
                    {"enter", "move 1 1", "enter", "move 2 2", "enter", "move 4 4"}},
        RoutingCase{"KeysReachTheToolOnlyWhileTheViewHasTheKeyboard",
                    {{Key(dabwright_view::kKeyTab), kView},
                     {Key(dabwright_view::kKeySpace), kKeyboardToPanel},
                     {Key(dabwright_view::kKeyEnter), kTyping}},
                    {"key 9"}},
        RoutingCase{"EscapeClosingAPanelMenuStaysWithTheHostAndTheNextStrokeReachesTheTool",
                    {{Key(dabwright_view::kKeyEscape), UiCapture{true, false, false, true}},
                     {Key(dabwright_view::kKeyEscape, {}, false), kView},
                     {Move(kCx, kCy), kView},
                     {Press(PointerButton::Left, kCx, kCy), kView},
                     {Move(kCx + 4, kCy), kView},
                     {Release(PointerButton::Left, kCx + 4, kCy), kView}},
                    {"enter", "move 320 240", "press left 320 240", "drag 324 240", "release 324 240"}},
        RoutingCase{"KeysWaitWhileTheWindowIsUnfocused",
                    {{[] {
                        // A lambda called on the spot, because the focus flag has no helper of its
                        // own and has to be set inside the braced list.
                        InputEvent e = Simple(InputEvent::Kind::Focus);
                        e.focused = false;
                        return e;
                      }(),
                      kView},
                     {Key(dabwright_view::kKeyTab), kView}},
                    {}},
        RoutingCase{"HostShortcutsNeverReachTheTool",
                    {{Key('F'), kView},
                     {Key('B'), kView},
                     {Key('Z', kCtrl), kView},
                     {Key('Z', kCtrlShift), kView},
                     {Key('Y', kCtrl), kView},
                     {Key(dabwright_view::kKeyF1), kView},
                     {Key(dabwright_view::kKeyF1), kView},
                     {Key('F', {}, false), kView}},
                    {}},
        RoutingCase{"NavigationNeverReachesTheTool",
                    {{Press(PointerButton::Left, kCx, kCy, kAlt), kView},
                     {Move(kCx + 30, kCy + 10, kAlt), kView},
                     {Release(PointerButton::Left, kCx + 30, kCy + 10), kView},
                     {Press(PointerButton::Middle, kCx, kCy), kView},
                     {Move(kCx - 20, kCy), kView},
                     {Release(PointerButton::Middle, kCx - 20, kCy), kView},
                     {Press(PointerButton::Middle, kCx, kCy, kAlt), kView},
                     {Move(kCx, kCy + 20, kAlt), kView},
                     {Release(PointerButton::Middle, kCx, kCy + 20), kView},
                     {[] {
                        // The wheel moves the camera, so like the drags before it this must leave
                        // no line for the tool.
                        InputEvent e = Simple(InputEvent::Kind::Scroll);
                        e.scroll = 2.0;
                        return e;
                      }(),
                      kView}},
                    {}}),
    [](const testing::TestParamInfo<RoutingCase>& info) { return std::string(info.param.name); });

// Checks the camera arithmetic of each kind of navigation in turn, each against the pose the one
// before it left, and at the end that none of it touched the mesh or its history. The order
// matters, since the final F must undo the sum of all the moves.
TEST_F(ViewLogicTest, NavigationMovesTheCameraAndReportsNavigatingUntilRelease) {
  Open();
  const std::vector<scene::Vec3> before = Positions();
  const runtime::CameraPose start = logic->Document().Camera().Pose();

  logic->Handle(Press(PointerButton::Left, kCx, kCy, kAlt));
  // 25 pixels right and 10 up. Both angles fall by the pixels times the router's factor: azimuth
  // by 25 of them, elevation by 10, because y grows downwards and the move is -10.
  logic->Handle(Move(kCx + 25, kCy - 10, kAlt));
  EXPECT_TRUE(logic->Document().Session().EventState().navigating);
  EXPECT_EQ(logic->Router().Owner(), PointerOwner::Orbit);
  logic->Handle(Release(PointerButton::Left, kCx + 25, kCy - 10));
  EXPECT_FALSE(logic->Document().Session().EventState().navigating);
  const runtime::CameraPose orbited = logic->Document().Camera().Pose();
  EXPECT_DOUBLE_EQ(orbited.azimuthDegrees,
                   start.azimuthDegrees - 25 * dabwright_view::PointerRouter::kOrbitDegreesPerPixel);
  EXPECT_DOUBLE_EQ(orbited.elevationDegrees,
                   start.elevationDegrees - 10 * dabwright_view::PointerRouter::kOrbitDegreesPerPixel);

  // Panning keeps the distance and moves the target across the view.
  logic->Handle(Press(PointerButton::Middle, kCx, kCy));
  EXPECT_TRUE(logic->Document().Session().EventState().navigating);
  logic->Handle(Move(kCx + 40, kCy));
  logic->Handle(Release(PointerButton::Middle, kCx + 40, kCy));
  const runtime::CameraPose panned = logic->Document().Camera().Pose();
  EXPECT_DOUBLE_EQ(panned.distance, orbited.distance);
  EXPECT_GT(scene::Length(panned.target - orbited.target), 0.0);
  // A dot product of 0 with the viewing direction means that the target slid across the view,
  // neither nearer nor farther.
  EXPECT_NEAR(scene::Dot(panned.target - orbited.target, logic->Document().Camera().Forward()), 0.0, 1e-12);

  InputEvent wheel = Simple(InputEvent::Kind::Scroll);
  wheel.scroll = 1.0;
  logic->Handle(wheel);
  EXPECT_DOUBLE_EQ(logic->Document().Camera().Pose().distance,
                   panned.distance * dabwright_view::PointerRouter::kDollyPerNotch);

  // F frames the mesh exactly as the start-up did.
  logic->Handle(Key('F'));
  // The poses are compared for equality, not closeness: framing has to compute the pose from the
  // mesh afresh, without adding to the navigated one.
  EXPECT_EQ(logic->Document().Camera().Pose(), start);

  EXPECT_TRUE(SamePositions(Positions(), before));
  EXPECT_EQ(logic->Document().History().UndoCount(), 0u);
}

// The button is still down when the file is dropped and its release is never sent, so opening has
// to give up the orbit by itself. Otherwise the router would go on treating later moves as
// navigation, and the stroke at the end would sculpt nothing.
TEST_F(ViewLogicTest, OpeningAMeshMidNavigationEndsTheNavigation) {
  Open();
  logic->Handle(Press(PointerButton::Left, kCx, kCy, kAlt));
  ASSERT_TRUE(logic->Document().Session().EventState().navigating);
  InputEvent drop = Simple(InputEvent::Kind::Drop);
  drop.paths = {meshPath};
  // Nothing has been sculpted yet, so the drop opens the file at once without asking.
  logic->Handle(drop);
  EXPECT_EQ(logic->Router().Owner(), PointerOwner::None);
  EXPECT_FALSE(logic->Document().Session().EventState().navigating);
  const std::vector<scene::Vec3> before = Positions();
  Stroke(kCx - 20, kCy, kCx + 20, kCy);
  EXPECT_FALSE(SamePositions(Positions(), before));
}

TEST_F(ViewLogicTest, NavigatedCameraStillSculptsWhatThePointerShows) {
  Open();
  logic->Handle(Press(PointerButton::Left, kCx, kCy, kAlt));
  logic->Handle(Move(kCx + 100, kCy + 60, kAlt));
  logic->Handle(Release(PointerButton::Left, kCx + 100, kCy + 60));
  InputEvent wheel = Simple(InputEvent::Kind::Scroll);
  wheel.scroll = 3.0;
  logic->Handle(wheel);
  const std::vector<scene::Vec3> before = Positions();
  Stroke(kCx - 20, kCy, kCx + 20, kCy);
  EXPECT_FALSE(SamePositions(Positions(), before));
  // The clipping planes still hold the whole mesh.
  const runtime::CameraPose pose = logic->Document().Camera().Pose();
  // The distances of both planes are measured from the eye. The wheel has just brought the eye
  // closer, so planes kept from the opening view could cut into the ball.
  EXPECT_LT(pose.nearPlane, pose.distance - 1.0);
  EXPECT_GT(pose.farPlane, pose.distance + 1.0);
}

// ------------------------------------------------------------------ context menu

TEST_F(ViewLogicTest, RightPressShowsTheToolsMenuAtThePointerInItsOrder) {
  Open();
  RightClick(200, 150);
  const dabwright_view::ContextMenu& menu = logic->Router().Menu();
  ASSERT_TRUE(menu.open);
  EXPECT_EQ(menu.x, 200);
  EXPECT_EQ(menu.y, 150);
  // The separator counts as an entry, which is why two modes and the exit make four.
  ASSERT_EQ(menu.entries.size(), 4u);
  EXPECT_EQ(menu.entries[0].label, "Push");
  EXPECT_TRUE(menu.entries[0].checked);
  EXPECT_EQ(menu.entries[1].label, "Smooth");
  EXPECT_FALSE(menu.entries[1].checked);
  EXPECT_TRUE(menu.entries[2].separator);
  EXPECT_EQ(menu.entries[3].label, "Exit Tool");

  // While it is open the pointer belongs to the menu.
  logic->Handle(Move(210, 160), kOverPanel);
  // The last line the tool got must not be this move. Searching for 210 works because neither the
  // right click at (200, 150) nor its events contain that number.
  EXPECT_THAT(ToolLines(*logic).back(), Not(HasSubstr("210")));

  // Choosing closes the menu. The second right click builds it anew, and the check mark must then
  // have passed from Push to Smooth.
  EXPECT_TRUE(logic->Router().ChooseMenuEntry("Smooth"));
  EXPECT_FALSE(logic->Router().Menu().open);
  RightClick(200, 150);
  ASSERT_EQ(logic->Router().Menu().entries.size(), 4u);
  EXPECT_FALSE(logic->Router().Menu().entries[0].checked);
  EXPECT_TRUE(logic->Router().Menu().entries[1].checked);
  EXPECT_THAT(ToolLines(*logic), testing::Contains("choose Smooth"));
}

// The argument is the string inside the menu's own entry list. Choosing closes the menu, so the
// name must not be read through that entry once the list has been emptied.
TEST_F(ViewLogicTest, ChoosingAnEntryByTheMenusOwnLabelChoosesIt) {
  Open();
  RightClick(200, 150);
  ASSERT_TRUE(logic->Router().Menu().open);
  // The label lives in the menu that choosing closes.
  EXPECT_TRUE(logic->Router().ChooseMenuEntry(logic->Router().Menu().entries[1].label));
  EXPECT_THAT(ToolLines(*logic), testing::Contains("choose Smooth"));
}

TEST_F(ViewLogicTest, EscapeClosesTheMenuWithoutChoosingAndTheKeyStaysWithTheHost) {
  Open();
  RightClick(200, 150);
  ASSERT_TRUE(logic->Router().Menu().open);
  // The panels claim both pointer and keyboard here, as they do when a menu is drawn over the
  // view. Escape has to close the tool's menu all the same, and key 27, its code, must not reach
  // the tool.
  logic->Handle(Key(dabwright_view::kKeyEscape), UiCapture{true, true, false});
  EXPECT_FALSE(logic->Router().Menu().open);
  EXPECT_THAT(ToolLines(*logic), Not(testing::Contains("key 27")));
  // With no menu open there is nothing to choose from, so the call reports false and does not act
  // on a name it knew before.
  EXPECT_FALSE(logic->Router().ChooseMenuEntry("Smooth"));
}

TEST_F(ViewLogicTest, EscapeOverAPanelMenuAsksThePanelsToCloseItOnce) {
  Open();
  logic->Handle(Key(dabwright_view::kKeyEscape), UiCapture{false, false, false, true});
  // Reading the request also clears it, hence true once and then false. A request that stayed set
  // would close the next menu the user opens.
  EXPECT_TRUE(logic->Router().TakePanelMenuClose());
  EXPECT_FALSE(logic->Router().TakePanelMenuClose());
  // The tool's own menu is closed by the routing itself.
  RightClick(kCx, kCy);
  ASSERT_TRUE(logic->Router().Menu().open);
  // Both kinds of menu are reported open. The tool's own takes the key, and no request to the
  // panels may be left behind.
  logic->Handle(Key(dabwright_view::kKeyEscape), UiCapture{true, false, false, true});
  EXPECT_FALSE(logic->Router().Menu().open);
  EXPECT_FALSE(logic->Router().TakePanelMenuClose());
}

TEST_F(ViewLogicTest, ExitToolEndsItAndBStartsItAgain) {
  Open();
  RightClick(kCx, kCy);
  EXPECT_TRUE(logic->Router().ChooseMenuEntry("Exit Tool"));
  EXPECT_FALSE(logic->Document().ToolRunning());
  // The same copy serves both halves: unchanged after a stroke with no tool, changed after the
  // same stroke once B has started it.
  const std::vector<scene::Vec3> before = Positions();
  Stroke(kCx - 20, kCy, kCx + 20, kCy);
  EXPECT_TRUE(SamePositions(Positions(), before));

  logic->Handle(Key('B'));
  EXPECT_TRUE(logic->Document().ToolRunning());
  Stroke(kCx - 20, kCy, kCx + 20, kCy);
  EXPECT_FALSE(SamePositions(Positions(), before));
}

// ------------------------------------------------------------------ undo and redo

struct ShortcutCase {
  const char* name;
  // Codes are the capital letters, as the other shortcuts in these tests use; Shift is told by the
  // modifiers alone.
  unsigned undoKey;
  KeyModifiers undoModifiers;
  unsigned redoKey;
  KeyModifiers redoModifiers;
};

class ViewLogicUndoTest : public ViewLogicTest, public testing::WithParamInterface<ShortcutCase> {};

// Two strokes are needed to see the order of the steps: undo must go back through the second, then
// the first, and redo must bring them forward the same way, with exact positions at each stop.
TEST_P(ViewLogicUndoTest, UndoAndRedoRestoreExactPositions) {
  Open();
  const std::vector<scene::Vec3> original = Positions();
  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  const std::vector<scene::Vec3> afterFirst = Positions();
  Stroke(kCx, kCy - 40, kCx, kCy + 40);
  const std::vector<scene::Vec3> afterSecond = Positions();
  ASSERT_FALSE(SamePositions(afterFirst, original));
  ASSERT_FALSE(SamePositions(afterSecond, afterFirst));

  const ShortcutCase& keys = GetParam();
  logic->Handle(Key(keys.undoKey, keys.undoModifiers));
  EXPECT_TRUE(SamePositions(Positions(), afterFirst));
  logic->Handle(Key(keys.undoKey, keys.undoModifiers));
  EXPECT_TRUE(SamePositions(Positions(), original));
  // Asked at the bottom of the history, where it must report false and leave the redo steps alone;
  // the two redos that follow would fail if it dropped them.
  EXPECT_FALSE(logic->Document().Undo());  // nothing left
  logic->Handle(Key(keys.redoKey, keys.redoModifiers));
  EXPECT_TRUE(SamePositions(Positions(), afterFirst));
  logic->Handle(Key(keys.redoKey, keys.redoModifiers));
  EXPECT_TRUE(SamePositions(Positions(), afterSecond));
  // The shape after the redos differs from the file, so the mesh still counts as unsaved.
  EXPECT_TRUE(logic->Document().Dirty());
}

INSTANTIATE_TEST_SUITE_P(Shortcuts, ViewLogicUndoTest,
                         testing::Values(ShortcutCase{"CtrlZThenCtrlShiftZ", 'Z', kCtrl, 'Z', kCtrlShift},
                                         ShortcutCase{"CtrlZThenCtrlY", 'Z', kCtrl, 'Y', kCtrl}),
                         [](const testing::TestParamInfo<ShortcutCase>& info) {
                           return std::string(info.param.name);
                         });

// A stroke undone, then another: the second must give what it gives on the untouched mesh.
struct AfterUndoCase {
  const char* name;
  int undone[4];  // x0 y0 x1 y1 of the stroke that is undone
  int kept[4];    // of the stroke after the undo
};

class ViewLogicAfterUndoTest : public ViewLogicTest, public testing::WithParamInterface<AfterUndoCase> {};

// Runs the kept stroke on a fresh mesh for the expected shape, then starts over and runs it after
// an undone one. Equal results show that neither the mesh nor anything the tool holds about the
// surface still carries the undone stroke.
TEST_P(ViewLogicAfterUndoTest, DabsStartFromTheRestoredShape) {
  const AfterUndoCase& c = GetParam();
  Open();
  Stroke(c.kept[0], c.kept[1], c.kept[2], c.kept[3], 12);
  const std::vector<scene::Vec3> expected = Positions();

  // Loads the file again in a new ViewLogic. The first stroke was not saved, so this begins from
  // the untouched ball.
  Open();
  Stroke(c.undone[0], c.undone[1], c.undone[2], c.undone[3], 12);
  logic->Handle(Key('Z', kCtrl));
  Stroke(c.kept[0], c.kept[1], c.kept[2], c.kept[3], 12);
  EXPECT_TRUE(SamePositions(Positions(), expected));
}

// The brush covers about 48 pixels around the pointer here; the strokes after the undo start
// clear of the undone one (where the tool's first dab uses the sample it took on entering).
INSTANTIATE_TEST_SUITE_P(Strokes, ViewLogicAfterUndoTest,
                         testing::Values(AfterUndoCase{"CrossingTheUndoneStroke",
                                                       {kCx - 60, kCy, kCx + 60, kCy},
                                                       {kCx, kCy - 150, kCx, kCy + 80}},
                                         AfterUndoCase{"AlongsideTheUndoneStroke",
                                                       {kCx - 60, kCy, kCx + 60, kCy},
                                                       {kCx - 60, kCy + 150, kCx + 60, kCy + 40}},
                                         AfterUndoCase{"FarFromTheUndoneStroke",
                                                       {kCx - 150, kCy - 100, kCx - 120, kCy - 100},
                                                       {kCx + 60, kCy + 60, kCx + 120, kCy + 60}}),
                         [](const testing::TestParamInfo<AfterUndoCase>& info) {
                           return std::string(info.param.name);
                         });

// The pointer rests at the end of the undone stroke, (380, 240), when the next press comes at
// (320, 90) with no move between. The first dab must use the surface at the press as it is after
// the undo, which the run with a hover gives.
TEST_F(ViewLogicTest, PressAfterUndoWithoutAHoverDabsWhereThePointerIs) {
  Open();
  Stroke(kCx, kCy - 150, kCx, kCy + 80, 12);
  const std::vector<scene::Vec3> expected = Positions();

  Open();
  Stroke(kCx - 60, kCy, kCx + 60, kCy, 12);
  logic->Handle(Key('Z', kCtrl));
  StrokeWithoutHover(kCx, kCy - 150, kCx, kCy + 80);
  EXPECT_TRUE(SamePositions(Positions(), expected));
}

// The two runs hover and orbit in opposite order. In the second the only hover comes before the
// camera turns, so a sample kept from it would lie on another part of the ball.
TEST_F(ViewLogicTest, PressAfterOrbitingWithoutAHoverDabsWhereThePointerIs) {
  Open();
  Orbit(60, -25);
  Stroke(kCx - 40, kCy + 20, kCx + 40, kCy - 20, 12);
  const std::vector<scene::Vec3> expected = Positions();

  Open();
  logic->Handle(Move(kCx - 40, kCy + 20));
  Orbit(60, -25);
  StrokeWithoutHover(kCx - 40, kCy + 20, kCx + 40, kCy - 20);
  EXPECT_TRUE(SamePositions(Positions(), expected));
}

// A camera change under a pointer that stays still: the tool samples again where the pointer is.
struct CameraChangeCase {
  const char* name;
  // Sent one by one after the hover. They must leave no button held, as the test asserts that
  // navigation has ended before it looks at the sample.
  std::vector<InputEvent> events;  // after a hover at the pointer
};

class ViewLogicCameraChangeTest : public ViewLogicTest,
                                  public testing::WithParamInterface<CameraChangeCase> {};

// Off the centre at pixel (260, 270), so a sample taken at the middle of the view or mirrored
// about it would not pass for the right one.
constexpr int kPointerX = kCx - 60;
constexpr int kPointerY = kCy + 30;

TEST_P(ViewLogicCameraChangeTest, TheToolSamplesTheSurfaceUnderThePointer) {
  Open();
  logic->Handle(Move(kPointerX, kPointerY));
  for (const InputEvent& event : GetParam().events) logic->Handle(event);
  ASSERT_FALSE(logic->Router().Navigating());
  // The router must have sent the tool a move at the resting pointer after the camera changed. The
  // expected line is "move 260 270" in every case.
  EXPECT_EQ(ToolLines(*logic).back(), "move " + std::to_string(kPointerX) + " " + std::to_string(kPointerY));

  // The hit point lies on the ray through the pointer, on the near side of the ball.
  const auto* state =
      static_cast<const dabwright::BrushState*>(logic->Document().Session().UserDataPointer());
  ASSERT_NE(state, nullptr);
  const scene::Vec3 hit{state->hitPosition[0], state->hitPosition[1], state->hitPosition[2]};
  const runtime::ViewCamera& camera = logic->Document().Camera();
  double x = 0.0;
  double y = 0.0;
  // Sends the hit back through the camera: if it lies on the pointer's ray, it must project to the
  // pointer's pixel again.
  ASSERT_TRUE(camera.Project(hit, x, y));
  EXPECT_NEAR(x, kPointerX, 0.01);
  EXPECT_NEAR(y, kPointerY, 0.01);
  EXPECT_NEAR(scene::Length(hit), 10.0, 0.05);  // on the ball (its flat facets lie within this)
  // The ball is centred on the origin, so the hit itself serves as the outward normal. A positive
  // product with the direction to the eye means the near side; the ray also meets the far side,
  // which projects to the same pixel.
  EXPECT_GT(scene::Dot(hit, camera.Eye() - hit), 0.0);

  // And a press there dabs where it is shown, as after a hover.
  const std::vector<std::string> before = ToolLines(*logic);
  // One new line is the press alone. Had the sample been stale, the router would have sent another
  // move first and there would be two.
  logic->Handle(Press(PointerButton::Left, kPointerX, kPointerY));
  EXPECT_EQ(ToolLines(*logic).size(), before.size() + 1) << "the press needed no fresh sample";
}

// Placed at the resting pointer, because the wheel zooms towards the surface under the event's own
// position.
InputEvent Wheel(double notches) {
  InputEvent event = Move(kPointerX, kPointerY);
  event.kind = InputEvent::Kind::Scroll;
  event.scroll = notches;
  return event;
}

// Carries no pointer position, so the router has to remember where the pointer was when it asks
// for the new sample.
InputEvent ResizeTo(int width, int height) {
  InputEvent event = Simple(InputEvent::Kind::Resize);
  event.width = width;
  event.height = height;
  return event;
}

// Each drag is released at the pointer's own pixel, so the last move expected is the same for all
// of them even though the camera moved. The resize goes from 640 by 480 to 540 by 540, which
// changes both the size and the proportions of the view.
INSTANTIATE_TEST_SUITE_P(
    Changes, ViewLogicCameraChangeTest,
    testing::Values(CameraChangeCase{"Orbit",
                                     {Press(PointerButton::Left, kPointerX, kPointerY, kAlt),
                                      Move(kPointerX + 40, kPointerY - 10, kAlt),
                                      Move(kPointerX, kPointerY, kAlt),
                                      Release(PointerButton::Left, kPointerX, kPointerY)}},
                    CameraChangeCase{"Pan",
                                     {Press(PointerButton::Middle, kPointerX, kPointerY),
                                      Move(kPointerX + 25, kPointerY), Move(kPointerX, kPointerY + 5),
                                      Release(PointerButton::Middle, kPointerX, kPointerY)}},
                    CameraChangeCase{"Dolly",
                                     {Press(PointerButton::Right, kPointerX, kPointerY, kAlt),
                                      Move(kPointerX, kPointerY + 30, kAlt), Move(kPointerX, kPointerY, kAlt),
                                      Move(kPointerX, kPointerY - 12, kAlt), Move(kPointerX, kPointerY, kAlt),
                                      Release(PointerButton::Right, kPointerX, kPointerY)}},
                    CameraChangeCase{"Wheel", {Wheel(2.0)}},
                    CameraChangeCase{"Frame",
                                     {Press(PointerButton::Middle, kPointerX, kPointerY),
                                      Move(kPointerX + 40, kPointerY), Move(kPointerX, kPointerY),
                                      Release(PointerButton::Middle, kPointerX, kPointerY), Key('F')}},
                    CameraChangeCase{"Resize", {ResizeTo(kWidth - 100, kHeight + 60)}}),
    [](const testing::TestParamInfo<CameraChangeCase>& info) { return std::string(info.param.name); });

// Makes one short stroke on a small and on a large mesh and holds the history's memory against the
// number of points that moved. Bounds on both sides are needed: the lower shows that the steps are
// really stored, the upper that the size of the mesh does not enter.
TEST_F(ViewLogicTest, HistoryMemoryFollowsWhatStrokesTouchedNotTheMesh) {
  std::size_t bytes[2] = {0, 0};
  std::size_t moved[2] = {0, 0};
  // Frequency f gives 10 * f^2 + 2 points: 10 * 256 + 2 = 2562 and 10 * 16384 + 2 = 163842.
  const int frequencies[2] = {16, 128};  // 2,562 and 163,842 points
  for (int i = 0; i < 2; ++i) {
    const std::string path = (dir / ("sphere" + std::to_string(i) + ".obj")).string();
    scene::WriteObj(*scene::MakeIcosphereByFrequency(10.0, frequencies[i]), path);
    Open(path);
    const std::vector<scene::Vec3> before = Positions();
    Stroke(kCx - 5, kCy, kCx + 5, kCy, 2);
    // Adds 1 for each point whose position differs from the copy, since a comparison counts as 0
    // or 1.
    for (std::size_t p = 0; p < before.size(); ++p) moved[i] += before[p] != Positions()[p];
    bytes[i] = logic->Document().History().MemoryBytes();
    // Without a moved point the bounds below would say nothing about what a stroke costs.
    ASSERT_GT(moved[i], 0u);
  }
  // Every moved point costs its index and two positions, plus the chunks it sits in; never the mesh.
  for (int i = 0; i < 2; ++i) {
    // A 4-byte index and the positions before and after; with a Vec3 of three doubles that is 4 +
    // 2 * 24 = 52 bytes a point.
    EXPECT_GE(bytes[i], moved[i] * (4 + 2 * sizeof(scene::Vec3)));
    // 200 bytes a point leave room for neighbours stored in the same chunk, and the fixed 64 KiB
    // for chunks that hold few moved points.
    EXPECT_LT(bytes[i], moved[i] * 200 + 64 * 1024) << "moved " << moved[i];
  }
  const std::size_t largeMesh = 163842 * sizeof(scene::Vec3);
  // Less than a quarter of one copy of the positions, so a history that kept whole meshes would
  // fail here even if it kept a single one.
  EXPECT_LT(bytes[1], largeMesh / 4);
}

TEST_F(ViewLogicTest, HistoryBudgetDropsTheOldestStrokes) {
  Open(meshPath, 1);  // smaller than any step: each new stroke pushes the one before out
  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  Stroke(kCx, kCy - 40, kCx, kCy + 40);
  // Allows for either way of keeping to the budget: the newest step kept although it is too large,
  // or none kept at all. In both cases at least one step has been dropped.
  EXPECT_LE(logic->Document().History().UndoCount(), 1u);
  EXPECT_GE(logic->Document().History().DroppedSteps(), 1u);
}

// ------------------------------------------------------------------ files

TEST_F(ViewLogicTest, SaveThenOpenGivesTheSamePositions) {
  Open();
  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  const std::vector<scene::Vec3> sculpted = Positions();
  const std::string saved = (dir / "saved.obj").string();
  ASSERT_TRUE(logic->Document().SaveAs(saved));
  EXPECT_FALSE(logic->Document().Dirty());
  EXPECT_EQ(logic->Document().SavePath(), saved);

  // SaveAs wrote to saved.obj and left ball.obj alone, so opening ball.obj brings back the
  // unsculpted shape. That makes the next opening a real test of the file and not of what was in
  // memory.
  ASSERT_TRUE(logic->Document().RequestOpen(meshPath));  // nothing unsaved: opens at once
  EXPECT_FALSE(SamePositions(Positions(), sculpted));
  ASSERT_TRUE(logic->Document().RequestOpen(saved));
  // Equality after a trip through text holds only if the writer gives enough digits for each
  // number to read back as the same double.
  EXPECT_TRUE(SamePositions(Positions(), sculpted));
  EXPECT_EQ(logic->Document().MeshName(), "saved");
  EXPECT_TRUE(logic->Document().ToolRunning());
  EXPECT_EQ(logic->Document().History().UndoCount(), 0u);
}

TEST_F(ViewLogicTest, SaveWritesToTheOutPathWhenGiven) {
  // With an out path the mesh file is input only: Ctrl+S must write the sculpt to out.obj and
  // leave ball.obj byte for byte as it was.
  ViewOptions options = Options(meshPath);
  options.outPath = (dir / "out.obj").string();
  Start(options);
  const std::string original = ReadFile(meshPath);
  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  logic->Handle(Key('S', kCtrl));
  EXPECT_EQ(ReadFile(meshPath), original);
  EXPECT_TRUE(SamePositions(scene::ReadObj(options.outPath)->Positions(), Positions()));
}

TEST_F(ViewLogicTest, SaveKeepsTheFilesOtherLinesAndRewritesOnlyMovedPoints) {
  // Built in full before the next line truncates the same file. That line's stream is a temporary,
  // closed at the end of its statement, so Open sees the whole text.
  const std::string text = "# made by hand\no ball\n" + ReadFile(meshPath) + "# the end\n";
  std::ofstream(meshPath, std::ios::binary | std::ios::trunc) << text;
  Open();
  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  const std::vector<scene::Vec3> sculpted = Positions();
  ASSERT_TRUE(logic->Document().Save());
  const std::string saved = ReadFile(meshPath);
  EXPECT_EQ(saved.rfind("# made by hand\no ball\n", 0), 0u);
  EXPECT_THAT(saved, testing::EndsWith("# the end\n"));
  const std::vector<std::string> before = Lines(text);
  const std::vector<std::string> after = Lines(saved);
  // Equal line counts let the loop compare by index, and show that points are rewritten in place
  // with no lines added or lost.
  ASSERT_EQ(after.size(), before.size());
  std::size_t rewritten = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i] == after[i]) continue;
    ++rewritten;
    EXPECT_EQ(after[i].rfind("v ", 0), 0u) << after[i];
  }
  EXPECT_GT(rewritten, 0u);
  // There is one "v " line for each point, so fewer rewritten lines than points means that lines
  // of points the stroke did not reach kept their text.
  EXPECT_LT(rewritten, sculpted.size());
  EXPECT_TRUE(SamePositions(scene::ReadObj(meshPath)->Positions(), sculpted));
}

struct BadFileCase {
  const char* name;
  // Null is told apart from an empty text: with null no file is made at all, and the opening fails
  // on the path itself.
  const char* content;  // null: the file does not exist
  const char* message;  // part of the one-line error
};

class ViewLogicBadFileTest : public ViewLogicTest, public testing::WithParamInterface<BadFileCase> {};

TEST_P(ViewLogicBadFileTest, KeepsTheCurrentMeshAndShowsTheError) {
  Open();
  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  const std::vector<scene::Vec3> sculpted = Positions();
  // Saved first so that nothing is unsaved. RequestOpen then tries the bad file at once, and its
  // false means a failed opening, not a question waiting for an answer.
  ASSERT_TRUE(logic->Document().SaveAs((dir / "kept.obj").string()));
  const fs::path bad = dir / "bad.obj";
  if (GetParam().content) std::ofstream(bad, std::ios::binary) << GetParam().content;

  EXPECT_FALSE(logic->Document().RequestOpen(bad.string()));
  EXPECT_THAT(logic->Document().ErrorMessage(), HasSubstr(bad.string()));
  EXPECT_THAT(logic->Document().ErrorMessage(), HasSubstr(GetParam().message));
  EXPECT_EQ(logic->Document().ErrorMessage().find('\n'), std::string::npos);
  // Checked first because back() on an empty log would be undefined. The last entry must be an
  // error with the same text as the window shows.
  ASSERT_FALSE(XSI::host::GetLog().empty());
  EXPECT_EQ(XSI::host::GetLog().back().severity, XSI::siErrorMsg);
  EXPECT_EQ(XSI::host::GetLog().back().text, logic->Document().ErrorMessage());

  EXPECT_TRUE(SamePositions(Positions(), sculpted));
  // Still "ball" although the last save went to kept.obj: the name follows the file that was
  // opened, not the one saved to.
  EXPECT_EQ(logic->Document().MeshName(), "ball");
  EXPECT_TRUE(logic->Document().ToolRunning());
  // The stroke made before the failed opening can still be undone; only an opening that succeeds
  // clears the history.
  EXPECT_EQ(logic->Document().History().UndoCount(), 1u);
  // The tool still sculpts the kept mesh.
  Stroke(kCx, kCy - 40, kCx, kCy + 40);
  EXPECT_FALSE(SamePositions(Positions(), sculpted));
}

// ":4" is the line of the face whose index 9 goes beyond the three points. The bytes of the last
// case are written as two literals because E is a hexadecimal digit and would otherwise be read as
// part of the escape before it.
INSTANTIATE_TEST_SUITE_P(
    Files, ViewLogicBadFileTest,
    testing::Values(BadFileCase{"Missing", nullptr, "bad.obj"},
                    BadFileCase{"IndexOutOfRange", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 9\n", ":4"},
                    BadFileCase{"NoPolygons", "v 0 0 0\nv 1 0 0\n", "no polygon"},
                    BadFileCase{"NotText",
                                "\x7f"
                                "ELF\x01\x02\x01",
                                "bad.obj"}),
    [](const testing::TestParamInfo<BadFileCase>& info) { return std::string(info.param.name); });

// A tool that fails to start again on a newly opened mesh (the probe plug-in's fails to activate
// on an object of this name): the mesh is open and named, the error shown, and the tool starts
// again from the panel on another mesh.
TEST_F(ViewLogicTest, OpeningAMeshTheToolCannotStartOnOpensItAndShowsTheError) {
  ViewOptions options = Options(meshPath);
  options.pluginPath = PROBE_PLUGIN_PATH;
  Start(options);
  // Shows that the probe tool starts on an ordinary mesh, so the failure below comes from the
  // refused object and not from the plug-in as a whole.
  ASSERT_TRUE(logic->Document().ToolRunning());
  const std::string refused = (dir / "fail_Activate.obj").string();
  scene::WriteObj(*scene::MakeIcosphere(8.0, 2), refused);

  // True although an error is shown: the result speaks of the mesh, which did open, and not of the
  // tool. Name, save path and point count are therefore those of the new file.
  EXPECT_TRUE(logic->Document().RequestOpen(refused));
  EXPECT_THAT(logic->Document().ErrorMessage(), HasSubstr("Probe_Activate failed"));
  EXPECT_FALSE(logic->Document().ToolRunning());
  EXPECT_EQ(logic->Document().MeshName(), "fail_Activate");
  EXPECT_EQ(logic->Document().SavePath(), refused);
  EXPECT_EQ(logic->Document().PointCount(), scene::MakeIcosphere(8.0, 2)->PointCount());

  logic->Document().DismissError();
  EXPECT_TRUE(logic->Document().RequestOpen(meshPath));
  EXPECT_EQ(logic->Document().ErrorMessage(), "");
  EXPECT_EQ(logic->Document().MeshName(), "ball");
  // Starting the tool is a separate step after the failure; on the mesh named ball its activation
  // succeeds again.
  EXPECT_TRUE(logic->Document().StartTool());
  EXPECT_TRUE(logic->Document().ToolRunning());
}

TEST_F(ViewLogicTest, UnsavedChangesAskBeforeOpeningOrQuitting) {
  Open();
  const std::string other = (dir / "other.obj").string();
  scene::WriteObj(*scene::MakeIcosphere(8.0, 2), other);
  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  const std::vector<scene::Vec3> sculpted = Positions();

  // False here means that the question is up, not that the file was bad. Until it is answered the
  // mesh stays as it is, and Cancel drops the request for good.
  EXPECT_FALSE(logic->Document().RequestOpen(other));
  EXPECT_EQ(logic->Document().Pending(), PendingAction::Open);
  logic->Document().Confirm(ConfirmChoice::Cancel);
  EXPECT_EQ(logic->Document().Pending(), PendingAction::None);
  EXPECT_TRUE(SamePositions(Positions(), sculpted));

  logic->RequestQuit();
  EXPECT_EQ(logic->Document().Pending(), PendingAction::Quit);
  EXPECT_FALSE(logic->QuitRequested());
  // The close button arrives while the quit question is already showing. One Cancel must still be
  // enough to keep the window open.
  logic->Handle(Simple(InputEvent::Kind::Close));
  logic->Document().Confirm(ConfirmChoice::Cancel);
  EXPECT_FALSE(logic->QuitRequested());

  // Dropping a file asks too; Discard opens it.
  InputEvent drop = Simple(InputEvent::Kind::Drop);
  drop.paths = {other};
  logic->Handle(drop);
  EXPECT_EQ(logic->Document().Pending(), PendingAction::Open);
  // Discard carries out the request that was waiting, here the dropped file, with no second call
  // to RequestOpen.
  logic->Document().Confirm(ConfirmChoice::Discard);
  EXPECT_EQ(logic->Document().MeshName(), "other");
  EXPECT_TRUE(SamePositions(Positions(), scene::ReadObj(other)->Positions()));

  // Save writes first, then quits.
  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  const std::vector<scene::Vec3> second = Positions();
  logic->RequestQuit();
  // The save goes to other.obj, the file now open, and only after it is the quit granted; the file
  // must hold the latest stroke by then.
  logic->Document().Confirm(ConfirmChoice::Save);
  EXPECT_TRUE(logic->QuitRequested());
  EXPECT_TRUE(SamePositions(scene::ReadObj(other)->Positions(), second));
}

TEST_F(ViewLogicTest, DiscardThenAFailedOpenKeepsTheChangesUnsaved) {
  Open();
  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  const std::vector<scene::Vec3> sculpted = Positions();
  // The path is not tried yet: unsaved changes raise the question first, and the missing file
  // comes to light only when Discard goes on to open it.
  EXPECT_FALSE(logic->Document().RequestOpen((dir / "missing.obj").string()));
  logic->Document().Confirm(ConfirmChoice::Discard);
  EXPECT_THAT(logic->Document().ErrorMessage(), HasSubstr("missing.obj"));
  EXPECT_TRUE(SamePositions(Positions(), sculpted));
  // Discard gives up the changes for the sake of the new mesh. As none was opened, they are still
  // on screen and still unsaved, so the quit that follows has to ask about them again.
  EXPECT_TRUE(logic->Document().Dirty());
  logic->RequestQuit();
  EXPECT_EQ(logic->Document().Pending(), PendingAction::Quit);
  EXPECT_FALSE(logic->QuitRequested());
}

// Quitting while the first stroke is still held: the stroke ends, and what it moved is asked about.
class ViewLogicQuitMidStrokeTest : public ViewLogicTest, public testing::WithParamInterface<InputEvent> {};

TEST_P(ViewLogicQuitMidStrokeTest, EndsTheStrokeThenAsksToSaveIt) {
  Open();
  const std::vector<scene::Vec3> before = Positions();
  logic->Handle(Move(kCx, kCy));
  logic->Handle(Press(PointerButton::Left, kCx, kCy));
  logic->Handle(Move(kCx + 30, kCy));
  // The drag alone has already moved points, before a release. That is the state in which a quit
  // could lose work that is not yet a step in the history.
  ASSERT_FALSE(SamePositions(Positions(), before));
  // A dab that moved the mesh marks it modified at once.
  EXPECT_TRUE(logic->Document().Dirty());
  EXPECT_THAT(logic->Document().WindowTitle(), testing::EndsWith(" *"));

  logic->Handle(GetParam());
  EXPECT_FALSE(logic->QuitRequested());
  EXPECT_EQ(logic->Document().Pending(), PendingAction::Quit);
  EXPECT_EQ(logic->Router().Owner(), PointerOwner::None);
  // The test sends no release. The router makes one at the last pointer position, 320 + 30 = 350,
  // so the tool can finish its stroke and the history gets its one step before the question is
  // asked.
  EXPECT_EQ(ToolLines(*logic).back(), "release 350 240");
  EXPECT_EQ(logic->Document().History().UndoCount(), 1u);
  // Save, then quit: the file holds the stroke.
  logic->Document().Confirm(ConfirmChoice::Save);
  EXPECT_TRUE(logic->QuitRequested());
  EXPECT_TRUE(SamePositions(scene::ReadObj(meshPath)->Positions(), Positions()));
}

INSTANTIATE_TEST_SUITE_P(Ways, ViewLogicQuitMidStrokeTest,
                         testing::Values(Key('Q', kCtrl), Simple(InputEvent::Kind::Close)),
                         [](const testing::TestParamInfo<InputEvent>& info) {
                           // The parameter has no name field, so the test's name is taken from the
                           // kind of event.
                           return info.param.kind == InputEvent::Kind::Close ? std::string("CloseButton")
                                                                             : std::string("CtrlQ");
                         });

TEST_F(ViewLogicTest, SaveOfTheBuiltInMeshAsksForAPath) {
  Open("");
  // This mesh has no file behind it, so Save cannot pick a path. It returns false, leaves the Save
  // As prompt open, and AnswerPrompt completes the save.
  EXPECT_FALSE(logic->Document().Save());
  EXPECT_EQ(logic->Document().Prompt(), dabwright_view::PathPrompt::SaveAs);
  const std::string path = (dir / "sphere.obj").string();
  logic->Document().AnswerPrompt(path);
  EXPECT_TRUE(SamePositions(scene::ReadObj(path)->Positions(), Positions()));
}

TEST_F(ViewLogicTest, SaveIntoAMissingFolderFailsAndKeepsTheChangesUnsaved) {
  Open();
  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  const std::string path = (dir / "no such folder" / "x.obj").string();
  // The folder is not created on the user's behalf. The failure has to leave the mesh marked
  // unsaved, or a later quit would not ask.
  EXPECT_FALSE(logic->Document().SaveAs(path));
  EXPECT_THAT(logic->Document().ErrorMessage(), HasSubstr(path));
  EXPECT_TRUE(logic->Document().Dirty());
  EXPECT_FALSE(fs::exists(path));
}

// ------------------------------------------------------------------ recording and replay

int RunRunner(const std::vector<std::string>& args, const fs::path& dir) {
  // Arguments are wrapped in single quotes for the shell, so spaces are fine but a path or
  // argument may not itself contain a single quote. The cd makes bare names after --out land in
  // the given folder.
  std::string command = "cd '" + dir.string() + "' && '" + std::string(DABWRIGHT_APP_PATH) + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " >runner_out.txt 2>runner_err.txt";
  const int raw = std::system(command.c_str());
  // system returns a wait status, not the exit code. A runner ended by a signal gives -1, which no
  // test takes for success.
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

TEST_F(ViewLogicTest, RecordedSessionReplayedByTheRunnerGivesIdenticalPositions) {
  Open();
  // Navigate, sculpt, switch mode through the menu, undo, sculpt again, redo nothing; the
  // pointer stays over the view through the camera changes, so the tool samples after each.
  logic->Handle(Move(kCx + 5, kCy + 5));
  logic->Handle(Press(PointerButton::Left, kCx, kCy, kAlt));
  logic->Handle(Move(kCx + 37, kCy + 11, kAlt));
  logic->Handle(Release(PointerButton::Left, kCx + 37, kCy + 11));
  InputEvent wheel = Simple(InputEvent::Kind::Scroll);
  wheel.scroll = 1.0;
  logic->Handle(wheel);
  Stroke(kCx - 50, kCy, kCx + 50, kCy, 12);
  // The window is resized mid-session.
  InputEvent resize = Simple(InputEvent::Kind::Resize);
  // The view goes to 800 by 500. The same pixel means another ray from here on, so the script must
  // note the new size at this place or the strokes below would replay elsewhere.
  resize.width = 800;
  resize.height = 500;
  logic->Handle(resize);
  logic->Handle(Key('F'));
  StrokeWithoutHover(kCx - 30, kCy + 20, kCx + 30, kCy + 20);
  Stroke(kCx - 30, kCy + 30, kCx + 30, kCy - 30, 9, KeyModifiers{false, true, false});  // radius
  Stroke(kCx, kCy - 50, kCx, kCy + 50, 12);
  // Takes back the vertical stroke just made. The undo has to be in the script too, since the
  // smoothing below works on the shape it leaves.
  logic->Handle(Key('Z', kCtrl));
  logic->Handle(Simple(InputEvent::Kind::Leave));
  RightClick(kCx + 10, kCy + 10);
  ASSERT_TRUE(logic->Router().ChooseMenuEntry("Smooth"));
  Stroke(kCx - 20, kCy - 20, kCx + 20, kCy + 20, 10);
  logic->Handle(Key(dabwright_view::kKeyTab));

  const fs::path script = dir / "session.txt";
  ASSERT_TRUE(logic->Document().SaveSessionScript(script.string()));
  // A copy, as the live positions go away with the logic on the next line but one is compared with
  // the replay afterwards.
  const std::vector<scene::Vec3> sculpted = Positions();
  logic.reset();

  ASSERT_EQ(RunRunner({"--mesh", meshPath, "--script", script.string(), "--out", "replayed.obj"}, dir), 0)
      << ReadFile(dir / "runner_err.txt") << ReadFile(dir / "runner_out.txt");
  // The runner could reach the same shape while complaining about lines it did not accept, so its
  // output is checked as well.
  EXPECT_THAT(ReadFile(dir / "runner_out.txt"), Not(HasSubstr("[warning]")));
  EXPECT_TRUE(SamePositions(scene::ReadObj((dir / "replayed.obj").string())->Positions(), sculpted));
}

TEST_F(ViewLogicTest, SessionAcrossExitToolReplaysBitForBit) {
  Open();
  Stroke(kCx - 50, kCy, kCx + 50, kCy, 12);
  Stroke(kCx, kCy - 50, kCx, kCy + 50, 12);
  RightClick(kCx + 10, kCy + 10);
  ASSERT_TRUE(logic->Router().ChooseMenuEntry("Exit Tool"));
  ASSERT_FALSE(logic->Document().ToolRunning());
  // While no tool runs: the history, the view, and strokes that reach nothing.
  logic->Handle(Key('Z', kCtrl));
  logic->Handle(Key('Z', kCtrl));
  logic->Handle(Key('Y', kCtrl));
  Orbit(30, 10);
  // Reaches nothing here and so must reach nothing in the replay, where the tool has been ended at
  // the same point of the script.
  Stroke(kCx - 20, kCy, kCx + 20, kCy);
  logic->Handle(Key('B'));
  ASSERT_TRUE(logic->Document().ToolRunning());
  Stroke(kCx - 40, kCy + 20, kCx + 40, kCy + 20, 10);
  // Undone and redone at once: the shape is the same as before, but the tool has had its surface
  // changed twice under it, which the replay must repeat.
  logic->Handle(Key('Z', kCtrl));
  logic->Handle(Key('Z', kCtrlShift));
  Stroke(kCx - 30, kCy - 30, kCx + 30, kCy - 30, 10);

  const fs::path script = dir / "session.txt";
  ASSERT_TRUE(logic->Document().SaveSessionScript(script.string()));
  const std::vector<scene::Vec3> sculpted = Positions();
  logic.reset();

  ASSERT_EQ(RunRunner({"--mesh", meshPath, "--script", script.string(), "--out", "replayed.obj"}, dir), 0)
      << ReadFile(dir / "runner_err.txt") << ReadFile(dir / "runner_out.txt");
  EXPECT_THAT(ReadFile(dir / "runner_out.txt"), Not(HasSubstr("[warning]")));
  EXPECT_THAT(ReadFile(dir / "runner_out.txt"), Not(HasSubstr("[error]")));
  EXPECT_TRUE(SamePositions(scene::ReadObj((dir / "replayed.obj").string())->Positions(), sculpted));
}

TEST_F(ViewLogicTest, AMeshOpenedAfterExitToolRecordsThatNoToolRunsAndReplaysBitForBit) {
  Open();
  Stroke(kCx - 50, kCy, kCx + 50, kCy, 12);
  RightClick(kCx + 10, kCy + 10);
  ASSERT_TRUE(logic->Router().ChooseMenuEntry("Exit Tool"));
  // The same file again, its changes discarded: the recording starts afresh with no tool running.
  logic->Document().RequestOpen(meshPath);
  logic->Document().Confirm(dabwright_view::ConfirmChoice::Discard);
  // Opening a mesh does not start a tool the user has ended. The new script must say so at its
  // beginning, because a replay that began with the tool running would not match this session.
  ASSERT_FALSE(logic->Document().ToolRunning());
  Orbit(20, 5);
  Stroke(kCx - 20, kCy, kCx + 20, kCy);
  logic->Handle(Key('B'));
  ASSERT_TRUE(logic->Document().ToolRunning());
  Stroke(kCx - 40, kCy + 20, kCx + 40, kCy + 20, 10);

  const fs::path script = dir / "session.txt";
  ASSERT_TRUE(logic->Document().SaveSessionScript(script.string()));
  const std::vector<scene::Vec3> sculpted = Positions();
  logic.reset();

  ASSERT_EQ(RunRunner({"--mesh", meshPath, "--script", script.string(), "--out", "replayed.obj"}, dir), 0)
      << ReadFile(dir / "runner_err.txt") << ReadFile(dir / "runner_out.txt");
  EXPECT_THAT(ReadFile(dir / "runner_out.txt"), Not(HasSubstr("[warning]")));
  EXPECT_THAT(ReadFile(dir / "runner_out.txt"), Not(HasSubstr("[error]")));
  EXPECT_TRUE(SamePositions(scene::ReadObj((dir / "replayed.obj").string())->Positions(), sculpted));
}

TEST_F(ViewLogicTest, ShutdownWritesTheRecordingToTheRecordPath) {
  ViewOptions options = Options(meshPath);
  options.recordPath = (dir / "rec.txt").string();
  Start(options);
  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  // Shutdown is what writes the file in this test; no save of the script is asked for. The
  // expected release is at 320 + 40 = 360, the end of the stroke.
  ASSERT_TRUE(logic->Shutdown());
  const std::string text = ReadFile(options.recordPath);
  EXPECT_THAT(text, HasSubstr("size 640 480\n"));
  EXPECT_THAT(text, HasSubstr("\ncamera "));
  EXPECT_THAT(text, HasSubstr("\npress left "));
  EXPECT_THAT(text, HasSubstr("\nrelease 360 240\n"));
}

// ------------------------------------------------------------------ no lost work

// A clock the test moves by hand.
struct FakeClock {
  // Starts at one hour, not at zero, so that a time of "nothing written yet" near zero is not
  // taken for the present.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  std::function<std::chrono::steady_clock::time_point()> Function() {
    // Captures the address of this object, so the clock must stay where it is and outlive the
    // logic that calls it. TearDown sees to that by destroying the logic while the fixture's
    // members still exist.
    return [this] { return now; };
  }
};

class ViewLogicRecoveryTest : public ViewLogicTest {
 protected:
  ViewOptions RecoveryOptions() {
    ViewOptions options = Options(meshPath);
    // The recovery files go below the test's own folder, which keeps them apart from those of real
    // sessions and lets TearDown remove them.
    options.stateFolder = (dir / "state").string();
    options.clock = clock.Function();
    return options;
  }
  // Moves the clock on and lets the window's loop tick, waiting for the write it starts.
  void Wait(std::chrono::seconds seconds) {
    // The order counts: the clock moves first so that Tick sees the new time, and Finish then
    // waits for the write so that a check right after this call finds the file complete.
    clock.now += seconds;
    logic->Tick();
    logic->Document().Autosave().Finish();
  }
  bool RecoveryExists() const { return fs::exists(logic->Document().Autosave().Path()); }
  FakeClock clock;
};

TEST_F(ViewLogicRecoveryTest, AutosavesWhenStrokesPauseAtMostEveryThirtySeconds) {
  Start(RecoveryOptions());
  const std::string recovery = logic->Document().Autosave().Path();
  EXPECT_EQ(fs::path(recovery).parent_path(), dir / "state");
  EXPECT_FALSE(logic->Document().Autosave().Pending(logic->Document().Dirty()));

  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  EXPECT_TRUE(logic->Document().Autosave().Pending(logic->Document().Dirty()));
  // One second after the stroke is too short a pause. The next Wait brings it to three, and the
  // file is there, so the pause asked for lies between the two.
  Wait(std::chrono::seconds(1));
  EXPECT_FALSE(RecoveryExists()) << "no pause yet";
  Wait(std::chrono::seconds(2));
  ASSERT_TRUE(RecoveryExists());
  EXPECT_FALSE(logic->Document().Autosave().Pending(logic->Document().Dirty()));
  EXPECT_EQ(runtime::ReadRecoveryPositions(recovery), Positions());

  // A second stroke soon after: written only once thirty seconds have passed since the last.
  const std::vector<scene::Vec3> first = Positions();
  Stroke(kCx - 40, kCy + 30, kCx + 40, kCy + 30);
  // Five seconds are pause enough but only five have passed since the last write, so the file must
  // still hold the first stroke.
  Wait(std::chrono::seconds(5));
  EXPECT_EQ(runtime::ReadRecoveryPositions(recovery), first);
  // Not while a stroke is held.
  logic->Handle(Move(kCx, kCy - 30));
  logic->Handle(Press(PointerButton::Left, kCx, kCy - 30));
  // Now 45 seconds have passed since the last write, well over thirty. The held button is all that
  // stands in the way, and a shape in the middle of a stroke must not be written.
  Wait(std::chrono::seconds(40));
  EXPECT_EQ(runtime::ReadRecoveryPositions(recovery), first);
  logic->Handle(Release(PointerButton::Left, kCx, kCy - 30));
  // The release ends the stroke and starts the pause; with the thirty seconds long gone, three
  // more are enough.
  Wait(std::chrono::seconds(3));
  EXPECT_EQ(runtime::ReadRecoveryPositions(recovery), Positions());

  // A clean save removes it.
  ASSERT_TRUE(logic->Document().Save());
  // Saved work needs no recovery, and a file left behind could be offered on the next start. The
  // long wait after this shows that it is not written again.
  EXPECT_FALSE(RecoveryExists());
  Wait(std::chrono::seconds(60));
  EXPECT_FALSE(RecoveryExists()) << "nothing unsaved to keep";
}

TEST_F(ViewLogicRecoveryTest, ANewerRecoveryFileIsOfferedBackAndRestoresExactly) {
  Start(RecoveryOptions());
  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  Stroke(kCx, kCy - 40, kCx, kCy + 40);
  Wait(std::chrono::seconds(3));
  const std::vector<scene::Vec3> sculpted = Positions();
  const std::string recovery = logic->Document().Autosave().Path();
  // Destroying the logic without Shutdown must leave the recovery file where it is.
  logic.reset();  // as if the window had died: nothing asked, nothing saved
  ASSERT_TRUE(fs::exists(recovery));

  Start(RecoveryOptions());
  ASSERT_TRUE(logic->Document().Autosave().Offered().has_value());
  EXPECT_EQ(logic->Document().Autosave().Offered()->path, recovery);
  // The offer alone changes nothing: the window shows the mesh as its file has it until the answer
  // comes.
  EXPECT_FALSE(SamePositions(Positions(), sculpted));
  ASSERT_TRUE(logic->Document().AnswerRecovery(true));
  EXPECT_TRUE(SamePositions(Positions(), sculpted));
  EXPECT_TRUE(logic->Document().Dirty());
  // Restoring is not a step that can be undone, so the one stroke below is the only step, and
  // undoing it leads back to the restored shape and not to the file's.
  EXPECT_EQ(logic->Document().History().UndoCount(), 0u);
  // The tool sculpts the restored shape, and the quit asks about it.
  const std::vector<std::string> before = ToolLines(*logic);
  Stroke(kCx - 20, kCy + 20, kCx + 20, kCy + 20);
  EXPECT_EQ(logic->Document().History().UndoCount(), 1u);
  logic->Handle(Key('Z', kCtrl));
  EXPECT_TRUE(SamePositions(Positions(), sculpted));
  logic->RequestQuit();
  EXPECT_EQ(logic->Document().Pending(), PendingAction::Quit);
  // Discard at the quit lets the recovery file go too.
  logic->Document().Confirm(ConfirmChoice::Discard);
  // The user has now declined this work knowingly. Keeping the file would offer it again at the
  // next start.
  EXPECT_FALSE(fs::exists(recovery));
}

TEST_F(ViewLogicRecoveryTest, RecoveryFilesThatDoNotBelongAreNotOffered) {
  Start(RecoveryOptions());
  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  Wait(std::chrono::seconds(3));
  const std::string recovery = logic->Document().Autosave().Path();
  logic.reset();

  // A mesh file written after the autosave holds newer work.
  fs::last_write_time(meshPath, fs::last_write_time(recovery) + std::chrono::seconds(5));
  Start(RecoveryOptions());
  EXPECT_FALSE(logic->Document().Autosave().Offered().has_value());
  logic.reset();

  // One cut short is reported and left alone, never offered.
  fs::last_write_time(meshPath, fs::last_write_time(recovery) - std::chrono::seconds(5));
  fs::resize_file(recovery, fs::file_size(recovery) - 8);
  Start(RecoveryOptions());
  EXPECT_FALSE(logic->Document().Autosave().Offered().has_value());
  // A damaged file is left for the user to deal with; deleting it would take away whatever could
  // still be read from it.
  EXPECT_TRUE(fs::exists(recovery));
  logic.reset();

  // Declining a whole one removes it.
  fs::remove(recovery);
  Start(RecoveryOptions());
  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  Wait(std::chrono::seconds(3));
  logic.reset();
  // Set against the new recovery file, so that the offer does not depend on how far apart the two
  // files happened to be written.
  fs::last_write_time(meshPath, fs::last_write_time(recovery) - std::chrono::seconds(5));
  Start(RecoveryOptions());
  ASSERT_TRUE(logic->Document().Autosave().Offered().has_value());
  EXPECT_TRUE(logic->Document().AnswerRecovery(false));
  EXPECT_FALSE(fs::exists(recovery));
  EXPECT_FALSE(logic->Document().Dirty());
}

// The window's logic in a child process, killed with SIGKILL in the middle of a stroke: the
// recording it was writing replays to the positions after its last whole stroke, and its autosave
// is offered back on the next start. The test runs itself as that child.
TEST_F(ViewLogicRecoveryTest, AKilledSessionLeavesAReplayableScriptAndItsAutosave) {
  // The variable tells the two roles apart: it is set only around the fork below, so a normal run
  // finds nothing here and takes the parent's path.
  const char* childFolder = std::getenv("DABWRIGHT_KILLED_SESSION_DIR");
  if (childFolder) {
    // The child works in the parent's folder; it is killed, so it leaves no folder of its own.
    fs::remove_all(dir);
    // From here on the fixture's helpers work in the parent's folder for the child:
    // RecoveryOptions puts the state folder there, and the recording is written beside it.
    dir = childFolder;
    meshPath = (dir / "ball.obj").string();
    ViewOptions options = RecoveryOptions();
    options.recordPath = (dir / "session.txt").string();
    Start(options);
    Stroke(kCx - 40, kCy, kCx + 40, kCy, 10);
    Orbit(25, 10);
    Stroke(kCx, kCy - 40, kCx, kCy + 40, 10);
    // The only tick in the child, so the autosave holds the first two strokes. The third one below
    // is in the recording but not in the autosave, which the parent checks at the end.
    Wait(std::chrono::seconds(3));  // the autosave of both strokes
    Stroke(kCx - 40, kCy + 25, kCx + 40, kCy + 25, 10);
    // Written before the fourth stroke begins, as the replay is expected to stop at the last
    // stroke that was completed.
    scene::WriteObj(*logic->Document().Target()->mesh, (dir / "expected.obj").string());
    // A fourth stroke is under way when the kill comes.
    logic->Handle(Move(kCx - 30, kCy - 25));
    logic->Handle(Press(PointerButton::Left, kCx - 30, kCy - 25));
    for (int i = 1; i <= 5; ++i) logic->Handle(Move(kCx - 30 + 10 * i, kCy - 25));
    // Tells the parent that the fourth stroke is held. It must come after the moves, or the kill
    // could arrive too early to catch a stroke in progress.
    std::ofstream(dir / "ready.txt") << "ready\n";
    // pause returns after a handled signal, hence the loop. The child must not leave this block,
    // or TearDown would tidy up as a real crash does not.
    for (;;) pause();
  }

  const fs::path child = dir / "child";
  fs::create_directories(child);
  scene::WriteObj(*scene::MakeIcosphere(10.0, 3), (child / "ball.obj").string());
  // Built from the running test's own names, so the child runs this test and no other, and a
  // renaming needs no change here.
  const std::string filter =
      "--gtest_filter=" +
      std::string(testing::UnitTest::GetInstance()->current_test_info()->test_suite_name()) + "." +
      testing::UnitTest::GetInstance()->current_test_info()->name();
  // Set before the fork so that the child's environment has it and keeps it through execl; the
  // parent clears it again right after.
  setenv("DABWRIGHT_KILLED_SESSION_DIR", child.c_str(), 1);
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open((child / "child_out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // _exit leaves at once, without running exit handlers or flushing output buffers copied from
    // the parent. Code 127 marks a child that never got to run the test.
    if (out < 0) _exit(127);
    dup2(out, 1);
    dup2(out, 2);
    // /proc/self/exe is the running test program itself, so its location need not be known. The
    // second argument is merely the name the child sees as its own.
    execl("/proc/self/exe", "view_tests", filter.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  unsetenv("DABWRIGHT_KILLED_SESSION_DIR");
  ASSERT_GT(pid, 0);
  int status = 0;
  bool ready = false;
  // 4800 waits of 25 milliseconds make the 120 seconds.
  for (int i = 0; i < 4800 && !ready; ++i) {  // two minutes at most: only a hung child waits so long
    ready = fs::exists(child / "ready.txt");
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // A child that ends by itself will never write ready.txt, so the wait stops early instead of
    // using up the two minutes.
    if (!ready && waitpid(pid, &status, WNOHANG) == pid) break;
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  ASSERT_TRUE(ready) << ReadFile(child / "child_out.txt");
  // Confirms that a signal ended the child. After an ordinary exit the checks below would describe
  // a session that had been closed properly.
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::string script = ReadFile(child / "session.txt");
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), static_cast<long>(Lines(script).size()))
      << "whole lines only";
  ASSERT_EQ(RunRunner({"--mesh", (child / "ball.obj").string(), "--script", (child / "session.txt").string(),
                       "--out", "replayed.obj"},
                      child),
            0)
      << ReadFile(child / "runner_err.txt") << ReadFile(child / "runner_out.txt");
  // Three strokes: expected.obj was written after the third. The started fourth must leave no
  // trace in the replay, although its moves had reached the tool.
  const std::vector<scene::Vec3> expected = scene::ReadObj((child / "expected.obj").string())->Positions();
  EXPECT_TRUE(SamePositions(scene::ReadObj((child / "replayed.obj").string())->Positions(), expected));

  // The next start offers the autosave, taken after the second stroke.
  meshPath = (child / "ball.obj").string();
  ViewOptions options = RecoveryOptions();
  // The fixture's dir is still the parent's, while the child kept its state in its own folder, so
  // the default from RecoveryOptions is replaced.
  options.stateFolder = (child / "state").string();
  Start(options);
  ASSERT_TRUE(logic->Document().Autosave().Offered().has_value()) << logic->Document().Autosave().Path();
  ASSERT_TRUE(logic->Document().AnswerRecovery(true));
  // The autosave has to differ from the file on both sides: it is more than the untouched ball and
  // less than the three strokes.
  EXPECT_FALSE(SamePositions(Positions(), scene::ReadObj(meshPath)->Positions()));
  EXPECT_FALSE(SamePositions(Positions(), expected)) << "the third stroke came after the autosave";
}

TEST_F(ViewLogicTest, QuittingMidStrokeReleasesItFirst) {
  Open();
  logic->Handle(Move(kCx, kCy));
  logic->Handle(Press(PointerButton::Left, kCx, kCy));
  logic->Handle(Move(kCx + 30, kCy));
  // Shutdown has no question to ask. It must still let the stroke end, so the tool gets its
  // release at the last position and the history its step.
  ASSERT_TRUE(logic->Shutdown());
  EXPECT_EQ(ToolLines(*logic).back(), "release 350 240");
  EXPECT_EQ(logic->Document().History().UndoCount(), 1u);
  EXPECT_EQ(logic->Router().Owner(), PointerOwner::None);
}

// ------------------------------------------------------------------ views, zoom, orbit and scale

// Where a world point shows in the window's view.
std::pair<double, double> PixelOf(const runtime::ViewCamera& camera, const scene::Vec3& point) {
  // A point that cannot be projected is reported as a failure, but the test goes on with whatever
  // the pixel then holds.
  double x = 0.0, y = 0.0;
  EXPECT_TRUE(camera.Project(point, x, y));
  return {x, y};
}

TEST_F(ViewLogicTest, ViewKeysLookFromEachSideAndNeverReachTheTool) {
  Open();
  struct ViewKeyCase {
    unsigned key;
    KeyModifiers modifiers;
    scene::Vec3 eyeSide;
  };
  const scene::Vec3 target = logic->Document().Camera().Target();
  // From the second case on, each looks from another side than the one before it, so a key that
  // did nothing would leave the wrong view and fail. Ctrl turns the same key to the opposite side,
  // and the number pad's digits count up from the code of its 0.
  for (const ViewKeyCase c :
       {ViewKeyCase{'3', {}, {1, 0, 0}}, ViewKeyCase{'3', kCtrl, {-1, 0, 0}}, ViewKeyCase{'7', {}, {0, 1, 0}},
        ViewKeyCase{'7', kCtrl, {0, -1, 0}}, ViewKeyCase{'1', kCtrl, {0, 0, -1}},
        ViewKeyCase{'1', {}, {0, 0, 1}}, ViewKeyCase{dabwright_view::kKeyNumpad0 + 3, {}, {1, 0, 0}},
        ViewKeyCase{dabwright_view::kKeyNumpad0 + 7, kCtrl, {0, -1, 0}},
        ViewKeyCase{dabwright_view::kKeyNumpad0 + 1, {}, {0, 0, 1}}}) {
    SCOPED_TRACE(std::to_string(c.key) + (c.modifiers.control ? " with Ctrl" : ""));
    logic->Handle(Key(c.key, c.modifiers));
    logic->Handle(Key(c.key, c.modifiers, false));
    const runtime::ViewCamera& camera = logic->Document().Camera();
    // The step from target to eye, divided by its length, is a unit vector that must match the
    // side named in the case.
    EXPECT_NEAR(scene::Length((camera.Eye() - camera.Target()) * (1.0 / camera.Distance()) - c.eyeSide), 0.0,
                1e-12);
    EXPECT_EQ(camera.Target(), target);
  }
  // The releases of the keys were sent too, so this covers both directions of each key press.
  for (const std::string& line : ToolLines(*logic))
    EXPECT_EQ(line.rfind("key", 0), std::string::npos) << line;
}

TEST_F(ViewLogicTest, TheWheelZoomsTowardsTheSurfaceUnderThePointer) {
  Open();
  const int x = kCx + 90;
  const int y = kCy - 60;
  // Taken as a world point before the zoom. The test then asks where that same point shows
  // afterwards: it should still be under the pointer.
  const std::optional<scene::Vec3> surface =
      runtime::SurfacePointAt(logic->Document().Camera(), XSI::host::GetScene(), x, y);
  ASSERT_TRUE(surface.has_value());
  const double distance = logic->Document().Camera().Distance();
  InputEvent wheel = Simple(InputEvent::Kind::Scroll);
  wheel.scroll = 2.0;
  wheel.x = x;
  wheel.y = y;
  logic->Handle(wheel);
  const auto [px, py] = PixelOf(logic->Document().Camera(), *surface);
  EXPECT_NEAR(px, x, 1e-6);
  EXPECT_NEAR(py, y, 1e-6);
  // Two notches multiply the distance by the factor twice, rather than by twice the factor.
  EXPECT_DOUBLE_EQ(logic->Document().Camera().Distance(), distance *
                                                              dabwright_view::PointerRouter::kDollyPerNotch *
                                                              dabwright_view::PointerRouter::kDollyPerNotch);
  EXPECT_GT(scene::Length(logic->Document().Camera().Target()), 0.1) << "the view moved towards the pointer";
}

TEST_F(ViewLogicTest, OrbitingTurnsAboutTheSurfaceUnderThePressOrElseTheTarget) {
  Open();
  const int x = kCx + 70;
  const int y = kCy + 40;
  const std::optional<scene::Vec3> surface =
      runtime::SurfacePointAt(logic->Document().Camera(), XSI::host::GetScene(), x, y);
  ASSERT_TRUE(surface.has_value());
  logic->Handle(Press(PointerButton::Left, x, y, kAlt));
  // The point under the press stays at the pixel of the press, not under the moving pointer: it is
  // the centre of the turn and so does not move on screen.
  logic->Handle(Move(x + 30, y - 12, kAlt));
  logic->Handle(Move(x + 45, y + 5, kAlt));
  logic->Handle(Release(PointerButton::Left, x + 45, y + 5));
  const auto [px, py] = PixelOf(logic->Document().Camera(), *surface);
  EXPECT_NEAR(px, x, 1e-6);
  EXPECT_NEAR(py, y, 1e-6);
  // Makes sure that the camera did turn; a point also keeps its pixel when nothing happens.
  EXPECT_NE(logic->Document().Camera().AzimuthDegrees(), 0.0);

  // Pressed beside the mesh, the orbit turns about the target as before.
  const scene::Vec3 target = logic->Document().Camera().Target();
  // Pixel (3, 3) is in the corner, beside the ball, where there is no surface to turn about.
  logic->Handle(Press(PointerButton::Left, 3, 3, kAlt));
  logic->Handle(Move(30, 10, kAlt));
  logic->Handle(Release(PointerButton::Left, 30, 10));
  EXPECT_NEAR(scene::Length(logic->Document().Camera().Target() - target), 0.0, 1e-9);
}

TEST_F(ViewLogicTest, AnAltRightDollyMovesInProportionToTheDistance) {
  Open();
  const double distance = logic->Document().Camera().Distance();
  logic->Handle(Press(PointerButton::Right, kCx, kCy, kAlt));
  logic->Handle(Move(kCx, kCy + 12, kAlt));
  logic->Handle(Release(PointerButton::Right, kCx, kCy + 12));
  // Twelve pixels down moves the eye away. The factor depends on the share of the view's height,
  // 12 of 480 or 2.5%, and not on the pixels alone.
  EXPECT_DOUBLE_EQ(logic->Document().Camera().Distance(), distance * runtime::DollyFactor(12, kHeight));
  // Twelve pixels of a 480-pixel view: under 6% (it was 21%).
  EXPECT_LT(logic->Document().Camera().Distance(), distance * 1.06);
  EXPECT_GT(logic->Document().Camera().Distance(), distance * 1.05);
}

TEST_F(ViewLogicTest, AMeshOpenedAtAScaleIsSculptedSavedInItsUnitsAndRecordedWithItsScale) {
  ViewOptions options = Options(meshPath);
  // Halving is exact in binary floating point, so the loaded positions can be compared with the
  // file's by equality.
  options.meshScale = 0.5;
  Start(options);
  const std::shared_ptr<scene::Mesh> file = scene::ReadObj(meshPath);
  for (std::size_t i = 0; i < file->PointCount(); ++i)
    ASSERT_EQ(Positions()[i], file->Positions()[i] * 0.5) << i;
  EXPECT_THAT(logic->Document().WindowTitle(), HasSubstr("ball at scale 0.5"));
  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  const std::vector<scene::Vec3> sculpted = Positions();
  ASSERT_FALSE(SamePositions(sculpted, file->Positions()));
  const fs::path saved = dir / "saved.obj";
  ASSERT_TRUE(logic->Document().SaveAs(saved.string()));
  ASSERT_TRUE(logic->Document().SaveSessionScript((dir / "session.txt").string()));
  // The scale stands in the script's second line, ahead of the events, so a replay has the right
  // size before the first of them.
  EXPECT_EQ(Lines(ReadFile(dir / "session.txt"))[1], "scale 0.5");

  // Read back at the scale, the saved file is the sculpt; unmoved lines are the file's.
  scene::ObjReadOptions read;
  // Both halves of the trip are tested here: the save divides the scale out, and reading with the
  // same scale must give the sculpted positions exactly.
  read.scale = 0.5;
  EXPECT_TRUE(SamePositions(scene::ReadObjFile(saved.string(), read).mesh->Positions(), sculpted));
  const std::vector<std::string> before = Lines(ReadFile(meshPath));
  const std::vector<std::string> after = Lines(ReadFile(saved));
  ASSERT_EQ(before.size(), after.size());
  std::size_t point = 0;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].rfind("v ", 0) != 0) {
      EXPECT_EQ(after[i], before[i]);
      continue;
    }
    // "v " lines come in the order of the points, so the running index finds the point of each
    // line. A point equal to its scaled original was not moved, and its line must have kept its
    // text.
    const bool moved = sculpted[point] != file->Positions()[point] * 0.5;
    if (!moved) {
      EXPECT_EQ(after[i], before[i]) << "point " << point;
    }
    ++point;
  }
  // The session is over before the runner takes the script, which names neither a path nor a scale
  // on the command line for it to lean on.
  logic.reset();

  // The runner replays the session at its scale, with no --scale, to the same file.
  ASSERT_EQ(RunRunner({"--mesh", meshPath, "--script", "session.txt", "--out", "replayed.obj"}, dir), 0)
      << ReadFile(dir / "runner_err.txt");
  EXPECT_EQ(ReadFile(dir / "replayed.obj"), ReadFile(saved));
}

TEST_F(ViewLogicTest, AMeshBeyondReachIsOfferedTheScaleThatBringsItWithinReach) {
  const std::string wide = (dir / "wide.obj").string();
  scene::WriteObj(*scene::MakeQuadGrid(19, 19, 10.0), wide);
  Open(wide);
  // 0 stands for no proposal, as the check after accepting shows; a positive value is the scale
  // the window offers.
  const double proposed = logic->Document().ProposedScale();
  ASSERT_GT(proposed, 0.0);
  EXPECT_THAT(logic->Document().ProposedScaleReason(), HasSubstr("the tool reaches only 50 units"));
  // Opens the same file again at the offered scale. The save path must still be that file, as the
  // scale concerns the session and not where the mesh is kept.
  logic->Document().AcceptProposedScale();
  EXPECT_EQ(logic->Document().Startup().MeshScale(), proposed);
  EXPECT_EQ(logic->Document().ProposedScale(), 0.0) << "within reach now";
  EXPECT_EQ(logic->Document().SavePath(), wide);
  const std::vector<scene::Vec3> before = Positions();
  Stroke(kCx - 40, kCy, kCx + 40, kCy);
  EXPECT_FALSE(SamePositions(Positions(), before)) << "the stroke reached the mesh";

  // A scale typed into the Open prompt: a bad one is shown and opens nothing.
  logic->Document().AskPath(dabwright_view::PathPrompt::Open);
  // The scale arrives as typed text. It is refused with the text quoted, and the mesh that was
  // open stays.
  logic->Document().AnswerOpenPrompt(meshPath, "abc");
  EXPECT_THAT(logic->Document().ErrorMessage(), HasSubstr("got 'abc'"));
  EXPECT_EQ(logic->Document().MeshName(), "wide");
  logic->Document().DismissError();
  logic->Document().Confirm(ConfirmChoice::Discard);
  logic->Document().AnswerOpenPrompt(meshPath, "2.5");
  // The stroke on the wide mesh is unsaved, so a valid scale can raise the question before the
  // file opens; the answer lets it go ahead.
  if (logic->Document().Pending() == PendingAction::Open) logic->Document().Confirm(ConfirmChoice::Discard);
  EXPECT_EQ(logic->Document().MeshName(), "ball");
  EXPECT_EQ(logic->Document().Startup().MeshScale(), 2.5);
}

TEST_F(ViewLogicTest, AGeneratedIcosphereHasNoFileToSaveOver) {
  ViewOptions options = Options("icosphere:5000");
  EXPECT_EQ(dabwright_view::OptionsProblem(options), "");
  Start(options);
  // 5000 is a lower limit: f = 22 gives 4842 points, too few, and f = 23 gives 5292.
  EXPECT_EQ(logic->Document().PointCount(), 5292u);  // 10 * 23^2 + 2
  EXPECT_EQ(logic->Document().SavePath(), "");
  EXPECT_FALSE(logic->Document().Save());
  EXPECT_EQ(logic->Document().Prompt(), dabwright_view::PathPrompt::SaveAs);
}

}  // namespace
