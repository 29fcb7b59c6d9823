// Surface sampling: the hit under the cursor and the points under the brush.
#include <cmath>
#include <vector>

#include "brush/brush_engine.h"

namespace dabwright {
namespace {

// The ray cast is a segment of this length from the ray's origin.
constexpr double kRayLength = 50.0;

}  // namespace

Int32 ChooseCorner(const Int32 corners[3], const float weights[3]) {
  // Strict comparisons: corner 1 or 2 wins only when its weight alone is the largest.
  if (weights[1] > weights[0] && weights[1] > weights[2]) return corners[1];
  if (weights[2] > weights[0] && weights[2] > weights[1]) return corners[2];
  return corners[0];
}

void SampleSurface(BrushState& state, XSI::ToolContext& ctxt) {
  EmptyArray(state.strokeIndices);
  EmptyArray(state.strokeDistances);

  Int32 x = 0;
  Int32 y = 0;
  ctxt.GetMousePosition(x, y);
  XSI::CLine ray;
  ctxt.GetWorldRay(x, y, ray);
  const XSI::CVector3 o = LineOrigin(ray);
  XSI::CVector3 s = LineDirection(ray);
  Normalize(s);
  Scale(s, kRayLength);

  const double origin[3] = {XOf(o), YOf(o), ZOf(o)};
  const double direction[3] = {XOf(s), YOf(s), ZOf(s)};
  const XSI::PolygonMesh& pickMesh = state.pickMesh;
  const XSI::PointLocatorData hit =
      pickMesh.GetRaycastIntersections(1, origin, direction, kSegmentIntersection);
  const Int32 hitCount = Count(hit);
  // A miss keeps the last hit and lists nothing, so the brush never jumps to a stale point.
  if (hitCount <= 0) return;

  // One ray gives one location; should the host report more, only the first is read, so the
  // evaluations never write past the three doubles they are given.
  const Int32 first = 0;
  const Int32 evalCount = hitCount == 1 ? -1 : 1;
  const Int32* evalIndices = hitCount == 1 ? nullptr : &first;
  double position[3] = {state.hitPosition[0], state.hitPosition[1], state.hitPosition[2]};
  double normal[3] = {state.hitNormal[0], state.hitNormal[1], state.hitNormal[2]};
  pickMesh.EvaluatePositions(hit, evalCount, evalIndices, position);
  pickMesh.EvaluateNormals(hit, kInterpolatedNormals, evalCount, evalIndices, normal);
  const XSI::CVector3 hitPoint(position[0], position[1], position[2]);
  const XSI::CVector3 hitNormal(normal[0], normal[1], normal[2]);
  if (!IsFinite(hitPoint) || !IsFinite(hitNormal)) return;
  for (int k = 0; k < 3; ++k) {
    state.hitPosition[k] = position[k];
    state.hitNormal[k] = normal[k];
  }
  state.brushNormal = hitNormal;
  state.brushCentre = hitPoint;
  state.sampled = true;

  const XSI::PointLocatorData nearby =
      state.editMesh.GetClosestLocationsWithinRadius(position, static_cast<double>(state.radius), -1);

  // Read the caches through const references: a read must never copy shared storage.
  const XSI::CVector3Array& positions = state.positions;
  const Int32 pointCount = Count(positions) < Count(state.normals) ? Count(positions) : Count(state.normals);
  // Corners and weights of every location in one call each, rather than two calls per point.
  const Int32 nearbyCount = Count(nearby);
  std::vector<Int32> nearbyCorners(3 * static_cast<std::size_t>(nearbyCount), -1);
  std::vector<float> nearbyWeights(3 * static_cast<std::size_t>(nearbyCount), 0.0f);
  if (nearbyCount > 0) {
    pickMesh.GetTriangleVertexIndexArray(nearby, -1, nullptr, nearbyCorners.data());
    pickMesh.GetTriangleWeightArray(nearby, -1, nullptr, nearbyWeights.data());
  }
  try {
    for (Int32 i = 0; i < nearbyCount; ++i) {
      const Int32* corners = &nearbyCorners[3 * static_cast<std::size_t>(i)];
      const float* weights = &nearbyWeights[3 * static_cast<std::size_t>(i)];
      const Int32 v = ChooseCorner(corners, weights);
      // The caches may not describe the mesh the query saw; never list a point they lack.
      if (v < 0 || v >= pointCount) continue;

      const XSI::CVector3& p = positions[v];
      const double dx = XOf(state.brushCentre) - XOf(p);
      const double dy = YOf(state.brushCentre) - YOf(p);
      const double dz = ZOf(state.brushCentre) - ZOf(p);
      Append(state.strokeIndices, v);
      Append(state.strokeDistances, static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz)));
    }
  } catch (...) {
    // An append that ran out of memory would leave one list an entry longer; emptying takes no
    // memory, so the pair is always left at one length.
    EmptyArray(state.strokeIndices);
    EmptyArray(state.strokeDistances);
    throw;
  }
}

}  // namespace dabwright
