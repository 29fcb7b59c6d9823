// The scene renderer drawing into a real headless OpenGL context: the sculpting view with the
// built plug-in's overlay on top, frames after partial uploads equal to frames drawn from
// scratch, culling only what cannot be seen, and the GL state it leaves for a UI layer.
#define GL_GLEXT_PROTOTYPES 1
#include "scene_renderer.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "gl_context.h"
#include "host_api.h"
#include "instance/brush_state.h"
#include "mesh.h"
#include "mesh_generators.h"
#include "plugin_library.h"
#include "test_meshes.h"
#include "tool_session.h"
#include "view_camera.h"

#if defined(_WIN32)
#include <windows.h>
#undef far  // old segment keywords windows.h still defines, names of locals here
#undef near
// Entry points past GL 1.1 come from the current context on Windows, not from opengl32: a local
// of the same name stands in for the function.
#define DABWRIGHT_GL_ENTRY(name, type) \
  const auto name = reinterpret_cast<type>(reinterpret_cast<void*>(wglGetProcAddress(#name)))
#else
#define DABWRIGHT_GL_ENTRY(name, type) static_cast<void>(0)
#endif

namespace {

using scene::Vec3;

using scene::kPi;

// --------------------------------------------------------------------------- a whole frame

struct FrameScene {
  const char* name;
  std::function<std::shared_ptr<scene::Mesh>()> mesh;
  scene::Transform transform;
  double azimuth, elevation;
  int cursorX, cursorY;
  Vec3 surfaceSample;  // a local point of the mesh in view, away from the brush
};

void PrintTo(const FrameScene& s, std::ostream* os) { *os << s.name; }

scene::Transform Translated(double x, double y, double z) {
  scene::Transform t;
  t.translation = {x, y, z};
  return t;
}

struct Rgb {
  int r, g, b;
};

// The sculpting view drawn by the stand-in host with the tool's overlay on top, as a person sees it.
class RenderedFrameTest : public testing::TestWithParam<FrameScene> {
 protected:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 240;

  void SetUp() override {
    XSI::host::ResetHost();
    try {
      m_gl = std::make_unique<runtime::GlContext>(kWidth, kHeight);
    } catch (const runtime::GlError& e) {
      GTEST_SKIP() << "no headless OpenGL here: " << e.what();
    }
  }
  void TearDown() override {
    m_gl.reset();
    XSI::host::ResetHost();
  }

  Rgb PixelAt(int x, int y) const {
    const std::size_t i = (static_cast<std::size_t>(y) * kWidth + x) * 4;
    return {m_pixels[i], m_pixels[i + 1], m_pixels[i + 2]};
  }
  // True when a pixel within reach of window position (x, y) (y downwards) passes the test.
  bool FoundNear(double x, double y, int reach, const std::function<bool(Rgb)>& test) const {
    const int cx = static_cast<int>(std::floor(x));
    const int cy = static_cast<int>(std::floor(y));
    for (int dy = -reach; dy <= reach; ++dy) {
      for (int dx = -reach; dx <= reach; ++dx) {
        const int px = cx + dx;
        const int py = cy + dy;
        if (px >= 0 && py >= 0 && px < kWidth && py < kHeight && test(PixelAt(px, py))) return true;
      }
    }
    return false;
  }

  std::unique_ptr<runtime::GlContext> m_gl;
  std::vector<std::uint8_t> m_pixels;
};

bool IsRed(Rgb c) { return c.r > 200 && c.g < 60 && c.b < 60; }
bool IsGreen(Rgb c) { return c.g > 200 && c.r < 60 && c.b < 60; }
bool IsBlue(Rgb c) { return c.b > 200 && c.r < 60 && c.g < 60; }

TEST_P(RenderedFrameTest, ShowsTheGreenHitAndTheRedAndBlueRingsAroundItOnTheShadedMesh) {
  const FrameScene& fs = GetParam();
  scene::Scene& scene = XSI::host::GetScene();
  const auto object = scene.AddObject("sculpt", fs.mesh(), fs.transform);
  scene.SetSelection({object});
  runtime::ViewCamera camera({kWidth, kHeight, 40.0});
  Vec3 centre;
  double radius = 0.0;
  ASSERT_TRUE(scene.BoundingSphere(centre, radius));
  camera.Frame(centre, radius);
  camera.SetOrbit(fs.azimuth, fs.elevation);

  runtime::PluginLibrary plugin(DABWRIGHT_PLUGIN_PATH);
  runtime::ToolSession session(plugin, "Dabwright", camera);
  ASSERT_EQ(session.Start().GetCode(), XSI::CStatus::OK);
  ASSERT_EQ(session.MouseMove(fs.cursorX, fs.cursorY).GetCode(), XSI::CStatus::OK);
  auto* state = static_cast<dabwright::BrushState*>(session.UserDataPointer());
  ASSERT_NE(state, nullptr);
  ASSERT_GT(state->strokeIndices.GetCount(), 0) << "the cursor should be over the mesh";
  state->innerRing = 1.0f;  // whatever Setup chose, a ring large enough to find

  const scene::Mat4 model = fs.transform.ToMatrix();
  auto toWindow = [&](const Vec3& local, double& x, double& y) {
    return camera.Project(model.MapPoint(local), x, y);
  };
  const Vec3 hit{state->hitPosition[0], state->hitPosition[1], state->hitPosition[2]};
  double hitX = 0.0;
  double hitY = 0.0;
  ASSERT_TRUE(toWindow(hit, hitX, hitY));
  // Listed points drawn over the green one would hide it; the cursor is chosen so none does.
  for (XSI::LONG i = 0; i < state->strokeIndices.GetCount(); ++i) {
    const XSI::CVector3& p = state->positions[state->strokeIndices[i]];
    double x = 0.0;
    double y = 0.0;
    ASSERT_TRUE(toWindow({p.GetX(), p.GetY(), p.GetZ()}, x, y));
    ASSERT_GT(std::max(std::fabs(x - hitX), std::fabs(y - hitY)), 3.0) << "pick another cursor position";
  }

  runtime::SceneRenderer renderer;
  renderer.DrawFrame(
      scene, camera, [&] { session.Draw(); }, object.get());
  m_pixels = m_gl->ReadPixels();

  EXPECT_TRUE(FoundNear(hitX, hitY, 1, IsGreen)) << "no green hit point at " << hitX << ", " << hitY;

  const Vec3 normal{state->brushNormal.GetX(), state->brushNormal.GetY(), state->brushNormal.GetZ()};
  const Vec3 tangent = scene::Normalized(scene::Cross({0, 1, 0}, normal));
  const Vec3 bitangent = scene::Normalized(scene::Cross(tangent, normal));
  struct Ring {
    double radius;
    bool (*colour)(Rgb);
    const char* name;
  };
  for (const Ring ring : {Ring{state->innerRing, IsRed, "red"}, Ring{state->radius, IsBlue, "blue"}}) {
    int missing = 0;
    for (int degrees = 0; degrees < 360; degrees += 10) {
      const double a = degrees * kPi / 180.0;
      double x = 0.0;
      double y = 0.0;
      ASSERT_TRUE(toWindow(hit + (tangent * std::cos(a) + bitangent * std::sin(a)) * ring.radius, x, y));
      if (!FoundNear(x, y, 2, ring.colour)) ++missing;
    }
    EXPECT_EQ(missing, 0) << "of 36 places on the " << ring.name << " ring";
  }

  // The surface away from the brush is lit grey, lighter than the background in the corner.
  double farX = 0.0;
  double farY = 0.0;
  ASSERT_TRUE(toWindow(fs.surfaceSample, farX, farY));
  const Rgb corner = PixelAt(0, kHeight - 1);
  const Rgb surface = PixelAt(static_cast<int>(farX), static_cast<int>(farY));
  EXPECT_LT(std::abs(surface.r - surface.g) + std::abs(surface.g - surface.b), 30) << "not grey";
  EXPECT_GT(surface.g, corner.g + 40) << "the mesh does not stand out from the background";
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, RenderedFrameTest,
    testing::Values(
        // Moved off the origin: the overlay is drawn in the object's own space.
        FrameScene{"Icosphere",
                   [] { return scene::MakeIcosphere(8.0, 4); },
                   Translated(2, 1, 0),
                   0,
                   0,
                   167,
                   114,
                   {0, -5, 6.244997998398398}},
        // Seen at a slant, the rings lie in the surface itself and must not sink into it.
        FrameScene{
            "FlatGrid", [] { return scene::MakeQuadGrid(12, 12, 1.0); }, {}, 30, 35, 155, 112, {-4, 3, 0}}),
    [](const testing::TestParamInfo<FrameScene>& info) { return std::string(info.param.name); });

// --------------------------------------------------------------------------- closure

// The same points with every polygon's winding changed by `change` (reverse all, reverse one,
// drop one).
std::shared_ptr<scene::Mesh> Rewound(
    const scene::Mesh& mesh, const std::function<bool(std::size_t, std::vector<std::int32_t>&)>& change) {
  std::vector<std::vector<std::int32_t>> polygons;
  for (std::size_t i = 0; i < mesh.PolygonCount(); ++i) {
    const scene::IndexRange range = mesh.Polygon(i);
    std::vector<std::int32_t> polygon(range.begin(), range.end());
    if (change(i, polygon)) polygons.push_back(std::move(polygon));
  }
  return std::make_shared<scene::Mesh>(mesh.Positions(), polygons);
}

std::shared_ptr<scene::Mesh> InsideOut(const scene::Mesh& mesh) {
  return Rewound(mesh, [](std::size_t, std::vector<std::int32_t>& p) {
    std::reverse(p.begin(), p.end());
    return true;
  });
}

struct ClosureCase {
  const char* name;
  std::function<std::shared_ptr<scene::Mesh>()> mesh;
  runtime::MeshClosure expected;
};

void PrintTo(const ClosureCase& c, std::ostream* os) { *os << c.name; }

class MeshClosureTest : public testing::TestWithParam<ClosureCase> {};

TEST_P(MeshClosureTest, ClosedOnlyWhenEveryEdgeHasTwoOppositelyWoundTriangles) {
  EXPECT_EQ(runtime::ClassifyClosure(*GetParam().mesh()), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, MeshClosureTest,
    testing::Values(
        ClosureCase{"Icosphere", [] { return testmesh::UnitIcosphere(2); },
                    runtime::MeshClosure::ClosedOutward},
        // Quads: the diagonals inside each polygon have two triangles too.
        ClosureCase{"QuadCube", [] { return testmesh::QuadCube(); }, runtime::MeshClosure::ClosedOutward},
        ClosureCase{"InsideOutIcosphere", [] { return InsideOut(*testmesh::UnitIcosphere(2)); },
                    runtime::MeshClosure::ClosedInward},
        ClosureCase{"InsideOutCube", [] { return InsideOut(*testmesh::QuadCube()); },
                    runtime::MeshClosure::ClosedInward},
        ClosureCase{"OneFaceFlipped",
                    [] {
                      return Rewound(*testmesh::QuadCube(), [](std::size_t i, std::vector<std::int32_t>& p) {
                        if (i == 3) std::reverse(p.begin(), p.end());
                        return true;
                      });
                    },
                    runtime::MeshClosure::Open},
        ClosureCase{"OneFaceMissing",
                    [] {
                      return Rewound(*testmesh::UnitIcosphere(1),
                                     [](std::size_t i, std::vector<std::int32_t>&) { return i != 7; });
                    },
                    runtime::MeshClosure::Open},
        // Every edge of a face used twice in the same direction is no closed surface.
        ClosureCase{"SameFaceTwice",
                    [] {
                      return std::make_shared<scene::Mesh>(
                          std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                          std::vector<std::vector<std::int32_t>>{{0, 1, 2}, {0, 1, 2}});
                    },
                    runtime::MeshClosure::Open},
        ClosureCase{"FlatGrid", [] { return testmesh::FlatQuadGrid(); }, runtime::MeshClosure::Open},
        ClosureCase{"OpenCone", [] { return testmesh::OpenCone(); }, runtime::MeshClosure::Open},
        ClosureCase{"SingleTriangle", [] { return testmesh::SingleTriangle(); }, runtime::MeshClosure::Open}),
    [](const testing::TestParamInfo<ClosureCase>& info) { return std::string(info.param.name); });

// --------------------------------------------------------------------------- buffers kept between frames

// A headless context with one object in the scene, framed by the camera, and renderers to draw it.
class SceneRendererTest : public testing::Test {
 protected:
  static constexpr int kWidth = 200;
  static constexpr int kHeight = 150;

  void SetUp() override {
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

  std::shared_ptr<scene::SceneObject> Show(std::shared_ptr<scene::Mesh> mesh, double azimuth = 20,
                                           double elevation = 15, const scene::Transform& transform = {}) {
    scene::Scene& scene = XSI::host::GetScene();
    auto object = scene.AddObject("mesh", std::move(mesh), transform);
    scene.SetSelection({object});
    Vec3 centre;
    double radius = 0.0;
    scene.BoundingSphere(centre, radius);
    m_camera.Frame(centre, radius);
    m_camera.SetOrbit(azimuth, elevation);
    return object;
  }

  std::vector<std::uint8_t> Draw(runtime::SceneRenderer& renderer) {
    renderer.DrawFrame(XSI::host::GetScene(), m_camera, nullptr);
    return m_gl->ReadPixels();
  }
  std::vector<std::uint8_t> DrawFromScratch() {
    runtime::SceneRenderer fresh(Shaded());
    return Draw(fresh);
  }
  // A renderer's settings with the fixture's shading.
  runtime::SceneRenderer::Config Shaded() const {
    runtime::SceneRenderer::Config config;
    config.shading = m_shading;
    return config;
  }

  std::unique_ptr<runtime::GlContext> m_gl;
  runtime::ViewCamera m_camera{{kWidth, kHeight, 40.0}};
  runtime::Shading m_shading;  // what DrawFromScratch and Shaded() draw with
};

// Every shading model, smooth and flat, with and without edges: a partial redraw must give the
// pixels of a whole one in each.
std::vector<runtime::Shading> EveryShading() {
  std::vector<runtime::Shading> all;
  for (const runtime::ShadingModelInfo& model : runtime::ShadingModels()) {
    for (const bool flat : {false, true}) {
      for (const bool wireframe : {false, true}) all.push_back({model.model, flat, wireframe});
    }
  }
  return all;
}

std::string ShadingTestName(const runtime::Shading& shading) {
  std::string name;
  for (const char c : runtime::ShadingName(shading))
    name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

// Pixels that differ between two frames of the fixture's size.
std::size_t DifferentPixels(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  std::size_t count = 0;
  for (std::size_t i = 0; i + 3 < std::min(a.size(), b.size()); i += 4) {
    if (!std::equal(a.begin() + i, a.begin() + i + 4, b.begin() + i)) ++count;
  }
  return count + (a.size() > b.size() ? a.size() - b.size() : b.size() - a.size()) / 4;
}

struct StrokeCase {
  const char* name;
  std::function<std::shared_ptr<scene::Mesh>()> mesh;
  int dragSteps;  // between the frame before and the frame after
  bool partial;   // the mesh still remembers every move since the frame before
};

void PrintTo(const StrokeCase& c, std::ostream* os) { *os << c.name; }

class SceneRendererStrokeTest : public SceneRendererTest,
                                public testing::WithParamInterface<std::tuple<StrokeCase, runtime::Shading>> {
};

TEST_P(SceneRendererStrokeTest, FrameAfterAStrokeEqualsTheFrameDrawnFromScratch) {
  const StrokeCase& c = std::get<0>(GetParam());
  m_shading = std::get<1>(GetParam());
  const auto mesh = c.mesh();
  const auto object = Show(mesh);
  runtime::PluginLibrary plugin(DABWRIGHT_PLUGIN_PATH);
  runtime::ToolSession session(plugin, "Dabwright", m_camera);
  ASSERT_EQ(session.Start().GetCode(), XSI::CStatus::OK);
  auto* state = static_cast<dabwright::BrushState*>(session.UserDataPointer());
  ASSERT_NE(state, nullptr);
  // Every frame carries the tool's overlay, which moves with the cursor: the kept frame must not.
  const auto draw = [&](runtime::SceneRenderer& renderer) {
    renderer.DrawFrame(
        XSI::host::GetScene(), m_camera, [&] { session.Draw(); }, object.get());
    return m_gl->ReadPixels();
  };
  const int x = kWidth / 2;
  const int y = kHeight / 2;
  session.MouseMove(x - 30, y);
  runtime::SceneRenderer renderer(Shaded());
  const std::vector<std::uint8_t> before = draw(renderer);
  EXPECT_EQ(renderer.LastFrameStats().fullUploads, 1u);
  EXPECT_TRUE(renderer.LastFrameStats().fullRedraw);

  // A real stroke through the built plug-in, pushing hard enough to show.
  state->opacity = 0.3f;
  session.MouseMove(x, y);
  session.MouseDown(runtime::MouseButton::Left, x, y);
  for (int step = 1; step <= c.dragSteps; ++step) session.MouseDrag(x + step, y + step / 2);
  session.MouseUp(x + c.dragSteps, y + c.dragSteps / 2);
  ASSERT_GE(mesh->Version(), static_cast<std::uint64_t>(c.dragSteps)) << "the stroke moved nothing";

  const std::vector<std::uint8_t> after = draw(renderer);
  const runtime::RenderStats stats = renderer.LastFrameStats();
  if (c.partial) {
    EXPECT_EQ(stats.partialUploads, 1u);
    EXPECT_EQ(stats.fullUploads, 0u);
    EXPECT_LT(stats.pointsUploaded, mesh->PointCount());
    EXPECT_FALSE(stats.fullRedraw);
    const runtime::PixelRect& r = stats.redrawn;
    EXPECT_FALSE(r.Empty());
    EXPECT_LT((r.x1 - r.x0) * (r.y1 - r.y0), kWidth * kHeight / 2) << "hardly a partial redraw";
  } else {
    EXPECT_EQ(stats.fullUploads, 1u);
    EXPECT_EQ(stats.pointsUploaded, mesh->PointCount());
    EXPECT_TRUE(stats.fullRedraw);
  }
  EXPECT_GT(DifferentPixels(before, after), 20u) << "the stroke should show";
  runtime::SceneRenderer fresh(Shaded());
  EXPECT_EQ(DifferentPixels(after, draw(fresh)), 0u);

  // Nothing moved since, the cursor did: nothing is uploaded or drawn again but the overlay.
  session.MouseMove(x + 25, y - 10);
  const std::vector<std::uint8_t> hover = draw(renderer);
  EXPECT_EQ(renderer.LastFrameStats().pointsUploaded, 0u);
  EXPECT_TRUE(renderer.LastFrameStats().redrawn.Empty());
  EXPECT_GT(DifferentPixels(hover, after), 20u) << "the overlay should have moved";
  runtime::SceneRenderer fresh2(Shaded());
  EXPECT_EQ(DifferentPixels(hover, draw(fresh2)), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Strokes, SceneRendererStrokeTest,
    testing::Combine(
        testing::Values(
            StrokeCase{"ClosedIcosphereOneDab", [] { return scene::MakeIcosphere(8.0, 4); }, 1, true},
            StrokeCase{"ClosedIcosphereShortStroke", [] { return scene::MakeIcosphere(8.0, 4); }, 6, true},
            // More moves than the mesh remembers: everything is sent again.
            StrokeCase{"ClosedIcosphereLongStroke", [] { return scene::MakeIcosphere(8.0, 4); }, 40, false},
            StrokeCase{"OpenGrid", [] { return scene::MakeQuadGrid(40, 40, 0.5); }, 4, true}),
        testing::ValuesIn(EveryShading())),
    [](const testing::TestParamInfo<std::tuple<StrokeCase, runtime::Shading>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + ShadingTestName(std::get<1>(info.param));
    });

TEST_F(SceneRendererTest, MovesMadeBetweenFramesShowAsIfDrawnFromScratch) {
  // Moves straight on the mesh, in scattered indices and in one run at the end of the arrays.
  const auto mesh = scene::MakeIcosphere(8.0, 4);
  Show(mesh);
  runtime::SceneRenderer renderer;
  const std::vector<std::uint8_t> before = Draw(renderer);
  std::vector<std::int32_t> indices;
  std::vector<Vec3> positions;
  for (std::size_t i = 0; i < mesh->PointCount(); i += 97) indices.push_back(static_cast<std::int32_t>(i));
  for (std::size_t i = mesh->PointCount() - 40; i < mesh->PointCount(); ++i) {
    indices.push_back(static_cast<std::int32_t>(i));
  }
  for (const std::int32_t i : indices) positions.push_back(mesh->Positions()[i] * 1.08);
  mesh->MovePoints(indices, positions);
  const std::vector<std::uint8_t> after = Draw(renderer);
  EXPECT_EQ(renderer.LastFrameStats().partialUploads, 1u);
  // Scattered points: the rectangle spans most of the view, still drawn as a rectangle.
  EXPECT_FALSE(renderer.LastFrameStats().fullRedraw);
  EXPECT_GT(DifferentPixels(before, after), 20u);
  EXPECT_EQ(DifferentPixels(after, DrawFromScratch()), 0u);
  // Drawn straight into the context's framebuffer, without a kept frame, it is the same picture.
  runtime::SceneRenderer::Config direct;
  direct.keepFrame = false;
  runtime::SceneRenderer straight(direct);
  EXPECT_EQ(DifferentPixels(after, Draw(straight)), 0u);
  EXPECT_TRUE(straight.LastFrameStats().fullRedraw);
}

// Points of a sphere of radius 8 seen from +Z, moved straight on the mesh between frames.
struct Move {
  std::function<bool(const Vec3&)> picks;
  std::function<Vec3(const Vec3&)> to;
};

struct MoveCase {
  const char* name;
  std::vector<Move> moves;  // a frame after each
  scene::Transform transform;
};

void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }

class SceneRendererMoveTest : public SceneRendererTest,
                              public testing::WithParamInterface<std::tuple<MoveCase, runtime::Shading>> {};

TEST_P(SceneRendererMoveTest, EachFrameEqualsTheFrameDrawnFromScratch) {
  const MoveCase& c = std::get<0>(GetParam());
  m_shading = std::get<1>(GetParam());
  const auto mesh = scene::MakeIcosphere(8.0, 4);
  Show(mesh, 0, 0, c.transform);
  runtime::SceneRenderer renderer(Shaded());
  std::vector<std::uint8_t> last = Draw(renderer);
  int step = 0;
  for (const Move& move : c.moves) {
    SCOPED_TRACE("move " + std::to_string(++step));
    std::vector<std::int32_t> indices;
    std::vector<Vec3> positions;
    for (std::size_t i = 0; i < mesh->PointCount(); ++i) {
      if (!move.picks(mesh->Positions()[i])) continue;
      indices.push_back(static_cast<std::int32_t>(i));
      positions.push_back(move.to(mesh->Positions()[i]));
    }
    ASSERT_FALSE(indices.empty());
    mesh->MovePoints(indices, positions);
    const std::vector<std::uint8_t> frame = Draw(renderer);
    EXPECT_FALSE(renderer.LastFrameStats().fullRedraw);
    EXPECT_GT(DifferentPixels(last, frame), 20u) << "the move should show";
    EXPECT_EQ(DifferentPixels(frame, DrawFromScratch()), 0u);
    last = frame;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Moves, SceneRendererMoveTest,
    testing::Combine(testing::Values(
                         // What the points covered before must be drawn again, not only where they are now.
                         MoveCase{"RimSlidesInwards",
                                  {{[](const Vec3& p) { return p.x > 6.5; },
                                    [](const Vec3& p) {
                                      return p + Vec3{-3, 0, 0};
                                    }}},
                                  {}},
                         // The rectangle follows the object's transform.
                         MoveCase{"RimSlidesInwardsOnATurnedObject",
                                  {{[](const Vec3& p) { return p.x > 6.5; },
                                    [](const Vec3& p) {
                                      return p + Vec3{-3, 0, 0};
                                    }}},
                                  [] {
                                    scene::Transform t;
                                    t.translation = {3, -2, 1};
                                    t.rotationDegrees = {10, -50, 0};
                                    t.scale = {0.8, 0.8, 0.8};
                                    return t;
                                  }()},
                         MoveCase{"FrontDentsIn",
                                  {{[](const Vec3& p) { return p.z > 6.0; },
                                    [](const Vec3& p) { return p * 0.6; }}},
                                  {}},
                         // Triangles that faced away now face the viewer: their runs must not stay culled.
                         MoveCase{"BackCapTurnsToTheFront",
                                  {{[](const Vec3& p) { return p.z < -6.5; },
                                    [](const Vec3& p) {
                                      return Vec3{-p.x, p.y, -p.z} * 1.15;
                                    }}},
                                  {}},
                         // The second move's rectangle lies where the first move took the triangles.
                         MoveCase{"SecondMoveWhereTheFirstLeftThem",
                                  {{[](const Vec3& p) { return p.x > 7.0; },
                                    [](const Vec3& p) {
                                      return p + Vec3{3, 0, 0};
                                    }},
                                   {[](const Vec3& p) { return p.x > 10.0 && p.y > 0.0; },
                                    [](const Vec3& p) {
                                      return p + Vec3{0, 0, 0.5};
                                    }}},
                                  {}}),
                     testing::ValuesIn(EveryShading())),
    [](const testing::TestParamInfo<std::tuple<MoveCase, runtime::Shading>>& info) {
      return std::string(std::get<0>(info.param).name) + "_" + ShadingTestName(std::get<1>(info.param));
    });

// --------------------------------------------------------------------------- shading

// The RGB sum of the fixture's frame at window position (x, y), y downwards.
int Brightness(const std::vector<std::uint8_t>& rgba, double x, double y, int width) {
  const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 4;
  return rgba[i] + rgba[i + 1] + rgba[i + 2];
}

TEST_F(SceneRendererTest, TheStudioLightShowsTheFormWhereTheHeadlightReadsFlat) {
  // A sphere seen straight on: the headlight shades it the same on every side of its centre, so
  // a bump facing the viewer does not read; the studio key light comes from above and to the
  // right, so one side is lit and the other is in shade, and the fill keeps the shade readable.
  Show(scene::MakeIcosphere(8.0, 4), 0, 0);
  double cx = 0.0;
  double cy = 0.0;
  ASSERT_TRUE(m_camera.Project({0, 0, 8}, cx, cy));
  double rx = 0.0;
  double ry = 0.0;
  ASSERT_TRUE(m_camera.Project({4, 0, 6.93}, rx, ry));
  const double d = rx - cx;
  const auto sides = [&](const runtime::Shading& shading) {
    m_shading = shading;
    const std::vector<std::uint8_t> frame = DrawFromScratch();
    return std::pair{Brightness(frame, cx + d, cy - d, kWidth), Brightness(frame, cx - d, cy + d, kWidth)};
  };
  const auto [headlightLit, headlightShade] = sides({});
  EXPECT_LT(std::abs(headlightLit - headlightShade), 60);
  const auto [studioLit, studioShade] = sides({runtime::ShadingModel::Studio});
  EXPECT_GT(studioLit - studioShade, 150);
  EXPECT_GT(studioShade, 3 * 40) << "the side away from the key light went black";
}

TEST_F(SceneRendererTest, FlatShadingGivesEachTriangleOneColour) {
  const auto mesh = scene::MakeIcosphere(8.0, 1);
  Show(mesh, 10, 10);
  m_shading = {};
  const std::vector<std::uint8_t> background = [&] {
    XSI::host::ResetHost();
    return DrawFromScratch();
  }();
  Show(mesh, 10, 10);
  for (const runtime::ShadingModelInfo& model : runtime::ShadingModels()) {
    SCOPED_TRACE(model.name);
    const auto colours = [&](bool flat) {
      m_shading = {model.model, flat};
      const std::vector<std::uint8_t> frame = DrawFromScratch();
      std::set<std::uint32_t> seen;
      for (std::size_t i = 0; i + 3 < frame.size(); i += 4) {
        if (std::equal(frame.begin() + i, frame.begin() + i + 4, background.begin() + i)) continue;
        seen.insert(frame[i] | frame[i + 1] << 8 | frame[i + 2] << 16);
      }
      return seen.size();
    };
    // One colour per facet seen (a pixel or two may round the other way).
    EXPECT_LE(colours(true), mesh->TriangleCount());
    EXPECT_GT(colours(false), 4 * mesh->TriangleCount());
  }
}

TEST_F(SceneRendererTest, TheWireframeShowsTheEdgesAndLeavesTheFacesAlone) {
  const auto mesh = scene::MakeIcosphere(8.0, 1);
  Show(mesh, 0, 0);
  for (const runtime::ShadingModelInfo& model : runtime::ShadingModels()) {
    SCOPED_TRACE(model.name);
    m_shading = {model.model, true, false};
    const std::vector<std::uint8_t> plain = DrawFromScratch();
    m_shading.wireframe = true;
    const std::vector<std::uint8_t> wired = DrawFromScratch();
    int edges = 0;
    for (const scene::Triangle& t : mesh->Triangles()) {
      const Vec3 a = mesh->Positions()[t.v[0]];
      const Vec3 b = mesh->Positions()[t.v[1]];
      const Vec3 c = mesh->Positions()[t.v[2]];
      const Vec3 normal = scene::Cross(b - a, c - a);
      // Triangles facing the viewer, so none is a sliver on screen whose middle lies by an edge.
      if (scene::Dot(normal, Vec3{0, 0, 1}) < 0.7 * scene::Length(normal)) continue;
      const Vec3 middle = (a + b + c) * (1.0 / 3.0);
      double x = 0.0;
      double y = 0.0;
      // Just inside the triangle from an edge's middle: the edge's line lies on both sides of it.
      ASSERT_TRUE(m_camera.Project((a + b) * 0.495 + middle * 0.01, x, y));
      // Dark on a light surface, light on a dark one (a pixel's centre may lie up to 0.7 pixels
      // off the line, where it fades).
      EXPECT_GT(std::abs(Brightness(wired, x, y, kWidth) - Brightness(plain, x, y, kWidth)), 60)
          << "an edge's middle";
      ++edges;
      ASSERT_TRUE(m_camera.Project(middle, x, y));
      // Flat normals come from the pixels' positions, which a pixel or two may round the other way.
      EXPECT_NEAR(Brightness(wired, x, y, kWidth), Brightness(plain, x, y, kWidth), 6) << "a face's middle";
    }
    EXPECT_GE(edges, 10);
  }
}

TEST_F(SceneRendererTest, ChangingTheShadingRedrawsTheWholeFrame) {
  Show(scene::MakeIcosphere(8.0, 3));
  runtime::SceneRenderer renderer;
  const std::vector<std::uint8_t> headlight = Draw(renderer);
  for (const runtime::Shading& shading : EveryShading()) {
    SCOPED_TRACE(runtime::ShadingName(shading));
    renderer.SetShading(shading);
    m_shading = shading;
    const std::vector<std::uint8_t> frame = Draw(renderer);
    EXPECT_TRUE(renderer.LastFrameStats().fullRedraw);
    EXPECT_EQ(DifferentPixels(frame, DrawFromScratch()), 0u);
    if (shading != runtime::Shading{}) {
      EXPECT_GT(DifferentPixels(frame, headlight), 100u);
    }
    Draw(renderer);
    EXPECT_TRUE(renderer.LastFrameStats().redrawn.Empty()) << "nothing changed since";
  }
}

TEST_F(SceneRendererTest, APointBeyondFloatRangeGivesAWholeRedrawNotAWrongRectangle) {
  const auto mesh = scene::MakeQuadGrid(8, 8, 1.0);
  Show(mesh);
  runtime::SceneRenderer renderer;
  Draw(renderer);
  for (const double far : {1e39, -1e300, 40.0}) {
    SCOPED_TRACE(far);
    mesh->MovePoints({40}, {{far, 0.5, far}});
    const std::vector<std::uint8_t> frame = Draw(renderer);
    if (far != 40.0) {
      EXPECT_TRUE(renderer.LastFrameStats().fullRedraw);
    }
    EXPECT_EQ(DifferentPixels(frame, DrawFromScratch()), 0u);
  }
}

// A brush large enough that its clusters and its rectangle are worked out in parts on several
// threads: the frame is still the one drawn from scratch, and a single corner that cannot be
// projected, in any part, still gives a whole redraw.
TEST_F(SceneRendererTest, ALargeMoveOnALargeMeshShowsAsIfDrawnFromScratch) {
  const auto mesh = scene::MakeIcosphere(8.0, 6);  // 40,962 points
  Show(mesh);
  runtime::SceneRenderer renderer;
  std::vector<std::uint8_t> last = Draw(renderer);
  std::vector<std::int32_t> cap;
  std::vector<Vec3> dented;
  for (std::size_t i = 0; i < mesh->PointCount(); ++i) {
    if (mesh->Positions()[i].z <= 3.5) continue;
    cap.push_back(static_cast<std::int32_t>(i));
    dented.push_back(mesh->Positions()[i] * 0.7);
  }
  ASSERT_GT(cap.size(), 8000u);
  mesh->MovePoints(cap, dented);
  const std::vector<std::uint8_t> frame = Draw(renderer);
  EXPECT_FALSE(renderer.LastFrameStats().fullRedraw);
  EXPECT_GT(DifferentPixels(last, frame), 1000u);
  EXPECT_EQ(DifferentPixels(frame, DrawFromScratch()), 0u);

  dented.back() = {1e39, 0.0, 1e39};
  for (std::size_t k = 0; k + 1 < dented.size(); ++k) dented[k] = dented[k] * 1.1;
  mesh->MovePoints(cap, dented);
  Draw(renderer);
  EXPECT_TRUE(renderer.LastFrameStats().fullRedraw);
}

TEST_F(SceneRendererTest, AMeshPutInPlaceOfAnotherIsDrawnNotTheOldBuffers) {
  const auto object = Show(scene::MakeIcosphere(8.0, 3));
  runtime::SceneRenderer renderer;
  const std::vector<std::uint8_t> sphere = Draw(renderer);
  object->mesh = scene::MakeQuadGrid(10, 10, 1.2);
  const std::vector<std::uint8_t> grid = Draw(renderer);
  EXPECT_EQ(renderer.LastFrameStats().fullUploads, 1u);
  EXPECT_GT(DifferentPixels(sphere, grid), 100u);
  EXPECT_EQ(DifferentPixels(grid, DrawFromScratch()), 0u);
}

TEST_F(SceneRendererTest, AnInsideOutClosedMeshLooksLikeItsOutwardTwin) {
  // Culling the wrong side would show the far half from within.
  // Only a pixel or two on shared edges may go to the other triangle when the winding turns.
  const auto outward = scene::MakeIcosphere(8.0, 3);
  Show(outward);
  const std::vector<std::uint8_t> expected = DrawFromScratch();
  XSI::host::ResetHost();
  Show(InsideOut(*outward));
  EXPECT_LE(DifferentPixels(DrawFromScratch(), expected), 4u);
}

// Polygons GL handed back in feedback mode for one frame (culled ones never reach it).
std::size_t PolygonsDrawn(runtime::SceneRenderer& renderer, const runtime::ViewCamera& camera) {
  std::vector<GLfloat> buffer(1 << 22);
  glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_3D, buffer.data());
  glRenderMode(GL_FEEDBACK);
  renderer.DrawFrame(XSI::host::GetScene(), camera, nullptr);
  const GLint count = glRenderMode(GL_RENDER);
  EXPECT_GE(count, 0) << "the feedback buffer overflowed";
  std::size_t polygons = 0;
  for (GLint i = 0; i < count;) {
    const GLenum token = static_cast<GLenum>(buffer[i++]);
    if (token == GL_POLYGON_TOKEN) {
      ++polygons;
      i += 3 * static_cast<GLint>(buffer[i]) + 1;
    } else if (token == GL_PASS_THROUGH_TOKEN) {
      ++i;
    } else {
      ADD_FAILURE() << "unexpected feedback token " << token;
      break;
    }
  }
  return polygons;
}

TEST_F(SceneRendererTest, CullsBackFacesOfClosedMeshesOnlyEvenWhenMirrored) {
  struct Case {
    const char* name;
    std::shared_ptr<scene::Mesh> mesh;
    double mirror;  // x scale of the object
    bool culled;
  };
  const auto sphere = scene::MakeIcosphere(8.0, 2);
  const Case cases[] = {
      {"closed", sphere, 1.0, true},
      {"closed, mirrored", sphere, -1.0, true},
      {"inside out", InsideOut(*sphere), 1.0, true},
      {"open", scene::MakeQuadGrid(6, 6, 1.0), 1.0, false},
  };
  // The background comes back too.
  XSI::host::ResetHost();
  runtime::SceneRenderer empty;
  const std::size_t background = PolygonsDrawn(empty, m_camera);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XSI::host::ResetHost();
    const auto object = Show(c.mesh);
    object->transform.scale.x = c.mirror;
    runtime::SceneRenderer renderer;
    const std::size_t drawn = PolygonsDrawn(renderer, m_camera) - background;
    const std::size_t triangles = c.mesh->TriangleCount();
    if (c.culled) {
      // The far half of a sphere faces away; a quarter either side of a half allows for the rim.
      EXPECT_GT(drawn, triangles / 4);
      EXPECT_LT(drawn, triangles * 3 / 5);
    } else {
      EXPECT_EQ(drawn, triangles);
    }
  }
}

TEST_F(SceneRendererTest, LeavingOutRunsThatFaceAwayChangesNoPixel) {
  // Against one run holding every triangle, whose normals spread too far to leave anything out.
  struct Case {
    const char* name;
    std::shared_ptr<scene::Mesh> mesh;
    double mirror, azimuth, elevation;
  };
  const auto sphere = scene::MakeIcosphere(8.0, 6);
  const Case cases[] = {
      {"front", sphere, 1.0, 0, 0},
      {"slanted", sphere, 1.0, 35, 50},
      {"mirrored", sphere, -1.0, 35, 50},
      {"inside out", InsideOut(*sphere), 1.0, -70, 10},
  };
  // Every triangle of the runs drawn (none left out for covering no pixel centre), so that the
  // runs alone are compared.
  runtime::SceneRenderer::Config allOfEachRun;
  allOfEachRun.coveringTrianglesPerPixel = 0.0;
  runtime::SceneRenderer::Config oneRun = allOfEachRun;
  oneRun.clusters.trianglesPerCluster = sphere->TriangleCount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XSI::host::ResetHost();
    Show(c.mesh, c.azimuth, c.elevation)->transform.scale.x = c.mirror;
    runtime::SceneRenderer runs(allOfEachRun);
    const std::vector<std::uint8_t> culled = Draw(runs);
    EXPECT_LT(runs.LastFrameStats().trianglesSubmitted, c.mesh->TriangleCount() * 3 / 4);
    runtime::SceneRenderer whole(oneRun);
    EXPECT_EQ(DifferentPixels(culled, Draw(whole)), 0u);
    EXPECT_EQ(whole.LastFrameStats().trianglesSubmitted, c.mesh->TriangleCount());
  }
}

// Drawing only the triangles that can cover a pixel centre gives the pixels of drawing them all,
// in every shading: dense meshes seen whole and close up (corners behind the eye), turned, mirrored,
// inside out and edge-on, and the rectangle after a move.
class SceneRendererCoveringTest : public SceneRendererTest,
                                  public testing::WithParamInterface<runtime::Shading> {};

TEST_P(SceneRendererCoveringTest, DrawingOnlyTrianglesThatCoverAPixelCentreChangesNoPixel) {
  m_shading = GetParam();
  struct Case {
    const char* name;
    std::shared_ptr<scene::Mesh> mesh;
    double mirror, azimuth, elevation;
    double zoom;  // towards the point the view is centred on; 1 leaves the framing
  };
  const auto sphere = scene::MakeIcosphere(8.0, 6);
  const Case cases[] = {
      {"front", sphere, 1.0, 0, 0, 1.0},
      {"slanted", sphere, 1.0, 35, 50, 1.0},
      {"mirrored", sphere, -1.0, 35, 50, 1.0},
      {"inside out", InsideOut(*sphere), 1.0, -70, 10, 1.0},
      {"close up", sphere, 1.0, 10, 20, 0.02},
      {"grid edge-on", scene::MakeQuadGrid(300, 300, 0.05), 1.0, 30, 2, 1.0},
  };
  // Every frame through the covering triangles, however few there are, against none.
  runtime::SceneRenderer::Config covering = Shaded();
  covering.coveringTrianglesPerPixel = 1e-9;
  runtime::SceneRenderer::Config all = Shaded();
  all.coveringTrianglesPerPixel = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XSI::host::ResetHost();
    const auto object = Show(c.mesh, c.azimuth, c.elevation);
    object->transform.scale.x = c.mirror;
    if (c.zoom != 1.0) m_camera.ZoomTowards(m_camera.Target(), c.zoom);
    runtime::SceneRenderer some(covering);
    const std::vector<std::uint8_t> drawn = Draw(some);
    runtime::SceneRenderer every(all);
    EXPECT_EQ(DifferentPixels(drawn, Draw(every)), 0u);
    if (c.zoom == 1.0) {
      // A few triangles to a pixel: many cover no pixel centre.
      EXPECT_LT(some.LastFrameStats().trianglesSubmitted, every.LastFrameStats().trianglesSubmitted * 3 / 4);
    }
  }
  // A move: the rectangle drawn again through its covering triangles.
  XSI::host::ResetHost();
  const auto mesh = scene::MakeIcosphere(8.0, 6);
  Show(mesh, 0, 0);
  runtime::SceneRenderer some(covering);
  const std::vector<std::uint8_t> before = Draw(some);
  std::vector<std::int32_t> indices;
  std::vector<Vec3> positions;
  for (std::size_t i = 0; i < mesh->PointCount(); ++i) {
    const Vec3& p = mesh->Positions()[i];
    if (p.z < 6.5 || p.x < 0.0) continue;
    indices.push_back(static_cast<std::int32_t>(i));
    positions.push_back(p * 1.05);
  }
  mesh->MovePoints(indices, positions);
  const std::vector<std::uint8_t> after = Draw(some);
  EXPECT_FALSE(some.LastFrameStats().fullRedraw);
  EXPECT_GT(DifferentPixels(before, after), 20u);
  runtime::SceneRenderer every(all);
  EXPECT_EQ(DifferentPixels(after, Draw(every)), 0u);
}

INSTANTIATE_TEST_SUITE_P(Shadings, SceneRendererCoveringTest, testing::ValuesIn(EveryShading()),
                         [](const testing::TestParamInfo<runtime::Shading>& info) {
                           return ShadingTestName(info.param);
                         });

TEST_F(SceneRendererTest, TrianglesDrawnFromTheMeshsCornersLookAsFromAnIndexBuffer) {
  // The software GL here draws from the mesh's corners; a GPU's from an index buffer: a whole
  // frame through the mesh's runs, and the rectangle after a move.
  const auto mesh = scene::MakeIcosphere(8.0, 5);
  Show(mesh, 25, 10);
  runtime::SceneRenderer::Config fromMesh;
  fromMesh.coveringTrianglesPerPixel = 0.0;  // the mesh's runs themselves
  fromMesh.meshIndicesOnSoftwareGlFrom = 0;
  runtime::SceneRenderer::Config fromBuffer = fromMesh;
  fromBuffer.meshIndicesOnSoftwareGlFrom = SIZE_MAX;
  runtime::SceneRenderer a(fromMesh);
  runtime::SceneRenderer b(fromBuffer);
  EXPECT_EQ(DifferentPixels(Draw(a), Draw(b)), 0u);
  std::vector<std::int32_t> indices;
  std::vector<Vec3> positions;
  for (std::size_t i = 0; i < mesh->PointCount(); ++i) {
    const Vec3& p = mesh->Positions()[i];
    if (p.z < 6.0) continue;
    indices.push_back(static_cast<std::int32_t>(i));
    positions.push_back(p * 1.04);
  }
  mesh->MovePoints(indices, positions);
  const std::vector<std::uint8_t> moved = Draw(a);
  EXPECT_FALSE(a.LastFrameStats().fullRedraw);
  EXPECT_EQ(DifferentPixels(moved, Draw(b)), 0u);
  EXPECT_FALSE(b.LastFrameStats().fullRedraw);
}

TEST_F(SceneRendererTest, DrawsIntoAMultisampledFramebufferToo) {
  // A window may ask for multisampling; the frame must reach it all the same.
  Show(scene::MakeIcosphere(8.0, 3));
  const std::vector<std::uint8_t> plain = DrawFromScratch();
  DABWRIGHT_GL_ENTRY(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC);
  DABWRIGHT_GL_ENTRY(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC);
  DABWRIGHT_GL_ENTRY(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC);
  DABWRIGHT_GL_ENTRY(glGenRenderbuffers, PFNGLGENRENDERBUFFERSPROC);
  DABWRIGHT_GL_ENTRY(glDeleteRenderbuffers, PFNGLDELETERENDERBUFFERSPROC);
  DABWRIGHT_GL_ENTRY(glBindRenderbuffer, PFNGLBINDRENDERBUFFERPROC);
  DABWRIGHT_GL_ENTRY(glRenderbufferStorageMultisample, PFNGLRENDERBUFFERSTORAGEMULTISAMPLEPROC);
  DABWRIGHT_GL_ENTRY(glFramebufferRenderbuffer, PFNGLFRAMEBUFFERRENDERBUFFERPROC);
  DABWRIGHT_GL_ENTRY(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC);
  DABWRIGHT_GL_ENTRY(glBlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC);
  GLint context = 0;
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &context);
  GLuint framebuffer = 0;
  GLuint buffers[2] = {0, 0};
  glGenFramebuffers(1, &framebuffer);
  glGenRenderbuffers(2, buffers);
  glBindRenderbuffer(GL_RENDERBUFFER, buffers[0]);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, kWidth, kHeight);
  glBindRenderbuffer(GL_RENDERBUFFER, buffers[1]);
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_DEPTH_COMPONENT24, kWidth, kHeight);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffers[0]);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffers[1]);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));

  runtime::SceneRenderer renderer;
  for (int frame = 0; frame < 2; ++frame) {
    glClearColor(1, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    renderer.DrawFrame(XSI::host::GetScene(), m_camera, nullptr);
    GLint bound = 0;
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), framebuffer);
    // Resolved into the context's own framebuffer: inside the silhouette and in the corners it
    // is the single-sampled frame (edges blend).
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(context));
    glBlitFramebuffer(0, 0, kWidth, kHeight, 0, 0, kWidth, kHeight, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(context));
    const std::vector<std::uint8_t> resolved = m_gl->ReadPixels();
    for (const std::size_t pixel : {std::size_t{0}, std::size_t{kWidth * (kHeight / 2) + kWidth / 2},
                                    std::size_t{kWidth * kHeight - 1}}) {
      for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(resolved[pixel * 4 + c], plain[pixel * 4 + c], 1)
            << "pixel " << pixel << " frame " << frame;
      }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  }
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(context));
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteRenderbuffers(2, buffers);
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(SceneRendererTest, LeavesNoBufferProgramOrClientArrayBehindForTheLayerDrawnAfter) {
  Show(scene::MakeIcosphere(8.0, 2));
  runtime::SceneRenderer renderer;
  for (int frame = 0; frame < 2; ++frame) {
    bool overlayRan = false;
    renderer.DrawFrame(XSI::host::GetScene(), m_camera, [&] {
      overlayRan = true;
      // The overlay draws in immediate mode: no buffer may be bound under it.
      GLint arrayBuffer = -1;
      glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
      EXPECT_EQ(arrayBuffer, 0);
    });
    EXPECT_TRUE(overlayRan);
    struct Binding {
      GLenum name;
      const char* text;
    };
    for (const Binding b : {Binding{GL_ARRAY_BUFFER_BINDING, "array buffer"},
                            Binding{GL_ELEMENT_ARRAY_BUFFER_BINDING, "element buffer"},
                            Binding{GL_CURRENT_PROGRAM, "program"}}) {
      GLint value = -1;
      glGetIntegerv(b.name, &value);
      EXPECT_EQ(value, 0) << b.text;
    }
    for (const GLenum array : {GL_VERTEX_ARRAY, GL_NORMAL_ARRAY}) EXPECT_FALSE(glIsEnabled(array));
    EXPECT_FALSE(glIsEnabled(GL_CULL_FACE));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

}  // namespace
