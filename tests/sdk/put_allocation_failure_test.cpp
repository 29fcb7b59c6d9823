// A write-back through the SDK that runs out of memory: every allocation, from each one in turn
// onwards, is refused during PutPositionArray. Whatever is refused, the mesh moves whole or not at
// all, and what a fresh handle reports is what the mesh holds, so a tool's next put cannot write
// a stale position back.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "allocation_failure.h"
#include "host_api.h"
#include "host_objects.h"
#include "test_meshes.h"
#include "triangle_bvh.h"
#include "xsi_sdk.h"

namespace {

using XSI::CStatus;
using XSI::CVector3;
using XSI::CVector3Array;
using XSI::LONG;

bool SameAsMesh(const CVector3Array& reported, const std::vector<scene::Vec3>& mesh) {
  if (reported.GetCount() != static_cast<LONG>(mesh.size())) return false;
  for (std::size_t i = 0; i < mesh.size(); ++i) {
    if (!(reported[static_cast<LONG>(i)] == CVector3(mesh[i].x, mesh[i].y, mesh[i].z))) return false;
  }
  return true;
}

// Every movedEvery-th point of a grid rises by a point-dependent amount.
std::vector<scene::Vec3> Raised(const std::vector<scene::Vec3>& points, int movedEvery) {
  std::vector<scene::Vec3> raised = points;
  for (std::size_t i = 0; i < raised.size(); i += static_cast<std::size_t>(movedEvery))
    raised[i].z += 0.25 + 0.001 * static_cast<double>(i % 7);
  return raised;
}

struct PutCase {
  const char* name;
  int columns;     // of the square quad grid
  int movedEvery;  // every so many points move
};
void PrintTo(const PutCase& c, std::ostream* out) { *out << c.name; }

class PutAllocationFailure : public testing::TestWithParam<PutCase> {
 protected:
  void SetUp() override { XSI::host::ResetHost(); }
  void TearDown() override { XSI::host::ResetHost(); }
};

TEST_P(PutAllocationFailure, MovesTheMeshWholeOrNotAtAllAndAFreshHandleReportsIt) {
  if (!tooltest::AllocationFailureReachesThePlugin()) GTEST_SKIP() << "no replaced allocator here";
  const PutCase& c = GetParam();
  // What the move gives when memory does not run out, and the mesh as it was.
  const std::shared_ptr<scene::Mesh> original = testmesh::FlatQuadGrid(c.columns, c.columns);
  const std::vector<scene::Vec3> target = Raised(original->Positions(), c.movedEvery);
  const std::shared_ptr<scene::Mesh> reference = testmesh::FlatQuadGrid(c.columns, c.columns);
  {
    std::vector<std::int32_t> indices;
    std::vector<scene::Vec3> moved;
    for (std::size_t i = 0; i < target.size(); i += static_cast<std::size_t>(c.movedEvery)) {
      indices.push_back(static_cast<std::int32_t>(i));
      moved.push_back(target[i]);
    }
    reference->MovePoints(indices, moved);
  }

  int refusedPuts = 0;
  int unchanged = 0;
  for (std::size_t allowed = 0;; ++allowed) {
    ASSERT_LT(allowed, 100000u) << "the put never completed";
    SCOPED_TRACE("allocations allowed: " + std::to_string(allowed));
    // A fresh mesh each time, so each attempt meets the same allocations up to the refused one.
    XSI::host::ResetHost();
    std::shared_ptr<scene::Mesh> mesh = testmesh::FlatQuadGrid(c.columns, c.columns);
    const XSI::X3DObject object(XSI::host::MakeObjectRef(XSI::host::GetScene().AddObject("grid", mesh, {})));
    const XSI::PolygonMesh edit(object.GetActivePrimitive().GetGeometry(XSI::kCurrentTime));
    CVector3Array positions = edit.GetPoints().GetPositionArray();
    // The normals view is current before the put, as a tool that read it holds it.
    const CVector3Array normalsBefore = edit.GetPoints().GetNormalArray();
    for (std::size_t i = 0; i < target.size(); i += static_cast<std::size_t>(c.movedEvery)) {
      positions[static_cast<LONG>(i)] = CVector3(target[i].x, target[i].y, target[i].z);
    }
    const std::uint64_t version = mesh->Version();

    CStatus status = CStatus::OK;
    bool escaped = false;
    tooltest::FailAllocationsAfter(allowed);
    try {
      status = edit.GetPoints().PutPositionArray(positions);
    } catch (const std::bad_alloc&) {
      escaped = true;
    }
    const bool refused = tooltest::StopFailingAllocations();

    EXPECT_FALSE(escaped) << "the SDK reports running out of memory as a status";
    const bool moved = mesh->Positions() == target;
    if (!moved) {
      // Not at all: every point, normal and bound as before, and no new version.
      ASSERT_EQ(mesh->Positions(), original->Positions());
      ASSERT_EQ(mesh->Normals(), original->Normals());
      ASSERT_EQ(mesh->Version(), version);
      EXPECT_EQ(status, CStatus::Fail);
      ++unchanged;
    } else {
      ASSERT_EQ(mesh->Normals(), reference->Normals());
      EXPECT_EQ(status, CStatus::OK);
    }
    ASSERT_TRUE(mesh->Bvh().BoundsAreTight(mesh->Positions()));
    const XSI::PolygonMesh fresh(object.GetActivePrimitive().GetGeometry(XSI::kCurrentTime));
    ASSERT_TRUE(SameAsMesh(fresh.GetPoints().GetPositionArray(), mesh->Positions()));
    ASSERT_TRUE(SameAsMesh(fresh.GetPoints().GetNormalArray(), mesh->Normals()));
    if (!refused) {
      EXPECT_TRUE(moved);
      break;
    }
    ++refusedPuts;
  }
  EXPECT_GT(refusedPuts, 0);
  EXPECT_GT(unchanged, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Moves, PutAllocationFailure,
    // A dab's few points, moved on this thread; and a large brush's thousands, found on the team.
    testing::Values(PutCase{"FewPoints", 8, 5}, PutCase{"ThousandsOfPoints", 46, 1}),
    [](const testing::TestParamInfo<PutCase>& info) { return std::string(info.param.name); });

}  // namespace
