// The context menu, the mode commands and the shortcut keys.
#include "input/interaction.h"

namespace dabwright {
namespace {

// Fills the right-click menu and answers its commands and the shortcut keys. A mode command only
// stores the mode in BrushState; ApplyDab reads it at the next dab, and the menu reads it back for
// its check marks.
constexpr XSI::ULONG kTabKey = 9;
constexpr XSI::ULONG kEnterKey = 13;
constexpr XSI::ULONG kSpaceKey = 32;

}  // namespace

XSI::CStatus HandleMenuInit(BrushState& state, XSI::Context& ctxt) {
  XSI::Menu menu(ctxt.GetSource());
  XSI::MenuItem item;
  // The second string must match an export in plugin/entry_points.cpp, or choosing the entry
  // reaches no handler.
  menu.AddCallbackItem(L"Push", L"Dabwright_Push", item);
  // Must run before the next AddCallbackItem, which points item at another entry.
  item.PutChecked(state.mode == Push);
  menu.AddCallbackItem(L"Smooth", L"Dabwright_Smooth", item);
  item.PutChecked(state.mode == Smooth);
  menu.AddSeparatorItem();
  menu.AddCallbackItem(L"Exit Tool", L"Dabwright_DoExitTool", item);
  return XSI::CStatus::OK;
}

XSI::CStatus HandlePushCommand(BrushState& state, XSI::Context& /*ctxt*/) {
  state.mode = Push;
  return XSI::CStatus::OK;
}

XSI::CStatus HandleSmoothCommand(BrushState& state, XSI::Context& /*ctxt*/) {
  state.mode = Smooth;
  return XSI::CStatus::OK;
}

XSI::CStatus HandleExitToolCommand(BrushState& /*state*/, XSI::ToolContext& ctxt) {
  ctxt.ExitTool();
  return XSI::CStatus::OK;
}

XSI::CStatus HandleKeyDown(BrushState& state, XSI::ToolContext& ctxt) {
  switch (ctxt.GetShortcutKey()) {
    case kTabKey:
      state.app.LogMessage(L"Tab shortcut key pressed", XSI::siInfoMsg);
      ctxt.Redraw(false);
      break;
    case kEnterKey:
      state.app.LogMessage(L"enter shortcut key pressed", XSI::siInfoMsg);
      break;
    case kSpaceKey:
      state.app.LogMessage(L"space shortcut key pressed", XSI::siInfoMsg);
      break;
    default:
      // Other keys also end in OK, so the status does not tell whether a key was acted on.
      break;
  }
  return XSI::CStatus::OK;
}

}  // namespace dabwright
