// The plug-in's exported entry points: registration, unloading, and every tool callback.
//
// Each export is written out by hand so the exported names are exactly the ones the host looks
// up. A callback finds the tool's BrushState in the context's user data and hands it to its
// handler; no exception ever crosses back into the host.
#include <exception>
#include <memory>
#include <new>

#include "host/host.h"
#include "input/interaction.h"
#include "instance/brush_state.h"
#include "overlay/brush_overlay.h"
#include "plugin/export.h"

#ifndef DABWRIGHT_AUTHOR
#define DABWRIGHT_AUTHOR "Dabwright developers"
#endif

namespace dabwright {
namespace {

// The author text is a build setting given as a narrow literal; joined to L"" it is wide.
const wchar_t kAuthor[] = L"" DABWRIGHT_AUTHOR;

BrushState* StateOf(const XSI::Context& ctxt) { return static_cast<BrushState*>(UserPointer(ctxt)); }

// Logs one error line for an exception stopped at the plug-in's edge. Logging itself may fail
// (out of memory); then the line is lost rather than thrown into the host.
void LogUnexpected(const wchar_t* callbackName, const char* what) noexcept {
  try {
    XSI::CString line(callbackName);
    line += L": unexpected error: ";
    line += TextFromUtf8(what != nullptr ? what : "unknown");
    XSI::Application().LogMessage(line, kErrorSeverity);
  } catch (...) {
  }
}

// The one guard of every export: runs body and returns its status; an exception is logged as
// one line naming the export and gives Fail, so none ever crosses into the host.
template <class Body>
XSI::CStatus Guarded(const wchar_t* callbackName, Body body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    LogUnexpected(callbackName, e.what());
  } catch (...) {
    LogUnexpected(callbackName, nullptr);
  }
  return kFail;
}

// The common shape: no state gives Fail; otherwise the handler's status.
template <class ContextT, class Handler>
XSI::CStatus Dispatch(const wchar_t* callbackName, ContextT& ctxt, Handler handler) noexcept {
  return Guarded(callbackName, [&]() -> XSI::CStatus {
    BrushState* state = StateOf(ctxt);
    if (state == nullptr) return kFail;
    return handler(*state, ctxt);
  });
}

XSI::CStatus NoAction(BrushState& /*state*/, XSI::ToolContext& /*ctxt*/) { return kOk; }

}  // namespace
}  // namespace dabwright

using dabwright::BrushState;
using dabwright::Dispatch;
using dabwright::Guarded;
using dabwright::StateOf;
using dabwright::kFail;
using dabwright::kOk;

// Names the plug-in and registers its one tool.
DABWRIGHT_EXPORT XSI::CStatus XSILoadPlugin(XSI::PluginRegistrar& in_reg) {
  return Guarded(L"XSILoadPlugin", [&]() -> XSI::CStatus {
    in_reg.PutAuthor(dabwright::kAuthor);
    in_reg.PutName(L"Dabwright Plugin");
    in_reg.PutVersion(1, 0);
    in_reg.RegisterTool(L"Dabwright");
    return kOk;
  });
}

// Logs "<plug-in name> has been unloaded." at verbose severity.
DABWRIGHT_EXPORT XSI::CStatus XSIUnloadPlugin(XSI::PluginRegistrar& in_reg) {
  return Guarded(L"XSIUnloadPlugin", [&]() -> XSI::CStatus {
    XSI::Application().LogMessage(in_reg.GetName() + L" has been unloaded.", dabwright::kVerboseSeverity);
    return kOk;
  });
}

// Creates the tool instance's BrushState and stores it in the context's user data; a state
// already there is destroyed once the new one is stored. Fail when the record cannot be created
// or the reference is not a context.
DABWRIGHT_EXPORT XSI::CStatus Dabwright_Init(XSI::CRef& in_ctxt) {
  return Guarded(L"Dabwright_Init", [&]() -> XSI::CStatus {
    std::unique_ptr<BrushState> state(new (std::nothrow) BrushState());
    if (!state) return kFail;
    XSI::ToolContext ctxt(in_ctxt);
    // Nowhere to keep the record: it is freed rather than leaked.
    if (!dabwright::IsValidHandle(ctxt)) return kFail;
    BrushState* earlier = StateOf(ctxt);
    dabwright::PutUserPointer(ctxt, state.get());
    state.release();
    delete earlier;
    return kOk;
  });
}

// Destroys the BrushState and clears the user data; Fail when there is none.
DABWRIGHT_EXPORT XSI::CStatus Dabwright_Term(XSI::CRef& in_ctxt) {
  return Guarded(L"Dabwright_Term", [&]() -> XSI::CStatus {
    XSI::ToolContext ctxt(in_ctxt);
    BrushState* state = StateOf(ctxt);
    if (state == nullptr) return kFail;
    delete state;
    dabwright::PutUserPointer(ctxt, nullptr);
    return kOk;
  });
}

// Gives the brush its default settings.
DABWRIGHT_EXPORT XSI::CStatus Dabwright_Setup(XSI::ToolContext& in_ctxt) {
  return Dispatch(L"Dabwright_Setup", in_ctxt, dabwright::HandleSetup);
}

// Binds the tool to the first selected object.
DABWRIGHT_EXPORT XSI::CStatus Dabwright_Activate(XSI::ToolContext& in_ctxt) {
  return Dispatch(L"Dabwright_Activate", in_ctxt, dabwright::HandleActivate);
}

// Re-reads the picking geometry when the pointer enters a view.
DABWRIGHT_EXPORT XSI::CStatus Dabwright_MouseEnter(XSI::ToolContext& in_ctxt) {
  return Dispatch(L"Dabwright_MouseEnter", in_ctxt, dabwright::HandleMouseEnter);
}

// Samples the surface under the pointer and asks for a redraw.
DABWRIGHT_EXPORT XSI::CStatus Dabwright_MouseMove(XSI::ToolContext& in_ctxt) {
  return Dispatch(L"Dabwright_MouseMove", in_ctxt, dabwright::HandleMouseMove);
}

// A left press dabs (or anchors an adjustment); a right press opens the menu; others give False.
DABWRIGHT_EXPORT XSI::CStatus Dabwright_MouseDown(XSI::ToolContext& in_ctxt) {
  return Dispatch(L"Dabwright_MouseDown", in_ctxt, dabwright::HandleMouseDown);
}

// A left drag samples and dabs, or adjusts opacity (Shift) or radius (Ctrl).
DABWRIGHT_EXPORT XSI::CStatus Dabwright_MouseDrag(XSI::ToolContext& in_ctxt) {
  return Dispatch(L"Dabwright_MouseDrag", in_ctxt, dabwright::HandleMouseDrag);
}

// Logs the release of the left button.
DABWRIGHT_EXPORT XSI::CStatus Dabwright_MouseUp(XSI::ToolContext& in_ctxt) {
  return Dispatch(L"Dabwright_MouseUp", in_ctxt, dabwright::HandleMouseUp);
}

// Draws the brush overlay into the host's current GL context.
DABWRIGHT_EXPORT XSI::CStatus Dabwright_Draw(XSI::ToolContext& in_ctxt) {
  return Dispatch(L"Dabwright_Draw", in_ctxt, dabwright::HandleDraw);
}

// Fills the context menu that is the context's source.
DABWRIGHT_EXPORT XSI::CStatus Dabwright_MenuInit(XSI::ToolContext& in_ctxt) {
  return Dispatch(L"Dabwright_MenuInit", in_ctxt, dabwright::HandleMenuInit);
}

// Menu command: Push mode.
DABWRIGHT_EXPORT XSI::CStatus Dabwright_Push(XSI::ToolContext& in_ctxt) {
  return Dispatch(L"Dabwright_Push", in_ctxt, dabwright::HandlePushCommand);
}

// Menu command: Smooth mode.
DABWRIGHT_EXPORT XSI::CStatus Dabwright_Smooth(XSI::ToolContext& in_ctxt) {
  return Dispatch(L"Dabwright_Smooth", in_ctxt, dabwright::HandleSmoothCommand);
}

// Menu command: asks the host to end the tool.
DABWRIGHT_EXPORT XSI::CStatus Dabwright_DoExitTool(XSI::ToolContext& in_ctxt) {
  return Dispatch(L"Dabwright_DoExitTool", in_ctxt, dabwright::HandleExitToolCommand);
}

// Acknowledges the Tab, Enter and Space keys in the log.
DABWRIGHT_EXPORT XSI::CStatus Dabwright_KeyDown(XSI::ToolContext& in_ctxt) {
  return Dispatch(L"Dabwright_KeyDown", in_ctxt, dabwright::HandleKeyDown);
}

// Key releases, deactivation and clean-up need nothing beyond a state to be present.
DABWRIGHT_EXPORT XSI::CStatus Dabwright_KeyUp(XSI::ToolContext& in_ctxt) {
  return Dispatch(L"Dabwright_KeyUp", in_ctxt, dabwright::NoAction);
}

DABWRIGHT_EXPORT XSI::CStatus Dabwright_Deactivate(XSI::ToolContext& in_ctxt) {
  return Dispatch(L"Dabwright_Deactivate", in_ctxt, dabwright::NoAction);
}

DABWRIGHT_EXPORT XSI::CStatus Dabwright_Cleanup(XSI::ToolContext& in_ctxt) {
  return Dispatch(L"Dabwright_Cleanup", in_ctxt, dabwright::NoAction);
}
