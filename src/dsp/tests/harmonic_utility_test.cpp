// Harmonic effects and utility processors; noise spectra and dither statistics
// are measured by numpy.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

#include "dsp/catalog.h"
#include "dsp/plugins/harmonic.h"
#include "dsp/plugins/oscillator.h"
#include "dsp/plugins/utility.h"
#include "spectrum_oracle.h"
#include "test_support.h"

namespace quorvane::dsp::plugins {
namespace {

using test::Audio;
// Sample counts written as literals below depend on this rate: 20 ms is 960 samples and 10 ms is
// 480.
constexpr float kRate = 48000.0f;

// ---- Saturator ----

TEST(Saturator, DefaultsMapFullScaleToFullScale) {
    harmonic::Saturator s;
    s.prepare(kRate, 256, 2);
    // The default drive equals 10^(6/20), a 6 dB boost. Set up by prepare, it is already in place
    // before the first sample.
    EXPECT_NEAR(s.drive().current, 1.9952623f, 1e-6f);
    Audio a(2, 256);
    for (std::size_t i = 0; i < 256; ++i) {
        a.ch[0][i] = (i % 2) ? 1.0f : -1.0f;
        a.ch[1][i] = 0.5f;
    }
    s.process(a.buffers(), 256);
    for (std::size_t i = 0; i < 256; ++i) {
        ASSERT_NEAR(a.ch[0][i], (i % 2) ? 1.0f : -1.0f, 1e-5f);
        // With asymmetry 0 the DC blocker is bypassed: a constant stays constant.
        ASSERT_NEAR(a.ch[1][i], std::tanh(1.9952623f * 0.5f) / std::tanh(1.9952623f), 1e-5f);
    }
}

TEST(Saturator, AsymmetryIsDcBlockedAndToneFilters) {
    harmonic::Saturator s;
    s.set_param("bias", 100);
    s.prepare(kRate, 256, 1);
    Audio a(1, 48000);
    a.ch[0] = test::sine(100, 0.8f, kRate, 48000);
    a.rebind();
    test::run_blocks(s, a, 256);
    double mean = 0;
    // The first half gives the DC blocker time to settle. The second half holds 50 whole cycles of
    // 480 samples, so the tone itself averages out and what remains is the offset.
    for (std::size_t i = 24000; i < 48000; ++i) mean += a.ch[0][i] / 24000.0;
    EXPECT_LT(std::fabs(mean), 1e-3);

    struct Case {
        float tone;
        float coefficient;
    };
    // Both settings near the top expect exactly 0, where the formula would still give about 0.073
    // at 20 kHz. At 1 kHz it gives exp(-0.1309), about 0.877.
    for (const Case& c : {Case{20000, 0}, Case{19999, 0}, Case{1000, std::exp(-2 * std::numbers::pi_v<float> * 1000 / 48000)}}) {
        harmonic::Saturator t;
        t.set_param("tone", c.tone);
        t.prepare(kRate, 256, 1);
        EXPECT_FLOAT_EQ(t.tone_coefficient(), c.coefficient) << c.tone;
    }
    // The tone low-pass takes the top off: a 10 kHz tone drops by far more at 1 kHz tone.
    const auto level = [](float tone) {
        harmonic::Saturator t;
        t.set_param("tone", tone);
        t.set_param("drive", 0);
        t.prepare(kRate, 256, 1);
        Audio b(1, 9600);
        b.ch[0] = test::sine(10000, 0.1f, kRate, 9600);
        b.rebind();
        test::run_blocks(t, b, 256);
        // Measuring from sample 4800 keeps the filter's start-up out of the level.
        return test::rms(std::span(b.ch[0]).subspan(4800));
    };
    EXPECT_LT(level(1000), 0.3f * level(20000));
}

TEST(Saturator, MixAndOutput) {
    harmonic::Saturator s;
    s.set_param("mix", 0);
    s.set_param("output", -6);
    s.prepare(kRate, 256, 1);
    Audio a(1, 256);
    a.ch[0] = test::sine(440, 0.9f, kRate, 256);
    a.rebind();
    const auto dry = a.ch[0];
    s.process(a.buffers(), 256);
    // With mix at 0 the shaper must leave no trace: each sample is the dry one times about 0.501.
    for (std::size_t i = 0; i < 256; ++i) ASSERT_NEAR(a.ch[0][i], dry[i] * std::pow(10.0f, -6.0f / 20), 1e-6f);
}

// ---- Lo-Fi ----

TEST(LoFi, CaptureSpacingFollowsTheRate) {
    struct Case {
        float rate_param, session_rate;
        double frames_per_capture;
    };
    // At 11025 Hz a capture lasts about 4.35 frames on average, so the spacing has to alternate
    // between whole counts. A 48000 Hz setting in a 44100 Hz session still captures once per
    // frame, hence 1.0.
    for (const Case& c : {Case{11025, kRate, 48000.0 / 11025}, Case{48000, kRate, 1.0}, Case{48000, 44100, 1.0},
                          Case{500, kRate, 96.0}}) {
        harmonic::LoFi f;
        f.set_param("sample_rate", c.rate_param);
        // The ramp rises by about 2.1e-5 per sample, far more than the 24-bit step of about
        // 1.2e-7. Quantising therefore cannot merge neighbours, and a repeated value means a held
        // capture.
        f.set_param("bits", 24);
        f.prepare(c.session_rate, 256, 1);
        const std::size_t n = 48000;
        Audio a(1, n);
        for (std::size_t i = 0; i < n; ++i) a.ch[0][i] = static_cast<float>(i) / n;  // every sample differs
        test::run_blocks(f, a, 256);
        // The first capture has no earlier sample to differ from, so the count starts at 1.
        std::size_t changes = 1;
        for (std::size_t i = 1; i < n; ++i) changes += a.ch[0][i] != a.ch[0][i - 1];
        EXPECT_NEAR(static_cast<double>(n) / changes, c.frames_per_capture, 0.01 * c.frames_per_capture) << c.rate_param;
        EXPECT_EQ(a.ch[0][0], 0.0f);  // the first frame captures
    }
}

TEST(LoFi, QuantisationSteps) {
    struct Case {
        float bits;
        float step;
    };
    // The step is 2^(1 - bits), and a fractional setting is used as it stands: 2.5 bits gives
    // 2^-1.5, about 0.354, not the step of 2 or 3 bits.
    for (const Case& c : {Case{1, 1.0f}, Case{8, 1.0f / 128}, Case{24, 0x1p-23f}, Case{2.5f, std::exp2(-1.5f)}}) {
        harmonic::LoFi f;
        f.set_param("bits", c.bits);
        f.set_param("sample_rate", 48000);
        f.prepare(kRate, 256, 1);
        Audio a(1, 1000);
        // The ramp runs past full scale on purpose. Clipping 1.2 to 1.0 at 8 bits would be an
        // error of 0.2, far above the half step of 1/256 allowed below.
        for (std::size_t i = 0; i < 1000; ++i) a.ch[0][i] = -1.2f + 2.4f * static_cast<float>(i) / 1000;
        const auto in = a.ch[0];
        test::run_blocks(f, a, 256);
        for (std::size_t i = 0; i < 1000; ++i) {
            const float k = a.ch[0][i] / c.step;
            ASSERT_EQ(k, std::round(k)) << c.bits << " " << i;
            ASSERT_LE(std::fabs(a.ch[0][i] - in[i]), c.step / 2 * 1.0001f) << c.bits << " " << i;
        }
        if (c.bits == 1) {
            for (float v : a.ch[0]) EXPECT_TRUE(v == -1.0f || v == 0.0f || v == 1.0f);
        }
    }
}

TEST(LoFi, NoiseGeneratorOnlyRunsWithNoise) {
    harmonic::LoFi quiet;
    quiet.prepare(kRate, 256, 2);
    Audio a(2, 4800, 0.3f);
    test::run_blocks(quiet, a, 256);
    // A state still at 77 after 4800 frames shows that no random number was drawn while noise is
    // at its default.
    EXPECT_EQ(quiet.noise_state(), 77u);

    harmonic::LoFi noisy;
    noisy.set_param("noise", 100);
    noisy.set_param("bits", 24);
    noisy.prepare(kRate, 256, 1);
    Audio b(1, 1);
    noisy.process(b.buffers(), 1);
    // One mono frame advances the generator by exactly one step from 77. Full noise scales the
    // drawn value by 0.1, and the tolerance is one 24-bit step.
    const std::uint32_t first = osc::xorshift32(77);
    EXPECT_EQ(noisy.noise_state(), first);
    const float w = 0.1f * osc::noise_value(first);
    EXPECT_NEAR(b.ch[0][0], w, 0x1p-23f);
}

// ---- Rectifier ----

TEST(Rectifier, ModesAndMix) {
    const std::size_t n = 48000;
    const auto input = test::sine(100, 0.5f, kRate, n);
    const auto run = [&](float mode, float mix) {
        harmonic::Rectifier r;
        r.set_param("mode", mode);
        r.set_param("mix", mix);
        r.set_param("output", -6);
        r.prepare(kRate, 256, 1);
        Audio a(1, n);
        a.ch[0] = input;
        a.rebind();
        test::run_blocks(r, a, 256);
        return a.ch[0];
    };
    const float out = std::pow(10.0f, -6.0f / 20);
    // 62.83185 is 2 pi times 10 Hz, so r is about 0.99869. It has to match the blocker in the
    // processor closely, as the reference below is recursive and a wrong r would build up.
    const float r = std::exp(-62.83185f / kRate);
    for (float mode : {0.0f, 1.0f}) {
        // The reference: rectify, then the 10 Hz DC blocker, then the output gain.
        const auto got = run(mode, 100);
        float x1 = 0, y1 = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // An input of -0.3 becomes 0.3 in mode 1 and 0 in mode 0.
            const float v = mode == 1 ? std::fabs(input[i]) : std::max(input[i], 0.0f);
            // y needs the previous input and output, so x1 and y1 may be overwritten only after it
            // is computed.
            const float y = v - x1 + r * y1;
            x1 = v;
            y1 = y;
            ASSERT_NEAR(got[i], out * y, 1e-5f) << mode << " " << i;
        }
    }
    // At mix 0 the dry signal gets the output gain alone; the DC blocker must not colour it.
    const auto dry = run(1, 0);
    for (std::size_t i = 0; i < n; ++i) ASSERT_NEAR(dry[i], input[i] * out, 1e-6f);
}

// ---- Gain, Trim, Invert ----

TEST(Gain, SilenceUnityAndSettledGain) {
    struct Case {
        float db;
        float factor;
    };
    // The bottom of the range, -96 dB, is treated as silence and must give 0, not 10^-4.8 (about
    // 1.6e-5).
    for (const Case& c : {Case{-96, 0.0f}, Case{0, 1.0f}, Case{-6, std::pow(10.0f, -0.3f)}, Case{24, std::pow(10.0f, 1.2f)}}) {
        utility::Gain g;
        // Setting the gain before prepare makes it start on its target. Set afterwards it would
        // glide, and the exact comparison below would fail.
        g.set_param("gain", c.db);
        g.prepare(kRate, 256, 2);
        Audio a(3, 256);
        for (auto& ch : a.ch) ch = test::sine(997, 0.7f, kRate, 256);
        a.rebind();
        const auto in = a.ch[0];
        EXPECT_FLOAT_EQ(utility::utility_gain(c.db), c.factor);
        g.process(a.buffers(), 256);
        for (std::size_t i = 0; i < 256; ++i) {
            ASSERT_EQ(a.ch[0][i], in[i] * utility::utility_gain(c.db));  // settled: one exact product
            ASSERT_EQ(a.ch[2][i], in[i]);  // not prepared: untouched
        }
    }
}

TEST(Gain, GlidesToANewTargetOverTwentyMilliseconds) {
    utility::Gain g;
    // Here prepare comes first, so the change to -96 dB glides from unity towards 0. After 960
    // samples e^-1, about 0.368, of the way is left.
    g.prepare(kRate, 256, 1);
    g.set_param("gain", -96);
    Audio a(1, 960, 1.0f);  // one time constant
    test::run_blocks(g, a, 256);
    EXPECT_NEAR(a.ch[0][959], std::exp(-1.0f), 1e-3f);
    EXPECT_GT(a.ch[0][0], 0.99f);
}

TEST(Trim, PhaseInvertGlidesThroughZero) {
    auto t = instantiate("trim");
    t->prepare(kRate, 256, 1);
    t->set_param("invert", 1);
    Audio a(1, 9600, 1.0f);  // settles (within 1e-6) after about 15 time constants
    test::run_blocks(*t, a, 256);
    // The gain travels from 1 to -1, a distance of 2. One time constant of 480 samples covers
    // 0.632 of it, which gives 1 - 1.264 = -0.264.
    EXPECT_NEAR(a.ch[0][479], 1.0f - 2.0f * (1.0f - std::exp(-1.0f)), 1e-3f);  // 10 ms in
    // Exact equality holds because the glide ends on the target itself instead of creeping towards
    // it.
    EXPECT_EQ(a.ch[0][9599], -1.0f);
    t->set_param("invert", 0);
    Audio b(1, 9600, 1.0f);
    test::run_blocks(*t, b, 256);
    bool crossed = false;
    for (std::size_t i = 1; i < 9600; ++i) crossed |= b.ch[0][i - 1] < 0 && b.ch[0][i] >= 0;
    EXPECT_TRUE(crossed);
    EXPECT_EQ(b.ch[0][9599], 1.0f);
    EXPECT_EQ(t->info().id, "trim");
}

TEST(Invert, TwiceRestoresEveryBit) {
    auto inv = instantiate("invert");
    inv->prepare(kRate, 16, 1);
    Audio a(1, 6);
    // The values cover both zeros, a tiny number, infinity and NaN. Computing 0 - x would fail on
    // the first, since 0 - 0 is +0.0 and the sign bit has to be set.
    a.ch[0] = {0.0f, -0.0f, 0.5f, -1e-30f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    a.rebind();
    const auto in = a.ch[0];
    inv->process(a.buffers(), 6);
    EXPECT_TRUE(std::signbit(a.ch[0][0]));
    EXPECT_FALSE(std::signbit(a.ch[0][1]));
    EXPECT_EQ(a.ch[0][2], -0.5f);
    EXPECT_EQ(a.ch[0][4], -std::numeric_limits<float>::infinity());
    inv->process(a.buffers(), 6);
    // Bit patterns are compared because NaN is unequal to itself and -0.0 equals 0.0, so a float
    // comparison would fail on one and miss a lost sign on the other.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(a.ch[0][i]), std::bit_cast<std::uint32_t>(in[i]));
    EXPECT_FALSE(inv->set_param("gain", 1));
    EXPECT_FALSE(inv->param("gain").has_value());
}

// ---- DC Offset Removal ----

TEST(DcRemoval, ConstantDecaysWithTheCutoffsTimeConstant) {
    for (float cutoff : {1.0f, 5.0f, 40.0f}) {
        utility::DcRemoval d;
        d.set_param("cutoff", cutoff);
        d.prepare(kRate, 256, 1);
        const float r = std::exp(-2 * std::numbers::pi_v<float> * cutoff / kRate);
        EXPECT_FLOAT_EQ(d.records()[0].r, r);
        // The time constant in samples is rate / (2 pi cutoff), cut to a whole number: 5 Hz gives
        // 1527. Three of them keep index 2 * tau inside the buffer.
        const auto tau = static_cast<std::size_t>(kRate / (2 * std::numbers::pi_v<float> * cutoff));
        Audio a(1, tau * 3, 0.5f);
        test::run_blocks(d, a, 256);
        EXPECT_NEAR(a.ch[0][tau], 0.5f * std::exp(-1.0f), 0.01f) << cutoff;
        EXPECT_NEAR(a.ch[0][2 * tau], 0.5f * std::exp(-2.0f), 0.01f) << cutoff;
    }
    utility::DcRemoval d;
    d.prepare(kRate, 256, 1);
    EXPECT_FLOAT_EQ(d.records()[0].r, std::exp(-2 * std::numbers::pi_v<float> * 5 / 48000));
}

// ---- Signal Generator ----

TEST(SignalGenerator, WaveformChoiceLevelAndFrequency) {
    // Choices go to the nearest index, so 2.6 and 2.4 land on different waves, and a negative
    // value ends at Sine.
    EXPECT_EQ(utility::SignalGenerator::wave(2.6f), osc::OscWave::Triangle);
    EXPECT_EQ(utility::SignalGenerator::wave(2.4f), osc::OscWave::Saw);
    EXPECT_EQ(utility::SignalGenerator::wave(-3), osc::OscWave::Sine);
    EXPECT_EQ(utility::SignalGenerator::wave(5), osc::OscWave::PinkNoise);
    for (float freq : {20.0f, 1000.0f, 15000.0f}) {
        utility::SignalGenerator g;
        g.set_param("freq", freq);
        g.prepare(kRate, 256, 2);
        // The buffer starts at 9.0, so the peak limit of 0.1 also shows that the generator
        // overwrites its input instead of adding to it.
        Audio a(2, 96000, 9.0f);
        test::run_blocks(g, a, 256);
        EXPECT_LE(test::peak_abs(a.ch[0]), 0.1f);
        EXPECT_NEAR(test::peak_abs(a.ch[0]), 0.1f, 1e-3f);
        EXPECT_EQ(a.ch[0], a.ch[1]);
        EXPECT_NEAR(test::fft_peak_hz(a.ch[0], kRate), freq, 0.05) << freq;
    }
}

// The phase step is frequency / rate, a true division: f * (1 / rate) is off in
// the last place and the phase drifts by it, which shows most next to a square
// wave's edges. The output must equal an oscillator stepped by the quotient.
TEST(SignalGenerator, StepsByFrequencyDividedByRate) {
    std::size_t differs_from_multiplied = 0;
    for (float rate : {44100.0f, 48000.0f, 96000.0f}) {
        for (float freq : {20.0f, 997.0f, 1000.0f, 4410.0f, 15000.0f}) {
            for (osc::OscWave wave : {osc::OscWave::Sine, osc::OscWave::Square, osc::OscWave::Saw, osc::OscWave::Triangle}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << freq << " Hz, wave " << static_cast<int>(wave));
                utility::SignalGenerator g;
                g.set_param("waveform", static_cast<float>(wave));
                g.set_param("freq", freq);
                g.set_param("level", 0);
                g.prepare(rate, 256, 1);
                Audio a(1, 8192, 9.0f);
                test::run_blocks(g, a, 256);
                // Both references start in the same state and advance once per sample, so any
                // difference between them comes from the phase step alone.
                osc::Osc divided{12648430u}, multiplied{12648430u};
                const float inv_rate = 1.0f / rate;
                for (std::size_t i = 0; i < a.ch[0].size(); ++i) {
                    ASSERT_EQ(a.ch[0][i], divided.next(freq / rate, wave)) << i;
                    differs_from_multiplied += multiplied.next(freq * inv_rate, wave) != a.ch[0][i];
                }
            }
        }
    }
    // The cases above tell the two steps apart.
    EXPECT_GT(differs_from_multiplied, 0u);
}

TEST(SignalGenerator, NoiseSpectraAndDeterminism) {
    struct Case {
        float wave;
        double slope;  // dB per octave
    };
    // Pink noise halves its power with each octave, and 10 log10(1/2) is -3.01 dB; white noise is
    // flat.
    for (const Case& c : {Case{4, 0.0}, Case{5, -3.01}}) {
        SCOPED_TRACE(c.wave);
        utility::SignalGenerator g, h;
        g.set_param("waveform", c.wave);
        g.set_param("level", 0);
        h.set_param("waveform", c.wave);
        h.set_param("level", 0);
        g.prepare(kRate, 256, 1);
        h.prepare(kRate, 256, 1);
        Audio a(1, 48000 * 10), b(1, 48000 * 10);
        test::run_blocks(g, a, 256);
        // The second generator has the same settings but runs in blocks of 512, so equal output
        // shows that the noise does not depend on how the signal is cut up.
        test::run_blocks(h, b, 512);
        EXPECT_EQ(a.ch[0], b.ch[0]);
        EXPECT_NEAR(test::spectrum_slope_db_per_octave(a.ch[0], kRate, 100, 10000), c.slope, 0.4);
        // White noise is uniform in [-1, 1): RMS 1/sqrt(3).
        if (c.wave == 4) {
            EXPECT_NEAR(test::rms(a.ch[0]), 1.0f / std::sqrt(3.0f), 0.005f);
        }
    }
}

// ---- Dither ----

TEST(Dither, ZerosStayZeroAndOutputIsQuantised) {
    for (float bits : {0.0f, 1.0f, 2.0f}) {
        // Choices 0, 1 and 2 stand for 16, 20 and 24 bits. The step is 2^(1 - bits), so 16 bits
        // gives 2^-15, about 3.05e-5.
        const float q = std::exp2(1.0f - (bits == 0 ? 16 : bits == 1 ? 20 : 24));
        EXPECT_EQ(utility::Dither::step(bits), q);
        utility::Dither d;
        d.set_param("bits", bits);
        d.prepare(kRate, 256, 2);
        Audio a(2, 48000);
        a.ch[0] = test::sine(440, 1.0f, kRate, 48000);
        // Both zeros have to come out as +0.0, with all bits clear, so dither must not reach a
        // zero sample and a negative zero must lose its sign.
        for (std::size_t i = 0; i < 1000; ++i) a.ch[0][i] = (i % 2) ? 0.0f : -0.0f;
        a.ch[1] = std::vector<float>(48000, 0.0f);
        a.rebind();
        test::run_blocks(d, a, 256);
        for (std::size_t i = 0; i < 1000; ++i) ASSERT_EQ(std::bit_cast<std::uint32_t>(a.ch[0][i]), 0u) << i;
        for (float v : a.ch[1]) ASSERT_EQ(std::bit_cast<std::uint32_t>(v), 0u);
        for (float v : a.ch[0]) {
            // The range is that of a signed integer: -1.0 can be reached, but the highest value is
            // one step below 1.0, so the peaks of the full-scale sine are limited.
            ASSERT_LE(v, 1.0f - q);
            ASSERT_GE(v, -1.0f);
            ASSERT_EQ(v / q, std::round(v / q));
        }
    }
}

TEST(Dither, ErrorIsTriangularAndShapingFeedsBackPerChannel) {
    // Without shaping: y - x has mean 0 and variance q^2/12 (rounding) + q^2/6 (TPDF).
    utility::Dither d;
    d.prepare(kRate, 256, 1);
    const float q = 0x1p-15f;
    Audio a(1, 200000);
    std::vector<float> in(200000);
    // The ripple of 0.3 steps moves the input slowly against the grid, so the statistics do not
    // rest on one fixed rounding position. The offset of 0.25 keeps the samples away from zero,
    // which is handled differently.
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = a.ch[0][i] = 0.25f + 0.3f * q * std::sin(0.001f * i);
    test::run_blocks(d, a, 256);
    double mean = 0, var = 0;
    for (std::size_t i = 0; i < in.size(); ++i) {
        // Dividing by q expresses the error in steps, so the expected variance is 1/12 + 1/6 =
        // 0.25.
        const double e = (a.ch[0][i] - in[i]) / q;
        mean += e;
        var += e * e;
    }
    mean /= in.size();
    var = var / in.size() - mean * mean;
    EXPECT_NEAR(mean, 0.0, 0.01);
    EXPECT_NEAR(var, 0.25, 0.01);

    // Shaping: each channel subtracts its own previous error, so rebuilding
    // v = x - e(previous) per channel keeps |y - v| below 1.5 q (rounding plus
    // dither); feeding the wrong channel's error, or none, makes it drift.
    utility::Dither s;
    s.set_param("noise_shaping", 1);
    s.prepare(kRate, 256, 2);
    Audio b(2, 48000 * 4);
    for (std::size_t i = 0; i < b.ch[0].size(); ++i) {
        b.ch[0][i] = 0.1f + 0.2f * std::sin(0.01f * i);
        b.ch[1][i] = -0.3f + 0.1f * std::sin(0.003f * i);
    }
    // Processing overwrites the buffers, so the input is copied first.
    const auto x = b.ch;
    test::run_blocks(s, b, 256);
    for (std::size_t ch = 0; ch < 2; ++ch) {
        double e = 0, worst = 0;
        for (std::size_t i = 0; i < x[ch].size(); ++i) {
            const double v = static_cast<double>(x[ch][i]) - e;
            // Put together, the two lines make e the running sum of output minus input. Even a
            // small error that the shaper fails to feed back would therefore grow over the 192000
            // samples.
            e = b.ch[ch][i] - v;
            worst = std::max(worst, std::fabs(e));
        }
        EXPECT_LT(worst, 1.5 * q) << ch;
    }
    // The shaped error rises towards high frequencies (+6 dB per octave).
    std::vector<float> err;
    for (std::size_t i = 0; i < x[0].size(); ++i) err.push_back((b.ch[0][i] - x[0][i]) / q);
    // Subtracting the previous error shapes the noise by 2 sin(pi f / rate), which rises by about
    // 6 dB per octave at low frequencies and flattens towards 24 kHz. The fit therefore stops at 6
    // kHz.
    EXPECT_NEAR(test::spectrum_slope_db_per_octave(err, kRate, 1000, 6000), 6.0, 1.0);
}

// ---- Time Shift ----

TEST(TimeShift, DelaysAndCrossfadesBetweenTaps) {
    utility::TimeShift t;
    t.set_param("delay_samples", 10);
    t.prepare(kRate, 256, 1);
    EXPECT_EQ(t.tail_samples(), 10u);
    Audio a(1, 256);
    // The ramp starts at 1, not 0, so the zeros in the first ten outputs can only come from the
    // empty delay line; sample 10 is the first to show 1.
    for (std::size_t i = 0; i < 256; ++i) a.ch[0][i] = static_cast<float>(i + 1);
    t.process(a.buffers(), 256);
    for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(a.ch[0][i], i >= 10 ? static_cast<float>(i - 9) : 0.0f) << i;

    // 10 -> 20 crossfades over 256 samples; a second change moves only the destination.
    t.set_param("delay_samples", 20);
    EXPECT_EQ(t.crossfade_left(), 256u);
    EXPECT_EQ(t.tail_samples(), 20u);
    Audio b(1, 100);
    for (std::size_t i = 0; i < 100; ++i) b.ch[0][i] = static_cast<float>(1000 + i);
    t.process(b.buffers(), 100);
    // Input is a ramp, so old tap = x - 10, new tap = x - 20, mixed by c / 256.
    for (std::size_t i = 30; i < 100; ++i) {
        const float c = static_cast<float>(256 - i) / 256;
        ASSERT_NEAR(b.ch[0][i], c * (1000 + i - 10) + (1 - c) * (1000 + i - 20), 1e-2f) << i;
    }
    t.set_param("delay_samples", 30);
    // 100 of the 256 fade samples have passed, and the new setting does not restart the count. The
    // current delay stays at 10 until the fade ends.
    EXPECT_EQ(t.crossfade_left(), 156u);
    EXPECT_EQ(t.target_delay(), 30u);
    EXPECT_EQ(t.current_delay(), 10u);
    Audio c(1, 400);
    // 400 samples are more than the 156 left, so the fade completes on the way and the destination
    // becomes the current delay.
    test::run_blocks(t, c, 64);
    EXPECT_EQ(t.crossfade_left(), 0u);
    EXPECT_EQ(t.current_delay(), 30u);
}

TEST(TimeShift, MillisecondsAddAndLongDelaysAreCut) {
    struct Case {
        float ms, samples;
        std::uint64_t expected;
    };
    // Lines for 48 kHz hold 2^16 samples: the longest delay is 65536 - 5.
    for (const Case& c : {Case{1, 0, 48}, Case{1, 10, 58}, Case{0.0104f, 0, 0}, Case{1000, 10000, 58000}}) {
        utility::TimeShift t;
        t.set_param("delay_ms", c.ms);
        t.set_param("delay_samples", c.samples);
        t.prepare(kRate, 256, 1);
        EXPECT_EQ(t.target_delay(), c.expected) << c.ms << " " << c.samples;
    }
    utility::TimeShift t;
    t.set_param("delay_ms", 1000);
    t.set_param("delay_samples", 10000);
    // The lines are sized for the rate given to prepare: one second here is 1536000 samples, far
    // beyond the limit at 48 kHz, and still must not be cut.
    t.prepare(1536000, 256, 1);
    EXPECT_EQ(t.target_delay(), 1536000u + 10000u);
    // No lines yet: no delay.
    utility::TimeShift u;
    u.set_param("delay_samples", 100);
    EXPECT_EQ(u.target_delay(), 0u);
    EXPECT_EQ(u.latency(), 0u);
}

}  // namespace
}  // namespace quorvane::dsp::plugins
