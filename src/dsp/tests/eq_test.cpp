#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

#include "dsp/catalog.h"
#include "dsp/plugins/eq.h"
#include "test_support.h"

namespace quorvane::dsp::plugins {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

std::vector<float> noise(std::size_t n, unsigned seed = 7) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> out(n);
    for (float& v : out) v = d(rng);
    return out;
}

TEST(EqOneBand, PeakAtZeroGainIsBitTransparentOtherTypesFilter) {
    auto eq = make_eq1();
    eq.prepare(48000, 512, 2);
    test::Audio a(2, 4096);
    a.ch[0] = noise(4096, 1);
    a.ch[1] = noise(4096, 2);
    a.rebind();
    const auto in = a.ch;
    test::run_blocks(eq, a, 512);
    EXPECT_EQ(a.ch, in);

    // A low pass at 1 kHz removes most of a 10 kHz tone even at 0 dB gain.
    auto lp = make_eq1();
    ASSERT_TRUE(lp.set_param("type", 4));
    lp.prepare(48000, 512, 1);
    test::Audio t(1, 9600);
    t.ch[0] = test::sine(10000, 1.0f, 48000, 9600);
    t.rebind();
    test::run_blocks(lp, t, 512);
    EXPECT_LT(test::rms(std::span(t.ch[0]).subspan(4800)), 0.02f);
}

TEST(EqDesign, OutOfRangeChoicesFallBack) {
    std::vector<float> v(EQ1_PARAMS.size());
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = EQ1_PARAMS[i].default_value;
    v[2] = 6.0f;
    auto peak = v;
    v[0] = 9.0f;
    EXPECT_EQ(design_eq1(v, 48000), design_eq1(peak, 48000));
    v[0] = -2.0f;
    EXPECT_EQ(design_eq1(v, 48000), design_eq1(peak, 48000));
    v[0] = kNaN;
    EXPECT_EQ(design_eq1(v, 48000), design_eq1(peak, 48000));
    // A short value list reads missing entries as 0: type Peak, gain 0, identity.
    const float only_type[] = {0.0f};
    EXPECT_EQ(design_eq1(only_type, 48000), Coeffs::identity());

    std::vector<float> e(EQ7_PARAMS.size());
    for (std::size_t i = 0; i < e.size(); ++i) e[i] = EQ7_PARAMS[i].default_value;
    e[1] = 1.0f;  // hpf_on
    e[19] = 1.0f;  // lpf_on
    auto twelve = e;
    e[3] = 7.0f;
    e[21] = 5.0f;
    EXPECT_EQ(design_eq7(e, 48000), design_eq7(twelve, 48000));

    // Slopes: 6 and 12 dB/oct leave the second section empty; 18 and 24 fill both.
    for (int slope = 0; slope < 4; ++slope) {
        const auto s = pass_filter(slope, true, 100, 48000);
        EXPECT_EQ(s[1] == Coeffs::identity(), slope < 2) << slope;
    }
}

TEST(EqSevenBand, SwitchesActAtNextSubBlockGainsGlide) {
    auto eq = make_eq7();
    eq.prepare(48000, 512, 1);
    test::Audio a(1, 512, 0.1f);
    eq.set_param("hpf_on", 1);
    eq.set_param("hpf_slope", 3);
    auto one = a.slice(0, 1);
    eq.process(one, 1);
    std::vector<float> values;
    for (const auto& p : EQ7_PARAMS) values.push_back(*eq.param(p.id));
    EXPECT_EQ(eq.coeffs(), design_eq7(values, 48000));  // no glide for toggles and choices

    eq.set_param("mid_gain", 12);
    auto block = a.slice(0, 32);
    eq.process(block, 32);
    for (const auto& p : EQ7_PARAMS) values[&p - EQ7_PARAMS.data()] = *eq.param(p.id);
    EXPECT_NE(eq.coeffs()[4], design_eq7(values, 48000)[4]);  // still gliding
    test::Audio long_run(1, 48000, 0.1f);
    test::run_blocks(eq, long_run, 512);
    EXPECT_EQ(eq.coeffs(), design_eq7(values, 48000));  // settled on the target
}

TEST(EqSevenBand, OutputGainGlidesThenJumpsOnPrepareAndReset) {
    auto eq = make_eq7();
    eq.prepare(48000, 1024, 1);
    eq.set_param("output_gain", 6);
    const float target = db_to_gain(6);
    test::Audio a(1, 2048, 1.0f);
    test::run_blocks(eq, a, 1024);
    // One-pole with a 20 ms (960-sample) time constant.
    const float k = std::exp(-1.0f / 960.0f);
    EXPECT_NEAR(a.ch[0][0], target + (1.0f - target) * k, 1e-5);
    EXPECT_NEAR(a.ch[0][959], target + (1.0f - target) * std::exp(-1.0f), 1e-3);
    EXPECT_LT(a.ch[0][959], target - 0.1f);

    eq.set_param("output_gain", 0);
    eq.reset();
    test::Audio b(1, 4, 1.0f);
    test::run_blocks(eq, b, 4);
    EXPECT_FLOAT_EQ(b.ch[0][0], 1.0f);

    eq.set_param("input_gain", -12);
    eq.prepare(44100, 1024, 1);
    test::Audio c(1, 4, 1.0f);
    test::run_blocks(eq, c, 4);
    EXPECT_NEAR(c.ch[0][0], db_to_gain(-12), 1e-6);
}

TEST(EqSevenBand, NonFiniteInputRecovers) {
    auto eq = make_eq7();
    eq.set_param("hpf_on", 1);
    eq.set_param("mid_gain", 9);
    eq.prepare(48000, 256, 2);
    test::Audio a(2, 2048);
    a.ch[0] = test::sine(300, 0.5f, 48000, 2048);
    a.ch[1] = a.ch[0];
    a.ch[0][1000] = kNaN;
    a.ch[0][1001] = kInf;
    a.ch[0][1002] = -kInf;
    a.rebind();
    test::run_blocks(eq, a, 256);
    // The first section drops the bad samples and clears its states; later
    // sections only ring out what they held.
    for (float v : a.ch[0]) ASSERT_TRUE(std::isfinite(v));
    // Cleared states let the channel settle back onto the untouched one.
    for (std::size_t i = 1900; i < 2048; ++i) EXPECT_NEAR(a.ch[0][i], a.ch[1][i], 1e-3) << i;
}

// The processor runs channels side by side and leaves idle sections out; it
// must give exactly what the section-by-section step gives, bit for bit (signed
// zeros too), bad samples included, with every band in use or most of them off.
TEST(EqSevenBand, MatchesTheScalarSectionStepExactly) {
    using Setting = std::pair<const char*, float>;
    const std::vector<std::vector<Setting>> settings = {
        {{"hpf_on", 1}, {"hpf_slope", 2}, {"low_shelf_gain", 5}, {"mid_gain", -7}, {"high_mid_gain", 4},
         {"high_shelf_gain", -3}, {"lpf_on", 1}, {"lpf_slope", 3}, {"input_gain", 2}},
        {{"mid_gain", -7}, {"input_gain", 2}},
        {{"input_gain", 2}},
        // Three bands: a lone channel runs them as a pipeline across the lanes.
        {{"low_mid_gain", 3}, {"low_shelf_gain", 3}, {"high_shelf_gain", -2}, {"input_gain", 2}},
    };
    for (std::size_t which = 0; which < settings.size() * 2; ++which) {
        // Blocks of 100, then of 1024 (runs at rest longer than a sub-block).
        const std::size_t block = which < settings.size() ? 100 : 1024;
        auto eq = make_eq7();
        for (const auto& [id, v] : settings[which % settings.size()]) eq.set_param(id, v);
        eq.prepare(48000, 1024, 5);
        const std::size_t n = 3000;
        test::Audio a(5, n);
        for (std::size_t ch = 0; ch < 5; ++ch) a.ch[ch] = noise(n, unsigned(ch + 10));
        a.ch[1][700] = kNaN;
        a.ch[4][1500] = kInf;
        a.ch[3][2999] = -kInf;
        a.ch[0][40] = 3e38f;  // finite, but overflows inside the chain
        for (std::size_t i = 2000; i < 2400; ++i) a.ch[2][i] = (i & 1) ? -0.0f : 0.0f;
        a.ch[2][2401] = -1e-40f;  // subnormal
        for (std::size_t i = 0; i < 300; ++i) a.ch[4][i] *= 1e-26f;  // states the flush clears
        a.rebind();
        const auto in = a.ch;
        test::run_blocks(eq, a, block);

        const auto coeffs = eq.coeffs();
        const float gain = db_to_gain(2);
        for (std::size_t ch = 0; ch < 5; ++ch) {
            Section chain[9];
            for (std::size_t s = 0; s < 9; ++s) chain[s].c = coeffs[s];
            for (std::size_t i = 0; i < n; ++i) {
                float v = in[ch][i];
                for (auto& sec : chain) v = sec.process(v);
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a.ch[ch][i]), std::bit_cast<std::uint32_t>(v * gain))
                    << which << " " << ch << " " << i;
            }
        }
    }
}

TEST(EqOneBand, NonFiniteSamplesComeOutAsZero) {
    auto eq = make_eq1();
    eq.set_param("type", 1);
    eq.set_param("gain", 6);
    eq.prepare(48000, 64, 1);
    test::Audio a(1, 256);
    a.ch[0] = test::sine(500, 0.5f, 48000, 256);
    a.ch[0][100] = kNaN;
    a.ch[0][101] = -kInf;
    a.rebind();
    test::run_blocks(eq, a, 64);
    EXPECT_EQ(a.ch[0][100], 0.0f);
    EXPECT_EQ(a.ch[0][101], 0.0f);
    for (float v : a.ch[0]) EXPECT_TRUE(std::isfinite(v));
}

TEST(EqChannels, PreparedCountAndShortBuffers) {
    auto eq = make_eq1();
    eq.set_param("gain", 6);
    eq.prepare(48000, 64, 70);  // only 64 chains
    test::Audio a(70, 64, 0.5f);
    test::run_blocks(eq, a, 64);
    for (std::size_t ch = 0; ch < 64; ++ch) EXPECT_NE(a.ch[ch][10], 0.5f) << ch;
    for (std::size_t ch = 64; ch < 70; ++ch) EXPECT_EQ(a.ch[ch], std::vector<float>(64, 0.5f)) << ch;

    auto two = make_eq1();
    two.set_param("output_gain", 6);
    two.prepare(48000, 64, 2);
    test::Audio b(3, 64, 0.5f);
    b.ch[1].resize(10);
    b.rebind();
    two.process(b.buffers(), 64);
    EXPECT_NE(b.ch[0][9], 0.5f);
    EXPECT_EQ(b.ch[0][10], 0.5f);  // the shortest processed buffer limits the block
    EXPECT_EQ(b.ch[2], std::vector<float>(64, 0.5f));

    auto unprepared = make_eq7();
    test::Audio c(1, 8, 0.5f);
    unprepared.process(c.buffers(), 8);
    EXPECT_EQ(c.ch[0], std::vector<float>(8, 0.5f));
}

TEST(EqResponse, FlatDefaultsAndOutputGain) {
    const auto freqs = response_frequencies(40);
    ASSERT_EQ(freqs.size(), 40u);
    EXPECT_FLOAT_EQ(freqs.front(), 20.0f);
    EXPECT_FLOAT_EQ(freqs.back(), 20000.0f);
    for (float db : eq7_response({}, freqs)) EXPECT_EQ(db, 0.0f);
    const ParamValue plus6[] = {{"output_gain", 6}};
    for (float db : eq7_response(plus6, freqs)) EXPECT_FLOAT_EQ(db, 6.0f);
    const ParamValue both[] = {{"input_gain", 3}, {"output_gain", -5}, {"not_a_param", 40}};
    for (float db : eq7_response(both, freqs)) EXPECT_FLOAT_EQ(db, -2.0f);
    // Values are clamped like the processor's own: +30 dB output counts as +24.
    const ParamValue loud[] = {{"output_gain", 30}};
    for (float db : eq1_response(loud, freqs)) EXPECT_FLOAT_EQ(db, 24.0f);
    const ParamValue cut[] = {{"type", 0}, {"gain", -12}, {"freq", 1000}};
    const float at1k[] = {1000.0f};
    EXPECT_NEAR(eq1_response(cut, at1k)[0], -12.0f, 1e-3);
}

}  // namespace
}  // namespace quorvane::dsp::plugins
