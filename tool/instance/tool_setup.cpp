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
  state.strokeIndices.Clear();
  state.strokeDistances.Clear();
  state.sampled = false;
  for (int k = 0; k < 3; ++k) {
    state.hitPosition[k] = 0.0;
    state.hitNormal[k] = 0.0;
  }
  state.brushNormal.Set(0.0, 0.0, 0.0);
  state.brushCentre.Set(0.0, 0.0, 0.0);
}

}  // namespace

XSI::CStatus HandleSetup(BrushState& state, XSI::Context& /*ctxt*/) {
  state.app.LogMessage(L"Dabwright", XSI::siInfoMsg);
  state.mode = Push;
  state.radius = kDefaultRadius;
  state.opacity = kDefaultOpacity;
  // The inner ring keeps this size; the Ctrl drag resizes the brush, not the ring.
  state.innerRing = state.radius * 0.5f;
  return XSI::CStatus::OK;
}

XSI::CStatus HandleActivate(BrushState& state, XSI::ToolContext& ctxt) {
  ctxt.SetCursor(XSI::siArrowCursor);

  const XSI::Application& app = state.app;
  const XSI::CString filterName = app.GetSelection().GetFilter().GetName();
  if (!filterName.IsEqualNoCase(L"object")) {
    XSI::CValueArray args;
    args.Add(XSI::CValue(L"object"));
    XSI::CValue ignored;
    app.ExecuteCommand(L"SetSelFilter", args, ignored);
  }

  const XSI::Selection selection = app.GetSelection();
  if (selection.GetCount() > 0) {
    const XSI::CRefArray items = selection.GetArray();
    if (items.GetCount() > 0) {
      ForgetSample(state);
      BindTarget(state, items[0]);
    }
  }
  // Without a mesh the brush stays inert; say why rather than ignore the pointer silently.
  if (!HasUsableMesh(state)) app.LogMessage(L"Dabwright: select a polygon mesh first", XSI::siInfoMsg);

  ctxt.SetToolDescription(L"Dabwright\nLeft-button\nMiddle-button\nRight-button");
  return XSI::CStatus::OK;
}

XSI::CStatus HandleMouseEnter(BrushState& state, XSI::Context& /*ctxt*/) {
  state.app.LogMessage(L"ChangView", XSI::siInfoMsg);
  if (!HasUsableMesh(state)) return XSI::CStatus::OK;
  state.pickMesh = XSI::PolygonMesh(state.target.GetActivePrimitive().GetGeometry(kCurrentTime));
  BindLocator(state);
  return XSI::CStatus::OK;
}

}  // namespace dabwright
