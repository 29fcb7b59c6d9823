// The tool's one window on the host: the SDK surface and the tool-wide constants and helpers.
#pragma once

#include <xsi_sdk.h>

#include <cmath>

namespace dabwright {

// Geometry and transforms are always read at the host's current time.
constexpr double kCurrentTime = 1.7976931348623157e308;

// The double nearest to pi.
constexpr double kPi = 3.141592653589793;

// True when every component of v is a finite number.
inline bool IsFinite(const XSI::CVector3& v) {
  return std::isfinite(v.GetX()) && std::isfinite(v.GetY()) && std::isfinite(v.GetZ());
}

// Asks the host to end the running tool, as the menu's "Exit Tool" entry says; nothing to report.
// The host SDK facilities the tool is written against do not include this request: against an
// SDK without it, this function's body becomes empty and the entry only closes the menu, the
// person then leaving the tool the host's usual way (another tool, or Escape).
void RequestToolExit(XSI::ToolContext& ctxt);

}  // namespace dabwright
