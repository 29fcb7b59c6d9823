// A library that looks like a plug-in but lacks XSIUnloadPlugin: the loader must refuse it.
#include "xsi_sdk.h"

extern "C" __attribute__((visibility("default"))) XSI::CStatus XSILoadPlugin(
    XSI::PluginRegistrar& registrar) {
  registrar.PutName(L"Broken Plugin");
  registrar.RegisterTool(L"Broken");
  return XSI::CStatus::OK;
}
