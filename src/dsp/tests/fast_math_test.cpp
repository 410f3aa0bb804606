// The polynomial level and gain functions against libm over their whole range.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "dsp/fast_math.h"

namespace quorvane::dsp::fast {
namespace {

constexpr float kFloor = -144.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();

// Applies f to every value, four lanes at a time.
std::vector<float> lanes(const std::vector<float>& in, V4 (*f)(V4)) {
    std::vector<float> out(in.size());
    // When the size is not a multiple of four, the spare lanes of the last vector stay 0 and their
    // results are dropped; nine values run as 4, 4 and 1.
    for (std::size_t i = 0; i < in.size(); i += 4) {
        V4 v{};
        for (std::size_t k = 0; k < 4 && i + k < in.size(); ++k) v[k] = in[i + k];
        const V4 r = f(v);
        for (std::size_t k = 0; k < 4 && i + k < in.size(); ++k) out[i + k] = r[k];
    }
    return out;
}

// lanes takes a plain function pointer with one argument, so the floor has to be bound here. The
// same -144 is written out in the expected value below, and the two must change together.
V4 level(V4 v) { return level_db(v, kFloor); }

TEST(FastMath, LevelInDbAgainstLibm) {
    std::vector<float> in;
    // The floor of -144 dB lies at 10^-7.2, so exponents from -12 up to there test the clamp. The
    // top, 1e38, still fits in a float.
    for (double e = -12; e <= 38; e += 0.0007) in.push_back(static_cast<float>(std::pow(10.0, e)));
    const std::size_t positive = in.size();
    for (std::size_t i = 0; i < positive; ++i) in.push_back(-in[i]);  // the sign does not matter
    const auto got = lanes(in, level);
    double worst = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double want = std::max(20.0 * std::log10(std::fabs(static_cast<double>(in[i]))), -144.0);
        // Within a few float steps of the level: its own rounding is 3e-8 relative.
        worst = std::max(worst, std::fabs(got[i] - want) / std::max(1.0, std::fabs(want)));
    }
    EXPECT_LT(worst, 3e-7);

    // Silence, subnormals, NaN and the infinities follow the detector's rules.
    const std::vector<float> special = {0.0f, -0.0f, 1e-40f, 1e-30f, kNaN, kInf, -kInf, kMax, 1.0f};
    const auto s = lanes(special, level);
    EXPECT_EQ(s[0], kFloor);
    EXPECT_EQ(s[1], kFloor);
    EXPECT_EQ(s[2], kFloor);
    EXPECT_EQ(s[3], kFloor);
    EXPECT_EQ(s[4], kFloor);
    // Infinity gives the largest float as its level, while the largest float itself gives its true
    // level, about 770.6 dB.
    EXPECT_EQ(s[5], kMax);
    EXPECT_EQ(s[6], kMax);
    EXPECT_NEAR(s[7], 20.0 * std::log10(static_cast<double>(kMax)), 1e-4);
    EXPECT_EQ(s[8], 0.0f);
}

TEST(FastMath, ReductionGainAgainstLibm) {
    std::vector<float> in;
    // The sweep starts below -200 to reach the cap on the boost, 10^10, and stops short of 144,
    // where the gain becomes exactly 0 and a relative error would mean nothing.
    for (float r = -250.0f; r < 144.0f; r += 0.00731f) in.push_back(r);
    const auto got = lanes(in, reduction_gain);
    double worst = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const double want = std::pow(10.0, std::min(-static_cast<double>(in[i]), 200.0) / 20.0);
        worst = std::max(worst, std::fabs(got[i] / want - 1.0));
    }
    EXPECT_LT(worst, 2e-6);

    const std::vector<float> special = {0.0f, 144.0f, 1e9f, kInf, kNaN, -kInf};
    const auto s = lanes(special, reduction_gain);
    EXPECT_EQ(s[0], 1.0f);
    EXPECT_EQ(s[1], 0.0f);
    EXPECT_EQ(s[2], 0.0f);
    EXPECT_EQ(s[3], 0.0f);
    EXPECT_EQ(s[4], 0.0f);
    EXPECT_NEAR(s[5], 1e10f, 1e4f);
}

TEST(FastMath, SineAndCosineOfAPhaseAgainstLibm) {
    double worst = 0;
    // The last pass starts at i = 400000, where lanes 1 to 3 would exceed one turn; the min holds
    // them at phase 1.0, which is thereby tested too.
    for (int i = 0; i <= 400000; i += 4) {
        V4 p;
        for (int k = 0; k < 4; ++k) p[k] = std::min(static_cast<float>(i + k) / 400000.0f, 1.0f);
        V4 s, c;
        sin_cos_turns(p, s, c);
        for (int k = 0; k < 4; ++k) {
            const double a = 2.0 * M_PI * static_cast<double>(p[k]);
            worst = std::max({worst, std::fabs(s[k] - std::sin(a)), std::fabs(c[k] - std::cos(a))});
            ASSERT_LE(std::fabs(s[k]), 1.0f);
            ASSERT_LE(std::fabs(c[k]), 1.0f);
        }
    }
    EXPECT_LT(worst, 3e-7);
    // The quarter turns land exactly.
    V4 s, c;
    sin_cos_turns(V4{0.0f, 0.25f, 0.5f, 0.75f}, s, c);
    const float want_s[] = {0.0f, 1.0f, 0.0f, -1.0f}, want_c[] = {1.0f, 0.0f, -1.0f, 0.0f};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(s[k], want_s[k]) << k;
        EXPECT_EQ(c[k], want_c[k]) << k;
    }
}

}  // namespace
}  // namespace quorvane::dsp::fast
