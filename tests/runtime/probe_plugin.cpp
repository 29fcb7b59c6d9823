// A plug-in whose tool "Probe" exports every event a host knows and logs each call with the event
// state it saw, so tests can check what the runtime delivers and in which order.
//   MouseMove asks for a redraw; a right press opens the context menu; key 27 (Escape) and the
//   menu entry "Leave" ask the host to end the tool. The menu entry "Missing" names a callback
//   that is not exported. Setup and Activate fail when the first selected object is named
//   "fail_Setup" or "fail_Activate", as a tool does that cannot start; MouseDrag fails on one
//   named "fail_MouseDrag", as a tool does that runs out of memory in every dab.
#include <cstdio>
#include <string>

#include "plugin/export.h"
#include "xsi_sdk.h"

#define PROBE_EXPORT DABWRIGHT_EXPORT

namespace {

void Log(const std::string& text) {
  XSI::Application().LogMessage(XSI::CString::FromUtf8(text), XSI::siInfoMsg);
}

bool HasState(const XSI::Context& context) { return static_cast<void*>(context.GetUserData()) != nullptr; }

// "<event> x=.. y=.. L=. M=. R=. shift=. ctrl=. key=.."
std::string Describe(const char* event, const XSI::ToolContext& context) {
  XSI::LONG x = 0;
  XSI::LONG y = 0;
  context.GetMousePosition(x, y);
  char text[200];
  std::snprintf(text, sizeof text, "%s x=%d y=%d L=%d M=%d R=%d shift=%d ctrl=%d key=%u", event,
                static_cast<int>(x), static_cast<int>(y), context.IsLeftButtonDown(),
                context.IsMiddleButtonDown(), context.IsRightButtonDown(), context.IsShiftKeyDown(),
                context.IsControlKeyDown(), static_cast<unsigned>(context.GetShortcutKey()));
  return text;
}

XSI::CStatus LogEvent(const char* event, XSI::ToolContext& context) {
  if (!HasState(context)) return XSI::CStatus::Fail;
  Log(Describe(event, context));
  return XSI::CStatus::OK;
}

// True when the first selected object is named "fail_<event>".
bool Refuses(const char* event) {
  const XSI::CRefArray selected = XSI::Application().GetSelection().GetArray();
  if (selected.GetCount() == 0) return false;
  return XSI::X3DObject(selected[0]).GetName().GetUtf8() == std::string("fail_") + event;
}

}  // namespace

PROBE_EXPORT XSI::CStatus XSILoadPlugin(XSI::PluginRegistrar& registrar) {
  registrar.PutAuthor(L"Runtime tests");
  registrar.PutName(L"Probe Plugin");
  registrar.PutVersion(1, 0);
  registrar.RegisterTool(L"Probe");
  return XSI::CStatus::OK;
}

PROBE_EXPORT XSI::CStatus XSIUnloadPlugin(XSI::PluginRegistrar&) { return XSI::CStatus::OK; }

PROBE_EXPORT XSI::CStatus Probe_Init(XSI::CRef& ref) {
  XSI::ToolContext context(ref);
  context.PutUserData(XSI::CValue(static_cast<void*>(new int(1))));
  Log("Init");
  return XSI::CStatus::OK;
}

PROBE_EXPORT XSI::CStatus Probe_Term(XSI::CRef& ref) {
  XSI::ToolContext context(ref);
  int* state = static_cast<int*>(static_cast<void*>(context.GetUserData()));
  if (!state) return XSI::CStatus::Fail;
  delete state;
  context.PutUserData(XSI::CValue(static_cast<void*>(nullptr)));
  Log("Term");
  return XSI::CStatus::OK;
}

PROBE_EXPORT XSI::CStatus Probe_Setup(XSI::ToolContext& context) {
  context.SetCursor(XSI::siBrushCursor);
  context.SetToolDescription(L"Probe\nLeft-button");
  const XSI::CStatus logged = LogEvent("Setup", context);
  return Refuses("Setup") ? XSI::CStatus::Fail : logged;
}
PROBE_EXPORT XSI::CStatus Probe_Activate(XSI::ToolContext& context) {
  const XSI::CStatus logged = LogEvent("Activate", context);
  return Refuses("Activate") ? XSI::CStatus::Fail : logged;
}
PROBE_EXPORT XSI::CStatus Probe_MouseEnter(XSI::ToolContext& context) {
  return LogEvent("MouseEnter", context);
}
PROBE_EXPORT XSI::CStatus Probe_MouseLeave(XSI::ToolContext& context) {
  return LogEvent("MouseLeave", context);
}

PROBE_EXPORT XSI::CStatus Probe_MouseMove(XSI::ToolContext& context) {
  const XSI::CStatus status = LogEvent("MouseMove", context);
  context.Redraw(false);
  return status;
}

PROBE_EXPORT XSI::CStatus Probe_MouseDown(XSI::ToolContext& context) {
  const XSI::CStatus status = LogEvent("MouseDown", context);
  if (context.IsRightButtonDown()) {
    XSI::LONG x = 0;
    XSI::LONG y = 0;
    context.GetMousePosition(x, y);
    context.ShowContextMenu(x, y, XSI::siAlignDefault, XSI::siAlignDefault);
    return XSI::CStatus::False;
  }
  return status;
}

// Logs the world ray too, at full precision, so tests can compare it with the camera's.
PROBE_EXPORT XSI::CStatus Probe_MouseDrag(XSI::ToolContext& context) {
  const XSI::CStatus status = LogEvent("MouseDrag", context);
  XSI::LONG x = 0;
  XSI::LONG y = 0;
  context.GetMousePosition(x, y);
  XSI::CLine ray;
  context.GetWorldRay(x, y, ray);
  char text[300];
  std::snprintf(text, sizeof text, "ray %.17g %.17g %.17g %.17g %.17g %.17g", ray.GetPosition().GetX(),
                ray.GetPosition().GetY(), ray.GetPosition().GetZ(), ray.GetDirection().GetX(),
                ray.GetDirection().GetY(), ray.GetDirection().GetZ());
  Log(text);
  return Refuses("MouseDrag") ? XSI::CStatus::Fail : status;
}

PROBE_EXPORT XSI::CStatus Probe_MouseUp(XSI::ToolContext& context) { return LogEvent("MouseUp", context); }

PROBE_EXPORT XSI::CStatus Probe_Draw(XSI::ToolContext& context) {
  if (!HasState(context)) return XSI::CStatus::Fail;
  Log(std::string("Draw active=") + (context.IsActiveView() ? "1" : "0") +
      " navigating=" + (context.IsNavigating() ? "1" : "0"));
  return XSI::CStatus::OK;
}

PROBE_EXPORT XSI::CStatus Probe_MenuInit(XSI::ToolContext& context) {
  if (!HasState(context)) return XSI::CStatus::Fail;
  XSI::Menu menu(context.GetSource());
  Log(std::string("MenuInit source=") + (menu.IsValid() ? "menu" : "none"));
  XSI::MenuItem item;
  menu.AddCallbackItem(L"Pick", L"Probe_Pick", item);
  item.PutChecked(true);
  menu.AddSeparatorItem();
  menu.AddCallbackItem(L"Missing", L"Probe_Missing", item);
  menu.AddCallbackItem(L"Leave", L"Probe_Leave", item);
  return XSI::CStatus::OK;
}

PROBE_EXPORT XSI::CStatus Probe_Pick(XSI::ToolContext& context) {
  if (!HasState(context)) return XSI::CStatus::Fail;
  Log("Pick");
  return XSI::CStatus::OK;
}

PROBE_EXPORT XSI::CStatus Probe_Leave(XSI::ToolContext& context) {
  if (!HasState(context)) return XSI::CStatus::Fail;
  Log("Leave");
  context.ExitTool();
  return XSI::CStatus::OK;
}

PROBE_EXPORT XSI::CStatus Probe_KeyDown(XSI::ToolContext& context) {
  const XSI::CStatus status = LogEvent("KeyDown", context);
  if (context.GetShortcutKey() == 27) context.ExitTool();
  return status;
}
PROBE_EXPORT XSI::CStatus Probe_KeyUp(XSI::ToolContext& context) { return LogEvent("KeyUp", context); }
PROBE_EXPORT XSI::CStatus Probe_Deactivate(XSI::ToolContext& context) {
  return LogEvent("Deactivate", context);
}
PROBE_EXPORT XSI::CStatus Probe_Cleanup(XSI::ToolContext& context) { return LogEvent("Cleanup", context); }
