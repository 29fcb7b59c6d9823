// Differential target: a window session against the runner's replay of its recording. Bytes
// decode into pointer, wheel, key, focus, size and menu events, with what the panels hold, sent
// through the window's logic with the built plug-in behind it; the recording the window made is
// then played by the runner, in this process, on the same mesh file, and the positions it writes
// must be the window's, bit for bit.
//
// It touches the window's logic only through construction, Handle, ChooseMenuEntry, the dialogs'
// answers, the recorder and the mesh, so it keeps working as that logic is rearranged.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "host_api.h"
#include "mesh_generators.h"
#include "obj_io.h"
#include "runner.h"
#include "view_logic.h"
#include "window_fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using dabwright_view::InputEvent;
using dabwright_view::UiCapture;

const fs::path& Folder() { return window_fuzz::ProcessFolder("dabwright_replay_fuzz"); }

// The mesh the window opens, written once: a small ball. The window never writes it (it saves to
// its out path, or to a dropped file it opened).
const fs::path& MeshFile() {
  static const fs::path* const path = [] {
    const fs::path* made = new fs::path(Folder() / "ball.obj");
    scene::WriteObj(*scene::MakeIcosphere(10.0, 1), made->string());
    return made;
  }();
  return *path;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path.string(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Pointer coordinates reach a little beyond the view on every side.
window_fuzz::Bytes InputBytes(const std::uint8_t* data, std::size_t size) {
  return window_fuzz::Bytes(data, size, 800, -80);
}

[[noreturn]] void Fail(const std::string& what, const std::string& script) {
  std::fprintf(stderr, "window_replay_fuzz: %s\n--- the recording ---\n%s\n", what.c_str(), script.c_str());
  std::abort();
}

struct WindowResult {
  // The file text of the mesh the last recording began on: a recording replays on the mesh it
  // began on, and a dropped file the window saved over since is not that mesh.
  std::string meshText;
  std::string script;
  std::vector<scene::Vec3> positions;
};

WindowResult RunWindow(window_fuzz::Bytes& bytes) {
  dabwright_view::ViewOptions options;
  options.meshPath = MeshFile().string();
  options.pluginPath = DABWRIGHT_PLUGIN_PATH;
  options.width = 640;
  options.height = 480;
  options.outPath = (Folder() / "window.obj").string();
  dabwright_view::ViewLogic logic(options);
  logic.Start();

  WindowResult result;
  result.meshText = ReadText(MeshFile());
  const scene::Mesh* loaded = logic.Document().Startup().Mesh().get();
  // Called after each event: a mesh opened since starts a new recording on the file as read.
  const auto noteOpen = [&] {
    const scene::Mesh* now = logic.Document().Startup().Mesh().get();
    if (now == loaded) return;
    loaded = now;
    result.meshText = ReadText(logic.Document().Startup().MeshPath());
  };
  const unsigned keys[] = {'F', 'B', 'Z', 'Y', dabwright_view::kKeyTab, dabwright_view::kKeySpace, 13, 'A'};
  // What the panels hold (the pointer over a panel, a field taking keys) lasts until it changes.
  UiCapture capture;
  for (int events = 0; !bytes.Empty() && events < 200; ++events) {
    noteOpen();
    const unsigned op = bytes.Next();
    const unsigned flags = bytes.Next();
    InputEvent event;
    event.modifiers = {(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0};
    event.button = static_cast<dabwright_view::PointerButton>((flags >> 3) % 3);
    switch (op % 16) {
      case 0:
      case 1:
      case 2:
      case 3:
        event.kind = InputEvent::Kind::Move;
        event.x = bytes.Coordinate();
        event.y = bytes.Coordinate();
        break;
      case 4:
        event.kind = InputEvent::Kind::Press;
        event.x = bytes.Coordinate();
        event.y = bytes.Coordinate();
        break;
      case 5:
        event.kind = InputEvent::Kind::Release;
        event.x = bytes.Coordinate();
        event.y = bytes.Coordinate();
        break;
      case 6:
        event.kind = InputEvent::Kind::Scroll;
        event.scroll = static_cast<int>(bytes.Next() % 9) - 4;
        break;
      case 7:
        event.kind = (flags & 32) ? InputEvent::Kind::KeyUp : InputEvent::Kind::KeyDown;
        event.key = keys[bytes.Next() % (sizeof keys / sizeof keys[0])];
        break;
      case 8:
        event.kind = (flags & 32) ? InputEvent::Kind::Leave : InputEvent::Kind::Enter;
        break;
      case 9:
        event.kind = InputEvent::Kind::Resize;
        event.width = 64 + static_cast<int>(bytes.Next() * 6);
        event.height = 48 + static_cast<int>(bytes.Next() * 4);
        break;
      case 10: {
        const auto& menu = logic.Router().Menu();
        if (menu.open && !menu.entries.empty()) {
          const std::string label = menu.entries[bytes.Next() % menu.entries.size()].label;
          logic.Router().ChooseMenuEntry(label);
        }
        continue;
      }
      case 11:
        event.kind = InputEvent::Kind::Focus;
        event.focused = (flags & 32) != 0;
        break;
      case 13:
        // The mesh file's copy (a new recording starts on it) or a file that cannot be read.
        event.kind = InputEvent::Kind::Drop;
        if (flags & 32) {
          const fs::path dropped = Folder() / "dropped.obj";
          std::ofstream(dropped.string(), std::ios::binary | std::ios::trunc) << ReadText(MeshFile());
          event.paths = {dropped.string()};
        } else {
          event.paths = {(Folder() / "missing.obj").string()};
        }
        break;
      case 14: {
        // What a person answers in the dialogs: save first, discard or cancel; the error seen.
        dabwright_view::ViewDocument& document = logic.Document();
        if (document.Pending() != dabwright_view::PendingAction::None) {
          document.Confirm(static_cast<dabwright_view::ConfirmChoice>(bytes.Next() % 3));
        }
        document.DismissError();
        continue;
      }
      case 12: {
        const unsigned held = bytes.Next();
        capture = UiCapture{(held & 1) != 0, (held & 2) != 0, (held & 4) != 0, (held & 8) != 0};
        continue;
      }
      default:
        event.kind = InputEvent::Kind::Move;
        event.x = bytes.Coordinate();
        event.y = bytes.Coordinate();
        break;
    }
    logic.Handle(event, capture);
  }
  noteOpen();
  for (const auto button : {dabwright_view::PointerButton::Left, dabwright_view::PointerButton::Middle,
                            dabwright_view::PointerButton::Right}) {
    InputEvent release;
    release.kind = InputEvent::Kind::Release;
    release.button = button;
    logic.Handle(release);
  }
  result.script = logic.Document().Recorder().Text();
  result.positions = logic.Document().Target()->mesh->Positions();
  return result;
}

// Plays the script with the runner on the mesh text; its exit status, the positions it wrote and
// what it printed.
int RunRunner(const WindowResult& window, std::vector<scene::Vec3>& positions, std::string& printed) {
  const fs::path scriptPath = Folder() / "session.txt";
  std::ofstream(scriptPath.string(), std::ios::binary | std::ios::trunc) << window.script;
  const fs::path meshPath = Folder() / "start.obj";
  std::ofstream(meshPath.string(), std::ios::binary | std::ios::trunc) << window.meshText;
  dabwright_app::RunnerOptions options;
  options.meshPath = meshPath.string();
  options.scriptPath = scriptPath.string();
  options.outPath = (Folder() / "replayed.obj").string();
  options.pluginPath = DABWRIGHT_PLUGIN_PATH;
  std::ostringstream out;
  std::ostringstream err;
  const int status = dabwright_app::RunSculpt(options, out, err);
  printed = out.str() + err.str();
  if (status == dabwright_app::kExitSuccess) positions = scene::ReadObj(options.outPath)->Positions();
  return status;
}

void RunInput(const std::uint8_t* data, std::size_t size) {
  window_fuzz::Bytes bytes = InputBytes(data, size);
  const WindowResult window = RunWindow(bytes);
  XSI::host::ResetHost();
  std::vector<scene::Vec3> replayed;
  std::string printed;
  const int status = RunRunner(window, replayed, printed);
  if (status != dabwright_app::kExitSuccess) {
    Fail("the runner refused the recording (exit " + std::to_string(status) + "):\n" + printed,
         window.script);
  }
  if (printed.find("[warning]") != std::string::npos) Fail("the replay warned:\n" + printed, window.script);
  if (replayed.size() != window.positions.size()) Fail("the replay has another point count", window.script);
  for (std::size_t i = 0; i < replayed.size(); ++i) {
    const scene::Vec3& a = window.positions[i];
    const scene::Vec3& b = replayed[i];
    if (std::memcmp(&a, &b, sizeof a) != 0) {
      char line[256];
      std::snprintf(line, sizeof line,
                    "point %zu: the window has (%.17g %.17g %.17g), the replay (%.17g %.17g %.17g)", i, a.x,
                    a.y, a.z, b.x, b.y, b.z);
      Fail(line, window.script);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  window_fuzz::UseOneThread();
  MeshFile();  // the fixture is made once
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return window_fuzz::RunOneInput([&] { RunInput(data, size); });
}
