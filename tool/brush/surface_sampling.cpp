// Surface sampling: the hit under the cursor and the points under the brush.
#include <cmath>
#include <vector>

#include "brush/brush_engine.h"

namespace dabwright {
namespace {

// The ray cast is a segment of this length from the ray's origin.
constexpr double kRayLength = 50.0;

}  // namespace

XSI::LONG ChooseCorner(const XSI::LONG corners[3], const float weights[3]) {
  // Strict comparisons: corner 1 or 2 wins only when its weight alone is the largest.
  if (weights[1] > weights[0] && weights[1] > weights[2]) return corners[1];
  if (weights[2] > weights[0] && weights[2] > weights[1]) return corners[2];
  return corners[0];
}

void SampleSurface(BrushState& state, XSI::ToolContext& ctxt) {
  state.strokeIndices.Clear();
  state.strokeDistances.Clear();

  XSI::LONG x = 0;
  XSI::LONG y = 0;
  ctxt.GetMousePosition(x, y);
  XSI::CLine ray;
  ctxt.GetWorldRay(x, y, ray);
  const XSI::CVector3 o = ray.GetPosition();
  XSI::CVector3 s = ray.GetDirection();
  s.NormalizeInPlace();
  s.ScaleInPlace(kRayLength);

  const double origin[3] = {o.GetX(), o.GetY(), o.GetZ()};
  const double direction[3] = {s.GetX(), s.GetY(), s.GetZ()};
  const XSI::PolygonMesh& pickMesh = state.pickMesh;
  const XSI::PointLocatorData hit =
      pickMesh.GetRaycastIntersections(1, origin, direction, XSI::siSegmentIntersection);
  const XSI::LONG hitCount = hit.GetCount();
  // A miss keeps the last hit and lists nothing, so the brush never jumps to a stale point.
  if (hitCount <= 0) return;

  // One ray gives one location; should the host report more, only the first is read, so the
  // evaluations never write past the three doubles they are given.
  const XSI::LONG first = 0;
  const XSI::LONG evalCount = hitCount == 1 ? -1 : 1;
  const XSI::LONG* evalIndices = hitCount == 1 ? nullptr : &first;
  double position[3] = {state.hitPosition[0], state.hitPosition[1], state.hitPosition[2]};
  double normal[3] = {state.hitNormal[0], state.hitNormal[1], state.hitNormal[2]};
  pickMesh.EvaluatePositions(hit, evalCount, evalIndices, position);
  pickMesh.EvaluateNormals(hit, XSI::siInterpolatedVertexNormals, evalCount, evalIndices, normal);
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
  const XSI::LONG pointCount =
      positions.GetCount() < state.normals.GetCount() ? positions.GetCount() : state.normals.GetCount();
  // Corners and weights of every location in one call each, rather than two calls per point.
  const XSI::LONG nearbyCount = nearby.GetCount();
  std::vector<XSI::LONG> nearbyCorners(3 * static_cast<std::size_t>(nearbyCount), -1);
  std::vector<float> nearbyWeights(3 * static_cast<std::size_t>(nearbyCount), 0.0f);
  if (nearbyCount > 0) {
    pickMesh.GetTriangleVertexIndexArray(nearby, -1, nullptr, nearbyCorners.data());
    pickMesh.GetTriangleWeightArray(nearby, -1, nullptr, nearbyWeights.data());
  }
  try {
    for (XSI::LONG i = 0; i < nearbyCount; ++i) {
      const XSI::LONG* corners = &nearbyCorners[3 * static_cast<std::size_t>(i)];
      const float* weights = &nearbyWeights[3 * static_cast<std::size_t>(i)];
      const XSI::LONG v = ChooseCorner(corners, weights);
      // The caches may not describe the mesh the query saw; never list a point they lack.
      if (v < 0 || v >= pointCount) continue;

      const XSI::CVector3& p = positions[v];
      const double dx = state.brushCentre.GetX() - p.GetX();
      const double dy = state.brushCentre.GetY() - p.GetY();
      const double dz = state.brushCentre.GetZ() - p.GetZ();
      state.strokeIndices.Add(v);
      state.strokeDistances.Add(static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz)));
    }
  } catch (...) {
    // An append that ran out of memory would leave one list an entry longer; emptying takes no
    // memory, so the pair is always left at one length.
    state.strokeIndices.Clear();
    state.strokeDistances.Clear();
    throw;
  }
}

}  // namespace dabwright
