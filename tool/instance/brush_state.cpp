// The BrushState operations several handlers share: refreshing the caches, preparing the point
// locator, and reading the bound geometry again.
#include "instance/brush_state.h"

namespace dabwright {
namespace {

// Two separate fetches of the same primitive's geometry give the two handles the tool keeps.
XSI::PolygonMesh FetchMesh(const XSI::X3DObject& target) {
  return XSI::PolygonMesh(target.GetActivePrimitive().GetGeometry(kCurrentTime));
}

void ClearStroke(BrushState& state) {
  EmptyArray(state.strokeIndices);
  EmptyArray(state.strokeDistances);
}

}  // namespace

void RefreshCaches(BrushState& state) {
  // A fresh point collection for each read, so each array is what the mesh holds now.
  state.positions = state.pickMesh.GetPoints().GetPositionArray();
  state.normals = state.pickMesh.GetPoints().GetNormalArray();
}

void BindLocator(BrushState& state) {
  const Transformation transform = state.target.GetKinematics().GetGlobal().GetTransform(kCurrentTime);
  state.pickMesh.SetupPointLocatorQueries(kClosestSurfaceRaycast, &transform, -1, nullptr, 1);
}

void BindTarget(BrushState& state, const XSI::CRef& item) {
  state.target = item;
  state.pickMesh = FetchMesh(state.target);
  RefreshCaches(state);
  state.editMesh = FetchMesh(state.target);
  BindLocator(state);
}

bool RereadGeometry(BrushState& state) {
  if (!IsValidHandle(state.target)) return false;
  const XSI::CVector3Array before = state.positions;
  state.pickMesh = FetchMesh(state.target);
  state.editMesh = FetchMesh(state.target);
  RefreshCaches(state);
  BindLocator(state);
  // The stroke lists were sampled on the points as they were; a mesh of another size makes
  // their indices meaningless.
  if (Count(state.positions) != Count(before)) {
    ClearStroke(state);
    return true;
  }
  const XSI::CVector3Array& now = state.positions;
  for (Int32 i = 0; i < Count(now); ++i) {
    if (!(now[i] == before[i])) return true;
  }
  return false;
}

void RestoreCaches(BrushState& state) noexcept {
  try {
    RefreshCaches(state);
    return;
  } catch (...) {
  }
  // Empty caches leave the brush inert until the next left press reads the mesh again.
  try {
    EmptyArray(state.positions);
    EmptyArray(state.normals);
    ClearStroke(state);
  } catch (...) {
  }
}

bool HasUsableMesh(const BrushState& state) {
  return IsValidHandle(state.target) && IsValidHandle(state.pickMesh) && IsValidHandle(state.editMesh) &&
         Count(state.positions) > 0 && Count(state.normals) == Count(state.positions);
}

}  // namespace dabwright
