/*
 * Multiplies full 4x4 matrices, but inverts them as affine: the bottom row is not read and comes
 * back as 0, 0, 0, 1.
 */
#include "vec3.h"

namespace scene {

// For affine inputs the product maps a point through b first, then a.
Mat4 Multiply(const Mat4& a, const Mat4& b) {
  Mat4 out;
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a.m[k * 4 + r] * b.m[c * 4 + k];
      out.m[c * 4 + r] = sum;
    }
  }
  return out;
}

bool InvertAffine(const Mat4& in, Mat4& out) {
  // Leaves identity on every failure path; in must be a separate matrix, since it is read after
  // this.
  out = Mat4{};
  const double* m = in.m;
  // Cofactors of the upper-left 3x3 block (row r, column c is m[c * 4 + r]).
  const double a = m[0], b = m[4], c = m[8];
  const double d = m[1], e = m[5], f = m[9];
  const double g = m[2], h = m[6], i = m[10];
  const double c00 = e * i - f * h, c01 = f * g - d * i, c02 = d * h - e * g;
  const double det = a * c00 + b * c01 + c * c02;
  if (det == 0.0 || !std::isfinite(det)) return false;
  const double s = 1.0 / det;
  Mat4 inv;
  // Inverse = adjugate / det, the adjugate being the transposed cofactor matrix.
  inv.m[0] = c00 * s;
  inv.m[4] = (c * h - b * i) * s;
  inv.m[8] = (b * f - c * e) * s;
  inv.m[1] = c01 * s;
  inv.m[5] = (a * i - c * g) * s;
  inv.m[9] = (c * d - a * f) * s;
  inv.m[2] = c02 * s;
  inv.m[6] = (b * g - a * h) * s;
  inv.m[10] = (a * e - b * d) * s;
  // Undoes the offset in inverted axes: scale 2 with offset 6 gives scale 0.5, offset -3.
  const Vec3 t = inv.MapVector({m[12], m[13], m[14]});
  inv.m[12] = -t.x;
  inv.m[13] = -t.y;
  inv.m[14] = -t.z;
  // A tiny nonzero det can still overflow 1 / det.
  for (double v : inv.m) {
    if (!std::isfinite(v)) return false;
  }
  out = inv;
  return true;
}

}  // namespace scene
