#include <gtest/gtest.h>

#include <cmath>

#include "dsp/catalog.h"
#include "dsp/plugins/channel_strip.h"
#include "test_support.h"

namespace quorvane::dsp::plugins {
namespace {

constexpr float kRate = 48000.0f;

TEST(ChannelStrip, DefaultsPassAudioUnchanged) {
    ChannelStrip s;
    s.prepare(kRate, 256, 2);
    test::Audio a(2, 4800);
    a.ch[0] = test::sine(220, 0.7f, kRate, 4800);
    a.ch[1] = test::sine(3000, 0.2f, kRate, 4800);
    a.rebind();
    const auto in = a.ch;
    test::run_blocks(s, a, 256);
    for (std::size_t ch = 0; ch < 2; ++ch)
        for (std::size_t i = 0; i < in[ch].size(); ++i) ASSERT_NEAR(a.ch[ch][i], in[ch][i], 1e-6) << i;
    EXPECT_EQ(s.gain_reduction_db(), 0.0f);
    EXPECT_EQ(s.latency(), 0u);
}

TEST(ChannelStrip, ParametersReachTheInnerProcessors) {
    ChannelStrip s;
    // Fixed settings of the inner stages and the strip defaults handed on.
    EXPECT_EQ(s.compressor().param("knee"), 6.0f);
    EXPECT_EQ(s.compressor().param("threshold"), -18.0f);
    EXPECT_EQ(s.compressor().param("ratio"), 3.0f);
    EXPECT_EQ(s.compressor().param("release"), 120.0f);
    EXPECT_EQ(s.gate().param("threshold"), -50.0f);
    EXPECT_EQ(s.gate().param("range"), 40.0f);
    EXPECT_EQ(s.gate().param("release"), 150.0f);
    EXPECT_EQ(s.gate().param("ratio"), 100.0f);
    EXPECT_EQ(s.gate().param("hold"), 50.0f);

    struct Case {
        const char* strip_id;
        float value;
        char stage;  // g, c, e
        const char* inner_id;
    } cases[] = {
        {"gate_threshold", -30, 'g', "threshold"}, {"gate_range", 20, 'g', "range"},
        {"gate_release", 300, 'g', "release"},     {"comp_threshold", -10, 'c', "threshold"},
        {"comp_ratio", 8, 'c', "ratio"},           {"comp_attack", 2, 'c', "attack"},
        {"comp_release", 50, 'c', "release"},      {"comp_makeup", 4, 'c', "makeup"},
        {"hpf_on", 1, 'e', "hpf_on"},              {"hpf_freq", 120, 'e', "hpf_freq"},
        {"low_gain", 3, 'e', "low_shelf_gain"},    {"low_freq", 200, 'e', "low_shelf_freq"},
        {"mid_gain", -4, 'e', "mid_gain"},         {"mid_freq", 2500, 'e', "mid_freq"},
        {"mid_q", 2, 'e', "mid_q"},                {"high_gain", 5, 'e', "high_shelf_gain"},
        {"high_freq", 12000, 'e', "high_shelf_freq"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(s.set_param(c.strip_id, c.value)) << c.strip_id;
        EXPECT_EQ(s.param(c.strip_id), c.value);
        const Plugin& inner = c.stage == 'g' ? static_cast<const Plugin&>(s.gate())
                              : c.stage == 'c' ? static_cast<const Plugin&>(s.compressor())
                                               : static_cast<const Plugin&>(s.eq());
        EXPECT_EQ(inner.param(c.inner_id), c.value) << c.strip_id;
    }
    // Values are clamped by the strip's own table before they are handed on.
    s.set_param("comp_threshold", -100);
    EXPECT_EQ(s.compressor().param("threshold"), -60.0f);
    // Inner ids the strip does not list are not strip parameters.
    EXPECT_FALSE(s.set_param("knee", 0));
    EXPECT_FALSE(s.set_param("lpf_on", 1));
    EXPECT_EQ(s.compressor().param("knee"), 6.0f);
}

TEST(ChannelStrip, GainsSwitchesAndReporting) {
    ChannelStrip s;
    s.set_param("comp_threshold", -30);
    s.set_param("gate_threshold", -20);
    s.prepare(kRate, 128, 1);
    test::Audio a(1, 12800);
    a.ch[0] = test::sine(1000, 0.5f, kRate, 12800);  // -6 dB: over the compressor, over the gate
    a.rebind();
    test::run_blocks(s, a, 128);
    EXPECT_EQ(s.gain_reduction_db(), 0.0f);  // both stages off
    EXPECT_EQ(s.compressor().gain_reduction_db(), 0.0f);

    // The compressor joins from the next block with its state where it was left.
    s.set_param("comp_on", 1);
    test::Audio b(1, 128);
    b.ch[0] = test::sine(1000, 0.5f, kRate, 128, 12800);
    b.rebind();
    const auto before = b.ch[0];
    test::run_blocks(s, b, 128);
    EXPECT_GT(s.compressor().gain_reduction_db(), 0.0f);
    EXPECT_LT(test::peak_abs(b.ch[0]), test::peak_abs(before));
    EXPECT_EQ(s.gain_reduction_db(), s.compressor().gain_reduction_db());

    // With the gate on too, the meters add both reductions.
    s.set_param("gate_on", 1);
    test::Audio quiet(1, 9600);
    quiet.ch[0] = test::sine(1000, 0.05f, kRate, 9600);  // -26 dB: under the gate, over the compressor
    quiet.rebind();
    test::run_blocks(s, quiet, 128);
    EXPECT_GT(s.gate().gain_reduction_db(), 1.0f);
    EXPECT_GT(s.compressor().gain_reduction_db(), 0.0f);
    EXPECT_FLOAT_EQ(s.gain_reduction_db(), s.gate().gain_reduction_db() + s.compressor().gain_reduction_db());

    // Switching both off reports 0 even though the stages reduced before.
    s.set_param("gate_on", 0);
    s.set_param("comp_on", 0);
    EXPECT_EQ(s.gain_reduction_db(), 0.0f);

    // Input and output gains glide and then settle on their product.
    s.set_param("input_gain", -6);
    s.set_param("output_gain", 12);
    s.set_param("eq_on", 0);
    test::Audio g(1, 9600, 0.1f);
    test::run_blocks(s, g, 128);
    EXPECT_NEAR(g.ch[0][0], 0.1f, 0.001f);  // both gains start from where they were
    EXPECT_NEAR(g.ch[0].back(), 0.1f * db_to_gain(6), 1e-4);
    s.reset();
    s.set_param("output_gain", 0);
    s.prepare(kRate, 128, 1);
    test::Audio h(1, 4, 0.1f);
    test::run_blocks(s, h, 4);
    EXPECT_NEAR(h.ch[0][0], 0.1f * db_to_gain(-6), 1e-6);  // prepare snaps
}

TEST(ChannelStrip, HighPassReachesTheEqualiser) {
    ChannelStrip s;
    s.prepare(kRate, 64, 1);
    s.set_param("hpf_on", 1);
    s.set_param("hpf_freq", 500);
    test::Audio a(1, 9600);
    a.ch[0] = test::sine(50, 0.5f, kRate, 9600);
    a.rebind();
    test::run_blocks(s, a, 64);
    EXPECT_LT(test::peak_abs(std::span(a.ch[0]).subspan(4800)), 0.01f);
}

}  // namespace
}  // namespace quorvane::dsp::plugins
