// The pitch tracker against tones and melodies synthesised by sox: YIN's
// frequency, the frame and hop sizes, note edges, pitches and velocities.
#include "dsp/pitch_detect.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "test_support.h"

namespace quorvane::dsp::pitch_detect {
namespace {

using test::sine;

// Prints the shortest text that reads back as the same double, where std::to_string would cut it
// to six decimals.
std::string fmt_num(double v) { return fmt::format("{}", v); }

// Equal temperament around pitch 69 = 440 Hz; twelve steps down, pitch 57, gives 220 Hz.
double midi_hz(int pitch) { return 440.0 * std::pow(2.0, (pitch - 69) / 12.0); }

// `seconds` of a sine made by sox as raw 32-bit floats at `rate`.
std::vector<float> sox_sine(double hz, double seconds, double amplitude, int rate) {
    // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
    // function that returns samples. A missing tool is recorded as a failure and the run goes on.
    EXPECT_TRUE(quorvane::test::have_tool("sox")) << "sox is missing";
    quorvane::test::TempDir dir("pitch");
    const std::string out = (dir / "tone.f32").string();
    const auto r = quorvane::test::run_tool({"sox", "-n", "-r", std::to_string(rate), "-c", "1", "-t", "f32", out,
                                             "synth", fmt_num(seconds), "sine", fmt_num(hz), "vol",
                                             fmt_num(amplitude)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto bytes = quorvane::test::read_bytes(out);
    // The output is headerless mono, so bytes divided by four is the sample count: 2 s at 48 kHz
    // gives 96000. Copying with memcpy avoids reading the byte buffer through a float pointer.
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// YIN written out loop by loop as the method reads, the difference summed
// lag by lag in window order.
std::optional<float> plain_yin(const std::vector<float>& x, float sr, float fmin, float fmax, float threshold) {
    const std::size_t n = x.size();
    // The longest lag is one period of the lowest frequency, with fmin held to at least 20 Hz, and
    // at most half the frame. For 2208 samples at 48 kHz and 50 Hz this is min(1104, 960) = 960.
    const std::size_t tau_max = std::min<std::size_t>(n / 2, static_cast<std::size_t>(std::floor(sr / std::max(fmin, 20.0f))));
    // The shortest lag is one period of the highest frequency: 48000 / 1600 = 30. The minimum of 2
    // keeps the neighbour at tau - 1 off lag 0.
    const std::size_t tau_min = std::max<std::size_t>(static_cast<std::size_t>(std::floor(sr / std::max(fmax, fmin + 1.0f))), 2);
    // The search needs more than two lags of room. With 1500 to 1600 Hz at 48 kHz the lags are 30
    // to 32, and 32 <= 30 + 2 refuses the frame.
    if (n < 64 || tau_max <= tau_min + 2) return std::nullopt;
    // The window is the same length for each lag, so the sums are comparable, and its last read, w
    // - 1 + tau_max, is the final sample n - 1.
    const std::size_t w = n - tau_max;
    std::vector<float> d(tau_max + 1, 0.0f);
    for (std::size_t tau = 1; tau <= tau_max; ++tau)
        for (std::size_t j = 0; j < w; ++j) d[tau] += (x[j] - x[j + tau]) * (x[j] - x[j + tau]);
    std::vector<float> c(tau_max + 1, 1.0f);
    // Running sum of the differences. Dividing by its mean makes the curve start near 1 instead of
    // 0, so short lags do not win by default. When the sum is still zero, as in silence, the value
    // stays 1 and cannot fall below the threshold.
    float s = 0.0f;
    for (std::size_t tau = 1; tau <= tau_max; ++tau) {
        s += d[tau];
        c[tau] = s > 0.0f ? d[tau] * static_cast<float>(tau) / s : 1.0f;
    }
    // Takes the first lag below the threshold and not the lowest one overall, which could be a
    // multiple of the period. The negated comparison also steps over NaN. From there the second
    // loop walks down to the bottom of that dip.
    std::size_t tau = tau_min;
    while (tau < tau_max && !(c[tau] < threshold)) ++tau;
    if (tau >= tau_max) return std::nullopt;
    while (tau + 1 < tau_max && c[tau + 1] < c[tau]) ++tau;
    // Both neighbours exist: tau is at least 2 and at most tau_max - 1, and c has tau_max + 1
    // entries.
    const double y0 = c[tau - 1], y1 = c[tau], y2 = c[tau + 1];
    const double curve = y0 - 2 * y1 + y2;
    // Offset of the vertex of the parabola through the three points, at most one lag. For 0.3,
    // 0.1, 0.2 the curve is 0.3 and the offset 0.5 * 0.1 / 0.3 = 0.167, so lag 109 at 48 kHz reads
    // 439.7 Hz instead of 440.4. A flat curve would divide by almost zero and keeps the whole lag.
    const double delta = std::clamp(std::abs(curve) > 1e-9 ? 0.5 * (y0 - y2) / curve : 0.0, -1.0, 1.0);
    return static_cast<float>(sr / (static_cast<double>(tau) + delta));
}

// The comparison is bit for bit, so yin has to round as the plain loops do; summing the
// differences in another order can break this test even when the frequency is still good.
TEST(Yin, AgreesWithThePlainMethodExactly) {
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    struct Case {
        float hz, rate, fmin, fmax;
        std::size_t n;
    };
    // The 77-sample case is the one where half the frame, 38, limits the longest lag; in the
    // others the lowest frequency does.
    const Case cases[] = {
        {440.0f, 48000.0f, 50.0f, 1600.0f, 2208}, {97.0f, 48000.0f, 50.0f, 1600.0f, 2208},
        {1234.0f, 44100.0f, 50.0f, 1600.0f, 2029}, {200.0f, 8000.0f, 50.0f, 1600.0f, 368},
        {3000.0f, 48000.0f, 1000.0f, 8000.0f, 77},  {660.0f, 96000.0f, 300.0f, 900.0f, 4417},
    };
    for (const auto& c : cases) {
        auto frame = sine(c.hz, 0.4f, c.rate, c.n, 17);
        // The factor 2.01 puts the second tone slightly off the octave, so with the noise the
        // frame is not perfectly periodic and the dips are less regular.
        const auto second = sine(c.hz * 2.01f, 0.2f, c.rate, c.n);
        for (std::size_t i = 0; i < c.n; ++i) frame[i] += second[i] + noise(rng);
        const auto ours = yin(frame, c.rate, c.fmin, c.fmax, 0.15f);
        const auto plain = plain_yin(frame, c.rate, c.fmin, c.fmax, 0.15f);
        ASSERT_EQ(ours.has_value(), plain.has_value()) << c.hz;
        if (ours) {
            EXPECT_EQ(*ours, *plain) << c.hz;
        }
    }
}

TEST(Yin, RefusesShortFramesBadRatesAndSilence) {
    const auto tone = sine(440.0f, 0.5f, 48000.0f, 2208);
    EXPECT_FALSE(yin(std::span(tone).first(63), 48000.0f, 50.0f, 1600.0f, 0.15f));
    // A high range is needed to test the minimum length: 64 samples allow lags up to 32, which for
    // 50 to 1600 Hz leaves no room above the shortest lag of 30. At 3000 Hz the period is 16
    // samples.
    const auto high = sine(3000.0f, 0.5f, 48000.0f, 64);
    const auto f = yin(high, 48000.0f, 1000.0f, 8000.0f, 0.15f);
    ASSERT_TRUE(f) << "64 samples are enough";
    EXPECT_NEAR(*f, 3000.0f, 30.0f);
    for (float rate : {0.0f, -48000.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        EXPECT_FALSE(yin(tone, rate, 50.0f, 1600.0f, 0.15f)) << rate;
    const std::vector<float> silence(2208, 0.0f);
    EXPECT_FALSE(yin(silence, 48000.0f, 50.0f, 1600.0f, 0.15f));
    // The lag range collapses: τmax ≤ τmin + 2.
    EXPECT_FALSE(yin(tone, 48000.0f, 1500.0f, 1600.0f, 0.15f));
}

TEST(Yin, FindsTheFundamentalAcrossTheRange) {
    // The ends sit just inside the lag range of 30 to 960: 55 Hz has a period of about 873 samples
    // and 1500 Hz one of 32.
    for (double hz : {55.0, 110.0, 220.0, 440.0, 1000.0, 1500.0}) {
        const auto tone = sox_sine(hz, 0.1, 0.5, 48000);
        ASSERT_GE(tone.size(), 2208u);
        const auto f = yin(std::span(tone).first(2208), 48000.0f, 50.0f, 1600.0f, 0.15f);
        ASSERT_TRUE(f) << hz;
        EXPECT_NEAR(*f, hz, hz * 0.002) << hz;
    }
}

TEST(AudioToNotes, TwoSecondsOfA440) {
    const auto tone = sox_sine(440.0, 2.0, 0.5, 48000);
    ASSERT_EQ(tone.size(), 96000u);
    const auto notes = audio_to_notes(tone, 48000.0f);
    ASSERT_EQ(notes.size(), 1u);
    // The amplitude 0.5 has an RMS of 0.354, so the velocity is 40 + 87 * 0.707 = 101.5, stored as
    // 101. The last whole frame ends at sample 95496, yet the note must reach the end of the audio
    // at 96000.
    EXPECT_EQ(notes[0], (DetectedNote{0, 96000, 69, 101}));
    // A rate that is no rate is taken as 48 kHz.
    EXPECT_EQ(audio_to_notes(tone, std::numeric_limits<float>::quiet_NaN()), notes);
    EXPECT_EQ(audio_to_notes(tone, -1.0f), notes);
}

TEST(AudioToNotes, MelodyWithSilencesGivesPitchesEdgesAndVelocities) {
    struct Tone {
        int pitch;
        double seconds;
        double amplitude;
        double gap;  // silence after it
    };
    const std::vector<Tone> melody = {
        {45, 0.5, 0.5, 0.25}, {57, 0.4, 0.1, 0.2}, {64, 0.3, 0.8, 0.0},
        {69, 0.5, 0.3, 0.3},  {81, 0.4, 0.6, 0.1}, {88, 0.3, 0.25, 0.3},
    };
    std::vector<float> audio;
    struct Edge {
        std::size_t start, end;
    };
    std::vector<Edge> edges;
    for (const auto& t : melody) {
        const auto tone = sox_sine(midi_hz(t.pitch), t.seconds, t.amplitude, 48000);
        // Taken before the tone is appended and from its real length, so rounding by sox or in the
        // gaps cannot shift the expected edges.
        edges.push_back({audio.size(), audio.size() + tone.size()});
        audio.insert(audio.end(), tone.begin(), tone.end());
        audio.resize(audio.size() + static_cast<std::size_t>(t.gap * 48000.0), 0.0f);
    }
    const auto notes = audio_to_notes(audio, 48000.0f);
    ASSERT_EQ(notes.size(), melody.size());
    const std::int64_t frame = 2208;
    for (std::size_t i = 0; i < melody.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(notes[i].pitch, melody[i].pitch);
        // Cast to signed before subtracting, since a start slightly before the edge would wrap
        // around as an unsigned value.
        EXPECT_LE(std::llabs(static_cast<std::int64_t>(notes[i].start) - static_cast<std::int64_t>(edges[i].start)),
                  frame);
        EXPECT_LE(std::llabs(static_cast<std::int64_t>(notes[i].end) - static_cast<std::int64_t>(edges[i].end)), frame);
        // The loudest frame of a steady sine has its RMS, amplitude / √2.
        const double rms = melody[i].amplitude / std::numbers::sqrt2;
        // Doubled RMS is capped at 1: amplitude 0.8 gives 1.13 and so 127, while 0.1 gives 0.141
        // and about 52.
        const double velocity = 40.0 + 87.0 * std::min(2.0 * rms, 1.0);
        EXPECT_NEAR(notes[i].velocity, velocity, 1.0);
        EXPECT_GE(notes[i].velocity, 40);
        EXPECT_LE(notes[i].velocity, 127);
        if (i > 0) {
            EXPECT_GE(notes[i].start, notes[i - 1].end) << "in time order, not overlapping";
        }
    }
}

TEST(AudioToNotes, NothingVoicedGivesNoNotes) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        std::vector<float> audio;
    };
    const std::vector<Case> cases = {
        {"10 ms", sox_sine(440.0, 0.01, 0.5, 48000)},
        {"amplitude 0.01", sox_sine(440.0, 1.0, 0.01, 48000)},
        {"silence", std::vector<float>(48000, 0.0f)},
        {"NaN", std::vector<float>(48000, nan)},
        {"infinity", std::vector<float>(48000, inf)},
        {"alternating infinities", [&] {
             // Neighbours of opposite sign differ by infinity, while equal infinities subtract to
             // NaN, so this reaches arithmetic that the constant case does not.
             std::vector<float> v(48000);
             for (std::size_t i = 0; i < v.size(); ++i) v[i] = i % 2 ? inf : -inf;
             return v;
         }()},
        {"empty", {}},
    };
    for (const auto& c : cases) EXPECT_TRUE(audio_to_notes(c.audio, 48000.0f).empty()) << c.what;
}

// Three whole frames make the shortest note; frames are 46 ms (256..8192
// samples) a quarter frame apart, so one sample fewer gives none.
TEST(AudioToNotes, FrameAndHopFollowTheRate) {
    struct Case {
        float rate;
        std::size_t frame;
        double hz;
    };
    for (const Case c : {Case{8000.0f, 368, 200.0}, Case{48000.0f, 2208, 440.0}, Case{192000.0f, 8192, 440.0}}) {
        SCOPED_TRACE(c.rate);
        // Two hops after the first frame: 368 + 2 * 92 = 552 samples at 8 kHz. At 192 kHz, 46 ms
        // would be 8832 samples, so the frame is held at 8192 and the total is 12288.
        const std::size_t three = c.frame + 2 * (c.frame / 4);
        const auto tone = sine(static_cast<float>(c.hz), 0.5f, c.rate, three);
        const auto notes = audio_to_notes(tone, c.rate);
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].start, 0u);
        EXPECT_EQ(notes[0].end, three);
        EXPECT_EQ(notes[0].pitch, static_cast<int>(std::round(12.0 * std::log2(c.hz / 440.0) + 69.0)));
        EXPECT_TRUE(audio_to_notes(std::span(tone).first(three - 1), c.rate).empty());
    }
}

// A change of pitch ends one note and starts the next (the frames straddling
// the change may form a short run of their own, which gives no note); an
// unvoiced frame inside a tone splits it.
TEST(AudioToNotes, GapsSplitAndPitchChangesJoin) {
    const float rate = 48000.0f;
    auto a = sine(440.0f, 0.5f, rate, 48000);
    const auto b = sine(static_cast<float>(midi_hz(76)), 0.5f, rate, 48000);
    a.insert(a.end(), b.begin(), b.end());
    const auto notes = audio_to_notes(a, rate);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].pitch, 69);
    EXPECT_EQ(notes[1].pitch, 76);
    EXPECT_EQ(notes[0].start, 0u);
    EXPECT_LE(notes[0].end, notes[1].start);
    EXPECT_NEAR(static_cast<double>(notes[0].end), 48000.0, 2208.0);
    EXPECT_NEAR(static_cast<double>(notes[1].start), 48000.0, 2208.0);
    EXPECT_EQ(notes[1].end, 96000u);

    // 60 ms of silence in the middle of a long tone: whatever frame overlaps
    // it is quieter, the note splits in two.
    auto c = sine(440.0f, 0.5f, rate, 96000);
    // 2880 samples are longer than a frame of 2208, so with a hop of 552 the frame starting at
    // 48024 lies entirely in the silence and is certain to be unvoiced.
    std::fill(c.begin() + 48000, c.begin() + 48000 + 2880, 0.0f);
    const auto split = audio_to_notes(c, rate);
    ASSERT_EQ(split.size(), 2u);
    EXPECT_LT(split[0].end, 48000u + 2880u);
    EXPECT_GT(split[1].start, 48000u - 2208u);
}

}  // namespace
}  // namespace quorvane::dsp::pitch_detect
