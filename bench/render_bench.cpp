// The scene renderer on llvmpipe at 800x600: one whole frame of a framed, closed icosphere of
// about 10k, 100k and 1M points (BM_RenderFrame), and what a person waits for after moving the
// mouse in a stroke (BM_DabToFrame): one drag step through the built plug-in, the upload of what
// it changed, the redraw of the rectangle it touched and the tool's overlay; both in the runner's
// headlight and in the window's shadings. Frames are finished (glFinish) before the clock stops,
// and timed in wall-clock time, since llvmpipe renders on its own threads. Figures vary with the
// machine's load; run them several times.
#include <GL/gl.h>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gl_context.h"
#include "host_api.h"
#include "host_startup.h"
#include "mesh_generators.h"
#include "pixel_difference.h"
#include "plugin_library.h"
#include "scene_renderer.h"
#include "tool_session.h"
#include "view_camera.h"

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 600;
constexpr double kSphereRadius = 10.0;
constexpr double kPointsUnderBrush = 300.0;
constexpr double kLargeBrushPoints = 10000.0;
// Setup's defaults, and what one pixel of Shift/Ctrl-drag travel adds.
constexpr double kDefaultRadius = 2.0;
constexpr double kPerPixel = 0.01;

std::shared_ptr<scene::Mesh> Sphere(int points) {
  const int frequency = static_cast<int>(std::lround(std::sqrt((points - 2) / 10.0)));
  return scene::MakeIcosphereByFrequency(kSphereRadius, frequency);
}

// One context for the whole run: ending the last one unloads the driver, which is slow.
runtime::GlContext* Context(benchmark::State& state) {
  static std::unique_ptr<runtime::GlContext> context;
  if (!context) {
    try {
      context = std::make_unique<runtime::GlContext>(kWidth, kHeight);
    } catch (const runtime::GlError& e) {
      state.SkipWithError(e.what());
      return nullptr;
    }
  }
  context->MakeCurrent();
  return context.get();
}

runtime::ViewCamera FramedCamera() {
  runtime::ViewCamera camera({kWidth, kHeight, 40.0});
  runtime::FrameCameraOnScene(camera, XSI::host::GetScene());
  return camera;
}

void RenderFrame(benchmark::State& state, const runtime::Shading& shading) {
  if (Context(state) == nullptr) return;
  XSI::host::ResetHost();
  const auto mesh = Sphere(static_cast<int>(state.range(0)));
  scene::Scene& scene = XSI::host::GetScene();
  scene.AddObject("sphere", mesh);
  // Two views a hair apart, so that every frame is drawn whole, as while orbiting.
  runtime::ViewCamera cameras[2] = {FramedCamera(), FramedCamera()};
  cameras[1].SetOrbit(1e-6, 0.0);
  {
    runtime::SceneRenderer renderer;
    renderer.SetShading(shading);
    renderer.DrawFrame(scene, cameras[1], nullptr);  // the upload, outside the loop
    glFinish();
    int frame = 0;
    double submitted = 0.0;
    for (auto _ : state) {
      renderer.DrawFrame(scene, cameras[frame++ & 1], nullptr);
      glFinish();
      submitted += static_cast<double>(renderer.LastFrameStats().trianglesSubmitted);
      if (!renderer.LastFrameStats().fullRedraw) {
        state.SkipWithError("a frame was not drawn whole");
        break;
      }
    }
    state.counters["submitted"] = benchmark::Counter(submitted, benchmark::Counter::kAvgIterations);
  }
  state.counters["triangles"] = static_cast<double>(mesh->TriangleCount());
  XSI::host::ResetHost();
}

// The runner's headlight (the look pictures have always had), and the window's shadings against it.
void BM_RenderFrame(benchmark::State& state) { RenderFrame(state, {}); }
void BM_RenderFrameStudio(benchmark::State& state) { RenderFrame(state, {runtime::ShadingModel::Studio}); }
void BM_RenderFrameStudioFlat(benchmark::State& state) {
  RenderFrame(state, {runtime::ShadingModel::Studio, true});
}
void BM_RenderFrameMatcap(benchmark::State& state) {
  RenderFrame(state, {runtime::ShadingModel::MatcapClay});
}
// The edges over the surface: held against BM_RenderFrameStudio.
void BM_RenderFrameStudioWireframe(benchmark::State& state) {
  RenderFrame(state, {runtime::ShadingModel::Studio, false, true});
}

// Frames while orbiting: the camera moves every frame and the level of detail is drawn (built
// on the workers before the clock starts; "build_s" is how long that took after the first frame).
// "beyond16" is the share of pixels (%) of a moving frame more than 16 levels from the full
// frame's at the same view.
void BM_OrbitFrame(benchmark::State& state) {
  runtime::GlContext* context = Context(state);
  if (context == nullptr) return;
  XSI::host::ResetHost();
  const auto mesh = Sphere(static_cast<int>(state.range(0)));
  scene::Scene& scene = XSI::host::GetScene();
  scene.AddObject("sphere", mesh);
  runtime::ViewCamera camera = FramedCamera();
  {
    runtime::SceneRenderer::Config config;
    config.levelOfDetail = true;  // as the window's
    runtime::SceneRenderer renderer(config);
    renderer.DrawFrame(scene, camera, nullptr);
    glFinish();
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::minutes(5);
    renderer.SetCameraMoving(true);
    for (int frame = 0;; ++frame) {
      camera.SetOrbit(camera.AzimuthDegrees() + (frame % 2 == 0 ? 1e-6 : -1e-6), camera.ElevationDegrees());
      renderer.DrawFrame(scene, camera, nullptr);
      glFinish();
      const runtime::RenderStats& stats = renderer.LastFrameStats();
      if (stats.levelOfDetail && stats.lodPendingChunks == 0) break;
      if (std::chrono::steady_clock::now() > until) {
        state.SkipWithError("the level of detail was not built within five minutes");
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    state.counters["build_s"] =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double submitted = 0.0;
    double wholeChunks = 0.0;
    for (auto _ : state) {
      camera.SetOrbit(camera.AzimuthDegrees() + 3.0, camera.ElevationDegrees());
      renderer.DrawFrame(scene, camera, nullptr);
      glFinish();
      submitted += static_cast<double>(renderer.LastFrameStats().trianglesSubmitted);
      wholeChunks += static_cast<double>(renderer.LastFrameStats().lodWholeChunks);
      if (!renderer.LastFrameStats().levelOfDetail) {
        state.SkipWithError("a moving frame drew no level of detail");
        break;
      }
    }
    state.counters["submitted"] = benchmark::Counter(submitted, benchmark::Counter::kAvgIterations);
    state.counters["whole"] = benchmark::Counter(wholeChunks, benchmark::Counter::kAvgIterations);
    const std::vector<std::uint8_t> moving = context->ReadPixels();
    renderer.SetCameraMoving(false);
    renderer.DrawFrame(scene, camera, nullptr);
    const std::vector<std::uint8_t> still = context->ReadPixels();
    state.counters["beyond16"] =
        100.0 * static_cast<double>(PixelsBeyond(moving, still, 16)) / (kWidth * kHeight);
  }
  state.counters["triangles"] = static_cast<double>(mesh->TriangleCount());
  XSI::host::ResetHost();
}

// The floor of every frame: nothing moved, so the kept frame is only copied out.
void BM_KeptFrame(benchmark::State& state) {
  if (Context(state) == nullptr) return;
  XSI::host::ResetHost();
  scene::Scene& scene = XSI::host::GetScene();
  scene.AddObject("sphere", Sphere(static_cast<int>(state.range(0))));
  const runtime::ViewCamera camera = FramedCamera();
  {
    runtime::SceneRenderer renderer;
    renderer.DrawFrame(scene, camera, nullptr);
    glFinish();
    for (auto _ : state) {
      renderer.DrawFrame(scene, camera, nullptr);
      glFinish();
    }
  }
  XSI::host::ResetHost();
}

// The process's resident memory in MB (Linux; 0 elsewhere).
double ResidentMegabytes() {
  double kilobytes = 0.0;
#if defined(__linux__)
  if (std::FILE* status = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, status) != nullptr) {
      if (std::sscanf(line, "VmRSS: %lf", &kilobytes) == 1) break;
    }
    std::fclose(status);
  }
#endif
  return kilobytes / 1024.0;
}

// A mesh new to the renderer: closure, runs, buffers and a whole frame. "held_mb" is the memory
// the renderer (and the driver's buffers) holds after its first, over the mesh's.
void BM_FirstFrame(benchmark::State& state) {
  if (Context(state) == nullptr) return;
  XSI::host::ResetHost();
  scene::Scene& scene = XSI::host::GetScene();
  scene.AddObject("sphere", Sphere(static_cast<int>(state.range(0))));
  const runtime::ViewCamera camera = FramedCamera();
  double held = 0.0;
  for (auto _ : state) {
    const double before = ResidentMegabytes();
    runtime::SceneRenderer renderer;
    renderer.DrawFrame(scene, camera, nullptr);
    glFinish();
    held = std::max(held, ResidentMegabytes() - before);  // the first: later ones reuse its freed pages
  }
  state.counters["held_mb"] = held;
  XSI::host::ResetHost();
}

// pointsUnderBrush 0 keeps Setup's brush. asWindow draws as the window does: its renderer (level of
// detail built before the stroke, the stroke held while it lasts) and its studio shading.
void DabToFrame(benchmark::State& state, double pointsUnderBrush, const runtime::Shading& shading = {},
                bool asWindow = false) {
  if (Context(state) == nullptr) return;
  XSI::host::ResetHost();
  const auto mesh = Sphere(static_cast<int>(state.range(0)));
  scene::Scene& scene = XSI::host::GetScene();
  const auto object = scene.AddObject("sphere", mesh);
  scene.SetSelection({object});
  const runtime::ViewCamera camera = FramedCamera();
  double pointsUploaded = 0.0;
  double trianglesDrawn = 0.0;
  double pixelsRedrawn = 0.0;
  {
    runtime::PluginLibrary plugin(DABWRIGHT_PLUGIN_PATH);
    runtime::ToolSession session(plugin, plugin.Info().tools.at(0), camera);
    session.Start();
    const int x = kWidth / 2;
    const int y = kHeight / 2;
    // Ctrl-drag the brush to cover about pointsUnderBrush points; Shift-drag the strength down
    // to 0.01 so the bump grows slowly over the run.
    const double wanted = 2.0 * kSphereRadius * std::sqrt(pointsUnderBrush / mesh->PointCount());
    const int radiusPixels = static_cast<int>(std::lround((wanted - kDefaultRadius) / kPerPixel));
    for (const auto& [modifiers, pixels] : {std::pair{runtime::Modifiers{false, true}, radiusPixels},
                                            std::pair{runtime::Modifiers{true, false}, -4}}) {
      if (pointsUnderBrush <= 0.0 && modifiers.control) continue;
      session.MouseMove(x, y);
      session.MouseDown(runtime::MouseButton::Left, x, y, modifiers);
      session.MouseDrag(x + pixels, y, modifiers);
      session.MouseUp(x + pixels, y);
    }
    session.MouseMove(x, y);
    session.MouseDown(runtime::MouseButton::Left, x, y);

    runtime::SceneRenderer::Config config;
    config.levelOfDetail = asWindow;
    runtime::SceneRenderer renderer(config);
    renderer.SetShading(shading);
    renderer.DrawFrame(
        scene, camera, [&] { session.Draw(); }, object.get());
    glFinish();
    if (asWindow) {
      // The level of detail is built while the mesh rests, before a stroke begins.
      const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
      for (;;) {
        renderer.DrawFrame(
            scene, camera, [&] { session.Draw(); }, object.get());
        glFinish();
        if (renderer.LastFrameStats().lodPendingChunks == 0) break;
        if (std::chrono::steady_clock::now() > until) {
          state.SkipWithError("the level of detail was not built within five minutes");
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      renderer.SetStrokeHeld(true);
    }
    std::vector<double> frameSeconds;
    std::vector<double> dragSeconds;
    int step = 0;
    for (auto _ : state) {
      // Round a small circle, so the dabs spread instead of piling up on one spot.
      const double angle = 0.4 * step++;
      const auto dragStart = std::chrono::steady_clock::now();
      session.MouseDrag(x + static_cast<int>(std::lround(12.0 * std::cos(angle))),
                        y + static_cast<int>(std::lround(12.0 * std::sin(angle))));
      const auto frameStart = std::chrono::steady_clock::now();
      renderer.DrawFrame(
          scene, camera, [&] { session.Draw(); }, object.get());
      glFinish();
      const auto frameEnd = std::chrono::steady_clock::now();
      dragSeconds.push_back(std::chrono::duration<double>(frameStart - dragStart).count());
      frameSeconds.push_back(std::chrono::duration<double>(frameEnd - frameStart).count());
      const runtime::RenderStats& stats = renderer.LastFrameStats();
      pointsUploaded += static_cast<double>(stats.pointsUploaded);
      trianglesDrawn += static_cast<double>(stats.trianglesSubmitted);
      pixelsRedrawn +=
          static_cast<double>(stats.redrawn.x1 - stats.redrawn.x0) * (stats.redrawn.y1 - stats.redrawn.y0);
    }
    session.MouseUp(x, y);
    // The frame alone (after the drag step), in ms: its median and worst over the stroke, and the
    // drag step's median beside them.
    const auto median = [](std::vector<double> v) {
      if (v.empty()) return 0.0;
      std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
      return v[v.size() / 2];
    };
    state.counters["frame_median_ms"] = 1e3 * median(frameSeconds);
    state.counters["frame_worst_ms"] =
        frameSeconds.empty() ? 0.0 : 1e3 * *std::max_element(frameSeconds.begin(), frameSeconds.end());
    state.counters["drag_median_ms"] = 1e3 * median(dragSeconds);
  }
  state.counters["uploaded"] = benchmark::Counter(pointsUploaded, benchmark::Counter::kAvgIterations);
  state.counters["triangles"] = benchmark::Counter(trianglesDrawn, benchmark::Counter::kAvgIterations);
  state.counters["pixels"] = benchmark::Counter(pixelsRedrawn, benchmark::Counter::kAvgIterations);
  XSI::host::ResetHost();
}

BENCHMARK(BM_RenderFrame)->Arg(10242)->Arg(100002)->Arg(998562)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderFrameStudio)->Arg(100002)->Arg(998562)->Unit(benchmark::kMillisecond)->UseRealTime();
// The window's still frame at ten million points (a few frames: the mesh is made once).
BENCHMARK(BM_RenderFrameStudio)->Arg(10000002)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderFrameStudioFlat)->Arg(998562)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderFrameMatcap)->Arg(998562)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderFrameStudioWireframe)
    ->Arg(100002)
    ->Arg(998562)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
void BM_DabToFrame(benchmark::State& state) { DabToFrame(state, kPointsUnderBrush); }
// A brush of about 10k points: the rectangle, and what is drawn in it, grow with it.
void BM_DabToFrameLarge(benchmark::State& state) { DabToFrame(state, kLargeBrushPoints); }
// The window's shading, and with the edges shown.
void BM_DabToFrameStudio(benchmark::State& state) {
  DabToFrame(state, kPointsUnderBrush, {runtime::ShadingModel::Studio});
}
void BM_DabToFrameStudioWireframe(benchmark::State& state) {
  DabToFrame(state, kPointsUnderBrush, {runtime::ShadingModel::Studio, false, true});
}
// What a person feels in the window: Setup's brush (about 1% of the sphere's points under it), the
// window's renderer and shading.
void BM_DabToFrameWindow(benchmark::State& state) {
  DabToFrame(state, 0.0, {runtime::ShadingModel::Studio}, true);
}

BENCHMARK(BM_OrbitFrame)->Arg(998562)->Arg(10000002)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_KeptFrame)->Arg(998562)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FirstFrame)->Arg(998562)->Unit(benchmark::kMillisecond)->UseRealTime();
// The renderer's share of the window's open to its first full frame at ten million points (a few
// runs: each makes every buffer afresh).
BENCHMARK(BM_FirstFrame)->Arg(10000002)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DabToFrame)->Arg(40962)->Arg(998562)->Unit(benchmark::kMillisecond)->UseRealTime();
// At ten million points BM_DabToFrame is the window's stroke (BM_DabToFrameWindow), of a fixed 100
// dabs: the mesh is made once, not once per trial run. The same at 1M beside it.
BENCHMARK(BM_DabToFrameWindow)
    ->Name("BM_DabToFrame")
    ->Arg(10000002)
    ->Iterations(100)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_DabToFrameWindow)->Arg(998562)->Iterations(100)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DabToFrameLarge)->Arg(998562)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DabToFrameStudio)->Arg(998562)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DabToFrameStudioWireframe)->Arg(998562)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
