// The fast arctangent against std::atan2: its worst error over many inputs, and the edges.
#include "fast_atan2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>

namespace scene {
namespace {

TEST(Atan2NonNegativeTest, WorstErrorAgainstTheExactAngleIsBelowTwoTimesTenToTheMinus15) {
  // The fixed seed repeats the same inputs on each run with the same standard library.
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-60, 60);
  // The plain form, and the one given 1 / y (its fold multiplies where the other divides).
  double worst[2] = {0.0, 0.0}, worstY[2] = {0.0, 0.0}, worstX[2] = {0.0, 0.0};
  for (int i = 0; i < 2000000; ++i) {
    // Wide ranges of magnitude and every ratio, as edge products give them.
    const double y = std::fabs(std::ldexp(unit(rng), exponent(rng)));
    const double x = std::ldexp(unit(rng), exponent(rng));
    const double exact = std::atan2(y, x);
    // The second form needs 1 / y, which does not exist for y = 0; such a sample counts as no
    // error there.
    const double errors[2] = {std::fabs(Atan2NonNegative(y, x) - exact),
                              y > 0.0 ? std::fabs(Atan2NonNegative(y, x, 1.0 / y) - exact) : 0.0};
    for (int form = 0; form < 2; ++form) {
      if (errors[form] > worst[form]) {
        worst[form] = errors[form];
        worstY[form] = y;
        worstX[form] = x;
      }
    }
  }
  for (int form = 0; form < 2; ++form) {
    RecordProperty(form == 0 ? "worst_error" : "worst_error_given_inverse", std::to_string(worst[form]));
    // Seventeen significant digits are enough to recover the exact doubles, so the worst input can
    // be replayed.
    std::printf("%s: worst error %.3g rad at atan2(%.17g, %.17g)\n", form == 0 ? "plain" : "given 1 / y",
                worst[form], worstY[form], worstX[form]);
    // Near pi neighbouring doubles are about 4.4e-16 apart, so the limit allows between four and
    // five steps there.
    EXPECT_LT(worst[form], 2e-15) << form;
  }
}

// A triangle's two angles at once give exactly what two single calls give, lane by lane, for
// every mix of steep and flat, ahead and behind, in wide ranges of magnitude.
TEST(Atan2NonNegativeTest, ThePairGivesBitForBitWhatTwoSingleCallsGive) {
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  // Scaled by y, these put x at exact ratios where a branch or a table step may change. They are
  // powers of two or zero, so the product is exact, and -0.0 keeps its sign.
  const double edges[] = {0.0, -0.0, 1.0, -1.0, 16.0, -16.0, 1.0 / 32, -1.0 / 32};
  for (int i = 0; i < 1000000; ++i) {
    const double y = i % 1000 == 0 ? 1.0 : std::fabs(std::ldexp(unit(rng), exponent(rng)));
    // A draw of 0 has no finite inverse, so the sample is dropped.
    if (!(y > 0.0)) continue;
    double x[2];
    // On every seventh round both lanes take edge ratios, each drawn on its own, so the lanes can
    // fall on different branches.
    for (double& v : x) v = i % 7 == 0 ? edges[rng() % 8] * y : std::ldexp(unit(rng), exponent(rng));
    const double inverse = 1.0 / y;
    double pair[2];
    Atan2NonNegativePair(y, x[0], x[1], inverse, pair);
    for (int lane = 0; lane < 2; ++lane) {
      // The single call gets the same inverse as the pair; the form that divides may round
      // differently in the last bit.
      const double single = Atan2NonNegative(y, x[lane], inverse);
      // Comparing bytes tells 0.0 from -0.0, which == would treat as equal.
      ASSERT_EQ(std::memcmp(&pair[lane], &single, sizeof single), 0)
          << "atan2(" << y << ", " << x[lane] << "): " << pair[lane] << " against " << single;
    }
  }
}

#if defined(SCENE_ATAN2_QUAD_AVX)
// The attribute allows AVX instructions in this function alone, so the rest of the file can be
// built for older processors. Values pass through plain arrays, and the unaligned loads and stores
// ask no alignment of them.
__attribute__((target("avx"))) void QuadAngles(const double y[4], const double x[4], const double inverse[4],
                                               double out[4]) {
  _mm256_storeu_pd(out,
                   Atan2NonNegativeQuad(_mm256_loadu_pd(y), _mm256_loadu_pd(x), _mm256_loadu_pd(inverse)));
}
#endif

// Four angles at once, each with its own y, give exactly what single calls give, on machines that
// have the four-lane instructions.
TEST(Atan2NonNegativeTest, TheQuadGivesBitForBitWhatSingleCallsGive) {
#if defined(SCENE_ATAN2_QUAD_AVX)
  // Being compiled in does not mean the processor can run it; the check must come before
  // QuadAngles, which would otherwise stop on an illegal instruction.
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "this machine has no AVX";
  std::mt19937_64 rng(13);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-30, 30);
  const double edges[] = {0.0, -0.0, 1.0, -1.0, 16.0, -16.0, 1.0 / 32, -1.0 / 32};
  for (int i = 0; i < 250000; ++i) {
    double y[4], x[4], inverse[4], quad[4];
    for (int lane = 0; lane < 4; ++lane) {
      // Redraws instead of skipping, since one zero would cost the other three lanes their sample.
      do {
        y[lane] = std::fabs(std::ldexp(unit(rng), exponent(rng)));
      } while (!(y[lane] > 0.0));
      x[lane] = i % 7 == 0 ? edges[rng() % 8] * y[lane] : std::ldexp(unit(rng), exponent(rng));
      inverse[lane] = 1.0 / y[lane];
    }
    QuadAngles(y, x, inverse, quad);
    for (int lane = 0; lane < 4; ++lane) {
      const double single = Atan2NonNegative(y[lane], x[lane], inverse[lane]);
      ASSERT_EQ(std::memcmp(&quad[lane], &single, sizeof single), 0)
          << "atan2(" << y[lane] << ", " << x[lane] << "): " << quad[lane] << " against " << single;
    }
  }
#else
  GTEST_SKIP() << "built without the four-lane path";
#endif
}

struct EdgeCase {
  const char* name;
  double y, x;
};

class Atan2NonNegativeEdgeTest : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(Atan2NonNegativeEdgeTest, MatchesTheExactAngleClosely) {
  const EdgeCase& c = GetParam();
  // The sign of a zero x matters when y is 0: std::atan2 gives 0 for (0, 0.0) and pi for (0,
  // -0.0), and the fast form must follow.
  EXPECT_NEAR(Atan2NonNegative(c.y, c.x), std::atan2(c.y, c.x), 1e-15);
  if (c.y > 0.0) {
    EXPECT_NEAR(Atan2NonNegative(c.y, c.x, 1.0 / c.y), std::atan2(c.y, c.x), 1e-15);
  }
}

// The ratios y / x include one just under 1/16 and exactly 1/32. Tiny and Huge have inverses of
// 1e300 and 1e-300, both still finite, so the form given 1 / y can run on them too.
INSTANTIATE_TEST_SUITE_P(Edges, Atan2NonNegativeEdgeTest,
                         ::testing::Values(EdgeCase{"ZeroZero", 0.0, 0.0},
                                           EdgeCase{"ZeroMinusZero", 0.0, -0.0},
                                           EdgeCase{"AlongPlusX", 0.0, 3.0},
                                           EdgeCase{"AlongMinusX", 0.0, -3.0},
                                           EdgeCase{"RightAngle", 2.0, 0.0}, EdgeCase{"Diagonal", 1.0, 1.0},
                                           EdgeCase{"BackDiagonal", 1.0, -1.0},
                                           EdgeCase{"JustBelowATableEntry", 1.0, 16.0 / (1.0 - 1e-16)},
                                           EdgeCase{"HalfwayBetweenEntries", 1.0, 32.0},
                                           EdgeCase{"Tiny", 1e-300, 1e-300}, EdgeCase{"Huge", 1e300, -1e299}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace scene
