// The tool instance: BrushState, the one record a tool instance owns, the operations several
// handlers share, and the set-up handlers (Setup, Activate, MouseEnter).
#pragma once

#include "host/host.h"

namespace dabwright {

// The dab a press or drag applies; any other value of BrushState::mode makes dabs do nothing.
enum BrushMode : Int32 {
  Push = 0,
  Smooth = 1,
};

// The one record of a tool instance: created by Init, configured by Setup, bound by Activate,
// destroyed by Term. Keep the field order; members are released in reverse of it.
struct BrushState {
  XSI::X3DObject target;                     // the object being sculpted; empty until Activate binds one
  Int32 anchorX = 0;                         // pointer x the Shift and Ctrl adjustments measure from
  bool anchoredByModifier = false;           // a left press with Shift or Ctrl has set anchorX
  XSI::PolygonMesh pickMesh;                 // ray casts, evaluations, triangle queries, locator, cache reads
  XSI::PolygonMesh editMesh;                 // radius queries, topology and the position write-back
  float innerRing = 0.0f;                    // the overlay's inner ring size; only Setup sets it
  float radius = 0.0f;                       // brush radius in scene units
  float opacity = 0.0f;                      // brush strength, a factor on every displacement
  double hitPosition[3] = {0.0, 0.0, 0.0};   // surface point under the cursor at the last hit
  double hitNormal[3] = {0.0, 0.0, 0.0};     // surface normal there
  bool sampled = false;                      // the hit fields hold a sample of the bound mesh
  Int32 mode = Push;                         // a BrushMode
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

// Binds the tool to the selection item (as an X3DObject): both geometry handles, the caches
// (read from pickMesh before editMesh is fetched) and the locator.
void BindTarget(BrushState& state, const XSI::CRef& item);

// Fetches both geometry handles of the bound target again, re-reads the caches and re-prepares
// the locator, so that edits made to the mesh by anyone else are what the next dab starts from.
// Stroke entries that no longer name a cached point are dropped. Returns whether any cached
// position changed (false without a target).
bool RereadGeometry(BrushState& state);

// Puts the caches back in step with the mesh after a dab was cut short; should the mesh not be
// readable either, empties the caches and the stroke lists so no half-written entry is used.
// Never throws.
void RestoreCaches(BrushState& state) noexcept;

// True when Activate bound a polygon mesh with points the brush can work on.
bool HasUsableMesh(const BrushState& state);

// Logs the tool's name and gives mode, radius, opacity and the inner ring their defaults; OK.
XSI::CStatus HandleSetup(BrushState& state, XSI::Context& ctxt);
// Sets the cursor, switches the selection filter to objects, binds the first selected object
// (emptying the stroke lists and forgetting the last hit; logging a hint when no polygon mesh is
// bound) and sets the tool description; OK.
XSI::CStatus HandleActivate(BrushState& state, XSI::ToolContext& ctxt);
// Logs the view change and re-reads the picking geometry of a bound mesh; OK.
XSI::CStatus HandleMouseEnter(BrushState& state, XSI::Context& ctxt);

}  // namespace dabwright
