// Application (log, commands, selection), tool contexts and menus, through the SDK surface with
// the host state behind it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host_api.h"
#include "mesh_generators.h"
#include "xsi_sdk.h"

namespace {

using XSI::CRef;
using XSI::CStatus;
using XSI::CString;
using XSI::CValue;
using XSI::CValueArray;
using XSI::host::GetLog;

// Drives the SDK's application, context and menu classes, then checks each effect through
// XSI::host, where the log, scene, commands, event state and menu entries live. That state is
// outside the test objects and would carry over from one test to the next, so this fixture resets
// it around each of them. Calls go in through SDK wrappers that hold references to host objects,
// and results are read back either from the host or from a second wrapper on the same reference.
// The application, context and menu suites are aliases of this one fixture.
class HostTest : public testing::Test {
 protected:
  // Resetting before as well as after keeps a test independent of what ran earlier in the process;
  // the exact log sizes checked below count from an empty log.
  void SetUp() override { XSI::host::ResetHost(); }
  void TearDown() override { XSI::host::ResetHost(); }
  XSI::Application app;
};

using ApplicationTest = HostTest;

TEST_F(ApplicationTest, LogMessageAppendsLinesInOrderAndTellsTheListener) {
  std::vector<std::string> heard;
  XSI::host::SetLogListener([&](const XSI::host::LogEntry& entry) { heard.push_back(entry.text); });
  EXPECT_EQ(app.LogMessage(L"Dabwright"), CStatus::OK);
  // 0.05f is not exactly 0.05 (it is nearer 0.0500000007), so this also pins that a float value
  // turns into the short text "0.05".
  EXPECT_EQ(app.LogMessage(CString(L"Opacity ") + CValue(0.05f).GetAsText(), XSI::siInfoMsg), CStatus::OK);
  // C3 A9 is the UTF-8 form of one accented letter. The text goes in as UTF-8, through CString,
  // and must come out of the log as the same bytes. A hex escape takes in every hex digit after
  // it, so the space that follows is what ends this one.
  EXPECT_EQ(app.LogMessage(CString::FromUtf8("caf\xC3\xA9 has been unloaded."), XSI::siVerboseMsg),
            CStatus::OK);
  // An assertion that stops the test, because the lines below index the log and would read past
  // its end if an entry were absent.
  ASSERT_EQ(GetLog().size(), 3u);
  EXPECT_EQ(GetLog()[0].severity, XSI::siInfoMsg);  // the default severity
  EXPECT_EQ(GetLog()[0].text, "Dabwright");
  EXPECT_EQ(GetLog()[1].text, "Opacity 0.05");
  EXPECT_EQ(GetLog()[2].severity, XSI::siVerboseMsg);
  EXPECT_EQ(GetLog()[2].text, "caf\xC3\xA9 has been unloaded.");
  EXPECT_EQ(heard, (std::vector<std::string>{"Dabwright", "Opacity 0.05", "caf\xC3\xA9 has been unloaded."}));

  XSI::host::ClearLog();
  EXPECT_TRUE(GetLog().empty());
}

TEST_F(ApplicationTest, ListenerMayLogInTurn) {
  XSI::host::SetLogListener([&](const XSI::host::LogEntry& entry) {
    // The text check is what ends the recursion: "first" logs "echo", and "echo" does not match,
    // so nothing more is logged. With "echo" at index 1, the entry being reported must already be
    // in the log when the listener runs.
    if (entry.text == "first") app.LogMessage(L"echo");
  });
  app.LogMessage(L"first");
  ASSERT_EQ(GetLog().size(), 2u);
  EXPECT_EQ(GetLog()[1].text, "echo");
}

TEST_F(ApplicationTest, UnknownCommandFailsAndLogsOneErrorNamingIt) {
  CValue result;
  EXPECT_EQ(app.ExecuteCommand(L"FreezeEverything", CValueArray(), result), CStatus::Fail);
  ASSERT_EQ(GetLog().size(), 1u);
  EXPECT_EQ(GetLog()[0].severity, XSI::siErrorMsg);
  // The quotes are part of the search, so the message has to set the command's name off in quotes
  // and not merely contain the word.
  EXPECT_NE(GetLog()[0].text.find("\"FreezeEverything\""), std::string::npos) << GetLog()[0].text;
}

TEST_F(ApplicationTest, SetSelFilterSetsTheFilterTheSelectionReports) {
  // The filter is set once directly on the host's scene and once by command; the selection must
  // report both, which shows that it reads the scene's current filter.
  XSI::host::GetScene().SetSelectionFilter("point");
  EXPECT_EQ(app.GetSelection().GetFilter().GetName(), L"point");
  CValueArray args;
  args.Add(CValue(L"object"));
  CValue result;
  EXPECT_EQ(app.ExecuteCommand(L"SetSelFilter", args, result), CStatus::OK);
  EXPECT_EQ(XSI::host::GetScene().SelectionFilter(), "object");
  EXPECT_EQ(app.GetSelection().GetFilter().GetName(), L"object");
  EXPECT_TRUE(GetLog().empty());
}

TEST_F(ApplicationTest, SetSelFilterRejectsAnythingButOneNonEmptyText) {
  struct Case {
    const char* name;
    std::vector<CValue> args;
  };
  // The two-argument case starts with a valid filter name on purpose: a command that looked at its
  // first argument alone would switch the filter to "object" and be caught by the check that it is
  // still "point".
  const Case cases[] = {
      {"no argument", {}},
      {"two arguments", {CValue(L"object"), CValue(L"point")}},
      {"a number", {CValue(XSI::LONG{1})}},
      {"an empty value", {CValue()}},
      {"empty text", {CValue(L"")}},
  };
  for (const Case& c : cases) {
    // Log and filter are put back for each case, so the single error and the unchanged "point"
    // belong to this case and not to an earlier one.
    XSI::host::ClearLog();
    XSI::host::GetScene().SetSelectionFilter("point");
    CValueArray args;
    for (const CValue& value : c.args) args.Add(value);
    CValue result;
    EXPECT_EQ(app.ExecuteCommand(L"SetSelFilter", args, result), CStatus::Fail) << c.name;
    EXPECT_EQ(XSI::host::GetScene().SelectionFilter(), "point") << c.name;
    ASSERT_EQ(GetLog().size(), 1u) << c.name;
    EXPECT_EQ(GetLog()[0].severity, XSI::siErrorMsg) << c.name;
    EXPECT_NE(GetLog()[0].text.find("SetSelFilter"), std::string::npos) << GetLog()[0].text;
  }
}

TEST_F(ApplicationTest, RegisteredCommandsRunByNameAndThrowingOnesFailWithAnError) {
  std::vector<std::string> ran;
  XSI::host::RegisterCommand("Echo", [&](const CValueArray& args, CValue& out) {
    ran.push_back(static_cast<CString>(args[0]).GetUtf8());
    out = CValue(XSI::LONG{42});
    return CStatus(CStatus::OK);
  });
  // The return type is spelled out because the body only throws: it would otherwise be deduced as
  // void, which does not match a command's CStatus.
  XSI::host::RegisterCommand(
      "Broken", [](const CValueArray&, CValue&) -> CStatus { throw std::runtime_error("boom"); });
  CValueArray args;
  args.Add(CValue(L"hello"));
  CValue out;
  EXPECT_EQ(app.ExecuteCommand(L"echo", args, out), CStatus::OK);  // names match without regard to case
  EXPECT_EQ(static_cast<XSI::LONG>(out), 42);
  EXPECT_EQ(ran, std::vector<std::string>{"hello"});

  EXPECT_EQ(app.ExecuteCommand(L"Broken", args, out), CStatus::Fail);
  // One entry in total: the exception became a logged error carrying its text, and the successful
  // "echo" run before it logged nothing.
  ASSERT_EQ(GetLog().size(), 1u);
  EXPECT_NE(GetLog()[0].text.find("boom"), std::string::npos);

  XSI::host::ResetHost();  // back to the built-in commands only
  EXPECT_EQ(app.ExecuteCommand(L"Echo", args, out), CStatus::Fail);
}

TEST_F(ApplicationTest, SelectionListsObjectsInSelectionOrderAsComparableRefs) {
  scene::Scene& scene = XSI::host::GetScene();
  auto a = scene.AddObject("a", scene::MakeQuadGrid(1, 1, 1.0));
  auto b = scene.AddObject("b", nullptr);
  auto c = scene.AddObject("c", scene::MakeQuadGrid(2, 2, 1.0));
  // Selected as c, a, b although created as a, b, c, so a list in creation order would fail the
  // comparison below.
  scene.SetSelection({c, a, b});

  const XSI::Selection selection = app.GetSelection();
  ASSERT_EQ(selection.GetCount(), 3);
  const XSI::CRefArray items = selection.GetArray();
  const char* expected[] = {"c", "a", "b"};
  for (XSI::LONG i = 0; i < 3; ++i) {
    const XSI::X3DObject object(items[i]);
    ASSERT_TRUE(object.IsValid());
    EXPECT_EQ(object.GetName().GetUtf8(), expected[i]);
  }
  // Two fetches of the selection name the same host objects.
  EXPECT_EQ(app.GetSelection().GetArray()[0], items[0]);
  // References compare by the host object they name, so one made directly from the scene object
  // equals the one fetched through the selection.
  EXPECT_EQ(items[0], XSI::host::MakeObjectRef(c));
  // An object added with a null mesh is still a valid, selectable object; only its active
  // primitive is invalid.
  EXPECT_FALSE(XSI::X3DObject(items[2]).GetActivePrimitive().IsValid());  // b has no mesh

  scene.ClearSelection();
  EXPECT_EQ(app.GetSelection().GetCount(), 0);
  EXPECT_EQ(app.GetSelection().GetArray().GetCount(), 0);
}

// ---------------------------------------------------------------- contexts

class RecordingHooks : public XSI::host::ToolViewHooks {
 public:
  bool GetWorldRay(XSI::LONG x, XSI::LONG y, XSI::CLine& out) override {
    // The line is filled in even when answerRays is false. The failure test relies on this: it
    // shows that the context drops what a refusing hook wrote and leaves the caller's line alone.
    out.Set(XSI::CVector3(x, y, 10), XSI::CVector3(0, 0, -1));
    return answerRays;
  }
  void Redraw(bool allViews) override { calls.push_back(allViews ? "Redraw(all)" : "Redraw"); }
  void SetCursor(XSI::siToolCursor cursor) override {
    // The cursor is recorded as its number, so siArrowCursor appears as "SetCursor 0".
    calls.push_back("SetCursor " + std::to_string(cursor));
  }
  void SetToolDescription(const CString& text) override { calls.push_back("Describe " + text.GetUtf8()); }
  void ShowContextMenu(XSI::LONG x, XSI::LONG y, XSI::siAlignment h, XSI::siAlignment v) override {
    // The two alignments are written with nothing between them: position 120,45 with both at their
    // default gives "Menu 120,45 00".
    calls.push_back("Menu " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(h) +
                    std::to_string(v));
  }
  void ExitTool() override { calls.push_back("Exit"); }

  // Set to false to play a view that cannot turn a mouse position into a ray.
  bool answerRays = true;
  std::vector<std::string> calls;
};

using ContextTest = HostTest;

TEST_F(ContextTest, UserDataHoldsThePointerUntilReplaced) {
  const CRef ref = XSI::host::CreateToolContext(nullptr);
  XSI::ToolContext context(ref);
  ASSERT_TRUE(context.IsValid());
  EXPECT_EQ(static_cast<void*>(context.GetUserData()), nullptr);
  int state = 0;
  // Only the address is stored and compared. The explicit void* cast is what makes the value a
  // pointer.
  EXPECT_EQ(context.PutUserData(CValue(static_cast<void*>(&state))), CStatus::OK);
  // Another context built from the same reference sees the same user data.
  EXPECT_EQ(static_cast<void*>(XSI::Context(ref).GetUserData()), &state);
  EXPECT_EQ(context.GetRef(), ref);
  EXPECT_EQ(context.PutUserData(CValue(nullptr)), CStatus::OK);
  EXPECT_EQ(static_cast<void*>(XSI::Context(ref).GetUserData()), nullptr);
}

TEST_F(ContextTest, ContextFromAnythingButAContextIsEmptyAndFailsCleanly) {
  // Two ways to be no context: a reference to nothing, and a valid reference to a host object of
  // another kind. Both must behave alike.
  for (const CRef& ref : {CRef(), XSI::host::CreateMenu()}) {
    XSI::ToolContext context(ref);
    EXPECT_FALSE(context.IsValid());
    EXPECT_TRUE(context.GetUserData().IsEmpty());
    EXPECT_EQ(context.PutUserData(CValue(XSI::LONG{1})), CStatus::Fail);
    EXPECT_FALSE(context.GetSource().IsValid());
    EXPECT_FALSE(context.GetRef().IsValid());
    // Arbitrary non-zero starting values, so that a failed query which wrote zeros would show up
    // in the check of x.
    XSI::LONG x = 7;
    XSI::LONG y = 8;
    EXPECT_EQ(context.GetMousePosition(x, y), CStatus::Fail);
    EXPECT_EQ(x, 7);
    // Joined with "or", so a single true answer among the three fails the check.
    EXPECT_FALSE(context.IsLeftButtonDown() || context.IsRightButtonDown() || context.IsShiftKeyDown());
    EXPECT_EQ(context.GetShortcutKey(), 0u);
    EXPECT_EQ(context.Redraw(false), CStatus::Fail);
    EXPECT_EQ(context.SetCursor(XSI::siArrowCursor), CStatus::Fail);
    EXPECT_EQ(context.ShowContextMenu(0, 0), CStatus::Fail);
    EXPECT_EQ(context.ExitTool(), CStatus::Fail);
    EXPECT_EQ(XSI::host::GetEventState(ref), nullptr);
  }
}

TEST_F(ContextTest, QueriesReportTheEventStateTheHostSet) {
  const CRef ref = XSI::host::CreateToolContext(nullptr);
  // This points at the state the host keeps for the context, so writing through it is enough: the
  // wrapper built afterwards reads these values with no further call to hand them over.
  XSI::host::ToolEventState* event = XSI::host::GetEventState(ref);
  ASSERT_NE(event, nullptr);
  event->x = 120;
  event->y = 45;
  event->leftButton = true;
  event->control = true;
  event->shortcutKey = 9;
  event->activeView = false;
  const XSI::ToolContext context(ref);
  XSI::LONG x = 0;
  XSI::LONG y = 0;
  EXPECT_EQ(context.GetMousePosition(x, y), CStatus::OK);
  EXPECT_EQ(x, 120);
  EXPECT_EQ(y, 45);
  EXPECT_TRUE(context.IsLeftButtonDown());
  // The buttons and keys left unset are checked too, which catches a query wired to the wrong
  // flag.
  EXPECT_FALSE(context.IsMiddleButtonDown());
  EXPECT_FALSE(context.IsRightButtonDown());
  EXPECT_FALSE(context.IsShiftKeyDown());
  EXPECT_TRUE(context.IsControlKeyDown());
  EXPECT_EQ(context.GetShortcutKey(), 9u);
  EXPECT_FALSE(context.IsActiveView());
  EXPECT_FALSE(context.IsNavigating());
}

TEST_F(ContextTest, RequestsReachTheViewHooks) {
  // The test keeps its own shared pointer to the hooks so that it can read the recorded calls
  // after the context has used them.
  auto hooks = std::make_shared<RecordingHooks>();
  XSI::ToolContext context(XSI::host::CreateToolContext(hooks));
  EXPECT_EQ(context.SetCursor(XSI::siArrowCursor), CStatus::OK);
  EXPECT_EQ(context.SetToolDescription(L"Dabwright\nLeft-button"), CStatus::OK);
  EXPECT_EQ(context.Redraw(false), CStatus::OK);
  EXPECT_EQ(context.ShowContextMenu(120, 45, XSI::siAlignDefault, XSI::siAlignDefault), CStatus::OK);
  EXPECT_EQ(context.ExitTool(), CStatus::OK);
  // Comparing the whole list checks the order of the requests, that each arrived exactly once, and
  // that nothing else was called.
  EXPECT_EQ(hooks->calls, (std::vector<std::string>{"SetCursor 0", "Describe Dabwright\nLeft-button",
                                                    "Redraw", "Menu 120,45 00", "Exit"}));

  XSI::CLine ray;
  EXPECT_EQ(context.GetWorldRay(3, 4, ray), CStatus::OK);
  EXPECT_EQ(ray.GetPosition(), XSI::CVector3(3, 4, 10));
  EXPECT_EQ(ray.GetDirection(), XSI::CVector3(0, 0, -1));
}

TEST_F(ContextTest, WorldRayLeavesTheLineUntouchedWhenTheViewCannotTell) {
  auto hooks = std::make_shared<RecordingHooks>();
  hooks->answerRays = false;
  // A ray can fail in two ways: the hooks answer false, or there are no hooks at all. The expected
  // line, at the origin and pointing along x, is the one a new CLine starts with.
  for (const std::shared_ptr<XSI::host::ToolViewHooks>& h :
       {std::shared_ptr<XSI::host::ToolViewHooks>(hooks), std::shared_ptr<XSI::host::ToolViewHooks>()}) {
    const XSI::ToolContext context(XSI::host::CreateToolContext(h));
    XSI::CLine ray;
    EXPECT_EQ(context.GetWorldRay(3, 4, ray), CStatus::Fail);
    EXPECT_EQ(ray.GetPosition(), XSI::CVector3(0, 0, 0));
    EXPECT_EQ(ray.GetDirection(), XSI::CVector3(1, 0, 0));
  }
  // Without hooks every request still succeeds and does nothing.
  XSI::ToolContext bare(XSI::host::CreateToolContext(nullptr));
  EXPECT_EQ(bare.Redraw(true), CStatus::OK);
  EXPECT_EQ(bare.ShowContextMenu(1, 2), CStatus::OK);
}

// ---------------------------------------------------------------- menus

using MenuTest = HostTest;

TEST_F(MenuTest, EntriesKeepOrderLabelsCallbacksAndCheckMarks) {
  const CRef menuRef = XSI::host::CreateMenu();
  const CRef contextRef = XSI::host::CreateToolContext(nullptr);
  // A menu is reached here through its context: the host sets it as the context's source, and the
  // wrapper is built from what GetSource returns.
  XSI::host::SetContextSource(contextRef, menuRef);
  XSI::Menu menu(XSI::Context(contextRef).GetSource());
  ASSERT_TRUE(menu.IsValid());

  XSI::MenuItem item;
  // A menu item names no entry until AddCallbackItem fills it in, so checking it before that must
  // fail.
  EXPECT_FALSE(item.IsValid());
  EXPECT_EQ(item.PutChecked(true), CStatus::Fail);
  EXPECT_EQ(menu.AddCallbackItem(L"Push", L"Dabwright_Push", item), CStatus::OK);
  EXPECT_EQ(item.PutChecked(false), CStatus::OK);
  EXPECT_EQ(menu.AddCallbackItem(L"Smooth", L"Dabwright_Smooth", item), CStatus::OK);
  EXPECT_EQ(item.PutChecked(true), CStatus::OK);  // the same item object now names the second entry
  EXPECT_EQ(item.GetName(), L"Smooth");
  EXPECT_EQ(item.GetCallback(), L"Dabwright_Smooth");
  EXPECT_TRUE(item.GetChecked());
  EXPECT_EQ(menu.AddSeparatorItem(), CStatus::OK);
  EXPECT_EQ(menu.AddCallbackItem(L"Exit Tool", L"Dabwright_DoExitTool", item), CStatus::OK);

  // The separator takes a place of its own: Push is 0, Smooth 1, the separator 2 and Exit Tool 3.
  const std::vector<XSI::host::MenuEntry> entries = XSI::host::GetMenuEntries(menuRef);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].label, "Push");
  EXPECT_EQ(entries[0].callback, "Dabwright_Push");
  EXPECT_FALSE(entries[0].checked);
  EXPECT_EQ(entries[1].label, "Smooth");
  EXPECT_TRUE(entries[1].checked);
  EXPECT_TRUE(entries[2].separator);
  EXPECT_EQ(entries[3].callback, "Dabwright_DoExitTool");
  EXPECT_FALSE(entries[3].checked);

  // Setting an empty reference detaches the source; a wrapper made afterwards no longer finds the
  // menu.
  XSI::host::SetContextSource(contextRef, CRef());
  EXPECT_FALSE(XSI::Context(contextRef).GetSource().IsValid());
}

TEST_F(MenuTest, MenuFromANonMenuRefIsEmptyAndFails) {
  XSI::Menu menu(XSI::host::CreateToolContext(nullptr));
  XSI::MenuItem item;
  EXPECT_FALSE(menu.IsValid());
  EXPECT_EQ(menu.AddCallbackItem(L"Push", L"Dabwright_Push", item), CStatus::Fail);
  EXPECT_EQ(menu.AddSeparatorItem(), CStatus::Fail);
  // The failed add must leave the item naming nothing, so that a later PutChecked cannot reach
  // some entry.
  EXPECT_FALSE(item.IsValid());
  // Asking the host for the entries of something that is not a menu gives an empty list.
  EXPECT_TRUE(XSI::host::GetMenuEntries(XSI::host::CreateToolContext(nullptr)).empty());
}

}  // namespace
