// Bounds inside the hierarchy: double boxes while building, single-precision boxes rounded
// outwards in the nodes, and the conservative slab test of a prepared ray against them.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ray_triangle.h"
#include "vec3.h"

namespace scene {
namespace bvh {

// Relative widening of a slab's far distance that makes the ray-box test conservative in the
// face of rounding (2 * gamma(3) with gamma(n) = n * eps / (1 - n * eps)).
constexpr double kHalfEps = std::numeric_limits<double>::epsilon() * 0.5;
constexpr double kFarScale = 1.0 + 2.0 * (3.0 * kHalfEps) / (1.0 - 3.0 * kHalfEps);

// The next float towards minus or plus infinity from a finite f (what nextafterf does, without
// the library call on the refit's hot path).
inline float NextFloatDown(float f) {
  if (f == 0.0f) return -std::numeric_limits<float>::denorm_min();
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  bits = f > 0.0f ? bits - 1 : bits + 1;
  std::memcpy(&f, &bits, sizeof bits);
  return f;
}
inline float NextFloatUp(float f) { return -NextFloatDown(-f); }

// The largest float not above v (beyond the float range: FLT_MAX or minus infinity).
inline float RoundDown(double v) {
  if (v > FLT_MAX) return FLT_MAX;
  if (v < -FLT_MAX) return -std::numeric_limits<float>::infinity();
  const float f = static_cast<float>(v);
  return static_cast<double>(f) > v ? NextFloatDown(f) : f;
}
// The smallest float not below v (beyond the float range: infinity or -FLT_MAX).
inline float RoundUp(double v) {
  if (v > FLT_MAX) return std::numeric_limits<float>::infinity();
  if (v < -FLT_MAX) return -FLT_MAX;
  const float f = static_cast<float>(v);
  return static_cast<double>(f) < v ? NextFloatUp(f) : f;
}

// An axis-aligned box in double precision; empty (lo > hi) until grown.
struct Box {
  double lo[3] = {DBL_MAX, DBL_MAX, DBL_MAX};
  double hi[3] = {-DBL_MAX, -DBL_MAX, -DBL_MAX};
  void Grow(const Vec3& p) {
    lo[0] = std::min(lo[0], p.x);
    lo[1] = std::min(lo[1], p.y);
    lo[2] = std::min(lo[2], p.z);
    hi[0] = std::max(hi[0], p.x);
    hi[1] = std::max(hi[1], p.y);
    hi[2] = std::max(hi[2], p.z);
  }
  void Grow(const Box& b) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], b.lo[a]);
      hi[a] = std::max(hi[a], b.hi[a]);
    }
  }
  // Half the surface area, computed on halved extents so a box spanning the whole double range
  // still has a finite, comparable area (the factor of four is common to every box).
  double HalfArea() const {
    const double dx = hi[0] * 0.5 - lo[0] * 0.5, dy = hi[1] * 0.5 - lo[1] * 0.5,
                 dz = hi[2] * 0.5 - lo[2] * 0.5;
    if (!(dx >= 0 && dy >= 0 && dz >= 0)) return 0.0;
    return dx * dy + dy * dz + dz * dx;
  }
  // The largest magnitude of any coordinate; 0 for an empty box.
  double Magnitude() const {
    double m = 0.0;
    for (int a = 0; a < 3; ++a) {
      if (lo[a] > hi[a]) return 0.0;
      m = std::max(m, std::max(std::fabs(lo[a]), std::fabs(hi[a])));
    }
    return m;
  }
};

// A box in single precision, rounded outwards from double corners; what the build works on, at
// half the memory of a double box. Empty (lo > hi) until grown.
struct FloatBox {
  float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
  float hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
  void Grow(const Box& b) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], RoundDown(b.lo[a]));
      hi[a] = std::max(hi[a], RoundUp(b.hi[a]));
    }
  }
  void Grow(const FloatBox& b) {
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], b.lo[a]);
      hi[a] = std::max(hi[a], b.hi[a]);
    }
  }
  // Half the surface area in double precision; 0 for an empty box.
  double HalfArea() const {
    const double dx = static_cast<double>(hi[0]) - lo[0], dy = static_cast<double>(hi[1]) - lo[1],
                 dz = static_cast<double>(hi[2]) - lo[2];
    if (!(dx >= 0 && dy >= 0 && dz >= 0)) return 0.0;
    return dx * dy + dy * dz + dz * dx;
  }
};

// The box in single precision, rounded outwards so it always contains the double corners.
inline void StoreBox(const Box& box, float lo[3], float hi[3]) {
  for (int a = 0; a < 3; ++a) {
    lo[a] = RoundDown(box.lo[a]);
    hi[a] = RoundUp(box.hi[a]);
  }
}

inline void StoreBox(const FloatBox& box, float lo[3], float hi[3]) {
  for (int a = 0; a < 3; ++a) {
    lo[a] = box.lo[a];
    hi[a] = box.hi[a];
  }
}

// Empty bounds that no ray or sphere meets.
inline void StoreEmpty(float lo[3], float hi[3]) {
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::numeric_limits<float>::infinity();
    hi[a] = -std::numeric_limits<float>::infinity();
  }
}

// Entry parameter of the ray into the box when it meets the box within [0, tMax]; conservative,
// so rounding never lets a segment miss a box holding a triangle it hits.
inline bool HitBox(const PreparedRay& r, const float* lo, const float* hi, double tMax, double& tEnter) {
  double tNear = 0.0;
  double tFar = tMax * kFarScale;
  for (int a = 0; a < 3; ++a) {
    const double l = lo[a] * r.scale, h = hi[a] * r.scale;
    if (r.flat[a]) {
      if (r.o[a] < l || r.o[a] > h) return false;
      continue;
    }
    double t0 = (l - r.o[a]) * r.inv[a];
    double t1 = (h - r.o[a]) * r.inv[a];
    if (t0 > t1) std::swap(t0, t1);
    t1 *= kFarScale;
    tNear = std::max(tNear, t0);
    tFar = std::min(tFar, t1);
    if (!(tNear <= tFar)) return false;
  }
  tEnter = tNear;
  return true;
}

// A power of two that brings coordinates of the given magnitude (and the segment's) into the
// range where squared and cubed values stay finite and normal; 1 when they already are.
inline double RangeScale(double magnitude) {
  if (!(magnitude > 0.0) || !std::isfinite(magnitude)) return 1.0;
  const int e = std::ilogb(magnitude);
  if (e > -200 && e < 200) return 1.0;
  // Within what a double can hold; subnormal magnitudes end near 2^-74, still far from harm.
  return std::ldexp(1.0, std::clamp(-e, -1000, 1000));
}

}  // namespace bvh
}  // namespace scene
