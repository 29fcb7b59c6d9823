// The smallest useful plug-in: one tool "Mini" with Init, Term and MouseMove only, so a host must
// skip every other callback. Each callback logs its name; MouseMove also logs the pointer.
#include <string>

#include "plugin/export.h"
#include "xsi_sdk.h"

#define MINI_EXPORT DABWRIGHT_EXPORT

namespace {

int g_instanceCount = 0;

void Log(const XSI::CString& text) { XSI::Application().LogMessage(text, XSI::siInfoMsg); }

}  // namespace

MINI_EXPORT XSI::CStatus XSILoadPlugin(XSI::PluginRegistrar& registrar) {
  registrar.PutAuthor(L"Runtime tests");
  registrar.PutName(L"Mini Plugin");
  registrar.PutVersion(2, 3);
  registrar.RegisterTool(L"Mini");
  return XSI::CStatus::OK;
}

MINI_EXPORT XSI::CStatus XSIUnloadPlugin(XSI::PluginRegistrar& registrar) {
  Log(registrar.GetName() + L" unloaded");
  return XSI::CStatus::OK;
}

// Each instance gets its own number in the user data, so tests can tell instances apart.
MINI_EXPORT XSI::CStatus Mini_Init(XSI::CRef& ref) {
  XSI::ToolContext context(ref);
  int* number = new int(++g_instanceCount);
  context.PutUserData(XSI::CValue(static_cast<void*>(number)));
  Log(XSI::CString(L"Mini_Init " + std::to_wstring(*number)));
  return XSI::CStatus::OK;
}

MINI_EXPORT XSI::CStatus Mini_Term(XSI::CRef& ref) {
  XSI::ToolContext context(ref);
  int* number = static_cast<int*>(static_cast<void*>(context.GetUserData()));
  if (!number) return XSI::CStatus::Fail;
  Log(XSI::CString(L"Mini_Term " + std::to_wstring(*number)));
  delete number;
  context.PutUserData(XSI::CValue(static_cast<void*>(nullptr)));
  return XSI::CStatus::OK;
}

MINI_EXPORT XSI::CStatus Mini_MouseMove(XSI::ToolContext& context) {
  int* number = static_cast<int*>(static_cast<void*>(context.GetUserData()));
  if (!number) return XSI::CStatus::Fail;
  XSI::LONG x = 0;
  XSI::LONG y = 0;
  context.GetMousePosition(x, y);
  Log(XSI::CString(L"Mini_MouseMove " + std::to_wstring(*number) + L" " + std::to_wstring(x) + L"," +
                   std::to_wstring(y)));
  return XSI::CStatus::OK;
}
