// Interaction: the mouse handlers and the dab they drive, the context menu, the mode commands
// and the shortcut keys.
#pragma once

#include "host/host.h"
#include "instance/brush_state.h"

namespace dabwright {

// Runs the dab of the current mode (ApplyPush or ApplySmooth); any other mode does nothing.
void ApplyDab(BrushState& state);

// Samples the surface under the pointer and asks for a redraw; OK. Inert without a mesh.
XSI::CStatus HandleMouseMove(BrushState& state, XSI::ToolContext& ctxt);
// Left press: reads the mesh again, then anchors an adjustment (Shift or Ctrl) or dabs at the
// last sample, OK. Any other press gives False, and a right press opens the context menu.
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

}  // namespace dabwright
