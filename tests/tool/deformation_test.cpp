// The Push and Smooth dabs through the built plug-in: a fixture stroke list is put into the
// tool's state, a plain left press applies one dab at it, and the scene mesh shows the result.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_meshes.h"
#include "tool_fixture.h"

namespace tooltest {
namespace {

using scene::Vec3;

// A 3 x 3 point grid of unit quads in the XY plane whose centre point (index 4) is lifted to
// z = centreLift and its neighbour point 1 to z = edgeLift; the centre's four edge neighbours
// are points 1, 3, 5 and 7.
std::shared_ptr<scene::Mesh> LiftedCentreGrid(double centreLift, double edgeLift = 0.0) {
  std::vector<Vec3> points;
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) points.push_back({col - 1.0, row - 1.0, 0.0});
  }
  points[4].z = centreLift;
  points[1].z = edgeLift;
  return std::make_shared<scene::Mesh>(
      points, std::vector<std::vector<std::int32_t>>{{0, 1, 4, 3}, {1, 2, 5, 4}, {3, 4, 7, 6}, {4, 5, 8, 7}});
}

class Dab : public ToolFixture {
 protected:
  // Starts the tool on mesh and returns the scene object.
  std::shared_ptr<scene::SceneObject> StartOn(std::shared_ptr<scene::Mesh> mesh) {
    std::shared_ptr<scene::SceneObject> object = AddObject("target", std::move(mesh));
    StartTool();
    return object;
  }
  // One plain left press: a dab at the current stroke lists, then a cache refresh.
  void Press() {
    ASSERT_EQ(Session().MouseDown(runtime::MouseButton::Left, kViewWidth / 2, kViewHeight / 2),
              XSI::CStatus::OK);
  }
};

// Push falloff on a single listed point: displacement = normal * (1 - d / radius) * opacity,
// the factor in single precision.
struct PushCase {
  const char* name;
  float distance;
  float radius;
  float opacity;
  double expectedLift;  // along the normal (0, 0, 1) of the flat grid
};
void PrintTo(const PushCase& c, std::ostream* out) { *out << c.name; }

class PushFalloff : public Dab, public ::testing::WithParamInterface<PushCase> {};

TEST_P(PushFalloff, MovesTheListedPointAlongItsNormalOnly) {
  std::shared_ptr<scene::SceneObject> grid = StartOn(testmesh::FlatQuadGrid());
  const std::vector<Vec3> before = PositionsOf(*grid->mesh);
  ASSERT_EQ(grid->mesh->Normals()[12], Vec3(0.0, 0.0, 1.0));
  State().radius = GetParam().radius;
  State().opacity = GetParam().opacity;
  SetStroke({12}, {GetParam().distance});
  Press();

  const std::vector<Vec3> after = PositionsOf(*grid->mesh);
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i == 12) continue;
    EXPECT_EQ(after[i], before[i]) << "unlisted point " << i << " moved";
  }
  EXPECT_EQ(after[12], Vec3(0.0, 0.0, GetParam().expectedLift));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PushFalloff,
    ::testing::Values(
        PushCase{"AtCentreFullOpacity", 0.0f, 2.0f, 0.05f, static_cast<double>(0.05f)},
        PushCase{"HalfwayHalfOpacity", 1.0f, 2.0f, 0.05f, 0.5 * static_cast<double>(0.05f)},
        PushCase{"AtRadiusNoMove", 2.0f, 2.0f, 0.05f, 0.0},
        PushCase{"BeyondRadiusAgainstNormal", 3.0f, 2.0f, 0.05f, -0.5 * static_cast<double>(0.05f)},
        PushCase{"NegativeOpacityDigs", 0.5f, 2.0f, -0.2f, 0.75 * static_cast<double>(-0.2f)},
        PushCase{"FactorInSinglePrecision", 1.0f, 3.0f, 1.0f, static_cast<double>(1.0f - 1.0f / 3.0f)},
        PushCase{"ZeroRadiusMovesNothing", 0.0f, 0.0f, 0.05f, 0.0},
        PushCase{"NegativeRadiusMovesNothing", 0.5f, -1.0f, 0.05f, 0.0}),
    [](const ::testing::TestParamInfo<PushCase>& info) { return std::string(info.param.name); });

TEST_F(Dab, PushFollowsATiltedNormal) {
  std::shared_ptr<scene::SceneObject> cone = StartOn(testmesh::OpenCone());
  const Vec3 p = cone->mesh->Positions()[3];
  const Vec3 n = cone->mesh->Normals()[3];
  ASSERT_GT(std::fabs(n.x) + std::fabs(n.y), 0.1);
  State().radius = 2.0f;
  State().opacity = 0.5f;
  SetStroke({3}, {0.5f});
  Press();
  const double f = static_cast<double>(1.0f - 0.5f / 2.0f);
  const Vec3 moved = cone->mesh->Positions()[3];
  EXPECT_DOUBLE_EQ(moved.x, p.x + n.x * f * 0.5);
  EXPECT_DOUBLE_EQ(moved.y, p.y + n.y * f * 0.5);
  EXPECT_DOUBLE_EQ(moved.z, p.z + n.z * f * 0.5);
}

TEST_F(Dab, PushOfAPointListedTwiceCompoundsThroughTheScaledNormal) {
  std::shared_ptr<scene::SceneObject> grid = StartOn(testmesh::FlatQuadGrid());
  State().radius = 2.0f;
  State().opacity = 0.5f;
  SetStroke({12, 12}, {0.5f, 1.0f});
  Press();
  // normal * f1 * opacity + normal * f1 * opacity * f2 * opacity, f1 = 0.75, f2 = 0.5.
  const double first = 0.75 * 0.5;
  EXPECT_EQ(grid->mesh->Positions()[12], Vec3(0.0, 0.0, first + first * 0.5 * 0.5));
}

TEST_F(Dab, DabRefreshesBothCachesFromTheMesh) {
  std::shared_ptr<scene::SceneObject> grid = StartOn(testmesh::FlatQuadGrid());
  SetStroke({12, 7}, {0.0f, 1.0f});
  Press();
  // The normal entries held displacements during the dab; afterwards they are normals again.
  const dabwright::BrushState& state = State();
  for (const XSI::LONG i : {7, 12, 13}) {
    const Vec3& p = grid->mesh->Positions()[static_cast<std::size_t>(i)];
    const Vec3& n = grid->mesh->Normals()[static_cast<std::size_t>(i)];
    EXPECT_EQ(state.positions[i], XSI::CVector3(p.x, p.y, p.z)) << i;
    EXPECT_EQ(state.normals[i], XSI::CVector3(n.x, n.y, n.z)) << i;
  }
  EXPECT_NEAR(state.normals[12].GetLength(), 1.0, 1e-12);
}

TEST_F(Dab, CommitWritesTheWholeCachedArray) {
  std::shared_ptr<scene::SceneObject> grid = StartOn(testmesh::FlatQuadGrid());
  // An unlisted cache entry that differs from the mesh is written back as it stands. A drag step
  // shows it: a press reads the mesh again first, which would undo the cache edit.
  State().radius = 0.001f;
  ASSERT_EQ(Session().MouseDown(runtime::MouseButton::Left, kViewWidth / 2, kViewHeight / 2),
            XSI::CStatus::OK);
  State().positions[0] = XSI::CVector3(-2.0, -2.0, 0.5);
  ASSERT_EQ(Session().MouseDrag(kViewWidth / 2, kViewHeight / 2), XSI::CStatus::OK);
  EXPECT_EQ(grid->mesh->Positions()[0], Vec3(-2.0, -2.0, 0.5));
}

TEST_F(Dab, UnknownModeMovesNothing) {
  std::shared_ptr<scene::SceneObject> grid = StartOn(testmesh::FlatQuadGrid());
  const std::vector<Vec3> before = PositionsOf(*grid->mesh);
  State().mode = 7;
  SetStroke({12, 7}, {0.0f, 1.0f});
  Press();
  EXPECT_EQ(PositionsOf(*grid->mesh), before);
}

TEST_F(Dab, HugeOpacityNeverWritesANonFinitePosition) {
  std::shared_ptr<scene::SceneObject> grid = StartOn(testmesh::FlatQuadGrid());
  State().opacity = 3.0e38f;
  SetStroke({12, 12, 12}, {0.0f, 0.0f, 0.0f});
  Press();
  for (const Vec3& p : grid->mesh->Positions()) {
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  }
}

// A dab cut short by an exception (here the host's log throws while the write-back re-prepares
// the locator, after Push has turned cached normals into displacements) leaves caches that match
// the mesh, so the next Push moves along normals again.
TEST_F(Dab, ExceptionInTheMiddleOfADabLeavesTheCachesAsTheMeshIs) {
  std::shared_ptr<scene::SceneObject> grid = StartOn(testmesh::FlatQuadGrid());
  ASSERT_EQ(Session().MouseMove(kViewWidth / 2, kViewHeight / 2), XSI::CStatus::OK);
  Press();
  ASSERT_GT(State().strokeIndices.GetCount(), 0);

  // A transform the locator cannot invert makes the host log an error there; the listener
  // throws on that line once, as a host out of memory might.
  grid->transform.scale = Vec3(0.0, 0.0, 0.0);
  bool thrown = false;
  XSI::host::SetLogListener([&thrown](const XSI::host::LogEntry& entry) {
    if (!thrown && entry.severity == XSI::siErrorMsg && entry.text.find("SetupPointLocatorQueries") == 0) {
      thrown = true;
      throw std::runtime_error("log full");
    }
  });
  const std::size_t mark = LogMark();
  EXPECT_EQ(Session().MouseDrag(kViewWidth / 2, kViewHeight / 2), XSI::CStatus::Fail);
  XSI::host::SetLogListener({});
  ASSERT_TRUE(thrown);
  bool logged = false;
  for (const LogLine& line : LogSince(mark)) {
    logged = logged || line.text == "Dabwright_MouseDrag: unexpected error: log full";
  }
  EXPECT_TRUE(logged);

  const dabwright::BrushState& state = State();
  ASSERT_EQ(state.normals.GetCount(), static_cast<XSI::LONG>(grid->mesh->PointCount()));
  for (std::size_t i = 0; i < grid->mesh->PointCount(); ++i) {
    const Vec3& p = grid->mesh->Positions()[i];
    const Vec3& n = grid->mesh->Normals()[i];
    const XSI::LONG k = static_cast<XSI::LONG>(i);
    EXPECT_EQ(state.positions[k], XSI::CVector3(p.x, p.y, p.z)) << i;
    EXPECT_EQ(state.normals[k], XSI::CVector3(n.x, n.y, n.z)) << i;
  }
}

// ---------------------------------------------------------------- Smooth

class SmoothDab : public Dab {
 protected:
  void SetUpSmooth(float opacity) {
    State().mode = dabwright::Smooth;
    State().opacity = opacity;
  }
};

TEST_F(SmoothDab, FlatRegularGridDoesNotMove) {
  std::shared_ptr<scene::SceneObject> grid = StartOn(testmesh::FlatQuadGrid());
  const std::vector<Vec3> before = PositionsOf(*grid->mesh);
  SetUpSmooth(0.05f);
  SetStroke({6, 7, 8, 11, 12, 13, 16, 17, 18}, std::vector<float>(9, 0.0f));
  Press();
  EXPECT_EQ(PositionsOf(*grid->mesh), before);
}

TEST_F(SmoothDab, LiftedPointMovesPartOfTheWayTowardsTheMean) {
  std::shared_ptr<scene::SceneObject> grid = StartOn(LiftedCentreGrid(1.0));
  SetUpSmooth(0.05f);
  SetStroke({4}, {0.0f});
  Press();
  const Vec3 moved = grid->mesh->Positions()[4];
  EXPECT_EQ(moved.x, 0.0);
  EXPECT_EQ(moved.y, 0.0);
  EXPECT_EQ(moved.z, 1.0 - 0.5 * static_cast<double>(0.05f));
  EXPECT_NEAR(moved.z, 0.975, 1e-9);
}

TEST_F(SmoothDab, OpacityTwoWithFourNeighboursLandsOnTheMean) {
  std::shared_ptr<scene::SceneObject> grid = StartOn(LiftedCentreGrid(1.0));
  SetUpSmooth(2.0f);
  SetStroke({4}, {0.0f});
  Press();
  EXPECT_EQ(grid->mesh->Positions()[4], Vec3(0.0, 0.0, 0.0));
}

TEST_F(SmoothDab, OpacityTwoWithThreeNeighboursLandsWithinSinglePrecisionOfTheMean) {
  std::shared_ptr<scene::SceneObject> cone = StartOn(testmesh::OpenCone(3, 1.0, 1.0));
  ASSERT_EQ(cone->mesh->Neighbors(0).size, 3u);
  Vec3 mean;
  for (const std::int32_t q : cone->mesh->Neighbors(0))
    mean += cone->mesh->Positions()[static_cast<std::size_t>(q)];
  mean *= 1.0 / 3.0;
  SetUpSmooth(2.0f);
  SetStroke({0}, {0.0f});
  Press();
  const Vec3 moved = cone->mesh->Positions()[0];
  EXPECT_NEAR(moved.x, mean.x, 1e-7);
  EXPECT_NEAR(moved.y, mean.y, 1e-7);
  EXPECT_NEAR(moved.z, mean.z, 1e-7);
}

// Smoothing as the mean formula says, on the scene's own positions and neighbours: P moves to
// P + opacity * 0.5 * (mean of neighbours - P), each listed point in turn.
std::vector<Vec3> SmoothedByMean(const scene::Mesh& mesh, const std::vector<std::int32_t>& listed,
                                 double opacity) {
  std::vector<Vec3> positions = mesh.Positions();
  for (const std::int32_t p : listed) {
    Vec3 mean;
    const scene::IndexRange neighbours = mesh.Neighbors(p);
    for (const std::int32_t q : neighbours) mean += positions[static_cast<std::size_t>(q)];
    mean *= 1.0 / static_cast<double>(neighbours.size);
    Vec3& point = positions[static_cast<std::size_t>(p)];
    point += (mean - point) * (opacity * 0.5);
  }
  return positions;
}

class SmoothOrder : public SmoothDab, public ::testing::WithParamInterface<std::vector<std::int32_t>> {};

TEST_P(SmoothOrder, PointsAreSmoothedInListingOrderOnTheMovedPositions) {
  // Two lifted neighbours: whichever comes second sees the first already moved.
  std::shared_ptr<scene::Mesh> lifted = LiftedCentreGrid(1.0, 0.6);
  const std::vector<Vec3> expected = SmoothedByMean(*lifted, GetParam(), 0.5);
  std::shared_ptr<scene::SceneObject> grid = StartOn(lifted);
  SetUpSmooth(0.5f);
  SetStroke(std::vector<XSI::LONG>(GetParam().begin(), GetParam().end()),
            std::vector<float>(GetParam().size(), 0.0f));
  Press();
  // Point 1 has three neighbours, so the tool's single-precision 1/3 shows at about 1e-9.
  const std::vector<Vec3> after = PositionsOf(*grid->mesh);
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_NEAR(after[i].x, expected[i].x, 1e-7) << i;
    EXPECT_NEAR(after[i].y, expected[i].y, 1e-7) << i;
    EXPECT_NEAR(after[i].z, expected[i].z, 1e-7) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Orders, SmoothOrder,
                         ::testing::Values(std::vector<std::int32_t>{4, 1}, std::vector<std::int32_t>{1, 4},
                                           std::vector<std::int32_t>{4, 4}));

TEST(SmoothOrderModel, TheTwoOrdersGiveDifferentResults) {
  // Guards the table above: its cases must really tell the orders apart.
  const std::shared_ptr<scene::Mesh> mesh = LiftedCentreGrid(1.0, 0.6);
  const std::vector<Vec3> a = SmoothedByMean(*mesh, {4, 1}, 0.5);
  const std::vector<Vec3> b = SmoothedByMean(*mesh, {1, 4}, 0.5);
  EXPECT_GT(std::fabs(a[4].z - b[4].z), 1e-3);
  EXPECT_GT(std::fabs(a[1].z - b[1].z), 1e-3);
}

}  // namespace
}  // namespace tooltest
