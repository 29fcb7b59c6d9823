// Mouse strokes: sampling on moves, dabs on left presses and drags, the Shift and Ctrl drag
// adjustments, and the context menu on a right press.
#include <cfloat>
#include <cstdint>

#include "brush/brush_engine.h"
#include "plugin/handlers.h"

namespace dabwright {
namespace {

// Each pixel of horizontal offset from the anchor changes the adjusted value by this much.
constexpr double kAdjustPerPixel = 0.01;
// The Ctrl-drag never takes the brush below this radius, so the falloff stays defined.
constexpr float kMinimumRadius = 0.001f;

// (x - anchorX) * 0.01 + value in double, narrowed to a finite float (the widest step cannot
// overflow a double, but the narrowing could leave the float range).
float Adjusted(XSI::LONG x, XSI::LONG anchorX, float value) {
  const double offset =
      static_cast<double>(static_cast<std::int64_t>(x) - static_cast<std::int64_t>(anchorX));
  double result = offset * kAdjustPerPixel + static_cast<double>(value);
  if (result > FLT_MAX) result = FLT_MAX;
  if (result < -FLT_MAX) result = -FLT_MAX;
  return static_cast<float>(result);
}

}  // namespace

void ApplyDab(BrushState& state) {
  switch (state.mode) {
    case Push:
      ApplyPush(state);
      break;
    case Smooth:
      ApplySmooth(state);
      break;
    default:
      break;
  }
}

XSI::CStatus HandleMouseMove(BrushState& state, XSI::ToolContext& ctxt) {
  if (!HasUsableMesh(state)) return XSI::CStatus::OK;
  SampleSurface(state, ctxt);
  ctxt.Redraw(false);
  return XSI::CStatus::OK;
}

XSI::CStatus HandleMouseDown(BrushState& state, XSI::ToolContext& ctxt) {
  XSI::LONG x = 0;
  XSI::LONG y = 0;
  ctxt.GetMousePosition(x, y);
  if (ctxt.IsLeftButtonDown()) {
    if (!HasUsableMesh(state)) return XSI::CStatus::OK;
    if (ctxt.IsShiftKeyDown() || ctxt.IsControlKeyDown()) {
      state.anchorX = x;
    } else {
      // The press dabs at the last sample; it takes no new one.
      ApplyDab(state);
      RefreshCaches(state);
    }
    return XSI::CStatus::OK;
  }
  // The menu only switches modes, so it opens with or without a mesh.
  if (ctxt.IsRightButtonDown()) ctxt.ShowContextMenu(x, y, XSI::siAlignDefault, XSI::siAlignDefault);
  return XSI::CStatus::False;
}

XSI::CStatus HandleMouseDrag(BrushState& state, XSI::ToolContext& ctxt) {
  XSI::LONG x = 0;
  XSI::LONG y = 0;
  ctxt.GetMousePosition(x, y);
  if (!ctxt.IsLeftButtonDown() || !HasUsableMesh(state)) return XSI::CStatus::OK;

  if (ctxt.IsShiftKeyDown()) {
    state.app.LogMessage(L"Opacity " + XSI::CValue(state.opacity).GetAsText(), XSI::siInfoMsg);
    state.opacity = Adjusted(x, state.anchorX, state.opacity);
  } else if (ctxt.IsControlKeyDown()) {
    state.app.LogMessage(L"Radius " + XSI::CValue(state.radius).GetAsText(), XSI::siInfoMsg);
    const float radius = Adjusted(x, state.anchorX, state.radius);
    state.radius = radius < kMinimumRadius ? kMinimumRadius : radius;
    state.innerRing = state.radius * 0.5f;
  } else {
    SampleSurface(state, ctxt);
    ApplyDab(state);
    RefreshCaches(state);
  }
  return XSI::CStatus::OK;
}

XSI::CStatus HandleMouseUp(BrushState& state, XSI::ToolContext& ctxt) {
  XSI::LONG x = 0;
  XSI::LONG y = 0;
  ctxt.GetMousePosition(x, y);
  if (!ctxt.IsLeftButtonDown() || !HasUsableMesh(state)) return XSI::CStatus::OK;
  XSI::CString line(L"Mouse Up: <");
  line += XSI::CValue(x).GetAsText();
  line += L", ";
  line += XSI::CValue(y).GetAsText();
  line += L">";
  state.app.LogMessage(line, XSI::siInfoMsg);
  return XSI::CStatus::OK;
}

}  // namespace dabwright
