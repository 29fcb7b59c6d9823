// Property of the built plug-in under any stream of events: bytes pick a small mesh (degenerate
// ones among them), a transform and a view, then decode into pointer moves, presses, drags and
// releases with modifiers at coordinates far outside the view, keys, menu choices, orbits, draws
// and the tool's other callbacks. After every event: no exception has left a callback (the tool
// logs "unexpected error" when its guard stops one), every position of the mesh and of the
// tool's caches is finite, every stroke index names a point, the stroke lists stay parallel and
// the point count is what it was.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "host_api.h"
#include "instance/brush_state.h"
#include "mesh.h"
#include "mesh_generators.h"
#include "plugin_library.h"
#include "tool_session.h"
#include "view_camera.h"

namespace {

using scene::Vec3;
using Polygons = std::vector<std::vector<std::int32_t>>;

[[noreturn]] void Fail(const std::string& what, std::size_t event) {
  std::fprintf(stderr, "event_stream_fuzz: event %zu: %s\n", event, what.c_str());
  std::abort();
}

// Reads the input a byte at a time; past the end every read gives 0.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool Empty() const { return m_at >= m_size; }
  std::uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
  // A pointer coordinate: mostly inside or near an 800 x 600 view, sometimes far outside it or
  // at the ends of the 32-bit range.
  int Coordinate() {
    const std::uint8_t kind = Byte();
    const int low = Byte() | (Byte() << 8);
    switch (kind % 8) {
      case 0:
        return INT_MIN;
      case 1:
        return INT_MAX;
      case 2:
        return static_cast<std::int16_t>(low) * 65536;  // far outside
      case 3:
        return static_cast<std::int16_t>(low);
      default:
        return low % 900 - 50;  // in view, or just beyond an edge
    }
  }
  // An angle in degrees, finite, sometimes very large.
  double Degrees() {
    const int value = static_cast<std::int16_t>(Byte() | (Byte() << 8));
    return (Byte() % 4 == 0) ? value * 1.0e4 : value * 0.01;
  }

 private:
  const std::uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_at = 0;
};

// The meshes a stream runs on: small, and most of them degenerate in one way.
std::shared_ptr<scene::Mesh> MakeMesh(std::uint8_t choice) {
  switch (choice % 8) {
    case 0:
      return scene::MakeQuadGrid(4, 4, 1.0);
    case 1:  // a zero-area face (three collinear points) beside a proper one
      return std::make_shared<scene::Mesh>(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 1, 0}},
                                           Polygons{{0, 1, 2}, {0, 1, 3}});
    case 2:  // repeated points: two points at one place, and a polygon naming a point twice
      return std::make_shared<scene::Mesh>(
          std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}, {1, 1, 0}},
          Polygons{{0, 1, 2}, {3, 2, 1}, {1, 4, 4, 2}});
    case 3: {  // an open fan: a centre point and a ring that does not close
      std::vector<Vec3> points{{0, 0, 0.5}};
      Polygons polygons;
      for (int i = 0; i < 6; ++i) {
        const double a = i * 0.9;
        points.push_back({std::cos(a), std::sin(a), 0.0});
        if (i > 0) polygons.push_back({0, i, i + 1});
      }
      return std::make_shared<scene::Mesh>(std::move(points), polygons);
    }
    case 4:  // a non-manifold edge shared by three triangles, and a point in no polygon
      return std::make_shared<scene::Mesh>(
          std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1}, {3, 3, 3}},
          Polygons{{0, 1, 2}, {1, 0, 3}, {0, 1, 4}});
    case 5:
      return std::make_shared<scene::Mesh>(std::vector<Vec3>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
                                           Polygons{{0, 1, 2}});
    case 6:  // long and thin
      return std::make_shared<scene::Mesh>(std::vector<Vec3>{{0, 0, 0}, {10, 0, 0}, {0, 0.5, 0}},
                                           Polygons{{0, 1, 2}});
    default:
      return scene::MakeIcosphere(1.0, 1);
  }
}

scene::Transform MakeTransform(std::uint8_t choice) {
  scene::Transform t;
  switch (choice % 6) {
    case 1:
      t.translation = {3.0, -2.0, 1.0};
      t.rotationDegrees = {30.0, 45.0, -10.0};
      break;
    case 2:
      t.scale = {1000.0, 1000.0, 1000.0};
      break;
    case 3:
      t.scale = {0.001, 0.001, 0.001};
      break;
    case 4:
      t.scale = {1.0, 0.0, 1.0};  // singular: the locator cannot invert it
      break;
    case 5:
      t.scale = {-1.0, 2.0, 1.0};
      break;
    default:
      break;
  }
  return t;
}

runtime::PluginLibrary& Plugin() {
  static runtime::PluginLibrary* plugin = new runtime::PluginLibrary(DABWRIGHT_PLUGIN_PATH);
  return *plugin;
}

bool IsFinite(const XSI::CVector3& v) {
  return std::isfinite(v.GetX()) && std::isfinite(v.GetY()) && std::isfinite(v.GetZ());
}

void Check(const runtime::ToolSession& session, const scene::Mesh& mesh, std::size_t pointCount,
           std::size_t& logMark, std::size_t event) {
  const std::vector<XSI::host::LogEntry>& log = XSI::host::GetLog();
  for (; logMark < log.size(); ++logMark) {
    if (log[logMark].text.find("unexpected error") != std::string::npos) Fail(log[logMark].text, event);
  }
  if (mesh.PointCount() != pointCount) Fail("the point count changed", event);
  for (const Vec3& p : mesh.Positions()) {
    if (!scene::IsFinite(p)) Fail("a mesh position is not finite", event);
  }
  const auto* state = static_cast<const dabwright::BrushState*>(session.UserDataPointer());
  if (state == nullptr) return;
  const XSI::LONG count = static_cast<XSI::LONG>(pointCount);
  if (state->positions.GetCount() != 0 && state->positions.GetCount() != count) {
    Fail("the position cache does not match the mesh", event);
  }
  for (XSI::LONG i = 0; i < state->positions.GetCount(); ++i) {
    if (!IsFinite(state->positions[i])) Fail("a cached position is not finite", event);
  }
  for (XSI::LONG i = 0; i < state->normals.GetCount(); ++i) {
    if (!IsFinite(state->normals[i])) Fail("a cached normal is not finite", event);
  }
  if (state->strokeIndices.GetCount() != state->strokeDistances.GetCount()) {
    Fail("the stroke lists differ in length", event);
  }
  for (XSI::LONG i = 0; i < state->strokeIndices.GetCount(); ++i) {
    const XSI::LONG index = state->strokeIndices[i];
    if (index < 0 || index >= count) Fail("stroke index " + std::to_string(index) + " out of range", event);
  }
}

// v + d, held within the 32-bit range.
int Stepped(int v, int d) {
  const std::int64_t sum = static_cast<std::int64_t>(v) + d;
  return static_cast<int>(sum > INT_MAX ? INT_MAX : (sum < INT_MIN ? INT_MIN : sum));
}

runtime::Modifiers ModifiersOf(std::uint8_t bits) { return {(bits & 1) != 0, (bits & 2) != 0}; }

const char* const kCalls[] = {"Activate",   "MouseEnter", "Setup", "Push", "Smooth",    "KeyUp",
                              "Deactivate", "Cleanup",    "Init",  "Term", "DoExitTool"};
constexpr std::size_t kMaxEvents = 256;

// One input from a fresh host to an ended session; everything it made is gone when it returns.
void RunInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  runtime::PluginLibrary& plugin = Plugin();
  XSI::host::ResetHost();
  scene::Scene& scene = XSI::host::GetScene();
  const std::shared_ptr<scene::Mesh> mesh = MakeMesh(in.Byte());
  const std::uint8_t transformChoice = in.Byte();
  scene.SetSelection({scene.AddObject("target", mesh, MakeTransform(transformChoice))});
  if (transformChoice & 0x80) scene.AddObject("other", scene::MakeQuadGrid(2, 2, 1.0));
  const std::size_t pointCount = mesh->PointCount();

  runtime::ViewCameraOptions options;
  options.width = 800;
  options.height = 600;
  runtime::ViewCamera camera(options);
  Vec3 centre;
  double radius = 1.0;
  if (scene.BoundingSphere(centre, radius)) camera.Frame(centre, radius);
  runtime::ToolSession session(plugin, "Dabwright", camera);
  session.Start();

  std::size_t logMark = 0;
  Check(session, *mesh, pointCount, logMark, 0);
  for (std::size_t event = 1; event <= kMaxEvents && !in.Empty(); ++event) {
    const std::uint8_t op = in.Byte();
    switch (op % 12) {
      case 0: {
        const int x = in.Coordinate();
        session.MouseMove(x, in.Coordinate());
        break;
      }
      case 1: {
        const std::uint8_t how = in.Byte();
        const runtime::MouseButton button =
            how % 5 == 3 ? runtime::MouseButton::Right
                         : (how % 5 == 4 ? runtime::MouseButton::Middle : runtime::MouseButton::Left);
        const int x = in.Coordinate();
        session.MouseDown(button, x, in.Coordinate(), ModifiersOf(how >> 4));
        break;
      }
      case 2:
      case 3: {
        const std::uint8_t bits = in.Byte();
        const int x = in.Coordinate();
        session.MouseDrag(x, in.Coordinate(), ModifiersOf(bits));
        break;
      }
      case 4: {
        const int x = in.Coordinate();
        session.MouseUp(x, in.Coordinate());
        break;
      }
      case 5: {
        static const unsigned kKeys[] = {9, 13, 32, 0, 27, 65, 0xFFFF, 0x10000};
        const std::uint8_t key = in.Byte();
        if (key & 0x80) {
          session.KeyUp(kKeys[key % 8]);
        } else {
          session.KeyDown(kKeys[key % 8]);
        }
        break;
      }
      case 6: {  // open the menu and choose one of its entries (or none)
        const int x = in.Coordinate();
        session.MouseDown(runtime::MouseButton::Right, x, in.Coordinate());
        const std::uint8_t pick = in.Byte();
        const std::vector<XSI::host::MenuEntry> entries = session.OpenMenu();
        if (!entries.empty() && pick % (entries.size() + 1) < entries.size()) {
          session.ChooseMenuEntry(entries[pick % (entries.size() + 1)].label);
        }
        break;
      }
      case 7: {
        const double azimuth = in.Degrees();
        session.Camera().SetOrbit(azimuth, in.Degrees());
        break;
      }
      case 8:
        // No GL context is current: GL ignores the calls, while every check the overlay makes
        // on the state runs. (A real context's driver keeps caches that grow with what it has
        // drawn, so libFuzzer took a quarter of the inputs for leaks and checked the whole heap
        // after each; real drawing is tested in the overlay's tests.)
        session.EventState().navigating = (in.Byte() & 1) != 0;
        session.Draw();
        session.EventState().navigating = false;
        break;
      case 9: {
        const std::string call = kCalls[in.Byte() % (sizeof(kCalls) / sizeof(kCalls[0]))];
        // A host calls Init only for a tool it runs, and so ends with a Term.
        if (call != "Init" || session.IsRunning()) session.Call(call);
        break;
      }
      case 10:
        if (!session.IsRunning()) session.Start();
        break;
      default: {  // a whole stroke: press, a few drag steps, release
        const std::uint8_t bits = in.Byte();
        int x = in.Coordinate();
        int y = in.Coordinate();
        session.MouseDown(runtime::MouseButton::Left, x, y, ModifiersOf(bits));
        const int steps = 1 + in.Byte() % 8;
        const int dx = static_cast<std::int8_t>(in.Byte());
        const int dy = static_cast<std::int8_t>(in.Byte());
        for (int s = 0; s < steps; ++s) {
          x = Stepped(x, dx);
          y = Stepped(y, dy);
          session.MouseDrag(x, y, ModifiersOf(bits));
          Check(session, *mesh, pointCount, logMark, event);
        }
        session.MouseUp(x, y);
        break;
      }
    }
    Check(session, *mesh, pointCount, logMark, event);
  }
  session.End();
  Check(session, *mesh, pointCount, logMark, kMaxEvents + 1);
}

}  // namespace

// The plug-in stays loaded from the first input on; the helper threads of the stand-in are not
// started (the meshes are far too small to share out, and idle helpers took half the time).
extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
#if defined(__linux__)  // libFuzzer runs here only; the corpus replays everywhere
  setenv("DABWRIGHT_THREADS", "1", 1);
#endif
  Plugin();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  RunInput(data, size);
  // The host is emptied here rather than by the next input, so that each input frees all it
  // allocated: libFuzzer takes an input that leaves more allocations than it found for a leak
  // and checks the whole heap.
  XSI::host::ResetHost();
  return 0;
}
