// The handlers the exported callbacks hand the brush state to, one per callback.
#pragma once

#include "host/host.h"
#include "instance/brush_state.h"

namespace dabwright {

// Tool set-up.
XSI::CStatus HandleSetup(BrushState& state, XSI::Context& ctxt);
XSI::CStatus HandleActivate(BrushState& state, XSI::ToolContext& ctxt);
XSI::CStatus HandleMouseEnter(BrushState& state, XSI::Context& ctxt);

// Mouse strokes.
XSI::CStatus HandleMouseMove(BrushState& state, XSI::ToolContext& ctxt);
XSI::CStatus HandleMouseDown(BrushState& state, XSI::ToolContext& ctxt);
XSI::CStatus HandleMouseDrag(BrushState& state, XSI::ToolContext& ctxt);
XSI::CStatus HandleMouseUp(BrushState& state, XSI::ToolContext& ctxt);

// Context menu, mode commands and keys.
XSI::CStatus HandleMenuInit(BrushState& state, XSI::Context& ctxt);
XSI::CStatus HandlePushCommand(BrushState& state, XSI::Context& ctxt);
XSI::CStatus HandleSmoothCommand(BrushState& state, XSI::Context& ctxt);
XSI::CStatus HandleExitToolCommand(BrushState& state, XSI::ToolContext& ctxt);
XSI::CStatus HandleKeyDown(BrushState& state, XSI::ToolContext& ctxt);

// The brush overlay.
XSI::CStatus HandleDraw(BrushState& state, XSI::ToolContext& ctxt);

// True when Activate bound a polygon mesh the brush can work on.
bool HasUsableMesh(const BrushState& state);

}  // namespace dabwright
