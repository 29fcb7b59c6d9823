// Tool set-up: the brush's defaults, binding to the selection, and re-reading the picking
// geometry when the pointer enters a view.
#include "plugin/handlers.h"

namespace dabwright {
namespace {

constexpr float kDefaultRadius = 2.0f;
constexpr float kDefaultOpacity = 0.05f;

// Two separate fetches of the same primitive's geometry give the two handles the tool keeps.
XSI::PolygonMesh FetchMesh(const XSI::X3DObject& target) {
  return XSI::PolygonMesh(target.GetActivePrimitive().GetGeometry(kCurrentTime));
}

}  // namespace

bool HasUsableMesh(const BrushState& state) {
  return state.target.IsValid() && state.pickMesh.IsValid() && state.editMesh.IsValid() &&
         state.positions.GetCount() > 0 && state.normals.GetCount() == state.positions.GetCount();
}

XSI::CStatus HandleSetup(BrushState& state, XSI::Context& /*ctxt*/) {
  state.app.LogMessage(L"Dabwright", XSI::siInfoMsg);
  state.mode = Push;
  state.radius = kDefaultRadius;
  state.opacity = kDefaultOpacity;
  // The inner ring marks where a Push dab acts at half strength.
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
      state.target = items[0];
      state.pickMesh = FetchMesh(state.target);
      RefreshCaches(state);
      state.editMesh = FetchMesh(state.target);
      BindLocator(state);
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
  state.pickMesh = FetchMesh(state.target);
  BindLocator(state);
  return XSI::CStatus::OK;
}

}  // namespace dabwright
