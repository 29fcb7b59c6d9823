// A library that looks like a plug-in but lacks XSIUnloadPlugin: the loader must refuse it.
#include "plugin/export.h"
#include "xsi_sdk.h"

DABWRIGHT_EXPORT XSI::CStatus XSILoadPlugin(XSI::PluginRegistrar& registrar) {
  registrar.PutName(L"Broken Plugin");
  registrar.RegisterTool(L"Broken");
  return XSI::CStatus::OK;
}
