// dabwright_soak: a long run of random events through the built plug-in on a large icosphere, to
// see that nothing grows or slows with use. Not a test: run it by hand.
//
//   dabwright_soak [--events N] [--points N] [--seed S] [--warmup N]
//
// The stream is strokes (move, press, drag steps, release) in Push and Smooth, pointer moves,
// Shift and Ctrl adjustments that come back to where they began, menu choices, keys and orbits.
// Reports resident memory after the warm-up and at the end, and the time inside the plug-in of
// the first and the last thousand drag steps.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__linux__)
#include <unistd.h>
#endif

#include "host_api.h"
#include "mesh_generators.h"
#include "plugin_library.h"
#include "tool_session.h"
#include "view_camera.h"

namespace {

constexpr double kSphereRadius = 10.0;
constexpr std::size_t kWindow = 1000;

// Resident memory of this process in bytes; 0 where the platform does not tell.
std::uint64_t ResidentBytes() {
#if defined(__linux__)
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  if (statm >> size >> resident) return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
#endif
  return 0;
}

struct Summary {
  double mean = 0.0;
  double median = 0.0;
  double p99 = 0.0;
};

Summary Summarise(std::vector<double> seconds) {
  Summary s;
  if (seconds.empty()) return s;
  double total = 0.0;
  for (const double v : seconds) total += v;
  s.mean = total / static_cast<double>(seconds.size());
  std::sort(seconds.begin(), seconds.end());
  s.median = seconds[seconds.size() / 2];
  s.p99 = seconds[std::min(seconds.size() - 1, seconds.size() * 99 / 100)];
  return s;
}

class Soak {
 public:
  Soak(std::shared_ptr<scene::Mesh> mesh, std::uint32_t seed) : m_mesh(std::move(mesh)), m_random(seed) {
    m_firstDrags.reserve(kWindow);
    XSI::host::ResetHost();
    scene::Scene& scene = XSI::host::GetScene();
    scene.SetSelection({scene.AddObject("sphere", m_mesh)});
    m_plugin = std::make_unique<runtime::PluginLibrary>(DABWRIGHT_PLUGIN_PATH);
    runtime::ViewCamera camera;
    scene::Vec3 centre;
    double radius = 1.0;
    scene.BoundingSphere(centre, radius);
    camera.Frame(centre, radius);
    m_width = camera.Width();
    m_height = camera.Height();
    m_session = std::make_unique<runtime::ToolSession>(*m_plugin, "Dabwright", camera);
    if (m_session->Start() != XSI::CStatus::OK) throw std::runtime_error("the tool did not start");
    // A faint brush, so a million events leave a sphere to sculpt: opacity 0.05 - 4 * 0.01.
    Adjust({true, false}, -4, /*andBack=*/false);
  }
  ~Soak() {
    m_session.reset();
    m_plugin.reset();
    XSI::host::ResetHost();
  }

  // Runs one random action of one or more events; returns the number of events sent.
  std::size_t Step() {
    const int choice = Uniform(0, 99);
    if (choice < 55) return Stroke();
    if (choice < 85) {
      m_session->MouseMove(X(), Y());
      return 1;
    }
    if (choice < 90) return Adjust({Uniform(0, 1) == 0, true}, Uniform(-20, 20), /*andBack=*/true);
    if (choice < 94) {
      m_session->MouseDown(runtime::MouseButton::Right, X(), Y());
      m_session->MouseUp(X(), Y());
      m_session->ChooseMenuEntry(Uniform(0, 1) == 0 ? "Push" : "Smooth");
      return 3;
    }
    if (choice < 97) {
      static const unsigned kKeys[] = {9, 13, 32, 65};
      const unsigned key = kKeys[Uniform(0, 3)];
      m_session->KeyDown(key);
      m_session->KeyUp(key);
      return 2;
    }
    m_session->Camera().SetOrbit(Uniform(-180, 180), Uniform(-80, 80));
    return 1;
  }

  // Seconds inside the plug-in of the first and of the latest kWindow plain drag steps (storage
  // fixed up front, so the record itself does not grow the memory it measures).
  const std::vector<double>& FirstDrags() const { return m_firstDrags; }
  std::vector<double> LastDrags() const {
    if (m_dragCount <= kWindow) return m_firstDrags;
    std::vector<double> last(m_lastDrags.begin() + static_cast<std::ptrdiff_t>(m_dragCount % kWindow),
                             m_lastDrags.end());
    last.insert(last.end(), m_lastDrags.begin(),
                m_lastDrags.begin() + static_cast<std::ptrdiff_t>(m_dragCount % kWindow));
    return last;
  }
  std::size_t DragCount() const { return m_dragCount; }
  // Drops the host log, which is the host's to keep and grows by design.
  void TrimLog() { XSI::host::ClearLog(); }

 private:
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(m_random); }
  // Mostly over the sphere, sometimes off it.
  int X() { return m_width / 2 + Uniform(-m_width / 3, m_width / 3); }
  int Y() { return m_height / 2 + Uniform(-m_height / 3, m_height / 3); }

  void RecordDrag(double seconds) {
    if (m_firstDrags.size() < kWindow) m_firstDrags.push_back(seconds);
    m_lastDrags[m_dragCount % kWindow] = seconds;
    ++m_dragCount;
  }

  std::size_t Stroke() {
    int x = X();
    int y = Y();
    m_session->MouseMove(x, y);
    m_session->MouseDown(runtime::MouseButton::Left, x, y);
    const int steps = Uniform(5, 40);
    const int dx = Uniform(-4, 4);
    const int dy = Uniform(-4, 4);
    for (int s = 0; s < steps; ++s) {
      x += dx;
      y += dy;
      m_session->MouseDrag(x, y);
      RecordDrag(m_session->LastCallSeconds());
    }
    m_session->MouseUp(x, y);
    return static_cast<std::size_t>(steps) + 3;
  }

  // A Shift (opacity) or Ctrl (radius) drag of that many pixels, and when andBack a second one
  // that takes the value back, so the brush stays as it was.
  std::size_t Adjust(runtime::Modifiers modifiers, int pixels, bool andBack) {
    const int x = m_width / 2;
    const int y = m_height / 2;
    m_session->MouseDown(runtime::MouseButton::Left, x, y, modifiers);
    m_session->MouseDrag(x + pixels, y, modifiers);
    m_session->MouseUp(x + pixels, y);
    if (!andBack) return 3;
    m_session->MouseDown(runtime::MouseButton::Left, x, y, modifiers);
    m_session->MouseDrag(x - pixels, y, modifiers);
    m_session->MouseUp(x - pixels, y);
    return 6;
  }

  std::shared_ptr<scene::Mesh> m_mesh;
  std::mt19937 m_random;
  std::unique_ptr<runtime::PluginLibrary> m_plugin;
  std::unique_ptr<runtime::ToolSession> m_session;
  int m_width = 0;
  int m_height = 0;
  std::vector<double> m_firstDrags = std::vector<double>();
  std::vector<double> m_lastDrags = std::vector<double>(kWindow, 0.0);
  std::size_t m_dragCount = 0;
};

double Mib(std::uint64_t bytes) { return static_cast<double>(bytes) / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Soaks the built plug-in in random events on a large icosphere"};
  std::size_t events = 1000000;
  std::size_t warmup = 50000;
  int points = 1000000;
  std::uint32_t seed = 1;
  app.add_option("--events", events, "events to send")->check(CLI::PositiveNumber);
  app.add_option("--warmup", warmup, "events before the first memory reading");
  app.add_option("--points", points, "about this many points on the sphere")->check(CLI::Range(12, 50000000));
  app.add_option("--seed", seed, "seed of the random stream");
  CLI11_PARSE(app, argc, argv);

  try {
    const auto begin = std::chrono::steady_clock::now();
    const int frequency = std::max(1, static_cast<int>(std::lround(std::sqrt((points - 2) / 10.0))));
    std::shared_ptr<scene::Mesh> mesh = scene::MakeIcosphereByFrequency(kSphereRadius, frequency);
    std::printf("sphere: %zu points, %zu triangles\n", mesh->PointCount(), mesh->TriangleCount());
    Soak soak(mesh, seed);

    std::size_t sent = 0;
    std::uint64_t warmRss = 0;
    std::uint64_t peakRss = 0;
    std::size_t nextReport = warmup;
    while (sent < events) {
      sent += soak.Step();
      if (sent >= nextReport) {
        soak.TrimLog();
        const std::uint64_t rss = ResidentBytes();
        if (warmRss == 0) warmRss = rss;
        peakRss = std::max(peakRss, rss);
        std::printf("%9zu events: resident %.1f MiB\n", sent, Mib(rss));
        std::fflush(stdout);
        nextReport += std::max<std::size_t>(events / 10, 1);
      }
    }
    soak.TrimLog();
    const std::uint64_t endRss = ResidentBytes();
    if (warmRss == 0) warmRss = endRss;
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    const Summary first = Summarise(soak.FirstDrags());
    const Summary last = Summarise(soak.LastDrags());
    const std::size_t window = soak.FirstDrags().size();
    std::printf("events %zu, drag steps %zu, %.0f s\n", sent, soak.DragCount(), elapsed);
    std::printf("resident after warm-up %.1f MiB, at the end %.1f MiB (growth %+.1f MiB), peak %.1f MiB\n",
                Mib(warmRss), Mib(endRss), Mib(endRss) - Mib(warmRss), Mib(std::max(peakRss, endRss)));
    std::printf("first %zu drag steps: mean %.3f ms, median %.3f ms, p99 %.3f ms\n", window, first.mean * 1e3,
                first.median * 1e3, first.p99 * 1e3);
    std::printf("last  %zu drag steps: mean %.3f ms, median %.3f ms, p99 %.3f ms\n", window, last.mean * 1e3,
                last.median * 1e3, last.p99 * 1e3);
    std::printf("last / first median: %.2f\n", first.median > 0.0 ? last.median / first.median : 0.0);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "dabwright_soak: %s\n", error.what());
    return 1;
  }
  return 0;
}
