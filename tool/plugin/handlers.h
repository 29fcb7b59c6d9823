// The handlers the exported callbacks hand the brush state to, one per callback. Each returns
// the status its callback gives the host.
#pragma once

#include "host/host.h"
#include "instance/brush_state.h"

namespace dabwright {

// Logs the tool's name and gives mode, radius, opacity and the inner ring their defaults; OK.
XSI::CStatus HandleSetup(BrushState& state, XSI::Context& ctxt);
// Sets the cursor, switches the selection filter to objects, binds the first selected object
// (logging a hint when no polygon mesh is bound) and sets the tool description; OK.
XSI::CStatus HandleActivate(BrushState& state, XSI::ToolContext& ctxt);
// Logs the view change and re-reads the picking geometry of a bound mesh; OK.
XSI::CStatus HandleMouseEnter(BrushState& state, XSI::Context& ctxt);

// Samples the surface under the pointer and asks for a redraw; OK. Inert without a mesh.
XSI::CStatus HandleMouseMove(BrushState& state, XSI::ToolContext& ctxt);
// Left press: anchors an adjustment (Shift or Ctrl) or dabs at the last sample, OK. Any other
// press gives False, and a right press opens the context menu.
XSI::CStatus HandleMouseDown(BrushState& state, XSI::ToolContext& ctxt);
// Left drag: adjusts opacity (Shift) or radius (Ctrl), else samples and dabs; OK.
XSI::CStatus HandleMouseDrag(BrushState& state, XSI::ToolContext& ctxt);
// Logs the pointer position when the left button is released; OK.
XSI::CStatus HandleMouseUp(BrushState& state, XSI::ToolContext& ctxt);

// Fills the menu that is the context's source: Push, Smooth (the current one checked), a
// separator and Exit Tool; OK.
XSI::CStatus HandleMenuInit(BrushState& state, XSI::Context& ctxt);
// Switches to Push dabs; OK.
XSI::CStatus HandlePushCommand(BrushState& state, XSI::Context& ctxt);
// Switches to Smooth dabs; OK.
XSI::CStatus HandleSmoothCommand(BrushState& state, XSI::Context& ctxt);
// Asks the host to end the tool once the callback returns; OK.
XSI::CStatus HandleExitToolCommand(BrushState& state, XSI::ToolContext& ctxt);
// Logs Tab (and redraws), Enter and Space; other keys do nothing; OK.
XSI::CStatus HandleKeyDown(BrushState& state, XSI::ToolContext& ctxt);

// Draws the brush overlay into the current GL context when the view is active; OK.
XSI::CStatus HandleDraw(BrushState& state, XSI::ToolContext& ctxt);

// True when Activate bound a polygon mesh with points the brush can work on.
bool HasUsableMesh(const BrushState& state);

}  // namespace dabwright
