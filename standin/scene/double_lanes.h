// Doubles in vector lanes, for code that works out several independent values side by side.
// Every operation is the IEEE one of the scalar code in each lane, so written in the same order
// a lane gives the same bits as the scalar code. D2 is two lanes of SSE2; D4, where built, four
// lanes of AVX, whose functions are compiled for AVX alone: call them only from a function
// compiled for AVX (SCENE_AVX_FUNCTION) once the processor is known to have it (HasAvx).
#pragma once

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define SCENE_DOUBLE_LANES_SSE2 1
#endif

// Not on Windows: GCC there does not align the stack for AVX registers it spills.
#if defined(SCENE_DOUBLE_LANES_SSE2) && (defined(__GNUC__) || defined(__clang__)) && defined(__x86_64__) && \
    !defined(_WIN32)
#include <immintrin.h>
#define SCENE_DOUBLE_LANES_AVX 1
#define SCENE_AVX_FUNCTION __attribute__((target("avx")))
#endif

namespace scene {
namespace lanes {

#if defined(SCENE_DOUBLE_LANES_SSE2)
struct D2 {
  static constexpr int kCount = 2;
  __m128d v;

  static D2 Broadcast(double x) { return {_mm_set1_pd(x)}; }
  // Lane i holds lane(i).
  template <class Lane>
  static D2 Make(Lane&& lane) {
    return {_mm_set_pd(lane(1), lane(0))};
  }
  void Store(double out[kCount]) const { _mm_storeu_pd(out, v); }
};
inline D2 operator+(D2 a, D2 b) { return {_mm_add_pd(a.v, b.v)}; }
inline D2 operator-(D2 a, D2 b) { return {_mm_sub_pd(a.v, b.v)}; }
inline D2 operator*(D2 a, D2 b) { return {_mm_mul_pd(a.v, b.v)}; }
inline D2 operator/(D2 a, D2 b) { return {_mm_div_pd(a.v, b.v)}; }
inline D2 Sqrt(D2 a) { return {_mm_sqrt_pd(a.v)}; }
inline D2 Abs(D2 a) { return {_mm_andnot_pd(_mm_set1_pd(-0.0), a.v)}; }
inline D2 Negated(D2 a) { return {_mm_xor_pd(_mm_set1_pd(-0.0), a.v)}; }
// Comparisons give masks: every bit of a lane set where it holds, none where not (NaN included).
inline D2 Greater(D2 a, D2 b) { return {_mm_cmpgt_pd(a.v, b.v)}; }
inline D2 GreaterEqual(D2 a, D2 b) { return {_mm_cmpge_pd(a.v, b.v)}; }
inline D2 Less(D2 a, D2 b) { return {_mm_cmplt_pd(a.v, b.v)}; }
inline D2 LessEqual(D2 a, D2 b) { return {_mm_cmple_pd(a.v, b.v)}; }
inline D2 And(D2 a, D2 b) { return {_mm_and_pd(a.v, b.v)}; }
inline bool AllSet(D2 mask) { return _mm_movemask_pd(mask.v) == 3; }
// Per lane, ifSet where the mask is set, else ifClear.
inline D2 Select(D2 mask, D2 ifSet, D2 ifClear) {
  return {_mm_or_pd(_mm_and_pd(mask.v, ifSet.v), _mm_andnot_pd(mask.v, ifClear.v))};
}
// Each lane truncated towards zero to an int (into whole), and back to a double.
inline D2 Truncated(D2 a, int whole[D2::kCount]) {
  const __m128i k = _mm_cvttpd_epi32(a.v);
  whole[0] = _mm_cvtsi128_si32(k);
  whole[1] = _mm_cvtsi128_si32(_mm_shuffle_epi32(k, 1));
  return {_mm_cvtepi32_pd(k)};
}
#endif

#if defined(SCENE_DOUBLE_LANES_AVX)
struct D4 {
  static constexpr int kCount = 4;
  __m256d v;

  SCENE_AVX_FUNCTION static D4 Broadcast(double x) { return {_mm256_set1_pd(x)}; }
  template <class Lane>
  SCENE_AVX_FUNCTION static D4 Make(Lane&& lane) {
    return {_mm256_set_pd(lane(3), lane(2), lane(1), lane(0))};
  }
  SCENE_AVX_FUNCTION void Store(double out[kCount]) const { _mm256_storeu_pd(out, v); }
};
SCENE_AVX_FUNCTION inline D4 operator+(D4 a, D4 b) { return {_mm256_add_pd(a.v, b.v)}; }
SCENE_AVX_FUNCTION inline D4 operator-(D4 a, D4 b) { return {_mm256_sub_pd(a.v, b.v)}; }
SCENE_AVX_FUNCTION inline D4 operator*(D4 a, D4 b) { return {_mm256_mul_pd(a.v, b.v)}; }
SCENE_AVX_FUNCTION inline D4 operator/(D4 a, D4 b) { return {_mm256_div_pd(a.v, b.v)}; }
SCENE_AVX_FUNCTION inline D4 Sqrt(D4 a) { return {_mm256_sqrt_pd(a.v)}; }
SCENE_AVX_FUNCTION inline D4 Abs(D4 a) { return {_mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v)}; }
SCENE_AVX_FUNCTION inline D4 Negated(D4 a) { return {_mm256_xor_pd(_mm256_set1_pd(-0.0), a.v)}; }
// The ordered, quiet predicates: what the SSE2 comparisons above are.
SCENE_AVX_FUNCTION inline D4 Greater(D4 a, D4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GT_OQ)}; }
SCENE_AVX_FUNCTION inline D4 GreaterEqual(D4 a, D4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_GE_OQ)}; }
SCENE_AVX_FUNCTION inline D4 Less(D4 a, D4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LT_OQ)}; }
SCENE_AVX_FUNCTION inline D4 LessEqual(D4 a, D4 b) { return {_mm256_cmp_pd(a.v, b.v, _CMP_LE_OQ)}; }
SCENE_AVX_FUNCTION inline D4 And(D4 a, D4 b) { return {_mm256_and_pd(a.v, b.v)}; }
SCENE_AVX_FUNCTION inline bool AllSet(D4 mask) { return _mm256_movemask_pd(mask.v) == 15; }
SCENE_AVX_FUNCTION inline D4 Select(D4 mask, D4 ifSet, D4 ifClear) {
  return {_mm256_blendv_pd(ifClear.v, ifSet.v, mask.v)};
}
SCENE_AVX_FUNCTION inline D4 Truncated(D4 a, int whole[D4::kCount]) {
  const __m128i k = _mm256_cvttpd_epi32(a.v);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(whole), k);
  return {_mm256_cvtepi32_pd(k)};
}

// Whether this processor (and its system) runs AVX code; asked once.
inline bool HasAvx() {
  static const bool has = __builtin_cpu_supports("avx");
  return has;
}
#endif

}  // namespace lanes
}  // namespace scene
