// BrushState: the one record a tool instance owns, and the operations several handlers share.
#pragma once

#include "host/host.h"

namespace dabwright {

// The dab a press or drag applies; any other value of BrushState::mode makes dabs do nothing.
enum BrushMode : XSI::LONG {
  Push = 0,
  Smooth = 1,
};

// The one record of a tool instance: created by Init, configured by Setup, bound by Activate,
// destroyed by Term. Keep the field order; members are released in reverse of it.
struct BrushState {
  XSI::X3DObject target;                     // the object being sculpted; empty until Activate binds one
  XSI::LONG anchorX = 0;                     // pointer x at the last left press with Shift or Ctrl
  XSI::PolygonMesh pickMesh;                 // ray casts, evaluations, triangle queries, locator, cache reads
  XSI::PolygonMesh editMesh;                 // radius queries, topology and the position write-back
  float innerRing = 0.0f;                    // the overlay's inner ring size: half the radius
  float radius = 0.0f;                       // brush radius in scene units
  float opacity = 0.0f;                      // brush strength, a factor on every displacement
  double hitPosition[3] = {0.0, 0.0, 0.0};   // surface point under the cursor at the last hit
  double hitNormal[3] = {0.0, 0.0, 0.0};     // surface normal there
  XSI::LONG mode = Push;                     // a BrushMode
  XSI::CVector3 brushNormal{0.0, 0.0, 0.0};  // copy of hitNormal; the overlay's frame
  XSI::CVector3 brushCentre{0.0, 0.0, 0.0};  // copy of hitPosition; origin of the distances
  XSI::CVector3Array positions;              // cached point positions, by point index
  XSI::CVector3Array normals;                // cached point normals (displacements right after a Push)
  XSI::CLongArray strokeIndices;             // points under the brush in sample order; may repeat
  XSI::CFloatArray strokeDistances;          // distance of each listed point from brushCentre
  XSI::Application app;                      // the host, for the log
};

// Re-reads positions, then normals, from pickMesh (a fresh point collection for each); both
// caches are replaced whole.
void RefreshCaches(BrushState& state);

// Prepares pickMesh's point-locator queries with the target's current global transformation.
void BindLocator(BrushState& state);

}  // namespace dabwright
