// The tool when memory runs out: every allocation, from each one in turn onwards, is refused
// during a press or a drag step. Whatever is refused, the error stops at the plug-in's edge, the
// stroke lists stay parallel, the caches either match the mesh or are empty (and the next press
// reads the mesh again), and once memory is back the brush sculpts as before.
#include "allocation_failure.h"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "test_meshes.h"
#include "tool_fixture.h"

namespace tooltest {
namespace {

using runtime::MouseButton;
using scene::Vec3;

constexpr int kX = kViewWidth / 2;
constexpr int kY = kViewHeight / 2;

// True when the cache holds exactly what the mesh holds.
bool CacheMatches(const XSI::CVector3Array& cache, const std::vector<Vec3>& mesh) {
  if (cache.GetCount() != static_cast<XSI::LONG>(mesh.size())) return false;
  for (std::size_t i = 0; i < mesh.size(); ++i) {
    const XSI::CVector3& c = cache[static_cast<XSI::LONG>(i)];
    if (!(c == XSI::CVector3(mesh[i].x, mesh[i].y, mesh[i].z))) return false;
  }
  return true;
}

// The values of an array, held apart from its storage.
std::vector<XSI::CVector3> ValuesOf(const XSI::CVector3Array& array) {
  std::vector<XSI::CVector3> values;
  for (XSI::LONG i = 0; i < array.GetCount(); ++i) values.push_back(array[i]);
  return values;
}

bool SameArray(const XSI::CVector3Array& a, const XSI::CVector3Array& b) {
  if (a.GetCount() != b.GetCount()) return false;
  for (XSI::LONG i = 0; i < a.GetCount(); ++i) {
    if (!(a[i] == b[i])) return false;
  }
  return true;
}

struct FailureCase {
  const char* name;
  bool duringPress;  // the press's dab at the last sample; otherwise a drag step's sample and dab
  // Before the drag step, a point away from the brush moves behind the tool's back (as another
  // tool or a script moves it): the host must then take memory to report the mesh afresh, so a
  // refusal that cuts the step short also refuses the caches' refresh, and the tool must empty
  // them. Without such a change the host answers the refresh from what it already holds.
  bool movedOutside;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class AllocationFailure : public ToolFixture, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AllocationFailure, EveryRefusalLeavesConsistentListsAndCachesAndTheBrushRecovers) {
  if (!AllocationFailureReachesThePlugin()) {
    GTEST_SKIP() << "the plug-in has an allocator of its own here";
  }
  std::shared_ptr<scene::SceneObject> grid = AddObject("grid", testmesh::FlatQuadGrid(10, 10, 1.0));
  StartTool();
  ASSERT_EQ(Session().MouseMove(kX, kY), XSI::CStatus::OK);
  ASSERT_GT(State().strokeIndices.GetCount(), 0);

  int emptied = 0;
  int refusedSteps = 0;
  for (std::size_t allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 100000u) << "the step never completed";
    if (!GetParam().duringPress) {
      ASSERT_EQ(Session().MouseDown(MouseButton::Left, kX, kY), XSI::CStatus::OK);
      // Lists without room, as before a sample that finds more points than any before it: the
      // step's sample must take memory for both.
      State().strokeIndices = XSI::CLongArray();
      State().strokeDistances = XSI::CFloatArray();
      if (GetParam().movedOutside) {
        const Vec3 corner = grid->mesh->Positions()[0];
        grid->mesh->MovePoints({0}, {Vec3{corner.x, corner.y, corner.z + 0.001}});
      }
    }
    const std::vector<XSI::CVector3> positionsBefore = ValuesOf(State().positions);
    const std::vector<XSI::CVector3> normalsBefore = ValuesOf(State().normals);
    XSI::CStatus status = XSI::CStatus::OK;
    bool escaped = false;
    FailAllocationsAfter(allowed);
    try {
      status = GetParam().duringPress ? Session().MouseDown(MouseButton::Left, kX, kY)
                                      : Session().MouseDrag(kX, kY);
    } catch (const std::bad_alloc&) {
      escaped = true;  // the host's own side of the event ran out before or after the tool
    }
    const bool refused = StopFailingAllocations();
    Session().MouseUp(kX, kY);
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));

    const dabwright::BrushState& state = State();
    ASSERT_EQ(state.strokeIndices.GetCount(), state.strokeDistances.GetCount());
    const bool empty = state.positions.GetCount() == 0 && state.normals.GetCount() == 0;
    if (empty) {
      EXPECT_EQ(state.strokeIndices.GetCount(), 0);
      ++emptied;
    } else if (GetParam().movedOutside && ValuesOf(state.positions) == positionsBefore &&
               ValuesOf(state.normals) == normalsBefore) {
      // Refused before the dab: the caches still hold the mesh as the press read it, which a
      // move behind the tool's back leaves behind until the next press, memory or not.
    } else {
      // What the host reports through a fresh handle, which is what its scene holds.
      const XSI::PolygonMesh now(state.target.GetActivePrimitive().GetGeometry(dabwright::kCurrentTime));
      ASSERT_TRUE(SameArray(state.positions, now.GetPoints().GetPositionArray()));
      ASSERT_TRUE(SameArray(state.normals, now.GetPoints().GetNormalArray()));
      ASSERT_TRUE(CacheMatches(state.positions, grid->mesh->Positions()));
      ASSERT_TRUE(CacheMatches(state.normals, grid->mesh->Normals()));
    }
    if (!refused) {
      EXPECT_FALSE(escaped);
      EXPECT_EQ(status, XSI::CStatus::OK);
      break;
    }
    ++refusedSteps;
    if (!escaped) {
      EXPECT_TRUE(status == XSI::CStatus::OK || status == XSI::CStatus::Fail) << status.GetCode();
    }
  }
  EXPECT_GT(refusedSteps, 0);
  // A drag step's dab refused, then its cache refresh refused too: the caches were emptied
  // rather than left half written.
  if (GetParam().movedOutside) {
    EXPECT_GT(emptied, 0);
  }

  // Memory is back: a press reads the mesh again and a stroke moves it.
  const std::vector<Vec3> before = PositionsOf(*grid->mesh);
  ASSERT_EQ(Session().MouseMove(kX, kY), XSI::CStatus::OK);
  ASSERT_EQ(Session().MouseDown(MouseButton::Left, kX, kY), XSI::CStatus::OK);
  ASSERT_EQ(Session().MouseDrag(kX, kY), XSI::CStatus::OK);
  ASSERT_EQ(Session().MouseUp(kX, kY), XSI::CStatus::OK);
  EXPECT_NE(PositionsOf(*grid->mesh), before);
  EXPECT_TRUE(CacheMatches(State().positions, grid->mesh->Positions()));
  EXPECT_TRUE(CacheMatches(State().normals, grid->mesh->Normals()));
}

INSTANTIATE_TEST_SUITE_P(Steps, AllocationFailure,
                         ::testing::Values(FailureCase{"Press", true, false},
                                           FailureCase{"DragStep", false, false},
                                           FailureCase{"DragStepAfterAMoveElsewhere", false, true}),
                         [](const ::testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tooltest
