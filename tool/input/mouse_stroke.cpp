// Mouse strokes: sampling on moves, dabs on left presses and drags, the Shift and Ctrl drag
// adjustments, and the context menu on a right press.
//
// The chain of one dab, each step one hop away:
//   left press (HandleMouseDown: RereadGeometry; SampleSurface only if the mesh changed)
//   or plain left drag (HandleMouseDrag: SampleSurface, brush/surface_sampling.cpp)
//   -> DabAndRefresh -> ApplyDab -> ApplyPush (brush/push_deformation.cpp) or ApplySmooth
//      (brush/smooth_deformation.cpp)
//   -> CommitPositions (brush/push_deformation.cpp: write-back through editMesh, BindLocator)
//   -> RefreshCaches (instance/brush_state.cpp), or RestoreCaches when the dab was cut short.
#include <cfloat>
#include <cstdint>

#include "brush/brush_engine.h"
#include "input/interaction.h"

namespace dabwright {
namespace {

// Each pixel of horizontal offset from the anchor changes the adjusted value by this much.
constexpr double kAdjustPerPixel = 0.01;
// The Ctrl-drag never takes the brush below this radius, so the falloff stays defined.
constexpr float kMinimumRadius = 0.001f;

// (x - anchorX) * 0.01 + value in double, narrowed to a finite float (the widest step cannot
// overflow a double, but the narrowing could leave the float range).
float Adjusted(Int32 x, Int32 anchorX, float value) {
  const double offset =
      static_cast<double>(static_cast<std::int64_t>(x) - static_cast<std::int64_t>(anchorX));
  double result = offset * kAdjustPerPixel + static_cast<double>(value);
  if (result > FLT_MAX) result = FLT_MAX;
  if (result < -FLT_MAX) result = -FLT_MAX;
  return static_cast<float>(result);
}

// One dab and the cache refresh that must follow it. A dab cut short by an exception may leave
// displacements in the normal cache (Push) or a half-written position cache; the caches are put
// back in step with the mesh before the error goes on to the export's guard.
void DabAndRefresh(BrushState& state) {
  try {
    ApplyDab(state);
    RefreshCaches(state);
  } catch (...) {
    RestoreCaches(state);
    throw;
  }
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
  if (!HasUsableMesh(state)) return kOk;
  SampleSurface(state, ctxt);
  ctxt.Redraw(false);
  return kOk;
}

XSI::CStatus HandleMouseDown(BrushState& state, XSI::ToolContext& ctxt) {
  Int32 x = 0;
  Int32 y = 0;
  ctxt.GetMousePosition(x, y);
  if (ctxt.IsLeftButtonDown()) {
    // A stroke starts from the mesh as it is now: whatever changed it since the tool last read
    // it (another tool, a script, an undo) is kept rather than overwritten by the next dab.
    const bool changed = RereadGeometry(state);
    if (!HasUsableMesh(state)) return kOk;
    const bool adjusting = ctxt.IsShiftKeyDown() || ctxt.IsControlKeyDown();
    // Until the first Shift or Ctrl press, any left press sets the anchor, so an adjustment
    // measures from where the pointer was and never from the view's edge.
    if (adjusting || !state.anchoredByModifier) state.anchorX = x;
    if (adjusting) {
      state.anchoredByModifier = true;
    } else {
      // The press dabs at the last sample; it takes a new one only when the mesh changed under
      // that sample (an undo, another tool), whose distances were measured on the old shape.
      if (changed) SampleSurface(state, ctxt);
      DabAndRefresh(state);
    }
    return kOk;
  }
  // The menu only switches modes, so it opens with or without a mesh.
  if (ctxt.IsRightButtonDown()) ctxt.ShowContextMenu(x, y, kMenuAlignment, kMenuAlignment);
  return kFalse;
}

XSI::CStatus HandleMouseDrag(BrushState& state, XSI::ToolContext& ctxt) {
  Int32 x = 0;
  Int32 y = 0;
  ctxt.GetMousePosition(x, y);
  if (!ctxt.IsLeftButtonDown() || !HasUsableMesh(state)) return kOk;

  if (ctxt.IsShiftKeyDown()) {
    state.app.LogMessage(L"Opacity " + NumberText(state.opacity), kInfoSeverity);
    state.opacity = Adjusted(x, state.anchorX, state.opacity);
  } else if (ctxt.IsControlKeyDown()) {
    state.app.LogMessage(L"Radius " + NumberText(state.radius), kInfoSeverity);
    const float radius = Adjusted(x, state.anchorX, state.radius);
    state.radius = radius < kMinimumRadius ? kMinimumRadius : radius;
  } else {
    SampleSurface(state, ctxt);
    DabAndRefresh(state);
  }
  return kOk;
}

XSI::CStatus HandleMouseUp(BrushState& state, XSI::ToolContext& ctxt) {
  Int32 x = 0;
  Int32 y = 0;
  ctxt.GetMousePosition(x, y);
  if (!ctxt.IsLeftButtonDown() || !HasUsableMesh(state)) return kOk;
  XSI::CString line(L"Mouse Up: <");
  line += NumberText(x);
  line += L", ";
  line += NumberText(y);
  line += L">";
  state.app.LogMessage(line, kInfoSeverity);
  return kOk;
}

}  // namespace dabwright
