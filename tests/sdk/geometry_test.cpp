// Scene objects, geometry handles, point arrays and point-locator queries through the SDK, with
// the host scene behind them.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_api.h"
#include "host_objects.h"
#include "mesh_generators.h"
#include "test_meshes.h"
#include "xsi_sdk.h"

namespace {

using XSI::CStatus;
using XSI::CVector3;
using XSI::CVector3Array;
using XSI::LONG;
using XSI::PolygonMesh;
using Parts = XSI::detail::CowArrayParts<CVector3>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class GeometryTest : public testing::Test {
 protected:
  void SetUp() override { XSI::host::ResetHost(); }
  void TearDown() override { XSI::host::ResetHost(); }

  // Adds an object and returns it as the tool would see it after selecting it.
  XSI::X3DObject Add(const std::string& name, std::shared_ptr<scene::Mesh> mesh,
                     const scene::Transform& t = {}) {
    return XSI::X3DObject(
        XSI::host::MakeObjectRef(XSI::host::GetScene().AddObject(name, std::move(mesh), t)));
  }
  static PolygonMesh GeometryOf(const XSI::X3DObject& object) {
    return object.GetActivePrimitive().GetGeometry(XSI::kCurrentTime);
  }
  static XSI::PointLocatorData Cast(const PolygonMesh& mesh, const CVector3& origin,
                                    const CVector3& direction,
                                    XSI::siLineIntersectionType type = XSI::siSegmentIntersection) {
    const double o[3] = {origin.GetX(), origin.GetY(), origin.GetZ()};
    const double d[3] = {direction.GetX(), direction.GetY(), direction.GetZ()};
    return mesh.GetRaycastIntersections(1, o, d, type);
  }
  static CVector3 PositionOf(const PolygonMesh& mesh, const XSI::PointLocatorData& hit) {
    double p[3] = {kNaN, kNaN, kNaN};
    EXPECT_EQ(mesh.EvaluatePositions(hit, -1, nullptr, p), CStatus::OK);
    return CVector3(p[0], p[1], p[2]);
  }
  static std::size_t ErrorLines() {
    std::size_t count = 0;
    for (const XSI::host::LogEntry& entry : XSI::host::GetLog()) count += entry.severity == XSI::siErrorMsg;
    return count;
  }
};

// ---------------------------------------------------------------- handles

TEST_F(GeometryTest, TwoHandlesFetchedSeparatelySeeOneMesh) {
  const XSI::X3DObject object = Add("grid", testmesh::FlatQuadGrid(4, 4));
  const PolygonMesh pick = GeometryOf(object);
  const PolygonMesh edit = GeometryOf(object);
  ASSERT_TRUE(pick.IsValid());
  ASSERT_TRUE(edit.IsValid());

  CVector3Array positions = pick.GetPoints().GetPositionArray();
  ASSERT_EQ(positions.GetCount(), 25);
  positions[12] = CVector3(0, 0, 0.5);  // the centre point
  EXPECT_EQ(edit.GetPoints().PutPositionArray(positions), CStatus::OK);

  const CVector3Array seen = pick.GetPoints().GetPositionArray();
  EXPECT_EQ(seen[12], CVector3(0, 0, 0.5));
  EXPECT_EQ(seen[11], CVector3(-1, 0, 0));
  // The normals the other handle reads already reflect the move: the slope up to the raised
  // centre tilts the left neighbour's normal away from it.
  EXPECT_LT(pick.GetPoints().GetNormalArray()[11].GetX(), 0.0);
  // A ray through the centre now meets the raised point, through either handle.
  EXPECT_EQ(PositionOf(pick, Cast(pick, CVector3(0, 0, 10), CVector3(0, 0, -20))), CVector3(0, 0, 0.5));
}

TEST_F(GeometryTest, ObjectNamePrimitiveAndTransformComeFromTheScene) {
  scene::Transform transform;
  transform.translation = {1, 2, 3};
  transform.rotationDegrees = {0, 0, 90};
  transform.scale = {2, 2, 2};
  const XSI::X3DObject object = Add("sculpt", testmesh::SingleTriangle(), transform);
  EXPECT_EQ(object.GetName(), L"sculpt");
  EXPECT_TRUE(object.GetActivePrimitive().IsValid());
  const XSI::CTransformation global = object.GetKinematics().GetGlobal().GetTransform(XSI::kCurrentTime);
  const scene::Mat4 expected = transform.ToMatrix();
  for (int i = 0; i < 16; ++i) EXPECT_EQ(global.GetMatrixData()[i], expected.m[i]) << i;
  EXPECT_EQ(XSI::X3DObject(object.GetRef()).GetName(), L"sculpt");
}

TEST_F(GeometryTest, EmptyHandlesFailCleanlyOnEveryCall) {
  const XSI::X3DObject null = Add("null", nullptr);
  std::vector<XSI::X3DObject> objects = {XSI::X3DObject(), XSI::X3DObject(XSI::CRef()),
                                         XSI::X3DObject(XSI::host::CreateMenu()), null};
  for (const XSI::X3DObject& object : objects) {
    EXPECT_FALSE(object.GetActivePrimitive().IsValid());
    EXPECT_FALSE(object.GetActivePrimitive().GetGeometry().IsValid());
  }
  EXPECT_FALSE(objects[2].IsValid());
  EXPECT_EQ(objects[0].GetName(), L"");
  EXPECT_EQ(objects[0].GetKinematics().GetGlobal().GetTransform().GetMatrixData()[0], 1.0);  // identity

  PolygonMesh mesh = XSI::Geometry();
  EXPECT_FALSE(mesh.IsValid());
  XSI::CPointRefArray points = mesh.GetPoints();
  EXPECT_EQ(points.GetCount(), 0);
  EXPECT_EQ(points.GetPositionArray().GetCount(), 0);
  EXPECT_EQ(points.GetNormalArray().GetCount(), 0);
  EXPECT_EQ(points.PutPositionArray(CVector3Array(3)), CStatus::Fail);
  const XSI::CTransformation identity;
  EXPECT_EQ(
      mesh.SetupPointLocatorQueries(XSI::siClosestSurfaceRaycastIntersection, &identity, -1, nullptr, 1),
      CStatus::Fail);
  const double o[3] = {0, 0, 1};
  const double d[3] = {0, 0, -2};
  const XSI::PointLocatorData none = mesh.GetRaycastIntersections(1, o, d, XSI::siSegmentIntersection);
  EXPECT_EQ(none.GetCount(), 0);
  EXPECT_EQ(mesh.GetClosestLocationsWithinRadius(o, 5.0, -1).GetCount(), 0);
  double out[3] = {7, 7, 7};
  LONG corners[3] = {7, 7, 7};
  float weights[3] = {7, 7, 7};
  EXPECT_EQ(mesh.EvaluatePositions(none, -1, nullptr, out), CStatus::Fail);
  EXPECT_EQ(mesh.EvaluateNormals(none, XSI::siInterpolatedVertexNormals, -1, nullptr, out), CStatus::Fail);
  EXPECT_EQ(mesh.GetTriangleVertexIndexArray(none, -1, nullptr, corners), CStatus::Fail);
  EXPECT_EQ(mesh.GetTriangleWeightArray(none, -1, nullptr, weights), CStatus::Fail);
  EXPECT_EQ(out[0], 7.0);
  EXPECT_EQ(mesh.GetVertices().GetCount(), 0);
  EXPECT_FALSE(mesh.GetVertices().GetItem(0).IsValid());
  const XSI::Vertex vertex;
  EXPECT_EQ(vertex.GetIndex(), -1);
  EXPECT_EQ(vertex.GetNeighborVertices(1).GetCount(), 0);
  EXPECT_EQ(ErrorLines(), 0u);  // calls on empty handles are quiet
}

TEST_F(GeometryTest, HandlesKeepTheirMeshAliveAfterTheSceneIsCleared) {
  PolygonMesh mesh = GeometryOf(Add("grid", testmesh::FlatQuadGrid(2, 2)));
  XSI::host::ResetHost();
  EXPECT_EQ(mesh.GetPoints().GetCount(), 9);
  EXPECT_EQ(Cast(mesh, CVector3(0.25, 0.25, 1), CVector3(0, 0, -2)).GetCount(), 1);
}

// ---------------------------------------------------------------- ray casts

TEST_F(GeometryTest, WorldRayOnTranslatedScaledRotatedObjectIsAnsweredInLocalSpace) {
  scene::Transform transform;
  transform.translation = {10, -4, 2};
  transform.rotationDegrees = {90, 0, 0};  // local +Z (the grid's normal) becomes world -Y
  transform.scale = {2, 2, 2};
  const XSI::X3DObject object = Add("grid", testmesh::FlatQuadGrid(4, 4), transform);
  PolygonMesh mesh = GeometryOf(object);
  const XSI::CTransformation global = object.GetKinematics().GetGlobal().GetTransform();
  ASSERT_EQ(mesh.SetupPointLocatorQueries(XSI::siClosestSurfaceRaycastIntersection, &global, -1, nullptr, 1),
            CStatus::OK);

  // The local point (0.5, 1, 0) sits at world (11, -4, 4); shoot at it from world -Y.
  const CVector3 world = global.MapPoint(CVector3(0.5, 1, 0));
  const XSI::PointLocatorData hit = Cast(mesh, world + CVector3(0, -6, 0), CVector3(0, 8, 0));
  ASSERT_EQ(hit.GetCount(), 1);
  const CVector3 local = PositionOf(mesh, hit);
  EXPECT_NEAR(local.GetX(), 0.5, 1e-12);
  EXPECT_NEAR(local.GetY(), 1.0, 1e-12);
  EXPECT_NEAR(local.GetZ(), 0.0, 1e-12);
  double normal[3];
  ASSERT_EQ(mesh.EvaluateNormals(hit, XSI::siInterpolatedVertexNormals, -1, nullptr, normal), CStatus::OK);
  EXPECT_EQ(normal[2], 1.0);  // local normal, not the world one

  // The segment's length is in world units: 2 world units fall short of the surface 6 away.
  EXPECT_EQ(Cast(mesh, world + CVector3(0, -6, 0), CVector3(0, 2, 0)).GetCount(), 0);

  // Another handle on the same mesh has its own set-up: world is local there.
  const PolygonMesh other = GeometryOf(object);
  EXPECT_EQ(Cast(other, world + CVector3(0, -6, 0), CVector3(0, 8, 0)).GetCount(), 0);
  EXPECT_EQ(Cast(other, CVector3(0.5, 1, 3), CVector3(0, 0, -4)).GetCount(), 1);
}

TEST_F(GeometryTest, SingularOrNonFiniteLocatorTransformIsRefused) {
  PolygonMesh mesh = GeometryOf(Add("grid", testmesh::FlatQuadGrid(2, 2)));
  double flat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  XSI::CTransformation singular;
  singular.SetMatrix(flat);
  flat[10] = kNaN;
  XSI::CTransformation nan;
  nan.SetMatrix(flat);
  EXPECT_EQ(
      mesh.SetupPointLocatorQueries(XSI::siClosestSurfaceRaycastIntersection, &singular, -1, nullptr, 1),
      CStatus::Fail);
  EXPECT_EQ(mesh.SetupPointLocatorQueries(XSI::siClosestSurfaceRaycastIntersection, &nan, -1, nullptr, 1),
            CStatus::Fail);
  EXPECT_EQ(ErrorLines(), 2u);
  EXPECT_EQ(mesh.SetupPointLocatorQueries(XSI::siClosestSurfaceRaycastIntersection, nullptr, -1, nullptr, 1),
            CStatus::OK);
}

TEST_F(GeometryTest, LineTypesBoundTheSearchAsTheyShould) {
  PolygonMesh mesh = GeometryOf(Add("grid", testmesh::FlatQuadGrid(4, 4)));
  struct Case {
    const char* name;
    CVector3 origin;
    CVector3 direction;
    XSI::siLineIntersectionType type;
    LONG hits;
  };
  const Case cases[] = {
      {"segment reaching the surface", {0.3, 0.3, 5}, {0, 0, -5}, XSI::siSegmentIntersection, 1},
      {"segment falling short", {0.3, 0.3, 5}, {0, 0, -4.9}, XSI::siSegmentIntersection, 0},
      {"segment pointing away", {0.3, 0.3, 5}, {0, 0, 10}, XSI::siSegmentIntersection, 0},
      {"semi-line with a short direction", {0.3, 0.3, 500}, {0, 0, -1e-3}, XSI::siSemiLineIntersection, 1},
      {"semi-line pointing away", {0.3, 0.3, 5}, {0, 0, 1}, XSI::siSemiLineIntersection, 0},
      {"line behind the origin", {0.3, 0.3, 5}, {0, 0, 1}, XSI::siLineIntersection, 1},
      {"line beside the mesh", {3, 0.3, 5}, {0, 0, 1}, XSI::siLineIntersection, 0},
      {"zero direction", {0.3, 0.3, 5}, {0, 0, 0}, XSI::siSemiLineIntersection, 0},
      {"non-finite origin", {kNaN, 0.3, 5}, {0, 0, -10}, XSI::siSegmentIntersection, 0},
      {"infinite direction", {0.3, 0.3, 5}, {0, 0, -kInf}, XSI::siSemiLineIntersection, 0},
  };
  for (const Case& c : cases) {
    const XSI::PointLocatorData hit = Cast(mesh, c.origin, c.direction, c.type);
    ASSERT_EQ(hit.GetCount(), c.hits) << c.name;
    if (c.hits == 1) {
      EXPECT_EQ(PositionOf(mesh, hit), CVector3(0.3, 0.3, 0)) << c.name;
    }
  }
}

TEST_F(GeometryTest, SeveralRaysGiveOneLocationPerHitInRayOrder) {
  PolygonMesh mesh = GeometryOf(Add("grid", testmesh::FlatQuadGrid(4, 4)));
  const double origins[] = {-1.5, 0.5, 1, 9, 9, 1, 1.25, -0.75, 1};
  const double directions[] = {0, 0, -2, 0, 0, -2, 0, 0, -2};
  const XSI::PointLocatorData hits =
      mesh.GetRaycastIntersections(3, origins, directions, XSI::siSegmentIntersection);
  ASSERT_EQ(hits.GetCount(), 2);
  double positions[6];
  ASSERT_EQ(mesh.EvaluatePositions(hits, -1, nullptr, positions), CStatus::OK);
  EXPECT_EQ(CVector3(positions[0], positions[1], positions[2]), CVector3(-1.5, 0.5, 0));
  EXPECT_EQ(CVector3(positions[3], positions[4], positions[5]), CVector3(1.25, -0.75, 0));
}

TEST_F(GeometryTest, RayThroughASharedVertexStillHits) {
  PolygonMesh mesh = GeometryOf(Add("sphere", testmesh::UnitIcosphere(2)));
  const CVector3Array positions = mesh.GetPoints().GetPositionArray();
  for (LONG i = 0; i < positions.GetCount(); i += 7) {
    const XSI::PointLocatorData hit = Cast(mesh, positions[i] * 3.0, positions[i] * -2.5);
    ASSERT_EQ(hit.GetCount(), 1) << "point " << i;
    const CVector3 at = PositionOf(mesh, hit);
    EXPECT_NEAR((at - positions[i]).GetLength(), 0.0, 1e-12) << "point " << i;
  }
}

// ---------------------------------------------------------------- radius queries and evaluation

TEST_F(GeometryTest, RadiusLocationsListEachPointOnceNearestFirstWithItsWholeWeight) {
  PolygonMesh mesh = GeometryOf(Add("grid", testmesh::FlatQuadGrid(4, 4)));
  const double centre[3] = {0.1, 0.0, 0.0};
  // The centre point at 0.1, then (1,0) at 0.9, then (0,-1) and (0,1) tied at 1.005; (-1,0) is out.
  const XSI::PointLocatorData found = mesh.GetClosestLocationsWithinRadius(centre, 1.01, -1);
  ASSERT_EQ(found.GetCount(), 4);
  std::vector<LONG> corners(12);
  std::vector<float> weights(12);
  ASSERT_EQ(mesh.GetTriangleVertexIndexArray(found, -1, nullptr, corners.data()), CStatus::OK);
  ASSERT_EQ(mesh.GetTriangleWeightArray(found, -1, nullptr, weights.data()), CStatus::OK);
  std::vector<LONG> points;
  for (int k = 0; k < 4; ++k) {
    int whole = -1;
    for (int c = 0; c < 3; ++c) {
      if (weights[3 * k + c] == 1.0f) {
        whole = c;
      } else {
        EXPECT_EQ(weights[3 * k + c], 0.0f);
      }
    }
    ASSERT_GE(whole, 0);
    points.push_back(corners[3 * k + whole]);
  }
  EXPECT_EQ(points, (std::vector<LONG>{12, 13, 7, 17}));
  double at[12];
  ASSERT_EQ(mesh.EvaluatePositions(found, -1, nullptr, at), CStatus::OK);
  EXPECT_EQ(CVector3(at[0], at[1], at[2]), CVector3(0, 0, 0));
  EXPECT_EQ(CVector3(at[3], at[4], at[5]), CVector3(1, 0, 0));
}

TEST_F(GeometryTest, RadiusQueryHonoursMaxCountTiesAndNegativeRadius) {
  PolygonMesh mesh = GeometryOf(Add("grid", testmesh::FlatQuadGrid(4, 4)));
  const double origin[3] = {0, 0, 0};
  struct Case {
    double radius;
    LONG maxCount;
    std::vector<LONG> points;
  };
  const Case cases[] = {
      {1.0, -1, {12, 7, 11, 13, 17}},  // ties at distance 1 ordered by index; the radius itself counts
      {1.0, 2, {12, 7}},
      {1.0, 0, {}},
      {0.0, -1, {12}},
      {-0.5, -1, {}},
      {kNaN, -1, {}},
  };
  for (const Case& c : cases) {
    const XSI::PointLocatorData found = mesh.GetClosestLocationsWithinRadius(origin, c.radius, c.maxCount);
    ASSERT_EQ(found.GetCount(), static_cast<LONG>(c.points.size())) << c.radius << " " << c.maxCount;
    std::vector<double> at(3 * c.points.size());
    ASSERT_EQ(mesh.EvaluatePositions(found, -1, nullptr, at.data()), CStatus::OK);
    const CVector3Array positions = mesh.GetPoints().GetPositionArray();
    for (std::size_t k = 0; k < c.points.size(); ++k) {
      EXPECT_EQ(CVector3(at[3 * k], at[3 * k + 1], at[3 * k + 2]), positions[c.points[k]]) << k;
    }
  }
}

// After a query that found many points, the next is sorted and its locations filled on the
// team: each is still its point, nearest first, ties by index, as the corner of weight one of
// the point's first triangle, however many are asked for.
TEST_F(GeometryTest, LargeRadiusQueriesOnTheTeamListEachPointAsTheScenesQueryDoes) {
  const std::shared_ptr<scene::Mesh> grid = testmesh::FlatQuadGrid(150, 150);
  PolygonMesh mesh = GeometryOf(Add("grid", grid));
  const double origin[3] = {0.5, 0.0, 0.0};
  for (const LONG maxCount : std::initializer_list<LONG>{-1, 5000, 3, -1}) {
    ASSERT_GT(mesh.GetClosestLocationsWithinRadius(origin, 60.0, -1).GetCount(), 10000);
    const XSI::PointLocatorData found = mesh.GetClosestLocationsWithinRadius(origin, 45.0, maxCount);
    std::vector<scene::PointDistance> expected;
    std::thread([&] {
      expected = grid->PointsWithinRadius({0.5, 0.0, 0.0}, 45.0,
                                          maxCount < 0 ? SIZE_MAX : static_cast<std::size_t>(maxCount));
    }).join();  // a thread's first query: walked and sorted on that thread alone
    ASSERT_EQ(found.GetCount(), static_cast<LONG>(expected.size())) << maxCount;
    std::vector<LONG> corners(3 * expected.size());
    std::vector<float> weights(3 * expected.size());
    ASSERT_EQ(mesh.GetTriangleVertexIndexArray(found, -1, nullptr, corners.data()), CStatus::OK);
    ASSERT_EQ(mesh.GetTriangleWeightArray(found, -1, nullptr, weights.data()), CStatus::OK);
    const scene::TriangleList triangles = grid->Triangles();
    for (std::size_t k = 0; k < expected.size(); ++k) {
      const scene::Triangle& triangle = triangles[static_cast<std::size_t>(expected[k].triangle)];
      for (int c = 0; c < 3; ++c) {
        ASSERT_EQ(corners[3 * k + c], triangle.v[c]) << k;
        ASSERT_EQ(weights[3 * k + c], triangle.v[c] == expected[k].point ? 1.0f : 0.0f) << k;
      }
    }
  }
}

TEST_F(GeometryTest, InterpolatedNormalsAreNotRenormalisedAndGeometricOnesAreUnit) {
  PolygonMesh mesh = GeometryOf(Add("cone", testmesh::OpenCone(8, 1.0, 1.0)));
  const CVector3Array positions = mesh.GetPoints().GetPositionArray();
  const CVector3Array normals = mesh.GetPoints().GetNormalArray();
  // A point inside the face (apex 0, 1, 2), reached by a horizontal ray from outside.
  const CVector3 target = positions[0] * 0.2 + positions[1] * 0.4 + positions[2] * 0.4;
  CVector3 outwards(target.GetX(), target.GetY(), 0);
  outwards.NormalizeInPlace();
  const XSI::PointLocatorData hit = Cast(mesh, target + outwards * 2.0, outwards * -3.0);
  ASSERT_EQ(hit.GetCount(), 1);
  EXPECT_NEAR((PositionOf(mesh, hit) - target).GetLength(), 0.0, 1e-12);

  LONG corners[3];
  float weights[3];
  ASSERT_EQ(mesh.GetTriangleVertexIndexArray(hit, 1, nullptr, corners), CStatus::OK);
  ASSERT_EQ(mesh.GetTriangleWeightArray(hit, 1, nullptr, weights), CStatus::OK);
  CVector3 blend;
  for (int c = 0; c < 3; ++c) {
    const double expectedWeight = corners[c] == 0 ? 0.2 : 0.4;
    EXPECT_NEAR(weights[c], expectedWeight, 1e-6) << "corner " << corners[c];
    blend += normals[corners[c]] * expectedWeight;
  }

  double interpolated[3];
  double geometric[3];
  ASSERT_EQ(mesh.EvaluateNormals(hit, XSI::siInterpolatedVertexNormals, -1, nullptr, interpolated),
            CStatus::OK);
  ASSERT_EQ(mesh.EvaluateNormals(hit, XSI::siGeometricNormals, -1, nullptr, geometric), CStatus::OK);
  const CVector3 smooth(interpolated[0], interpolated[1], interpolated[2]);
  EXPECT_NEAR((smooth - blend).GetLength(), 0.0, 1e-12);
  EXPECT_LT(smooth.GetLength(), 0.99);  // a blend of different unit normals is shorter than 1
  const CVector3 flat(geometric[0], geometric[1], geometric[2]);
  EXPECT_NEAR(flat.GetLength(), 1.0, 1e-12);
  EXPECT_GT(flat.Dot(outwards), 0.0);  // the face's winding points it outwards
}

TEST_F(GeometryTest, ChosenLocationsFollowCountAndIndexList) {
  PolygonMesh mesh = GeometryOf(Add("grid", testmesh::FlatQuadGrid(4, 4)));
  const double origin[3] = {0, 0, 0};
  const XSI::PointLocatorData found =
      mesh.GetClosestLocationsWithinRadius(origin, 1.0, -1);  // 12, 7, 11, 13, 17
  ASSERT_EQ(found.GetCount(), 5);
  const CVector3Array positions = mesh.GetPoints().GetPositionArray();
  const LONG pickThird[] = {3};
  double at[3];
  ASSERT_EQ(mesh.EvaluatePositions(found, 1, pickThird, at), CStatus::OK);
  EXPECT_EQ(CVector3(at[0], at[1], at[2]), positions[13]);
  double firstTwo[6];
  ASSERT_EQ(mesh.EvaluatePositions(found, 2, nullptr, firstTwo), CStatus::OK);
  EXPECT_EQ(CVector3(firstTwo[3], firstTwo[4], firstTwo[5]), positions[7]);

  // Invalid choices fail, write nothing and say why.
  struct Bad {
    const char* name;
    LONG count;
    std::vector<LONG> indices;
    bool nullOut;
  };
  const Bad bad[] = {
      {"index past the end", 1, {5}, false}, {"negative index", 2, {0, -1}, false},
      {"count past the end", 6, {}, false},  {"negative count with indices", -1, {0}, false},
      {"null output", 1, {}, true},
  };
  for (const Bad& b : bad) {
    XSI::host::ClearLog();
    double out[6] = {7, 7, 7, 7, 7, 7};
    const LONG* indices = b.indices.empty() ? nullptr : b.indices.data();
    EXPECT_EQ(mesh.EvaluatePositions(found, b.count, indices, b.nullOut ? nullptr : out), CStatus::Fail)
        << b.name;
    EXPECT_EQ(out[0], 7.0) << b.name;
    EXPECT_EQ(ErrorLines(), 1u) << b.name;
  }

  // Zero locations write nothing and succeed.
  const double far[3] = {100, 100, 100};
  const XSI::PointLocatorData none = mesh.GetClosestLocationsWithinRadius(far, 1.0, -1);
  double untouched[3] = {7, 7, 7};
  EXPECT_EQ(mesh.EvaluatePositions(none, -1, nullptr, untouched), CStatus::OK);
  EXPECT_EQ(mesh.EvaluateNormals(none, XSI::siInterpolatedVertexNormals, -1, nullptr, untouched),
            CStatus::OK);
  EXPECT_EQ(mesh.EvaluatePositions(XSI::PointLocatorData(), -1, nullptr, nullptr), CStatus::OK);
  EXPECT_EQ(untouched[0], 7.0);
}

TEST_F(GeometryTest, LocationsOfAnotherMeshAreRefused) {
  PolygonMesh grid = GeometryOf(Add("grid", testmesh::FlatQuadGrid(4, 4)));
  PolygonMesh cone = GeometryOf(Add("cone", testmesh::OpenCone()));
  const double origin[3] = {0, 0, 0};
  const XSI::PointLocatorData onGrid = grid.GetClosestLocationsWithinRadius(origin, 1.0, -1);
  double out[15];
  EXPECT_EQ(cone.EvaluatePositions(onGrid, -1, nullptr, out), CStatus::Fail);
  EXPECT_EQ(ErrorLines(), 1u);
}

// ---------------------------------------------------------------- topology

TEST_F(GeometryTest, VerticesAreInPointOrderWithEdgeNeighbours) {
  PolygonMesh mesh = GeometryOf(Add("grid", testmesh::FlatQuadGrid(4, 4)));
  const XSI::CVertexRefArray vertices = mesh.GetVertices();
  ASSERT_EQ(vertices.GetCount(), 25);
  for (LONG i = 0; i < 25; ++i) EXPECT_EQ(vertices.GetItem(i).GetIndex(), i);
  EXPECT_FALSE(vertices.GetItem(25).IsValid());

  struct Case {
    LONG point;
    std::vector<LONG> neighbours;
  };
  const Case cases[] = {{12, {7, 11, 13, 17}}, {2, {1, 3, 7}}, {0, {1, 5}}, {24, {19, 23}}};
  for (const Case& c : cases) {
    const XSI::CVertexRefArray around = vertices.GetItem(c.point).GetNeighborVertices(1);
    std::vector<LONG> got;
    for (LONG k = 0; k < around.GetCount(); ++k) got.push_back(around[k].GetIndex());
    EXPECT_EQ(got, c.neighbours) << "point " << c.point;
  }
  EXPECT_EQ(vertices.GetItem(12).GetNeighborVertices(2).GetCount(), 0);
  EXPECT_EQ(XSI::Vertex(nullptr, 3).GetIndex(), -1);
}

// Vertices share the mesh handle through a plain count: the last one of them, wherever it was
// copied, moved or assigned, keeps the mesh answering, and letting it go frees the handle.
TEST_F(GeometryTest, AVertexKeepsItsMeshAfterEveryOtherHandleIsGone) {
  std::weak_ptr<XSI::detail::MeshHandle> handle;
  XSI::Vertex kept;
  {
    std::shared_ptr<scene::Mesh> grid = testmesh::FlatQuadGrid(4, 4);
    PolygonMesh mesh = GeometryOf(Add("grid", grid));
    handle = XSI::detail::AcquireMeshHandle(grid);
    XSI::CVertexRefArray vertices = mesh.GetVertices();
    XSI::Vertex copy = vertices.GetItem(12);
    XSI::Vertex moved = std::move(copy);
    kept = moved;
    kept = kept;
    XSI::host::ResetHost();
  }
  EXPECT_FALSE(handle.expired());
  const XSI::CVertexRefArray around = kept.GetNeighborVertices(1);
  ASSERT_EQ(around.GetCount(), 4);
  EXPECT_EQ(around[3].GetIndex(), 17);
  kept = XSI::Vertex();
  EXPECT_FALSE(handle.expired()) << "the neighbour list still refers to the mesh";
  { const XSI::CVertexRefArray last = around; }
  const_cast<XSI::CVertexRefArray&>(around) = XSI::CVertexRefArray();
  EXPECT_TRUE(handle.expired());
}

// ---------------------------------------------------------------- writes

TEST_F(GeometryTest, RejectedWriteChangesNothingAndLogsOneError) {
  PolygonMesh mesh = GeometryOf(Add("sphere", testmesh::UnitIcosphere(2)));
  XSI::CPointRefArray points = mesh.GetPoints();
  const CVector3Array before = points.GetPositionArray();
  const CVector3Array normalsBefore = points.GetNormalArray();
  const scene::Mesh& sceneMesh = mesh.GetHostGeometry()->GetMeshHandle()->GetMesh();
  const std::uint64_t version = sceneMesh.Version();

  struct Case {
    const char* name;
    LONG count;
    LONG badIndex;
    CVector3 badValue;
    const char* mentions;
  };
  const LONG n = before.GetCount();
  const Case cases[] = {
      {"one short", n - 1, -1, {}, "got 161"},
      {"one long", n + 1, -1, {}, "got 163"},
      {"empty", 0, -1, {}, "got 0"},
      {"NaN", n, 40, {0, kNaN, 0}, "position 40"},
      {"infinity", n, 161, {kInf, 0, 0}, "position 161"},
      {"minus infinity after good moves", n, 3, {0, 0, -kInf}, "position 3"},
  };
  for (const Case& c : cases) {
    XSI::host::ClearLog();
    CVector3Array attempt = before;
    attempt.Resize(c.count);
    if (c.badIndex >= 0) {
      attempt[0] = CVector3(5, 5, 5);  // a good move in the same put must not land either
      attempt[c.badIndex] = c.badValue;
    }
    EXPECT_EQ(points.PutPositionArray(attempt), CStatus::Fail) << c.name;
    ASSERT_EQ(XSI::host::GetLog().size(), 1u) << c.name;
    EXPECT_EQ(XSI::host::GetLog()[0].severity, XSI::siErrorMsg);
    EXPECT_NE(XSI::host::GetLog()[0].text.find(c.mentions), std::string::npos) << XSI::host::GetLog()[0].text;
    EXPECT_EQ(sceneMesh.Version(), version) << c.name;
    const CVector3Array after = points.GetPositionArray();
    const CVector3Array normalsAfter = points.GetNormalArray();
    ASSERT_EQ(after.GetCount(), n);
    for (LONG i = 0; i < n; ++i) {
      ASSERT_EQ(after[i], before[i]) << c.name << " point " << i;
      ASSERT_EQ(normalsAfter[i], normalsBefore[i]) << c.name << " point " << i;
    }
  }
}

TEST_F(GeometryTest, PutLooksOnlyAtChunksThatDiffer) {
  PolygonMesh mesh = GeometryOf(Add("sphere", scene::MakeIcosphereByFrequency(1.0, 40)));
  XSI::CPointRefArray points = mesh.GetPoints();
  const XSI::detail::MeshHandle& handle = *mesh.GetHostGeometry()->GetMeshHandle();
  CVector3Array positions = points.GetPositionArray();
  ASSERT_EQ(positions.GetCount(), 16002);

  EXPECT_EQ(points.PutPositionArray(positions), CStatus::OK);
  EXPECT_EQ(handle.LastPutComparedChunks(), 0u);
  EXPECT_EQ(handle.LastPutMovedCount(), 0u);

  // A write into one chunk of the tool's copy compares that chunk only.
  positions[300] = positions[300] * 1.01;
  positions[301] = positions[301] * 1.01;
  EXPECT_EQ(points.PutPositionArray(positions), CStatus::OK);
  EXPECT_EQ(handle.LastPutComparedChunks(), 1u);
  EXPECT_EQ(handle.LastPutMovedCount(), 2u);

  // The mesh adopted the put array's chunks: what it hands out next is that same storage.
  const CVector3Array reread = points.GetPositionArray();
  for (std::size_t c = 0; c < Parts::ChunkCount(reread.GetStorage()); ++c) {
    ASSERT_EQ(Parts::ChunkIdentity(reread.GetStorage(), c), Parts::ChunkIdentity(positions.GetStorage(), c))
        << c;
  }
  EXPECT_EQ(points.PutPositionArray(positions), CStatus::OK);
  EXPECT_EQ(handle.LastPutComparedChunks(), 0u);

  // Writing the put array again must not write into the chunks the mesh now shares with it.
  positions[301] = CVector3(0, 0, 2);
  EXPECT_NE(reread[301], CVector3(0, 0, 2));
  EXPECT_EQ(points.PutPositionArray(positions), CStatus::OK);
  EXPECT_EQ(handle.LastPutMovedCount(), 1u);
  EXPECT_EQ(handle.GetMesh().Positions()[301], scene::Vec3(0, 0, 2));

  // Equal values in a copied chunk are compared but move nothing.
  const CVector3Array current = points.GetPositionArray();
  CVector3Array copied = current;
  copied[9000] = current[9000];
  EXPECT_EQ(points.PutPositionArray(copied), CStatus::OK);
  EXPECT_EQ(handle.LastPutComparedChunks(), 1u);
  EXPECT_EQ(handle.LastPutMovedCount(), 0u);
}

// The mesh does not hold the array put last: the tool's next writes into it take its chunks over
// instead of copying them, and the mesh finds them all the same. What the mesh hands out is
// always its own points, whoever still holds which array.
TEST_F(GeometryTest, ThePutArrayIsNotHeldSoItsWritesCopyNothingAndAreStillFound) {
  PolygonMesh mesh = GeometryOf(Add("sphere", scene::MakeIcosphereByFrequency(1.0, 40)));
  XSI::CPointRefArray points = mesh.GetPoints();
  const XSI::detail::MeshHandle& handle = *mesh.GetHostGeometry()->GetMeshHandle();
  const std::vector<scene::Vec3>& scenePoints = handle.GetMesh().Positions();
  const auto chunks = [](const CVector3Array& array) {
    std::vector<const void*> ids;
    for (std::size_t c = 0; c < Parts::ChunkCount(array.GetStorage()); ++c)
      ids.push_back(Parts::ChunkIdentity(array.GetStorage(), c));
    return ids;
  };
  CVector3Array positions = points.GetPositionArray();
  const CVector3 original = positions[300];
  ASSERT_EQ(points.PutPositionArray(positions), CStatus::OK);

  const std::vector<const void*> before = chunks(positions);
  positions[300] = original * 1.01;
  EXPECT_EQ(chunks(positions), before);
  // Written but not put: the mesh hands out its own points, not the written array.
  const CVector3Array unput = points.GetPositionArray();
  EXPECT_EQ(unput[300], original);
  EXPECT_FALSE(Parts::SharesRoot(unput.GetStorage(), positions.GetStorage()));

  // The mesh noted the fresh array it handed out, so the written one is compared whole.
  ASSERT_EQ(points.PutPositionArray(positions), CStatus::OK);
  EXPECT_EQ(handle.LastPutMovedCount(), 1u);
  EXPECT_EQ(scenePoints[300],
            scene::Vec3(original.GetX() * 1.01, original.GetY() * 1.01, original.GetZ() * 1.01));
  // Written after a put, in place again: only the written chunk is compared.
  positions[301] = positions[301] * 1.01;
  EXPECT_EQ(chunks(positions), before);
  ASSERT_EQ(points.PutPositionArray(positions), CStatus::OK);
  EXPECT_EQ(handle.LastPutComparedChunks(), 1u);
  EXPECT_EQ(handle.LastPutMovedCount(), 1u);
  // Put and unwritten since: handed out again as is.
  EXPECT_TRUE(Parts::SharesRoot(points.GetPositionArray().GetStorage(), positions.GetStorage()));

  // A put array let go of at once: the next read builds the points afresh, the put included.
  {
    CVector3Array temporary = positions;
    temporary[7] = CVector3(0, 0, 3);
    ASSERT_EQ(points.PutPositionArray(temporary), CStatus::OK);
  }
  const CVector3Array reread = points.GetPositionArray();
  EXPECT_EQ(reread[7], CVector3(0, 0, 3));
  EXPECT_EQ(reread[300], positions[300]);
  EXPECT_NE(positions[7], CVector3(0, 0, 3));
  // The stale array put again moves point 7 back, and nothing else.
  ASSERT_EQ(points.PutPositionArray(positions), CStatus::OK);
  EXPECT_EQ(handle.LastPutMovedCount(), 1u);
  EXPECT_EQ(scenePoints[7], scene::Vec3(positions[7].GetX(), positions[7].GetY(), positions[7].GetZ()));
}

// Reads, writes, copies, puts, arrays let go of, moves behind the SDK's back and undo-style puts
// the handle keeps, in random order: after every step the mesh holds what was last put (or
// moved), a put moves exactly the points that differ, and what the mesh hands out is its points.
TEST_F(GeometryTest, RandomReadsWritesAndPutsKeepTheMeshAndWhatItHandsOutInAgreement) {
  PolygonMesh mesh = GeometryOf(Add("sphere", scene::MakeIcosphereByFrequency(1.0, 41)));
  XSI::CPointRefArray points = mesh.GetPoints();
  XSI::detail::MeshHandle& handle = *mesh.GetHostGeometry()->GetMeshHandle();
  scene::Mesh& sceneMesh = handle.GetMesh();
  const LONG n = static_cast<LONG>(sceneMesh.PointCount());
  ASSERT_GT(static_cast<std::size_t>(n), XSI::detail::MeshHandle::Vector3Storage::kGroupSize);  // two groups
  std::mt19937 random(1224);
  const auto pick = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };
  const auto value = [&] { return std::uniform_real_distribution<double>(-2.0, 2.0)(random); };
  const auto sameAsMesh = [&](const CVector3Array& array) {
    if (array.GetCount() != n) return false;
    for (LONG i = 0; i < n; ++i) {
      const scene::Vec3& p = sceneMesh.Positions()[static_cast<std::size_t>(i)];
      if (!(array[i] == CVector3(p.x, p.y, p.z))) return false;
    }
    return true;
  };
  std::vector<CVector3Array> held(3);
  for (int step = 0; step < 1000; ++step) {
    CVector3Array& a = held[pick(held.size())];
    switch (pick(8)) {
      case 0:
      case 1:
        a = points.GetPositionArray();
        ASSERT_TRUE(sameAsMesh(a)) << "step " << step;
        break;
      case 2:
        a = held[pick(held.size())];
        break;
      case 3:
        a = CVector3Array();
        break;
      case 4: {
        // Writes, one chunk or spread over the mesh, some of them the value already there.
        if (a.GetCount() != n) break;
        const std::size_t around = pick(static_cast<std::size_t>(n));
        for (int k = 0; k < 30; ++k) {
          const LONG i = static_cast<LONG>(pick(2) == 0 ? (around + pick(64)) % static_cast<std::size_t>(n)
                                                        : pick(static_cast<std::size_t>(n)));
          a[i] = pick(4) == 0 ? static_cast<const CVector3Array&>(a)[i] : CVector3(value(), value(), value());
        }
        break;
      }
      case 5: {
        if (a.GetCount() != n) break;
        // Read through a const view: a read through the array itself would take every chunk over.
        const CVector3Array& view = a;
        std::size_t differing = 0;
        for (LONG i = 0; i < n; ++i) {
          const scene::Vec3& p = sceneMesh.Positions()[static_cast<std::size_t>(i)];
          if (!(view[i] == CVector3(p.x, p.y, p.z))) ++differing;
        }
        ASSERT_EQ(points.PutPositionArray(a), CStatus::OK) << "step " << step;
        EXPECT_EQ(handle.LastPutMovedCount(), differing) << "step " << step;
        ASSERT_TRUE(sameAsMesh(a)) << "step " << step;
        break;
      }
      case 6: {
        // Behind the SDK's back, as the runtime may.
        const std::int32_t i = static_cast<std::int32_t>(pick(static_cast<std::size_t>(n)));
        sceneMesh.MovePoints({i}, {scene::Vec3(value(), value(), value())});
        break;
      }
      default: {
        // As undo does: an array made from what the mesh hands out, put and let go of at once.
        XSI::detail::MeshHandle::Vector3Storage positions = handle.Positions();
        const std::size_t i = pick(static_cast<std::size_t>(n));
        positions.Mutable(i) = CVector3(value(), value(), value());
        ASSERT_EQ(handle.PutPositions(positions, pick(2) == 0), CStatus::OK) << "step " << step;
        break;
      }
    }
    // Not after every step: a read rebuilds what a move behind the SDK's back made stale, and the
    // put must cope without one.
    if (pick(4) == 0) {
      ASSERT_TRUE(sameAsMesh(points.GetPositionArray())) << "step " << step;
    }
  }
}

// The normals handed out after each put are the mesh's, and copies taken earlier keep what they
// held (with their own writes), whether the copy is written (as a push does), held unwritten
// across the put (as a smooth does), kept for several puts, or the mesh is moved behind the SDK's
// back.
TEST_F(GeometryTest, HandedOutNormalsFollowTheMeshAndEarlierCopiesKeepTheirValues) {
  PolygonMesh mesh = GeometryOf(Add("sphere", scene::MakeIcosphereByFrequency(1.0, 41)));
  XSI::CPointRefArray points = mesh.GetPoints();
  scene::Mesh& sceneMesh = mesh.GetHostGeometry()->GetMeshHandle()->GetMesh();
  const LONG n = static_cast<LONG>(sceneMesh.PointCount());
  std::mt19937 random(1225);
  const auto pick = [&](std::size_t count) {
    return std::uniform_int_distribution<std::size_t>(0, count - 1)(random);
  };
  const auto value = [&] { return std::uniform_real_distribution<double>(-0.01, 0.01)(random); };
  const auto meshNormals = [&] {
    std::vector<CVector3> normals;
    for (const scene::Vec3& v : sceneMesh.Normals()) normals.emplace_back(v.x, v.y, v.z);
    return normals;
  };
  const auto same = [&](const CVector3Array& array, const std::vector<CVector3>& expected) {
    if (static_cast<std::size_t>(array.GetCount()) != expected.size()) return false;
    for (LONG i = 0; i < array.GetCount(); ++i) {
      if (!(array[i] == expected[static_cast<std::size_t>(i)])) return false;
    }
    return true;
  };
  // Copies of the normals and what each must hold.
  std::vector<CVector3Array> held(3);
  std::vector<std::vector<CVector3>> expected(3);
  CVector3Array positions = points.GetPositionArray();
  std::size_t around = pick(static_cast<std::size_t>(n));
  for (int step = 0; step < 300; ++step) {
    const std::size_t k = pick(held.size());
    switch (pick(6)) {
      case 0:
      case 1:
        held[k] = points.GetNormalArray();
        expected[k] = meshNormals();
        break;
      case 2:
        // Written, as a push writes its displacements into its copy.
        for (int j = 0; j < 20 && held[k].GetCount() == n; ++j) {
          const LONG i = static_cast<LONG>((around + pick(200)) % static_cast<std::size_t>(n));
          held[k][i] = CVector3(value(), value(), value());
          expected[k][static_cast<std::size_t>(i)] = held[k][i];
        }
        break;
      case 3:
        // Behind the SDK's back, now and then.
        if (pick(4) == 0) {
          const std::int32_t i = static_cast<std::int32_t>(pick(static_cast<std::size_t>(n)));
          const scene::Vec3 p = sceneMesh.Positions()[static_cast<std::size_t>(i)];
          sceneMesh.MovePoints({i}, {scene::Vec3(p.x + value(), p.y, p.z)});
        }
        positions = points.GetPositionArray();
        break;
      default: {
        // A dab: points near the last ones move a little, mostly; now and then elsewhere.
        if (pick(8) == 0) around = pick(static_cast<std::size_t>(n));
        for (int j = 0; j < 40; ++j) {
          const LONG i = static_cast<LONG>((around + pick(300)) % static_cast<std::size_t>(n));
          const CVector3 p = static_cast<const CVector3Array&>(positions)[i];
          positions[i] = CVector3(p.GetX() + value(), p.GetY() + value(), p.GetZ() + value());
        }
        ASSERT_EQ(points.PutPositionArray(positions), CStatus::OK) << "step " << step;
        ASSERT_TRUE(same(points.GetNormalArray(), meshNormals())) << "step " << step;
        break;
      }
    }
    for (std::size_t h = 0; h < held.size(); ++h) {
      ASSERT_TRUE(same(held[h], expected[h])) << "step " << step << " copy " << h;
    }
  }
}

// A put that differs in every chunk must move exactly what changed, and a rejected one must still
// name its first non-finite position.
TEST_F(GeometryTest, LargePutMovesWhatChangedOrNamesItsFirstBadPosition) {
  PolygonMesh mesh = GeometryOf(Add("sphere", scene::MakeIcosphereByFrequency(1.0, 40)));
  XSI::CPointRefArray points = mesh.GetPoints();
  const XSI::detail::MeshHandle& handle = *mesh.GetHostGeometry()->GetMeshHandle();
  const scene::Mesh& sceneMesh = handle.GetMesh();
  const CVector3Array before = points.GetPositionArray();
  // Held through the put: the normals view is then current, and the put's writes into it (on
  // several threads, thousands of normals change) must not reach this copy.
  const CVector3Array normalsBefore = points.GetNormalArray();
  const std::vector<scene::Vec3> sceneNormalsBefore = sceneMesh.Normals();
  const LONG n = before.GetCount();

  // Bad values at several places, the first of them in index order reported; each attempt also
  // moves every third point, and writes an equal value into every fifth.
  struct Case {
    std::vector<LONG> bad;
    const char* mentions;
  };
  const Case cases[] = {
      {{9001, 12000}, "position 9001 "},
      {{15999, 40}, "position 40 "},
      {{0}, "position 0 "},
      {{n - 1}, "position 16001 "},
  };
  const std::uint64_t version = sceneMesh.Version();
  for (const Case& c : cases) {
    XSI::host::ClearLog();
    CVector3Array attempt = before;
    for (LONG i = 0; i < n; i += 3) attempt[i] = before[i] * 1.01;
    for (LONG i = 0; i < n; i += 5) attempt[i] = before[i];
    for (const LONG bad : c.bad) attempt[bad] = CVector3(0, kNaN, 0);
    EXPECT_EQ(points.PutPositionArray(attempt), CStatus::Fail) << c.mentions;
    ASSERT_EQ(XSI::host::GetLog().size(), 1u);
    EXPECT_NE(XSI::host::GetLog()[0].text.find(c.mentions), std::string::npos) << XSI::host::GetLog()[0].text;
    EXPECT_EQ(sceneMesh.Version(), version);
  }
  for (LONG i = 0; i < n; ++i)
    ASSERT_EQ(sceneMesh.Positions()[i], scene::Vec3(before[i].GetX(), before[i].GetY(), before[i].GetZ()))
        << i;

  CVector3Array moved = before;
  std::size_t changes = 0;
  for (LONG i = 0; i < n; i += 3) {
    moved[i] = before[i] * 1.01;
    ++changes;
  }
  for (LONG i = 0; i < n; i += 5) {
    if (i % 3 == 0) --changes;
    moved[i] = before[i];
  }
  ASSERT_EQ(points.PutPositionArray(moved), CStatus::OK);
  const std::size_t chunk = XSI::detail::MeshHandle::Vector3Storage::kChunkSize;
  EXPECT_EQ(handle.LastPutComparedChunks(), (static_cast<std::size_t>(n) + chunk - 1) / chunk);
  EXPECT_EQ(handle.LastPutMovedCount(), changes);
  for (LONG i = 0; i < n; ++i) {
    ASSERT_EQ(sceneMesh.Positions()[i], scene::Vec3(moved[i].GetX(), moved[i].GetY(), moved[i].GetZ())) << i;
  }
  const CVector3Array normalsAfter = points.GetNormalArray();
  std::size_t normalsChanged = 0;
  for (LONG i = 0; i < n; ++i) {
    const scene::Vec3& now = sceneMesh.Normals()[i];
    const scene::Vec3& was = sceneNormalsBefore[static_cast<std::size_t>(i)];
    ASSERT_EQ(normalsAfter[i], CVector3(now.x, now.y, now.z)) << i;
    ASSERT_EQ(normalsBefore[i], CVector3(was.x, was.y, was.z)) << i;
    if (!(now == was)) ++normalsChanged;
  }
  EXPECT_GT(normalsChanged, 4096u);
}

// The normals views follow the mesh's record of change; a put too large for the record to hold
// (and so too large for it to tell the view one put behind what changed) must still leave the
// normals handed out next equal to the mesh's, and copies held through it as they were.
TEST_F(GeometryTest, NormalsFollowAPutTooLargeForTheRecordOfChange) {
  PolygonMesh mesh = GeometryOf(Add("sphere", scene::MakeIcosphereByFrequency(1.0, 100)));
  XSI::CPointRefArray points = mesh.GetPoints();
  const scene::Mesh& sceneMesh = mesh.GetHostGeometry()->GetMeshHandle()->GetMesh();
  auto meshNormals = [&] {
    std::vector<CVector3> normals;
    for (const scene::Vec3& v : sceneMesh.Normals()) normals.emplace_back(v.x, v.y, v.z);
    return normals;
  };
  auto expectNormals = [](const CVector3Array& array, const std::vector<CVector3>& expected,
                          const char* what) {
    ASSERT_EQ(array.GetCount(), static_cast<LONG>(expected.size())) << what;
    for (LONG i = 0; i < array.GetCount(); ++i)
      ASSERT_EQ(array[i], expected[static_cast<std::size_t>(i)]) << what << " " << i;
  };
  // Small, large (every point), small again: each with the view shared by a copy held through it,
  // so the first leaves a view one put behind that the second cannot bring up to date.
  const LONG steps[] = {997, 1, 997};
  for (const LONG step : steps) {
    const CVector3Array held = points.GetNormalArray();
    const std::vector<CVector3> heldValues = meshNormals();
    CVector3Array positions = points.GetPositionArray();
    for (LONG i = 0; i < positions.GetCount(); i += step) positions[i] = positions[i] * 1.01;
    ASSERT_EQ(points.PutPositionArray(positions), CStatus::OK) << "every " << step;
    expectNormals(points.GetNormalArray(), meshNormals(), "after the put");
    expectNormals(held, heldValues, "held through the put");
  }
}

// Builds a fresh mesh with the given positions and the topology of mesh.
std::shared_ptr<scene::Mesh> Rebuilt(const scene::Mesh& mesh, const std::vector<scene::Vec3>& positions) {
  std::vector<std::vector<std::int32_t>> polygons;
  for (std::size_t i = 0; i < mesh.PolygonCount(); ++i) {
    const scene::IndexRange polygon = mesh.Polygon(i);
    polygons.emplace_back(polygon.begin(), polygon.end());
  }
  return std::make_shared<scene::Mesh>(positions, polygons);
}

TEST_F(GeometryTest, AfterMovesTheAnswersEqualThoseOfAMeshBuiltFromScratch) {
  PolygonMesh edited = GeometryOf(Add("sphere", testmesh::UnitIcosphere(5)));
  XSI::CPointRefArray points = edited.GetPoints();
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);

  // Several dabs: push the points around a random spot outwards, as a sculpt would. The last is
  // large enough for the query and its locations to run on several threads.
  for (const double radius : {0.2, 0.2, 0.2, 0.2, 1.6}) {
    CVector3Array positions = points.GetPositionArray();
    const CVector3Array normals = points.GetNormalArray();
    std::vector<CVector3> normalsBefore;
    for (LONG i = 0; i < normals.GetCount(); ++i) normalsBefore.push_back(normals[i]);
    CVector3 spot(unit(random), unit(random), unit(random));
    spot.NormalizeInPlace();
    const double centre[3] = {spot.GetX(), spot.GetY(), spot.GetZ()};
    const XSI::PointLocatorData under = edited.GetClosestLocationsWithinRadius(centre, radius, -1);
    std::vector<LONG> corners(3 * static_cast<std::size_t>(under.GetCount()));
    ASSERT_EQ(edited.GetTriangleVertexIndexArray(under, -1, nullptr, corners.data()), CStatus::OK);
    if (radius > 1.0) {
      // A result this large is filled in on several threads: each location is still its point,
      // nearest first, as the corner of weight one of the point's first triangle.
      const scene::Mesh& before = edited.GetHostGeometry()->GetMeshHandle()->GetMesh();
      const std::vector<scene::PointDistance> expected = before.PointsWithinRadius({centre[0], centre[1], centre[2]}, radius);
      ASSERT_GT(expected.size(), 4096u);
      ASSERT_EQ(static_cast<std::size_t>(under.GetCount()), expected.size());
      std::vector<float> weights(corners.size());
      ASSERT_EQ(edited.GetTriangleWeightArray(under, -1, nullptr, weights.data()), CStatus::OK);
      for (std::size_t k = 0; k < expected.size(); ++k) {
        int ones = 0;
        for (std::size_t c = 3 * k; c < 3 * k + 3; ++c) {
          if (weights[c] == 1.0f) {
            ++ones;
            ASSERT_EQ(corners[c], expected[k].point) << k;
          }
        }
        ASSERT_EQ(ones, 1) << k;
      }
    }
    for (LONG k = 0; k < under.GetCount(); ++k) {
      const LONG p = corners[3 * static_cast<std::size_t>(k)];  // any corner will do for this test
      positions[p] = positions[p] + normals[p] * 0.05;
    }
    ASSERT_EQ(points.PutPositionArray(positions), CStatus::OK);
    // The copy taken before the put still holds the normals as they were.
    for (LONG i = 0; i < normals.GetCount(); ++i) ASSERT_EQ(normals[i], normalsBefore[i]) << i;
    if (radius > 1.0) {
      EXPECT_GT(edited.GetHostGeometry()->GetMeshHandle()->LastPutMovedCount(), 4096u);
    }
  }

  const scene::Mesh& sceneMesh = edited.GetHostGeometry()->GetMeshHandle()->GetMesh();
  PolygonMesh fresh = GeometryOf(Add("fresh", Rebuilt(sceneMesh, sceneMesh.Positions())));
  const CVector3Array positions = points.GetPositionArray();
  const CVector3Array normals = points.GetNormalArray();
  const CVector3Array freshPositions = fresh.GetPoints().GetPositionArray();
  const CVector3Array freshNormals = fresh.GetPoints().GetNormalArray();
  ASSERT_EQ(positions.GetCount(), freshPositions.GetCount());
  for (LONG i = 0; i < positions.GetCount(); ++i) {
    ASSERT_EQ(positions[i], freshPositions[i]) << i;
    ASSERT_EQ(normals[i], freshNormals[i]) << i;
  }

  for (int ray = 0; ray < 300; ++ray) {
    const CVector3 origin(3 * unit(random), 3 * unit(random), 3 * unit(random));
    const CVector3 direction = origin * -2.0 + CVector3(unit(random), unit(random), unit(random)) * 0.5;
    const XSI::PointLocatorData a = Cast(edited, origin, direction);
    const XSI::PointLocatorData b = Cast(fresh, origin, direction);
    ASSERT_EQ(a.GetCount(), b.GetCount()) << ray;
    if (a.GetCount() == 0) continue;
    LONG ca[3];
    LONG cb[3];
    ASSERT_EQ(edited.GetTriangleVertexIndexArray(a, -1, nullptr, ca), CStatus::OK);
    ASSERT_EQ(fresh.GetTriangleVertexIndexArray(b, -1, nullptr, cb), CStatus::OK);
    EXPECT_EQ(std::vector<LONG>(ca, ca + 3), std::vector<LONG>(cb, cb + 3)) << ray;
    EXPECT_NEAR((PositionOf(edited, a) - PositionOf(fresh, b)).GetLength(), 0.0, 1e-12) << ray;
  }

  for (int query = 0; query < 50; ++query) {
    const double centre[3] = {1.1 * unit(random), 1.1 * unit(random), 1.1 * unit(random)};
    const double radius = 0.5 * (unit(random) + 1.0);
    const XSI::PointLocatorData a = edited.GetClosestLocationsWithinRadius(centre, radius, -1);
    const XSI::PointLocatorData b = fresh.GetClosestLocationsWithinRadius(centre, radius, -1);
    ASSERT_EQ(a.GetCount(), b.GetCount()) << query;
    std::vector<double> pa(3 * static_cast<std::size_t>(a.GetCount()));
    std::vector<double> pb(pa.size());
    ASSERT_EQ(edited.EvaluatePositions(a, -1, nullptr, pa.data()), CStatus::OK);
    ASSERT_EQ(fresh.EvaluatePositions(b, -1, nullptr, pb.data()), CStatus::OK);
    EXPECT_EQ(pa, pb) << query;
  }
}

TEST_F(GeometryTest, MovesBehindTheSdksBackAreSeenOnTheNextRead) {
  std::shared_ptr<scene::Mesh> sceneMesh = testmesh::FlatQuadGrid(2, 2);
  PolygonMesh mesh = GeometryOf(Add("grid", sceneMesh));
  const CVector3Array before = mesh.GetPoints().GetPositionArray();
  ASSERT_EQ(before[4], CVector3(0, 0, 0));
  sceneMesh->MovePoints({4}, {scene::Vec3(0, 0, 1)});
  EXPECT_EQ(mesh.GetPoints().GetPositionArray()[4], CVector3(0, 0, 1));
  EXPECT_LT(mesh.GetPoints().GetNormalArray()[3].GetX(), 0.0);
  EXPECT_EQ(before[4], CVector3(0, 0, 0));  // an array already handed out keeps its values

  // A put of the stale array moves the point back, as an undo would.
  EXPECT_EQ(mesh.GetPoints().PutPositionArray(before), CStatus::OK);
  EXPECT_EQ(sceneMesh->Positions()[4], scene::Vec3(0, 0, 0));
  EXPECT_EQ(mesh.GetPoints().GetNormalArray()[3], CVector3(0, 0, 1));
}

}  // namespace
