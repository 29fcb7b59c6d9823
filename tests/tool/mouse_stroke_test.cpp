// Mouse strokes through the built plug-in: sampling on moves, dabs on presses and drags, the
// Shift and Ctrl adjustments with their log lines, the other buttons, and whole strokes compared
// with a model of the brush computed here on a mesh of our own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "mesh_generators.h"
#include "test_meshes.h"
#include "tool_fixture.h"

namespace tooltest {
namespace {

using runtime::Modifiers;
using runtime::MouseButton;
using scene::Vec3;

// The brace order is shift, then control, the two fields the name generator of ModifiedPress
// reads.
constexpr Modifiers kShift{true, false};
constexpr Modifiers kCtrl{false, true};
constexpr Modifiers kShiftCtrl{true, true};

// (x - anchor) * 0.01 + value in double, narrowed: the adjustment step as the tool defines it.
float Stepped(int x, int anchor, float value) {
  // The whole sum stays in double and only the result is rounded to float, because the tests
  // compare it with the tool's value by exact equality. With x = 110, anchor = 100 and value =
  // 0.05 it gives 10 * 0.01 + 0.05 = 0.15.
  return static_cast<float>(static_cast<double>(x - anchor) * 0.01 + static_cast<double>(value));
}

class MouseStroke : public ToolFixture {
 protected:
  // Returns the scene object so that a test can read the mesh the tool really changed, apart from
  // the tool's cached copy. Tests that look at tool state or the log alone drop the result.
  std::shared_ptr<scene::SceneObject> StartOnGrid() {
    std::shared_ptr<scene::SceneObject> grid = AddObject("grid", testmesh::FlatQuadGrid(10, 10, 1.0));
    StartTool();
    return grid;
  }
};

// Drags three times to the same x. The offset is taken from the anchor and not from the previous
// drag, so a pointer that stays put still adds 0.1 at each step: 0.05, 0.15, 0.25, 0.35.
TEST_F(MouseStroke, ShiftDragRaisesOpacityAndLogsTheValueBeforeEachStep) {
  std::shared_ptr<scene::SceneObject> grid = StartOnGrid();
  const std::vector<Vec3> before = PositionsOf(*grid->mesh);
  // The Shift press sets the anchor that the steps below measure from, and the log mark is taken
  // after it so that the list holds the drags' lines alone.
  ASSERT_EQ(Session().MouseDown(MouseButton::Left, 100, 300, kShift), XSI::CStatus::OK);
  EXPECT_EQ(State().anchorX, 100);
  const std::size_t mark = LogMark();
  // Kept as a float and fed back through Stepped, so it picks up the same rounding at each step as
  // the stored opacity and can be compared exactly.
  float expected = 0.05f;
  for (int step = 0; step < 3; ++step) {
    ASSERT_EQ(Session().MouseDrag(110, 300, kShift), XSI::CStatus::OK);
    expected = Stepped(110, 100, expected);
  }
  // Three steps give three lines, and the final 0.35 is not among them, since a step logs the
  // value it starts from.
  EXPECT_EQ(LogSince(mark), (std::vector<LogLine>{{XSI::siInfoMsg, "Opacity 0.05"},
                                                  {XSI::siInfoMsg, "Opacity 0.15"},
                                                  {XSI::siInfoMsg, "Opacity 0.25"}}));
  EXPECT_EQ(State().opacity, expected);
  EXPECT_NEAR(State().opacity, 0.35f, 1e-6f);
  // Neither the radius nor the mesh may change: a Shift drag adjusts and does not dab.
  EXPECT_EQ(State().radius, 2.0f);
  EXPECT_EQ(PositionsOf(*grid->mesh), before);
}

struct RadiusCase {
  const char* name;
  // The x of the Ctrl press, from which the steps are measured.
  int anchor;
  std::vector<int> steps;  // x of each Ctrl drag step
  // The radius after the last step, compared exactly, so it is built with Stepped or is the floor
  // itself.
  float expected;
  // The log texts in order, one for each drag step, showing the radius before that step.
  std::vector<std::string> lines;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in
// failure messages instead of its raw bytes.
void PrintTo(const RadiusCase& c, std::ostream* out) { *out << c.name; }

class CtrlDrag : public MouseStroke, public ::testing::WithParamInterface<RadiusCase> {};

// The tool starts at radius 2. The floor applies to the result of a step: from anchor 500 to x =
// 100 the step is -4, so 2 - 4 = -2 becomes 0.001, and a second such step starts from 0.001 and
// ends there again.
TEST_P(CtrlDrag, ChangesRadiusByOffsetLeavesTheInnerRingAndNeverGoesBelowTheFloor) {
  StartOnGrid();
  ASSERT_EQ(Session().MouseDown(MouseButton::Left, GetParam().anchor, 300, kCtrl), XSI::CStatus::OK);
  const std::size_t mark = LogMark();
  for (const int x : GetParam().steps) ASSERT_EQ(Session().MouseDrag(x, 300, kCtrl), XSI::CStatus::OK);
  std::vector<LogLine> expectedLines;
  // Comparing whole lines checks the severity too, and equality of the lists shows that nothing
  // else was logged during the drags.
  for (const std::string& text : GetParam().lines) expectedLines.push_back({XSI::siInfoMsg, text});
  EXPECT_EQ(LogSince(mark), expectedLines);
  EXPECT_EQ(State().radius, GetParam().expected);
  // Only Setup sizes the inner ring.
  EXPECT_EQ(State().innerRing, 1.0f);
  EXPECT_EQ(State().opacity, 0.05f);
}

// OffsetRepeatsEveryStep nests Stepped because the second step starts from the first one's result:
// 2 - 0.1 = 1.9, then 1.9 - 0.1 = 1.8. Its second log line therefore reads 1.9.
INSTANTIATE_TEST_SUITE_P(
    Cases, CtrlDrag,
    ::testing::Values(RadiusCase{"RightGrows", 400, {450}, Stepped(450, 400, 2.0f), {"Radius 2"}},
                      RadiusCase{"LeftShrinks", 400, {350}, Stepped(350, 400, 2.0f), {"Radius 2"}},
                      RadiusCase{"OffsetRepeatsEveryStep",
                                 400,
                                 {390, 390},
                                 Stepped(390, 400, Stepped(390, 400, 2.0f)),
                                 {"Radius 2", "Radius 1.9"}},
                      RadiusCase{"FarLeftStopsAtTheFloor", 500, {100}, 0.001f, {"Radius 2"}},
                      RadiusCase{"StaysAtTheFloor", 500, {100, 100}, 0.001f, {"Radius 2", "Radius 0.001"}}),
    [](const ::testing::TestParamInfo<RadiusCase>& info) { return std::string(info.param.name); });

// With both modifiers held, one drag must change one value. The step is (180 - 200) * 0.01 = -0.2,
// so opacity goes from 0.05 to -0.15: unlike the radius it has no floor at zero, and a negative
// opacity pushes against the normal.
TEST_F(MouseStroke, ShiftWinsOverCtrl) {
  StartOnGrid();
  ASSERT_EQ(Session().MouseDown(MouseButton::Left, 200, 300, kShiftCtrl), XSI::CStatus::OK);
  const std::size_t mark = LogMark();
  ASSERT_EQ(Session().MouseDrag(180, 300, kShiftCtrl), XSI::CStatus::OK);
  EXPECT_EQ(LogSince(mark), (std::vector<LogLine>{{XSI::siInfoMsg, "Opacity 0.05"}}));
  EXPECT_EQ(State().opacity, Stepped(180, 200, 0.05f));
  EXPECT_EQ(State().radius, 2.0f);
}

// The plain press at 300 must not replace the anchor the Shift press left at 100. The drag then
// gives 0.05 + 0.1 = 0.15, where an anchor of 300 would give -1.85.
TEST_F(MouseStroke, ShiftAfterAPlainPressUsesTheLastAnchor) {
  StartOnGrid();
  ASSERT_EQ(Session().MouseDown(MouseButton::Left, 100, 300, kShift), XSI::CStatus::OK);
  ASSERT_EQ(Session().MouseUp(100, 300), XSI::CStatus::OK);
  ASSERT_EQ(Session().MouseDown(MouseButton::Left, 300, 300), XSI::CStatus::OK);
  ASSERT_EQ(Session().MouseDrag(110, 300, kShift), XSI::CStatus::OK);
  EXPECT_EQ(State().anchorX, 100);
  EXPECT_EQ(State().opacity, Stepped(110, 100, 0.05f));
}

class ModifiedPress : public MouseStroke, public ::testing::WithParamInterface<Modifiers> {};

// The stroke list is filled by hand with point 60 at distance 0, where the push factor is 1. A dab
// would visibly move that point, so an unchanged mesh shows that none took place.
TEST_P(ModifiedPress, AnchorsWithoutSamplingOrDabbing) {
  std::shared_ptr<scene::SceneObject> grid = StartOnGrid();
  const std::vector<Vec3> before = PositionsOf(*grid->mesh);
  SetStroke({60, 61}, {0.0f, 1.0f});
  ASSERT_EQ(Session().MouseDown(MouseButton::Left, 420, 310, GetParam()), XSI::CStatus::OK);
  EXPECT_EQ(State().anchorX, 420);
  EXPECT_EQ(PositionsOf(*grid->mesh), before);
  // The stroke lists are still the fixture's, not a new sample's.
  ASSERT_EQ(State().strokeIndices.GetCount(), 2);
  EXPECT_EQ(State().strokeIndices[1], 61);
}

INSTANTIATE_TEST_SUITE_P(Modifiers, ModifiedPress, ::testing::Values(kShift, kCtrl, kShiftCtrl),
                         [](const ::testing::TestParamInfo<Modifiers>& info) {
                           // Joins the names of the modifiers held, so the case with both is
                           // called ShiftCtrl. The names must differ, as GoogleTest rejects
                           // duplicates within a suite.
                           return std::string(info.param.shift ? "Shift" : "") +
                                  (info.param.control ? "Ctrl" : "");
                         });

// Holds while the mesh is unchanged since the move. After an edit by another handle a press
// measures again, which PressAfterAnEditUnderTheBrushSamplesTheMeshAsItNowIs checks.
TEST_F(MouseStroke, PlainPressDabsAtTheLastSampleWithoutSamplingAgain) {
  std::shared_ptr<scene::SceneObject> grid = StartOnGrid();
  ASSERT_EQ(Session().MouseMove(kViewWidth / 2, kViewHeight / 2), XSI::CStatus::OK);
  const XSI::LONG listed = State().strokeIndices.GetCount();
  // Without a listed point the press would have nothing to move and the lift checked at the end
  // could not appear.
  ASSERT_GT(listed, 0);
  const XSI::CVector3 centre = State().brushCentre;
  // Pressed elsewhere: the dab still happens where the move sampled.
  ASSERT_EQ(Session().MouseDown(MouseButton::Left, 100, 100), XSI::CStatus::OK);
  EXPECT_EQ(State().brushCentre, centre);
  EXPECT_EQ(State().strokeIndices.GetCount(), listed);
  // Point 60 is the grid's middle point. At the starting opacity 0.05 and radius 2 its lift is
  // 0.05 * (1 - d / 2), so a value above 0.04 means it lay within 0.4 of the sampled centre.
  EXPECT_GT(grid->mesh->Positions()[60].z, 0.04);
}

struct OtherButtonCase {
  const char* name;
  MouseButton button;
  // The number of context menu requests expected after one press. Zero also means that no menu may
  // be open.
  int menus;
};
void PrintTo(const OtherButtonCase& c, std::ostream* out) { *out << c.name; }

class OtherButtonPress : public MouseStroke, public ::testing::WithParamInterface<OtherButtonCase> {};

// The move beforehand leaves a filled stroke list, so a press that dabbed by mistake would show in
// the mesh.
TEST_P(OtherButtonPress, ReturnsFalseDeformsNothingAndOnlyTheRightOpensTheMenu) {
  std::shared_ptr<scene::SceneObject> grid = StartOnGrid();
  ASSERT_EQ(Session().MouseMove(kViewWidth / 2, kViewHeight / 2), XSI::CStatus::OK);
  const std::vector<Vec3> before = PositionsOf(*grid->mesh);
  const std::size_t mark = LogMark();
  // The tool answers False rather than OK for these buttons, the right one included, although that
  // one does open the menu.
  EXPECT_EQ(Session().MouseDown(GetParam().button, 420, 310), XSI::CStatus::False);
  EXPECT_EQ(Session().Requests().contextMenus, GetParam().menus);
  EXPECT_EQ(Session().OpenMenu().empty(), GetParam().menus == 0);
  EXPECT_EQ(PositionsOf(*grid->mesh), before);
  // The anchor is still at its starting value, so these presses do not count as a first anchor for
  // the adjustments.
  EXPECT_EQ(State().anchorX, 0);
  // Releasing a button other than the left logs nothing.
  EXPECT_EQ(Session().MouseUp(420, 310), XSI::CStatus::OK);
  EXPECT_EQ(LogSince(mark), std::vector<LogLine>{});
}

INSTANTIATE_TEST_SUITE_P(Buttons, OtherButtonPress,
                         ::testing::Values(OtherButtonCase{"Right", MouseButton::Right, 1},
                                           OtherButtonCase{"Middle", MouseButton::Middle, 0}),
                         [](const ::testing::TestParamInfo<OtherButtonCase>& info) {
                           return std::string(info.param.name);
                         });

// No press comes before the drags. The loop tries the plain, Shift and Ctrl paths in turn, and the
// checks after it cover what each could change: mesh and centre, opacity, radius, then redraws and
// log.
TEST_F(MouseStroke, DragWithoutTheLeftButtonDoesNothing) {
  std::shared_ptr<scene::SceneObject> grid = StartOnGrid();
  ASSERT_EQ(Session().MouseMove(kViewWidth / 2, kViewHeight / 2), XSI::CStatus::OK);
  const std::vector<Vec3> before = PositionsOf(*grid->mesh);
  const XSI::CVector3 centre = State().brushCentre;
  // Read after the move, which asks for a redraw itself, so that only requests from the drags
  // could raise the count.
  const int redraws = Session().Requests().redraws;
  const std::size_t mark = LogMark();
  for (const Modifiers modifiers : {Modifiers{}, kShift, kCtrl}) {
    EXPECT_EQ(Session().MouseDrag(300, 200, modifiers), XSI::CStatus::OK);
  }
  EXPECT_EQ(PositionsOf(*grid->mesh), before);
  EXPECT_EQ(State().brushCentre, centre);
  EXPECT_EQ(State().opacity, 0.05f);
  EXPECT_EQ(State().radius, 2.0f);
  EXPECT_EQ(Session().Requests().redraws, redraws);
  EXPECT_EQ(LogSince(mark), std::vector<LogLine>{});
}

TEST_F(MouseStroke, LeftReleaseLogsThePointerPosition) {
  StartOnGrid();
  // Pressing with Shift keeps sampling and dabbing out of the test, and the mark after it leaves
  // the release's line as the sole one to compare.
  ASSERT_EQ(Session().MouseDown(MouseButton::Left, 120, 45, kShift), XSI::CStatus::OK);
  const std::size_t mark = LogMark();
  ASSERT_EQ(Session().MouseUp(120, 45), XSI::CStatus::OK);
  EXPECT_EQ(LogSince(mark), (std::vector<LogLine>{{XSI::siInfoMsg, "Mouse Up: <120, 45>"}}));
}

// The count goes to 1 with the first move and 2 with the miss, then has to stay at 2 through a
// press, a plain drag and a Shift drag.
TEST_F(MouseStroke, MoveAsksForOneRedrawAndDragForNone) {
  StartOnGrid();
  ASSERT_EQ(Session().MouseMove(400, 300), XSI::CStatus::OK);
  EXPECT_EQ(Session().Requests().redraws, 1);
  ASSERT_EQ(Session().MouseMove(2, 2), XSI::CStatus::OK);  // a miss redraws too
  EXPECT_EQ(Session().Requests().redraws, 2);
  ASSERT_EQ(Session().MouseDown(MouseButton::Left, 400, 300), XSI::CStatus::OK);
  ASSERT_EQ(Session().MouseDrag(405, 300), XSI::CStatus::OK);
  ASSERT_EQ(Session().MouseDrag(405, 300, kShift), XSI::CStatus::OK);
  EXPECT_EQ(Session().Requests().redraws, 2);
}

// A miss empties the stroke lists but leaves the last hit in place, so the drag steps dab at an
// empty list and the marker survives them.
TEST_F(MouseStroke, DragOffTheMeshDeformsNothingAndKeepsTheHit) {
  std::shared_ptr<scene::SceneObject> grid = StartOnGrid();
  ASSERT_EQ(Session().MouseMove(2, 2), XSI::CStatus::OK);  // off the mesh: nothing listed
  ASSERT_EQ(Session().MouseDown(MouseButton::Left, 2, 2), XSI::CStatus::OK);
  const std::vector<Vec3> before = PositionsOf(*grid->mesh);
  State().hitPosition[0] = 1.5;  // a marker the next sample would overwrite on a hit
  for (const int x : {2, 10, 20}) ASSERT_EQ(Session().MouseDrag(x, 2), XSI::CStatus::OK);
  EXPECT_EQ(PositionsOf(*grid->mesh), before);
  EXPECT_EQ(State().hitPosition[0], 1.5);
  EXPECT_EQ(State().strokeIndices.GetCount(), 0);
}

// ---------------------------------------------------------------- the adjustments' first anchor

// A plain left press anchors the adjustments until the first Shift or Ctrl press does; from then
// on only such presses move the anchor.
struct AnchorCase {
  const char* name;
  // May be empty, in which case the test's own plain press at dragX is the first press of all.
  std::vector<std::pair<int, Modifiers>> presses;  // x and modifiers of each left press, released after
  // The x of the final plain press. The Shift step goes one pixel further, to dragX + 1.
  int dragX;                                       // one Shift drag step
  int expectedAnchor;
};
void PrintTo(const AnchorCase& c, std::ostream* out) { *out << c.name; }

class FirstAnchor : public MouseStroke, public ::testing::WithParamInterface<AnchorCase> {};

// The final press is a plain one, so it becomes the anchor only if no earlier press held a
// modifier. At dragX = 400 the opacity ends at 0.05 + 0.01 = 0.06 with anchor 400, but at 0.05 +
// 3.01 = 3.06 with anchor 100.
TEST_P(FirstAnchor, ShiftDragMeasuresFromWhereThePointerWasPressed) {
  StartOnGrid();
  for (const auto& [x, modifiers] : GetParam().presses) {
    ASSERT_EQ(Session().MouseDown(MouseButton::Left, x, 300, modifiers), XSI::CStatus::OK);
    ASSERT_EQ(Session().MouseUp(x, 300), XSI::CStatus::OK);
  }
  ASSERT_EQ(Session().MouseDown(MouseButton::Left, GetParam().dragX, 300), XSI::CStatus::OK);
  ASSERT_EQ(Session().MouseDrag(GetParam().dragX + 1, 300, kShift), XSI::CStatus::OK);
  EXPECT_EQ(State().anchorX, GetParam().expectedAnchor);
  EXPECT_EQ(State().opacity, Stepped(GetParam().dragX + 1, GetParam().expectedAnchor, 0.05f));
}

// In the Ctrl case two plain presses, at 300 and at 400, follow the Ctrl press at 250, and neither
// may move the anchor.
INSTANTIATE_TEST_SUITE_P(
    Presses, FirstAnchor,
    ::testing::Values(AnchorCase{"PlainPressOnly", {}, 400, 400},
                      AnchorCase{"LatestPlainPressBeforeAnyModifier", {{100, Modifiers{}}}, 400, 400},
                      AnchorCase{"ShiftPressKeepsItsAnchor", {{100, kShift}}, 400, 100},
                      AnchorCase{"CtrlPressKeepsItsAnchor", {{250, kCtrl}, {300, Modifiers{}}}, 400, 250}),
    [](const ::testing::TestParamInfo<AnchorCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- edits made by others

// Moves one point of the object's mesh through a handle of the test's own, as another tool or a
// script would, and returns where it put it.
Vec3 MoveThroughAnotherHandle(const std::shared_ptr<scene::SceneObject>& object, XSI::LONG index, double z) {
  // A handle made from the scene object itself, so the edit reaches the mesh without passing
  // through the tool's state or its caches.
  const XSI::X3DObject other(XSI::host::MakeObjectRef(object));
  XSI::Geometry geometry = other.GetActivePrimitive().GetGeometry();
  XSI::CVector3Array positions = geometry.GetPoints().GetPositionArray();
  XSI::CVector3 p = static_cast<const XSI::CVector3Array&>(positions)[index];
  // Only z changes, and the other points go back as they were read, so the edit touches this point
  // alone.
  p.Set(p.GetX(), p.GetY(), z);
  positions[index] = p;
  // EXPECT and not ASSERT, because ASSERT returns without a value and so cannot be used in a
  // function that returns one.
  EXPECT_EQ(geometry.GetPoints().PutPositionArray(positions), XSI::CStatus::OK);
  return {p.GetX(), p.GetY(), p.GetZ()};
}

class OutsideEdit : public MouseStroke, public ::testing::WithParamInterface<dabwright::BrushMode> {};

// A dab writes the whole cached position array back, unlisted points included. If the press worked
// from caches read before the edit, it would put the corner back where it was, so the press has to
// read the mesh first.
TEST_P(OutsideEdit, PressKeepsAPointMovedByAnotherHandleSinceTheToolLastReadTheMesh) {
  std::shared_ptr<scene::SceneObject> grid = AddObject("grid", testmesh::FlatQuadGrid(8, 8, 1.0));
  StartTool();
  State().mode = GetParam();
  ASSERT_EQ(Session().MouseMove(kViewWidth / 2, kViewHeight / 2), XSI::CStatus::OK);
  ASSERT_GT(State().strokeIndices.GetCount(), 0);
  // Point 0 is a corner, far outside the brush at the centre.
  const Vec3 edited = MoveThroughAnotherHandle(grid, 0, 5.0);
  // Makes sure the edit arrived in the scene, since the later checks would mean nothing otherwise.
  ASSERT_EQ(grid->mesh->Positions()[0], edited);

  ASSERT_EQ(Session().MouseDown(MouseButton::Left, kViewWidth / 2, kViewHeight / 2), XSI::CStatus::OK);
  EXPECT_EQ(grid->mesh->Positions()[0], edited);
  // The caches the next step works from are the mesh as it now is.
  ASSERT_EQ(State().positions.GetCount(), static_cast<XSI::LONG>(grid->mesh->PointCount()));
  // The normals matter as much as the positions: a Push dab overwrites listed normals with
  // displacements, and stale or scaled ones would bend the next step.
  for (std::size_t i = 0; i < grid->mesh->PointCount(); ++i) {
    const Vec3& p = grid->mesh->Positions()[i];
    const Vec3& n = grid->mesh->Normals()[i];
    const XSI::LONG k = static_cast<XSI::LONG>(i);
    ASSERT_EQ(State().positions[k], XSI::CVector3(p.x, p.y, p.z)) << i;
    ASSERT_EQ(State().normals[k], XSI::CVector3(n.x, n.y, n.z)) << i;
  }
  // And the stroke goes on from there.
  ASSERT_EQ(Session().MouseDrag(kViewWidth / 2 + 3, kViewHeight / 2), XSI::CStatus::OK);
  EXPECT_EQ(grid->mesh->Positions()[0], edited);
}

// Copies the list out of the tool's state, where the next sample replaces it, into a type that
// GoogleTest can compare and print.
std::vector<std::int32_t> Indices(const XSI::CLongArray& list) {
  std::vector<std::int32_t> out;
  for (XSI::LONG i = 0; i < list.GetCount(); ++i) out.push_back(list[i]);
  return out;
}

// The same for the distances, kept as floats so that two samples can be compared bit for bit.
std::vector<float> Distances(const XSI::CFloatArray& list) {
  std::vector<float> out;
  for (XSI::LONG i = 0; i < list.GetCount(); ++i) out.push_back(list[i]);
  return out;
}

// The sample a press dabs at was measured on the mesh before the edit; the press must measure
// again, or the first dab after an undo carries the undone shape's distances.
TEST_F(MouseStroke, PressAfterAnEditUnderTheBrushSamplesTheMeshAsItNowIs) {
  std::shared_ptr<scene::SceneObject> grid = AddObject("grid", testmesh::FlatQuadGrid(8, 8, 1.0));
  StartTool();
  State().opacity = 0.0f;  // the press then moves nothing, so its sample can be compared
  const int x = kViewWidth / 2 + 7;
  const int y = kViewHeight / 2 - 5;
  ASSERT_EQ(Session().MouseMove(x, y), XSI::CStatus::OK);
  ASSERT_GT(State().strokeIndices.GetCount(), 0);
  // A listed point lies within the brush, so lifting it changes what a sample at this pixel
  // measures.
  const XSI::LONG underTheBrush = State().strokeIndices[0];
  MoveThroughAnotherHandle(grid, underTheBrush, 0.75);

  ASSERT_EQ(Session().MouseDown(MouseButton::Left, x, y), XSI::CStatus::OK);
  // Copied before the move below, which samples again and overwrites both lists.
  const std::vector<std::int32_t> pressIndices = Indices(State().strokeIndices);
  const std::vector<float> pressDistances = Distances(State().strokeDistances);
  ASSERT_EQ(Session().MouseUp(x, y), XSI::CStatus::OK);
  // Supplies the reference: with the mesh unmoved by the press, a fresh sample at the same pixel
  // has to agree with the press's own exactly, in order as well as in values.
  ASSERT_EQ(Session().MouseMove(x, y), XSI::CStatus::OK);
  EXPECT_EQ(pressIndices, Indices(State().strokeIndices));
  EXPECT_EQ(pressDistances, Distances(State().strokeDistances));
}

INSTANTIATE_TEST_SUITE_P(Modes, OutsideEdit, ::testing::Values(dabwright::Push, dabwright::Smooth),
                         [](const ::testing::TestParamInfo<dabwright::BrushMode>& info) {
                           return std::string(info.param == dabwright::Push ? "Push" : "Smooth");
                         });

// ---------------------------------------------------------------- whole strokes against a model

// The brush as described, run on a mesh of our own with the scene's queries: cast the 50-unit
// segment, interpolate the hit, list the points within the radius, move them, write them back.
class BrushModel {
 public:
  // Takes a mesh that the tool does not share; otherwise tool and model would move the same points
  // and the comparison would prove nothing.
  explicit BrushModel(std::shared_ptr<scene::Mesh> mesh) : m_mesh(std::move(mesh)) { Refresh(); }

  // Starts with the tool's own values for radius and opacity, held as floats because the falloff
  // is worked out in single precision.
  float radius = 2.0f;
  float opacity = 0.05f;
  bool smooth = false;

  // Rebuilds the list for one pointer position. The list is cleared first, so on a miss it stays
  // empty and the Dab that follows moves nothing.
  void Sample(const runtime::ViewCamera& camera, int x, int y) {
    m_listed.clear();
    Vec3 origin;
    Vec3 direction;
    camera.WorldRay(x, y, origin, direction);
    // Goes through the SDK's vector type so that the direction is normalised and scaled by its
    // arithmetic.
    XSI::CVector3 s(direction.x, direction.y, direction.z);
    s.NormalizeInPlace();
    s.ScaleInPlace(50.0);
    const std::optional<scene::RayHit> hit = m_mesh->CastSegment(origin, {s.GetX(), s.GetY(), s.GetZ()});
    if (!hit) return;
    const scene::Triangle& t = m_mesh->Triangles()[static_cast<std::size_t>(hit->triangle)];
    Vec3 centre;
    // The weighted sum of the triangle's three corners gives the hit point, for example their
    // average when the weights are all one third.
    for (int c = 0; c < 3; ++c) centre += m_positions[static_cast<std::size_t>(t.v[c])] * hit->weights[c];
    for (const scene::PointDistance& found : m_mesh->PointsWithinRadius(centre, radius)) {
      const Vec3 delta = centre - m_positions[static_cast<std::size_t>(found.point)];
      // Narrowed to float like the tool's distance list, so the falloff starts from the same
      // rounded value.
      m_listed.push_back({found.point, static_cast<float>(std::sqrt(Dot(delta, delta)))});
    }
  }

  // Applies one step to the cached arrays in listing order, then writes it to the mesh. A smoothed
  // point reads neighbours that earlier entries may already have moved, so the order of the list
  // affects the result.
  void Dab() {
    for (const Listed& entry : m_listed) {
      const std::size_t p = static_cast<std::size_t>(entry.point);
      if (smooth) {
        const Vec3 start = m_positions[p];
        Vec3 sum;
        const scene::IndexRange neighbours = m_mesh->Neighbors(entry.point);
        for (const std::int32_t q : neighbours)
          sum += (m_positions[static_cast<std::size_t>(q)] - start) * 0.5;
        // The reciprocal is taken in single precision and needs at least one neighbour, which a
        // quad grid gives to every point. For a point at z = 1 with four neighbours at 0, sum is
        // -2 and k is 0.25, so opacity 0.05 moves it to 1 - 0.025 = 0.975.
        const double k = static_cast<double>(1.0f / static_cast<float>(neighbours.size));
        m_positions[p] = start + sum * k * static_cast<double>(opacity);
      } else {
        // The factor falls from 1 at the centre to 0 at the radius; distance 1 with radius 2 gives
        // 0.5.
        const double f = static_cast<double>(1.0f - entry.distance / radius);
        // The cached normal now holds the displacement and is no longer a normal until Refresh
        // reads the mesh again.
        m_normals[p] = m_normals[p] * f * static_cast<double>(opacity);
        m_positions[p] = m_normals[p] + m_positions[p];
      }
    }
    // Index i of moved belongs to index i of to. Only points whose cached position differs from
    // the mesh are passed on.
    std::vector<std::int32_t> moved;
    std::vector<Vec3> to;
    for (std::size_t i = 0; i < m_positions.size(); ++i) {
      if (m_positions[i] != m_mesh->Positions()[i]) {
        moved.push_back(static_cast<std::int32_t>(i));
        to.push_back(m_positions[i]);
      }
    }
    m_mesh->MovePoints(moved, to);
    // Has to follow MovePoints: it takes over the normals of the new shape and clears the
    // displacements left by Push.
    Refresh();
  }

  const std::vector<Vec3>& Positions() const { return m_positions; }

 private:
  struct Listed {
    std::int32_t point;
    float distance;
  };
  // Keeps the rule that between calls both arrays equal the mesh, which Sample relies on when it
  // measures from m_positions.
  void Refresh() {
    m_positions = m_mesh->Positions();
    m_normals = m_mesh->Normals();
  }

  std::shared_ptr<scene::Mesh> m_mesh;
  std::vector<Vec3> m_positions;
  std::vector<Vec3> m_normals;
  std::vector<Listed> m_listed;
};

struct StrokeCase {
  const char* name;
  bool smoothPass;  // after the Push stroke, switch to Smooth through the menu and stroke back
  float opacity;
};
void PrintTo(const StrokeCase& c, std::ostream* out) { *out << c.name; }

// Derives from ToolFixture directly, since it builds its own finer grid instead of using
// StartOnGrid.
class WholeStroke : public ToolFixture, public ::testing::WithParamInterface<StrokeCase> {};

TEST_P(WholeStroke, MatchesTheModelPointForPoint) {
  std::shared_ptr<scene::SceneObject> grid = AddObject("grid", scene::MakeQuadGrid(20, 20, 0.5));
  // A second mesh from the same generator call has the same points in the same order, so the
  // results can be compared index by index.
  BrushModel model(scene::MakeQuadGrid(20, 20, 0.5));
  StartTool();
  State().opacity = GetParam().opacity;
  model.opacity = GetParam().opacity;
  // The model casts its rays through the session's own camera, so both sides aim at the same spot
  // for a given pixel.
  const runtime::ViewCamera& camera = Session().Camera();

  // A stroke as a person makes it: hover, press, drag in steps, release.
  auto stroke = [&](int x0, int y0, int x1, int y1, int steps) {
    // An ASSERT that fails in here leaves the lambda alone; the test body carries on after the
    // call.
    ASSERT_EQ(Session().MouseMove(x0, y0), XSI::CStatus::OK);
    model.Sample(camera, x0, y0);
    ASSERT_EQ(Session().MouseDown(MouseButton::Left, x0, y0), XSI::CStatus::OK);
    // No Sample before this Dab: the press uses what the hover found, whereas a drag step below
    // samples and then dabs.
    model.Dab();
    for (int i = 1; i <= steps; ++i) {
      // Integer division truncates towards zero. From 300 to 500 in 12 steps the first x is 300 +
      // 200 / 12 = 316, and the last step lands on 500 exactly.
      const int x = x0 + (x1 - x0) * i / steps;
      const int y = y0 + (y1 - y0) * i / steps;
      ASSERT_EQ(Session().MouseDrag(x, y), XSI::CStatus::OK);
      model.Sample(camera, x, y);
      model.Dab();
    }
    ASSERT_EQ(Session().MouseUp(x1, y1), XSI::CStatus::OK);
  };

  stroke(300, 320, 500, 280, 12);
  if (GetParam().smoothPass) {
    // Opens the context menu, which has to be open for the entry to be chosen. False is the normal
    // answer to a right press.
    ASSERT_EQ(Session().MouseDown(MouseButton::Right, 400, 300), XSI::CStatus::False);
    ASSERT_TRUE(Session().ChooseMenuEntry("Smooth"));
    ASSERT_EQ(Session().MouseUp(400, 300), XSI::CStatus::OK);
    ASSERT_EQ(State().mode, dabwright::Smooth);
    // Switched only once the tool is known to be in Smooth, so both change mode between the same
    // two strokes.
    model.smooth = true;
    stroke(500, 300, 300, 300, 10);
  }

  const std::vector<Vec3>& expected = model.Positions();
  const std::vector<Vec3>& actual = grid->mesh->Positions();
  ASSERT_EQ(actual.size(), expected.size());
  double largest = 0.0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    // The tolerance leaves room for rounding differences between tool and model but not for a
    // different point list, order or falloff.
    EXPECT_NEAR(actual[i].x, expected[i].x, 1e-9) << i;
    EXPECT_NEAR(actual[i].y, expected[i].y, 1e-9) << i;
    EXPECT_NEAR(actual[i].z, expected[i].z, 1e-9) << i;
    // The largest height of all points, so that two flat meshes agreeing with each other cannot
    // pass the test.
    largest = std::max(largest, std::fabs(actual[i].z));
  }
  // The stroke really raised the surface towards the viewer.
  EXPECT_GT(largest, 0.2);
}

// The 0.4 case gives the smoothing pass a steeper surface and also makes each smoothing step four
// times as strong as at 0.1.
INSTANTIATE_TEST_SUITE_P(Strokes, WholeStroke,
                         ::testing::Values(StrokeCase{"Push", false, 0.1f},
                                           StrokeCase{"PushThenSmooth", true, 0.1f},
                                           StrokeCase{"StrongPushThenSmooth", true, 0.4f}),
                         [](const ::testing::TestParamInfo<StrokeCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tooltest
