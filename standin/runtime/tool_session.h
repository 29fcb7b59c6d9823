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
};

class ToolSession {
 public:
  // A session of tool toolName from a loaded plug-in, in a view with that camera. Not started.
  ToolSession(PluginLibrary& plugin, const std::string& toolName, const ViewCamera& camera);
  // Ends the tool if it is running.
  ~ToolSession();

  // Init, Setup, Activate (binding to the current selection). Returns Init's status.
  XSI::CStatus Start();
  // Deactivate, Cleanup, Term; does nothing when not running.
  void End();
  bool IsRunning() const { return m_running; }

  // Pointer events in view pixels. The first pointer event of a session sends MouseEnter first.
  XSI::CStatus MouseMove(int x, int y);
  XSI::CStatus MouseDown(MouseButton button, int x, int y, Modifiers modifiers = {});
  XSI::CStatus MouseDrag(int x, int y, Modifiers modifiers = {});
  // The released button still reads as down during MouseUp.
  XSI::CStatus MouseUp(int x, int y);
  XSI::CStatus KeyDown(unsigned code);
  XSI::CStatus KeyUp(unsigned code);
  // Calls Draw (view active, not navigating unless set) into the current GL context.
  XSI::CStatus Draw();

  // The menu the tool filled at its last ShowContextMenu; empty when none is open.
  const std::vector<XSI::host::MenuEntry>& OpenMenu() const { return m_menu; }
  // Chooses the open menu's entry with that label and calls the callback it names; an entry
  // naming a callback the plug-in does not export logs one warning. False when no such entry.
  bool ChooseMenuEntry(const std::string& label);

  // Calls any exported callback of the tool by event name with this session's context; Fail when
  // the plug-in does not export it.
  XSI::CStatus Call(const std::string& event);

  ViewCamera& Camera() { return m_camera; }
  const ViewRequests& Requests() const { return m_requests; }
  // Called on every Redraw the tool asks for.
  void SetRedrawListener(std::function<void()> listener) { m_redrawListener = std::move(listener); }
  XSI::host::ToolEventState& EventState();
  const XSI::CRef& Context() const { return m_context; }
  // The user data the context holds (the tool's state pointer).
  void* UserDataPointer() const;

 private:
  class Hooks;
  PluginLibrary& m_plugin;
  std::string m_toolName;
  ViewCamera m_camera;
  std::shared_ptr<Hooks> m_hooks;
  XSI::CRef m_context;
  bool m_running = false;
  bool m_entered = false;
  std::vector<XSI::host::MenuEntry> m_menu;
  ViewRequests m_requests;
  std::function<void()> m_redrawListener;
};

}  // namespace runtime
