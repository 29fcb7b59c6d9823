// Tool set-up: the brush's defaults, binding to the selection, and re-reading the picking
// geometry when the pointer enters a view.
#include "instance/brush_state.h"

namespace dabwright {
namespace {

constexpr float kDefaultRadius = 2.0f;
constexpr float kDefaultOpacity = 0.05f;

// A new binding starts with no sample: nothing sampled on the previous mesh may be dabbed or
// drawn on this one.
void ForgetSample(BrushState& state) {
  EmptyArray(state.strokeIndices);
  EmptyArray(state.strokeDistances);
  state.sampled = false;
  for (int k = 0; k < 3; ++k) {
    state.hitPosition[k] = 0.0;
    state.hitNormal[k] = 0.0;
  }
  state.brushNormal = XSI::CVector3(0.0, 0.0, 0.0);
  state.brushCentre = XSI::CVector3(0.0, 0.0, 0.0);
}

}  // namespace

XSI::CStatus HandleSetup(BrushState& state, XSI::Context& /*ctxt*/) {
  state.app.LogMessage(L"Dabwright", kInfoSeverity);
  state.mode = Push;
  state.radius = kDefaultRadius;
  state.opacity = kDefaultOpacity;
  // The inner ring keeps this size; the Ctrl drag resizes the brush, not the ring.
  state.innerRing = state.radius * 0.5f;
  return kOk;
}

XSI::CStatus HandleActivate(BrushState& state, XSI::ToolContext& ctxt) {
  ctxt.SetCursor(kToolCursor);

  const XSI::Application& app = state.app;
  const XSI::CString filterName = app.GetSelection().GetFilter().GetName();
  if (!filterName.IsEqualNoCase(L"object")) {
    XSI::CValue ignored;
    app.ExecuteCommand(L"SetSelFilter", TextArgument(L"object"), ignored);
  }

  const XSI::Selection selection = app.GetSelection();
  if (Count(selection) > 0) {
    const ItemArray items = selection.GetArray();
    if (Count(items) > 0) {
      ForgetSample(state);
      BindTarget(state, items[0]);
    }
  }
  // Without a mesh the brush stays inert; say why rather than ignore the pointer silently.
  if (!HasUsableMesh(state)) app.LogMessage(L"Dabwright: select a polygon mesh first", kInfoSeverity);

  ctxt.SetToolDescription(L"Dabwright\nLeft-button\nMiddle-button\nRight-button");
  return kOk;
}

XSI::CStatus HandleMouseEnter(BrushState& state, XSI::Context& /*ctxt*/) {
  state.app.LogMessage(L"ChangView", kInfoSeverity);
  if (!HasUsableMesh(state)) return kOk;
  state.pickMesh = XSI::PolygonMesh(state.target.GetActivePrimitive().GetGeometry(kCurrentTime));
  BindLocator(state);
  return kOk;
}

}  // namespace dabwright
