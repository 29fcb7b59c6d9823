// The brush overlay: the hit point, the points under the brush coloured by distance, and two
// rings in the surface's tangent plane, drawn with fixed-function OpenGL into the host's context.
#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif
#include <GL/gl.h>

#include <cmath>

#include "overlay/brush_overlay.h"

namespace dabwright {
namespace {

// One over the 180 degrees of a half turn: i * kPi * this is i degrees in radians, in double.
constexpr double kInverseHalfTurnDegrees = 0.005555555555555556;

// The ring frame: x along the tangent T, y along the normal N, z along B = T x N. False when
// N gives no plane (zero or not finite); then no ring is drawn.
bool BuildRingFrame(const XSI::CVector3& normal, XSI::CVector3& tangent, XSI::CVector3& bitangent) {
  const double lengthSquared = LengthSquared(normal);
  if (!(lengthSquared > 0.0) || !std::isfinite(lengthSquared)) return false;

  tangent = Cross(XSI::CVector3(0.0, 1.0, 0.0), normal);
  // A normal along the up axis (or within rounding of it) has no tangent against that axis;
  // the X axis then gives one in the same plane.
  if (LengthSquared(tangent) <= 1e-12 * lengthSquared) tangent = Cross(XSI::CVector3(1.0, 0.0, 0.0), normal);
  Normalize(tangent);
  bitangent = Cross(tangent, normal);
  Normalize(bitangent);
  return true;
}

// q = distance / radius in single precision. A radius of zero (or any input that makes q not a
// number or infinite) colours a point at the centre red and every other point blue.
float FalloffOf(float distance, float radius) {
  const float q = distance / radius;
  if (std::isfinite(q)) return q;
  return distance == 0.0f ? 0.0f : 1.0f;
}

// Draws one ring of radius r in the local XZ plane around the origin, in the current colour:
// 360 vertices, one per degree, from the local x axis towards local z.
void DrawRing(float r) {
  if (!std::isfinite(r)) return;
  glBegin(GL_LINE_LOOP);
  for (int i = 0; i < 360; ++i) {
    const float a = static_cast<float>(i * kPi * kInverseHalfTurnDegrees);
    glVertex3f(std::cos(a) * r, 0.0f, std::sin(a) * r);
  }
  glEnd();
}

}  // namespace

XSI::CStatus HandleDraw(BrushState& state, XSI::ToolContext& ctxt) {
  if (!ctxt.IsActiveView() || ctxt.IsNavigating()) return kOk;
  // Until the bound mesh has been sampled there is no hit to show (a new binding forgets it).
  if (!HasUsableMesh(state) || !state.sampled) return kOk;

  // Drawing reads the record and never writes it.
  const BrushState& brush = state;
  const double* hit = brush.hitPosition;
  if (!IsFinite(XSI::CVector3(hit[0], hit[1], hit[2]))) return kOk;
  const XSI::CVector3Array& positions = brush.positions;
  const XSI::CLongArray& indices = brush.strokeIndices;
  const XSI::CFloatArray& distances = brush.strokeDistances;

  XSI::CVector3 tangent;
  XSI::CVector3 bitangent;
  const bool hasFrame = BuildRingFrame(brush.brushNormal, tangent, bitangent);

  glColor3d(0.0, 1.0, 0.0);
  glPointSize(3.0f);
  glBegin(GL_POINTS);
  glVertex3d(hit[0], hit[1], hit[2]);
  for (Int32 i = 0; i < Count(indices); ++i) {
    const Int32 index = indices[i];
    // Entries that do not name a cached point, or lack a distance, are not drawn.
    if (index < 0 || index >= Count(positions) || i >= Count(distances)) continue;
    const XSI::CVector3& p = positions[index];
    if (!IsFinite(p)) continue;
    const float q = FalloffOf(distances[i], brush.radius);
    glColor3d(static_cast<double>(1.0f - q), 0.0, static_cast<double>(q));
    glVertex3d(XOf(p), YOf(p), ZOf(p));
  }
  glEnd();

  glLineWidth(1.0f);
  if (!hasFrame) return kOk;

  const XSI::CVector3& n = brush.brushNormal;
  // Columns T, N, B and the hit point, each entry narrowed from double.
  const auto narrow = [](double v) { return static_cast<GLfloat>(v); };
  // clang-format off
  const GLfloat frame[16] = {
      narrow(XOf(tangent)),   narrow(YOf(tangent)),   narrow(ZOf(tangent)),   0.0f,
      narrow(XOf(n)),         narrow(YOf(n)),         narrow(ZOf(n)),         0.0f,
      narrow(XOf(bitangent)), narrow(YOf(bitangent)), narrow(ZOf(bitangent)), 0.0f,
      narrow(hit[0]),           narrow(hit[1]),           narrow(hit[2]),           1.0f,
  };
  // clang-format on
  // A frame too large for single precision would hand GL infinities.
  for (const GLfloat entry : frame) {
    if (!std::isfinite(entry)) return kOk;
  }
  glPushMatrix();
  glMultMatrixf(frame);
  glColor3d(1.0, 0.0, 0.0);
  DrawRing(brush.innerRing);
  glColor3d(0.0, 0.0, 1.0);
  DrawRing(brush.radius);
  glPopMatrix();
  return kOk;
}

}  // namespace dabwright
