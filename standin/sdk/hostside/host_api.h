// The host side of the SDK: what the stand-in runtime and the tests use to drive the one host
// state of the process (scene, log, commands) and the contexts handed to a plug-in.
// Plug-ins never include this header.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scene.h"
#include "xsi_sdk.h"

namespace XSI {
namespace host {

// One line of the host log.
struct LogEntry {
  siSeverityType severity = siInfoMsg;
  std::string text;  // UTF-8
};

// The scene every SDK call sees.
SICPPSDKDECL scene::Scene& GetScene();

// Brings the host back to its starting state: empty scene, empty log, the built-in commands only,
// no listener. For tests and for front ends that load a new scene.
SICPPSDKDECL void ResetHost();

SICPPSDKDECL const std::vector<LogEntry>& GetLog();
SICPPSDKDECL void ClearLog();
// Called for each line as it is logged (after it is stored); an empty function removes it.
SICPPSDKDECL void SetLogListener(std::function<void(const LogEntry&)> listener);

using CommandFunction = std::function<CStatus(const CValueArray& args, CValue& returnValue)>;
// Adds or replaces a named command. "SetSelFilter" (one text argument) is built in.
SICPPSDKDECL void RegisterCommand(const std::string& name, CommandFunction function);

// The state of the current input event, as a ToolContext reports it.
struct ToolEventState {
  LONG x = 0;
  LONG y = 0;
  bool leftButton = false;
  bool middleButton = false;
  bool rightButton = false;
  bool shift = false;
  bool control = false;
  ULONG shortcutKey = 0;
  bool activeView = true;
  bool navigating = false;
};

// What a tool asks of its view; the runtime implements it. Default bodies do nothing.
class ToolViewHooks {
 public:
  virtual ~ToolViewHooks() = default;
  // The world-space ray through view pixel (x, y); false when the view cannot tell.
  virtual bool GetWorldRay(LONG x, LONG y, CLine& out) { (void)x; (void)y; (void)out; return false; }
  virtual void Redraw(bool allViews) { (void)allViews; }
  virtual void SetCursor(siToolCursor cursor) { (void)cursor; }
  virtual void SetToolDescription(const CString& description) { (void)description; }
  virtual void ShowContextMenu(LONG x, LONG y, siAlignment horizontal, siAlignment vertical) {
    (void)x; (void)y; (void)horizontal; (void)vertical;
  }
  virtual void ExitTool() {}
};

// A new tool context with empty user data. hooks may be null (every request then does nothing).
SICPPSDKDECL CRef CreateToolContext(std::shared_ptr<ToolViewHooks> hooks);
// The event state a context reports; the runtime sets it before each callback. Null for a
// reference that is not a context.
SICPPSDKDECL ToolEventState* GetEventState(const CRef& context);
// Sets the source a context reports (the menu for a MenuInit call); an empty ref clears it.
SICPPSDKDECL void SetContextSource(const CRef& context, const CRef& source);

// One entry of a context menu as the tool filled it.
struct MenuEntry {
  bool separator = false;
  std::string label;
  std::string callback;
  bool checked = false;
};

SICPPSDKDECL CRef CreateMenu();
// The entries of a menu made by CreateMenu, in order; empty for any other reference.
SICPPSDKDECL std::vector<MenuEntry> GetMenuEntries(const CRef& menu);

// A reference to a scene object, as a selection item is.
SICPPSDKDECL CRef MakeObjectRef(const std::shared_ptr<scene::SceneObject>& object);

}  // namespace host
}  // namespace XSI
