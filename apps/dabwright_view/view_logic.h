// ViewLogic: what the sculpting window does with its input, without any window system inside.
//
// The front end queues its window events and, once the user-interface layer has decided what it
// holds for this frame, hands each one to Handle together with that decision (UiCapture). From
// there:
//   route   pointer events over a panel stay there; the rest reach the view
//   view    Alt+left orbits, middle (with or without Alt) pans, the wheel dollies, F frames:
//           the host's navigation, never sent to the tool (its event state reads navigating)
//   tool    other presses, drags, releases and moves go to the tool session in framebuffer
//           pixels; a left press to its release is one step of the stroke history
//   keys    host shortcuts (undo, redo, files, frame, start tool, help) first; any other key
//           goes to the tool while the view has the keyboard
// Files, the history, the recording and the confirmations live here too, so every path the
// window offers is testable in ctest.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_api.h"
#include "host_startup.h"
#include "scene.h"
#include "script_recorder.h"
#include "stroke_history.h"
#include "tool_session.h"
#include "view_camera.h"

namespace dabwright_view {

// Host key codes (the codes a tool reads as its shortcut key): letters and digits are their
// upper-case ASCII codes.
constexpr unsigned kKeyBackspace = 8;
constexpr unsigned kKeyTab = 9;
constexpr unsigned kKeyEnter = 13;
constexpr unsigned kKeyShift = 16;
constexpr unsigned kKeyControl = 17;
constexpr unsigned kKeyAlt = 18;
constexpr unsigned kKeyEscape = 27;
constexpr unsigned kKeySpace = 32;
constexpr unsigned kKeyDelete = 46;
constexpr unsigned kKeyF1 = 112;
constexpr unsigned kKeySlash = 191;  // '?' with Shift

enum class PointerButton { Left, Middle, Right };

// Keyboard modifiers as they are at the moment of the event.
struct KeyModifiers {
  bool shift = false;
  bool control = false;
  bool alt = false;
};

// What the user-interface layer holds in the frame an event is routed in.
struct UiCapture {
  bool pointer = false;    // a panel, menu or popup is under the pointer (or holds it)
  bool keyboard = false;   // a panel has the keyboard focus
  bool textInput = false;  // a text field is being edited
};

// One window event, queued by the front end until it can be routed.
struct InputEvent {
  enum class Kind {
    Move,     // x, y, modifiers
    Press,    // button, x, y, modifiers
    Release,  // button, x, y, modifiers
    Scroll,   // scroll (positive: away from the user), x, y
    KeyDown,  // key, modifiers
    KeyUp,    // key, modifiers
    Leave,    // the pointer left the window
    Enter,    // the pointer came into the window
    Focus,    // focused: the window has the keyboard or lost it
    Drop,     // paths
    Resize,   // width, height (framebuffer pixels)
    Close     // the window's close button
  };
  Kind kind = Kind::Move;
  double x = 0.0;  // framebuffer pixels, y downwards
  double y = 0.0;
  PointerButton button = PointerButton::Left;
  KeyModifiers modifiers;
  unsigned key = 0;
  double scroll = 0.0;
  bool focused = true;
  int width = 0;
  int height = 0;
  std::vector<std::string> paths;
};

// A window that cannot start: the message is one line naming what failed.
class ViewStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct ViewOptions {
  std::string meshPath;    // empty: the built-in icosphere
  std::string pluginPath;  // empty: the plug-in beside the running program
  int width = 1280;        // framebuffer pixels
  int height = 800;
  std::string outPath;     // where Save writes the start-up mesh; empty: the file it came from
  std::string recordPath;  // where Shutdown writes the recorded session; empty: not written
  std::size_t historyBudgetBytes = std::size_t{1} << 30;
  // Called for each host log line as it is logged (the window echoes them on its terminal).
  std::function<void(const XSI::host::LogEntry&)> logEcho;
};

// Why the options cannot work, found before any window opens: a mesh file that cannot be read, an
// --out or --record path that cannot be written, or a recording that would land on the mesh or the
// saved mesh. The message is one line naming the file; empty when the options can work.
std::string OptionsProblem(const ViewOptions& options);

// What a confirmation for unsaved changes guards.
enum class PendingAction { None, Open, Quit };
enum class ConfirmChoice { Save, Discard, Cancel };
// Which path field is asked for.
enum class PathPrompt { None, Open, SaveAs, SaveScript };

// Who holds the pointer from a press to its release.
enum class PointerOwner { None, Tool, Orbit, Pan, Dolly, Panel };

// The context menu as the window shows it.
struct ContextMenu {
  bool open = false;
  double x = 0.0;  // where it opens: the pointer at the right press, framebuffer pixels
  double y = 0.0;
  std::vector<XSI::host::MenuEntry> entries;  // in the tool's order
};

class ViewLogic {
 public:
  // Degrees of orbit per pixel of pointer travel.
  static constexpr double kOrbitDegreesPerPixel = 0.4;
  // The camera's distance shrinks by this factor per wheel notch away from the user.
  static constexpr double kDollyPerNotch = 0.85;

  explicit ViewLogic(ViewOptions options);
  // Ends the tool, unloads the plug-in and clears the host's scene and log listener.
  ~ViewLogic();
  ViewLogic(const ViewLogic&) = delete;
  ViewLogic& operator=(const ViewLogic&) = delete;

  // Resets the host, loads the mesh (or builds the icosphere) and the plug-in, selects the mesh,
  // frames the camera on it, starts the tool and, with a record path, starts recording. Throws
  // ViewStartError naming the file for a mesh or plug-in that cannot be loaded or a tool that
  // does not start.
  void Start();
  // Writes the recorded session to the record path (when given) and ends the tool. False after
  // logging one error when the recording cannot be written.
  bool Shutdown();

  // Routes one queued event with what the user-interface layer holds this frame.
  void Handle(const InputEvent& event, const UiCapture& capture = {});

  // Commands, from menus, shortcuts and the panels. Each logs what it did or why it did not.
  bool Undo();
  bool Redo();
  void FrameMesh();
  // Starts the tool again on the selected mesh; false when it is running or does not start.
  bool StartTool();
  // Chooses a context-menu entry by label and closes the menu; false when there is no such entry.
  bool ChooseMenuEntry(const std::string& label);
  void CloseMenu();
  // Opens the OBJ file, asking for confirmation first when there are unsaved changes. A file
  // that cannot be read logs its one-line error, shows it (ErrorMessage) and keeps the current
  // mesh. Returns true when the file was opened now.
  bool RequestOpen(const std::string& path);
  // Quits, asking for confirmation first when there are unsaved changes.
  void RequestQuit();
  // Saves to SavePath(); with none, asks for a path (SaveAs prompt) and returns false.
  bool Save();
  // Saves to path (atomically), which becomes the save path; false after logging and showing
  // the error, the file left as it was.
  bool SaveAs(const std::string& path);
  // Writes the session recorded so far as an event script; false after logging and showing the
  // error.
  bool SaveSessionScript(const std::string& path);
  // Answers the open confirmation.
  void Confirm(ConfirmChoice choice);

  // Path prompts: which one is asked for, and its answer.
  void AskPath(PathPrompt prompt);
  PathPrompt Prompt() const { return m_prompt; }
  void AnswerPrompt(const std::string& path);
  void CancelPrompt() { m_prompt = PathPrompt::None; }

  void ToggleHelp() { m_helpVisible = !m_helpVisible; }
  bool HelpVisible() const { return m_helpVisible; }
  bool ShowVerbose() const { return m_showVerbose; }
  void SetShowVerbose(bool show) { m_showVerbose = show; }

  // The error shown in a modal until dismissed; empty when none.
  const std::string& ErrorMessage() const { return m_errorMessage; }
  void DismissError() { m_errorMessage.clear(); }
  PendingAction Pending() const { return m_pending; }
  bool QuitRequested() const { return m_quit; }

  // The state the panels show.
  const ContextMenu& Menu() const { return m_menu; }
  bool ToolRunning() const { return m_startup && m_startup->Session().IsRunning(); }
  bool Dirty() const { return m_dirty; }
  bool Navigating() const;
  PointerOwner Owner() const { return m_owner; }
  const std::string& MeshName() const { return m_meshName; }
  std::size_t PointCount() const;
  std::string ToolDescription() const;
  const std::string& SavePath() const { return m_savePath; }
  std::string WindowTitle() const;
  double LastFrameSeconds() const { return m_lastFrameSeconds; }
  void SetLastFrameSeconds(double seconds) { m_lastFrameSeconds = seconds; }
  // Seconds inside the plug-in for the last plain left drag step; 0 before the first.
  double LastDragSeconds() const { return m_lastDragSeconds; }

  // True when something changed that the view must show; cleared by TakeRedraw.
  bool TakeRedraw();
  void RequestRedraw() { m_redraw = true; }

  // The pieces, for the frame drawing and the tests.
  runtime::ViewCamera& Camera();
  const runtime::ViewCamera& Camera() const;
  runtime::ToolSession& Session() { return m_startup->Session(); }
  runtime::StrokeHistory& History() { return m_history; }
  const runtime::StrokeHistory& History() const { return m_history; }
  const runtime::ScriptRecorder& Recorder() const { return *m_recorder; }
  // The object the tool is bound to (the selected mesh); null when there is none.
  std::shared_ptr<scene::SceneObject> Target() const { return m_startup ? m_startup->Object() : nullptr; }

 private:
  void HandlePointerMove(const InputEvent& event, const UiCapture& capture);
  void HandlePress(const InputEvent& event, const UiCapture& capture);
  void HandleRelease(const InputEvent& event);
  void HandleScroll(const InputEvent& event, const UiCapture& capture);
  void HandleKeyDown(const InputEvent& event, const UiCapture& capture);
  void HandleKeyUp(const InputEvent& event, const UiCapture& capture);
  // Host shortcuts; true when the key was one.
  bool HandleShortcut(unsigned key, const KeyModifiers& modifiers);
  void Navigate(PointerOwner mode, double dx, double dy);
  void SetNavigating(bool navigating);
  // Keeps the mesh between the clipping planes after the camera moved, and notes the change.
  void CameraChanged();
  // The pointer is about to reach the tool: MouseEnter first when it was away from the view.
  void EnterViewIfAway();
  // Moves the tool's pointer to (x, y) first when its last sample is elsewhere or stale, as the
  // pointer's own motion would have: a press then dabs where the pointer is, on what is shown.
  void SampleBeforePress(int x, int y);
  bool OpenNow(const std::string& path);
  // A new mesh is in place: history, recording and menu start afresh.
  void MeshReplaced();
  void StartRecording();
  void ShowError(const std::string& message);
  void AfterToolCall();
  void Log(const std::string& text, XSI::siSeverityType severity = XSI::siInfoMsg);

  ViewOptions m_options;
  std::unique_ptr<runtime::HostStartup> m_startup;
  runtime::StrokeHistory m_history;
  // Every session is recorded; the record path only says where Shutdown writes it.
  std::unique_ptr<runtime::ScriptRecorder> m_recorder;
  std::string m_meshName;
  std::string m_savePath;
  std::string m_pendingPath;
  PendingAction m_pending = PendingAction::None;
  PathPrompt m_prompt = PathPrompt::None;
  std::string m_errorMessage;
  ContextMenu m_menu;
  PointerOwner m_owner = PointerOwner::None;
  PointerButton m_ownerButton = PointerButton::Left;
  double m_lastX = 0.0;
  double m_lastY = 0.0;
  bool m_pointerInView = false;
  // Whether the tool's last sample was taken at m_sampleX/Y on the shape and view as they are.
  bool m_sampleFresh = false;
  int m_sampleX = 0;
  int m_sampleY = 0;
  bool m_windowFocused = true;
  bool m_dirty = false;
  bool m_quit = false;
  bool m_helpVisible = false;
  bool m_showVerbose = false;
  bool m_redraw = true;
  bool m_started = false;
  int m_strokes = 0;
  double m_lastFrameSeconds = 0.0;
  double m_lastDragSeconds = 0.0;
};

}  // namespace dabwright_view
