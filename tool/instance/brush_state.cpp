// The BrushState operations several handlers share: refreshing the caches and preparing the
// point locator.
#include "instance/brush_state.h"

namespace dabwright {

void RefreshCaches(BrushState& state) {
  // A fresh point collection for each read, so each array is what the mesh holds now.
  state.positions = state.pickMesh.GetPoints().GetPositionArray();
  state.normals = state.pickMesh.GetPoints().GetNormalArray();
}

void BindLocator(BrushState& state) {
  const XSI::CTransformation transform = state.target.GetKinematics().GetGlobal().GetTransform(kCurrentTime);
  state.pickMesh.SetupPointLocatorQueries(XSI::siClosestSurfaceRaycastIntersection, &transform, -1, nullptr,
                                          1);
}

}  // namespace dabwright
