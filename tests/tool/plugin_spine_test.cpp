// The plug-in's spine, through the built library: its exports, registration, the state's life
// from Init to Term, and the common callback shape.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "binary_image.h"
#include "test_meshes.h"
#include "tool_fixture.h"

namespace tooltest {
namespace {

// Single list of callback names, used for the expected exports and for the after-Term cases. A new
// callback has to be added here, or the exact export comparison fails. The static is built on
// first use, so callers need not care about initialisation order.
const std::vector<std::string>& ToolEvents() {
  static const std::vector<std::string> events = {
      "Init",      "Term",       "Setup",   "Activate", "MouseEnter", "MouseMove",
      "MouseDown", "MouseDrag",  "MouseUp", "Draw",     "MenuInit",   "Push",
      "Smooth",    "DoExitTool", "KeyDown", "KeyUp",    "Deactivate", "Cleanup"};
  return events;
}

// Two library entry points plus one prefixed name for each of the 18 events, 20 in all.
std::set<std::string> ExpectedExports() {
  std::set<std::string> names = {"XSILoadPlugin", "XSIUnloadPlugin"};
  for (const std::string& event : ToolEvents()) names.insert("Dabwright_" + event);
  return names;
}

using PluginSpine = ToolFixture;

TEST_F(PluginSpine, LibraryExportsExactlyTheEntryPointsAndToolCallbacks) {
  // Set equality works both ways: a missing callback fails, and so does an extra symbol that leaks
  // out of the library.
  EXPECT_EQ(testsupport::ReadLibraryInterface(DABWRIGHT_PLUGIN_PATH).exports, ExpectedExports());
  for (const std::string& name : ExpectedExports()) {
    EXPECT_NE(Plugin().FindExport(name), nullptr) << name;
  }
}

TEST_F(PluginSpine, RegistersPluginNameVersionAuthorAndTool) {
  const runtime::PluginInfo& info = Plugin().Info();
  EXPECT_EQ(info.name, "Dabwright Plugin");
  EXPECT_EQ(info.versionMajor, 1);
  EXPECT_EQ(info.versionMinor, 0);
  EXPECT_EQ(info.author, DABWRIGHT_AUTHOR);
  EXPECT_EQ(info.tools, std::vector<std::string>{"Dabwright"});
}

TEST_F(PluginSpine, UnloadLogsOneVerboseLineNamingThePlugin) {
  // Taken just before the call under test, so lines logged while loading are left out of the
  // comparison.
  const std::size_t mark = LogMark();
  Plugin().Unload();
  EXPECT_EQ(LogSince(mark),
            (std::vector<LogLine>{{XSI::siVerboseMsg, "Dabwright Plugin has been unloaded."}}));
}

TEST_F(PluginSpine, InitStoresAFreshStateAndTermClearsIt) {
  StartTool();
  runtime::ToolSession& session = Session();
  EXPECT_EQ(session.Call("Term"), XSI::CStatus::OK);
  // Term has to clear the session's pointer as well as end the state, because later callbacks
  // recognise a finished tool by its absence.
  EXPECT_EQ(session.UserDataPointer(), nullptr);

  ASSERT_EQ(session.Call("Init"), XSI::CStatus::OK);
  // Fetched again after Init, since the record from before Term is gone.
  const auto* state = static_cast<const dabwright::BrushState*>(session.UserDataPointer());
  ASSERT_NE(state, nullptr);
  // Construction only: Setup has not run, nothing is bound, every list is empty.
  EXPECT_FALSE(state->target.IsValid());
  EXPECT_FALSE(state->pickMesh.IsValid());
  EXPECT_FALSE(state->editMesh.IsValid());
  EXPECT_EQ(state->positions.GetCount(), 0);
  EXPECT_EQ(state->normals.GetCount(), 0);
  EXPECT_EQ(state->strokeIndices.GetCount(), 0);
  EXPECT_EQ(state->strokeDistances.GetCount(), 0);
  EXPECT_EQ(state->brushNormal, XSI::CVector3(0.0, 0.0, 0.0));
  EXPECT_EQ(state->brushCentre, XSI::CVector3(0.0, 0.0, 0.0));
}

TEST_F(PluginSpine, InitOverAnExistingStateReplacesIt) {
  AddObject("grid", testmesh::FlatQuadGrid());
  StartTool();
  // A marker value: a fresh record has radius 0, so reading 0 after the second Init shows that the
  // record was replaced, not reused.
  State().radius = 7.0f;
  // The earlier record is destroyed (the sanitizer build reports a leak otherwise).
  ASSERT_EQ(Session().Call("Init"), XSI::CStatus::OK);
  EXPECT_EQ(State().radius, 0.0f);
  EXPECT_FALSE(State().target.IsValid());
}

TEST_F(PluginSpine, SecondTermFails) {
  StartTool();
  EXPECT_EQ(Session().Call("Term"), XSI::CStatus::OK);
  // The first Term left no state behind, so there is nothing for this one to end.
  EXPECT_EQ(Session().Call("Term"), XSI::CStatus::Fail);
}

// Every callback but Init, called after Term, fails and does nothing at all.
class CallbackAfterTerm : public ToolFixture, public ::testing::WithParamInterface<std::string> {};

TEST_P(CallbackAfterTerm, FailsAndTouchesNothing) {
  std::shared_ptr<scene::SceneObject> grid = AddObject("grid", testmesh::FlatQuadGrid());
  XSI::host::GetScene().SetSelectionFilter("point");
  StartTool();
  ASSERT_EQ(Session().Call("Term"), XSI::CStatus::OK);

  // An event state under which every handler would act: left button with Shift, the Tab key,
  // the pointer over the mesh.
  XSI::host::ToolEventState& event = Session().EventState();
  event.x = kViewWidth / 2;
  event.y = kViewHeight / 2;
  event.leftButton = true;
  event.rightButton = true;
  event.shortcutKey = 9;
  // Set again after the start and Term, so the check below compares against a known filter
  // whatever those two did to it.
  XSI::host::GetScene().SetSelectionFilter("point");
  const std::vector<scene::Vec3> before = PositionsOf(*grid->mesh);
  // Copied by value, so later requests cannot change this baseline. It is taken after Term and
  // just before the callback, which leaves the callback as the only possible cause of a
  // difference.
  const runtime::ViewRequests requests = Session().Requests();
  const std::size_t mark = LogMark();

  EXPECT_EQ(Session().Call(GetParam()), XSI::CStatus::Fail);

  EXPECT_EQ(Session().UserDataPointer(), nullptr);
  // The refusal must also be silent: the status is the only sign of failure.
  EXPECT_EQ(LogSince(mark), std::vector<LogLine>{});
  EXPECT_EQ(PositionsOf(*grid->mesh), before);
  EXPECT_EQ(XSI::host::GetScene().SelectionFilter(), "point");
  EXPECT_EQ(Session().Requests().redraws, requests.redraws);
  EXPECT_EQ(Session().Requests().contextMenus, requests.contextMenus);
  EXPECT_EQ(Session().Requests().exitRequested, requests.exitRequested);
  EXPECT_EQ(Session().Requests().toolDescription, requests.toolDescription);
}

// Init is left out because it creates the state and therefore succeeds after Term. The other 17
// names keep their order.
std::vector<std::string> EventsButInit() {
  std::vector<std::string> events;
  for (const std::string& event : ToolEvents()) {
    if (event != "Init") events.push_back(event);
  }
  return events;
}

INSTANTIATE_TEST_SUITE_P(AllCallbacks, CallbackAfterTerm, ::testing::ValuesIn(EventsButInit()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_F(PluginSpine, CallbacksGivenSomethingOtherThanAContextFail) {
  // Called straight through the exports, with an empty reference and an empty tool context.
  const runtime::ToolLifetimeCallback init = Plugin().FindLifetimeCallback("Dabwright", "Init");
  const runtime::ToolLifetimeCallback term = Plugin().FindLifetimeCallback("Dabwright", "Term");
  ASSERT_NE(init, nullptr);
  ASSERT_NE(term, nullptr);
  XSI::CRef notAContext;
  EXPECT_EQ(init(notAContext), XSI::CStatus::Fail);  // the record is not kept (nor leaked)
  EXPECT_EQ(term(notAContext), XSI::CStatus::Fail);
  for (const std::string& event : EventsButInit()) {
    // Term has the lifetime signature, which takes a reference instead of a tool context, and was
    // already called that way above.
    if (event == "Term") continue;
    const runtime::ToolCallback callback = Plugin().FindToolCallback("Dabwright", event);
    ASSERT_NE(callback, nullptr) << event;
    XSI::ToolContext empty;
    EXPECT_EQ(callback(empty), XSI::CStatus::Fail) << event;
  }
}

TEST_F(PluginSpine, KeyUpDeactivateAndCleanupSucceedWithAState) {
  StartTool();
  const std::size_t mark = LogMark();
  // These three have no visible effect to check, so the test asks for success and an untouched
  // log.
  for (const char* event : {"KeyUp", "Deactivate", "Cleanup"}) {
    EXPECT_EQ(Session().Call(event), XSI::CStatus::OK) << event;
  }
  EXPECT_EQ(LogSince(mark), std::vector<LogLine>{});
}

TEST_F(PluginSpine, ExceptionInsideACallbackIsLoggedAndBecomesFail) {
  StartTool();
  // The host's log listener throws on the Tab line, so the key handler's log call throws.
  XSI::host::SetLogListener([](const XSI::host::LogEntry& entry) {
    if (entry.text == "Tab shortcut key pressed") throw std::runtime_error("listener refused the line");
  });
  const std::size_t mark = LogMark();
  EXPECT_EQ(Session().KeyDown(9), XSI::CStatus::Fail);
  // Removed before the assertions, so a failed ASSERT cannot leave a throwing listener installed.
  XSI::host::SetLogListener(nullptr);

  const std::vector<LogLine> lines = LogSince(mark);
  // The host records a line before passing it to the listener, so the refused Tab line comes first
  // and the error report second.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1],
            (LogLine{XSI::siErrorMsg, "Dabwright_KeyDown: unexpected error: listener refused the line"}));
  // The state survives and the next callback works.
  EXPECT_EQ(Session().KeyDown(13), XSI::CStatus::OK);
}

TEST_F(PluginSpine, ExceptionWhileLoggingTheErrorStillReturnsFail) {
  StartTool();
  // This listener refuses each line it is given, so reporting the first exception throws a second
  // one. The callback must still return Fail, with no exception crossing the library boundary into
  // the host.
  XSI::host::SetLogListener([](const XSI::host::LogEntry&) { throw std::runtime_error("no logging"); });
  EXPECT_EQ(Session().KeyDown(32), XSI::CStatus::Fail);
  XSI::host::SetLogListener(nullptr);
}

}  // namespace
}  // namespace tooltest
