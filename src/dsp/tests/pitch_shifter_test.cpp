#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "dsp/plugins/pitch_shifter.h"
#include "test_support.h"

namespace quorvane::dsp::plugins {
namespace {

// Frequency of the strongest FFT bin, refined by parabolic interpolation of the
// log magnitudes around it (Hann window).
constexpr const char* kPeakOracle = R"PY(
import numpy as np
x = np.fromfile('tone.f32', dtype=np.float32).astype(np.float64)
fs = float(open('rate.txt').read())
w = np.hanning(len(x))
X = np.abs(np.fft.rfft(x * w))
k = int(np.argmax(X[1:-1])) + 1
a, b, c = np.log(X[k-1]), np.log(X[k]), np.log(X[k+1])
p = 0.5 * (a - c) / (a - 2*b + c)
print('%.6f' % ((k + p) * fs / len(x)))
)PY";

double dominant_frequency(const std::vector<float>& x, float rate) {
    const test::ScratchDir scratch;
    const std::string& dir = scratch.path();
    test::write_floats(dir + "/tone.f32", x);
    {
        std::ofstream r(dir + "/rate.txt");
        r << rate;
    }
    const auto v = test::parse_numbers(test::run_python(kPeakOracle, dir));
    return v.empty() ? 0.0 : v[0];
}

// Frequency from rising zero crossings (linear interpolation between samples).
double zero_crossing_frequency(std::span<const float> x, float rate) {
    double first = -1, last = -1;
    int count = 0;
    for (std::size_t i = 1; i < x.size(); ++i) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            const double t = double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]);
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    }
    return count > 1 ? (count - 1) * rate / (last - first) : 0.0;
}

TEST(PitchShifter, OctaveUpMeasuresEightHundredEighty) {
    for (float rate : {48000.0f, 44100.0f}) {
        SCOPED_TRACE(rate);
        PitchShifter p;
        p.set_param("semitones", 12);
        p.prepare(rate, 512, 1);
        const std::size_t n = static_cast<std::size_t>(rate) * 4;
        test::Audio a(1, n);
        a.ch[0] = test::sine(440, 0.5f, rate, n);
        a.rebind();
        test::run_blocks(p, a, 512);
        const std::vector<float> tail(a.ch[0].begin() + n / 4, a.ch[0].end());
        EXPECT_NEAR(dominant_frequency(tail, rate), 880.0, 1.0);
    }
    // Down a fifth, also measured by zero crossings. The two taps read half a
    // window (25 ms) apart; a tone with a whole number of cycles in 25 ms keeps
    // them in phase, others are amplitude-modulated by the crossfade.
    PitchShifter d;
    d.set_param("semitones", -7);
    d.prepare(48000, 256, 1);
    test::Audio a(1, 192000);
    a.ch[0] = test::sine(400, 0.5f, 48000, 192000);
    a.rebind();
    test::run_blocks(d, a, 256);
    const double want = 400.0 * std::pow(2.0, -7.0 / 12.0);
    EXPECT_NEAR(dominant_frequency(std::vector<float>(a.ch[0].begin() + 48000, a.ch[0].end()), 48000), want, 1.0);
    EXPECT_NEAR(zero_crossing_frequency(std::span(a.ch[0]).subspan(48000), 48000), want, 2.0);
}

TEST(PitchShifter, LatencyEqualsMeasuredImpulseDelay) {
    struct Case {
        float rate;
        std::uint64_t latency;
        float semitones, mix;
    } cases[] = {{48000, 1201, 0, 100}, {44100, 1104, 0, 100}, {48000, 1201, 7, 0}, {96000, 2401, 0, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " " << c.semitones << " " << c.mix);
        PitchShifter p;
        p.set_param("semitones", c.semitones);
        p.set_param("mix", c.mix);
        p.prepare(c.rate, 100, 2);
        EXPECT_EQ(p.latency(), c.latency);
        test::Audio a(2, 6000);
        a.ch[0][17] = 1.0f;
        a.ch[1][0] = -0.5f;
        a.rebind();
        test::run_blocks(p, a, 100);
        // The impulse's centre of energy sits at the reported latency; with an
        // even window (W/2 + 1 whole) the output is the input delayed exactly.
        double sum = 0, weighted = 0;
        for (std::size_t i = 0; i < 6000; ++i) {
            sum += std::fabs(a.ch[0][i]);
            weighted += std::fabs(a.ch[0][i]) * double(i);
        }
        EXPECT_NEAR(weighted / sum - 17.0, double(c.latency), 0.5);
        EXPECT_NEAR(sum, 1.0, 1e-6);
        if (p.window() / 2 == std::floor(p.window() / 2)) {
            for (std::size_t i = 0; i < 6000; ++i) {
                ASSERT_EQ(a.ch[0][i], i == 17 + c.latency ? 1.0f : 0.0f) << i;
                ASSERT_EQ(a.ch[1][i], i == c.latency ? -0.5f : 0.0f) << i;
            }
        }
        if (c.semitones == 0) {
            EXPECT_EQ(p.phase(), 0.0f);  // no shift: the taps never move
        }
    }
}

TEST(PitchShifter, PhaseSweepsGlidesAndBadSamples) {
    PitchShifter p;
    p.set_param("semitones", 12);
    p.prepare(48000, 64, 1);
    const float w = p.window();
    EXPECT_EQ(w, 2400.0f);
    test::Audio a(1, 1);
    test::run_blocks(p, a, 1);
    EXPECT_NEAR(p.phase(), 1.0f - 1.0f / w, 1e-6);  // one frame down from 0, wrapped
    test::Audio sweep(1, 2399);
    test::run_blocks(p, sweep, 64);
    EXPECT_NEAR(std::min(p.phase(), 1.0f - p.phase()), 0.0f, 1e-3);  // a full sweep per W frames

    // A semitone change glides over 30 ms: the phase step grows gradually.
    PitchShifter g;
    g.prepare(48000, 64, 1);
    g.set_param("semitones", 12);
    test::Audio one(1, 1);
    test::run_blocks(g, one, 1);
    const float first_step = 1.0f - g.phase();
    EXPECT_GT(first_step, 0.0f);
    EXPECT_LT(first_step, 0.01f / w);
    g.reset();  // reset jumps to the target
    test::run_blocks(g, one, 1);
    EXPECT_NEAR(1.0f - g.phase(), 1.0f / w, 1e-6);

    // A NaN sample is written as 0 and does not poison later output.
    PitchShifter n;
    n.set_param("semitones", 5);
    n.prepare(48000, 256, 1);
    test::Audio s(1, 24000);
    s.ch[0] = test::sine(300, 0.5f, 48000, 24000);
    s.ch[0][100] = std::numeric_limits<float>::quiet_NaN();
    s.ch[0][101] = std::numeric_limits<float>::infinity();
    s.rebind();
    test::run_blocks(n, s, 256);
    for (float v : s.ch[0]) ASSERT_TRUE(std::isfinite(v));
    EXPECT_GT(test::peak_abs(std::span(s.ch[0]).subspan(12000)), 0.3f);
}

}  // namespace
}  // namespace quorvane::dsp::plugins
