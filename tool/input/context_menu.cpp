// The context menu, the mode commands and the shortcut keys.
#include "input/interaction.h"

namespace dabwright {
namespace {

constexpr UInt32 kTabKey = 9;
constexpr UInt32 kEnterKey = 13;
constexpr UInt32 kSpaceKey = 32;

}  // namespace

XSI::CStatus HandleMenuInit(BrushState& state, XSI::Context& ctxt) {
  XSI::Menu menu(ctxt.GetSource());
  XSI::MenuItem item;
  menu.AddCallbackItem(L"Push", L"Dabwright_Push", item);
  // The one item variable is refilled by each AddCallbackItem, so PutChecked has to come before
  // the next add, or the check mark would land on a later entry.
  item.PutChecked(state.mode == Push);
  menu.AddCallbackItem(L"Smooth", L"Dabwright_Smooth", item);
  item.PutChecked(state.mode == Smooth);
  menu.AddSeparatorItem();
  menu.AddCallbackItem(L"Exit Tool", L"Dabwright_DoExitTool", item);
  return kOk;
}

XSI::CStatus HandlePushCommand(BrushState& state, XSI::Context& /*ctxt*/) {
  // Only the mode changes; the stroke lists and cached positions stay as they are, and the next
  // ApplyDab reads the new value.
  state.mode = Push;
  return kOk;
}

XSI::CStatus HandleSmoothCommand(BrushState& state, XSI::Context& /*ctxt*/) {
  state.mode = Smooth;
  return kOk;
}

XSI::CStatus HandleExitToolCommand(BrushState& /*state*/, XSI::ToolContext& ctxt) {
  RequestToolExit(ctxt);
  // The result is OK even in a build where RequestToolExit does nothing, so it does not show that
  // an exit was requested.
  return kOk;
}

XSI::CStatus HandleKeyDown(BrushState& state, XSI::ToolContext& ctxt) {
  switch (ctxt.GetShortcutKey()) {
    case kTabKey:
      state.app.LogMessage(L"Tab shortcut key pressed", kInfoSeverity);
      ctxt.Redraw(false);
      break;
    case kEnterKey:
      state.app.LogMessage(L"enter shortcut key pressed", kInfoSeverity);
      break;
    case kSpaceKey:
      state.app.LogMessage(L"space shortcut key pressed", kInfoSeverity);
      break;
    // Unlisted keys also end in OK, so the status never tells whether a key was handled.
    default:
      break;
  }
  return kOk;
}

}  // namespace dabwright
