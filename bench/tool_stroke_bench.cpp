// The brush's per-event cost through the plug-in's exports, with the runtime and the stand-in
// host behind them: a mouse move (sample + redraw request) and a plain drag step (sample, dab,
// write-back, cache refresh), on icospheres of about 10k, 100k and 1M points with about 300
// points under the brush. Compare with BM_CopyFloor (the same arrays copied) in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host_api.h"
#include "host_startup.h"
#include "mesh_generators.h"
#include "plugin_library.h"
#include "tool_session.h"
#include "view_camera.h"

namespace {

constexpr double kSphereRadius = 10.0;
constexpr double kPointsUnderBrush = 300.0;
// Setup's defaults, and what one pixel of Shift/Ctrl-drag travel adds.
constexpr double kDefaultRadius = 2.0;
constexpr double kDefaultOpacity = 0.05;
constexpr double kPerPixel = 0.01;

// Generated once per size: the big one takes a while.
std::shared_ptr<scene::Mesh> Sphere(int points) {
  static std::map<int, std::shared_ptr<scene::Mesh>> cache;
  auto& mesh = cache[points];
  if (!mesh) {
    const int frequency = static_cast<int>(std::lround(std::sqrt((points - 2) / 10.0)));
    mesh = scene::MakeIcosphereByFrequency(kSphereRadius, frequency);
  }
  return mesh;
}

// The tool running on a sphere, the brush set to cover about kPointsUnderBrush points with an
// opacity so small that a million dabs leave the mesh as it was.
class StrokeBench {
 public:
  explicit StrokeBench(int points, double pointsUnderBrush = kPointsUnderBrush) : m_mesh(Sphere(points)) {
    XSI::host::ResetHost();
    scene::Scene& scene = XSI::host::GetScene();
    scene.SetSelection({scene.AddObject("sphere", m_mesh)});
    m_plugin = std::make_unique<runtime::PluginLibrary>(DABWRIGHT_PLUGIN_PATH);
    runtime::ViewCamera camera;
    runtime::FrameCameraOnScene(camera, scene);
    m_session = std::make_unique<runtime::ToolSession>(*m_plugin, m_plugin->Info().tools.at(0), camera);
    m_session->Start();
    m_x = camera.Width() / 2;
    m_y = camera.Height() / 2;
    m_session->MouseMove(m_x, m_y);

    // Surface density is points / (4 pi R^2); a disc of radius r holds pi r^2 of it.
    const double wanted = 2.0 * kSphereRadius * std::sqrt(pointsUnderBrush / m_mesh->PointCount());
    const int radiusPixels = static_cast<int>(std::lround((wanted - kDefaultRadius) / kPerPixel));
    Adjust({false, true}, radiusPixels);
    const int opacityPixels = static_cast<int>(std::lround(-kDefaultOpacity / kPerPixel));
    Adjust({true, false}, opacityPixels);
    m_brushRadius = kDefaultRadius + radiusPixels * kPerPixel;
    XSI::host::ClearLog();
  }
  ~StrokeBench() {
    m_session.reset();
    m_plugin.reset();
    XSI::host::ResetHost();
  }

  runtime::ToolSession& Session() { return *m_session; }
  int X() const { return m_x; }
  int Y() const { return m_y; }
  // Points within the brush of the sphere's front point, as the sample sees them.
  double PointsUnderBrush() const {
    return static_cast<double>(m_mesh->PointsWithinRadius({0, 0, kSphereRadius}, m_brushRadius).size());
  }
  void SelectMode(const std::string& label) {
    m_session->MouseDown(runtime::MouseButton::Right, m_x, m_y);
    m_session->MouseUp(m_x, m_y);
    m_session->ChooseMenuEntry(label);
  }

 private:
  // One Shift- or Ctrl-drag of that many pixels from the centre.
  void Adjust(runtime::Modifiers modifiers, int pixels) {
    m_session->MouseDown(runtime::MouseButton::Left, m_x, m_y, modifiers);
    m_session->MouseDrag(m_x + pixels, m_y, modifiers);
    m_session->MouseUp(m_x + pixels, m_y);
    m_session->MouseMove(m_x, m_y);
  }

  std::shared_ptr<scene::Mesh> m_mesh;
  std::unique_ptr<runtime::PluginLibrary> m_plugin;
  std::unique_ptr<runtime::ToolSession> m_session;
  int m_x = 0;
  int m_y = 0;
  double m_brushRadius = kDefaultRadius;
};

// Resident memory of this process in MB; 0 where the system does not say.
double ResidentMegabytes() {
#if defined(__linux__)
  long pages = 0, resident = 0;
  if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(statm);
  }
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
#else
  return 0.0;
#endif
}

void BM_MouseMove(benchmark::State& state) {
  StrokeBench bench(static_cast<int>(state.range(0)));
  int step = 0;
  for (auto _ : state) {
    // Alternate between two neighbouring pixels so every sample is a fresh one.
    benchmark::DoNotOptimize(bench.Session().MouseMove(bench.X() + (step++ & 1), bench.Y()));
  }
  state.counters["under_brush"] = bench.PointsUnderBrush();
  state.SetItemsProcessed(state.iterations());
}

void DragSteps(benchmark::State& state, const char* mode, double pointsUnderBrush = kPointsUnderBrush) {
  StrokeBench bench(static_cast<int>(state.range(0)), pointsUnderBrush);
  bench.SelectMode(mode);
  runtime::ToolSession& session = bench.Session();
  session.MouseMove(bench.X(), bench.Y());
  session.MouseDown(runtime::MouseButton::Left, bench.X(), bench.Y());
  int step = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(session.MouseDrag(bench.X() + (step++ & 1), bench.Y()));
  }
  session.MouseUp(bench.X(), bench.Y());
  state.counters["under_brush"] = bench.PointsUnderBrush();
  state.SetItemsProcessed(state.iterations());
}

void BM_DragStep(benchmark::State& state) { DragSteps(state, "Push"); }
void BM_DragStepSmooth(benchmark::State& state) { DragSteps(state, "Smooth"); }
// A large brush, about 10k points under it, where the stand-in's share of the dab runs on all cores.
void BM_DragStepLarge(benchmark::State& state) {
  DragSteps(state, state.range(1) == 0 ? "Push" : "Smooth", 10000.0);
}

// The large Push dab while other programs keep every core busy (a thread per core spinning, at
// the same priority), as a build or a render would: what a stroke costs on a loaded machine.
// Compare with BM_DragStepLarge's Push in the same run.
void BM_DragStepLargeBusyMachine(benchmark::State& state) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  for (unsigned k = 0; k < cores; ++k) {
    busy.emplace_back([&stop] {
      volatile std::uint64_t spin = 0;
      while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  }
  DragSteps(state, "Push", 10000.0);
  stop = true;
  for (std::thread& thread : busy) thread.join();
}

// Memory over a long stroke: resident memory once the mesh is loaded and the tool started, per
// million points, and how much it grew over the stroke's dabs (run it alone: other benchmarks'
// meshes stay cached in the process).
void BM_LongStrokeMemory(benchmark::State& state) {
  const double before = ResidentMegabytes();
  StrokeBench bench(static_cast<int>(state.range(0)));
  runtime::ToolSession& session = bench.Session();
  session.MouseMove(bench.X(), bench.Y());
  session.MouseDown(runtime::MouseButton::Left, bench.X(), bench.Y());
  for (int i = 0; i < 200; ++i) session.MouseDrag(bench.X() + (i & 1), bench.Y());  // warm-up
  const double loaded = ResidentMegabytes();
  int step = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(session.MouseDrag(bench.X() + (step & 1) + (step / 500) % 40, bench.Y()));
    ++step;
  }
  session.MouseUp(bench.X(), bench.Y());
  const double after = ResidentMegabytes();
  state.counters["resident_MB"] = loaded;
  state.counters["resident_MB_per_1M_points"] = loaded * 1e6 / static_cast<double>(state.range(0));
  state.counters["before_mesh_MB"] = before;
  state.counters["growth_MB"] = after - loaded;
  state.counters["dabs"] = static_cast<double>(step);
}

// The CPU a slow stroke costs the whole process: a drag step every 0.1 s for 5 s (a person moving
// the brush slowly), then 1 s with the button held and the mouse still. Reported as core-seconds
// of process CPU time (every thread's): the helpers must sleep between steps rather than spin.
// Linux only (std::clock is wall time on Windows).
void BM_SlowStrokeCpu(benchmark::State& state) {
  StrokeBench bench(static_cast<int>(state.range(0)), static_cast<double>(state.range(1)));
  runtime::ToolSession& session = bench.Session();
  session.MouseMove(bench.X(), bench.Y());
  session.MouseDown(runtime::MouseButton::Left, bench.X(), bench.Y());
  constexpr int kSteps = 50;
  constexpr auto kStepEvery = std::chrono::milliseconds(100);
  double strokeSeconds = 0.0, idleSeconds = 0.0;
  for (auto _ : state) {
    const std::clock_t start = std::clock();
    auto next = std::chrono::steady_clock::now();
    for (int step = 0; step < kSteps; ++step) {
      benchmark::DoNotOptimize(session.MouseDrag(bench.X() + (step & 1), bench.Y()));
      next += kStepEvery;
      std::this_thread::sleep_until(next);
    }
    const std::clock_t stroke = std::clock();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const std::clock_t idle = std::clock();
    strokeSeconds += static_cast<double>(stroke - start) / CLOCKS_PER_SEC;
    idleSeconds += static_cast<double>(idle - stroke) / CLOCKS_PER_SEC;
  }
  session.MouseUp(bench.X(), bench.Y());
  const double runs = static_cast<double>(state.iterations());
  state.counters["stroke_core_s"] = strokeSeconds / runs;
  state.counters["idle_core_s"] = idleSeconds / runs;
  state.counters["under_brush"] = bench.PointsUnderBrush();
}

// 10 f^2 + 2 points for frequencies 32, 100 and 316.
#define DABWRIGHT_SPHERE_SIZES Arg(10242)->Arg(100002)->Arg(998562)->Unit(benchmark::kMicrosecond)

BENCHMARK(BM_MouseMove)->DABWRIGHT_SPHERE_SIZES;
BENCHMARK(BM_DragStep)->DABWRIGHT_SPHERE_SIZES;
BENCHMARK(BM_DragStepSmooth)->DABWRIGHT_SPHERE_SIZES;
BENCHMARK(BM_LongStrokeMemory)->Arg(998562)->Iterations(20000)->Unit(benchmark::kMicrosecond);
// Second argument: 0 Push, 1 Smooth. Wall time, since the work is spread over threads.
BENCHMARK(BM_DragStepLarge)
    ->ArgNames({"points", "smooth"})
    ->Args({998562, 0})
    ->Args({998562, 1})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
BENCHMARK(BM_DragStepLargeBusyMachine)->Arg(998562)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Arguments: points, points under the brush. One 6 s run each.
BENCHMARK(BM_SlowStrokeCpu)
    ->ArgNames({"points", "under"})
    ->Args({998562, 300})
    ->Args({998562, 10000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
