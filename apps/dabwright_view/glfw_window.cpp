#include "glfw_window.h"

#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "backends/imgui_impl_glfw.h"
#include "host_startup.h"
#include "imgui.h"
#include "native_window_id.h"
#include "view_frame.h"

namespace dabwright_view {
namespace {

// The events GLFW reported since the last frame, waiting for ImGui to decide what it holds.
struct EventQueue {
  std::vector<InputEvent> events;
};
EventQueue* g_queue = nullptr;

bool KeyHeld(GLFWwindow* window, int left, int right) {
  return glfwGetKey(window, left) == GLFW_PRESS || glfwGetKey(window, right) == GLFW_PRESS;
}

// Modifiers read from the keyboard now: cursor events carry none, and X reports a modifier's
// own press before it takes effect.
KeyModifiers ModifiersNow(GLFWwindow* window) {
  KeyModifiers modifiers;
  modifiers.shift = KeyHeld(window, GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT);
  modifiers.control = KeyHeld(window, GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL);
  modifiers.alt = KeyHeld(window, GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT);
  return modifiers;
}

// Window coordinates to framebuffer pixels (they differ on a scaled display).
void ToFramebuffer(GLFWwindow* window, double& x, double& y) {
  int windowWidth = 0;
  int windowHeight = 0;
  int framebufferWidth = 0;
  int framebufferHeight = 0;
  glfwGetWindowSize(window, &windowWidth, &windowHeight);
  glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
  if (windowWidth > 0) x *= static_cast<double>(framebufferWidth) / windowWidth;
  if (windowHeight > 0) y *= static_cast<double>(framebufferHeight) / windowHeight;
}

void Push(InputEvent event) {
  if (g_queue) g_queue->events.push_back(std::move(event));
}

void OnCursor(GLFWwindow* window, double x, double y) {
  InputEvent event;
  event.kind = InputEvent::Kind::Move;
  ToFramebuffer(window, x, y);
  event.x = x;
  event.y = y;
  event.modifiers = ModifiersNow(window);
  Push(event);
}

void OnButton(GLFWwindow* window, int button, int action, int mods) {
  InputEvent event;
  if (button == GLFW_MOUSE_BUTTON_LEFT) {
    event.button = PointerButton::Left;
  } else if (button == GLFW_MOUSE_BUTTON_MIDDLE) {
    event.button = PointerButton::Middle;
  } else if (button == GLFW_MOUSE_BUTTON_RIGHT) {
    event.button = PointerButton::Right;
  } else {
    return;
  }
  event.kind = action == GLFW_PRESS ? InputEvent::Kind::Press : InputEvent::Kind::Release;
  glfwGetCursorPos(window, &event.x, &event.y);
  ToFramebuffer(window, event.x, event.y);
  // Button events carry the modifiers as they are.
  event.modifiers.shift = (mods & GLFW_MOD_SHIFT) != 0;
  event.modifiers.control = (mods & GLFW_MOD_CONTROL) != 0;
  event.modifiers.alt = (mods & GLFW_MOD_ALT) != 0;
  Push(event);
}

void OnScroll(GLFWwindow* window, double /*dx*/, double dy) {
  InputEvent event;
  event.kind = InputEvent::Kind::Scroll;
  event.scroll = dy;
  glfwGetCursorPos(window, &event.x, &event.y);
  ToFramebuffer(window, event.x, event.y);
  Push(event);
}

void OnKey(GLFWwindow* window, int key, int /*scancode*/, int action, int mods) {
  const unsigned code = HostKeyFromGlfw(key);
  if (code == 0) return;
  InputEvent event;
  event.kind = action == GLFW_RELEASE ? InputEvent::Kind::KeyUp : InputEvent::Kind::KeyDown;
  event.key = code;
  event.modifiers.shift = (mods & GLFW_MOD_SHIFT) != 0;
  event.modifiers.control = (mods & GLFW_MOD_CONTROL) != 0;
  event.modifiers.alt = (mods & GLFW_MOD_ALT) != 0;
  (void)window;
  Push(event);
}

void OnEnter(GLFWwindow* /*window*/, int entered) {
  InputEvent event;
  event.kind = entered ? InputEvent::Kind::Enter : InputEvent::Kind::Leave;
  Push(event);
}

void OnFocus(GLFWwindow* /*window*/, int focused) {
  InputEvent event;
  event.kind = InputEvent::Kind::Focus;
  event.focused = focused != 0;
  Push(event);
}

void OnDrop(GLFWwindow* /*window*/, int count, const char** paths) {
  InputEvent event;
  event.kind = InputEvent::Kind::Drop;
  for (int i = 0; i < count; ++i) event.paths.emplace_back(paths[i]);
  Push(event);
}

void OnFramebufferSize(GLFWwindow* /*window*/, int width, int height) {
  InputEvent event;
  event.kind = InputEvent::Kind::Resize;
  event.width = width;
  event.height = height;
  Push(event);
}

void OnClose(GLFWwindow* window) {
  // The logic decides: unsaved changes ask first.
  glfwSetWindowShouldClose(window, GLFW_FALSE);
  InputEvent event;
  event.kind = InputEvent::Kind::Close;
  Push(event);
}

void OnGlfwError(int /*code*/, const char* /*description*/) {
  // Reported where it matters (no display, no context) with a message of our own.
}

// Where the context menu's entries are, so a person's terminal (and the window test) can find them.
void LogMenuEntries(const ViewPanels& panels, float scaleX, float scaleY) {
  std::string line = "context menu:";
  bool first = true;
  for (const ViewPanels::DrawnEntry& entry : panels.DrawnMenuEntries()) {
    char where[64];
    std::snprintf(where, sizeof where, " at %d,%d",
                  static_cast<int>((entry.rect.x + entry.rect.width / 2) * scaleX),
                  static_cast<int>((entry.rect.y + entry.rect.height / 2) * scaleY));
    line += (first ? " " : "; ") + entry.label + where;
    first = false;
  }
  XSI::Application().LogMessage(XSI::CString::FromUtf8(line), XSI::siVerboseMsg);
}

struct GlfwSession {
  GlfwSession() = default;
  // Closes the window but leaves GLFW's connection to the display open until the process ends:
  // closing it unloads the GL driver, whose process-lifetime allocations would then show as leaks
  // no suppression can name. The program ends right after anyway.
  ~GlfwSession() {
    if (window) glfwDestroyWindow(window);
  }
  GlfwSession(const GlfwSession&) = delete;
  GlfwSession& operator=(const GlfwSession&) = delete;
  GLFWwindow* window = nullptr;
};

}  // namespace

unsigned HostKeyFromGlfw(int key) {
  if ((key >= GLFW_KEY_A && key <= GLFW_KEY_Z) || (key >= GLFW_KEY_0 && key <= GLFW_KEY_9) ||
      key == GLFW_KEY_SPACE) {
    return static_cast<unsigned>(key);
  }
  if (key >= GLFW_KEY_F1 && key <= GLFW_KEY_F12) return kKeyF1 + static_cast<unsigned>(key - GLFW_KEY_F1);
  if (key >= GLFW_KEY_KP_0 && key <= GLFW_KEY_KP_9) return 96 + static_cast<unsigned>(key - GLFW_KEY_KP_0);
  switch (key) {
    case GLFW_KEY_ESCAPE:
      return kKeyEscape;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER:
      return kKeyEnter;
    case GLFW_KEY_TAB:
      return kKeyTab;
    case GLFW_KEY_BACKSPACE:
      return kKeyBackspace;
    case GLFW_KEY_INSERT:
      return 45;
    case GLFW_KEY_DELETE:
      return kKeyDelete;
    case GLFW_KEY_RIGHT:
      return 39;
    case GLFW_KEY_LEFT:
      return 37;
    case GLFW_KEY_DOWN:
      return 40;
    case GLFW_KEY_UP:
      return 38;
    case GLFW_KEY_PAGE_UP:
      return 33;
    case GLFW_KEY_PAGE_DOWN:
      return 34;
    case GLFW_KEY_HOME:
      return 36;
    case GLFW_KEY_END:
      return 35;
    case GLFW_KEY_LEFT_SHIFT:
    case GLFW_KEY_RIGHT_SHIFT:
      return kKeyShift;
    case GLFW_KEY_LEFT_CONTROL:
    case GLFW_KEY_RIGHT_CONTROL:
      return kKeyControl;
    case GLFW_KEY_LEFT_ALT:
    case GLFW_KEY_RIGHT_ALT:
      return kKeyAlt;
    case GLFW_KEY_SEMICOLON:
      return 186;
    case GLFW_KEY_EQUAL:
      return 187;
    case GLFW_KEY_COMMA:
      return 188;
    case GLFW_KEY_MINUS:
      return 189;
    case GLFW_KEY_PERIOD:
      return 190;
    case GLFW_KEY_SLASH:
      return kKeySlash;
    case GLFW_KEY_GRAVE_ACCENT:
      return 192;
    case GLFW_KEY_LEFT_BRACKET:
      return 219;
    case GLFW_KEY_BACKSLASH:
      return 220;
    case GLFW_KEY_RIGHT_BRACKET:
      return 221;
    case GLFW_KEY_APOSTROPHE:
      return 222;
    default:
      return 0;
  }
}

int RunWindow(ViewOptions options, bool verbose, std::ostream& out, std::ostream& err) {
  // Map: display and window, ImGui, the logic's start-up, then wait - route - draw until quit.
  const auto opened = std::chrono::steady_clock::now();
  glfwSetErrorCallback(OnGlfwError);
  const char* display = std::getenv("DISPLAY");
  if (!glfwInit()) {
    err << "dabwright-view: error: a display is needed to open the window"
        << (display && *display ? std::string(" (cannot open '") + display + "')"
                                : std::string(" (DISPLAY is not set)"))
        << "; the runner 'dabwright' sculpts headless\n";
    return kExitFailure;
  }
  GlfwSession glfw;
  // No version or profile hint: the driver's compatibility context, where the tool's legacy GL works.
  glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
  glfw.window = glfwCreateWindow(options.width, options.height, "dabwright-view", nullptr, nullptr);
  if (!glfw.window) {
    err << "dabwright-view: error: cannot create a " << options.width << "x" << options.height
        << " window with an OpenGL context on this display\n";
    return kExitFailure;
  }
  GLFWwindow* window = glfw.window;
  // A view larger than a script can say would make a recording that does not replay.
  glfwSetWindowSizeLimits(window, GLFW_DONT_CARE, GLFW_DONT_CARE, runtime::kMaxViewSide,
                          runtime::kMaxViewSide);
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  EventQueue queue;
  g_queue = &queue;
  // Ours first: ImGui's platform layer chains to callbacks installed before it.
  glfwSetCursorPosCallback(window, OnCursor);
  glfwSetMouseButtonCallback(window, OnButton);
  glfwSetScrollCallback(window, OnScroll);
  glfwSetKeyCallback(window, OnKey);
  glfwSetCursorEnterCallback(window, OnEnter);
  glfwSetWindowFocusCallback(window, OnFocus);
  glfwSetDropCallback(window, OnDrop);
  glfwSetFramebufferSizeCallback(window, OnFramebufferSize);
  glfwSetWindowCloseCallback(window, OnClose);

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // nothing leaks from one run into the next
  io.LogFilename = nullptr;
  ImGui::StyleColorsDark();
  ImGui_ImplGlfw_InitForOpenGL(window, true);

  int exitStatus = kExitSuccess;
  {
    int framebufferWidth = options.width;
    int framebufferHeight = options.height;
    glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
    options.width = framebufferWidth;
    options.height = framebufferHeight;
    options.logEcho = [&out, verbose](const XSI::host::LogEntry& entry) {
      if (entry.severity == XSI::siVerboseMsg && !verbose) return;
      out << "[" << runtime::SeverityName(entry.severity) << "] " << entry.text << "\n" << std::flush;
    };
    ViewLogic logic(options);
    ViewFrame frame;
    const auto startStarted = std::chrono::steady_clock::now();
    try {
      logic.Start();
    } catch (const ViewStartError& e) {
      err << "dabwright-view: error: " << e.what() << "\n";
      exitStatus = kExitFailure;
    }
    const auto startDone = std::chrono::steady_clock::now();
    bool firstFrameShown = false;

    std::string title;
    bool ready = false;
    int framesToDraw = 2;  // ImGui settles a layout in its second frame
    while (exitStatus == kExitSuccess && !logic.QuitRequested()) {
      if (framesToDraw == 0) {
        // Changes no recovery file holds yet: wake up to autosave once the strokes pause. Frames
        // drawn while the camera moved are followed by a full one once it rests.
        double wait = frame.SecondsUntilRest();
        if (logic.Document().Autosave().Pending(logic.Document().Dirty())) {
          wait = wait < 0.0 ? 0.5 : std::min(wait, 0.5);
        }
        if (wait < 0.0) {
          glfwWaitEvents();
        } else {
          glfwWaitEventsTimeout(wait);
        }
      }
      glfwPollEvents();
      logic.Tick();
      if (!queue.events.empty()) framesToDraw = std::max(framesToDraw, 2);
      if (frame.RestFrameDue()) framesToDraw = std::max(framesToDraw, 1);
      if (framesToDraw == 0) continue;

      ImGui_ImplGlfw_NewFrame();
      // Text readable on a large or dense display: the system's content scale, or the height.
      float contentScaleX = 1.0f;
      float contentScaleY = 1.0f;
      glfwGetWindowContentScale(window, &contentScaleX, &contentScaleY);
      frame.BeginFrame(logic.Display().InterfaceScale(contentScaleY, logic.Document().Camera().Height()));
      // What ImGui holds this frame decides where each queued event goes.
      const UiCapture capture = CaptureThisFrame();
      std::vector<InputEvent> events;
      events.swap(queue.events);
      for (const InputEvent& event : events) logic.Handle(event, capture);
      logic.TakeRedraw();  // this frame shows what the events changed
      frame.BuildPanels(logic);
      // A command chosen in a panel (a menu entry, a dialog's button) shows in the next frame.
      const bool panelsChanged = logic.TakeRedraw();
      if (frame.Panels().MenuJustShown()) {
        LogMenuEntries(frame.Panels(), io.DisplayFramebufferScale.x, io.DisplayFramebufferScale.y);
      }
      if (logic.Document().WindowTitle() != title) {
        title = logic.Document().WindowTitle();
        glfwSetWindowTitle(window, title.c_str());
      }
      frame.Render(logic);
      glfwSwapBuffers(window);
      if (!firstFrameShown) {
        // Where the wait before the first picture goes, for a person opening a large mesh.
        firstFrameShown = true;
        const auto seconds = [](auto from, auto to) {
          return std::chrono::duration<double>(to - from).count();
        };
        const auto shown = std::chrono::steady_clock::now();
        char line[160];
        std::snprintf(line, sizeof line,
                      "first frame %.2f s after opening: window %.2f s, mesh and tool %.2f s, frame %.2f s",
                      seconds(opened, shown), seconds(opened, startStarted), seconds(startStarted, startDone),
                      seconds(startDone, shown));
        XSI::Application().LogMessage(XSI::CString::FromUtf8(line), XSI::siVerboseMsg);
      }
      --framesToDraw;
      if (panelsChanged) framesToDraw = std::max(framesToDraw, 1);
      if (!ready && framesToDraw == 0) {
        ready = true;
        char id[32];
        std::snprintf(id, sizeof id, "0x%lx", NativeWindowId(window));
        out << "dabwright-view: ready, window " << id << " " << logic.Document().Camera().Width() << "x"
            << logic.Document().Camera().Height() << "\n"
            << std::flush;
      }
    }
    if (exitStatus == kExitSuccess && !logic.Shutdown()) exitStatus = kExitFailure;
  }
  g_queue = nullptr;
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();
  return exitStatus;
}

}  // namespace dabwright_view
