// The clusters' choice of runs for a rectangle against every triangle projected one by one: no
// triangle that could reach a pixel of the rectangle may be left out, whatever the camera.
#include "triangle_clusters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "mesh_generators.h"
#include "scene_renderer.h"
#include "view_camera.h"

namespace runtime {
namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr std::size_t kTrials = 60;

struct CameraCase {
  const char* name;
  CameraPose pose;
};

class TriangleClustersTest : public ::testing::TestWithParam<CameraCase> {};

// Every triangle whose own window rectangle meets one of many random rectangles must lie in a
// run chosen for it, with back faces culled or not (then only those facing the eye).
void ExpectRunsHoldEveryTriangleReachingThem(const scene::Mesh& mesh, const std::vector<float>& positions,
                                             const TriangleClusters& clusters, const ViewCamera& camera,
                                             const std::string& name) {
  const scene::Mat4 mvp = scene::Multiply(ProjectionMatrix(camera), ViewMatrix(camera));

  std::mt19937 random(5);
  std::uniform_int_distribution<int> x(-20, kWidth), y(-20, kHeight), size(1, 60);
  const scene::TriangleList triangles = mesh.Triangles();
  std::size_t selected = 0;
  std::size_t reaching = 0;
  for (std::size_t trial = 0; trial < kTrials; ++trial) {
    PixelRect rect;
    rect.x0 = std::max(0, x(random));
    rect.y0 = std::max(0, y(random));
    rect.x1 = std::min(kWidth, rect.x0 + size(random));
    rect.y1 = std::min(kHeight, rect.y0 + size(random));
    if (rect.Empty()) continue;
    // With back faces culled, only the triangles facing the eye must be there.
    for (const CulledSide culled : {CulledSide::None, CulledSide::Back}) {
      std::vector<IndexRun> runs;
      clusters.Select(mvp, camera.Eye(), culled, &rect, kWidth, kHeight, runs);
      std::vector<bool> drawn(triangles.size(), false);
      for (const IndexRun& run : runs) {
        for (std::size_t t = run.firstIndex / 3; t < (run.firstIndex + run.indexCount) / 3; ++t)
          drawn[t] = true;
      }
      selected += static_cast<std::size_t>(std::count(drawn.begin(), drawn.end(), true));
      for (std::size_t t = 0; t < triangles.size(); ++t) {
        if (culled == CulledSide::Back) {
          const std::int32_t* v = triangles.Corners(t);
          const scene::Vec3 p0 = mesh.Positions()[v[0]];
          const scene::Vec3 n = scene::Cross(mesh.Positions()[v[1]] - p0, mesh.Positions()[v[2]] - p0);
          const scene::Vec3 toEye = camera.Eye() - p0;
          if (!(scene::Dot(n, toEye) > 1e-9 * scene::Length(n) * scene::Length(toEye))) continue;
        }
        // Where all three corners are in front of the eye, the triangle's own window rectangle.
        PixelRect own;
        if (!ProjectTriangles(mesh, positions, {static_cast<std::int32_t>(t)}, mvp, kWidth, kHeight, own))
          continue;
        if (own.x1 <= rect.x0 || own.x0 >= rect.x1 || own.y1 <= rect.y0 || own.y0 >= rect.y1) continue;
        ++reaching;
        ASSERT_TRUE(drawn[t]) << name << (culled == CulledSide::Back ? ", back faces culled" : "")
                              << ": triangle " << t << " reaches [" << rect.x0 << ", " << rect.x1 << ") x ["
                              << rect.y0 << ", " << rect.y1 << ") but is left out";
      }
    }
  }
  EXPECT_GT(reaching, 0u);
  // Small rectangles leave out most of the mesh.
  EXPECT_LT(selected, 2 * kTrials * triangles.size() / 4) << name;
}

TEST_P(TriangleClustersTest, RunsForARectangleHoldEveryTriangleThatReachesIt) {
  const auto mesh = scene::MakeIcosphere(8.0, 5);  // 20,480 triangles
  std::vector<float> positions;
  for (const scene::Vec3& p : mesh->Positions()) {
    positions.insert(positions.end(),
                     {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
  }
  ViewCamera camera({kWidth, kHeight, 40.0});
  camera.SetPose(GetParam().pose);
  // As the renderer makes them, and small ones, whose groups' cones are tight enough for a
  // wrong one to show.
  ExpectRunsHoldEveryTriangleReachingThem(*mesh, positions, TriangleClusters(*mesh, positions), camera,
                                          GetParam().name);
  ExpectRunsHoldEveryTriangleReachingThem(*mesh, positions,
                                          TriangleClusters(*mesh, positions, TriangleClusters::Config{8, 4}),
                                          camera, std::string(GetParam().name) + ", small clusters");
}

CameraPose Pose(double distance, double azimuth, double elevation, double nearPlane) {
  CameraPose pose;
  pose.distance = distance;
  pose.azimuthDegrees = azimuth;
  pose.elevationDegrees = elevation;
  pose.nearPlane = nearPlane;
  pose.farPlane = 100.0;
  return pose;
}

INSTANTIATE_TEST_SUITE_P(Cameras, TriangleClustersTest,
                         ::testing::Values(CameraCase{"Framed", Pose(30.0, 0.0, 0.0, 1.0)},
                                           CameraCase{"CloseAndTurned", Pose(12.0, 70.0, -35.0, 0.5)},
                                           // The eye inside the sphere: many triangles lie partly behind it.
                                           CameraCase{"EyeInside", Pose(4.0, 20.0, 10.0, 0.05)}),
                         [](const auto& info) { return std::string(info.param.name); });

// Without a rectangle or a culled side, every triangle is drawn, in one run: also where a
// cluster is one triangle and a group one cluster, so that the groups are selected in parts on
// several threads and the parts' runs must join.
TEST(TriangleClustersWholeTest, WithoutRectangleOrCullingEverythingIsOneRun) {
  const auto mesh = scene::MakeIcosphere(8.0, 4);
  std::vector<float> positions;
  for (const scene::Vec3& p : mesh->Positions()) {
    positions.insert(positions.end(),
                     {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
  }
  ViewCamera camera({kWidth, kHeight, 40.0});
  camera.SetPose(Pose(30.0, 0.0, 0.0, 1.0));
  for (const TriangleClusters::Config config : {TriangleClusters::Config{}, TriangleClusters::Config{1, 1}}) {
    const TriangleClusters clusters(*mesh, positions, config);
    std::vector<IndexRun> runs;
    clusters.Select(scene::Multiply(ProjectionMatrix(camera), ViewMatrix(camera)), camera.Eye(),
                    CulledSide::None, nullptr, kWidth, kHeight, runs);
    ASSERT_EQ(runs.size(), 1u) << config.trianglesPerCluster;
    EXPECT_EQ(runs[0].firstIndex, 0u);
    EXPECT_EQ(runs[0].indexCount, 3 * mesh->TriangleCount());
  }
}

}  // namespace
}  // namespace runtime
