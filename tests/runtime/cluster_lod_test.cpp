// The level of detail through the scene renderer in a real headless context: frames while the
// camera moves stay close to full frames, a still frame after them is a full frame to the pixel,
// and a sculpted region is drawn at full detail until its clusters are built again in the
// background.
#include "cluster_lod.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gl_context.h"
#include "host_api.h"
#include "mesh_generators.h"
#include "pixel_difference.h"
#include "scene_renderer.h"
#include "view_camera.h"

namespace {

using scene::Vec3;

// A frame while moving may differ from the full one by more than this many levels...
constexpr int kLevels = 16;
// ... in at most this share of its pixels.
constexpr double kShare = 0.01;

class ClusterLodTest : public testing::Test {
 protected:
  // Small enough that the 100k mesh's triangles are below a pixel, as a large mesh's are in a
  // window.
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;

  void SetUp() override {
    if (!runtime::LodBuildAvailable()) GTEST_SKIP() << "no level of detail in this build";
    XSI::host::ResetHost();
    try {
      m_gl = std::make_unique<runtime::GlContext>(kWidth, kHeight);
    } catch (const runtime::GlError& e) {
      GTEST_SKIP() << "no headless OpenGL here: " << e.what();
    }
  }
  void TearDown() override {
    XSI::host::ResetHost();
    m_gl.reset();
  }

  // An icosphere of about 100k points, framed.
  std::shared_ptr<scene::Mesh> ShowSphere() {
    auto mesh = scene::MakeIcosphereByFrequency(10.0, 100);
    scene::Scene& scene = XSI::host::GetScene();
    scene.SetSelection({scene.AddObject("sphere", mesh)});
    Vec3 centre;
    double radius = 0.0;
    scene.BoundingSphere(centre, radius);
    m_camera.Frame(centre, radius);
    m_camera.SetOrbit(20, 15);
    return mesh;
  }

  std::vector<std::uint8_t> Draw(runtime::SceneRenderer& renderer, bool moving) {
    renderer.SetCameraMoving(moving);
    renderer.DrawFrame(XSI::host::GetScene(), m_camera, nullptr);
    return m_gl->ReadPixels();
  }
  std::vector<std::uint8_t> DrawFromScratch(const runtime::SceneRenderer::Config& config) {
    runtime::SceneRenderer fresh(config);
    return Draw(fresh, false);
  }
  // Orbits a hair back and forth while moving until every chunk's levels are built (false when
  // they are not within a minute).
  bool WaitForLevels(runtime::SceneRenderer& renderer) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int frame = 0; std::chrono::steady_clock::now() < until; ++frame) {
      m_camera.SetOrbit(m_camera.AzimuthDegrees() + (frame % 2 == 0 ? 1e-6 : -1e-6),
                        m_camera.ElevationDegrees());
      Draw(renderer, true);
      const runtime::RenderStats& stats = renderer.LastFrameStats();
      if (stats.levelOfDetail && stats.lodPendingChunks == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::unique_ptr<runtime::GlContext> m_gl;
  runtime::ViewCamera m_camera{{kWidth, kHeight, 40.0}};
};

// One shading model, smooth and flat, with and without edges.
std::vector<runtime::Shading> EveryVariantOf(runtime::ShadingModel model) {
  std::vector<runtime::Shading> all;
  for (const bool flat : {false, true}) {
    for (const bool wireframe : {false, true}) all.push_back({model, flat, wireframe});
  }
  return all;
}

// One case per shading model, so that the models' frames are drawn on several cores at once.
class ClusterLodShadingTest : public ClusterLodTest, public testing::WithParamInterface<std::size_t> {};

// With one renderer per model (the levels are built once, whatever the shading).
TEST_P(ClusterLodShadingTest, MovingFramesStayCloseToFullFramesAndAStillFrameIsOneToThePixel) {
  ShowSphere();
  runtime::SceneRenderer::Config config;
  config.levelOfDetail = true;
  runtime::SceneRenderer renderer(config);
  const std::vector<std::uint8_t> first = Draw(renderer, false);
  const std::size_t fullTriangles = renderer.LastFrameStats().trianglesSubmitted;
  EXPECT_FALSE(renderer.LastFrameStats().levelOfDetail);
  ASSERT_TRUE(WaitForLevels(renderer));

  for (const runtime::Shading& shading : EveryVariantOf(runtime::ShadingModels()[GetParam()].model)) {
    SCOPED_TRACE(runtime::ShadingName(shading));
    config.shading = shading;
    renderer.SetShading(shading);
    // Orbit on: each moving frame draws fewer triangles (its triangles are about a pixel, these
    // are a third of one), and looks nearly the same.
    for (const double azimuth : {35.0, 160.0}) {
      m_camera.SetOrbit(azimuth, 25.0);
      const std::vector<std::uint8_t> moving = Draw(renderer, true);
      const runtime::RenderStats& stats = renderer.LastFrameStats();
      EXPECT_TRUE(stats.levelOfDetail);
      EXPECT_TRUE(stats.fullRedraw);
      // Flat shading keeps its facets below a pixel: this mesh's coarse ones are not.
      if (!shading.flat) {
        EXPECT_LT(stats.trianglesSubmitted * 3, fullTriangles * 2) << "at " << azimuth;
      }
      const std::vector<std::uint8_t> full = DrawFromScratch(config);
      // The edges drawn over the surface are the coarse triangles' own: only the surface is held
      // to the bound, and only without them.
      if (!shading.wireframe) {
        EXPECT_LE(PixelsBeyond(moving, full, kLevels), kShare * kWidth * kHeight) << "at " << azimuth;
      } else {
        EXPECT_LE(PixelsBeyond(moving, full, 128), 0.25 * kWidth * kHeight) << "at " << azimuth;
      }
    }
    // The camera rests: the next frame is full detail, drawn whole, the same as from scratch.
    const std::vector<std::uint8_t> still = Draw(renderer, false);
    EXPECT_FALSE(renderer.LastFrameStats().levelOfDetail);
    EXPECT_TRUE(renderer.LastFrameStats().fullRedraw);
    EXPECT_EQ(PixelsBeyond(still, DrawFromScratch(config), 0), 0u);
  }
  // And back where it started, the first frame's pixels.
  config.shading = {};
  renderer.SetShading({});
  m_camera.SetOrbit(20, 15);
  Draw(renderer, true);
  EXPECT_EQ(PixelsBeyond(Draw(renderer, false), first, 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(Models, ClusterLodShadingTest,
                         testing::Range<std::size_t>(0, runtime::ShadingModels().size()),
                         [](const testing::TestParamInfo<std::size_t>& info) {
                           std::string name = runtime::ShadingModels()[info.param].name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST_F(ClusterLodTest, ASculptedRegionIsFullDetailAtOnceAndBuiltAgainAfterTheStrokeWithoutWaitingForIt) {
  const auto mesh = ShowSphere();
  // Small chunks, so that a dab changes a few of many.
  runtime::SceneRenderer::Config config;
  config.levelOfDetail = true;
  config.lod.trianglesPerCluster = 512;
  config.lod.clustersPerChunk = 8;
  runtime::SceneRenderer renderer(config);
  Draw(renderer, false);
  ASSERT_TRUE(WaitForLevels(renderer));
  const std::size_t coarseTriangles = renderer.LastFrameStats().trianglesSubmitted;

  // A dab: a smooth bump where the sphere faces the camera.
  const Vec3 towards = scene::Normalized(m_camera.Eye() - m_camera.Target());
  std::vector<std::int32_t> indices;
  std::vector<Vec3> positions;
  for (std::size_t i = 0; i < mesh->PointCount(); ++i) {
    const Vec3 p = mesh->Positions()[i];
    const double along = scene::Dot(scene::Normalized(p), towards);
    if (along < 0.99) continue;
    const double t = (along - 0.99) / 0.01;
    indices.push_back(static_cast<std::int32_t>(i));
    positions.push_back(p * (1.0 + 0.03 * t * t * (3.0 - 2.0 * t)));
  }
  ASSERT_GT(indices.size(), 50u);
  mesh->MovePoints(indices, positions);
  m_camera.SetOrbit(m_camera.AzimuthDegrees() + 1e-6, m_camera.ElevationDegrees());
  const std::vector<std::uint8_t> moving = Draw(renderer, true);
  const runtime::RenderStats dabbed = renderer.LastFrameStats();
  EXPECT_TRUE(dabbed.levelOfDetail);
  EXPECT_GT(dabbed.lodPendingChunks, 0u);
  EXPECT_GT(dabbed.trianglesSubmitted, coarseTriangles);  // the changed chunks at full detail
  // The bump shows as it does in a full frame: the chunks around it are drawn whole.
  const std::vector<std::uint8_t> full = DrawFromScratch(config);
  EXPECT_LE(PixelsBeyond(moving, full, kLevels), kShare * kWidth * kHeight);

  // While the stroke is held, a pause (a frame without a change) rebuilds nothing.
  renderer.SetStrokeHeld(true);
  m_camera.SetOrbit(m_camera.AzimuthDegrees() - 1e-6, m_camera.ElevationDegrees());
  Draw(renderer, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  m_camera.SetOrbit(m_camera.AzimuthDegrees() + 1e-6, m_camera.ElevationDegrees());
  Draw(renderer, true);
  EXPECT_EQ(renderer.LastFrameStats().lodPendingChunks, dabbed.lodPendingChunks);

  // The stroke ends: the next frame finds the mesh unchanged and queues the rebuild, returning
  // before it is done; frames keep coming meanwhile.
  renderer.SetStrokeHeld(false);
  m_camera.SetOrbit(m_camera.AzimuthDegrees() - 1e-6, m_camera.ElevationDegrees());
  const auto start = std::chrono::steady_clock::now();
  Draw(renderer, true);
  EXPECT_GT(renderer.LastFrameStats().lodPendingChunks, 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_TRUE(WaitForLevels(renderer));
  EXPECT_EQ(renderer.LastFrameStats().lodPendingChunks, 0u);
  // Rebuilt: where the bump's levels are within a pixel's error they are drawn again.
  EXPECT_LE(renderer.LastFrameStats().trianglesSubmitted, dabbed.trianglesSubmitted);
  EXPECT_LE(PixelsBeyond(m_gl->ReadPixels(), DrawFromScratch(config), kLevels), kShare * kWidth * kHeight);
}

TEST_F(ClusterLodTest, ADabWhileTheLevelsAreBeingBuiltIsNotLost) {
  const auto mesh = ShowSphere();
  runtime::SceneRenderer::Config config;
  config.levelOfDetail = true;
  config.lod.trianglesPerCluster = 512;
  config.lod.clustersPerChunk = 8;
  runtime::SceneRenderer renderer(config);
  Draw(renderer, false);  // starts the build
  // At once, before the build can be done: move a cap of points.
  std::vector<std::int32_t> indices;
  std::vector<Vec3> positions;
  for (std::size_t i = 0; i < mesh->PointCount(); ++i) {
    const Vec3 p = mesh->Positions()[i];
    if (scene::Dot(scene::Normalized(p), scene::Normalized(m_camera.Eye() - m_camera.Target())) < 0.99)
      continue;
    indices.push_back(static_cast<std::int32_t>(i));
    positions.push_back(p * 1.08);
  }
  mesh->MovePoints(indices, positions);
  Draw(renderer, false);
  ASSERT_TRUE(WaitForLevels(renderer));
  // Every level now comes from the moved positions: the bump is there in a moving frame.
  m_camera.SetOrbit(m_camera.AzimuthDegrees() + 5.0, m_camera.ElevationDegrees());
  const std::vector<std::uint8_t> moving = Draw(renderer, true);
  EXPECT_TRUE(renderer.LastFrameStats().levelOfDetail);
  EXPECT_LE(PixelsBeyond(moving, DrawFromScratch(config), kLevels), kShare * kWidth * kHeight);
}

TEST_F(ClusterLodTest, SmallMeshesDrawFullDetailWhileMoving) {
  auto mesh = scene::MakeIcosphere(8.0, 3);  // 1280 triangles
  scene::Scene& scene = XSI::host::GetScene();
  scene.AddObject("small", mesh);
  m_camera.Frame({0, 0, 0}, 8.0);
  runtime::SceneRenderer::Config config;
  config.levelOfDetail = true;
  runtime::SceneRenderer renderer(config);
  Draw(renderer, false);
  m_camera.SetOrbit(40, 10);
  const std::vector<std::uint8_t> moving = Draw(renderer, true);
  EXPECT_FALSE(renderer.LastFrameStats().levelOfDetail);
  EXPECT_EQ(renderer.LastFrameStats().lodPendingChunks, 0u);
  EXPECT_EQ(PixelsBeyond(moving, DrawFromScratch({}), 0), 0u);
}

TEST_F(ClusterLodTest, ARendererWithoutItDrawsFullDetailWhileMovingAndBuildsNothing) {
  ShowSphere();
  runtime::SceneRenderer renderer;  // as the runner's
  Draw(renderer, false);
  m_camera.SetOrbit(40, 10);
  const std::vector<std::uint8_t> moving = Draw(renderer, true);
  EXPECT_FALSE(renderer.LastFrameStats().levelOfDetail);
  EXPECT_EQ(renderer.LastFrameStats().lodPendingChunks, 0u);
  EXPECT_EQ(PixelsBeyond(moving, DrawFromScratch({}), 0), 0u);
}

}  // namespace
