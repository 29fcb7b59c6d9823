// A fast two-argument arctangent for the angle weights of point normals: a table of atan(k/16)
// and a short odd series around the nearest entry, within about 1e-15 rad of std::atan2 (the
// test measures the worst case) at a fraction of its cost.
#pragma once

#include <cmath>

#include "vec3.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SCENE_ATAN2_PAIR_SSE2 1
#endif
// Four lanes where the compiler can build code for a feature the machine is asked about at run
// time. Not on Windows, where the compilers we use do not align the stack for 32-byte values.
#if defined(SCENE_ATAN2_PAIR_SSE2) && defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#include <immintrin.h>
#define SCENE_ATAN2_QUAD_AVX 1
#endif

namespace scene {

namespace detail {

// atan(k / 16) for k = 0 ... 16.
inline const double* AtanTable() {
  static constexpr double kAtan[17] = {
      0,
      0.06241880999595735,
      0.12435499454676144,
      0.18534794999569476,
      0.24497866312686414,
      0.30288486837497142,
      0.35877067027057225,
      0.41241044159738732,
      0.46364760900080609,
      0.51238946031073773,
      0.55859931534356244,
      0.60228734613496415,
      0.64350110879328437,
      0.68231655487474807,
      0.71882999962162453,
      0.75315128096219441,
      0.78539816339744828,
  };
  return kAtan;
}

// The angle from the folded ratio a in [0, 1] (min over max of y and |x|, within an ulp or so).
inline double Atan2OfRatio(double a, bool steep, double x) {
  const double* const kAtan = AtanTable();
  constexpr double kHalfPi = kPi / 2;
  const int k = static_cast<int>(a * 16.0 + 0.5);
  const double c = k * (1.0 / 16.0);
  // atan(a) = atan(c) + atan(r), |r| <= 1/32, where five terms of the series leave < 3e-18.
  const double r = (a - c) / (1.0 + a * c);
  const double r2 = r * r;
  const double r4 = r2 * r2;
  const double series = r - (r * r2) * ((1.0 / 3 - r2 * (1.0 / 5)) + r4 * (1.0 / 7 - r2 * (1.0 / 9)));
  double angle = kAtan[k] + series;
  if (steep) angle = kHalfPi - angle;
  if (x < 0.0) angle = kPi - angle;
  return angle;
}

}  // namespace detail

// atan2(y, x) for y >= 0 (an angle in [0, pi]), both finite; atan2(0, -0) is pi as with std::atan2.
inline double Atan2NonNegative(double y, double x) {
  const double ax = std::fabs(x);
  if (y == 0.0 && ax == 0.0) return std::signbit(x) ? 3.14159265358979323846 : 0.0;
  // Fold onto [0, 1]: atan(y / x) = pi / 2 - atan(x / y).
  const bool steep = y > ax;
  return detail::Atan2OfRatio(steep ? ax / y : y / ax, steep, x);
}

// The same for y > 0 with inverseY = 1 / y at hand (several angles of one triangle share y): the
// fold then costs a product where |x| < y, which puts the ratio at most an ulp or so off the
// quotient (well inside the worst error above; the test measures both).
inline double Atan2NonNegative(double y, double x, double inverseY) {
  const double ax = std::fabs(x);
  const bool steep = y > ax;
  return detail::Atan2OfRatio(steep ? ax * inverseY : y / ax, steep, x);
}

#if defined(SCENE_ATAN2_PAIR_SSE2)
// Atan2NonNegative(y, x, inverseY) in each lane, bit for bit: the same steps side by side.
inline __m128d Atan2NonNegativeLanes(__m128d y, __m128d x, __m128d inverseY) {
  const __m128d ax = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
  const __m128d steep = _mm_cmpgt_pd(y, ax);
  // The flat lanes' quotient, and the steep lanes' product: each lane keeps its own (a steep
  // lane's quotient, perhaps y / 0, is thrown away).
  const __m128d a =
      _mm_or_pd(_mm_and_pd(steep, _mm_mul_pd(ax, inverseY)), _mm_andnot_pd(steep, _mm_div_pd(y, ax)));
  const __m128i k = _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(a, _mm_set1_pd(16.0)), _mm_set1_pd(0.5)));
  const __m128d c = _mm_mul_pd(_mm_cvtepi32_pd(k), _mm_set1_pd(1.0 / 16.0));
  const __m128d r = _mm_div_pd(_mm_sub_pd(a, c), _mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(a, c)));
  const __m128d r2 = _mm_mul_pd(r, r);
  const __m128d r4 = _mm_mul_pd(r2, r2);
  const __m128d low = _mm_sub_pd(_mm_set1_pd(1.0 / 3), _mm_mul_pd(r2, _mm_set1_pd(1.0 / 5)));
  const __m128d high = _mm_mul_pd(r4, _mm_sub_pd(_mm_set1_pd(1.0 / 7), _mm_mul_pd(r2, _mm_set1_pd(1.0 / 9))));
  const __m128d series = _mm_sub_pd(r, _mm_mul_pd(_mm_mul_pd(r, r2), _mm_add_pd(low, high)));
  const double* const table = detail::AtanTable();
  const int k0 = _mm_cvtsi128_si32(k);
  const int k1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(k, 1));
  __m128d angle = _mm_add_pd(_mm_set_pd(table[k1], table[k0]), series);
  const __m128d folded = _mm_sub_pd(_mm_set1_pd(kPi / 2), angle);
  angle = _mm_or_pd(_mm_and_pd(steep, folded), _mm_andnot_pd(steep, angle));
  const __m128d behind = _mm_cmplt_pd(x, _mm_setzero_pd());
  const __m128d turned = _mm_sub_pd(_mm_set1_pd(kPi), angle);
  return _mm_or_pd(_mm_and_pd(behind, turned), _mm_andnot_pd(behind, angle));
}
#endif

#if defined(SCENE_ATAN2_QUAD_AVX)
// Atan2NonNegativeLanes in four lanes, bit for bit: the same steps, four wide. Only for code that
// runs where the machine has AVX.
__attribute__((target("avx"))) inline __m256d Atan2NonNegativeQuad(__m256d y, __m256d x, __m256d inverseY) {
  const __m256d ax = _mm256_andnot_pd(_mm256_set1_pd(-0.0), x);
  const __m256d steep = _mm256_cmp_pd(y, ax, _CMP_GT_OQ);
  const __m256d a = _mm256_or_pd(_mm256_and_pd(steep, _mm256_mul_pd(ax, inverseY)),
                                 _mm256_andnot_pd(steep, _mm256_div_pd(y, ax)));
  const __m128i k =
      _mm256_cvttpd_epi32(_mm256_add_pd(_mm256_mul_pd(a, _mm256_set1_pd(16.0)), _mm256_set1_pd(0.5)));
  const __m256d c = _mm256_mul_pd(_mm256_cvtepi32_pd(k), _mm256_set1_pd(1.0 / 16.0));
  const __m256d r =
      _mm256_div_pd(_mm256_sub_pd(a, c), _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(a, c)));
  const __m256d r2 = _mm256_mul_pd(r, r);
  const __m256d r4 = _mm256_mul_pd(r2, r2);
  const __m256d low = _mm256_sub_pd(_mm256_set1_pd(1.0 / 3), _mm256_mul_pd(r2, _mm256_set1_pd(1.0 / 5)));
  const __m256d high =
      _mm256_mul_pd(r4, _mm256_sub_pd(_mm256_set1_pd(1.0 / 7), _mm256_mul_pd(r2, _mm256_set1_pd(1.0 / 9))));
  const __m256d series = _mm256_sub_pd(r, _mm256_mul_pd(_mm256_mul_pd(r, r2), _mm256_add_pd(low, high)));
  const double* const table = detail::AtanTable();
  alignas(16) int ks[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ks), k);
  __m256d angle =
      _mm256_add_pd(_mm256_set_pd(table[ks[3]], table[ks[2]], table[ks[1]], table[ks[0]]), series);
  const __m256d folded = _mm256_sub_pd(_mm256_set1_pd(kPi / 2), angle);
  angle = _mm256_or_pd(_mm256_and_pd(steep, folded), _mm256_andnot_pd(steep, angle));
  const __m256d behind = _mm256_cmp_pd(x, _mm256_setzero_pd(), _CMP_LT_OQ);
  const __m256d turned = _mm256_sub_pd(_mm256_set1_pd(kPi), angle);
  return _mm256_or_pd(_mm256_and_pd(behind, turned), _mm256_andnot_pd(behind, angle));
}
#endif

// Both Atan2NonNegative(y, x0, inverseY) and Atan2NonNegative(y, x1, inverseY), bit for bit, at
// once: two angles of one triangle. Where SSE2 is there, the two lanes take the same steps side by
// side in half the instructions (a fifth less time over a small dab's triangles).
inline void Atan2NonNegativePair(double y, double x0, double x1, double inverseY, double angles[2]) {
#if defined(SCENE_ATAN2_PAIR_SSE2)
  _mm_storeu_pd(angles, Atan2NonNegativeLanes(_mm_set1_pd(y), _mm_set_pd(x1, x0), _mm_set1_pd(inverseY)));
#else
  angles[0] = Atan2NonNegative(y, x0, inverseY);
  angles[1] = Atan2NonNegative(y, x1, inverseY);
#endif
}

}  // namespace scene
