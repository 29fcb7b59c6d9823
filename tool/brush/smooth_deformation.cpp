// The Smooth dab: listed points relax towards the mean of their edge neighbours.
#include "brush/brush_engine.h"

namespace dabwright {

void ApplySmooth(BrushState& state) {
  const XSI::CVertexRefArray vertices = state.editMesh.GetVertices();
  const XSI::CLongArray& indices = state.strokeIndices;
  // Reads go through a const view; only the moved point's entry is written.
  const XSI::CVector3Array& positions = state.positions;
  const double opacity = static_cast<double>(state.opacity);

  for (XSI::LONG i = 0; i < indices.GetCount(); ++i) {
    const XSI::LONG p = indices[i];
    if (p < 0 || p >= positions.GetCount()) continue;
    const XSI::CVertexRefArray neighbours = vertices.GetItem(p).GetNeighborVertices(1);

    const XSI::CVector3 centre = positions[p];
    XSI::CVector3 sum(0.0, 0.0, 0.0);
    XSI::LONG used = 0;
    for (XSI::LONG j = 0; j < neighbours.GetCount(); ++j) {
      const XSI::LONG q = neighbours.GetItem(j).GetIndex();
      if (q < 0 || q >= positions.GetCount()) continue;
      sum += (positions[q] - centre) * 0.5;
      ++used;
    }
    // A point with no neighbours has no mean to move towards.
    if (used == 0) continue;

    const double k = static_cast<double>(1.0f / static_cast<float>(used));
    const XSI::CVector3 moved = centre + sum * k * opacity;
    if (!IsFinite(moved)) continue;
    state.positions[p] = moved;
  }
  CommitPositions(state);
}

}  // namespace dabwright
