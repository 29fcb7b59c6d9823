// ToolSession: one running instance of a plug-in's tool in a view, driven by pointer and key events.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_api.h"
#include "plugin_library.h"
#include "view_camera.h"

namespace runtime {

enum class MouseButton { Left, Middle, Right };

struct Modifiers {
  bool shift = false;
  bool control = false;
};

// What the tool asked of its view, for the front end.
struct ViewRequests {
  int redraws = 0;
  bool cursorSet = false;
  XSI::siToolCursor cursor = XSI::siArrowCursor;
  std::string toolDescription;
  bool exitRequested = false;
  int contextMenus = 0;
};

// An event as it is delivered to the tool, for a listener that records them.
struct ToolInput {
  enum class Kind { Enter, Move, Press, Drag, Release, KeyDown, KeyUp, MenuChoice };
  Kind kind = Kind::Move;
  int x = 0;  // pointer events
  int y = 0;
  MouseButton button = MouseButton::Left;  // Press
  Modifiers modifiers;                     // Press, Drag
  unsigned key = 0;                        // KeyDown, KeyUp
  std::string label;                       // MenuChoice
};

class ToolSession {
 public:
  // A session of tool toolName from a loaded plug-in, in a view with that camera. Not started.
  // The plug-in must outlive the session or be unloaded first (which ends the session).
  ToolSession(PluginLibrary& plugin, const std::string& toolName, const ViewCamera& camera);
  // Ends the tool if it is running.
  ~ToolSession();
  ToolSession(const ToolSession&) = delete;
  ToolSession& operator=(const ToolSession&) = delete;

  // Init, Setup, Activate (binding to the current selection). Returns OK when each exported one
  // of them succeeded. Otherwise the status of the first that failed, whose export name goes to
  // failedCallback (when given), and the session is not running: after a failed Init nothing
  // more is called; after a failed Setup or Activate the tool is ended as usual (Deactivate,
  // Cleanup, Term), so a tool that could not start keeps nothing. Fail when already running or
  // when the plug-in was unloaded.
  XSI::CStatus Start(std::string* failedCallback = nullptr);
  // Deactivate, Cleanup, Term; does nothing when not running. Called from inside a callback of
  // this session, it ends the tool once that callback returns.
  void End();
  bool IsRunning() const { return m_running; }

  // Pointer events in view pixels. The first pointer event of a session sends MouseEnter first.
  // Each returns the tool's status; Fail when the session is not running or the plug-in does
  // not export the callback.
  XSI::CStatus MouseMove(int x, int y);
  XSI::CStatus MouseDown(MouseButton button, int x, int y, Modifiers modifiers = {});
  XSI::CStatus MouseDrag(int x, int y, Modifiers modifiers = {});
  // The released button still reads as down during MouseUp; every button is up afterwards.
  XSI::CStatus MouseUp(int x, int y);
  // Key events; the code reads as the shortcut key during the callback only.
  XSI::CStatus KeyDown(unsigned code);
  XSI::CStatus KeyUp(unsigned code);
  // Calls Draw (view active, not navigating unless set through EventState()) into the current
  // GL context.
  XSI::CStatus Draw();

  // The menu the tool filled at its last ShowContextMenu; empty when none is open (the next
  // press, a choice or the end of the tool closes it).
  const std::vector<XSI::host::MenuEntry>& OpenMenu() const { return m_menu; }
  // Chooses the open menu's entry with that label and calls the callback it names; an entry
  // naming a callback the plug-in does not export logs one warning. False when no such entry
  // (separators have no label). The menu is closed afterwards either way.
  bool ChooseMenuEntry(const std::string& label);

  // Calls any exported callback of the tool by event name with this session's context, whether
  // or not the session is running (Init and Term get the context's CRef); Fail when the plug-in
  // does not export it.
  XSI::CStatus Call(const std::string& event);

  // The next pointer event sends MouseEnter first, as when the pointer comes back into the view:
  // the way to make the tool see geometry the host changed (an undo, for instance).
  void RequireMouseEnter() { m_entered = false; }
  // Called just before each event is delivered to the tool (MouseEnter, pointer, key and menu
  // choice events); an empty function removes it.
  void SetInputListener(std::function<void(const ToolInput&)> listener) {
    m_inputListener = std::move(listener);
  }

  ViewCamera& Camera() { return m_camera; }
  const ViewRequests& Requests() const { return m_requests; }
  // Called once after each callback in which the tool asked for one or more redraws, when the
  // callback has returned (so a listener may call Draw).
  void SetRedrawListener(std::function<void()> listener) { m_redrawListener = std::move(listener); }
  XSI::host::ToolEventState& EventState();
  const XSI::CRef& Context() const { return m_context; }
  // The user data the context holds (the tool's state pointer).
  void* UserDataPointer() const;
  // Seconds spent inside the plug-in by the last top-level callback (the redraw listener excluded).
  double LastCallSeconds() const { return m_lastCallSeconds; }
  // How many of the tool's callbacks this session called returned a failure status (or threw).
  int FailedCallbacks() const { return m_failedCallbacks; }

 private:
  class Hooks;
  friend class PluginLibrary;
  // The plug-in is about to close: end the tool and stop calling into it.
  void PluginUnloading();
  // Calls a ToolContext callback found by exported name; Fail when absent.
  XSI::CStatus Dispatch(const std::string& exportName);
  XSI::CStatus DispatchLifetime(const std::string& event);
  // Runs what the tool asked for during the callback that just returned.
  void AfterCallback();
  void EnsureEntered();
  // Sets the pointer (and, when given, the modifiers) for a pointer event and sends MouseEnter
  // first if due; false when the tool is not running (or MouseEnter ended it).
  bool BeginPointerEvent(int x, int y, const Modifiers* modifiers);
  void ShowMenu(XSI::LONG x, XSI::LONG y);
  void Notify(const ToolInput& input);
  void NotifyPointer(ToolInput::Kind kind, int x, int y, MouseButton button, Modifiers modifiers);

  PluginLibrary& m_plugin;
  std::string m_toolName;
  ViewCamera m_camera;
  std::shared_ptr<Hooks> m_hooks;
  XSI::CRef m_context;
  bool m_running = false;
  bool m_entered = false;
  bool m_detached = false;
  bool m_exitPending = false;
  bool m_redrawPending = false;
  int m_depth = 0;
  double m_lastCallSeconds = 0.0;
  int m_failedCallbacks = 0;
  std::vector<XSI::host::MenuEntry> m_menu;
  ViewRequests m_requests;
  std::function<void()> m_redrawListener;
  std::function<void(const ToolInput&)> m_inputListener;
};

}  // namespace runtime
