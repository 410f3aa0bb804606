#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "dsp/biquad.h"
#include "dsp/fast_math.h"
#include "dsp/plugins/dynamics.h"
#include "test_support.h"

namespace quorvane::dsp::plugins {
namespace {

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 64;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

float amp(float db) { return std::pow(10.0f, db / 20.0f); }

// The gain computer as the compressor's documentation states it, written out
// here on its own: reduction in dB for a level L.
float expected_reduction(float L, float thr, float ratio, float knee, bool limiter) {
    const float r = limiter ? 1000.0f : std::max(ratio, 1.0f);
    const float s = 1.0f - 1.0f / r;
    const float over = L - thr;
    if (knee > 0.001f && 2.0f * std::fabs(over) <= knee) return s * (over + knee / 2) * (over + knee / 2) / (2 * knee);
    return over > 0 ? s * over : 0.0f;
}

// A square wave has a constant |x|, so a peak detector sees one steady level.
std::vector<float> square(float level_db, std::size_t n, std::size_t period = 96) {
    std::vector<float> out(n);
    const float a = amp(level_db);
    for (std::size_t i = 0; i < n; ++i) out[i] = (i / (period / 2)) % 2 ? -a : a;
    return out;
}

// Output level over input level at each sample, in dB.
std::vector<float> gain_db_trace(const std::vector<float>& in, const std::vector<float>& out) {
    std::vector<float> g(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) g[i] = 20.0f * std::log10(std::fabs(out[i]) / std::fabs(in[i]));
    return g;
}

struct CurveCase {
    float threshold, ratio, knee;
    bool limiter;
};

TEST(CompressorCurve, SteppedSineLevelsFollowTheGainComputer) {
    const CurveCase cases[] = {{-20, 4, 6, false}, {-30, 2, 0, false}, {-12, 10, 12, false}, {-20, 4, 0, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threshold << " " << c.ratio << " " << c.knee << " " << c.limiter);
        Compressor comp;
        comp.set_param("threshold", c.threshold);
        comp.set_param("ratio", c.ratio);
        comp.set_param("knee", c.knee);
        comp.set_param("limiter", c.limiter ? 1 : 0);
        comp.set_param("attack", 0.01f);    // catches every peak at once
        comp.set_param("release", 3000);    // and barely lets go between them
        comp.set_param("makeup", 3);
        comp.prepare(kRate, kBlock, 1);
        for (float level = -40; level <= 0; level += 2) {
            // 1 kHz sine held for 0.25 s at each step; the last 50 ms are measured.
            const std::size_t n = 12000;
            test::Audio a(1, n);
            a.ch[0] = test::sine(1000, amp(level), kRate, n);
            a.rebind();
            comp.reset();
            test::run_blocks(comp, a, kBlock);
            const float out_db = 20.0f * std::log10(test::peak_abs(std::span(a.ch[0]).subspan(n - 2400)));
            // The peak detector sees the sine's sampled peak, which at 48 samples
            // per cycle is the true peak.
            const float want = level + 3.0f - expected_reduction(level, c.threshold, c.ratio, c.knee, c.limiter);
            EXPECT_NEAR(out_db, want, 0.05) << "input " << level << " dB";
        }
    }
}

TEST(CompressorCurve, SteadyReductionOnTheKnee) {
    struct Case {
        float level, reduction;
    } cases[] = {{-10, 7.5f}, {-23, 0.0f}, {-17, 2.25f}, {-20, 0.75f * 9 / 12}, {-40, 0.0f}};
    for (const auto& c : cases) {
        Compressor comp;  // threshold -20, ratio 4, knee 6
        comp.prepare(kRate, kBlock, 2);
        test::Audio a(2, 48000);
        a.ch[0] = square(c.level, 48000);
        a.ch[1] = a.ch[0];
        a.rebind();
        test::run_blocks(comp, a, kBlock);
        EXPECT_NEAR(comp.gain_reduction_db(), c.reduction, 1e-3) << c.level;
        EXPECT_NEAR(20 * std::log10(std::fabs(a.ch[1].back())), c.level - c.reduction, 1e-3) << c.level;
    }
}

// Samples until a one-pole of time constant ms covers 63.2 % of a step.
double one_pole_samples(double ms) { return ms * kRate / 1000.0; }

std::size_t first_index(const std::vector<float>& v, std::size_t from, auto pred) {
    for (std::size_t i = from; i < v.size(); ++i)
        if (pred(v[i])) return i;
    return v.size();
}

TEST(CompressorBallistics, AttackAndReleaseTimesFromStepResponses) {
    for (float attack : {1.0f, 10.0f, 50.0f}) {
        for (float release : {20.0f, 100.0f, 400.0f}) {
            SCOPED_TRACE(::testing::Message() << "attack " << attack << " release " << release);
            Compressor comp;
            comp.set_param("knee", 0);
            comp.set_param("attack", attack);
            comp.set_param("release", release);
            comp.prepare(kRate, kBlock, 1);
            // -40 dB (no reduction) for 0.5 s, -10 dB (7.5 dB) for 2 s, -40 dB again.
            std::vector<float> in = square(-40, 24000);
            const auto loud = square(-10, 96000);
            const auto quiet = square(-40, 96000);
            in.insert(in.end(), loud.begin(), loud.end());
            in.insert(in.end(), quiet.begin(), quiet.end());
            test::Audio a(1, in.size());
            a.ch[0] = in;
            a.rebind();
            test::run_blocks(comp, a, kBlock);
            const auto g = gain_db_trace(in, a.ch[0]);
            const float full = 7.5f;
            const std::size_t up = first_index(g, 24000, [&](float db) { return -db >= full * (1 - std::exp(-1.0f)); });
            EXPECT_NEAR(double(up - 24000), one_pole_samples(attack), double(kBlock));
            const std::size_t down =
                first_index(g, 120000, [&](float db) { return -db <= full * std::exp(-1.0f); });
            EXPECT_NEAR(double(down - 120000), one_pole_samples(release), double(kBlock));
        }
    }
}

TEST(CompressorOptions, LookaheadMixMakeupAndReport) {
    Compressor comp;
    comp.set_param("lookahead", 5);
    comp.set_param("mix", 0);
    comp.set_param("threshold", -40);
    comp.prepare(kRate, kBlock, 2);
    EXPECT_EQ(comp.latency(), 240u);
    test::Audio a(2, 4096);
    a.ch[0] = test::sine(440, 0.8f, kRate, 4096);
    a.ch[1] = test::sine(550, 0.3f, kRate, 4096);
    a.rebind();
    const auto in = a.ch;
    test::run_blocks(comp, a, kBlock);
    for (std::size_t ch = 0; ch < 2; ++ch) {
        for (std::size_t i = 0; i < 240; ++i) ASSERT_EQ(a.ch[ch][i], 0.0f);
        for (std::size_t i = 240; i < 4096; ++i) ASSERT_EQ(a.ch[ch][i], in[ch][i - 240]) << i;
    }
    EXPECT_GT(comp.gain_reduction_db(), 10.0f);  // it still measures while dry

    // The wet path is delayed the same: a fully wet impulse comes out 240 later.
    Compressor wet;
    wet.set_param("lookahead", 5);
    wet.set_param("threshold", 0);
    wet.prepare(kRate, kBlock, 1);
    test::Audio imp(1, 512);
    imp.ch[0][10] = 0.5f;
    test::run_blocks(wet, imp, kBlock);
    EXPECT_EQ(test::peak_abs(imp.ch[0]), imp.ch[0][250]);
    EXPECT_GT(imp.ch[0][250], 0.0f);

    // Lookahead needs prepared lines; at 1 kHz 10 ms is 10 samples.
    Compressor slow;
    slow.set_param("lookahead", 10);
    EXPECT_EQ(slow.latency(), 0u);
    slow.prepare(1000, kBlock, 1);
    EXPECT_EQ(slow.latency(), 10u);

    // Makeup glides over 20 ms; a threshold change acts at the next sample.
    Compressor mk;
    mk.set_param("threshold", 0);
    mk.prepare(kRate, kBlock, 1);
    mk.set_param("makeup", 6);
    test::Audio one(1, 2000, 0.1f);
    test::run_blocks(mk, one, kBlock);
    EXPECT_NEAR(one.ch[0][959] / 0.1f, amp(6) + (1 - amp(6)) * std::exp(-1.0f), 2e-3);
    mk.set_param("knee", 0);
    mk.set_param("threshold", -30);
    mk.set_param("attack", 0.01f);
    test::Audio step(1, 1, 0.1f);
    test::run_blocks(mk, step, 1);
    const float k = std::exp(-1.0f / (0.01f * kRate / 1000.0f));
    EXPECT_NEAR(mk.gain_reduction_db(), 0.75f * 10.0f * (1.0f - k), 1e-4);
}

TEST(CompressorDetector, SidechainFilterAndNonFiniteSamples) {
    // A 50 Hz tone over threshold is compressed unless the side chain high-pass
    // at 500 Hz hides it from the detector.
    for (bool hpf : {false, true}) {
        Compressor comp;
        comp.set_param("threshold", -30);
        comp.set_param("sc_hpf_on", hpf ? 1 : 0);
        comp.set_param("sc_hpf_freq", 500);
        comp.prepare(kRate, kBlock, 1);
        test::Audio a(1, 24000);
        a.ch[0] = test::sine(50, 0.5f, kRate, 24000);
        a.rebind();
        test::run_blocks(comp, a, kBlock);
        if (hpf)
            EXPECT_LT(comp.gain_reduction_db(), 3.0f);
        else
            EXPECT_GT(comp.gain_reduction_db(), 15.0f);
    }
    Compressor comp;
    comp.prepare(kRate, kBlock, 2);
    test::Audio a(2, 256, 0.01f);
    a.ch[0][5] = kNaN;
    a.ch[1][6] = kInf;
    a.rebind();
    test::run_blocks(comp, a, kBlock);
    EXPECT_EQ(comp.gain_reduction_db(), 0.0f);  // bad samples do not trigger the detector
    EXPECT_FLOAT_EQ(a.ch[0][200], 0.01f);
}

// The compressor frame by frame as documented (the polynomial level and gain,
// the static curve, the ballistics, makeup and mix): its runs of four
// samples at a time must give the same bits.
TEST(CompressorDetector, RunsEqualTheFrameByFrameAlgorithm) {
    struct Case {
        float threshold, ratio, knee, attack, release, makeup, mix;
        bool limiter;
        std::size_t channels, block;
    };
    const Case cases[] = {
        {-20, 3, 6, 10, 100, 0, 100, false, 1, 1024},
        {-40, 20, 0, 1, 50, 0, 100, false, 2, 100},
        {-10, 4, 6, 10, 100, 6, 50, true, 2, 37},
        {-30, 2, 24, 0.01f, 3000, 12, 100, false, 1, 1024},
    };
    for (std::size_t c = 0; c < std::size(cases); ++c) {
        const Case& t = cases[c];
        Compressor comp;
        comp.set_param("threshold", t.threshold);
        comp.set_param("ratio", t.ratio);
        comp.set_param("knee", t.knee);
        comp.set_param("attack", t.attack);
        comp.set_param("release", t.release);
        comp.set_param("makeup", t.makeup);
        comp.set_param("mix", t.mix);
        comp.set_param("limiter", t.limiter ? 1.0f : 0.0f);
        comp.prepare(kRate, 1024, t.channels);
        const std::size_t n = 9000;
        test::Audio a(t.channels, n);
        for (std::size_t ch = 0; ch < t.channels; ++ch) {
            a.ch[ch] = test::sine(110.0f * static_cast<float>(ch + 1), 0.8f, kRate, n);
            for (std::size_t i = 0; i < n; ++i) a.ch[ch][i] *= (i / 1500) % 2 ? 0.05f : 1.0f;
        }
        a.ch[0][4000] = kNaN;
        a.ch[t.channels - 1][5000] = kInf;
        a.rebind();
        auto b = a.ch;
        test::run_blocks(comp, a, t.block);

        const float attack = time_coefficient_ms(t.attack, kRate), release = time_coefficient_ms(t.release, kRate);
        const float makeup = db_to_gain(t.makeup), mix = t.mix / 100.0f;
        float state = 0.0f;
        for (std::size_t i = 0; i < n; ++i) {
            float peak = 0.0f;
            for (auto& ch : b) peak = std::max(peak, std::fabs(finite_or_zero(ch[i])));
            const float level = fast::level_db(fast::V4{} + peak, kSilenceDb)[0];
            const float g = expected_reduction(level, t.threshold, t.ratio, t.knee, t.limiter);
            state = g + (g > state ? attack : release) * (state - g);
            if (!std::isfinite(state)) state = 0.0f;
            const float wet = fast::reduction_gain(fast::V4{} + state)[0] * makeup;
            for (auto& ch : b) ch[i] = (1.0f - mix) * ch[i] + mix * (wet * ch[i]);
        }
        for (std::size_t ch = 0; ch < t.channels; ++ch)
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a.ch[ch][i]), std::bit_cast<std::uint32_t>(b[ch][i]))
                    << "case " << c << " channel " << ch << " frame " << i;
    }
}

TEST(ExpanderGate, AimsAtRangeAndHoldsBeforeClosing) {
    ExpanderGate gate;  // threshold -40, ratio 100, range 80, attack 0.5, hold 50, release 100
    gate.prepare(kRate, kBlock, 1);
    test::Audio steady(1, 48000);
    steady.ch[0] = square(-50, 48000);
    steady.rebind();
    test::run_blocks(gate, steady, kBlock);
    EXPECT_NEAR(gate.gain_reduction_db(), 80.0f, 0.05);

    // Open at -20 dB, then drop to -70 dB: the envelope falls under the
    // threshold, the hold runs out, then the release closes the gate.
    gate.reset();
    std::vector<float> in = square(-20, 24000);
    const auto low = square(-70, 48000);
    in.insert(in.end(), low.begin(), low.end());
    test::Audio a(1, in.size());
    a.ch[0] = in;
    a.rebind();
    test::run_blocks(gate, a, kBlock);
    const auto g = gain_db_trace(in, a.ch[0]);
    const double env_fall = std::log(0.1) / std::log(std::exp(-1.0 / (0.005 * kRate)));  // -20 to -40 dB
    const double hold = 0.05 * kRate;
    const std::size_t closing = first_index(g, 24000, [](float db) { return db < -0.01f; });
    EXPECT_NEAR(double(closing - 24000), env_fall + hold, double(kBlock));
    const std::size_t closed = first_index(g, 24000, [](float db) { return -db >= 80 * (1 - std::exp(-1.0f)); });
    EXPECT_NEAR(double(closed - 24000), env_fall + hold + one_pole_samples(100), double(kBlock));

    // Opening again uses the attack time.
    const std::size_t n = 4800;
    test::Audio open(1, n);
    open.ch[0] = square(-20, n);
    open.rebind();
    test::run_blocks(gate, open, kBlock);
    const auto go = gain_db_trace(square(-20, n), open.ch[0]);
    const std::size_t opened = first_index(go, 0, [](float db) { return -db <= 80 * std::exp(-1.0f); });
    EXPECT_NEAR(double(opened), one_pole_samples(0.5), double(kBlock));
}

// The gate's ballistics end like a glide: 32-bit one-pole steps alone would
// stall short of the aim (79.98 dB for 80), so the state lands on it and the
// gain then holds still, sample for sample.
TEST(ExpanderGate, ReductionReachesItsAimAndHolds) {
    for (float rate : {44100.0f, 96000.0f}) {
        for (float release : {100.0f, 500.0f}) {
            SCOPED_TRACE(testing::Message() << rate << " Hz, release " << release);
            ExpanderGate gate;  // threshold -40, ratio 100, range 80
            gate.set_param("release", release);
            gate.prepare(rate, kBlock, 2);
            const auto n = static_cast<std::size_t>(rate * release / 1000.0f * 20.0f);  // 20 time constants
            test::Audio a(2, n, amp(-50));  // 10 dB under the threshold: aims at min(10 * 99, 80)
            test::run_blocks(gate, a, kBlock);
            EXPECT_EQ(gate.gain_reduction_db(), 80.0f);
            const float settled = amp(-50) * reduction_gain(80.0f);
            EXPECT_EQ(a.ch[0].back(), settled);
            test::Audio more(2, 4096, amp(-50));
            test::run_blocks(gate, more, kBlock);
            for (const auto& ch : more.ch)
                for (float v : ch) ASSERT_EQ(v, settled);
        }
    }
}

TEST(DeEsser, ShelfFollowsReductionWithHysteresis) {
    DeEsser d;  // 6 kHz, range 10, threshold -30
    d.prepare(kRate, kBlock, 1);
    EXPECT_EQ(d.reduction_section(), Coeffs::identity());
    test::Audio a(1, 9600);
    a.ch[0] = test::sine(8000, amp(-24), kRate, 9600);
    a.rebind();
    test::run_blocks(d, a, kBlock);
    const float r = d.current_reduction();
    EXPECT_GT(r, 3.0f);
    EXPECT_LE(r, 10.0f);
    EXPECT_EQ(d.reduction_section(), Coeffs::design(FilterKind::HighShelf, 0.8f * 6000, 0.8f, -r, kRate));
    EXPECT_NEAR(d.gain_reduction_db(), r, 0.06);

    // A threshold nudge of 0.04 dB moves the computed reduction by less than
    // 0.05 dB: the shelf stays as it is.
    d.set_param("threshold", -30 + 0.04f);
    test::Audio b(1, 4800);
    b.ch[0] = test::sine(8000, amp(-24), kRate, 4800, 9600);
    b.rebind();
    test::run_blocks(d, b, kBlock);
    EXPECT_EQ(d.current_reduction(), r);

    // Silence brings the reduction to 0 and the shelf back to the identity.
    test::Audio quiet(1, 48000);
    test::run_blocks(d, quiet, kBlock);
    EXPECT_EQ(d.current_reduction(), 0.0f);
    EXPECT_EQ(d.reduction_section(), Coeffs::identity());
}

TEST(DeEsser, ListenOutputsTheDetectorSignal) {
    DeEsser d;
    d.set_param("listen", 1);
    d.set_param("threshold", -60);
    d.prepare(kRate, kBlock, 1);
    test::Audio a(1, 4096);
    a.ch[0] = test::sine(3000, 0.5f, kRate, 4096);
    for (std::size_t i = 0; i < 4096; i += 3) a.ch[0][i] += 0.2f * test::sine(9000, 1.0f, kRate, 4096)[i];
    a.rebind();
    const auto in = a.ch[0];
    test::run_blocks(d, a, kBlock);
    Section hp;
    hp.c = Coeffs::design(FilterKind::HighPass, 6000, 0.70710677f, 0, kRate);
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(a.ch[0][i], hp.process(in[i])) << i;
    EXPECT_GT(d.gain_reduction_db(), 0.0f);  // it still measures
}

TEST(Maximizer, CeilingLatencyAndBadSamples) {
    struct Case {
        float rate;
        std::uint64_t latency;
    } rates[] = {{48000, 71}, {44100, 65}, {500, 71}};
    for (const auto& c : rates) {
        Maximizer m;
        m.prepare(c.rate, kBlock, 1);
        EXPECT_EQ(m.latency(), c.latency) << c.rate;
    }
    // 500 Hz counts as 48 kHz; a real 1 kHz rate gives a window of round(1.5) = 2.
    Maximizer slow;
    slow.prepare(1000, kBlock, 1);
    EXPECT_EQ(slow.latency(), 1u);

    Maximizer m;  // threshold 0, ceiling -0.3
    m.prepare(kRate, kBlock, 2);
    test::Audio a(2, 48000);
    a.ch[0] = test::sine(100, 3.0f, kRate, 48000);
    a.ch[1] = test::sine(7000, 1.2f, kRate, 48000);
    a.ch[0][1000] = 50.0f;  // a spike far over the ceiling
    a.rebind();
    test::run_blocks(m, a, kBlock);
    const float ceiling = amp(-0.3f);
    for (const auto& ch : a.ch)
        for (float v : ch) ASSERT_LE(std::fabs(v), ceiling);
    EXPECT_GT(m.gain_reduction_db(), 9.0f);

    // An impulse under the ceiling comes out unchanged, W - 1 samples later.
    Maximizer d;
    d.prepare(kRate, kBlock, 1);
    test::Audio imp(1, 256);
    imp.ch[0][3] = 0.5f;
    test::run_blocks(d, imp, 7);
    EXPECT_EQ(imp.ch[0][3 + 71], 0.5f);
    EXPECT_EQ(test::peak_abs(imp.ch[0]), 0.5f);
    EXPECT_EQ(d.gain_reduction_db(), 0.0f);

    // Not-a-number and infinite samples are taken as silence.
    Maximizer n;
    n.set_param("threshold", -12);
    n.prepare(kRate, kBlock, 1);
    test::Audio bad(1, 512, 0.01f);
    bad.ch[0][20] = kNaN;
    bad.ch[0][21] = kInf;
    bad.rebind();
    test::run_blocks(n, bad, kBlock);
    for (float v : bad.ch[0]) ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(bad.ch[0][20 + 71], 0.0f);
    EXPECT_EQ(bad.ch[0][21 + 71], 0.0f);
    EXPECT_NEAR(bad.ch[0][300], 0.01f * amp(12), 1e-4);
}

}  // namespace
}  // namespace quorvane::dsp::plugins
