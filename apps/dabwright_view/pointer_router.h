// PointerRouter: where each window event goes, without any window system inside.
//
// The front end queues its window events and, once the user-interface layer has decided what it
// holds for this frame, hands each one over together with that decision (UiCapture). From there:
//   route   pointer events over a panel stay there; the rest reach the view
//   view    Alt+left orbits, middle (with or without Alt) pans, the wheel dollies, F frames:
//           the host's navigation, never sent to the tool (its event state reads navigating)
//   tool    other presses, drags, releases and moves go to the tool session in framebuffer
//           pixels; a left press to its release is one stroke of the document's bracket
//   keys    keys the host keeps never reach the tool; any other goes to it while the view has
//           the keyboard
// The host's shortcuts themselves are commands, which ViewLogic runs before a key gets here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host_api.h"
#include "tool_session.h"
#include "view_camera.h"
#include "view_document.h"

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
constexpr unsigned kKeyNumpad0 = 96;  // the number pad's digits follow

// The view keys, where sculpt programs put them on the number pad (the number row works too):
// 1 front, 3 right, 7 top, and with Ctrl the opposite side; empty for any other key.
std::optional<runtime::StandardView> ViewKey(unsigned key, bool control);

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
  bool menuOpen = false;   // a panel's menu (not a dialog) is open, whether or not it is under the pointer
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

// Who holds the pointer from a press to its release.
enum class PointerOwner { None, Tool, Orbit, Pan, Dolly, Panel };

// The context menu as the window shows it.
struct ContextMenu {
  bool open = false;
  double x = 0.0;  // where it opens: the pointer at the right press, framebuffer pixels
  double y = 0.0;
  std::vector<XSI::host::MenuEntry> entries;  // in the tool's order
};

class PointerRouter {
 public:
  // Degrees of orbit per pixel of pointer travel.
  static constexpr double kOrbitDegreesPerPixel = 0.4;
  // The camera's distance shrinks by this factor per wheel notch away from the user, towards the
  // surface under the pointer (the point at the target's depth where there is none).
  static constexpr double kDollyPerNotch = 0.85;

  // Routes to the document's tool and brackets strokes through it; follows its changes once
  // Follow(change) is hooked to its change listener (ViewLogic does that).
  explicit PointerRouter(ViewDocument& document) : m_document(document) {}
  PointerRouter(const PointerRouter&) = delete;
  PointerRouter& operator=(const PointerRouter&) = delete;

  // Routes one pointer, scroll, key, focus, enter/leave or resize event with what the
  // user-interface layer holds this frame (drops and the close button are commands: ViewLogic).
  void Handle(const InputEvent& event, const UiCapture& capture = {});
  // Ends whatever holds the pointer as its release would, where the pointer was last: a stroke
  // reaches its end (the tool gets the release), a navigation stops.
  void EndHeldPointer();

  // Navigation dispatch from commands: frames the mesh exactly as the start-up does (from the
  // front, the same camera).
  void FrameMesh();
  // Looks from a standard view's side at the same target from the same distance.
  void ShowView(runtime::StandardView view);
  // Chooses a context-menu entry by label and closes the menu; false when there is no such entry.
  bool ChooseMenuEntry(const std::string& label);
  void CloseMenu();
  // True once after Escape closed the panels' menus (the menu bar's, say): the panels close them
  // now. A panel menu left open would own the next press in the view.
  bool TakePanelMenuClose();

  // What the document changed under the pointer.
  void Follow(DocumentChange change);

  const ContextMenu& Menu() const { return m_menu; }
  bool Navigating() const;
  PointerOwner Owner() const { return m_owner; }
  // Seconds inside the plug-in for the last plain left drag step; 0 before the first.
  double LastDragSeconds() const { return m_lastDragSeconds; }

 private:
  void HandlePointerMove(const InputEvent& event, const UiCapture& capture);
  void HandlePress(const InputEvent& event, const UiCapture& capture);
  void HandleRelease(const InputEvent& event);
  void HandleScroll(const InputEvent& event, const UiCapture& capture);
  void HandleKeyDown(const InputEvent& event, const UiCapture& capture);
  void HandleKeyUp(const InputEvent& event, const UiCapture& capture);
  void Navigate(PointerOwner mode, double dx, double dy);
  void SetNavigating(bool navigating);
  // Keeps the mesh between the clipping planes after the camera moved, notes the change, and
  // lets the tool sample again where the pointer is (at the end of a navigation drag).
  void CameraChanged();
  // The view changed under a pointer that did not move: the tool gets a move where it is, so its
  // overlay and sample follow the view (the recording holds the move, so a replay does the same).
  void ResampleAtPointer();
  // The pointer is about to reach the tool: MouseEnter first when it was away from the view.
  void EnterViewIfAway();
  // Moves the tool's pointer to (x, y) first when its last sample is elsewhere or stale, as the
  // pointer's own motion would have: a press then dabs where the pointer is, on what is shown.
  void SampleBeforePress(int x, int y);
  void AfterToolCall();
  runtime::ToolSession& Session() { return m_document.Session(); }
  bool ToolRunning() const { return m_document.ToolRunning(); }

  ViewDocument& m_document;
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
  bool m_closePanelMenus = false;
  // The camera moved during the navigation drag under way.
  bool m_cameraMovedInDrag = false;
  // Escape closed a menu: its release is the host's too.
  bool m_escapeKept = false;
  double m_lastDragSeconds = 0.0;
  // What an orbit turns about: the surface point under the press, or the target.
  scene::Vec3 m_orbitPivot{0, 0, 0};
};

}  // namespace dabwright_view
