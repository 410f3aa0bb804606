// Modulation, delay and reverb effects: delay taps and LFO rates measured from
// the output, reverb decay measured from impulse responses by numpy.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>

#include "dsp/catalog.h"
#include "dsp/fast_math.h"
#include "dsp/plugins/modulation.h"
#include "dsp/plugins/reverb.h"
#include "dsp/simd_paths.h"
#include "spectrum_oracle.h"
#include "test_support.h"

namespace quorvane::dsp::plugins {
namespace {

using test::Audio;
constexpr float kRate = 48000.0f;

// Takes the four-lane paths (or the wide ones where the processor has them)
// until the end of the scope.
struct VectorPaths {
    explicit VectorPaths(bool wide) { simd::allow_wide(wide); }
    ~VectorPaths() { simd::allow_wide(true); }
    VectorPaths(const VectorPaths&) = delete;
    VectorPaths& operator=(const VectorPaths&) = delete;
};

// The delay each output sample was read at, recovered from a ramp input: a
// cubic read of a straight line is exact, so out[n] = n - delay(n) (in units of
// the ramp's slope).
std::vector<double> delays_from_ramp(Plugin& p, std::size_t channels, std::size_t frames, std::size_t from) {
    Audio a(channels, frames);
    for (auto& c : a.ch)
        for (std::size_t i = 0; i < frames; ++i) c[i] = static_cast<float>(i) * 1e-3f;
    test::run_blocks(p, a, 256);
    std::vector<double> d;
    for (std::size_t ch = 0; ch < channels; ++ch)
        for (std::size_t i = from; i < frames; ++i) d.push_back(static_cast<double>(i) - a.ch[ch][i] * 1e3);
    return d;
}

TEST(ModDelay, ImpulseAppearsAtTheSetDelay) {
    for (float ms : {1.0f, 10.0f, 250.0f, 2000.0f}) {
        SCOPED_TRACE(ms);
        modulation::ModDelay d;
        d.set_param("time", ms);
        d.set_param("mix", 100);
        d.set_param("feedback", 0);
        d.set_param("lpf", 20000);
        d.prepare(kRate, 256, 1);
        const auto n = static_cast<std::size_t>(std::lround(ms * 48.0));
        Audio a(1, n + 2000);
        a.ch[0][0] = 1.0f;
        test::run_blocks(d, a, 256);
        std::size_t peak = 0;
        for (std::size_t i = 0; i < a.ch[0].size(); ++i)
            if (std::fabs(a.ch[0][i]) > std::fabs(a.ch[0][peak])) peak = i;
        EXPECT_EQ(peak, n);
        EXPECT_GT(a.ch[0][peak], 0.5f);
    }
    // Feedback repeats the echo at every multiple of the delay, negative feedback flips it.
    modulation::ModDelay f;
    f.set_param("time", 10);
    f.set_param("mix", 100);
    f.set_param("feedback", -50);
    f.set_param("lpf", 20000);
    f.prepare(kRate, 256, 1);
    Audio a(1, 2000);
    a.ch[0][0] = 1.0f;
    test::run_blocks(f, a, 256);
    EXPECT_GT(a.ch[0][480], 0.5f);
    EXPECT_LT(a.ch[0][960], -0.2f);
    EXPECT_GT(a.ch[0][1440], 0.1f);
}

TEST(ModDelay, LfoRateMeasuredFromTheDelaySweep) {
    for (float hz : {0.5f, 2.0f, 7.0f}) {
        SCOPED_TRACE(hz);
        modulation::ModDelay d;
        d.set_param("time", 20);
        d.set_param("mix", 100);
        d.set_param("feedback", 0);
        d.set_param("lpf", 20000);
        d.set_param("mod_depth", 100);
        d.set_param("mod_rate", hz);
        d.prepare(kRate, 256, 1);
        const auto delays = delays_from_ramp(d, 1, 48000 * 5, 48000);
        std::vector<float> centred(delays.begin(), delays.end());
        double lo = 1e9, hi = -1e9;
        for (double v : delays) lo = std::min(lo, v), hi = std::max(hi, v);
        for (float& v : centred) v -= static_cast<float>((lo + hi) / 2);
        EXPECT_NEAR(test::fft_peak_hz(centred, kRate), hz, 0.02);
        // 20 ms plus up to 5 ms of depth; the low-pass lags a ramp by a constant
        // of k / (1 - k) samples.
        const double lag = std::exp(-2 * std::numbers::pi * 20000 / 48000.0) / (1 - std::exp(-2 * std::numbers::pi * 20000 / 48000.0));
        EXPECT_NEAR(lo, 960.0 + lag, 0.5);
        EXPECT_NEAR(hi, 1200.0 + lag, 0.5);
    }
}

// Mod Delay frame by frame as its documentation states it: the reference the
// processor's block forms must match bit for bit.
struct ModDelayModel {
    std::vector<util::DelayLine> lines;
    std::vector<float> lowpass;
    float phase = 0.0f, inc = 0.0f, k = 0.0f;
    Smoother time, feedback, mix, depth;

    ModDelayModel(std::size_t channels, float time_ms, float fb, float mx, float mod_rate, float mod_depth) {
        lines.assign(channels, util::DelayLine(static_cast<std::uint64_t>(std::floor(2.01 * kRate)) + 8));
        lowpass.assign(channels, 0.0f);
        time.set_time(0.12, kRate);
        for (Smoother* s : {&feedback, &mix, &depth}) s->set_time(0.02, kRate);
        time.current = time.target = time_ms;
        feedback.current = feedback.target = fb / 100.0f;
        mix.current = mix.target = mx / 100.0f;
        depth.current = depth.target = mod_depth / 100.0f * 5.0f;
        k = std::exp(-2.0f * std::numbers::pi_v<float> * 12000.0f / kRate);
        inc = mod_rate / kRate;
    }

    void frame(Audio& a, std::size_t i) {
        phase += inc;
        if (phase >= 1.0f) phase -= 1.0f;
        const float t = time.step(), fb = feedback.step(), mx = mix.step(), d = depth.step();
        for (std::size_t c = 0; c < a.ch.size(); ++c) {
            float p = phase;
            if (c & 1) p = p + 0.25f >= 1.0f ? p + 0.25f - 1.0f : p + 0.25f;
            const float s = std::sin(2.0f * std::numbers::pi_v<float> * p);
            const float ms = t + d / 2.0f * (1.0f + s);
            const double pos = std::clamp(static_cast<double>(ms) * 0.001 * kRate, 2.0,
                                          static_cast<double>(lines[c].length()) - 4.0);
            const float echo = lines[c].read_cubic(pos);
            lowpass[c] = flush_state(echo + k * (lowpass[c] - echo));
            const float wet = lowpass[c];
            const float dry = finite_or_zero(a.ch[c][i]);
            lines[c].write(flush_state(dry + fb * wet));
            a.ch[c][i] = (1.0f - mx) * dry + mx * wet;
        }
    }
};

// Steady settings take a block form (reads ahead of the low-pass, runs as
// long as the delay allows); a gliding time or a modulated delay takes the
// per-frame form, and a glide that settles inside a block switches over.
TEST(ModDelay, BlockFormsEqualTheFrameByFrameAlgorithm) {
    struct Case {
        float time, feedback, mix, mod_rate, mod_depth, glide_to;
    };
    const Case cases[] = {{250, 30, 30, 0.5f, 0, 0},   {1, -70, 100, 0.5f, 0, 0}, {2.5f, 95, 50, 3, 0, 0},
                          {10, 50, 60, 1, 0, 12},      {20, 40, 50, 2, 30, 0},    {5, 0, 100, 10, 100, 7}};
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.3f);
    for (const Case& c : cases) {
        for (std::size_t channels : {1u, 2u}) {
            for (std::size_t block : {1u, 100u, 1024u}) {
                SCOPED_TRACE(testing::Message() << c.time << " ms, depth " << c.mod_depth << ", " << channels
                                                << " channels, blocks of " << block);
                const std::size_t n = 12000;
                Audio in(channels, n);
                for (auto& ch : in.ch)
                    for (std::size_t i = 0; i < n; ++i) ch[i] = (i / 700) % 3 == 0 ? noise(rng) : 0.0f;
                in.ch[0][333] = std::numeric_limits<float>::quiet_NaN();
                modulation::ModDelay p;
                p.set_param("time", c.time);
                p.set_param("feedback", c.feedback);
                p.set_param("mix", c.mix);
                p.set_param("mod_rate", c.mod_rate);
                p.set_param("mod_depth", c.mod_depth);
                p.prepare(kRate, 1024, channels);
                ModDelayModel model(channels, c.time, c.feedback, c.mix, c.mod_rate, c.mod_depth);
                Audio got = in, want = in;
                for (std::size_t at = 0; at < n; at += block) {
                    if (c.glide_to > 0 && at >= 3000 && at < 3000 + block) {
                        p.set_param("time", c.glide_to);
                        model.time.target = c.glide_to;
                    }
                    const std::size_t len = std::min(block, n - at);
                    const auto views = got.slice(at, len);
                    p.process(views, len);
                    for (std::size_t i = at; i < at + len; ++i) model.frame(want, i);
                }
                ASSERT_EQ(got.ch, want.ch);
                EXPECT_EQ(p.lfo_phase(), model.phase);
            }
        }
    }
}

TEST(ModDelay, TimeGlidesAndTailCountsEchoes) {
    modulation::ModDelay d;
    d.prepare(kRate, 256, 1);
    d.set_param("time", 1250);
    Audio a(1, 5760);  // 120 ms: one time constant
    test::run_blocks(d, a, 256);
    EXPECT_NEAR(d.time().current, 1250 - 1000 * std::exp(-1.0), 2.0);

    struct Case {
        float time, feedback;
        std::uint64_t tail;
    };
    const Case cases[] = {{250, 0, 12000},                 // one delay time
                          {250, 99, 12000u * 501},         // the -60 dB count exceeds 500
                          {100, 50, static_cast<std::uint64_t>(4800 * (1 + 60 / (20 * std::log10(2.0))))},
                          {100, -50, static_cast<std::uint64_t>(4800 * (1 + 60 / (20 * std::log10(2.0))))}};
    for (const Case& c : cases) {
        modulation::ModDelay t;
        t.set_param("time", c.time);
        t.set_param("feedback", c.feedback);
        t.prepare(kRate, 256, 1);
        EXPECT_NEAR(static_cast<double>(t.tail_samples()), static_cast<double>(c.tail), 1.0) << c.feedback;
    }
}

TEST(ModFx, ChorusAndFlangerDelayRangesAndRates) {
    struct Case {
        bool flanger;
        float rate, depth, delay;
        double lo_ms, hi_ms;
    };
    const Case cases[] = {
        {false, 1.0f, 50, 12, 12, 15},  // chorus: up to 6 * depth ms more
        {false, 3.0f, 100, 5, 5, 11},
        {true, 0.5f, 70, 2, 0.6, 2},    // flanger: from delay * (1 - depth) to delay
        {true, 2.0f, 100, 0.1f, 0.05, 0.1},  // never below 0.05 ms
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.flanger << " " << c.rate << " " << c.depth);
        modulation::ModFx fx(c.flanger);
        fx.set_param("rate", c.rate);
        fx.set_param("depth", c.depth);
        fx.set_param("delay", c.delay);
        fx.set_param("feedback", 0);
        fx.set_param("mix", 100);
        fx.prepare(kRate, 256, 1);
        const auto delays = delays_from_ramp(fx, 1, 48000 * 4, 4800);
        double lo = 1e9, hi = -1e9;
        for (double v : delays) lo = std::min(lo, v), hi = std::max(hi, v);
        // The line is written before it is read, so a read at position d (the
        // newest sample being position 1) delays by d - 1; positions below 2 clamp to 2.
        EXPECT_NEAR(lo, std::max(c.lo_ms * 48.0, 2.0) - 1.0, 0.05);
        EXPECT_NEAR(hi, std::max(c.hi_ms * 48.0, 2.0) - 1.0, 0.05);
        if (hi - lo > 1.0) {
            std::vector<float> centred;
            for (double v : delays) centred.push_back(static_cast<float>(v - (lo + hi) / 2));
            EXPECT_NEAR(test::fft_peak_hz(centred, kRate), c.rate, 0.03);
        }
    }
    modulation::ModFx fl(true);
    fl.set_param("depth", 100);
    fl.set_param("delay", 0.1f);
    fl.prepare(kRate, 256, 1);
    EXPECT_GE(fl.delay_ms(-1.0f), 0.05f);
}

TEST(ModFx, RightChannelLfoRunsAQuarterAhead) {
    // Chorus: a quarter times Spread; Flanger and Mod Delay: a quarter.
    struct Case {
        const char* id;
        float spread;
        double offset;
    };
    for (const Case& c : {Case{"chorus", 100, 0.25}, Case{"chorus", 40, 0.1}, Case{"chorus", 0, 0.0},
                          Case{"flanger", 0, 0.25}, Case{"mod_delay", 0, 0.25}}) {
        SCOPED_TRACE(testing::Message() << c.id << " " << c.spread);
        auto p = instantiate(c.id);
        p->set_param("spread", c.spread);
        p->set_param("rate", 1.0f);
        p->set_param("mod_rate", 1.0f);
        p->set_param("mod_depth", 100);
        p->set_param("time", 10);
        p->set_param("lpf", 20000);
        p->set_param("depth", 100);
        p->set_param("delay", c.id == std::string("flanger") ? 10.0f : 12.0f);
        p->set_param("feedback", 0);
        p->set_param("mix", 100);
        p->prepare(kRate, 256, 2);
        const std::size_t n = 96000;
        const auto d = delays_from_ramp(*p, 2, n, 0);
        // The right channel at time t equals the left at t + offset cycles (1 Hz),
        // up to the drift of a 32-bit phase accumulator; a wrong offset is off by
        // tens of samples.
        const auto shift = static_cast<std::size_t>(c.offset * kRate);
        double worst = 0;
        for (std::size_t i = 4800; i + shift < n; i += 37) worst = std::max(worst, std::fabs(d[n + i] - d[i + shift]));
        EXPECT_LT(worst, 1.0);
        if (c.offset == 0.0) {
            EXPECT_EQ(worst, 0.0);
        }
        // A mono track uses the unshifted LFO: the same as the left channel of stereo.
        auto mono = instantiate(c.id);
        for (const ParamInfo& info : p->info().params) mono->set_param(info.id, *p->param(info.id));
        mono->prepare(kRate, 256, 1);
        const auto m = delays_from_ramp(*mono, 1, n, 0);
        for (std::size_t i = 4800; i < n; i += 37) ASSERT_NEAR(m[i], d[i], 1e-6) << i;
    }
}

TEST(Modulation, MixZeroIsExactlyDryAndFullMixDropsTheDry) {
    for (const char* id : {"mod_delay", "chorus", "flanger", "phaser"}) {
        SCOPED_TRACE(id);
        auto p = instantiate(id);
        p->set_param("mix", 0);
        p->prepare(kRate, 256, 2);
        Audio a(2, 9600);
        a.ch[0] = test::sine(440, 0.5f, kRate, 9600);
        a.ch[1] = test::sine(1000, 0.5f, kRate, 9600);
        a.rebind();
        const auto dry = a.ch;
        test::run_blocks(*p, a, 256);
        EXPECT_EQ(a.ch, dry);
        // Mix 100 on an impulse: nothing at time 0 for the delays (the wet path starts later).
        auto q = instantiate(id);
        q->set_param("mix", 100);
        q->set_param("feedback", 0);
        q->prepare(kRate, 256, 1);
        Audio b(1, 256);
        b.ch[0][0] = 1.0f;
        q->process(b.buffers(), 256);
        if (std::string(id) != "phaser") {
            EXPECT_EQ(b.ch[0][0], 0.0f);
        } else {
            // An all-pass chain passes a = (t - 1) / (t + 1) raised to the stages at once.
            EXPECT_LT(std::fabs(b.ch[0][0]), 1.0f);
        }
    }
}

TEST(Phaser, StagesSweepLimitsAndLfoRate) {
    struct StageCase {
        float choice;
        std::size_t stages;
    };
    for (const StageCase& c : {StageCase{0, 2}, StageCase{1, 4}, StageCase{2, 6}, StageCase{3, 8}, StageCase{4, 12},
                               StageCase{1.4f, 4}, StageCase{7, 6}, StageCase{-1, 6}})
        EXPECT_EQ(modulation::Phaser::stage_count(c.choice), c.stages) << c.choice;
    for (float center : {100.0f, 800.0f, 4000.0f})
        for (float depth : {0.0f, 1.0f})
            for (float s : {-1.0f, 0.0f, 1.0f}) {
                const float f = modulation::Phaser::sweep_frequency(center, depth, s, 8000);
                EXPECT_GE(f, 20.0f);
                EXPECT_LE(f, 3600.0f);
            }
    EXPECT_FLOAT_EQ(modulation::Phaser::sweep_frequency(800, 1, 1, 48000), 3200.0f);
    EXPECT_FLOAT_EQ(modulation::Phaser::sweep_frequency(800, 1, -1, 48000), 200.0f);

    // Rate measured from the output: a tone at the centre is notched as the sweep
    // passes it once per LFO cycle, so its level follows the LFO.
    for (float hz : {0.5f, 2.0f}) {
        modulation::Phaser p;
        p.set_param("rate", hz);
        p.set_param("depth", 100);
        p.set_param("feedback", 0);
        p.set_param("stages", 0);
        p.set_param("center", 1000);
        p.set_param("mix", 50);
        p.prepare(kRate, 256, 1);
        const std::size_t n = 48000 * 8;
        Audio a(1, n);
        a.ch[0] = test::sine(2000, 0.5f, kRate, n);
        a.rebind();
        test::run_blocks(p, a, 256);
        // Level per 10 ms window, then the strongest modulation frequency.
        std::vector<float> env;
        for (std::size_t i = 0; i + 480 <= n; i += 480) env.push_back(test::rms(std::span(a.ch[0]).subspan(i, 480)));
        float mean = 0;
        for (float v : env) mean += v / static_cast<float>(env.size());
        for (float& v : env) v -= mean;
        EXPECT_NEAR(test::fft_peak_hz(env, 100.0f), hz, 0.05) << hz;
    }
}

TEST(Modulation, TailsAndUnpreparedBuffers) {
    auto chorus = instantiate("chorus"), phaser = instantiate("phaser");
    chorus->prepare(44100, 256, 2);
    phaser->prepare(44100, 256, 2);
    EXPECT_EQ(chorus->tail_samples(), 8820u);
    EXPECT_EQ(phaser->tail_samples(), 4410u);
    for (const char* id : {"mod_delay", "chorus", "flanger", "phaser"}) {
        auto p = instantiate(id);
        Audio a(1, 64, 0.25f);
        p->process(a.buffers(), 64);  // before prepare: nothing to process
        for (float v : a.ch[0]) EXPECT_EQ(v, 0.25f) << id;
    }
}

// ---- Reverb ----

std::vector<float> impulse_response(const char* id, std::initializer_list<std::pair<const char*, float>> params,
                                    std::size_t frames, std::size_t channel = 0) {
    auto p = instantiate(id);
    p->set_param("mix", 100);
    p->set_param("pre_delay", 0);
    for (const auto& [k, v] : params) p->set_param(k, v);
    p->prepare(kRate, 512, 2);
    Audio a(2, frames);
    a.ch[0][0] = 1.0f;
    a.ch[1][0] = 1.0f;
    test::run_blocks(*p, a, 512);
    return a.ch[channel];
}

TEST(Reverb, MeasuredDecayFollowsTheDecayParameter) {
    for (const char* id : {"room_reverb", "plate_reverb"}) {
        double previous = 0;
        for (float decay : {0.5f, 1.2f, 3.0f, 6.0f}) {
            SCOPED_TRACE(testing::Message() << id << " decay " << decay);
            // Damping at the top so the broadband decay is the lines' own.
            const auto ir = impulse_response(id, {{"decay", decay}, {"damping", 20000}},
                                             static_cast<std::size_t>((1.3f * decay + 0.5f) * kRate));
            const test::Decay d = test::energy_decay(ir, kRate);
            EXPECT_NEAR(d.rt60, decay, 0.2 * decay);
            EXPECT_GT(d.rt60, previous);
            previous = d.rt60;
            auto p = instantiate(id);
            p->set_param("decay", decay);
            p->set_param("pre_delay", 0);
            p->prepare(kRate, 512, 2);
            // The reported tail covers the measured one.
            EXPECT_GE(static_cast<double>(p->tail_samples()), d.t60_samples);
        }
    }
}

TEST(Reverb, SizeChangesDensityNotDecayTime) {
    // Each line's gain is set for 60 dB per decay time of travel, so the size
    // scale moves the echo density but leaves the measured decay.
    for (float size : {0.0f, 100.0f}) {
        const auto ir = impulse_response("plate_reverb", {{"decay", 2.0f}, {"damping", 20000}, {"size", size}}, 48000 * 3);
        EXPECT_NEAR(test::energy_decay(ir, kRate).rt60, 2.0, 0.4) << size;
    }
}

TEST(Reverb, DampingShortensTheDecay) {
    const auto bright = impulse_response("room_reverb", {{"decay", 2.0f}, {"damping", 20000}}, 48000 * 3);
    const auto dark = impulse_response("room_reverb", {{"decay", 2.0f}, {"damping", 1000}}, 48000 * 3);
    EXPECT_LT(test::energy_decay(dark, kRate).rt60, 0.9 * test::energy_decay(bright, kRate).rt60);
}

TEST(Reverb, MixWidthAndChannels) {
    // Mix 0 passes the input unchanged.
    auto p = instantiate("plate_reverb");
    p->set_param("mix", 0);
    p->prepare(kRate, 256, 2);
    Audio a(2, 4800);
    a.ch[0] = test::sine(300, 0.5f, kRate, 4800);
    a.ch[1] = test::sine(700, 0.5f, kRate, 4800);
    a.rebind();
    const auto dry = a.ch;
    test::run_blocks(*p, a, 256);
    EXPECT_EQ(a.ch, dry);

    // Width 0: both wet channels equal; width 100 decorrelates them even for equal inputs.
    const auto narrow_l = impulse_response("room_reverb", {{"width", 0}}, 9600, 0);
    const auto narrow_r = impulse_response("room_reverb", {{"width", 0}}, 9600, 1);
    EXPECT_EQ(narrow_l, narrow_r);
    const auto wide_l = impulse_response("room_reverb", {}, 9600, 0);
    const auto wide_r = impulse_response("room_reverb", {}, 9600, 1);
    EXPECT_NE(wide_l, wide_r);
    EXPECT_GT(test::peak_abs(wide_l), 0.01f);

    // A mono track gets the wet mid signal: the average of the two wide sides.
    auto m = instantiate("room_reverb");
    m->set_param("mix", 100);
    m->set_param("pre_delay", 0);
    m->prepare(kRate, 512, 1);
    Audio mono(1, 9600);
    mono.ch[0][0] = 1.0f;
    test::run_blocks(*m, mono, 512);
    for (std::size_t i = 0; i < 9600; ++i) ASSERT_NEAR(mono.ch[0][i], (wide_l[i] + wide_r[i]) / 2, 1e-6f) << i;
}

TEST(Reverb, PreDelayShiftsTheOnset) {
    const auto onset = [](float ms) {
        const auto ir = impulse_response("room_reverb", {{"pre_delay", ms}}, 48000);
        for (std::size_t i = 0; i < ir.size(); ++i)
            if (ir[i] != 0.0f) return i;
        return ir.size();
    };
    const std::size_t none = onset(0), full = onset(250), sub = onset(0.01f);
    // 250 ms is 12000 samples; the read counts the sample just written as position 1.
    EXPECT_EQ(full - none, 12000u - 1);
    EXPECT_EQ(sub, none);  // below one sample the pre-delay read is bypassed
}

TEST(Reverb, SizeScaleGainsAndBuffers) {
    reverb::Reverb r(ROOM_INFO, reverb::ROOM_VOICING);
    r.set_param("size", 0);
    r.prepare(kRate, 512, 2);
    EXPECT_FLOAT_EQ(r.size_scale().current, 0.35f);
    EXPECT_NEAR(23.13f * r.size_scale().current, 8.1f, 0.01f);
    r.set_param("size", 100);
    Audio a(2, 512);
    for (int i = 0; i < 200; ++i) r.process(a.buffers(), 512);  // about 2 s: ten time constants
    EXPECT_NEAR(r.size_scale().current, 1.6f, 1e-4f);
    EXPECT_NEAR(23.13f * r.size_scale().current, 37.0f, 0.01f);

    reverb::Reverb s(PLATE_INFO, reverb::PLATE_VOICING);
    s.set_param("decay", 0.1f);
    s.prepare(kRate, 512, 2);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_NEAR(s.feedback_gains()[i], std::pow(10.0f, -3.0f * reverb::PLATE_VOICING.line_ms[i] * 0.975f * 0.001f / 0.1f),
                    1e-6f);
    // Buffers hold the largest size and the full modulation.
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_GE(s.line_length(i), static_cast<std::size_t>(reverb::PLATE_VOICING.line_ms[i] * 1.6f * 48.0f + 0.4f * 48.0f * 2 + 4));
    EXPECT_GE(s.pre_delay_length(), 12004u);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(s.diffuser_length(false, k), static_cast<std::size_t>(reverb::PLATE_VOICING.diffuser_ms[k] * 48.0f));
        EXPECT_EQ(s.diffuser_length(true, k),
                  static_cast<std::size_t>(std::floor(reverb::PLATE_VOICING.diffuser_ms[k] * 1.071 * 0.001 * 48000.0)));
    }
}

TEST(Reverb, TailOfTheDefaults) {
    auto room = instantiate("room_reverb"), plate = instantiate("plate_reverb");
    room->prepare(kRate, 512, 2);
    plate->prepare(kRate, 512, 2);
    EXPECT_EQ(room->tail_samples(), static_cast<std::uint64_t>((1.3 * 1.2f + 0.01 + 0.1) * 48000));
    EXPECT_NEAR(static_cast<double>(room->tail_samples()), 80160.0, 1.0);
    EXPECT_NEAR(static_cast<double>(plate->tail_samples()), (1.3 * 2.5 + 0.02 + 0.1) * 48000, 1.0);
}

// The diffusers run a chunk at a time, four samples to a vector where the
// chunk fits in the buffer: the same bits as one sample at a time, across
// wraps and for chunks longer than the buffer.
TEST(Reverb, DiffuserBlocksEqualSampleBySample) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::uniform_int_distribution<std::size_t> len(1, 70);
    for (const bool wide : {false, true})
    for (std::size_t size : {1u, 3u, 7u, 64u, 200u}) {
        const VectorPaths paths(wide);
        reverb::Diffuser one, block;
        one.buffer.assign(size, 0.0f);
        block.buffer.assign(size, 0.0f);
        for (int round = 0; round < 60; ++round) {
            std::vector<float> x(len(rng));
            for (float& v : x) v = u(rng);
            if (round == 5) x[0] = -0.0f, x.back() = 1e-30f;
            std::vector<float> y = x;
            for (float& v : x) v = one.process(v, 0.62f);
            block.process_block(y.data(), y.size(), 0.62f);
            for (std::size_t i = 0; i < x.size(); ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(x[i]), std::bit_cast<std::uint32_t>(y[i]))
                    << size << " " << round << " " << i;
            ASSERT_EQ(one.position, block.position);
            ASSERT_EQ(one.buffer, block.buffer);
        }
    }
}

// The input stages and the modulator run in chunks inside a block: any split
// of the same signal into blocks gives the same bits.
TEST(Reverb, OutputDoesNotDependOnTheBlockSplit) {
    for (const char* id : {"room_reverb", "plate_reverb"}) {
        for (std::size_t channels : {1u, 2u}) {
            const std::size_t n = 9000;
            Audio a(channels, n);
            std::mt19937 rng(3);
            std::normal_distribution<float> d(0.0f, 0.3f);
            for (auto& ch : a.ch)
                for (std::size_t i = 0; i < n; i += 97) ch[i] = d(rng);
            a.rebind();
            std::vector<std::vector<float>> outs;
            for (std::size_t block : {1u, 63u, 64u, 65u, 127u, 128u, 129u, 1024u}) {
                auto p = instantiate(id);
                p->prepare(kRate, 1024, channels);
                Audio b = a;
                b.rebind();
                test::run_blocks(*p, b, block);
                for (auto& ch : b.ch) outs.push_back(ch);
            }
            for (std::size_t k = channels; k < outs.size(); ++k)
                ASSERT_EQ(std::memcmp(outs[k].data(), outs[k % channels].data(), n * sizeof(float)), 0)
                    << id << " " << channels << " " << k;
        }
    }
}


// Room and Plate Reverb frame by frame as documented (the LFO's sine and
// cosine by the polynomial, modulated positions in 32-bit floats): the
// reference the chunked, vectorised network must match bit for bit.
struct ReverbModel {
    const reverb::ReverbVoicing& v;
    std::size_t channels;
    util::DelayLine pre_left, pre_right;
    std::array<reverb::Diffuser, 4> diff_left, diff_right;
    std::array<util::DelayLine, reverb::Reverb::kLines> lines;
    std::array<float, reverb::Reverb::kLines> damping{}, gains{};
    Section cut_left, cut_right;
    float phase = 0.0f, mix, width, g, damp, size;
    double pre_ms;

    ReverbModel(const reverb::Reverb& r, const reverb::ReverbVoicing& voicing, std::size_t ch)
        : v(voicing), channels(ch), pre_left(r.pre_delay_length() - 4), pre_right(r.pre_delay_length() - 4) {
        for (std::size_t k = 0; k < 4; ++k) {
            diff_left[k].buffer.assign(r.diffuser_length(false, k), 0.0f);
            diff_right[k].buffer.assign(r.diffuser_length(true, k), 0.0f);
        }
        for (std::size_t i = 0; i < lines.size(); ++i) lines[i] = util::DelayLine(r.line_length(i) - 4);
        gains = r.feedback_gains();
        size = r.size_scale().current;
        mix = *r.param("mix") / 100.0f;
        width = *r.param("width") / 100.0f;
        g = *r.param("diffusion") / 100.0f * 0.7f;
        damp = std::exp(-2.0f * std::numbers::pi_v<float> * *r.param("damping") / kRate);
        pre_ms = *r.param("pre_delay");
        cut_left.c = cut_right.c = Coeffs::design(FilterKind::HighPass, *r.param("low_cut"), 0.70710677f, 0.0f, kRate);
    }

    void frame(Audio& a, std::size_t n) {
        float left = finite_or_zero(a.ch[0][n]);
        float right = channels > 1 ? finite_or_zero(a.ch[1][n]) : left;
        const double p = pre_ms * 0.001 * kRate;
        pre_left.write(left);
        pre_right.write(right);
        if (p >= 1.0) {
            left = pre_left.read_linear(p);
            right = pre_right.read_linear(p);
        }
        for (auto& d : diff_left) left = d.process(left, g);
        for (auto& d : diff_right) right = d.process(right, g);
        phase += v.mod_rate_hz / kRate;
        if (phase >= 1.0f) phase -= 1.0f;
        fast::V4 sin4, cos4;
        fast::sin_cos_turns(fast::V4{} + phase, sin4, cos4);
        const double m = static_cast<double>(v.mod_depth_ms) * 0.001 * kRate;
        std::array<float, 8> tap{};
        for (std::size_t i = 0; i < 8; ++i) {
            const double base = static_cast<double>(v.line_ms[i]) * size * 0.001 * kRate;
            if ((i & 1) == 0) {
                tap[i] = lines[i].read_linear(base + m);
                continue;
            }
            const float mod = (i & 2) ? cos4[0] : sin4[0];
            const float hi = static_cast<float>(lines[i].length()) - 3.0f;
            const float pos = std::clamp(static_cast<float>(base) + static_cast<float>(m) * (1.0f + ((i & 4) ? -mod : mod)),
                                         1.0f, hi);
            const auto whole = static_cast<std::size_t>(pos);
            const float s0 = lines[i].behind(whole), s1 = lines[i].behind(whole + 1);
            tap[i] = s0 + (pos - static_cast<float>(whole)) * (s1 - s0);
        }
        const float wl = cut_left.process(0.4f * (tap[0] - tap[2] + tap[4] - tap[6]));
        const float wr = cut_right.process(0.4f * (tap[1] - tap[3] + tap[5] - tap[7]));
        std::array<float, 8> x{};
        for (std::size_t i = 0; i < 8; ++i) {
            damping[i] = flush_state(tap[i] + damp * (damping[i] - tap[i]));
            x[i] = damping[i] * gains[i];
        }
        for (std::size_t h = 0; h < 8; h += 4) {
            const float y0 = x[h] + x[h + 1], y1 = x[h] - x[h + 1], y2 = x[h + 2] + x[h + 3], y3 = x[h + 2] - x[h + 3];
            x[h] = y0 + y2, x[h + 1] = y1 + y3, x[h + 2] = y0 - y2, x[h + 3] = y1 - y3;
        }
        for (std::size_t i = 0; i < 4; ++i) {
            const float feed = 0.5f * ((i & 1) ? right : left);
            lines[i].write(flush_state(feed + 0.35355338f * (x[i] + x[i + 4])));
        }
        for (std::size_t i = 0; i < 4; ++i) {
            const float feed = 0.5f * ((i & 1) ? right : left);
            lines[i + 4].write(flush_state(feed + 0.35355338f * (x[i] - x[i + 4])));
        }
        const float mid = (wl + wr) * 0.5f, side = (wl - wr) * 0.5f * width;
        for (std::size_t c = 0; c < channels; ++c) {
            const float wet = channels == 1 ? mid : (c & 1) ? mid - side : mid + side;
            a.ch[c][n] = mix * wet + (1.0f - mix) * finite_or_zero(a.ch[c][n]);
        }
    }
};

TEST(Reverb, NetworkEqualsTheFrameByFrameAlgorithm) {
    // A voicing whose modulation moves a read by many samples inside one chunk
    // takes the general per-lane read instead of the two-run one.
    const reverb::ReverbVoicing fast_mod{reverb::ROOM_VOICING.line_ms, reverb::ROOM_VOICING.diffuser_ms, 3.0f, 40.0f};
    struct Case {
        const PluginInfo* info;
        const reverb::ReverbVoicing* voicing;
        std::vector<std::pair<const char*, float>> params;
        std::size_t channels, block;
        float level = 1.0f;  // of the input
    };
    const std::vector<Case> cases = {
        {&ROOM_INFO, &reverb::ROOM_VOICING, {}, 1, 1024},
        {&ROOM_INFO, &reverb::ROOM_VOICING, {{"pre_delay", 0}, {"low_cut", 300}, {"width", 40}}, 2, 100},
        {&PLATE_INFO, &reverb::PLATE_VOICING, {{"size", 0}, {"mix", 100}, {"damping", 1500}}, 2, 1024},
        {&PLATE_INFO, &reverb::PLATE_VOICING, {{"size", 100}, {"pre_delay", 0.4f}, {"diffusion", 0}}, 1, 7},
        {&ROOM_INFO, &fast_mod, {{"decay", 5}}, 2, 1024},
        // States near the flush's bound, where a chunk is run again flushing.
        {&ROOM_INFO, &reverb::ROOM_VOICING, {{"pre_delay", 0}}, 2, 1024, 1e-23f},
        {&PLATE_INFO, &reverb::PLATE_VOICING, {{"decay", 0.1f}}, 1, 100, 1e-23f},
    };
    for (std::size_t c = 0; c < cases.size() * 2; ++c) {
        // Each case on the four-lane paths, then on the wide ones.
        const VectorPaths paths(c >= cases.size());
        const Case& t = cases[c % cases.size()];
        reverb::Reverb r(*t.info, *t.voicing);
        for (const auto& [id, value] : t.params) r.set_param(id, value);
        r.prepare(kRate, 1024, t.channels);
        ReverbModel model(r, *t.voicing, t.channels);
        const std::size_t n = 12000;
        Audio a(t.channels, n);
        std::mt19937 rng(11);
        std::normal_distribution<float> d(0.0f, 0.3f);
        for (auto& ch : a.ch)
            for (std::size_t i = 0; i < 6000; ++i) ch[i] = (i % 1500 < 300) ? d(rng) * t.level : 0.0f;
        a.ch[0][777] = std::numeric_limits<float>::quiet_NaN();
        Audio b = a;
        test::run_blocks(r, a, t.block);
        for (std::size_t i = 0; i < n; ++i) model.frame(b, i);
        for (std::size_t ch = 0; ch < t.channels; ++ch) {
            if (t.level == 1.0f) {
                EXPECT_GT(test::peak_abs(std::span<const float>(a.ch[ch]).subspan(6000)), 1e-4f) << c;
            }
            for (std::size_t i = 0; i < n; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(a.ch[ch][i]), std::bit_cast<std::uint32_t>(b.ch[ch][i]))
                    << "case " << c << " channel " << ch << " frame " << i;
        }
    }
}


// The wide paths give the bits of the four-lane ones, also while parameters
// glide (pre-delay, size, mix and width smoothers moving) and for any block.
TEST(Reverb, WideAndFourLanePathsGiveTheSameBits) {
    if (!simd::wide_available()) GTEST_SKIP() << "no AVX2 on this processor: one path only";
    for (const char* id : {"room_reverb", "plate_reverb"}) {
        for (std::size_t channels : {1u, 2u}) {
            for (std::size_t block : {1024u, 61u}) {
                std::vector<std::vector<float>> outs[2];
                for (const bool wide : {false, true}) {
                    const VectorPaths paths(wide);
                    auto p = instantiate(id);
                    p->prepare(kRate, 1024, channels);
                    Audio a(channels, 24000);
                    std::mt19937 rng(5);
                    std::normal_distribution<float> d(0.0f, 0.3f);
                    for (auto& ch : a.ch)
                        for (std::size_t i = 0; i < 24000; i += 3) ch[i] = d(rng);
                    a.ch[0][100] = std::numeric_limits<float>::infinity();
                    a.rebind();
                    for (std::size_t start = 0; start < 24000; start += block) {
                        if (start >= 8000 && start < 8000 + block) {
                            p->set_param("pre_delay", 40);
                            p->set_param("size", 90);
                            p->set_param("mix", 60);
                            p->set_param("width", 20);
                        }
                        const std::size_t n = std::min<std::size_t>(block, 24000 - start);
                        auto views = a.slice(start, n);
                        p->process(views, n);
                    }
                    outs[wide] = a.ch;
                }
                for (std::size_t ch = 0; ch < channels; ++ch)
                    ASSERT_EQ(std::memcmp(outs[0][ch].data(), outs[1][ch].data(), 24000 * sizeof(float)), 0)
                        << id << " " << channels << " channels, blocks of " << block;
            }
        }
    }
}

}  // namespace
}  // namespace quorvane::dsp::plugins
