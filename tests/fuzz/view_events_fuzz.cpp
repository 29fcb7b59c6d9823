// Fuzz target: any stream of window events, in any state the panels report, through the window's
// logic with the built plug-in behind it. Whatever arrives, nothing crashes, every held button
// ends with its release, the tool is never left navigating, and undoing everything then redoing
// it gives back exactly the shape that was there.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host_api.h"
#include "mesh_generators.h"
#include "obj_io.h"
#include "view_logic.h"
#include "window_fuzz_support.h"

namespace {

namespace fs = std::filesystem;
using dabwright_view::InputEvent;
using dabwright_view::UiCapture;

const fs::path& Folder() { return window_fuzz::ProcessFolder("dabwright_view_fuzz"); }

// The fixture mesh's file text, made once: a small ball.
const std::string& BallText() {
  static const std::string* const text = [] {
    const fs::path path = Folder() / "ball.obj";
    scene::WriteObj(*scene::MakeIcosphere(10.0, 1), path.string());
    std::ifstream in(path.string(), std::ios::binary);
    return new std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }();
  return *text;
}

// Pointer coordinates reach a little beyond the view on every side.
window_fuzz::Bytes InputBytes(const std::uint8_t* data, std::size_t size) {
  return window_fuzz::Bytes(data, size, 900, -100);
}

void Check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "view_events_fuzz: %s\n", what);
  std::abort();
}

void RunInput(const std::uint8_t* data, std::size_t size) {
  const fs::path& folder = Folder();
  // Every input starts from the same files: an earlier one may have saved over them.
  for (const char* name : {"ball.obj", "dropped.obj"}) {
    std::ofstream((folder / name).string(), std::ios::binary | std::ios::trunc) << BallText();
  }
  dabwright_view::ViewOptions options;
  options.meshPath = (folder / "ball.obj").string();
  options.pluginPath = DABWRIGHT_PLUGIN_PATH;
  options.width = 640;
  options.height = 480;
  options.outPath = (folder / "saved.obj").string();
  dabwright_view::ViewLogic logic(options);
  logic.Start();
  const runtime::CameraPose framed = logic.Document().Camera().Pose();

  window_fuzz::Bytes bytes = InputBytes(data, size);
  const unsigned keys[] = {'F',
                           'B',
                           'Z',
                           'Y',
                           'S',
                           'O',
                           'Q',
                           dabwright_view::kKeyTab,
                           dabwright_view::kKeyEscape,
                           dabwright_view::kKeySlash,
                           dabwright_view::kKeyF1,
                           dabwright_view::kKeySpace};
  constexpr int kLoadingDrops = 1;
  int loadingDrops = 0;
  for (int events = 0; !bytes.Empty() && events < 400; ++events) {
    const unsigned op = bytes.Next();
    const unsigned flags = bytes.Next();
    const UiCapture capture{(flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0};
    InputEvent event;
    event.modifiers = {(flags & 8) != 0, (flags & 16) != 0, (flags & 32) != 0};
    event.button = static_cast<dabwright_view::PointerButton>((flags >> 6) % 3);
    switch (op % 16) {
      case 0:
      case 1:
      case 2:
        event.kind = InputEvent::Kind::Move;
        event.x = bytes.Coordinate();
        event.y = bytes.Coordinate();
        break;
      case 3:
        event.kind = InputEvent::Kind::Press;
        event.x = bytes.Coordinate();
        event.y = bytes.Coordinate();
        break;
      case 4:
        event.kind = InputEvent::Kind::Release;
        event.x = bytes.Coordinate();
        event.y = bytes.Coordinate();
        break;
      case 5:
        event.kind = InputEvent::Kind::Scroll;
        event.scroll = static_cast<int>(bytes.Next()) - 128;
        break;
      case 6:
      case 7:
        event.kind = op % 16 == 6 ? InputEvent::Kind::KeyDown : InputEvent::Kind::KeyUp;
        event.key = keys[bytes.Next() % (sizeof keys / sizeof keys[0])];
        break;
      case 8:
        event.kind = (flags & 1) ? InputEvent::Kind::Leave : InputEvent::Kind::Enter;
        break;
      case 9:
        event.kind = InputEvent::Kind::Focus;
        event.focused = (flags & 2) != 0;
        break;
      case 10:
        event.kind = InputEvent::Kind::Resize;
        event.width = static_cast<int>(bytes.Next() * 4);
        event.height = static_cast<int>(bytes.Next() * 4);
        break;
      case 11: {
        // A drop that opens the file reads, builds and surveys a mesh, most of an input's time
        // when repeated; the first reaches every state a loaded drop leads to, later ones name
        // a missing file (the refusal, the dialogs around it).
        const bool loads = (flags & 1) != 0 && loadingDrops < kLoadingDrops;
        loadingDrops += loads ? 1 : 0;
        event.kind = InputEvent::Kind::Drop;
        event.paths = {(folder / (loads ? "dropped.obj" : "missing.obj")).string()};
        break;
      }
      case 12:
        event.kind = InputEvent::Kind::Close;
        break;
      case 13: {
        // What the panels would do: choose a menu entry, answer a dialog or a prompt.
        const auto& menu = logic.Router().Menu();
        if (menu.open && !menu.entries.empty()) {
          logic.Router().ChooseMenuEntry(menu.entries[bytes.Next() % menu.entries.size()].label);
        }
        if (logic.Document().Pending() != dabwright_view::PendingAction::None) {
          logic.Document().Confirm(static_cast<dabwright_view::ConfirmChoice>(bytes.Next() % 3));
        }
        if (logic.Document().Prompt() != dabwright_view::PathPrompt::None) logic.Document().CancelPrompt();
        logic.Document().DismissError();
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

  // Release every button: nothing may stay held or navigating.
  for (const auto button : {dabwright_view::PointerButton::Left, dabwright_view::PointerButton::Middle,
                            dabwright_view::PointerButton::Right}) {
    InputEvent release;
    release.kind = InputEvent::Kind::Release;
    release.button = button;
    logic.Handle(release);
  }
  Check(logic.Router().Owner() == dabwright_view::PointerOwner::None,
        "a button is still held after every release");
  if (logic.Document().ToolRunning())
    Check(!logic.Document().Session().EventState().navigating, "the tool was left navigating");

  // Undoing every step, then redoing as many, restores the shape exactly (steps undone by the
  // input itself stay to be redone).
  const std::vector<scene::Vec3> sculpted = logic.Document().Target()->mesh->Positions();
  const std::size_t steps = logic.Document().History().UndoCount();
  for (std::size_t i = 0; i < steps; ++i) Check(logic.Document().Undo(), "an undo step failed");
  for (std::size_t i = 0; i < steps; ++i) Check(logic.Document().Redo(), "a redo step failed");
  Check(logic.Document().Target()->mesh->Positions() == sculpted,
        "undo then redo did not restore the sculpted shape");

  // Whatever came before, the view is never left deaf: once a person has dealt with what the
  // window shows (a dialog, a menu, an ended tool, a lost view), a left drag over the mesh
  // reaches the tool.
  if (!logic.QuitRequested()) {
    dabwright_view::ViewDocument& document = logic.Document();
    if (document.Pending() != dabwright_view::PendingAction::None) {
      document.Confirm(dabwright_view::ConfirmChoice::Cancel);
    }
    document.CancelPrompt();
    document.DismissError();
    InputEvent escape;
    escape.kind = InputEvent::Kind::KeyDown;
    escape.key = dabwright_view::kKeyEscape;
    logic.Handle(escape);
    if (!document.ToolRunning()) document.StartTool();
    Check(document.ToolRunning(), "the tool does not start again");
    // A view moved away from the mesh is framed again, as a person would with F (which also
    // surveys the reach: not done for a view that never moved).
    if (document.Camera().Pose() != framed) logic.Router().FrameMesh();
    const std::size_t recorded = document.Recorder().Text().size();
    const auto pointer = [&](InputEvent::Kind kind, double dx) {
      InputEvent event;
      event.kind = kind;
      event.x = document.Camera().Width() / 2 + dx;
      event.y = document.Camera().Height() / 2;
      logic.Handle(event);
    };
    pointer(InputEvent::Kind::Move, 0);
    pointer(InputEvent::Kind::Press, 0);
    pointer(InputEvent::Kind::Move, 2);
    pointer(InputEvent::Kind::Release, 2);
    const std::string added = document.Recorder().Text().substr(recorded);
    Check(added.find("press left") != std::string::npos && added.find("\ndrag ") != std::string::npos,
          "a left drag over the mesh did not reach the tool");
  }
  logic.Shutdown();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  window_fuzz::UseOneThread();
  BallText();  // the fixture is made once
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return window_fuzz::RunOneInput([&] { RunInput(data, size); });
}
