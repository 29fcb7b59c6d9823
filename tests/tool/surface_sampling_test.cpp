// Surface sampling through the built plug-in: the hit under the cursor, the points listed under
// the brush with their distances, misses, the 50-unit reach, and the corner choice by weight.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "brush/brush_engine.h"
#include "mesh_generators.h"
#include "test_meshes.h"
#include "tool_fixture.h"

namespace tooltest {
namespace {

using scene::Vec3;

// What a sample listed: point index -> distance, each point at most once.
std::map<XSI::LONG, float> ListedPoints(const dabwright::BrushState& state) {
  std::map<XSI::LONG, float> listed;
  EXPECT_EQ(state.strokeIndices.GetCount(), state.strokeDistances.GetCount());
  for (XSI::LONG i = 0; i < state.strokeIndices.GetCount(); ++i) {
    const bool inserted = listed.emplace(state.strokeIndices[i], state.strokeDistances[i]).second;
    EXPECT_TRUE(inserted) << "point " << state.strokeIndices[i] << " listed twice";
  }
  return listed;
}

// The points of mesh within radius of centre, with their distances narrowed as the tool does;
// computed here from the scene's own positions.
std::map<XSI::LONG, float> PointsWithin(const scene::Mesh& mesh, const XSI::CVector3& centre, float radius) {
  std::map<XSI::LONG, float> within;
  for (std::size_t i = 0; i < mesh.PointCount(); ++i) {
    const Vec3& p = mesh.Positions()[i];
    const double dx = centre.GetX() - p.x;
    const double dy = centre.GetY() - p.y;
    const double dz = centre.GetZ() - p.z;
    const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
    EXPECT_GT(std::fabs(d - radius), 1e-6) << "point " << i << " sits on the brush edge; pick another case";
    if (d <= radius) within.emplace(static_cast<XSI::LONG>(i), static_cast<float>(d));
  }
  return within;
}

struct SampleCase {
  const char* name;
  Vec3 aim;  // world point the pointer is put over
  float radius;
};
void PrintTo(const SampleCase& c, std::ostream* out) { *out << c.name; }

class SampleOnGrid : public ToolFixture, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(SampleOnGrid, ListsEveryPointUnderTheBrushOnceWithItsExactDistance) {
  std::shared_ptr<scene::SceneObject> grid = AddObject("grid", testmesh::FlatQuadGrid(10, 10, 1.0));
  StartTool();
  State().radius = GetParam().radius;
  int x = 0;
  int y = 0;
  PixelOf(GetParam().aim, x, y);
  ASSERT_EQ(Session().MouseMove(x, y), XSI::CStatus::OK);

  const dabwright::BrushState& state = State();
  // The hit lies on the plane near the aimed point, with the plane's normal; the copies match.
  EXPECT_NEAR(state.hitPosition[0], GetParam().aim.x, 0.05);
  EXPECT_NEAR(state.hitPosition[1], GetParam().aim.y, 0.05);
  EXPECT_NEAR(state.hitPosition[2], 0.0, 1e-12);
  EXPECT_NEAR(state.hitNormal[0], 0.0, 1e-12);
  EXPECT_NEAR(state.hitNormal[1], 0.0, 1e-12);
  EXPECT_NEAR(state.hitNormal[2], 1.0, 1e-12);
  EXPECT_EQ(state.brushCentre,
            XSI::CVector3(state.hitPosition[0], state.hitPosition[1], state.hitPosition[2]));
  EXPECT_EQ(state.brushNormal, XSI::CVector3(state.hitNormal[0], state.hitNormal[1], state.hitNormal[2]));

  const std::map<XSI::LONG, float> expected = PointsWithin(*grid->mesh, state.brushCentre, GetParam().radius);
  EXPECT_FALSE(expected.empty());
  EXPECT_EQ(ListedPoints(state), expected);
  // Nearest first, as the radius query returns them.
  for (XSI::LONG i = 1; i < state.strokeDistances.GetCount(); ++i) {
    EXPECT_LE(state.strokeDistances[i - 1], state.strokeDistances[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SampleOnGrid,
                         ::testing::Values(SampleCase{"CentreVertex", {0.0, 0.0, 0.0}, 1.7f},
                                           SampleCase{"CentreWide", {0.0, 0.0, 0.0}, 3.3f},
                                           SampleCase{"InsideATriangle", {0.3, 0.2, 0.0}, 1.05f},
                                           SampleCase{"NearAnEdge", {-2.5, 1.0, 0.0}, 0.8f},
                                           SampleCase{"Tiny", {1.1, -0.9, 0.0}, 0.3f},
                                           SampleCase{"NearTheBorder", {4.6, 4.4, 0.0}, 1.2f}),
                         [](const ::testing::TestParamInfo<SampleCase>& info) {
                           return std::string(info.param.name);
                         });

using SurfaceSampling = ToolFixture;

TEST_F(SurfaceSampling, MissKeepsTheLastHitAndListsNothing) {
  AddObject("grid", testmesh::FlatQuadGrid(10, 10, 1.0));
  StartTool();
  int x = 0;
  int y = 0;
  PixelOf({1.2, 0.4, 0.0}, x, y);
  ASSERT_EQ(Session().MouseMove(x, y), XSI::CStatus::OK);
  const dabwright::BrushState& state = State();
  ASSERT_GT(state.strokeIndices.GetCount(), 0);
  const XSI::CVector3 centre = state.brushCentre;
  const XSI::CVector3 normal = state.brushNormal;
  const double hit[3] = {state.hitPosition[0], state.hitPosition[1], state.hitPosition[2]};

  ASSERT_EQ(Session().MouseMove(2, 2), XSI::CStatus::OK);  // the view's corner: past the grid
  EXPECT_EQ(state.strokeIndices.GetCount(), 0);
  EXPECT_EQ(state.strokeDistances.GetCount(), 0);
  EXPECT_EQ(state.brushCentre, centre);
  EXPECT_EQ(state.brushNormal, normal);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(state.hitPosition[k], hit[k]);
}

TEST_F(SurfaceSampling, MeasuresDistancesToTheCachedPositions) {
  AddObject("grid", testmesh::FlatQuadGrid(10, 10, 1.0));
  StartTool();
  // A cached position the mesh does not have: the distance follows the cache.
  State().positions[61] = XSI::CVector3(1.0, 0.0, 3.0);
  ASSERT_EQ(Session().MouseMove(kViewWidth / 2, kViewHeight / 2), XSI::CStatus::OK);
  const std::map<XSI::LONG, float> listed = ListedPoints(State());
  ASSERT_EQ(listed.count(61), 1u);
  const XSI::CVector3& c = State().brushCentre;
  const double dx = c.GetX() - 1.0;
  const double dy = c.GetY();
  const double dz = c.GetZ() - 3.0;
  EXPECT_EQ(listed.at(61), static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz)));
}

TEST_F(SurfaceSampling, NeverListsAPointOutsideTheCaches) {
  AddObject("grid", testmesh::FlatQuadGrid(10, 10, 1.0));
  StartTool();
  // Caches shorter than the mesh (as if read from an older geometry).
  State().positions.Resize(60);
  State().normals.Resize(60);
  ASSERT_EQ(Session().MouseMove(kViewWidth / 2, kViewHeight / 2), XSI::CStatus::OK);
  const std::map<XSI::LONG, float> listed = ListedPoints(State());
  EXPECT_FALSE(listed.empty());
  for (const auto& entry : listed) EXPECT_LT(entry.first, 60);
}

TEST_F(SurfaceSampling, FollowsTheTargetsTransform) {
  scene::Transform moved;
  moved.translation = {30.0, -4.0, 2.0};
  std::shared_ptr<scene::SceneObject> grid =
      AddObject("grid", testmesh::FlatQuadGrid(10, 10, 1.0), true, moved);
  StartTool();
  State().radius = 1.7f;
  // The view's centre looks at the object's origin; the hit is reported in the mesh's own space.
  ASSERT_EQ(Session().MouseMove(kViewWidth / 2, kViewHeight / 2), XSI::CStatus::OK);
  EXPECT_NEAR(State().hitPosition[0], 0.0, 0.05);
  EXPECT_NEAR(State().hitPosition[1], 0.0, 0.05);
  EXPECT_EQ(ListedPoints(State()), PointsWithin(*grid->mesh, State().brushCentre, 1.7f));
  EXPECT_EQ(ListedPoints(State()).count(60), 1u);
}

// The ray is a 50-unit segment from its origin on the near plane, which the camera puts 1.1
// units in front of the sphere it frames.
struct ReachCase {
  double framedDepth;  // z of the framed unit sphere, the grid lying at z = 0
  bool hits;
};
void PrintTo(const ReachCase& c, std::ostream* out) { *out << "framed at z " << c.framedDepth; }

class RayReach : public ToolFixture, public ::testing::WithParamInterface<ReachCase> {};

TEST_P(RayReach, HitsOnlyWithinFiftyUnitsOfTheRayOrigin) {
  AddObject("grid", testmesh::FlatQuadGrid(10, 10, 1.0));
  StartTool();
  Session().Camera().Frame({0.0, 0.0, GetParam().framedDepth}, 1.0);
  State().hitPosition[2] = -7.0;  // a value no hit on the grid can give
  ASSERT_EQ(Session().MouseMove(kViewWidth / 2, kViewHeight / 2), XSI::CStatus::OK);
  EXPECT_EQ(State().strokeIndices.GetCount() > 0, GetParam().hits);
  EXPECT_EQ(State().hitPosition[2] == 0.0, GetParam().hits);
}

INSTANTIATE_TEST_SUITE_P(Depths, RayReach,
                         ::testing::Values(ReachCase{10.0, true}, ReachCase{48.8, true},
                                           ReachCase{49.0, false}, ReachCase{80.0, false}));

// The weight table of the corner choice: the single largest weight wins, every tie gives t0.
struct CornerCase {
  float w0, w1, w2;
  XSI::LONG expected;
};
void PrintTo(const CornerCase& c, std::ostream* out) {
  *out << "(" << c.w0 << ", " << c.w1 << ", " << c.w2 << ")";
}

class CornerChoice : public ::testing::TestWithParam<CornerCase> {};

TEST_P(CornerChoice, PicksTheSingleLargestWeightElseCornerZero) {
  const XSI::LONG corners[3] = {10, 11, 12};
  const float weights[3] = {GetParam().w0, GetParam().w1, GetParam().w2};
  EXPECT_EQ(dabwright::ChooseCorner(corners, weights), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Weights, CornerChoice,
                         ::testing::Values(CornerCase{0.2f, 0.5f, 0.3f, 11}, CornerCase{0.2f, 0.3f, 0.5f, 12},
                                           CornerCase{0.2f, 0.4f, 0.4f, 10}, CornerCase{1.0f, 0.0f, 0.0f, 10},
                                           CornerCase{0.0f, 1.0f, 0.0f, 11}, CornerCase{0.0f, 0.0f, 1.0f, 12},
                                           CornerCase{0.4f, 0.4f, 0.2f, 10}, CornerCase{0.4f, 0.2f, 0.4f, 10},
                                           CornerCase{0.6f, 0.3f, 0.1f, 10},
                                           CornerCase{0.0f, 0.0f, 0.0f, 10}));

}  // namespace
}  // namespace tooltest
