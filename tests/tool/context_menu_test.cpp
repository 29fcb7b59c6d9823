// The context menu, the mode commands and the shortcut keys through the built plug-in.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_meshes.h"
#include "tool_fixture.h"

namespace tooltest {
namespace {

using runtime::MouseButton;
using XSI::host::MenuEntry;

// A readable form of one entry: "label -> callback [x]", or "---" for a separator.
std::string Describe(const MenuEntry& entry) {
  // Checked first, so whatever else a separator entry holds does not show in the comparison.
  if (entry.separator) return "---";
  return entry.label + " -> " + entry.callback + (entry.checked ? " [x]" : " [ ]");
}

// Turns a whole menu into strings, so one comparison covers order, labels, callbacks and check
// marks, and a failure prints readable lines.
std::vector<std::string> Describe(const std::vector<MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const MenuEntry& entry : entries) out.push_back(Describe(entry));
  return out;
}

class ContextMenu : public ToolFixture {
 protected:
  // The override replaces the base SetUp, so it has to call it. The grid is added before the tool
  // starts, and each test begins with the tool running on it.
  void SetUp() override {
    ToolFixture::SetUp();
    AddObject("grid", testmesh::FlatQuadGrid());
    StartTool();
  }
  std::vector<std::string> OpenMenu() {
    // The right press is expected to return False and the release OK; the entries are read after
    // both. These are EXPECT checks because ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_EQ(Session().MouseDown(MouseButton::Right, 400, 300), XSI::CStatus::False);
    EXPECT_EQ(Session().MouseUp(400, 300), XSI::CStatus::OK);
    return Describe(Session().OpenMenu());
  }
};

// One mode and the menu expected for it, with the entries in the form Describe gives.
struct MenuCase {
  XSI::LONG mode;
  std::vector<std::string> entries;
};
// GoogleTest finds this through the type's namespace and uses it to name the parameter in its
// output.
void PrintTo(const MenuCase& c, std::ostream* out) { *out << "mode " << c.mode; }

class MenuForMode : public ContextMenu, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MenuForMode, ListsTheEntriesInOrderWithTheCurrentModeChecked) {
  // Set directly in the tool's state, so the check mark is tested without the mode commands, and a
  // mode that no menu entry sets can be tried too.
  State().mode = GetParam().mode;
  EXPECT_EQ(OpenMenu(), GetParam().entries);
}

// Mode 5 belongs to neither entry: the menu stays complete, with nothing checked.
INSTANTIATE_TEST_SUITE_P(
    Modes, MenuForMode,
    ::testing::Values(MenuCase{0,
                               {"Push -> Dabwright_Push [x]", "Smooth -> Dabwright_Smooth [ ]", "---",
                                "Exit Tool -> Dabwright_DoExitTool [ ]"}},
                      MenuCase{1,
                               {"Push -> Dabwright_Push [ ]", "Smooth -> Dabwright_Smooth [x]", "---",
                                "Exit Tool -> Dabwright_DoExitTool [ ]"}},
                      MenuCase{5,
                               {"Push -> Dabwright_Push [ ]", "Smooth -> Dabwright_Smooth [ ]", "---",
                                "Exit Tool -> Dabwright_DoExitTool [ ]"}}));

// The menu is opened again after each choice, since the check mark is expected to follow the new
// mode. Index 0 is Push and index 1 is Smooth, as in the table above.
TEST_F(ContextMenu, ChoosingSmoothThenPushSwitchesTheModeAndTheCheckMark) {
  OpenMenu();
  ASSERT_TRUE(Session().ChooseMenuEntry("Smooth"));
  EXPECT_EQ(State().mode, dabwright::Smooth);
  EXPECT_EQ(OpenMenu()[1], "Smooth -> Dabwright_Smooth [x]");
  ASSERT_TRUE(Session().ChooseMenuEntry("Push"));
  EXPECT_EQ(State().mode, dabwright::Push);
  EXPECT_EQ(OpenMenu()[0], "Push -> Dabwright_Push [x]");
}

TEST_F(ContextMenu, ModeCommandsNeitherSampleNorDabNorRedraw) {
  // Positions, redraw count and log position are taken before the commands, so the checks below
  // see only what the commands caused.
  std::shared_ptr<scene::SceneObject> grid = XSI::host::GetScene().FindObject("grid");
  const std::vector<scene::Vec3> before = PositionsOf(*grid->mesh);
  const int redraws = Session().Requests().redraws;
  const std::size_t mark = LogMark();
  // Ends on a mode other than the one before it, so the mode check below shows that the last
  // command took effect.
  for (const char* command : {"Smooth", "Push", "Smooth"})
    EXPECT_EQ(Session().Call(command), XSI::CStatus::OK);
  EXPECT_EQ(State().mode, dabwright::Smooth);
  EXPECT_EQ(State().strokeIndices.GetCount(), 0);
  EXPECT_EQ(PositionsOf(*grid->mesh), before);
  EXPECT_EQ(Session().Requests().redraws, redraws);
  EXPECT_EQ(LogSince(mark), std::vector<LogLine>{});
}

TEST_F(ContextMenu, ExitToolEndsTheToolInstance) {
  OpenMenu();
  ASSERT_TRUE(Session().ChooseMenuEntry("Exit Tool"));
  EXPECT_TRUE(Session().Requests().exitRequested);
  EXPECT_FALSE(Session().IsRunning());
  // Term ran: the state is gone.
  EXPECT_EQ(Session().UserDataPointer(), nullptr);
}

// ---------------------------------------------------------------- shortcut keys

struct KeyCase {
  // Passed to KeyDown and KeyUp, and also part of the test's name, so each code can stand in the
  // table only once.
  unsigned code;
  const char* line;  // null: nothing logged
  // How many redraws the key press adds, not the session's total.
  int redraws;
};
void PrintTo(const KeyCase& c, std::ostream* out) { *out << "key " << c.code; }

class ShortcutKey : public ContextMenu, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ShortcutKey, LogsOnlyTabEnterAndSpaceAndRedrawsOnlyForTab) {
  const int redraws = Session().Requests().redraws;
  const std::size_t mark = LogMark();
  EXPECT_EQ(Session().KeyDown(GetParam().code), XSI::CStatus::OK);
  std::vector<LogLine> expected;
  if (GetParam().line != nullptr) expected.push_back({XSI::siInfoMsg, GetParam().line});
  EXPECT_EQ(LogSince(mark), expected);
  EXPECT_EQ(Session().Requests().redraws - redraws, GetParam().redraws);
  EXPECT_EQ(Session().KeyUp(GetParam().code), XSI::CStatus::OK);
  // The same expected list once more: the release must add no line of its own.
  EXPECT_EQ(LogSince(mark), expected);
}

// Codes 8 and 10 are the neighbours of Tab's 9. The code 9 + 256 = 265 has the same low byte as
// Tab, so it would be taken for Tab if only that byte were compared.
INSTANTIATE_TEST_SUITE_P(
    Keys, ShortcutKey,
    ::testing::Values(KeyCase{9, "Tab shortcut key pressed", 1}, KeyCase{13, "enter shortcut key pressed", 0},
                      KeyCase{32, "space shortcut key pressed", 0}, KeyCase{0, nullptr, 0},
                      KeyCase{8, nullptr, 0}, KeyCase{10, nullptr, 0}, KeyCase{27, nullptr, 0},
                      KeyCase{65, nullptr, 0}, KeyCase{9 + 256, nullptr, 0}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return "Code" + std::to_string(info.param.code); });

}  // namespace
}  // namespace tooltest
