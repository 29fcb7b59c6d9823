/*
 * Turns window events into tool calls, camera moves and commands such as undo, open and save.
 * Handle is the entry for input: a press decides who owns the pointer (a panel, a camera drag or
 * the tool), and moves go to that owner until the matching release. Strokes are bracketed in the
 * history on the way, and camera changes, undos and redos are noted in the recorder. Start has to
 * succeed before events are handled, and Shutdown ends a held stroke and writes the recording.
 * Changes show up through a redraw flag, and unsaved work parks an open or quit until Confirm
 * answers.
 */
#include "view_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "file_output.h"
#include "obj_io.h"

namespace dabwright_view {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Room around the mesh's bounding sphere kept between the clipping planes, as a share of its
// radius: sculpting may grow the surface.
constexpr double kClipMargin = 1.1;
// Stops an orbit one degree short of straight up or down, where the view direction would line up
// with the vertical axis.
constexpr double kMaxElevation = 89.0;

std::string KiB(std::size_t bytes) {
  char text[32];
  // Dividing by 1024.0 keeps the fraction: 1536 bytes gives "1.5 KiB".
  std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
  return text;
}

runtime::MouseButton ToolButton(PointerButton button) {
  switch (button) {
    case PointerButton::Left:
      return runtime::MouseButton::Left;
    case PointerButton::Middle:
      return runtime::MouseButton::Middle;
    case PointerButton::Right:
      break;
  }
  return runtime::MouseButton::Right;
}

// The tool reads integer pixels; rounding here makes a recording hold exactly what it was given.
int Pixel(double value) {
  // NaN and infinity become 0, and the clamp below keeps the rounded value well inside int. 2.5
  // gives 3, and 5e9 gives 1000000.
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::lround(std::clamp(value, -1e6, 1e6)));
}

}  // namespace

// Returns the first problem found, or an empty string when the options can be used. An empty path
// means the option was not given and is skipped. Naming the mesh file itself as --out is allowed,
// since saving back to it is the default.
std::string OptionsProblem(const ViewOptions& options) {
  if (!options.meshPath.empty()) {
    if (const std::optional<std::string> problem = scene::InputFileProblem(options.meshPath)) return *problem;
  }
  for (const std::string* path : {&options.outPath, &options.recordPath}) {
    if (path->empty()) continue;
    if (const std::optional<scene::OutputProblem> problem = scene::OutputPathProblem(*path)) {
      return problem->message;
    }
  }
  // A recording written over the mesh (or the saved mesh) would lose the sculpt.
  if (!options.recordPath.empty() && !options.meshPath.empty() &&
      scene::SameOutputFile(options.recordPath, options.meshPath)) {
    return options.recordPath + ": --record names the mesh file itself";
  }
  if (!options.recordPath.empty() && !options.outPath.empty() &&
      scene::SameOutputFile(options.recordPath, options.outPath)) {
    return options.recordPath + ": --record and --out name the same file";
  }
  return "";
}

// The budget is read from m_options because the parameter has already been moved from, so
// m_options must stay declared before m_history.
ViewLogic::ViewLogic(ViewOptions options)
    : m_options(std::move(options)), m_history(runtime::StrokeHistoryOptions{m_options.historyBudgetBytes}) {}

ViewLogic::~ViewLogic() {
  if (m_recorder) m_recorder->Detach();
  // The history may share arrays with the tool: it goes before the plug-in does.
  m_history.Clear();
  // Goes after the recorder is detached and the history cleared, since both work with the session
  // it holds.
  m_startup.reset();
  if (m_started) {
    // Done only if Start got as far as resetting the host, so an object that was never started
    // leaves the shared host alone.
    XSI::host::SetLogListener({});
    XSI::host::GetScene().Clear();
  }
}

void ViewLogic::Start() {
  // Start-up map: host reset and log echo, the shared start-up (mesh, plug-in, scene, camera,
  // tool), its warnings, the recording.
  XSI::host::ResetHost();
  // Set before the start-up that may throw, so the destructor still removes the listener and
  // clears the scene after a failure.
  m_started = true;
  // Installed before the start-up below, so that its log lines are echoed too.
  if (m_options.logEcho) XSI::host::SetLogListener(m_options.logEcho);
  runtime::StartupOptions startup;
  startup.pluginPath = m_options.pluginPath;
  startup.meshPath = m_options.meshPath;
  startup.width = m_options.width;
  startup.height = m_options.height;
  try {
    m_startup = std::make_unique<runtime::HostStartup>(startup);
  } catch (const runtime::StartupError& e) {
    throw ViewStartError(e.what());
  }
  // An explicit output path wins over the mesh's own. With neither, as for the built-in icosphere,
  // the path stays empty and Save asks for a name.
  m_savePath = m_options.outPath.empty() ? m_options.meshPath : m_options.outPath;
  MeshReplaced();
}

// Returns false only when a requested recording could not be written. The script is saved before
// the recorder is detached, and the session ends last.
bool ViewLogic::Shutdown() {
  // A stroke still held ends here, so the tool and the recording see its release.
  if (m_owner != PointerOwner::None) {
    InputEvent release;
    release.kind = InputEvent::Kind::Release;
    // HandleRelease ignores a button other than the one holding the pointer, so the made-up
    // release names that one, at the last known position.
    release.button = m_ownerButton;
    release.x = m_lastX;
    release.y = m_lastY;
    HandleRelease(release);
  }
  bool ok = true;
  if (!m_options.recordPath.empty() && m_recorder) ok = SaveSessionScript(m_options.recordPath);
  if (m_recorder) m_recorder->Detach();
  if (m_startup) Session().End();
  return ok;
}

// Resets what belonged to the previous mesh and starts a new recording. Start and OpenNow both
// finish here, once m_startup holds the new mesh.
void ViewLogic::MeshReplaced() {
  m_history.Clear();
  m_menu = ContextMenu{};
  // A drag in progress (a navigation, say) ends with the mesh it was on.
  if (Navigating()) SetNavigating(false);
  m_owner = PointerOwner::None;
  m_pointerInView = false;
  m_sampleFresh = false;
  m_meshName = m_startup->Object() ? m_startup->Object()->name : std::string();
  m_dirty = false;
  m_strokes = 0;
  for (const std::string& warning : m_startup->Warnings()) Log(warning, XSI::siWarningMsg);
  StartRecording();
  m_redraw = true;
}

void ViewLogic::StartRecording() {
  // A recording replays on the mesh it began on: a newly opened mesh starts a new one.
  if (m_recorder) m_recorder->Detach();
  // The earlier recorder is destroyed here with its recording, so the script written on quitting
  // covers only the time since the last mesh was opened.
  m_recorder = std::make_unique<runtime::ScriptRecorder>();
  m_recorder->Attach(Session());
}

// Dereferences m_startup without a check, so it may be called only after Start has succeeded.
runtime::ViewCamera& ViewLogic::Camera() { return m_startup->Camera(); }
const runtime::ViewCamera& ViewLogic::Camera() const { return m_startup->Camera(); }

std::size_t ViewLogic::PointCount() const {
  return m_startup && m_startup->Mesh() ? m_startup->Mesh()->PointCount() : 0;
}

std::string ViewLogic::ToolDescription() const {
  if (!m_startup) return std::string();
  // The tool's description comes as lines (its name, then what each button does): one line here.
  std::string text = m_startup->Session().Requests().toolDescription;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at)) {
    // The search resumes at the replacement, which holds no newline, so the loop ends.
    // "Brush\nLeft: dab" becomes "Brush / Left: dab".
    text.replace(at, 1, " / ");
  }
  return text;
}

bool ViewLogic::Navigating() const {
  return m_owner == PointerOwner::Orbit || m_owner == PointerOwner::Pan || m_owner == PointerOwner::Dolly;
}

std::string ViewLogic::WindowTitle() const {
  return "dabwright-view - " + m_meshName + (m_dirty ? " *" : "");
}

// Reads and clears the flag in one step: several changes between two calls cost a single redraw,
// and a second call straight after returns false.
bool ViewLogic::TakeRedraw() {
  const bool redraw = m_redraw;
  m_redraw = false;
  return redraw;
}

void ViewLogic::Log(const std::string& text, XSI::siSeverityType severity) {
  XSI::Application().LogMessage(XSI::CString::FromUtf8(text), severity);
}

// Logs the message and also keeps it in m_errorMessage. Failures that go only through Log, such as
// a refused undo, leave that text as it was.
void ViewLogic::ShowError(const std::string& message) {
  Log(message, XSI::siErrorMsg);
  m_errorMessage = message;
  m_redraw = true;
}

// Passes the event to its handler and then asks for a redraw whatever the event did. Releases go
// without the capture state, so a drag begun in the view also ends when the button comes up over a
// panel.
void ViewLogic::Handle(const InputEvent& event, const UiCapture& capture) {
  using Kind = InputEvent::Kind;
  switch (event.kind) {
    case Kind::Move:
      HandlePointerMove(event, capture);
      break;
    case Kind::Press:
      HandlePress(event, capture);
      break;
    case Kind::Release:
      HandleRelease(event);
      break;
    case Kind::Scroll:
      HandleScroll(event, capture);
      break;
    case Kind::KeyDown:
      HandleKeyDown(event, capture);
      break;
    case Kind::KeyUp:
      HandleKeyUp(event, capture);
      break;
    case Kind::Leave:
      m_pointerInView = false;
      break;
    case Kind::Enter:
      // MouseEnter goes with the first event that reaches the tool.
      break;
    case Kind::Focus:
      m_windowFocused = event.focused;
      break;
    case Kind::Drop:
      if (!event.paths.empty()) {
        if (event.paths.size() > 1)
          Log("dropped " + std::to_string(event.paths.size()) + " files; opening the first");
        RequestOpen(event.paths.front());
      }
      break;
    case Kind::Resize:
      // A zero size, as a minimised window can report, is ignored: panning divides by the camera's
      // height. An unchanged size is skipped so that no needless camera change is recorded.
      if (event.width > 0 && event.height > 0 &&
          (event.width != Camera().Width() || event.height != Camera().Height())) {
        Camera().Resize(event.width, event.height);
        CameraChanged();
      }
      break;
    case Kind::Close:
      RequestQuit();
      break;
  }
  m_redraw = true;
}

// Asks the session for a mouse-enter once per visit. Leaving the window, moving over a panel or
// closing the menu clears the flag, so the next event for the tool asks again.
void ViewLogic::EnterViewIfAway() {
  if (m_pointerInView) return;
  m_pointerInView = true;
  m_sampleFresh = false;
  if (m_startup) Session().RequireMouseEnter();
}

// Makes sure the tool has seen a move at the pixel about to be pressed. After a move to (100, 50),
// a press there sends nothing more; a different pixel, a drag, a camera change or an undo in
// between makes it send one first.
void ViewLogic::SampleBeforePress(int x, int y) {
  if (m_sampleFresh && m_sampleX == x && m_sampleY == y) return;
  Session().MouseMove(x, y);
  m_sampleFresh = true;
  m_sampleX = x;
  m_sampleY = y;
}

// A tool call can end the session. The pointer is then let go, so the next press is not refused
// for a tool that has stopped.
void ViewLogic::AfterToolCall() {
  if (m_startup && !Session().IsRunning() && m_owner == PointerOwner::Tool) m_owner = PointerOwner::None;
}

void ViewLogic::HandlePointerMove(const InputEvent& event, const UiCapture& capture) {
  // Taken before the last position is overwritten. HandlePress stores the position too, so the
  // first step of a camera drag is measured from the press.
  const double dx = event.x - m_lastX;
  const double dy = event.y - m_lastY;
  m_lastX = event.x;
  m_lastY = event.y;
  switch (m_owner) {
    case PointerOwner::Orbit:
    case PointerOwner::Pan:
    case PointerOwner::Dolly:
      Navigate(m_owner, dx, dy);
      return;
    case PointerOwner::Panel:
      return;
    case PointerOwner::Tool: {
      // Drags while the context menu is up belong to the menu.
      if (m_menu.open || !ToolRunning()) return;
      const runtime::Modifiers modifiers{event.modifiers.shift, event.modifiers.control};
      const bool plainLeft = m_ownerButton == PointerButton::Left && !modifiers.shift && !modifiers.control;
      const XSI::CStatus status = Session().MouseDrag(Pixel(event.x), Pixel(event.y), modifiers);
      // Only drags with the left button and no Shift or Control are timed, so other drags do not
      // disturb the figure.
      if (plainLeft && status.Succeeded()) m_lastDragSeconds = Session().LastCallSeconds();
      // A plain drag samples where it is, on the shape its own dab then changes.
      m_sampleFresh = false;
      AfterToolCall();
      return;
    }
    case PointerOwner::None:
      break;
  }
  // Reached only when nothing holds the pointer. Over a panel or an open menu the pointer counts
  // as away, so coming back makes the tool enter the view again.
  if (capture.pointer || m_menu.open) {
    m_pointerInView = false;
    return;
  }
  if (!ToolRunning()) return;
  EnterViewIfAway();
  Session().MouseMove(Pixel(event.x), Pixel(event.y));
  m_sampleFresh = true;
  m_sampleX = Pixel(event.x);
  m_sampleY = Pixel(event.y);
}

// Decides who owns the pointer until the matching release. Panels come first, then the camera
// (middle pans, Alt with left orbits, Alt with right dollies), and what remains goes to the tool
// if it is running.
void ViewLogic::HandlePress(const InputEvent& event, const UiCapture& capture) {
  m_lastX = event.x;
  m_lastY = event.y;
  if (m_owner != PointerOwner::None) return;  // one button at a time holds the pointer
  if (capture.pointer || m_menu.open) {
    // The panel keeps the pointer until release, so a drag that starts on a slider and slides off
    // it does not begin to sculpt.
    m_owner = PointerOwner::Panel;
    m_ownerButton = event.button;
    m_pointerInView = false;
    return;
  }
  const bool alt = event.modifiers.alt;
  if (event.button == PointerButton::Middle) {
    m_owner = PointerOwner::Pan;
  } else if (alt && event.button == PointerButton::Left) {
    m_owner = PointerOwner::Orbit;
  } else if (alt && event.button == PointerButton::Right) {
    m_owner = PointerOwner::Dolly;
  }
  if (m_owner != PointerOwner::None) {
    m_ownerButton = event.button;
    SetNavigating(true);
    return;
  }
  if (!ToolRunning()) return;

  m_owner = PointerOwner::Tool;
  m_ownerButton = event.button;
  EnterViewIfAway();
  const runtime::Modifiers modifiers{event.modifiers.shift, event.modifiers.control};
  if (event.button == PointerButton::Left) {
    SampleBeforePress(Pixel(event.x), Pixel(event.y));
    // The sampling move is itself a tool call and may end the tool, in which case no stroke must
    // be opened.
    if (!ToolRunning()) {
      m_owner = PointerOwner::None;
      return;
    }
    // Opened before MouseDown so that the first dab already belongs to the stroke and is undone
    // with it.
    m_history.BeginStroke();
    // The press dabs and moves the shape under the sample.
    m_sampleFresh = false;
  }
  // Cleared before the press reaches the tool, so the menu is open afterwards only if the session
  // reports one.
  m_menu = ContextMenu{};
  Session().MouseDown(ToolButton(event.button), Pixel(event.x), Pixel(event.y), modifiers);
  if (!Session().OpenMenu().empty()) {
    m_menu.open = true;
    m_menu.x = event.x;
    m_menu.y = event.y;
    m_menu.entries = Session().OpenMenu();
  }
  AfterToolCall();
}

void ViewLogic::HandleRelease(const InputEvent& event) {
  m_lastX = event.x;
  m_lastY = event.y;
  if (m_owner == PointerOwner::None || event.button != m_ownerButton) return;
  const PointerOwner owner = m_owner;
  // Let go before the branches below, so each way out leaves the pointer free. A release after a
  // panel press does nothing more.
  m_owner = PointerOwner::None;
  if (owner == PointerOwner::Orbit || owner == PointerOwner::Pan || owner == PointerOwner::Dolly) {
    SetNavigating(false);
    return;
  }
  if (owner != PointerOwner::Tool) return;
  // Comes before EndStroke, so whatever the tool still changes on release is part of the same undo
  // step.
  if (ToolRunning()) Session().MouseUp(Pixel(event.x), Pixel(event.y));
  if (event.button != PointerButton::Left) return;
  // When the history keeps no step, neither the stroke count nor the unsaved mark changes.
  if (m_history.EndStroke()) {
    ++m_strokes;
    m_dirty = true;
    Log("stroke " + std::to_string(m_strokes) + " kept for undo (history: " +
            std::to_string(m_history.UndoCount()) + " steps, " + KiB(m_history.MemoryBytes()) + ")",
        XSI::siVerboseMsg);
  }
}

void ViewLogic::HandleScroll(const InputEvent& event, const UiCapture& capture) {
  if (capture.pointer || m_menu.open || m_owner != PointerOwner::None) return;
  if (!std::isfinite(event.scroll) || event.scroll == 0.0) return;
  runtime::CameraPose pose = Camera().Pose();
  // The radius of a sphere that just fills the view's height at this distance; dividing by 360
  // both halves the angle and converts it to radians. At distance 20 with a 60 degree view it is
  // 20 * sin(30) = 10, so one scroll event can land between 0.5 and 10000.
  const double radius = std::max(1e-9, pose.distance * std::sin(pose.verticalFovDegrees * kPi / 360.0));
  pose.distance =
      std::clamp(pose.distance * std::pow(kDollyPerNotch, event.scroll), radius * 0.05, radius * 1000.0);
  Camera().SetPose(pose);
  CameraChanged();
}

void ViewLogic::SetNavigating(bool navigating) {
  if (m_startup) Session().EventState().navigating = navigating;
  m_redraw = true;
}

void ViewLogic::Navigate(PointerOwner mode, double dx, double dy) {
  // A drag without movement must not reach CameraChanged, which would note it in the recording.
  if (!std::isfinite(dx) || !std::isfinite(dy) || (dx == 0.0 && dy == 0.0)) return;
  runtime::ViewCamera& camera = Camera();
  runtime::CameraPose pose = camera.Pose();
  switch (mode) {
    case PointerOwner::Orbit:
      // Keeps the azimuth between -360 and 360 however long the person goes on turning.
      pose.azimuthDegrees = std::fmod(pose.azimuthDegrees - dx * kOrbitDegreesPerPixel, 360.0);
      pose.elevationDegrees =
          std::clamp(pose.elevationDegrees + dy * kOrbitDegreesPerPixel, -kMaxElevation, kMaxElevation);
      break;
    case PointerOwner::Pan: {
      // The target moves so that the point under the pointer stays under it.
      const double worldPerPixel =
          2.0 * pose.distance * std::tan(pose.verticalFovDegrees * kPi / 360.0) / camera.Height();
      // At distance 20, with a 90 degree view 800 pixels high, a pixel spans 2 * 20 * 1 / 800 =
      // 0.05 units. Dragging 10 pixels right therefore moves the target 0.5 to the left; y grows
      // downwards, so dragging down moves it up.
      pose.target = pose.target - camera.Right() * (dx * worldPerPixel) + camera.Up() * (dy * worldPerPixel);
      break;
    }
    case PointerOwner::Dolly:
      // Ten pixels count as one scroll notch, and dragging up works like a positive scroll. The
      // lower limit keeps the distance above zero.
      pose.distance = std::max(pose.distance * std::pow(kDollyPerNotch, -dy / 10.0), 1e-6);
      break;
    default:
      return;
  }
  camera.SetPose(pose);
  CameraChanged();
}

// Has to follow each change of pose or size: it fits the clipping planes to the scene, makes the
// last sample stale and notes the camera in the recording. An empty scene keeps the planes it had.
void ViewLogic::CameraChanged() {
  m_sampleFresh = false;
  runtime::ViewCamera& camera = Camera();
  scene::Vec3 centre;
  double radius = 1.0;
  if (XSI::host::GetScene().BoundingSphere(centre, radius)) {
    runtime::CameraPose pose = camera.Pose();
    const double depth = scene::Dot(centre - camera.Eye(), camera.Forward());
    // With the centre 30 ahead and a radius of 10, the planes lie at 19 and 41. With the eye
    // inside the sphere, at depth 5, the near plane would be -6, so it becomes a tiny share of the
    // far plane, 16 * 1e-5, and stays positive.
    const double farPlane = std::max(depth + radius * kClipMargin, pose.distance * 1e-3);
    const double nearPlane = std::max(depth - radius * kClipMargin, farPlane * 1e-5);
    pose.nearPlane = nearPlane;
    // Keeps the planes apart for a small, distant mesh: at depth 1000 and radius 1, near is 998.9
    // and far goes from 1001.1 to 1997.8.
    pose.farPlane = std::max(farPlane, nearPlane * 2.0);
    camera.SetPose(pose);
  }
  if (m_recorder) m_recorder->NoteCamera();
  m_redraw = true;
}

void ViewLogic::FrameMesh() {
  runtime::ViewCamera& camera = Camera();
  const double azimuth = camera.AzimuthDegrees();
  const double elevation = camera.ElevationDegrees();
  m_startup->Reframe();
  // Framing keeps the direction the person looks from.
  camera.SetOrbit(azimuth, elevation);
  // Called last, so that the planes and the recording take the final direction and not the one
  // Reframe left.
  CameraChanged();
}

// Offers a key to the open menu, then to the shortcuts, then to the tool. Shortcuts work while a
// panel has the keyboard, as long as no text is being typed; the tool gets keys only when nothing
// else claims them.
void ViewLogic::HandleKeyDown(const InputEvent& event, const UiCapture& capture) {
  if (capture.textInput) return;  // typing into a path field
  if (event.key == kKeyEscape && m_menu.open) {
    CloseMenu();
    return;
  }
  if (HandleShortcut(event.key, event.modifiers)) return;
  if (capture.keyboard || !m_windowFocused || m_menu.open || !ToolRunning()) return;
  Session().KeyDown(event.key);
  AfterToolCall();
}

void ViewLogic::HandleKeyUp(const InputEvent& event, const UiCapture& capture) {
  if (capture.textInput || capture.keyboard || !m_windowFocused || m_menu.open || !ToolRunning()) return;
  // The keys the host keeps never reach the tool, released or pressed.
  const KeyModifiers& m = event.modifiers;
  const unsigned key = event.key;
  // A shortcut added to HandleShortcut needs its key here as well, or the tool would see a release
  // without the press.
  const bool host = (m.control && (key == 'Z' || key == 'Y' || key == 'O' || key == 'S' || key == 'Q')) ||
                    (!m.control && !m.alt && (key == 'F' || key == 'B' || key == kKeyF1)) ||
                    (m.shift && key == kKeySlash);
  if (host) return;
  Session().KeyUp(key);
  AfterToolCall();
}

// Returns true when the key is used up, even if the command had nothing to do, as with B while the
// tool runs. False lets HandleKeyDown offer the key to the tool.
bool ViewLogic::HandleShortcut(unsigned key, const KeyModifiers& m) {
  if (m.control && !m.alt) {
    switch (key) {
      case 'Z':
        m.shift ? Redo() : Undo();
        return true;
      case 'Y':
        Redo();
        return true;
      case 'O':
        AskPath(PathPrompt::Open);
        return true;
      case 'S':
        if (m.shift) {
          AskPath(PathPrompt::SaveAs);
        } else {
          Save();
        }
        return true;
      case 'Q':
        RequestQuit();
        return true;
      default:
        return false;
    }
  }
  if (m.alt) return false;
  // Tested before Shift is turned away below, because typing a question mark takes Shift and the
  // slash key.
  if (key == kKeyF1 || (m.shift && key == kKeySlash)) {
    ToggleHelp();
    return true;
  }
  if (m.shift) return false;
  if (key == 'F') {
    FrameMesh();
    return true;
  }
  if (key == 'B') {
    if (!ToolRunning()) StartTool();
    return true;
  }
  return false;
}

// Refused while a left stroke is held, since its step in the history is still open. On success the
// tool is made to enter the view again, and only then is the undo noted, so a replay holds no undo
// that did nothing.
bool ViewLogic::Undo() {
  if (m_owner == PointerOwner::Tool && m_ownerButton == PointerButton::Left) {
    Log("undo: finish the stroke first", XSI::siWarningMsg);
    return false;
  }
  if (!m_history.Undo(&Session())) {
    Log("undo: nothing to undo", XSI::siWarningMsg);
    return false;
  }
  // The tool re-reads the shape at its next pointer event, before it can dab on it.
  Session().RequireMouseEnter();
  m_sampleFresh = false;
  if (m_recorder) m_recorder->NoteUndo();
  // Set even when the undo leads back to the saved shape, as the saved state is not compared.
  m_dirty = true;
  m_redraw = true;
  Log("undo (" + std::to_string(m_history.UndoCount()) + " left, " + std::to_string(m_history.RedoCount()) +
      " to redo)");
  return true;
}

// Follows the same path as Undo, with the same refusal during a stroke and the same fresh
// mouse-enter afterwards.
bool ViewLogic::Redo() {
  if (m_owner == PointerOwner::Tool && m_ownerButton == PointerButton::Left) {
    Log("redo: finish the stroke first", XSI::siWarningMsg);
    return false;
  }
  if (!m_history.Redo(&Session())) {
    Log("redo: nothing to redo", XSI::siWarningMsg);
    return false;
  }
  Session().RequireMouseEnter();
  m_sampleFresh = false;
  if (m_recorder) m_recorder->NoteRedo();
  m_dirty = true;
  m_redraw = true;
  Log("redo (" + std::to_string(m_history.UndoCount()) + " to undo, " +
      std::to_string(m_history.RedoCount()) + " left)");
  return true;
}

// Returns false both when the tool is already running and when it fails to start; only the failure
// is logged.
bool ViewLogic::StartTool() {
  if (!m_startup || ToolRunning()) return false;
  try {
    m_startup->StartTool();
  } catch (const runtime::StartupError& e) {
    Log(e.what(), XSI::siErrorMsg);
    return false;
  }
  m_pointerInView = false;
  m_redraw = true;
  Log(m_startup->ToolName() + " started on " + m_meshName);
  return true;
}

bool ViewLogic::ChooseMenuEntry(const std::string& chosen) {
  // The label may be one of the menu's own entries, which closing the menu destroys.
  const std::string label = chosen;
  if (!m_menu.open || !ToolRunning()) {
    m_menu = ContextMenu{};
    return false;
  }
  // Closed before the session acts on the choice, so the menu is gone even if the entry ends the
  // tool or is not found.
  m_menu = ContextMenu{};
  Log("context menu: chose " + label, XSI::siVerboseMsg);
  const bool found = Session().ChooseMenuEntry(label);
  if (!found) Log("the context menu has no entry \"" + label + "\"", XSI::siWarningMsg);
  // The pointer comes back from the menu into the view.
  m_pointerInView = false;
  if (!Session().IsRunning()) {
    m_owner = PointerOwner::None;
    Log(m_startup->ToolName() + " ended; press B or Start Tool to start it again");
  }
  m_redraw = true;
  return found;
}

void ViewLogic::CloseMenu() {
  if (!m_menu.open) return;
  m_menu = ContextMenu{};
  m_pointerInView = false;
  m_redraw = true;
}

// With unsaved changes the path is parked for Confirm and false is returned, which here means "not
// yet" and not "failed".
bool ViewLogic::RequestOpen(const std::string& path) {
  if (m_dirty) {
    m_pending = PendingAction::Open;
    m_pendingPath = path;
    m_redraw = true;
    return false;
  }
  return OpenNow(path);
}

// Opens without asking about unsaved changes; RequestOpen and Confirm settle that first. Returns
// true whenever the mesh was replaced, even if the tool did not start on it.
bool ViewLogic::OpenNow(const std::string& path) {
  if (m_owner == PointerOwner::Tool) {
    Log("open: finish the stroke first", XSI::siWarningMsg);
    return false;
  }
  try {
    m_startup->OpenMesh(path);  // keeps the current mesh when the file cannot be loaded
  } catch (const runtime::StartupError& e) {
    if (e.Failure() != runtime::StartupFailure::ToolStart) {
      ShowError(e.what());
      return false;
    }
    // The mesh is open; only the tool did not start again on it (it can be started later).
    m_savePath = path;
    MeshReplaced();
    ShowError(e.what());
    return true;
  } catch (const std::exception& e) {
    ShowError(path + ": " + e.what());
    return false;
  }
  // From here on Save writes to the opened file, even when an output path was given at start-up.
  m_savePath = path;
  MeshReplaced();
  Log("opened " + path + " (" + std::to_string(PointCount()) + " points)");
  return true;
}

void ViewLogic::RequestQuit() {
  if (m_dirty) {
    m_pending = PendingAction::Quit;
    m_redraw = true;
    return;
  }
  m_quit = true;
}

// Also returns false when it only asks for a name, since nothing has been written yet.
bool ViewLogic::Save() {
  if (m_savePath.empty()) {
    AskPath(PathPrompt::SaveAs);
    return false;
  }
  return SaveAs(m_savePath);
}

bool ViewLogic::SaveAs(const std::string& path) {
  if (!m_startup || !m_startup->Mesh()) return false;
  if (path.empty()) {
    ShowError("save: no file name given");
    return false;
  }
  try {
    // Written back through the file the mesh came from: only what the sculpt moved changes.
    for (const std::string& warning :
         scene::WriteObj(*m_startup->Mesh(), path, m_startup->MeshSource().get())) {
      Log(warning, XSI::siWarningMsg);
    }
  } catch (const std::exception& e) {
    ShowError(e.what());
    return false;
  }
  // Reached only after the write succeeded: a failed save keeps the old path and the unsaved mark.
  m_savePath = path;
  m_dirty = false;
  Log("saved " + path + " (" + std::to_string(PointCount()) + " points)");
  m_redraw = true;
  return true;
}

// Leaves the unsaved mark alone, because the script is no copy of the mesh.
bool ViewLogic::SaveSessionScript(const std::string& path) {
  if (!m_recorder) return false;
  try {
    m_recorder->Save(path);
  } catch (const std::exception& e) {
    ShowError(e.what());
    return false;
  }
  Log("wrote the session script " + path);
  return true;
}

void ViewLogic::Confirm(ConfirmChoice choice) {
  const PendingAction action = m_pending;
  m_pending = PendingAction::None;
  m_redraw = true;
  if (action == PendingAction::None || choice == ConfirmChoice::Cancel) return;
  // This also covers a mesh without a file name: Save asks for one and returns false, so the quit
  // or open is dropped and has to be requested again.
  if (choice == ConfirmChoice::Save && !Save()) return;  // nothing is lost when saving fails
  if (action == PendingAction::Quit) {
    m_quit = true;
    return;
  }
  m_dirty = false;
  OpenNow(m_pendingPath);
}

void ViewLogic::AskPath(PathPrompt prompt) {
  m_prompt = prompt;
  m_redraw = true;
}

void ViewLogic::AnswerPrompt(const std::string& path) {
  const PathPrompt prompt = m_prompt;
  // Cleared before the answer is used, so the prompt closes in each case; an empty path cancels
  // it.
  m_prompt = PathPrompt::None;
  if (path.empty()) return;
  switch (prompt) {
    case PathPrompt::Open:
      RequestOpen(path);
      break;
    case PathPrompt::SaveAs:
      SaveAs(path);
      break;
    case PathPrompt::SaveScript:
      SaveSessionScript(path);
      break;
    case PathPrompt::None:
      break;
  }
}

}  // namespace dabwright_view
