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

}  // namespace dabwright
