// The tool's one window on the host: the SDK surface and the tool-wide host constants.
#pragma once

#include <xsi_sdk.h>

namespace dabwright {

// Geometry and transforms are always read at the host's current time.
constexpr double kCurrentTime = 1.7976931348623157e308;

}  // namespace dabwright
