/*
 * Turns window input into camera moves and tool calls. One owner at a time holds the pointer: a
 * press picks the panel, a navigation or the tool, later moves go to that owner, and releasing the
 * same button ends it. Camera changes made here pass through CameraChanged, which refits the clip
 * planes and lets the tool sample again. Two flags tell what the tool needs before its next call:
 * whether the pointer is in the view, and whether the last sampled pixel still matches the current
 * shape and camera. A call into the tool can end it, hence the repeated ToolRunning tests.
 */
#include "pointer_router.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "scene.h"
#include "vec3.h"

namespace dabwright_view {
namespace {

using scene::kPi;
// Degrees. Orbiting stops short of straight up or down: a drag that would reach 95 stays at 89.
constexpr double kMaxElevation = 89.0;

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
  // Clamping would let a NaN through, and lround has no defined result for one. The clamp below
  // keeps the value within int; 12.5 becomes 13.
  if (!std::isfinite(value)) return 0;
  return static_cast<int>(std::lround(std::clamp(value, -1e6, 1e6)));
}

}  // namespace

// Control picks the opposite side: 1 is the front, Control+1 the back. HandleKeyUp uses the same
// table, testing only whether there is a result, to tell which keys the host keeps.
std::optional<runtime::StandardView> ViewKey(unsigned key, bool control) {
  using runtime::StandardView;
  switch (key) {
    case '1':
    case kKeyNumpad0 + 1:
      return control ? StandardView::Back : StandardView::Front;
    case '3':
    case kKeyNumpad0 + 3:
      return control ? StandardView::Left : StandardView::Right;
    case '7':
    case kKeyNumpad0 + 7:
      return control ? StandardView::Bottom : StandardView::Top;
    default:
      return std::nullopt;
  }
}

void PointerRouter::Handle(const InputEvent& event, const UiCapture& capture) {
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
      // The next event that goes to the tool then calls EnterViewIfAway, which asks for a new
      // MouseEnter.
      m_pointerInView = false;
      break;
    case Kind::Enter:
      // MouseEnter goes with the first event that reaches the tool.
      break;
    case Kind::Focus:
      m_windowFocused = event.focused;
      break;
    case Kind::Resize:
      // A zero size is ignored, which keeps the camera's height usable as a divisor in Navigate.
      // An unchanged size is skipped so that it causes no needless resampling.
      if (event.width > 0 && event.height > 0 &&
          (event.width != m_document.Camera().Width() || event.height != m_document.Camera().Height())) {
        m_document.Camera().Resize(event.width, event.height);
        CameraChanged();
      }
      break;
    case Kind::Drop:
    case Kind::Close:
      break;
  }
  // Requested for every event, including those that no handler acted on.
  m_document.RequestRedraw();
}

// Drops whatever state the change has made stale. A restored shape only spoils the sample: the
// pixel may be the same, but the surface under it is not.
void PointerRouter::Follow(DocumentChange change) {
  switch (change) {
    case DocumentChange::MeshReplaced:
      m_menu = ContextMenu{};
      // A drag in progress (a navigation, say) ends with the mesh it was on.
      if (Navigating()) SetNavigating(false);
      m_owner = PointerOwner::None;
      m_cameraMovedInDrag = false;
      m_pointerInView = false;
      m_sampleFresh = false;
      break;
    case DocumentChange::ToolStarted:
      m_pointerInView = false;
      break;
    case DocumentChange::ShapeRestored:
      m_sampleFresh = false;
      break;
  }
}

// Ends a held press as if the person had let go at the last known position. Using the owner's own
// button gets the made-up event past the button test in HandleRelease. Does nothing when no button
// is held.
void PointerRouter::EndHeldPointer() {
  if (m_owner == PointerOwner::None) return;
  InputEvent release;
  release.kind = InputEvent::Kind::Release;
  release.button = m_ownerButton;
  release.x = m_lastX;
  release.y = m_lastY;
  HandleRelease(release);
}

// Call this before sending the tool a move or press. It marks the sample stale, so a caller that
// samples must set the flag again afterwards, as HandlePointerMove does.
void PointerRouter::EnterViewIfAway() {
  if (m_pointerInView) return;
  m_pointerInView = true;
  m_sampleFresh = false;
  Session().RequireMouseEnter();
}

void PointerRouter::SampleBeforePress(int x, int y) {
  // After a hover at pixel 200,150 a press there sends no extra move, while a press at 201,150
  // sends one first.
  if (m_sampleFresh && m_sampleX == x && m_sampleY == y) return;
  Session().MouseMove(x, y);
  m_sampleFresh = true;
  m_sampleX = x;
  m_sampleY = y;
}

// Follows calls into the tool. If the tool has ended, the pointer and the bracket are let go here,
// and the button release that comes later finds no owner and is ignored.
void PointerRouter::AfterToolCall() {
  m_document.NoteToolCall();
  if (ToolRunning()) return;
  // The tool ended inside the call: a stroke it held is over.
  if (m_owner == PointerOwner::Tool) m_owner = PointerOwner::None;
  m_document.Bracket().Release();
}

void PointerRouter::HandlePointerMove(const InputEvent& event, const UiCapture& capture) {
  // Taken before the last position is overwritten, which happens whoever owns the pointer, so that
  // a later drag or resample starts from the true position.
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
    // A drag begun on a panel stays with the panel, even when it slides over the mesh.
    case PointerOwner::Panel:
      return;
    case PointerOwner::Tool: {
      // Drags while the context menu is up belong to the menu.
      if (m_menu.open || !ToolRunning()) return;
      const runtime::Modifiers modifiers{event.modifiers.shift, event.modifiers.control};
      const bool dabs = m_document.Bracket().DragDabs(modifiers);
      const XSI::CStatus status = Session().MouseDrag(Pixel(event.x), Pixel(event.y), modifiers);
      // Only a drag that dabbed and succeeded updates the time; others leave the previous figure.
      if (dabs && status.Succeeded()) m_lastDragSeconds = Session().LastCallSeconds();
      // A plain drag samples where it is, on the shape its own dab then changes.
      m_sampleFresh = false;
      AfterToolCall();
      return;
    }
    case PointerOwner::None:
      break;
  }
  // Over a panel or menu the pointer counts as away, so the tool gets a new MouseEnter when it
  // comes back.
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
  AfterToolCall();
}

void PointerRouter::HandlePress(const InputEvent& event, const UiCapture& capture) {
  m_lastX = event.x;
  m_lastY = event.y;
  if (m_owner != PointerOwner::None) return;  // one button at a time holds the pointer
  // Tested before the navigation buttons, so a middle or Alt press on a panel does not move the
  // camera.
  if (capture.pointer || m_menu.open) {
    m_owner = PointerOwner::Panel;
    m_ownerButton = event.button;
    m_pointerInView = false;
    return;
  }
  const bool alt = event.modifiers.alt;
  // Middle pans with or without Alt; left and right navigate only with Alt and otherwise go to the
  // tool. Navigation is settled before ToolRunning is tested, so the camera works with no tool
  // running.
  if (event.button == PointerButton::Middle) {
    m_owner = PointerOwner::Pan;
  } else if (alt && event.button == PointerButton::Left) {
    m_owner = PointerOwner::Orbit;
  } else if (alt && event.button == PointerButton::Right) {
    m_owner = PointerOwner::Dolly;
  }
  if (m_owner == PointerOwner::Orbit) {
    // The surface the person pressed on stays put as the view turns about it.
    const std::optional<scene::Vec3> surface =
        runtime::SurfacePointAt(m_document.Camera(), XSI::host::GetScene(), event.x, event.y);
    // Off the mesh there is no surface point, and the view turns about the camera's target.
    m_orbitPivot = surface ? *surface : m_document.Camera().Target();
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
    // The sampling move may itself have ended the tool, and then there is nothing to press.
    if (!ToolRunning()) {
      m_owner = PointerOwner::None;
      return;
    }
    m_document.Bracket().Press(runtime::MouseButton::Left, modifiers);
    // The press dabs and moves the shape under the sample.
    m_sampleFresh = false;
  }
  m_menu = ContextMenu{};
  Session().MouseDown(ToolButton(event.button), Pixel(event.x), Pixel(event.y), modifiers);
  // The press may have opened a menu, which is shown where the press was. The tool still owns the
  // pointer, so the matching release reaches it even with the menu up.
  if (!Session().OpenMenu().empty()) {
    m_menu.open = true;
    m_menu.x = event.x;
    m_menu.y = event.y;
    m_menu.entries = Session().OpenMenu();
  }
  AfterToolCall();
}

void PointerRouter::HandleRelease(const InputEvent& event) {
  m_lastX = event.x;
  m_lastY = event.y;
  // Releasing a button other than the one that began the hold changes nothing but the last
  // position.
  if (m_owner == PointerOwner::None || event.button != m_ownerButton) return;
  const PointerOwner owner = m_owner;
  // Cleared before the resampling below, which refuses to run while anything owns the pointer.
  m_owner = PointerOwner::None;
  if (owner == PointerOwner::Orbit || owner == PointerOwner::Pan || owner == PointerOwner::Dolly) {
    SetNavigating(false);
    if (m_cameraMovedInDrag) ResampleAtPointer();
    m_cameraMovedInDrag = false;
    return;
  }
  if (owner != PointerOwner::Tool) return;
  if (ToolRunning()) Session().MouseUp(Pixel(event.x), Pixel(event.y));
  if (event.button == PointerButton::Left) m_document.Bracket().Release();
  AfterToolCall();
}

void PointerRouter::HandleScroll(const InputEvent& event, const UiCapture& capture) {
  if (capture.pointer || m_menu.open || m_owner != PointerOwner::None) return;
  m_lastX = event.x;
  m_lastY = event.y;
  if (!std::isfinite(event.scroll) || event.scroll == 0.0) return;
  runtime::ViewCamera& camera = m_document.Camera();
  const std::optional<scene::Vec3> surface =
      runtime::SurfacePointAt(camera, XSI::host::GetScene(), event.x, event.y);
  const scene::Vec3 towards = surface ? *surface : runtime::PointAtTargetDepth(camera, event.x, event.y);
  // Notches multiply, so one event of two notches zooms as far as two events of one.
  double factor = std::pow(kDollyPerNotch, event.scroll);
  // Never so far that the mesh is a dot, nor so near that the next notch stands still.
  scene::Vec3 centre;
  double radius = 1.0;
  if (XSI::host::GetScene().BoundingSphere(centre, radius)) {
    // The limit applies to the resulting distance and is then turned back into a factor. With
    // radius 10 the distance stays within 0.001 to 10,000: from 9,000, a factor of 1.2 would give
    // 10,800, so it is cut to about 1.11.
    factor = std::clamp(camera.Distance() * factor, radius * 1e-4, radius * 1e3) / camera.Distance();
  }
  camera.ZoomTowards(towards, factor);
  CameraChanged();
}

bool PointerRouter::Navigating() const {
  return m_owner == PointerOwner::Orbit || m_owner == PointerOwner::Pan || m_owner == PointerOwner::Dolly;
}

void PointerRouter::SetNavigating(bool navigating) {
  Session().EventState().navigating = navigating;
  m_document.RequestRedraw();
}

void PointerRouter::Navigate(PointerOwner mode, double dx, double dy) {
  if (!std::isfinite(dx) || !std::isfinite(dy) || (dx == 0.0 && dy == 0.0)) return;
  runtime::ViewCamera& camera = m_document.Camera();
  runtime::CameraPose pose = camera.Pose();
  switch (mode) {
    case PointerOwner::Orbit:
      // The remainder keeps the azimuth from growing without bound over many turns: 365 becomes 5.
      camera.OrbitAbout(
          m_orbitPivot, std::fmod(pose.azimuthDegrees - dx * kOrbitDegreesPerPixel, 360.0),
          std::clamp(pose.elevationDegrees + dy * kOrbitDegreesPerPixel, -kMaxElevation, kMaxElevation));
      CameraChanged();
      return;
    case PointerOwner::Pan: {
      // The target moves so that the point under the pointer stays under it.
      const double worldPerPixel =
          2.0 * pose.distance * std::tan(pose.verticalFovDegrees * kPi / 360.0) / camera.Height();
      pose.target = pose.target - camera.Right() * (dx * worldPerPixel) + camera.Up() * (dy * worldPerPixel);
      break;
    }
    case PointerOwner::Dolly:
      camera.ZoomTowards(camera.Target(), runtime::DollyFactor(dy, camera.Height()));
      CameraChanged();
      return;
    default:
      return;
  }
  // Only panning gets here. Orbit and dolly change the camera directly and return, since writing
  // back this earlier copy of the pose would undo them.
  camera.SetPose(pose);
  CameraChanged();
}

// Call after any change to the camera. The sample goes stale because the same pixel now looks at
// another point.
void PointerRouter::CameraChanged() {
  m_sampleFresh = false;
  runtime::ViewCamera& camera = m_document.Camera();
  scene::Vec3 centre;
  double radius = 1.0;
  // The planes as framing places them, so that F gives exactly the start-up camera.
  if (XSI::host::GetScene().BoundingSphere(centre, radius)) camera.FitClipPlanes(centre, radius);
  m_document.NoteCamera();
  m_document.RequestRedraw();
  if (Navigating()) {
    m_cameraMovedInDrag = true;  // the tool samples once, when the drag ends
  } else {
    ResampleAtPointer();
  }
}

void PointerRouter::ResampleAtPointer() {
  if (m_owner != PointerOwner::None || m_menu.open || !m_pointerInView || !ToolRunning()) return;
  const int x = Pixel(m_lastX);
  const int y = Pixel(m_lastY);
  // Valid pixels run from 0 to one less than the size, so x = 1280 is already outside a view 1280
  // wide.
  if (x < 0 || y < 0 || x >= m_document.Camera().Width() || y >= m_document.Camera().Height()) return;
  Session().MouseMove(x, y);
  m_sampleFresh = true;
  m_sampleX = x;
  m_sampleY = y;
  AfterToolCall();
}

void PointerRouter::FrameMesh() {
  m_document.Startup().Reframe();
  CameraChanged();
}

void PointerRouter::ShowView(runtime::StandardView view) {
  double azimuth = 0.0;
  double elevation = 0.0;
  runtime::StandardViewAngles(view, azimuth, elevation);
  m_document.Camera().SetOrbit(azimuth, elevation);
  CameraChanged();
}

void PointerRouter::HandleKeyDown(const InputEvent& event, const UiCapture& capture) {
  if (capture.textInput) return;  // typing into a path field
  if (event.key == kKeyEscape && (m_menu.open || capture.menuOpen)) {
    // The open menu belongs to the panels, so closing it is left as a request that
    // TakePanelMenuClose hands over.
    if (!m_menu.open) m_closePanelMenus = true;
    CloseMenu();
    m_escapeKept = true;
    return;
  }
  if (capture.keyboard || !m_windowFocused || m_menu.open || !ToolRunning()) return;
  Session().KeyDown(event.key);
  AfterToolCall();
}

void PointerRouter::HandleKeyUp(const InputEvent& event, const UiCapture& capture) {
  // Swallows the release of an Escape that closed a menu. It comes before the other tests so that
  // the flag is cleared even when the panels hold the keyboard.
  if (event.key == kKeyEscape && m_escapeKept) {
    m_escapeKept = false;
    return;
  }
  if (capture.textInput || capture.keyboard || !m_windowFocused || m_menu.open || !ToolRunning()) return;
  // The keys the host keeps never reach the tool, released or pressed.
  const KeyModifiers& m = event.modifiers;
  const unsigned key = event.key;
  // Releasing Z with Control held stops here, while Z alone goes on to the tool; F and B are kept
  // unless Control or Alt is down.
  const bool host = (m.control && (key == 'Z' || key == 'Y' || key == 'O' || key == 'S' || key == 'Q')) ||
                    (!m.control && !m.alt && (key == 'F' || key == 'B' || key == kKeyF1)) ||
                    (m.shift && key == kKeySlash) || (!m.alt && !m.shift && ViewKey(key, m.control));
  if (host) return;
  Session().KeyUp(key);
  AfterToolCall();
}

// Returns true only if the session had the entry. The menu is closed before the call, and with no
// menu open or no tool running the choice is dropped.
bool PointerRouter::ChooseMenuEntry(const std::string& chosen) {
  // The label may be one of the menu's own entries, which closing the menu destroys.
  const std::string label = chosen;
  if (!m_menu.open || !ToolRunning()) {
    m_menu = ContextMenu{};
    return false;
  }
  m_menu = ContextMenu{};
  LogLine("context menu: chose " + label, XSI::siVerboseMsg);
  const bool found = Session().ChooseMenuEntry(label);
  if (!found) LogLine("the context menu has no entry \"" + label + "\"", XSI::siWarningMsg);
  // The pointer comes back from the menu into the view.
  m_pointerInView = false;
  AfterToolCall();
  if (!ToolRunning()) {
    // AfterToolCall clears only a hold by the tool; this also ends one by the panel, such as the
    // click that made the choice.
    m_owner = PointerOwner::None;
    LogLine(m_document.Startup().ToolName() + " ended; press B or Start Tool to start it again");
  }
  m_document.RequestRedraw();
  return found;
}

// Reading the request clears it, so each one is acted on once.
bool PointerRouter::TakePanelMenuClose() {
  const bool close = m_closePanelMenus;
  m_closePanelMenus = false;
  return close;
}

void PointerRouter::CloseMenu() {
  if (!m_menu.open) return;
  m_menu = ContextMenu{};
  m_pointerInView = false;
  m_document.RequestRedraw();
}

}  // namespace dabwright_view
