// The brush engine: sampling the surface under the cursor and the two deformations.
#pragma once

#include "host/host.h"
#include "instance/brush_state.h"

namespace dabwright {

// Casts the cursor's ray into pickMesh, records the hit, and lists the points under the brush
// with their distances. A ray that meets nothing keeps the previous hit and lists nothing.
void SampleSurface(BrushState& state, XSI::ToolContext& ctxt);

// The corner of a surface location's triangle with the single largest weight; any tie for the
// largest weight gives corner 0.
Int32 ChooseCorner(const Int32 corners[3], const float weights[3]);

// Moves the listed points along their cached normals with linear falloff, then commits.
void ApplyPush(BrushState& state);

// Writes the cached positions to the mesh through editMesh and re-prepares the locator.
void CommitPositions(BrushState& state);

// Pulls the listed points towards the mean of their edge neighbours, then commits.
void ApplySmooth(BrushState& state);

}  // namespace dabwright
