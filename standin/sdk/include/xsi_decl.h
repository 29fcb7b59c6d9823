// Basic declarations shared by every SDK header: integer types, export macro, enums.
#pragma once

#include <cstdint>

#if defined(_WIN32)
#if defined(SICPPSDK_BUILD)
#define SICPPSDKDECL __declspec(dllexport)
#else
#define SICPPSDKDECL __declspec(dllimport)
#endif
#else
#define SICPPSDKDECL __attribute__((visibility("default")))
#endif

namespace XSI {

using LONG = std::int32_t;
using ULONG = std::uint32_t;

// The host's current time: geometry and transforms are always read at it.
constexpr double kCurrentTime = 1.7976931348623157e308;

enum siSeverityType : LONG {
  siFatalMsg = 1,
  siErrorMsg = 2,
  siWarningMsg = 4,
  siInfoMsg = 8,
  siVerboseMsg = 16,
};

enum siClosestLocationMethod : LONG {
  siClosestVertexOrKnot = 0,
  siClosestSurface = 1,
  siClosestSmoothedSurface = 2,
  siClosestSurfaceRaycastIntersection = 3,
};

enum siLineIntersectionType : LONG {
  siLineIntersection = 0,
  siSemiLineIntersection = 1,
  siSegmentIntersection = 2,
};

enum siNormalComputationMethod : LONG {
  siGeometricNormals = 0,
  siInterpolatedVertexNormals = 1,
};

enum siToolCursor : LONG {
  siArrowCursor = 0,
  siCrosshairCursor = 1,
  siBrushCursor = 2,
};

enum siAlignment : LONG {
  siAlignDefault = 0,
  siAlignLeft = 1,
  siAlignCenter = 2,
  siAlignRight = 3,
};

}  // namespace XSI
