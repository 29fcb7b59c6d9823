// Math value types: CVector3, CLine and CTransformation.
#pragma once

#include <cmath>

#include "xsi_decl.h"
#include "xsi_status.h"

namespace XSI {

// Three doubles. Plain value; all operations are inline so element loops stay cheap.
class CVector3 {
 public:
  CVector3() = default;
  CVector3(double x, double y, double z) : m_x(x), m_y(y), m_z(z) {}

  double GetX() const { return m_x; }
  double GetY() const { return m_y; }
  double GetZ() const { return m_z; }
  void PutX(double x) { m_x = x; }
  void PutY(double y) { m_y = y; }
  void PutZ(double z) { m_z = z; }
  void Get(double& x, double& y, double& z) const { x = m_x; y = m_y; z = m_z; }
  CVector3& Set(double x, double y, double z) { m_x = x; m_y = y; m_z = z; return *this; }

  double GetLength() const { return std::sqrt(m_x * m_x + m_y * m_y + m_z * m_z); }
  double GetLengthSquared() const { return m_x * m_x + m_y * m_y + m_z * m_z; }
  double Dot(const CVector3& o) const { return m_x * o.m_x + m_y * o.m_y + m_z * o.m_z; }

  // Scales to unit length; a zero vector is left as it is and gives CStatus::Fail.
  CStatus NormalizeInPlace() {
    const double length = GetLength();
    if (length == 0.0 || !std::isfinite(length)) return CStatus::Fail;
    m_x /= length; m_y /= length; m_z /= length;
    return CStatus::OK;
  }
  CVector3& ScaleInPlace(double s) { m_x *= s; m_y *= s; m_z *= s; return *this; }
  CVector3& MulByScalarInPlace(double s) { return ScaleInPlace(s); }
  CVector3& AddInPlace(const CVector3& o) { m_x += o.m_x; m_y += o.m_y; m_z += o.m_z; return *this; }
  CVector3& SubInPlace(const CVector3& o) { m_x -= o.m_x; m_y -= o.m_y; m_z -= o.m_z; return *this; }
  // this = a + b, a - b, a × b.
  CVector3& Add(const CVector3& a, const CVector3& b) { return Set(a.m_x + b.m_x, a.m_y + b.m_y, a.m_z + b.m_z); }
  CVector3& Sub(const CVector3& a, const CVector3& b) { return Set(a.m_x - b.m_x, a.m_y - b.m_y, a.m_z - b.m_z); }
  CVector3& Cross(const CVector3& a, const CVector3& b) {
    return Set(a.m_y * b.m_z - a.m_z * b.m_y, a.m_z * b.m_x - a.m_x * b.m_z, a.m_x * b.m_y - a.m_y * b.m_x);
  }

  CVector3 operator+(const CVector3& o) const { return {m_x + o.m_x, m_y + o.m_y, m_z + o.m_z}; }
  CVector3 operator-(const CVector3& o) const { return {m_x - o.m_x, m_y - o.m_y, m_z - o.m_z}; }
  CVector3 operator*(double s) const { return {m_x * s, m_y * s, m_z * s}; }
  CVector3& operator+=(const CVector3& o) { return AddInPlace(o); }
  CVector3& operator-=(const CVector3& o) { return SubInPlace(o); }
  CVector3& operator*=(double s) { return ScaleInPlace(s); }
  bool operator==(const CVector3& o) const { return m_x == o.m_x && m_y == o.m_y && m_z == o.m_z; }
  bool operator!=(const CVector3& o) const { return !(*this == o); }

 private:
  double m_x = 0.0;
  double m_y = 0.0;
  double m_z = 0.0;
};

// A line given by a position and a direction; the default runs from the origin along +X.
class CLine {
 public:
  CLine() = default;
  CLine(const CVector3& position, const CVector3& direction) : m_position(position), m_direction(direction) {}

  const CVector3& GetPosition() const { return m_position; }
  const CVector3& GetDirection() const { return m_direction; }
  void PutPosition(const CVector3& p) { m_position = p; }
  void PutDirection(const CVector3& d) { m_direction = d; }
  void Set(const CVector3& p, const CVector3& d) { m_position = p; m_direction = d; }

 private:
  CVector3 m_position{0.0, 0.0, 0.0};
  CVector3 m_direction{1.0, 0.0, 0.0};
};

// An affine transformation kept as a column-major 4x4 matrix of doubles (identity by default).
class CTransformation {
 public:
  CTransformation() = default;

  // Column-major: element (row r, column c) is m[c * 4 + r].
  void GetMatrix(double out[16]) const { for (int i = 0; i < 16; ++i) out[i] = m_m[i]; }
  void SetMatrix(const double in[16]) { for (int i = 0; i < 16; ++i) m_m[i] = in[i]; }
  const double* GetMatrixData() const { return m_m; }

  CVector3 GetTranslation() const { return {m_m[12], m_m[13], m_m[14]}; }
  // Maps a point (w = 1) and a direction (w = 0).
  CVector3 MapPoint(const CVector3& p) const {
    return {m_m[0] * p.GetX() + m_m[4] * p.GetY() + m_m[8] * p.GetZ() + m_m[12],
            m_m[1] * p.GetX() + m_m[5] * p.GetY() + m_m[9] * p.GetZ() + m_m[13],
            m_m[2] * p.GetX() + m_m[6] * p.GetY() + m_m[10] * p.GetZ() + m_m[14]};
  }
  CVector3 MapVector(const CVector3& v) const {
    return {m_m[0] * v.GetX() + m_m[4] * v.GetY() + m_m[8] * v.GetZ(),
            m_m[1] * v.GetX() + m_m[5] * v.GetY() + m_m[9] * v.GetZ(),
            m_m[2] * v.GetX() + m_m[6] * v.GetY() + m_m[10] * v.GetZ()};
  }

 private:
  double m_m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
};

}  // namespace XSI
