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

struct CameraCase {
  const char* name;
  CameraPose pose;
};

class TriangleClustersTest : public ::testing::TestWithParam<CameraCase> {};

TEST_P(TriangleClustersTest, RunsForARectangleHoldEveryTriangleThatReachesIt) {
  const auto mesh = scene::MakeIcosphere(8.0, 5);  // 20,480 triangles: 20 groups of clusters
  std::vector<float> positions;
  for (const scene::Vec3& p : mesh->Positions()) {
    positions.insert(positions.end(),
                     {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
  }
  const TriangleClusters clusters(*mesh, positions);
  ViewCamera camera({kWidth, kHeight, 40.0});
  camera.SetPose(GetParam().pose);
  const scene::Mat4 mvp = scene::Multiply(ProjectionMatrix(camera), ViewMatrix(camera));

  std::mt19937 random(5);
  std::uniform_int_distribution<int> x(-20, kWidth), y(-20, kHeight), size(1, 60);
  const scene::TriangleList triangles = mesh->Triangles();
  std::size_t selected = 0;
  std::size_t reaching = 0;
  for (int trial = 0; trial < 40; ++trial) {
    PixelRect rect;
    rect.x0 = std::max(0, x(random));
    rect.y0 = std::max(0, y(random));
    rect.x1 = std::min(kWidth, rect.x0 + size(random));
    rect.y1 = std::min(kHeight, rect.y0 + size(random));
    if (rect.Empty()) continue;
    std::vector<IndexRun> runs;
    clusters.Select(mvp, camera.Eye(), CulledSide::None, &rect, kWidth, kHeight, runs);
    std::vector<bool> drawn(triangles.size(), false);
    for (const IndexRun& run : runs) {
      for (std::size_t t = run.firstIndex / 3; t < (run.firstIndex + run.indexCount) / 3; ++t)
        drawn[t] = true;
    }
    selected += static_cast<std::size_t>(std::count(drawn.begin(), drawn.end(), true));
    for (std::size_t t = 0; t < triangles.size(); ++t) {
      // Where all three corners are in front of the eye, the triangle's own window rectangle.
      PixelRect own;
      if (!ProjectTriangles(*mesh, positions, {static_cast<std::int32_t>(t)}, mvp, kWidth, kHeight, own))
        continue;
      if (own.x1 <= rect.x0 || own.x0 >= rect.x1 || own.y1 <= rect.y0 || own.y0 >= rect.y1) continue;
      ++reaching;
      ASSERT_TRUE(drawn[t]) << GetParam().name << ": triangle " << t << " reaches [" << rect.x0 << ", "
                            << rect.x1 << ") x [" << rect.y0 << ", " << rect.y1 << ") but is left out";
    }
  }
  EXPECT_GT(reaching, 0u);
  // Small rectangles leave out most of the mesh.
  EXPECT_LT(selected, 40 * triangles.size() / 4) << GetParam().name;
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

// Without a rectangle or a culled side, every triangle is drawn, in one run.
TEST(TriangleClustersWholeTest, WithoutRectangleOrCullingEverythingIsOneRun) {
  const auto mesh = scene::MakeIcosphere(8.0, 4);
  std::vector<float> positions;
  for (const scene::Vec3& p : mesh->Positions()) {
    positions.insert(positions.end(),
                     {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)});
  }
  const TriangleClusters clusters(*mesh, positions);
  ViewCamera camera({kWidth, kHeight, 40.0});
  camera.SetPose(Pose(30.0, 0.0, 0.0, 1.0));
  std::vector<IndexRun> runs;
  clusters.Select(scene::Multiply(ProjectionMatrix(camera), ViewMatrix(camera)), camera.Eye(),
                  CulledSide::None, nullptr, kWidth, kHeight, runs);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].firstIndex, 0u);
  EXPECT_EQ(runs[0].indexCount, 3 * mesh->TriangleCount());
}

}  // namespace
}  // namespace runtime
