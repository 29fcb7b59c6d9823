// The polygon update of a move or a build, two or four triangles side by side in the lanes of the
// machine's vector registers: the same operations in the same order as one at a time, so the same
// bits.
#include <limits>

#include "fast_atan2.h"
#include "mesh.h"

namespace scene {

// Recomputes the unit normal and corner angles of triangles from the current point positions,
// several triangles per pass. UpdatePolygonRun is the entry: it offers a full run of four to
// UpdateTriangleQuad, and splits whatever that declines, or a shorter run, into pairs for
// UpdatePolygonPair. A pair that does not fit the lanes goes on to UpdatePolygon, one polygon at a
// time. Each vector pass reads m_positions and tests all its lanes before its first write to
// m_polygonNormals or m_cornerAngles, so a declined group can be handed on without undoing
// anything. Positions must therefore be in place before a run starts.
void Mesh::UpdatePolygonPair(std::int32_t a, std::int32_t b) {
#if defined(SCENE_ATAN2_PAIR_SSE2)
  // Each step of the triangle pass above, on both triangles at once (a in the low lane, b in the
  // high one): the same operations in the same order, so the same bits. Where either is out of
  // the comfortable range, both take the pass above.
  if (b >= 0 && PolygonStart(a + 1) - PolygonStart(a) == 3 && PolygonStart(b + 1) - PolygonStart(b) == 3) {
    const std::int32_t* ia = m_polygonIndices.data() + PolygonStart(a);
    const std::int32_t* ib = m_polygonIndices.data() + PolygonStart(b);
    const Vec3 *a0 = &m_positions[ia[0]], *a1 = &m_positions[ia[1]], *a2 = &m_positions[ia[2]];
    const Vec3 *b0 = &m_positions[ib[0]], *b1 = &m_positions[ib[1]], *b2 = &m_positions[ib[2]];
    // _mm_set_pd takes the high lane first, so b is named before a throughout.
    const __m128d p0x = _mm_set_pd(b0->x, a0->x), p0y = _mm_set_pd(b0->y, a0->y),
                  p0z = _mm_set_pd(b0->z, a0->z);
    const __m128d p1x = _mm_set_pd(b1->x, a1->x), p1y = _mm_set_pd(b1->y, a1->y),
                  p1z = _mm_set_pd(b1->z, a1->z);
    const __m128d p2x = _mm_set_pd(b2->x, a2->x), p2y = _mm_set_pd(b2->y, a2->y),
                  p2z = _mm_set_pd(b2->z, a2->z);
    const __m128d e01x = _mm_sub_pd(p1x, p0x), e01y = _mm_sub_pd(p1y, p0y), e01z = _mm_sub_pd(p1z, p0z);
    const __m128d e02x = _mm_sub_pd(p2x, p0x), e02y = _mm_sub_pd(p2y, p0y), e02z = _mm_sub_pd(p2z, p0z);
    const __m128d e12x = _mm_sub_pd(p2x, p1x), e12y = _mm_sub_pd(p2y, p1y), e12z = _mm_sub_pd(p2z, p1z);
    // The cross product e01 x e02: its length is twice the triangle's area, and the corner order
    // decides which side it points to.
    const __m128d nx = _mm_sub_pd(_mm_mul_pd(e01y, e02z), _mm_mul_pd(e01z, e02y));
    const __m128d ny = _mm_sub_pd(_mm_mul_pd(e01z, e02x), _mm_mul_pd(e01x, e02z));
    const __m128d nz = _mm_sub_pd(_mm_mul_pd(e01x, e02y), _mm_mul_pd(e01y, e02x));
    auto dot = [](__m128d ux, __m128d uy, __m128d uz, __m128d vx, __m128d vy, __m128d vz) {
      return _mm_add_pd(_mm_add_pd(_mm_mul_pd(ux, vx), _mm_mul_pd(uy, vy)), _mm_mul_pd(uz, vz));
    };
    const __m128d twiceArea = _mm_sqrt_pd(dot(nx, ny, nz, nx, ny, nz));
    const __m128d c0 = dot(e01x, e01y, e01z, e02x, e02y, e02z);
    // Corner 1 lies between p0 - p1 and p2 - p1, but e01 runs the other way, so the dot product's
    // sign is flipped. For (0,0,0), (1,0,0), (0,1,0) the dot is -1, c1 is 1 and twiceArea is 1,
    // giving atan2(1, 1), 45 degrees.
    const __m128d c1 = _mm_xor_pd(_mm_set1_pd(-0.0), dot(e01x, e01y, e01z, e12x, e12y, e12z));
    const __m128d c2 = dot(e02x, e02y, e02z, e12x, e12y, e12z);
    // Finite, and the area at least 2^-900, in both lanes: what the single pass checks.
    const __m128d finiteLimit = _mm_set1_pd(std::numeric_limits<double>::max());
    const __m128d absMask = _mm_set1_pd(-0.0);
    // Clearing the sign bit gives the absolute value; the ordered comparison is false for infinity
    // and for NaN alike.
    auto finite = [&](__m128d v) { return _mm_cmple_pd(_mm_andnot_pd(absMask, v), finiteLimit); };
    const __m128d ok =
        _mm_and_pd(_mm_and_pd(_mm_cmpge_pd(twiceArea, _mm_set1_pd(0x1p-900)), finite(twiceArea)),
                   _mm_and_pd(finite(c0), _mm_and_pd(finite(c1), finite(c2))));
    // One mask bit per lane: 3 means both passed. c2 is used only in this test, as the third angle
    // is not taken from it.
    if (_mm_movemask_pd(ok) == 3) {
      // The lower limit on twiceArea keeps this reciprocal finite, at most 2^900.
      const __m128d inverse = _mm_div_pd(_mm_set1_pd(1.0), twiceArea);
      double x[2], y[2], z[2];
      _mm_storeu_pd(x, _mm_mul_pd(nx, inverse));
      _mm_storeu_pd(y, _mm_mul_pd(ny, inverse));
      _mm_storeu_pd(z, _mm_mul_pd(nz, inverse));
      m_polygonNormals[a] = Vec3{x[0], y[0], z[0]};
      m_polygonNormals[b] = Vec3{x[1], y[1], z[1]};
      const __m128d first = Atan2NonNegativeLanes(twiceArea, c0, inverse);
      const __m128d second = Atan2NonNegativeLanes(twiceArea, c1, inverse);
      double* anglesA = m_cornerAngles.data() + AngleSlot(a, PolygonStart(a));
      double* anglesB = m_cornerAngles.data() + AngleSlot(b, PolygonStart(b));
      // first holds corner 0 of a and b, second holds corner 1 of both. The low halves together
      // are a's two angles, the high halves b's.
      _mm_storeu_pd(anglesA, _mm_unpacklo_pd(first, second));
      _mm_storeu_pd(anglesB, _mm_unpackhi_pd(first, second));
      // With a uniform size of 3 only two angles are written per triangle; otherwise the third
      // follows from the two just stored, so it must come after them.
      if (m_uniformPolygonSize != 3) {
        anglesA[2] = ThirdAngle(anglesA);
        anglesB[2] = ThirdAngle(anglesB);
      }
      return;
    }
  }
#endif
  // Reached with nothing written yet: for a missing b (-1), a polygon that is not a triangle, or a
  // lane that failed the range test.
  UpdatePolygon(a);
  if (b >= 0) UpdatePolygon(b);
}

namespace {
#if defined(SCENE_ATAN2_QUAD_AVX)
// Asked once, as the library loads.
const bool kMachineHasAvx = [] {
  // Needed before the query, since this initialiser may run ahead of the runtime's own processor
  // detection.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") != 0;
}();

// The target attribute allows AVX instructions in this function alone, so it may run only behind
// kMachineHasAvx. Lane l holds p[l]'s coordinate.
__attribute__((target("avx"))) inline __m256d Lanes(const Vec3* const p[4], double Vec3::*axis) {
  return _mm256_set_pd(p[3]->*axis, p[2]->*axis, p[1]->*axis, p[0]->*axis);
}
__attribute__((target("avx"))) inline __m256d Dot(__m256d ux, __m256d uy, __m256d uz, __m256d vx, __m256d vy,
                                                  __m256d vz) {
  // x and y are summed first, then z, as in the pair's dot; another grouping could round
  // differently.
  return _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(ux, vx), _mm256_mul_pd(uy, vy)), _mm256_mul_pd(uz, vz));
}
__attribute__((target("avx"))) inline __m256d Finite(__m256d v) {
  return _mm256_cmp_pd(_mm256_andnot_pd(_mm256_set1_pd(-0.0), v),
                       _mm256_set1_pd(std::numeric_limits<double>::max()), _CMP_LE_OQ);
}
#else
constexpr bool kMachineHasAvx = false;
#endif
}  // namespace

#if defined(SCENE_ATAN2_QUAD_AVX)
// The pair pass above, four lanes wide: the same operations in the same order, so the same bits.
__attribute__((target("avx"))) bool Mesh::UpdateTriangleQuad(const std::int32_t* polygons) {
  // p[k][l] is corner k of the triangle in lane l.
  const Vec3* p[3][4];
  for (int l = 0; l < 4; ++l) {
    // A single polygon of another size declines the whole run.
    if (PolygonStart(polygons[l] + 1) - PolygonStart(polygons[l]) != 3) return false;
    const std::int32_t* idx = m_polygonIndices.data() + PolygonStart(polygons[l]);
    for (int k = 0; k < 3; ++k) p[k][l] = &m_positions[idx[k]];
  }
  const __m256d p0x = Lanes(p[0], &Vec3::x), p0y = Lanes(p[0], &Vec3::y), p0z = Lanes(p[0], &Vec3::z);
  const __m256d p1x = Lanes(p[1], &Vec3::x), p1y = Lanes(p[1], &Vec3::y), p1z = Lanes(p[1], &Vec3::z);
  const __m256d p2x = Lanes(p[2], &Vec3::x), p2y = Lanes(p[2], &Vec3::y), p2z = Lanes(p[2], &Vec3::z);
  const __m256d e01x = _mm256_sub_pd(p1x, p0x), e01y = _mm256_sub_pd(p1y, p0y),
                e01z = _mm256_sub_pd(p1z, p0z);
  const __m256d e02x = _mm256_sub_pd(p2x, p0x), e02y = _mm256_sub_pd(p2y, p0y),
                e02z = _mm256_sub_pd(p2z, p0z);
  const __m256d e12x = _mm256_sub_pd(p2x, p1x), e12y = _mm256_sub_pd(p2y, p1y),
                e12z = _mm256_sub_pd(p2z, p1z);
  const __m256d nx = _mm256_sub_pd(_mm256_mul_pd(e01y, e02z), _mm256_mul_pd(e01z, e02y));
  const __m256d ny = _mm256_sub_pd(_mm256_mul_pd(e01z, e02x), _mm256_mul_pd(e01x, e02z));
  const __m256d nz = _mm256_sub_pd(_mm256_mul_pd(e01x, e02y), _mm256_mul_pd(e01y, e02x));
  const __m256d twiceArea = _mm256_sqrt_pd(Dot(nx, ny, nz, nx, ny, nz));
  const __m256d c0 = Dot(e01x, e01y, e01z, e02x, e02y, e02z);
  const __m256d c1 = _mm256_xor_pd(_mm256_set1_pd(-0.0), Dot(e01x, e01y, e01z, e12x, e12y, e12z));
  const __m256d c2 = Dot(e02x, e02y, e02z, e12x, e12y, e12z);
  const __m256d ok = _mm256_and_pd(
      _mm256_and_pd(_mm256_cmp_pd(twiceArea, _mm256_set1_pd(0x1p-900), _CMP_GE_OQ), Finite(twiceArea)),
      _mm256_and_pd(Finite(c0), _mm256_and_pd(Finite(c1), Finite(c2))));
  // All four lanes must pass. If only polygons[2] is degenerate, the run is redone as pairs: 0 and
  // 1 still go side by side, 2 and 3 singly.
  if (_mm256_movemask_pd(ok) != 15) return false;
  const __m256d inverse = _mm256_div_pd(_mm256_set1_pd(1.0), twiceArea);
  double x[4], y[4], z[4], first[4], second[4];
  _mm256_storeu_pd(x, _mm256_mul_pd(nx, inverse));
  _mm256_storeu_pd(y, _mm256_mul_pd(ny, inverse));
  _mm256_storeu_pd(z, _mm256_mul_pd(nz, inverse));
  _mm256_storeu_pd(first, Atan2NonNegativeQuad(twiceArea, c0, inverse));
  _mm256_storeu_pd(second, Atan2NonNegativeQuad(twiceArea, c1, inverse));
  // The four triangles' results go to separate places in the mesh, so they are spread from the
  // lanes one by one.
  for (int l = 0; l < 4; ++l) {
    m_polygonNormals[polygons[l]] = Vec3{x[l], y[l], z[l]};
    double* angles = m_cornerAngles.data() + AngleSlot(polygons[l], PolygonStart(polygons[l]));
    angles[0] = first[l];
    angles[1] = second[l];
    if (m_uniformPolygonSize != 3) angles[2] = ThirdAngle(angles);
  }
  return true;
}
#else
bool Mesh::UpdateTriangleQuad(const std::int32_t*) { return false; }
#endif

void Mesh::UpdatePolygonRun(const std::int32_t* polygons, int count) {
  if (count == 4 && kMachineHasAvx && UpdateTriangleQuad(polygons)) return;
  // An odd last polygon is paired with -1: a count of 3 gives (0, 1) and (2, none).
  for (int i = 0; i < count; i += 2) UpdatePolygonPair(polygons[i], i + 1 < count ? polygons[i + 1] : -1);
}

}  // namespace scene
