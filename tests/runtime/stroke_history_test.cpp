// StrokeHistory: undo and redo of strokes made by the built plug-in's tool in the stand-in host.
#include "stroke_history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "event_script.h"
#include "host_api.h"
#include "mesh.h"
#include "mesh_generators.h"
#include "plugin_library.h"
#include "scene.h"
#include "tool_session.h"
#include "view_camera.h"

namespace runtime {
namespace {

std::vector<scene::Vec3> Copy(const std::vector<scene::Vec3>& values) { return values; }

// Points whose positions differ, so a failure says how much went wrong, not a page of bytes.
std::size_t Differing(const std::vector<scene::Vec3>& a, const std::vector<scene::Vec3>& b) {
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  std::size_t count = 0;
  for (std::size_t i = 0; i < a.size(); ++i) count += a[i] == b[i] ? 0 : 1;
  return count;
}

// The tool on one icosphere of radius 10, framed in an 800 x 600 view; strokes go through the
// session as a front end sends them, with the history around each left press and release.
class StrokeHistoryTest : public testing::Test {
 protected:
  void SetUp() override {
    XSI::host::ResetHost();
    ASSERT_NO_THROW(plugin = std::make_unique<PluginLibrary>(DABWRIGHT_PLUGIN_PATH));
  }
  void TearDown() override {
    session.reset();
    plugin.reset();
    XSI::host::ResetHost();
  }

  void StartOn(std::shared_ptr<scene::Mesh> sculpted) {
    mesh = std::move(sculpted);
    scene::Scene& scene = XSI::host::GetScene();
    scene.SetSelection({scene.AddObject("sphere", mesh)});
    ViewCamera camera;
    scene::Vec3 centre;
    double radius = 1.0;
    ASSERT_TRUE(scene.BoundingSphere(centre, radius));
    camera.Frame(centre, radius);
    session = std::make_unique<ToolSession>(*plugin, "Dabwright", camera);
    ASSERT_EQ(session->Start(), XSI::CStatus::OK);
  }

  // A hover, a press and steps of drag to the right, then the release.
  void Stroke(int x, int y, int steps, Modifiers modifiers = {}, int step = 4) {
    StrokeInto(history, x, y, steps, modifiers, step);
  }
  void StrokeInto(StrokeHistory& into, int x, int y, int steps, Modifiers modifiers = {}, int step = 4) {
    session->MouseMove(x, y);
    into.BeginStroke();
    session->MouseDown(MouseButton::Left, x, y, modifiers);
    for (int i = 1; i <= steps; ++i) session->MouseDrag(x + step * i, y, modifiers);
    session->MouseUp(x + step * steps, y);
    into.EndStroke();
  }

  std::unique_ptr<PluginLibrary> plugin;
  std::unique_ptr<ToolSession> session;
  std::shared_ptr<scene::Mesh> mesh;
  StrokeHistory history;
};

TEST_F(StrokeHistoryTest, UndoAndRedoRestoreExactPositionsAndNormals) {
  StartOn(scene::MakeIcosphere(10.0, 4));
  const std::vector<scene::Vec3> original = Copy(mesh->Positions());
  const std::vector<scene::Vec3> originalNormals = Copy(mesh->Normals());
  Stroke(380, 300, 6);
  const std::vector<scene::Vec3> first = Copy(mesh->Positions());
  ASSERT_GT(Differing(first, original), 0u) << "the stroke moved nothing";
  Stroke(420, 280, 6);
  const std::vector<scene::Vec3> second = Copy(mesh->Positions());
  const std::vector<scene::Vec3> secondNormals = Copy(mesh->Normals());
  ASSERT_EQ(history.UndoCount(), 2u);

  EXPECT_TRUE(history.Undo(session.get()));
  EXPECT_EQ(Differing(mesh->Positions(), first), 0u);
  EXPECT_TRUE(history.Undo(session.get()));
  EXPECT_EQ(Differing(mesh->Positions(), original), 0u);
  EXPECT_EQ(Differing(mesh->Normals(), originalNormals), 0u);
  EXPECT_FALSE(history.Undo(session.get())) << "nothing is left to undo";
  EXPECT_EQ(history.RedoCount(), 2u);

  EXPECT_TRUE(history.Redo(session.get()));
  EXPECT_TRUE(history.Redo(session.get()));
  EXPECT_EQ(Differing(mesh->Positions(), second), 0u);
  EXPECT_EQ(Differing(mesh->Normals(), secondNormals), 0u);
  EXPECT_FALSE(history.Redo(session.get()));

  // The ray-cast structure follows: the centre of the view hits the restored surface.
  history.Undo(session.get());
  history.Undo(session.get());
  scene::Vec3 origin;
  scene::Vec3 direction;
  session->Camera().WorldRay(400, 300, origin, direction);
  const std::optional<scene::RayHit> hit = mesh->CastSegment(origin, direction * 1000.0);
  const std::optional<scene::RayHit> untouched =
      scene::MakeIcosphere(10.0, 4)->CastSegment(origin, direction * 1000.0);
  ASSERT_TRUE(hit.has_value());
  ASSERT_TRUE(untouched.has_value());
  EXPECT_EQ(hit->triangle, untouched->triangle);
  EXPECT_EQ(hit->distance, untouched->distance) << "the ray still meets the undone bump";
}

TEST_F(StrokeHistoryTest, ADabAfterUndoStartsFromTheRestoredShape) {
  // Stroke B starts clear of where stroke A was and drags across it. What B alone makes of the
  // untouched sphere...
  StartOn(scene::MakeIcosphere(10.0, 4));
  Stroke(180, 300, 20, {}, 10);
  const std::vector<scene::Vec3> alone = Copy(mesh->Positions());
  session.reset();
  history.Clear();
  XSI::host::ResetHost();

  // ...must be what it makes after A was undone: neither A's bump written back by B's first dab
  // nor B's dabs measured on A's shape.
  StartOn(scene::MakeIcosphere(10.0, 4));
  const std::vector<scene::Vec3> untouched = Copy(mesh->Positions());
  Stroke(340, 300, 5);
  ASSERT_GT(Differing(mesh->Positions(), untouched), 0u);
  ASSERT_TRUE(history.Undo(session.get()));
  Stroke(180, 300, 20, {}, 10);
  EXPECT_EQ(Differing(mesh->Positions(), alone), 0u);
  // Undoing B gives the untouched sphere, not A back.
  ASSERT_TRUE(history.Undo(session.get()));
  EXPECT_EQ(Differing(mesh->Positions(), untouched), 0u);
}

TEST_F(StrokeHistoryTest, ASmallStrokeOnABigMeshCostsWhatItTouched) {
  StartOn(scene::MakeIcosphere(10.0, 7));  // 163,842 points: 3.9 MB of positions
  const std::vector<scene::Vec3> before = Copy(mesh->Positions());
  Stroke(400, 300, 3);
  ASSERT_EQ(history.UndoCount(), 1u);
  const std::size_t moved = Differing(before, mesh->Positions());
  ASSERT_GT(moved, 0u);
  ASSERT_LT(moved, 2000u) << "not a small stroke";
  // An index and two positions per moved point, and a small constant for the step.
  EXPECT_LE(history.MemoryBytes(), moved * (4 + 2 * sizeof(scene::Vec3)) + 512);
  EXPECT_GE(history.MemoryBytes(), moved * (4 + 2 * sizeof(scene::Vec3)));
  // Kilobytes, against megabytes for a copy of the positions.
  EXPECT_LT(history.MemoryBytes(), 128u * 1024u);
  EXPECT_LT(history.MemoryBytes(), before.size() * sizeof(scene::Vec3) / 30);
}

TEST_F(StrokeHistoryTest, TheBudgetDropsTheOldestSteps) {
  StartOn(scene::MakeIcosphere(10.0, 4));
  Stroke(360, 300, 4);
  const std::size_t oneStep = history.MemoryBytes();
  const std::vector<scene::Vec3> afterFirst = Copy(mesh->Positions());
  Stroke(400, 260, 4);
  Stroke(420, 330, 4);
  ASSERT_EQ(history.UndoCount(), 3u);
  const std::size_t all = history.MemoryBytes();

  // Room for the two newest steps only.
  history.SetBudgetBytes(all - oneStep);
  EXPECT_EQ(history.UndoCount(), 2u);
  EXPECT_EQ(history.DroppedSteps(), 1u);
  EXPECT_EQ(history.MemoryBytes(), all - oneStep);
  EXPECT_TRUE(history.Undo(session.get()));
  EXPECT_TRUE(history.Undo(session.get()));
  EXPECT_FALSE(history.Undo(session.get()));
  EXPECT_EQ(Differing(mesh->Positions(), afterFirst), 0u) << "the oldest step, not another, was dropped";

  // A new stroke over budget drops what it must as it is stored.
  history.SetBudgetBytes(history.MemoryBytes());
  Stroke(400, 300, 4);
  EXPECT_LE(history.MemoryBytes(), history.BudgetBytes());
  EXPECT_EQ(history.RedoCount(), 0u);
}

TEST_F(StrokeHistoryTest, ANewStrokeClearsRedoAndAStrokeThatMovesNothingKeepsIt) {
  StartOn(scene::MakeIcosphere(10.0, 4));
  Stroke(380, 300, 4);
  const std::vector<scene::Vec3> afterFirst = Copy(mesh->Positions());
  Stroke(420, 300, 4);
  ASSERT_TRUE(history.Undo(session.get()));
  ASSERT_EQ(history.RedoCount(), 1u);

  // A Shift drag changes the brush, not the mesh: no step, the redo stays.
  Stroke(400, 300, 2, Modifiers{true, false});
  EXPECT_EQ(history.UndoCount(), 1u);
  EXPECT_EQ(history.RedoCount(), 1u);

  Stroke(400, 320, 4);
  EXPECT_EQ(history.RedoCount(), 0u);
  EXPECT_FALSE(history.Redo(session.get()));
  ASSERT_TRUE(history.Undo(session.get()));
  EXPECT_EQ(Differing(mesh->Positions(), afterFirst), 0u);
}

TEST_F(StrokeHistoryTest, UndoIsRefusedWhileAStrokeIsOpen) {
  StartOn(scene::MakeIcosphere(10.0, 4));
  Stroke(380, 300, 4);
  session->MouseMove(400, 300);
  history.BeginStroke();
  session->MouseDown(MouseButton::Left, 400, 300);
  const std::vector<scene::Vec3> pressed = Copy(mesh->Positions());
  EXPECT_FALSE(history.Undo(session.get()));
  EXPECT_EQ(Differing(mesh->Positions(), pressed), 0u);
  session->MouseUp(400, 300);
  EXPECT_TRUE(history.EndStroke());
  EXPECT_EQ(history.UndoCount(), 2u);
}

// A stroke whose step cannot be stored: the record of first values past its limit, or an
// allocation for the step that fails.
struct LostStepCase {
  const char* name;
  bool pointLimit;  // else the step's allocation fails
  const char* logged;
};

class StrokeHistoryLostStepTest : public StrokeHistoryTest,
                                  public testing::WithParamInterface<LostStepCase> {};

TEST_P(StrokeHistoryLostStepTest, IsDroppedWithOneWarningAndTheEarlierStepsStay) {
  const LostStepCase& c = GetParam();
  StartOn(scene::MakeIcosphere(10.0, 4));
  const std::vector<scene::Vec3> original = Copy(mesh->Positions());
  // How many points a one-dab stroke moves, measured and undone.
  Stroke(380, 300, 1);
  const std::size_t small = Differing(mesh->Positions(), original);
  ASSERT_GT(small, 0u);
  ASSERT_TRUE(history.Undo(session.get()));
  ASSERT_EQ(Differing(mesh->Positions(), original), 0u);

  StrokeHistoryOptions options;
  bool fail = false;
  if (c.pointLimit) {
    options.stepPointLimit = 2 * small;
  } else {
    options.beforeStoring = [&fail](std::size_t) {
      if (fail) throw std::bad_alloc();
    };
  }
  StrokeHistory limited(options);
  StrokeInto(limited, 380, 300, 1);
  StrokeInto(limited, 300, 250, 1);
  ASSERT_EQ(limited.UndoCount(), 2u);
  ASSERT_TRUE(limited.Undo(session.get()));
  ASSERT_EQ(limited.RedoCount(), 1u);

  // A long stroke, far more points than the small ones.
  XSI::host::ClearLog();
  fail = true;
  session->MouseMove(200, 300);
  limited.BeginStroke();
  session->MouseDown(MouseButton::Left, 200, 300);
  for (int i = 1; i <= 30; ++i) session->MouseDrag(200 + 12 * i, 300);
  session->MouseUp(560, 300);
  const std::vector<scene::Vec3> sculpted = Copy(mesh->Positions());
  ASSERT_GT(Differing(sculpted, original), 2 * small) << "not a long stroke";
  EXPECT_FALSE(limited.EndStroke());
  EXPECT_EQ(limited.LostSteps(), 1u);
  EXPECT_EQ(limited.UndoCount(), 1u) << "the earlier step stays";
  EXPECT_EQ(limited.RedoCount(), 0u) << "a redo after the lost stroke would mix shapes";
  // The tool logs lines of its own; the history adds one warning.
  std::vector<std::string> warnings;
  for (const XSI::host::LogEntry& entry : XSI::host::GetLog()) {
    if (entry.severity != XSI::siInfoMsg) warnings.push_back(entry.text);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find(c.logged), std::string::npos) << warnings[0];
  EXPECT_EQ(Differing(mesh->Positions(), sculpted), 0u) << "the mesh keeps the stroke";
  EXPECT_FALSE(mesh->Changes().FirstValuesOpen());

  // The next stroke that fits is kept again.
  fail = false;
  StrokeInto(limited, 380, 300, 1);
  EXPECT_EQ(limited.UndoCount(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StrokeHistoryLostStepTest,
                         testing::Values(LostStepCase{"point limit", true,
                                                      "it is not kept and cannot be undone"},
                                         LostStepCase{"allocation", false, "out of memory"}),
                         [](const testing::TestParamInfo<LostStepCase>& info) {
                           return info.param.pointLimit ? std::string("PointLimit")
                                                        : std::string("Allocation");
                         });

TEST_F(StrokeHistoryTest, ScriptLinesUndoAndRedoThroughThePlayersHistory) {
  StartOn(scene::MakeIcosphere(10.0, 4));
  const std::vector<scene::Vec3> original = Copy(mesh->Positions());
  ScriptPlayer player(*session, {}, &history);
  player.Play(ParseEventScript("stroke 380 300 420 300 8\nstroke 400 280 400 320 8\nundo\nundo\n", "u.txt"));
  EXPECT_EQ(Differing(mesh->Positions(), original), 0u);
  EXPECT_EQ(player.Stats().undos, 2);
  player.Play(ParseEventScript("redo\n", "r.txt"));
  EXPECT_GT(Differing(mesh->Positions(), original), 0u);
  EXPECT_EQ(history.UndoCount(), 1u);
  EXPECT_EQ(history.RedoCount(), 1u);
}

TEST_F(StrokeHistoryTest, AStrokeStillHeldWhenTheScriptEndsIsOneStepAndOutlivesThePlugin) {
  StartOn(scene::MakeIcosphere(10.0, 4));
  const std::vector<scene::Vec3> original = Copy(mesh->Positions());
  auto player = std::make_unique<ScriptPlayer>(*session);  // with a history of its own
  player->Play(ParseEventScript("move 400 300\npress left 400 300\ndrag 410 300\n", "held.txt"));
  const std::vector<scene::Vec3> held = Copy(mesh->Positions());
  ASSERT_GT(Differing(held, original), 0u);
  // The player's history must hold nothing the plug-in's code allocated once it is unloaded
  // (which ends the tool); releasing such storage afterwards would crash.
  plugin.reset();
  player->Play(ParseEventScript("release 410 300\n", "after.txt"));
  player.reset();
  EXPECT_EQ(Differing(mesh->Positions(), held), 0u) << "nothing runs without the tool";
}

}  // namespace
}  // namespace runtime
