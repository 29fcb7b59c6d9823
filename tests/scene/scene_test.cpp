/*
 * Checks the transform matrices, their product and inverse, and the scene that holds named
 * objects. Make fills a Transform, ToMatrix turns it into a matrix and MapPoint applies that to a
 * point, which most of the matrix checks compare with a point worked out by hand. The comparison
 * is exact where the arithmetic is exact and goes through ExpectNear elsewhere. Each scene test
 * builds its own Scene, so no state passes between them.
 */
#include "scene.h"

#include <gtest/gtest.h>

#include <random>

#include "mesh_generators.h"
#include "test_meshes.h"

namespace scene {
namespace {

// The tolerance is absolute and applies to each component on its own, so it suits values near one
// and not very large ones.
void ExpectNear(const Vec3& a, const Vec3& b, double tolerance = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tolerance);
  EXPECT_NEAR(a.y, b.y, tolerance);
  EXPECT_NEAR(a.z, b.z, tolerance);
}

// ---------------------------------------------------------------- transforms

struct TransformCase {
  const char* name;
  Transform transform;
  Vec3 point;
  Vec3 expected;
};

class TransformTest : public ::testing::TestWithParam<TransformCase> {};

// The comparison is exact, so a new case needs an expected point that the matrix reaches without
// rounding. ScaleBeforeRotation shows the order: (1, 0, 0) is scaled to (2, 0, 0), turned to (0,
// 2, 0) and moved to (10, 2, 0). Turning first would leave the x scale nothing to act on and give
// (10, 1, 0).
TEST_P(TransformTest, ScalesThenRotatesAboutXYZThenTranslates) {
  const TransformCase& c = GetParam();
  EXPECT_EQ(c.transform.ToMatrix().MapPoint(c.point), c.expected);
}

// Arguments run translation, rotation in degrees, scale, the reverse of the order in which they
// act. All three have the same type, so a swapped pair still compiles.
Transform Make(Vec3 t, Vec3 r, Vec3 s) {
  Transform out;
  out.translation = t;
  out.rotationDegrees = r;
  out.scale = s;
  return out;
}

// Quarter turns are exact, so the expected points are exact too.
INSTANTIATE_TEST_SUITE_P(
    QuarterTurns, TransformTest,
    ::testing::Values(
        TransformCase{"Identity", Transform{}, {1, 2, 3}, {1, 2, 3}},
        TransformCase{"TranslationOnly", Make({1, -2, 3}, {0, 0, 0}, {1, 1, 1}), {1, 1, 1}, {2, -1, 4}},
        TransformCase{"ScaleOnly", Make({0, 0, 0}, {0, 0, 0}, {2, 3, 4}), {1, 1, 1}, {2, 3, 4}},
        TransformCase{"XTurnsYIntoZ", Make({0, 0, 0}, {90, 0, 0}, {1, 1, 1}), {0, 1, 0}, {0, 0, 1}},
        TransformCase{"YTurnsZIntoX", Make({0, 0, 0}, {0, 90, 0}, {1, 1, 1}), {0, 0, 1}, {1, 0, 0}},
        TransformCase{"ZTurnsXIntoY", Make({0, 0, 0}, {0, 0, 90}, {1, 1, 1}), {1, 0, 0}, {0, 1, 0}},
        // X first: (0,1,0) -> (0,0,1) by X, then -> (1,0,0) by Y; Y first would end at (0,0,1).
        TransformCase{"XBeforeY", Make({0, 0, 0}, {90, 90, 0}, {1, 1, 1}), {0, 1, 0}, {1, 0, 0}},
        // Y first: (1,0,0) -> (0,0,-1) by Y, then -> (0,0,-1) by Z.
        TransformCase{"YBeforeZ", Make({0, 0, 0}, {0, 90, 90}, {1, 1, 1}), {1, 0, 0}, {0, 0, -1}},
        TransformCase{
            "NegativeAndFullTurns", Make({0, 0, 0}, {-270, 720, 0}, {1, 1, 1}), {0, 1, 0}, {0, 0, 1}},
        // Scale before rotation: the x scale still acts on x.
        TransformCase{"ScaleBeforeRotation", Make({10, 0, 0}, {0, 0, 90}, {2, 1, 1}), {1, 0, 0}, {10, 2, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TransformTest, GeneralAnglesMatchRotationMatrices) {
  const Transform t = Make({0, 0, 0}, {30, 0, 0}, {1, 1, 1});
  const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6);
  ExpectNear(t.ToMatrix().MapPoint({0, 1, 0}), {0, c, s}, 1e-15);
  ExpectNear(t.ToMatrix().MapVector({0, 0, 1}), {0, -s, c}, 1e-15);
}

TEST(Mat4Test, InverseUndoesRandomTransforms) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<double> u(-5, 5);
  for (int i = 0; i < 50; ++i) {
    // Scale sizes stay at or above 0.2, so no matrix here is singular and the assertion below can
    // demand an inverse. The y scale is negative, which mirrors the shape and gives a negative
    // determinant.
    const Transform t = Make({u(rng), u(rng), u(rng)}, {u(rng) * 70, u(rng) * 70, u(rng) * 70},
                             {0.2 + std::fabs(u(rng)), -0.3 - std::fabs(u(rng)), 1 + std::fabs(u(rng))});
    const Mat4 m = t.ToMatrix();
    Mat4 inverse;
    ASSERT_TRUE(InvertAffine(m, inverse));
    const Mat4 product = Multiply(m, inverse);
    const Mat4 identity;
    for (int k = 0; k < 16; ++k) EXPECT_NEAR(product.m[k], identity.m[k], 1e-12);
    const Vec3 p{u(rng), u(rng), u(rng)};
    ExpectNear(inverse.MapPoint(m.MapPoint(p)), p);
  }
}

TEST(Mat4Test, MultiplyAppliesTheRightFactorFirst) {
  const Mat4 move = Make({1, 0, 0}, {0, 0, 0}, {1, 1, 1}).ToMatrix();
  const Mat4 grow = Make({0, 0, 0}, {0, 0, 0}, {2, 2, 2}).ToMatrix();
  // The point goes from (1, 1, 1) to (2, 2, 2) to (3, 2, 2) here; in the other order it moves
  // first, to (2, 1, 1), and doubles to (4, 2, 2).
  EXPECT_EQ(Multiply(move, grow).MapPoint({1, 1, 1}), (Vec3{3, 2, 2}));
  EXPECT_EQ(Multiply(grow, move).MapPoint({1, 1, 1}), (Vec3{4, 2, 2}));
}

TEST(Mat4Test, SingularMatrixHasNoInverse) {
  Mat4 inverse;
  // Spoils the default identity, so the loop below passes only if the failed call itself writes an
  // identity into its output.
  inverse.m[3] = 7;
  EXPECT_FALSE(InvertAffine(Make({1, 2, 3}, {10, 20, 30}, {1, 0, 1}).ToMatrix(), inverse));
  const Mat4 identity;
  for (int k = 0; k < 16; ++k) EXPECT_EQ(inverse.m[k], identity.m[k]);
}

// ---------------------------------------------------------------- scene

TEST(SceneTest, FindsTheFirstObjectOfAName) {
  Scene scene;
  const auto a = scene.AddObject("grid", testmesh::FlatQuadGrid());
  const auto b = scene.AddObject("grid", testmesh::SingleTriangle());
  const auto camera = scene.AddObject("camera", nullptr);
  EXPECT_EQ(scene.Objects().size(), 3u);
  EXPECT_EQ(scene.FindObject("grid"), a);
  EXPECT_EQ(scene.FindObject("camera"), camera);
  EXPECT_EQ(scene.FindObject("camera")->mesh, nullptr);
  EXPECT_EQ(scene.FindObject("Grid"), nullptr);
  // The two grids must be separate objects, or the lookup above would not show that the earlier
  // one wins.
  EXPECT_NE(a, b);
}

TEST(SceneTest, BoundingSphereCoversEveryMeshInWorldSpace) {
  Scene scene;
  Vec3 centre;
  double radius = -1;
  EXPECT_FALSE(scene.BoundingSphere(centre, radius));
  // An object with no mesh has no extent. If its position counted, the box below would stretch out
  // to (100, 100, 100).
  scene.AddObject("camera", nullptr, Make({100, 100, 100}, {0, 0, 0}, {1, 1, 1}));
  EXPECT_FALSE(scene.BoundingSphere(centre, radius));

  // A 2 x 2 grid ([-1, 1]^2) moved to x = 10 and doubled, and a triangle at the origin.
  scene.AddObject("grid", testmesh::FlatQuadGrid(2, 2), Make({10, 0, 0}, {0, 0, 0}, {2, 2, 2}));
  scene.AddObject("triangle", testmesh::SingleTriangle());
  ASSERT_TRUE(scene.BoundingSphere(centre, radius));
  // The box runs from (0, -2, 0) to (12, 2, 0); the farthest points are the grid's outer corners.
  EXPECT_EQ(centre, (Vec3{6, 0, 0}));
  EXPECT_DOUBLE_EQ(radius, std::sqrt(36.0 + 4.0));
  for (const auto& object : scene.Objects()) {
    if (!object->mesh) continue;
    for (const Vec3& p : object->mesh->Positions()) {
      EXPECT_LE(Length(object->transform.ToMatrix().MapPoint(p) - centre), radius);
    }
  }
}

TEST(SceneTest, SelectionKeepsOrderAndClearResetsEverything) {
  Scene scene;
  EXPECT_EQ(scene.SelectionFilter(), "object");
  const auto a = scene.AddObject("a", testmesh::SingleTriangle());
  const auto b = scene.AddObject("b", testmesh::QuadCube());
  // Reversed from the order of adding, so a selection returned in scene order would fail.
  scene.SetSelection({b, a});
  ASSERT_EQ(scene.Selection().size(), 2u);
  EXPECT_EQ(scene.Selection()[0], b);
  EXPECT_EQ(scene.Selection()[1], a);
  scene.SetSelectionFilter("point");
  EXPECT_EQ(scene.SelectionFilter(), "point");
  scene.Clear();
  EXPECT_TRUE(scene.Objects().empty());
  EXPECT_TRUE(scene.Selection().empty());
  EXPECT_EQ(scene.SelectionFilter(), "object");
  // Objects handed out before stay valid.
  EXPECT_EQ(a->name, "a");
}

}  // namespace
}  // namespace scene
