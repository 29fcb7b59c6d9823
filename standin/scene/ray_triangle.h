// The watertight ray-triangle test and the per-ray constants it shares with the slab test.
#pragma once

#include <cmath>
#include <utility>

#include "vec3.h"

namespace scene {

// A segment origin + t * direction, t in [0, 1], prepared once for many triangle and box tests.
// Coordinates are multiplied by scale (a power of two) before any arithmetic, so meshes near the
// ends of the double range are tested in a range where the products neither overflow nor
// underflow; a power-of-two scale changes no result otherwise.
struct PreparedRay {
  double scale = 1.0;
  double o[3] = {0, 0, 0};               // origin, scaled
  double d[3] = {0, 0, 0};               // direction, scaled
  double inv[3] = {0, 0, 0};             // 1 / d
  bool flat[3] = {false, false, false};  // no movement along this axis
  int kx = 0, ky = 1, kz = 2;            // the axis the ray moves most along is kz
  double sx = 0, sy = 0, sz = 0;         // shear onto kz
};

// Prepares the segment; scale must be a power of two (1 for ordinary coordinates).
inline PreparedRay PrepareRay(const Vec3& origin, const Vec3& direction, double scale = 1.0) {
  PreparedRay r;
  r.scale = scale;
  for (int a = 0; a < 3; ++a) {
    r.o[a] = origin[a] * scale;
    r.d[a] = direction[a] * scale;
    r.inv[a] = 1.0 / r.d[a];
    r.flat[a] = r.d[a] == 0.0 || !std::isfinite(r.inv[a]);
  }
  // Shear the ray onto the axis where it moves most, keeping the winding of the xy edge tests.
  const double ax = std::fabs(r.d[0]), ay = std::fabs(r.d[1]), az = std::fabs(r.d[2]);
  r.kz = (ax >= ay && ax >= az) ? 0 : (ay >= az ? 1 : 2);
  r.kx = (r.kz + 1) % 3;
  r.ky = (r.kx + 1) % 3;
  if (r.d[r.kz] < 0.0) std::swap(r.kx, r.ky);
  r.sx = r.d[r.kx] / r.d[r.kz];
  r.sy = r.d[r.ky] / r.d[r.kz];
  r.sz = 1.0 / r.d[r.kz];
  return r;
}

// Watertight ray-triangle test: the 2D edge functions of a shared edge are exact negations of
// each other in both triangles, so a segment through an edge or vertex lands in at least one of
// them. Back faces count. On a hit, t is the segment parameter (not clipped to [0, 1]) and w the
// barycentric weights of p0, p1, p2; false for a miss, a degenerate triangle or any non-finite
// intermediate. Needs -ffp-contract=off: a fused multiply-add would break the exact negation.
inline bool HitTriangle(const PreparedRay& r, const Vec3& p0, const Vec3& p1, const Vec3& p2, double& t,
                        double w[3]) {
  const double s = r.scale;
  const double a[3] = {p0.x * s - r.o[0], p0.y * s - r.o[1], p0.z * s - r.o[2]};
  const double b[3] = {p1.x * s - r.o[0], p1.y * s - r.o[1], p1.z * s - r.o[2]};
  const double c[3] = {p2.x * s - r.o[0], p2.y * s - r.o[1], p2.z * s - r.o[2]};
  const double ax = a[r.kx] - r.sx * a[r.kz], ay = a[r.ky] - r.sy * a[r.kz];
  const double bx = b[r.kx] - r.sx * b[r.kz], by = b[r.ky] - r.sy * b[r.kz];
  const double cx = c[r.kx] - r.sx * c[r.kz], cy = c[r.ky] - r.sy * c[r.kz];
  const double u = cx * by - cy * bx;
  const double v = ax * cy - ay * cx;
  const double e = bx * ay - by * ax;
  if ((u < 0.0 || v < 0.0 || e < 0.0) && (u > 0.0 || v > 0.0 || e > 0.0)) return false;
  const double det = u + v + e;
  if (det == 0.0 || !std::isfinite(det)) return false;
  const double tScaled = u * (r.sz * a[r.kz]) + v * (r.sz * b[r.kz]) + e * (r.sz * c[r.kz]);
  const double inv = 1.0 / det;
  t = tScaled * inv;
  w[0] = u * inv;
  w[1] = v * inv;
  w[2] = e * inv;
  return std::isfinite(t) && std::isfinite(w[0]) && std::isfinite(w[1]) && std::isfinite(w[2]);
}

}  // namespace scene
