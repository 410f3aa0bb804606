// Offline rate conversion, time stretch and pitch shift: lengths, degenerate
// input, and levels and pitches checked against sox and numpy.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "dsp/offline.h"
#include "spectrum_oracle.h"
#include "support/run_tool.h"
#include "test_support.h"

namespace quorvane::dsp::test {
namespace {

using offline::Channels;

double rms_between(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * double(x[i]);
    return std::sqrt(sum / double(to - from));
}

std::vector<float> read_floats(const std::string& path) {
    std::ifstream f(path, std::ios::binary | std::ios::ate);
    std::vector<float> out(static_cast<std::size_t>(f.tellg()) / sizeof(float));
    f.seekg(0);
    f.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
    return out;
}

// sox's own high-quality converter on one raw float channel.
std::vector<float> sox_rate(const std::vector<float>& x, std::uint32_t from, std::uint32_t to) {
    EXPECT_TRUE(quorvane::test::have_tool("sox")) << "sox is missing";
    const ScratchDir scratch;
    const std::string in = scratch.path() + "/in.f32";
    const std::string out = scratch.path() + "/out.f32";
    write_floats(in, x);
    const auto r = quorvane::test::run_tool({"sox", "-t", "f32", "-r", std::to_string(from), "-c", "1", in, "-t",
                                             "f32", out, "rate", "-v", std::to_string(to)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? read_floats(out) : std::vector<float>{};
}

TEST(OfflineResample, LengthsAndCopies) {
    const std::vector<float> a(44100, 0.25f), b(441, -0.5f), none;
    struct Case {
        std::uint32_t from, to;
        std::size_t a_len, b_len;
    } cases[] = {
        {44100, 48000, 48000, 480}, {48000, 8000, 7350, 74},  // 441 / 6 = 73.5 rounds away from zero
        {8000, 48000, 264600, 2646}, {48000, 44101, 40518, 405},
    };
    for (const auto& c : cases) {
        const Channels out = offline::resample({a, b, none}, c.from, c.to);
        ASSERT_EQ(out.size(), 3u);
        EXPECT_EQ(out[0].size(), c.a_len) << c.from << "->" << c.to;
        EXPECT_EQ(out[1].size(), c.b_len) << c.from << "->" << c.to;
        EXPECT_TRUE(out[2].empty());
    }
    // Lengths round to the nearest sample, halves away from zero.
    struct Short {
        std::size_t frames;
        std::uint32_t from, to;
        std::size_t out;
    } shorts[] = {{1, 48000, 8000, 0}, {3, 48000, 8000, 1}, {1, 48000, 44100, 1}, {2, 44100, 48000, 2}};
    for (const auto& c : shorts)
        EXPECT_EQ(offline::resample({std::vector<float>(c.frames, 1.0f)}, c.from, c.to)[0].size(), c.out)
            << c.frames << " at " << c.from << "->" << c.to;
    // A rate of 0 or equal rates hand back the very samples.
    for (auto [from, to] : {std::pair{0u, 48000u}, {48000u, 0u}, {48000u, 48000u}}) {
        const Channels out = offline::resample({b, none}, from, to);
        EXPECT_EQ(out, (Channels{b, none}));
    }
}

TEST(OfflineResample, ConstantStaysConstantAwayFromTheEnds) {
    // The kernel sums to about 1 for up- and downsampling alike.
    for (auto [from, to] : {std::pair{44100u, 48000u}, {48000u, 44100u}, {48000u, 8000u}, {8000u, 96000u}}) {
        const Channels out = offline::resample({std::vector<float>(9600, 0.25f)}, from, to);
        const std::size_t n = out[0].size();
        const double edge = 0.05 * double(n) + 40.0;  // the kernel's reach, in output samples
        double worst = 0.0;
        for (std::size_t i = std::size_t(edge); i + std::size_t(edge) < n; ++i)
            worst = std::max(worst, std::abs(double(out[0][i]) - 0.25));
        EXPECT_LT(worst, 1e-3) << from << "->" << to;
    }
}

TEST(OfflineResample, BadRatiosGiveSilenceOfTheRequestedLength) {
    const Channels in{std::vector<float>(100, 1.0f), std::vector<float>(10, 1.0f)};
    for (double ratio : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        const Channels out = offline::resample_ratio(in, 37, ratio);
        ASSERT_EQ(out.size(), 2u);
        for (const auto& c : out) EXPECT_EQ(c, std::vector<float>(37, 0.0f)) << ratio;
    }
    // A good ratio gives exactly the requested length for every channel, and an
    // empty input channel gives zeros.
    const Channels out = offline::resample_ratio({std::vector<float>(100, 1.0f), {}}, 300, 2.0);
    EXPECT_EQ(out[0].size(), 300u);
    EXPECT_NEAR(out[0][100], 1.0f, 1e-3f);
    EXPECT_EQ(out[0][299], 0.0f);  // further past the input's end than the kernel reaches
    EXPECT_EQ(out[1], std::vector<float>(300, 0.0f));
}

// A long channel is converted in ranges on several threads, with an integer
// floor: every sample must be the one the plain per-sample formula gives, at
// the seams between the ranges too.
TEST(OfflineResample, LongChannelEqualsThePlainFormulaEverywhere) {
    std::vector<float> in(700'001);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(std::sin(0.001 * static_cast<double>(i) * (1.0 + 1e-6 * static_cast<double>(i))));
    const double ratio = 48000.0 / 44100.0;
    const auto table = offline::SincTable::make(0.97, 32.0 / 0.97);
    const std::size_t length = 761'906;
    const std::vector<float> out = offline::resample_channel(in, length, table, ratio);
    ASSERT_EQ(out.size(), length);
    const auto entries = static_cast<std::int64_t>(table.values.size());
    for (std::size_t i = 0; i < length; ++i) {
        const double p = static_cast<double>(i) / ratio;
        const auto first = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(p - table.radius)), 0);
        const auto last = std::min<std::int64_t>(static_cast<std::int64_t>(std::floor(p + table.radius)),
                                                 static_cast<std::int64_t>(in.size()) - 1);
        float acc = 0.0f;
        for (std::int64_t k = first; k <= last; ++k) {
            const double d = std::abs(p - static_cast<double>(k)) * 512.0;
            const auto j = static_cast<std::int64_t>(std::floor(d));
            if (j >= entries) continue;
            const auto u = static_cast<std::size_t>(j);
            const float tap = j + 1 < entries ? static_cast<float>(table.values[u] + (table.values[u + 1] - table.values[u]) *
                                                                                         (d - std::floor(d)))
                                              : table.values[u];
            acc += in[static_cast<std::size_t>(k)] * tap;
        }
        ASSERT_EQ(out[i], acc) << "sample " << i;
    }
    // Channels of one length are converted in one pass sharing the taps; a
    // shorter one on its own. Each must be what it gives alone.
    std::vector<float> other(in.rbegin(), in.rend());
    std::vector<float> shorter(in.begin(), in.begin() + 1000);
    const Channels together = offline::resample_ratio({in, other, shorter}, length, ratio);
    ASSERT_EQ(together.size(), 3u);
    EXPECT_EQ(together[0], out);
    EXPECT_EQ(together[1], offline::resample_channel(other, length, table, ratio));
    EXPECT_EQ(together[2], offline::resample_channel(shorter, length, table, ratio));
}

// A conversion followed from outside counts every output sample once and
// gives the same samples as one that is not followed; a cancelled one stops
// before its first step.
TEST(OfflineResample, ProgressCountsEveryOutputSampleAndCancelStops) {
    const Channels in{std::vector<float>(300'000, 0.25f), std::vector<float>(300'000, -0.5f),
                      std::vector<float>(1'000, 1.0f), {}};
    const std::uint64_t expected = offline::resampled_samples(in, 44100, 48000);
    EXPECT_EQ(expected, 2u * 326'531u + 1'088u);

    offline::Progress progress;
    const Channels followed = offline::resample(in, 44100, 48000, &progress);
    EXPECT_EQ(progress.done.load(), expected);
    EXPECT_EQ(followed, offline::resample(in, 44100, 48000));

    offline::Progress stopped;
    stopped.cancel = true;
    (void)offline::resample(in, 44100, 48000, &stopped);
    EXPECT_EQ(stopped.done.load(), 0u);
    // Equal rates only copy: nothing to count.
    EXPECT_EQ(offline::resampled_samples(in, 48000, 48000), 0u);
}

TEST(OfflineResample, SincTableMatchesAKaiserSincComputedByNumpy) {
    const double cutoff = 0.94 * 0.5, radius = 32.0 / cutoff;
    const auto table = offline::SincTable::make(cutoff, radius);
    ASSERT_EQ(table.values.size(), std::size_t(std::ceil(radius * 512.0)) + 2);
    EXPECT_DOUBLE_EQ(table.radius, radius);
    EXPECT_FLOAT_EQ(table.values[0], float(cutoff));
    EXPECT_EQ(table.values.back(), 0.0f);

    const ScratchDir scratch;
    write_floats(scratch.path() + "/t.f32", table.values);
    const std::string script = "fc, R = " + std::to_string(cutoff) + ", " + std::to_string(radius) + R"PY(
import numpy as np
v = np.fromfile('t.f32', dtype=np.float32).astype(np.float64)
t = np.arange(len(v)) / 512.0
a = t / R
w = np.where(a < 1, np.i0(9.0 * np.sqrt(np.clip(1 - a * a, 0, None))) / np.i0(9.0), 0.0)
ref = np.where(a < 1, fc * np.sinc(fc * t) * w, 0.0)
print('%.3e' % np.max(np.abs(v - ref)))
)PY";
    const auto worst = parse_numbers(run_python(script, scratch.path()));
    ASSERT_EQ(worst.size(), 1u);
    EXPECT_LT(worst[0], 1e-7);
}

TEST(OfflineResample, AgreesWithSoxOnLengthAndLevel) {
    struct Case {
        std::uint32_t from, to;
        float freq;
    } cases[] = {{44100, 48000, 1000.0f}, {48000, 44100, 5000.0f}, {96000, 48000, 15000.0f}, {22050, 48000, 440.0f}};
    for (const auto& c : cases) {
        const auto x = sine(c.freq, 0.5f, float(c.from), c.from);  // one second
        const auto ours = offline::resample({x}, c.from, c.to)[0];
        const auto theirs = sox_rate(x, c.from, c.to);
        ASSERT_EQ(ours.size(), theirs.size()) << c.from << "->" << c.to;
        const std::size_t lo = ours.size() / 10, hi = ours.size() - lo;
        const double level_db = 20.0 * std::log10(rms_between(ours, lo, hi) / rms_between(theirs, lo, hi));
        EXPECT_NEAR(level_db, 0.0, 0.01) << c.from << "->" << c.to;
        // Both are linear-phase without delay, so the waveforms line up too.
        double worst = 0.0;
        for (std::size_t i = lo; i < hi; ++i) worst = std::max(worst, double(std::abs(ours[i] - theirs[i])));
        EXPECT_LT(worst, 2e-3) << c.from << "->" << c.to;
    }
}

TEST(OfflineResample, KeepsThePassBandAndRemovesWhatWouldAlias) {
    const std::size_t n = 48000;
    const auto pass = offline::resample({sine(1000.0f, 0.5f, 48000.0f, n)}, 48000, 8000)[0];
    const auto stop = offline::resample({sine(10000.0f, 0.5f, 48000.0f, n)}, 48000, 8000)[0];
    ASSERT_EQ(pass.size(), 8000u);
    EXPECT_NEAR(rms_between(pass, 500, 7500), 0.5 / std::sqrt(2.0), 0.005);
    EXPECT_LT(rms_between(stop, 500, 7500), 0.001);
    // An odd ratio still gives the ideal sine at the new rate.
    const auto odd = offline::resample({sine(1000.0f, 0.5f, 48000.0f, n)}, 48000, 44101)[0];
    ASSERT_EQ(odd.size(), 44101u);
    double worst = 0.0;
    for (std::size_t i = 1000; i < 43000; ++i)
        worst = std::max(worst, std::abs(odd[i] - 0.5 * std::sin(2.0 * M_PI * 1000.0 * double(i) / 44101.0)));
    EXPECT_LT(worst, 1e-3);
}

TEST(OfflineTimeStretch, Lengths) {
    const std::vector<float> x(48000, 0.1f);
    struct Case {
        double ratio;
        std::size_t length;
    } cases[] = {{2.0, 96000},  {20.0, 480000}, {0.05, 4800}, {0.5, 24000},
                 {1.25, 60000}, {std::nan(""), 48000}, {std::numeric_limits<double>::infinity(), 48000}};
    for (const auto& c : cases) {
        const Channels out = offline::time_stretch({x, std::vector<float>(100, 0.1f)}, c.ratio, 48000.0f);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].size(), c.length) << c.ratio;
        EXPECT_EQ(out[1].size(), c.length) << c.ratio;
    }
    // Ratio 1 copies, padding shorter channels to the longest.
    const Channels same = offline::time_stretch({{1.0f, 2.0f, 3.0f}, {4.0f}}, 1.0, 48000.0f);
    EXPECT_EQ(same, (Channels{{1.0f, 2.0f, 3.0f}, {4.0f, 0.0f, 0.0f}}));
    // Nothing to stretch: zeros of the stretched length, or no channels at all.
    EXPECT_EQ(offline::time_stretch({{}, {}}, 3.0, 48000.0f), (Channels{{}, {}}));
    EXPECT_TRUE(offline::time_stretch({}, 3.0, 48000.0f).empty());
}

TEST(OfflineTimeStretch, KeepsPitchAndLevel) {
    const float rate = 48000.0f;
    const auto x = sine(440.0f, 0.5f, rate, 48000);
    for (double ratio : {0.6, 1.5, 2.0}) {
        const Channels out = offline::time_stretch({x, x}, ratio, rate);
        const auto& y = out[0];
        const std::size_t lo = y.size() / 10, hi = y.size() - lo;
        EXPECT_NEAR(fft_peak_hz(std::span(y).subspan(lo, hi - lo), rate), 440.0, 2.0) << ratio;
        EXPECT_NEAR(rms_between(y, lo, hi), 0.5 / std::sqrt(2.0), 0.03) << ratio;
        EXPECT_EQ(out[0], out[1]);  // identical channels stay identical
    }
}

TEST(OfflineTimeStretch, RateOutsideTheRangeCountsAs48k) {
    // The window and search sizes follow the rate; an unusable rate uses 48 kHz.
    const auto x = sine(300.0f, 0.5f, 48000.0f, 20000);
    const Channels at48 = offline::time_stretch({x}, 0.5, 48000.0f);
    EXPECT_EQ(offline::time_stretch({x}, 0.5, 0.0f), at48);
    EXPECT_EQ(offline::time_stretch({x}, 0.5, std::nanf("")), at48);
    EXPECT_NE(offline::time_stretch({x}, 0.5, 44100.0f), at48);
}

TEST(OfflinePitchShift, MovesPitchAndKeepsEachChannelsLength) {
    const float rate = 48000.0f;
    const auto x = sine(440.0f, 0.5f, rate, 48000);
    const auto shorter = sine(440.0f, 0.5f, rate, 30000);
    for (auto [semitones, expected] : {std::pair{12.0f, 880.0}, {-12.0f, 220.0}, {7.0f, 440.0 * std::pow(2.0, 7.0 / 12.0)}}) {
        const Channels out = offline::pitch_shift({x, shorter}, semitones, rate);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(out[0].size(), x.size());
        EXPECT_EQ(out[1].size(), shorter.size());
        const auto mid = std::span(out[0]).subspan(4800, 38400);
        EXPECT_NEAR(fft_peak_hz(mid, rate), expected, expected * 0.005) << semitones;
        EXPECT_GT(rms(mid), 0.25f) << semitones;
    }
}

TEST(OfflinePitchShift, DegenerateShifts) {
    const Channels in{sine(440.0f, 0.5f, 48000.0f, 4800), {0.5f}};
    // Too small to hear, or not a number: a plain copy.
    EXPECT_EQ(offline::pitch_shift(in, 0.00005f, 48000.0f), in);
    EXPECT_EQ(offline::pitch_shift(in, std::nanf(""), 48000.0f), in);
    // Beyond four octaves the shift stops at 48 semitones.
    EXPECT_EQ(offline::pitch_shift(in, 100.0f, 48000.0f), offline::pitch_shift(in, 48.0f, 48000.0f));
    EXPECT_EQ(offline::pitch_shift(in, -100.0f, 48000.0f), offline::pitch_shift(in, -48.0f, 48000.0f));
    // Empty channels keep their (zero) lengths.
    EXPECT_EQ(offline::pitch_shift({{}, {}}, 5.0f, 48000.0f), (Channels{{}, {}}));
}

}  // namespace
}  // namespace quorvane::dsp::test
