// The viewport overlay: the brush drawn into the host's view.
#pragma once

#include "host/host.h"
#include "instance/brush_state.h"

namespace dabwright {

// Draws the brush overlay into the current GL context when the view is active; OK.
XSI::CStatus HandleDraw(BrushState& state, XSI::ToolContext& ctxt);

}  // namespace dabwright
