// BrushState: the one record a tool instance owns, and the operations several handlers share.
#pragma once

#include "host/host.h"

namespace dabwright {

enum BrushMode : XSI::LONG {
  Push = 0,
  Smooth = 1,
};

struct BrushState {
  XSI::X3DObject target;
  XSI::LONG anchorX = 0;
  XSI::PolygonMesh pickMesh;
  XSI::PolygonMesh editMesh;
  float innerRing = 0.0f;
  float radius = 0.0f;
  float opacity = 0.0f;
  double hitPosition[3] = {0.0, 0.0, 0.0};
  double hitNormal[3] = {0.0, 0.0, 0.0};
  XSI::LONG mode = Push;
  XSI::CVector3 brushNormal{0.0, 0.0, 0.0};
  XSI::CVector3 brushCentre{0.0, 0.0, 0.0};
  XSI::CVector3Array positions;
  XSI::CVector3Array normals;
  XSI::CLongArray strokeIndices;
  XSI::CFloatArray strokeDistances;
  XSI::Application app;
};

// Re-reads positions, then normals, from pickMesh (a fresh point collection for each); both
// caches are replaced whole.
void RefreshCaches(BrushState& state);

// Prepares pickMesh's point-locator queries with the target's current global transformation.
void BindLocator(BrushState& state);

}  // namespace dabwright
