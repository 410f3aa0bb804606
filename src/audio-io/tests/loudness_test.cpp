/*
 * Checks LoudnessMeter against levels worked out from theory and against ffmpeg's ebur128 filter.
 * Signals come from sine_programme as one float vector per channel; measure feeds them to a new
 * meter in one call, while ffmpeg_measure passes the same samples to the tool as raw floats and
 * reads its printed summary. The remaining tests cover the meter's floor value, channel weights,
 * limits on rate and channel count, and independence from how the input is cut into pieces.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>

#include "audio-io/loudness.h"
#include "signal.h"
#include "tool_runner.h"

namespace quorvane::audio_io {
namespace {

using test::run_tool;
using test::TempDir;
using Channels = std::vector<std::vector<float>>;

// One stretch of a test signal: a sine of `db` dBFS peak (or silence) on given channels.
struct Segment {
    double seconds;
    double db;  // -inf for silence
};

// Sines of `freq` Hz built from segments, the same in every listed channel,
// with the phase running on across segment boundaries.
Channels sine_programme(std::size_t channels, double rate, double freq, const std::vector<Segment>& segs,
                        const std::vector<double>& channel_db_offset = {}, double phase_deg = 0.0) {
    std::size_t total = 0;
    // Each segment is rounded to whole samples by itself, exactly as in the loop below. Rounding
    // the summed time instead could give a different total, and the writes would run past the
    // buffer.
    for (const auto& s : segs) total += static_cast<std::size_t>(std::llround(s.seconds * rate));
    Channels out(channels, std::vector<float>(total));
    std::size_t pos = 0;
    for (const auto& s : segs) {
        const auto n = static_cast<std::size_t>(std::llround(s.seconds * rate));
        for (std::size_t c = 0; c < channels; ++c) {
            // Channels beyond the end of the offset list get 0 dB, so an empty list means equal
            // level everywhere. An offset of minus infinity silences a channel.
            const double off = c < channel_db_offset.size() ? channel_db_offset[c] : 0.0;
            // Levels are peak amplitudes: -20 dB in total gives 0.1, and a 0 dB segment with an
            // offset of -28 gives about 0.04. Infinite levels are sent straight to zero.
            const double amp = std::isinf(s.db) || std::isinf(off) ? 0.0 : std::pow(10.0, (s.db + off) / 20.0);
            for (std::size_t i = 0; i < n; ++i)
                out[c][pos + i] = static_cast<float>(
                    amp * std::sin(2 * std::numbers::pi * freq * static_cast<double>(pos + i) / rate +
                                   phase_deg * std::numbers::pi / 180.0));
        }
        pos += n;
    }
    return out;
}

struct Measured {
    float lufs;
    float peak_db;
};

Measured measure(const Channels& ch, float rate) {
    LoudnessMeter m(static_cast<std::uint32_t>(ch.size()), rate);
    // Expects at least one channel, and all channels as long as the first; at(0) throws on an
    // empty list.
    m.process(ch, ch.size(), ch.at(0).size());
    return {m.integrated_lufs(), m.true_peak_db()};
}

// ffmpeg's ebur128 summary of the same samples.
Measured ffmpeg_measure(const Channels& ch, int rate) {
    TempDir dir;
    AudioBuffer b{ch, static_cast<std::uint32_t>(rate)};
    const std::string raw = (dir / "in.raw").string();
    test::write_file(raw, test::interleave_f32(b));
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-f", "f32le", "-ar",
                                     std::to_string(rate), "-ac", std::to_string(ch.size())};
    // The filter takes its channel weights from the layout, so six channels are named as 5.1 to
    // have the LFE left out and the surrounds raised.
    if (ch.size() == 6) argv.insert(argv.end(), {"-channel_layout", "5.1"});
    argv.insert(argv.end(), {"-i", raw, "-af", "ebur128=peak=true", "-f", "null", "-"});
    const auto r = run_tool(argv);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // The summary at the end: "Integrated loudness:" ... "I: -23.0 LUFS", "True peak:" ... "Peak: -6.0 dBFS".
    const std::string& e = r.err;
    auto value_after = [&](const std::string& section, const std::string& label) -> std::optional<float> {
        // The search starts from the last occurrence of the heading, so that running output
        // printed earlier is not taken for the summary. The label "Peak:" cannot match the heading
        // "True peak:" because of its capital letter. The stof call skips the padding and stops at
        // the unit.
        const std::size_t s = e.rfind(section);
        if (s == std::string::npos) return std::nullopt;
        const std::size_t l = e.find(label, s);
        if (l == std::string::npos) return std::nullopt;
        try {
            return std::stof(e.substr(l + label.size()));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const auto i = value_after("Integrated loudness:", "I:");
    const auto p = value_after("True peak:", "Peak:");
    EXPECT_TRUE(i && p) << e.substr(e.size() > 800 ? e.size() - 800 : 0);
    if (!i || !p) return {0, 0};
    return {*i, *p};
}

const double kInf = std::numeric_limits<double>::infinity();

TEST(Loudness, Tech3341IntegratedCasesAgreeWithTheStandardAndFfmpeg) {
    ASSERT_TRUE(test::have_tool("ffmpeg"));
    struct Case {
        const char* name;
        std::size_t channels;
        std::vector<Segment> segs;
        std::vector<double> offsets;
        float expected;
    };
    // The quiet parts test the gates. For -36/-23/-36 the ungated mean is about -24.2 LUFS, so the
    // relative gate lies 10 LU lower near -34.2 and drops the -36 parts; the -72 parts already
    // fall below the absolute gate at -70. In the -26/-20/-26 case nothing is gated, and the
    // lengths are chosen so that the mean power comes to -23. In the 5.1 case the segment is at 0
    // dB, so the offsets are the channel levels themselves.
    const std::vector<Case> cases = {
        {"1 kHz at -23 dBFS for 20 s", 2, {{20, -23}}, {}, -23.0f},
        {"1 kHz at -33 dBFS for 20 s", 2, {{20, -33}}, {}, -33.0f},
        {"-36/-23/-36 dBFS", 2, {{10, -36}, {60, -23}, {10, -36}}, {}, -23.0f},
        {"-72/-36/-23/-36/-72 dBFS", 2, {{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, {}, -23.0f},
        {"-26/-20/-26 dBFS", 2, {{20, -26}, {20.1, -20}, {20, -26}}, {}, -23.0f},
        {"5.1 at -28/-28/-24/-/-30/-30 dBFS", 6, {{20, 0}}, {-28, -28, -24, -kInf, -30, -30}, -23.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Channels ch = sine_programme(c.channels, 48000, 1000, c.segs, c.offsets);
        const Measured ours = measure(ch, 48000);
        EXPECT_NEAR(ours.lufs, c.expected, 0.1);
        const Measured ff = ffmpeg_measure(ch, 48000);
        EXPECT_NEAR(ours.lufs, ff.lufs, 0.15);  // ffmpeg prints one decimal
    }
}

TEST(Loudness, Tech3341TruePeakCasesAgreeWithTheStandardAndFfmpeg) {
    ASSERT_TRUE(test::have_tool("ffmpeg"));
    struct Case {
        const char* name;
        double freq;
        double sample_peak_db;  // the sine's amplitude
        double phase_deg;
        float expected_dbtp;
    };
    // At a quarter of the sample rate with phase 45, each sample lands at 0.707 of the amplitude,
    // so the largest sample reads 3 dB below the real peak: about -9 instead of -6. Only a meter
    // that interpolates between samples passes. The last case turns this round, with an amplitude
    // of 1.414 whose samples reach just 1.0.
    const std::vector<Case> cases = {
        {"fs/4 at -6 dB, phase 0", 12000, -6.0, 0, -6.0f},
        {"fs/4 at -6 dB, phase 45", 12000, -6.0, 45, -6.0f},
        {"fs/4 at -6 dB, phase 60", 12000, -6.0, 60, -6.0f},
        {"fs/6 at -6 dB", 8000, -6.0, 0, -6.0f},
        {"fs/4 at +3 dB, phase 45 (samples at 0 dBFS)", 12000, 20 * std::log10(std::sqrt(2.0)), 45, 3.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Channels ch = sine_programme(2, 48000, c.freq, {{2.0, c.sample_peak_db}}, {}, c.phase_deg);
        // Raised-cosine fades of 50 ms: a hard start or stop rings in any
        // interpolator and would measure the edge instead of the tone.
        const std::size_t fade = 2400;
        for (auto& v : ch)
            for (std::size_t i = 0; i < fade; ++i) {
                // The gain rises from 0 at the outermost sample towards 1, and the same value
                // serves both ends. Two seconds are 96000 samples, so the two fades of 2400 do not
                // overlap.
                const float g = static_cast<float>(0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / fade));
                v[i] *= g;
                v[v.size() - 1 - i] *= g;
            }
        const Measured ours = measure(ch, 48000);
        // The margin is wider downwards, since interpolating at a limited number of points tends
        // to miss the top of the wave.
        EXPECT_LE(ours.peak_db, c.expected_dbtp + 0.2f);
        EXPECT_GE(ours.peak_db, c.expected_dbtp - 0.4f);
        const Measured ff = ffmpeg_measure(ch, 48000);
        EXPECT_NEAR(ours.peak_db, ff.peak_db, 0.3);
    }
}

TEST(Loudness, NothingToMeasureReadsAsFloor) {
    LoudnessMeter empty(2, 48000);
    EXPECT_EQ(empty.integrated_lufs(), -144.0f);
    EXPECT_EQ(empty.true_peak_db(), -144.0f);

    const Channels short_tone = sine_programme(2, 48000, 1000, {{0.35, -10}});
    EXPECT_EQ(measure(short_tone, 48000).lufs, -144.0f);  // shorter than one 400 ms block

    // Three seconds are long enough for full blocks, so here the floor comes from gating out
    // silence and not from a lack of data. The true_peak member is a linear amplitude and reads 0,
    // while true_peak_db maps that to the floor.
    LoudnessMeter silent(2, 48000);
    const Channels zeros(2, std::vector<float>(48000 * 3));
    silent.process(zeros, 2, zeros[0].size());
    EXPECT_EQ(silent.integrated_lufs(), -144.0f);
    EXPECT_EQ(silent.true_peak, 0.0f);
}

TEST(Loudness, CalibrationAndChannelWeights) {
    // A full-scale 997 Hz sine in one channel of a stereo meter.
    Channels one = sine_programme(2, 48000, 997, {{5, 0}}, {0, -kInf});
    // A full-scale sine has a mean square of 0.5, which is -3.01 dB, and the second channel adds
    // nothing.
    EXPECT_NEAR(measure(one, 48000).lufs, -3.01f, 0.05);

    // Six channels: the fourth (LFE) is ignored and the last two weigh +1.5 dB.
    const Channels lfe_only = sine_programme(6, 48000, 1000, {{5, 0}}, {-kInf, -kInf, -kInf, 0, -kInf, -kInf});
    EXPECT_EQ(measure(lfe_only, 48000).lufs, -144.0f);
    const float front = measure(sine_programme(6, 48000, 1000, {{5, -20}}, {0, -kInf, -kInf, -kInf, -kInf, -kInf}), 48000).lufs;
    const float surround = measure(sine_programme(6, 48000, 1000, {{5, -20}}, {-kInf, -kInf, -kInf, -kInf, 0, -kInf}), 48000).lufs;
    // The surround weight is a factor of 1.41 on power, so the expected gap is about 1.49 dB.
    EXPECT_NEAR(surround - front, 10 * std::log10(1.41), 0.02);
    // Five channels weigh alike.
    const float five_front = measure(sine_programme(5, 48000, 1000, {{5, -20}}, {0, -kInf, -kInf, -kInf, -kInf}), 48000).lufs;
    const float five_last = measure(sine_programme(5, 48000, 1000, {{5, -20}}, {-kInf, -kInf, -kInf, -kInf, 0}), 48000).lufs;
    EXPECT_NEAR(five_front, five_last, 0.001);
}

TEST(Loudness, SampleRatesAreSanitised) {
    // The step is a tenth of a second, so it reveals the rate in use. Zero, NaN and 500 Hz are
    // replaced by 48000 and give 4800, 1000 Hz is accepted as it is, and 2 MHz is held at 1536000.
    const std::vector<std::pair<float, std::uint32_t>> cases = {
        {0.0f, 4800}, {std::numeric_limits<float>::quiet_NaN(), 4800}, {500.0f, 4800},
        {44100.0f, 4410}, {2'000'000.0f, 153600}, {1000.0f, 100},
    };
    for (const auto& [rate, step] : cases) EXPECT_EQ(LoudnessMeter(2, rate).step_len(), step) << rate;
    // The channel count is limited to the range from 1 to 64.
    EXPECT_EQ(LoudnessMeter(0, 48000).metered_channels(), 1u);
    EXPECT_EQ(LoudnessMeter(100, 48000).metered_channels(), 64u);
    // At 44.1 kHz the K-weighting is redesigned, so the calibration holds there too.
    EXPECT_NEAR(measure(sine_programme(2, 44100, 1000, {{10, -23}}), 44100).lufs, -23.0f, 0.1);
}

TEST(Loudness, PiecesNaNAndPeaks) {
    Channels ch = test::music_like(2, 48000, 4.0).channels;
    LoudnessMeter whole(2, 48000);
    whole.process(ch, 2, ch[0].size());

    LoudnessMeter pieces(2, 48000);
    std::size_t pos = 0;
    std::size_t step = 1;
    while (pos < ch[0].size()) {
        const std::size_t n = std::min(step, ch[0].size() - pos);
        std::vector<std::span<const float>> views = {std::span<const float>(ch[0]).subspan(pos, n),
                                                     std::span<const float>(ch[1]).subspan(pos, n)};
        pieces.process(views, 2, n);
        pos += n;
        // Starting from 1 the sizes run 1, 4, 13, 40, 121 and so on, so pieces end at many
        // different places inside a measuring step. The min above cuts the last one to what is
        // left.
        step = step * 3 % 5003 + 1;  // uneven piece sizes
    }
    // Equality is exact on purpose: filter, block and interpolator state must carry over between
    // calls, so that the cuts leave no trace in the result.
    EXPECT_EQ(pieces.integrated_lufs(), whole.integrated_lufs());
    EXPECT_EQ(pieces.true_peak, whole.true_peak);

    float largest = 0;
    for (const auto& c : ch)
        for (float v : c) largest = std::max(largest, std::fabs(v));
    // Interpolation may find a higher peak between samples but must not report less than the
    // largest sample.
    EXPECT_GE(whole.true_peak, largest);

    // Poisoned samples count as silence and leave the filters working.
    Channels poisoned = ch;
    // A recursive filter that took in one NaN would keep it in its memory and spoil everything
    // after it. Replacing the same three samples with zero must therefore give identical results.
    poisoned[0][1000] = std::numeric_limits<float>::quiet_NaN();
    poisoned[1][2000] = std::numeric_limits<float>::infinity();
    poisoned[0][3000] = -std::numeric_limits<float>::infinity();
    Channels zeroed = ch;
    zeroed[0][1000] = 0;
    zeroed[1][2000] = 0;
    zeroed[0][3000] = 0;
    const Measured p = measure(poisoned, 48000);
    const Measured z = measure(zeroed, 48000);
    EXPECT_TRUE(std::isfinite(p.lufs));
    EXPECT_EQ(p.lufs, z.lufs);
    EXPECT_EQ(p.peak_db, z.peak_db);
}

}  // namespace
}  // namespace quorvane::audio_io
