// Setup, Activate and MouseEnter through the built plug-in: defaults, binding to the selection,
// the selection filter, the tool description, and what happens without a usable mesh.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "test_meshes.h"
#include "tool_fixture.h"

namespace tooltest {
namespace {

const char kDescription[] = "Dabwright\nLeft-button\nMiddle-button\nRight-button";
// Expected when Activate ends with nothing bound: on an empty selection at start, or when the
// first selected object has no mesh. It is not expected while an earlier binding still holds.
const char kNoMeshLine[] = "Dabwright: select a polygon mesh first";

using ToolSetup = ToolFixture;

TEST_F(ToolSetup, StartLogsTheNameAndSetsDefaults) {
  AddObject("grid", testmesh::FlatQuadGrid());
  // The mark is taken just before the start, so the comparison covers every line the start logs.
  // An extra line, such as the one about a missing mesh, would fail it too.
  const std::size_t mark = LogMark();
  StartTool();
  EXPECT_EQ(LogSince(mark), (std::vector<LogLine>{{XSI::siInfoMsg, "Dabwright"}}));
  const dabwright::BrushState& state = State();
  EXPECT_EQ(state.mode, dabwright::Push);
  EXPECT_EQ(state.radius, 2.0f);
  // The comparison is exact, so the literal must stay a float: 0.05f widened to double does not
  // equal 0.05.
  EXPECT_EQ(state.opacity, 0.05f);
  EXPECT_EQ(state.innerRing, 1.0f);
}

TEST_F(ToolSetup, SetupAgainRestoresDefaultsAfterAdjustments) {
  AddObject("grid", testmesh::FlatQuadGrid());
  StartTool();
  // This reference is taken before Setup runs and read after it, so the test also requires Setup
  // to reset the existing state in place rather than swap in another one.
  dabwright::BrushState& state = State();
  // Each field gets a value different from its default, otherwise a field that Setup skipped would
  // go unnoticed.
  state.mode = dabwright::Smooth;
  state.radius = 0.25f;
  state.opacity = -3.0f;
  state.innerRing = 9.0f;
  ASSERT_EQ(Session().Call("Setup"), XSI::CStatus::OK);
  EXPECT_EQ(state.mode, dabwright::Push);
  EXPECT_EQ(state.radius, 2.0f);
  EXPECT_EQ(state.opacity, 0.05f);
  EXPECT_EQ(state.innerRing, 1.0f);
}

TEST_F(ToolSetup, ActivateBindsTheFirstSelectedObjectAndItsCaches) {
  std::shared_ptr<scene::SceneObject> first = AddObject("first", testmesh::FlatQuadGrid(2, 2));
  // The sizes differ on purpose: a 2 x 2 grid has 3 * 3 = 9 points and a 6 x 6 grid has 7 * 7 =
  // 49, so the count of 9 below tells whose points were cached.
  AddObject("second", testmesh::FlatQuadGrid(6, 6));
  AddObject("third", testmesh::OpenCone());
  StartTool();
  const dabwright::BrushState& state = State();
  EXPECT_EQ(state.target.GetName().GetUtf8(), "first");
  ASSERT_EQ(state.positions.GetCount(), 9);
  ASSERT_EQ(state.normals.GetCount(), 9);
  for (XSI::LONG i = 0; i < 9; ++i) {
    const scene::Vec3& p = first->mesh->Positions()[static_cast<std::size_t>(i)];
    const scene::Vec3& n = first->mesh->Normals()[static_cast<std::size_t>(i)];
    EXPECT_EQ(state.positions[i], XSI::CVector3(p.x, p.y, p.z)) << i;
    EXPECT_EQ(state.normals[i], XSI::CVector3(n.x, n.y, n.z)) << i;
  }
  // Both handles matter: sampling casts its ray into pickMesh, while the radius query and the
  // write-back go through editMesh.
  EXPECT_TRUE(state.pickMesh.IsValid());
  EXPECT_TRUE(state.editMesh.IsValid());
}

TEST_F(ToolSetup, ActivateSetsCursorAndDescription) {
  AddObject("grid", testmesh::FlatQuadGrid());
  StartTool();
  EXPECT_TRUE(Session().Requests().cursorSet);
  EXPECT_EQ(Session().Requests().cursor, XSI::siArrowCursor);
  EXPECT_EQ(Session().Requests().toolDescription, kDescription);
}

// Selection filters whose name is "object" in any case are left alone; any other is switched.
struct FilterCase {
  const char* filter;
  // True when the tool is expected to run SetSelFilter, exactly once.
  bool switched;
};
void PrintTo(const FilterCase& c, std::ostream* out) { *out << "filter \"" << c.filter << "\""; }

class ActivateFilter : public ToolFixture, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(ActivateFilter, RunsSetSelFilterOnlyForAFilterOtherThanObject) {
  AddObject("grid", testmesh::FlatQuadGrid());
  XSI::host::GetScene().SetSelectionFilter(GetParam().filter);
  std::vector<std::string> calls;
  // Records each call as one string of argument types and values. A single text argument "object"
  // gives "text:object;", and a second argument would append another part, so one comparison
  // checks the number, type and value of the arguments.
  XSI::host::RegisterCommand("SetSelFilter", [&calls](const XSI::CValueArray& args, XSI::CValue&) {
    std::string call;
    for (XSI::LONG i = 0; i < args.GetCount(); ++i) {
      call += (args[i].GetType() == XSI::CValue::siString ? "text:" : "other:") +
              static_cast<XSI::CString>(args[i]).GetUtf8() + ";";
    }
    calls.push_back(call);
    XSI::host::GetScene().SetSelectionFilter("object");
    return XSI::CStatus(XSI::CStatus::OK);
  });
  // The filter and the command have to be in place by now, because Activate runs inside StartTool.
  StartTool();
  if (GetParam().switched) {
    EXPECT_EQ(calls, std::vector<std::string>{"text:object;"});
  } else {
    EXPECT_EQ(calls, std::vector<std::string>{});
  }
  // Either way the tool binds and describes itself.
  EXPECT_TRUE(State().target.IsValid());
  EXPECT_EQ(Session().Requests().toolDescription, kDescription);
}

// The mixed-case rows need a comparison that ignores case, and "objects" needs one that looks at
// the whole name, not just its beginning.
INSTANTIATE_TEST_SUITE_P(Filters, ActivateFilter,
                         ::testing::Values(FilterCase{"object", false}, FilterCase{"OBJECT", false},
                                           FilterCase{"Object", false}, FilterCase{"oBjEcT", false},
                                           FilterCase{"point", true}, FilterCase{"objects", true},
                                           FilterCase{"", true}));

// Registers no command of its own, so here the host's own SetSelFilter has to do the switch, and
// the scene's filter is checked instead of the recorded calls.
TEST_F(ToolSetup, BuiltInFilterCommandSwitchesTheSceneToObjects) {
  AddObject("grid", testmesh::FlatQuadGrid());
  XSI::host::GetScene().SetSelectionFilter("polygon");
  StartTool();
  EXPECT_EQ(XSI::host::GetScene().SelectionFilter(), "object");
}

TEST_F(ToolSetup, EmptySelectionStillDescribesTheToolAndSaysWhatIsMissing) {
  AddObject("grid", testmesh::FlatQuadGrid(), /*selected=*/false);
  const std::size_t mark = LogMark();
  StartTool();
  // The comparison also fixes the order: the tool's name first, then the line about the missing
  // mesh. StartTool has already checked that the start succeeds without a target.
  EXPECT_EQ(LogSince(mark),
            (std::vector<LogLine>{{XSI::siInfoMsg, "Dabwright"}, {XSI::siInfoMsg, kNoMeshLine}}));
  EXPECT_TRUE(Session().Requests().cursorSet);
  EXPECT_EQ(Session().Requests().toolDescription, kDescription);
  EXPECT_FALSE(State().target.IsValid());
  EXPECT_EQ(State().positions.GetCount(), 0);
}

TEST_F(ToolSetup, LaterActivateWithEmptySelectionKeepsTheBinding) {
  AddObject("grid", testmesh::FlatQuadGrid());
  StartTool();
  XSI::host::GetScene().ClearSelection();
  const std::size_t mark = LogMark();
  ASSERT_EQ(Session().Call("Activate"), XSI::CStatus::OK);
  // Nothing is logged although the selection is empty, because the earlier target is still bound.
  EXPECT_EQ(LogSince(mark), std::vector<LogLine>{});
  EXPECT_EQ(State().target.GetName().GetUtf8(), "grid");
  // The default grid has 5 * 5 = 25 points, so the full cache is still there.
  EXPECT_EQ(State().positions.GetCount(), 25);
}

TEST_F(ToolSetup, LaterActivateRebindsToTheNewSelection) {
  AddObject("grid", testmesh::FlatQuadGrid());
  std::shared_ptr<scene::SceneObject> cone = AddObject("cone", testmesh::OpenCone(), /*selected=*/false);
  StartTool();
  XSI::host::GetScene().SetSelection({cone});
  ASSERT_EQ(Session().Call("Activate"), XSI::CStatus::OK);
  EXPECT_EQ(State().target.GetName().GetUtf8(), "cone");
  // The caches must be read again along with the target; a count left over from the grid would be
  // 25.
  EXPECT_EQ(State().positions.GetCount(), static_cast<XSI::LONG>(cone->mesh->PointCount()));
}

// A sample taken on the first mesh names points of that mesh only: after binding another one, a
// press must not dab the new mesh at those indices, nor the overlay show them there.
TEST_F(ToolSetup, ActivateOnAnotherMeshForgetsTheLastSample) {
  // Both grids have the same 49 points, so every index sampled on the first is also in range on
  // the second. The range checks in the dabs could not filter out a stale sample; only clearing it
  // on the new binding can.
  AddObject("a", testmesh::FlatQuadGrid(6, 6));
  std::shared_ptr<scene::SceneObject> b = AddObject("b", testmesh::FlatQuadGrid(6, 6), /*selected=*/false);
  StartTool();
  ASSERT_EQ(Session().MouseMove(kViewWidth / 2, kViewHeight / 2), XSI::CStatus::OK);
  // Makes sure there is a sample to forget; without it the zero checks further down would pass on
  // a state that was never filled.
  ASSERT_GT(State().strokeIndices.GetCount(), 0);
  ASSERT_NE(State().brushNormal, XSI::CVector3(0.0, 0.0, 0.0));

  XSI::host::GetScene().SetSelection({b});
  ASSERT_EQ(Session().Call("Activate"), XSI::CStatus::OK);
  const dabwright::BrushState& state = State();
  EXPECT_EQ(state.target.GetName().GetUtf8(), "b");
  EXPECT_EQ(state.strokeIndices.GetCount(), 0);
  EXPECT_EQ(state.strokeDistances.GetCount(), 0);
  EXPECT_EQ(state.brushCentre, XSI::CVector3(0.0, 0.0, 0.0));
  EXPECT_EQ(state.brushNormal, XSI::CVector3(0.0, 0.0, 0.0));
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(state.hitPosition[k], 0.0) << k;
    EXPECT_EQ(state.hitNormal[k], 0.0) << k;
  }

  // No pointer move comes between binding b and this press, so the only sample the tool could
  // bring along is the one taken on the first mesh.
  const std::vector<scene::Vec3> before = PositionsOf(*b->mesh);
  ASSERT_EQ(Session().MouseDown(runtime::MouseButton::Left, kViewWidth / 2, kViewHeight / 2), XSI::CStatus::OK);
  EXPECT_EQ(PositionsOf(*b->mesh), before);
}

// An Activate that binds nothing keeps the binding, and with it the sample taken on that mesh.
TEST_F(ToolSetup, ActivateWithEmptySelectionKeepsTheSample) {
  AddObject("grid", testmesh::FlatQuadGrid(6, 6));
  StartTool();
  ASSERT_EQ(Session().MouseMove(kViewWidth / 2, kViewHeight / 2), XSI::CStatus::OK);
  // Count and centre are copied by value, since State() refers to live data that the Activate
  // below could change.
  const XSI::LONG listed = State().strokeIndices.GetCount();
  ASSERT_GT(listed, 0);
  const XSI::CVector3 centre = State().brushCentre;
  XSI::host::GetScene().ClearSelection();
  ASSERT_EQ(Session().Call("Activate"), XSI::CStatus::OK);
  EXPECT_EQ(State().strokeIndices.GetCount(), listed);
  EXPECT_EQ(State().brushCentre, centre);
}

TEST_F(ToolSetup, ObjectWithoutMeshLogsOnceAndLeavesEveryPointerHandlerInert) {
  // The object without geometry is selected first and a usable grid second: the tool must not pass
  // over the first one to bind the grid.
  AddObject("null", nullptr);
  std::shared_ptr<scene::SceneObject> grid = AddObject("grid", testmesh::FlatQuadGrid());
  const std::size_t startMark = LogMark();
  StartTool();
  EXPECT_EQ(LogSince(startMark),
            (std::vector<LogLine>{{XSI::siInfoMsg, "Dabwright"}, {XSI::siInfoMsg, kNoMeshLine}}));

  const std::vector<scene::Vec3> before = PositionsOf(*grid->mesh);
  const std::size_t mark = LogMark();
  runtime::ToolSession& session = Session();
  EXPECT_EQ(session.MouseMove(kViewWidth / 2, kViewHeight / 2), XSI::CStatus::OK);
  EXPECT_EQ(session.MouseDown(runtime::MouseButton::Left, kViewWidth / 2, kViewHeight / 2), XSI::CStatus::OK);
  EXPECT_EQ(session.MouseDrag(kViewWidth / 2 + 5, kViewHeight / 2), XSI::CStatus::OK);
  // Dragging is tried both plain and with the first modifier flag set; the opacity check below
  // would reveal an adjustment made by either.
  EXPECT_EQ(session.MouseDrag(kViewWidth / 2 + 9, kViewHeight / 2, {true, false}), XSI::CStatus::OK);
  EXPECT_EQ(session.MouseUp(kViewWidth / 2 + 9, kViewHeight / 2), XSI::CStatus::OK);
  EXPECT_EQ(session.Draw(), XSI::CStatus::OK);

  // Only the view entry is logged; nothing sampled, moved, adjusted or redrawn.
  EXPECT_EQ(LogSince(mark), (std::vector<LogLine>{{XSI::siInfoMsg, "ChangView"}}));
  EXPECT_EQ(PositionsOf(*grid->mesh), before);
  EXPECT_EQ(session.Requests().redraws, 0);
  EXPECT_EQ(State().opacity, 0.05f);
  EXPECT_EQ(State().strokeIndices.GetCount(), 0);

  // The menu needs no mesh: a right press still opens it.
  EXPECT_EQ(session.MouseDown(runtime::MouseButton::Right, 10, 10), XSI::CStatus::False);
  EXPECT_EQ(session.OpenMenu().size(), 4u);
}

TEST_F(ToolSetup, MouseEnterLogsAndKeepsCachesAndStroke) {
  AddObject("grid", testmesh::FlatQuadGrid());
  StartTool();
  // The planted values act as markers. Point 3 of a flat grid cannot lie at (9, 9, 9), so reading
  // the mesh again on entry would overwrite it, and a new sample would replace the two listed
  // points.
  SetStroke({12, 7}, {0.0f, 1.0f});
  State().positions[3] = XSI::CVector3(9.0, 9.0, 9.0);
  const std::size_t mark = LogMark();
  ASSERT_EQ(Session().Call("MouseEnter"), XSI::CStatus::OK);
  EXPECT_EQ(LogSince(mark), (std::vector<LogLine>{{XSI::siInfoMsg, "ChangView"}}));
  const dabwright::BrushState& state = State();
  // Fatal on purpose, because the next line reads the second entry.
  ASSERT_EQ(state.strokeIndices.GetCount(), 2);
  EXPECT_EQ(state.strokeIndices[1], 7);
  EXPECT_EQ(state.positions[3], XSI::CVector3(9.0, 9.0, 9.0));
  EXPECT_TRUE(state.pickMesh.IsValid());
}

TEST_F(ToolSetup, FirstPointerEventEntersTheViewOnce) {
  AddObject("grid", testmesh::FlatQuadGrid());
  StartTool();
  const std::size_t mark = LogMark();
  // The test never calls MouseEnter itself: the session sends it ahead of the first pointer event.
  // Two moves must therefore leave one line, not two.
  Session().MouseMove(400, 300);
  Session().MouseMove(401, 300);
  EXPECT_EQ(LogSince(mark), (std::vector<LogLine>{{XSI::siInfoMsg, "ChangView"}}));
}

}  // namespace
}  // namespace tooltest
