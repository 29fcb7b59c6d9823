// The Push dab and the write-back shared by both dabs.
#include "brush/brush_engine.h"

namespace dabwright {

void ApplyPush(BrushState& state) {
  // A radius of zero or below has no falloff to speak of: such a dab moves nothing.
  if (state.radius > 0.0f) {
    const XSI::CLongArray& indices = state.strokeIndices;
    const XSI::CFloatArray& distances = state.strokeDistances;
    const double opacity = static_cast<double>(state.opacity);
    for (Int32 i = 0; i < Count(indices) && i < Count(distances); ++i) {
      const Int32 p = indices[i];
      if (p < 0 || p >= Count(state.positions) || p >= Count(state.normals)) continue;
      const double falloff = static_cast<double>(1.0f - distances[i] / state.radius);

      // The cached normal becomes the displacement, as a repeated entry relies on.
      XSI::CVector3 displacement = static_cast<const XSI::CVector3Array&>(state.normals)[p];
      Scale(displacement, falloff);
      Scale(displacement, opacity);
      const XSI::CVector3 moved = displacement + static_cast<const XSI::CVector3Array&>(state.positions)[p];
      // Extreme opacities could overflow; such a point stays where it is.
      if (!IsFinite(displacement) || !IsFinite(moved)) continue;
      state.normals[p] = displacement;
      state.positions[p] = moved;
    }
  }
  CommitPositions(state);
}

void CommitPositions(BrushState& state) {
  state.editMesh.GetPoints().PutPositionArray(state.positions);
  BindLocator(state);
}

}  // namespace dabwright
