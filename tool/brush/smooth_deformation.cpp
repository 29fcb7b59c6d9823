// The Smooth dab: listed points relax towards the mean of their edge neighbours.
#include "brush/brush_engine.h"

namespace dabwright {

void ApplySmooth(BrushState& state) {
  const XSI::CVertexRefArray vertices = state.editMesh.GetVertices();
  const XSI::CLongArray& indices = state.strokeIndices;
  // Reads go through a const view; only the moved point's entry is written.
  const XSI::CVector3Array& positions = state.positions;
  const double opacity = static_cast<double>(state.opacity);

  for (Int32 i = 0; i < Count(indices); ++i) {
    const Int32 p = indices[i];
    if (p < 0 || p >= Count(positions)) continue;
    const XSI::Vertex vertex = vertices.GetItem(p);
    const XSI::CVertexRefArray neighbours = vertex.GetNeighborVertices(1);

    const XSI::CVector3 centre = positions[p];
    XSI::CVector3 sum(0.0, 0.0, 0.0);
    Int32 used = 0;
    for (Int32 j = 0; j < Count(neighbours); ++j) {
      const XSI::Vertex neighbour = neighbours.GetItem(j);
      const Int32 q = neighbour.GetIndex();
      if (q < 0 || q >= Count(positions)) continue;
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
