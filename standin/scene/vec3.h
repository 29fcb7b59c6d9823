// Vec3 and Mat4: the scene's own small math types.
#pragma once

#include <algorithm>
#include <cmath>

#include "scene_export.h"

namespace scene {

// The double nearest to pi, for every angle the stand-in and its tests compute.
constexpr double kPi = 3.14159265358979323846;

struct Vec3 {
  double x = 0.0;
  double y = 0.0;
  double z = 0.0;

  Vec3() = default;
  Vec3(double xIn, double yIn, double zIn) : x(xIn), y(yIn), z(zIn) {}

  Vec3 operator+(const Vec3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vec3 operator-(const Vec3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vec3 operator*(double s) const { return {x * s, y * s, z * s}; }
  Vec3 operator-() const { return {-x, -y, -z}; }
  Vec3& operator+=(const Vec3& o) {
    x += o.x;
    y += o.y;
    z += o.z;
    return *this;
  }
  Vec3& operator-=(const Vec3& o) {
    x -= o.x;
    y -= o.y;
    z -= o.z;
    return *this;
  }
  Vec3& operator*=(double s) {
    x *= s;
    y *= s;
    z *= s;
    return *this;
  }
  bool operator==(const Vec3& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const Vec3& o) const { return !(*this == o); }
  double operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }
};

inline double Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Length(const Vec3& v) { return std::sqrt(Dot(v, v)); }
// The length of v without overflow or underflow in the squares, for vectors whose components may
// lie near either end of the double range; slower than Length.
inline double ScaledLength(const Vec3& v) {
  const double scale = std::max({std::fabs(v.x), std::fabs(v.y), std::fabs(v.z)});
  if (!(scale > 0.0) || !std::isfinite(scale)) return scale;
  return scale * Length({v.x / scale, v.y / scale, v.z / scale});
}
// Unit vector along v; the zero vector for a zero or non-finite length.
inline Vec3 Normalized(const Vec3& v) {
  const double length = Length(v);
  if (!(length > 0.0) || !std::isfinite(length)) return {};
  return v * (1.0 / length);
}
// Component by component, the smaller and the larger of two vectors (a box grown to hold a point).
inline Vec3 Min(const Vec3& a, const Vec3& b) {
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
}
inline Vec3 Max(const Vec3& a, const Vec3& b) {
  return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
}
inline bool IsFinite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Column-major 4x4 affine matrix: element (row r, column c) is m[c * 4 + r].
struct Mat4 {
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

  Vec3 MapPoint(const Vec3& p) const {
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12], m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
  }
  Vec3 MapVector(const Vec3& v) const {
    return {m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
            m[2] * v.x + m[6] * v.y + m[10] * v.z};
  }
};

DABWRIGHT_SCENE_API Mat4 Multiply(const Mat4& a, const Mat4& b);
// Inverse of an affine matrix; false (and identity in out) when it is singular.
DABWRIGHT_SCENE_API bool InvertAffine(const Mat4& in, Mat4& out);

}  // namespace scene
