// The metronome: beat spacing and accents from the tempo and meter map, the
// tone's pitch (measured by numpy), levels from the settings, and block
// independence.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "mix/click.h"
#include "model/session.h"
#include "support/alloc_counter.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace quorvane::mix {
namespace {

constexpr std::uint32_t kRate = 48000;
constexpr std::int64_t kLen = 1440;  // 30 ms at 48 kHz

time::TempoMap map(double bpm, std::uint32_t num, std::uint32_t den) {
    auto m = time::TempoMap::create(bpm, num, den);
    EXPECT_TRUE(m.has_value());
    return m.value_or(time::TempoMap::session_default());
}

std::vector<float> render_whole(const time::TempoMap& tempo, std::int64_t pos, std::size_t frames,
                                const click::Settings& settings = {}, std::uint32_t rate = kRate) {
    std::vector<std::vector<float>> out(1, std::vector<float>(frames, 0.0f));
    click::render(tempo, rate, settings, pos, frames, out);
    return out[0];
}

// Runs of non-zero samples: (first sample, length). A click's sample 0 is
// sin(0) = 0, so a click at s is found from s + 1.
struct ClickRun {
    std::size_t start, length;
};
std::vector<ClickRun> runs(const std::vector<float>& x) {
    std::vector<ClickRun> out;
    for (std::size_t i = 0; i < x.size();) {
        if (x[i] == 0.0f) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < x.size() && x[j] != 0.0f) ++j;
        out.push_back({i, j - i});
        i = j;
    }
    return out;
}

std::size_t zero_crossings(const std::vector<float>& x, std::size_t from, std::size_t n) {
    std::size_t c = 0;
    for (std::size_t i = from + 1; i < from + n; ++i)
        if ((x[i - 1] < 0.0f) != (x[i] < 0.0f)) ++c;
    return c;
}

double energy(const std::vector<float>& x, std::size_t from, std::size_t n) {
    double e = 0.0;
    for (std::size_t i = from; i < from + n; ++i) e += double(x[i]) * x[i];
    return e;
}

// The frequency of the tone in each listed click, by numpy's FFT zero-padded to
// 2^20 points with a parabolic peak fit. The e^-6 decay is divided out first:
// the envelope's spectral spread would pull the peak by about 1 Hz. A Hann
// window keeps the negative-frequency image from pulling it further.
std::vector<double> numpy_peaks(const std::vector<float>& x, const std::vector<std::size_t>& starts) {
    EXPECT_EQ(::access("/usr/bin/python3", X_OK), 0) << "/usr/bin/python3 is missing";
    const quorvane::test::TempDir dir("quorvane-mix");
    {
        std::ofstream f(dir / "x.f32", std::ios::binary);
        f.write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * sizeof(float)));
    }
    std::string starts_text;
    for (auto s : starts) starts_text += std::to_string(s) + ",";
    std::ofstream(dir / "peak.py") << "import numpy as np\n"
                                      "x = np.fromfile('x.f32', dtype='<f4').astype(np.float64)\n"
                                      "N = 1 << 20\n"
                                      "for s in [" << starts_text << "]:\n"
                                      "    seg = x[s:s + " << kLen << "] / np.exp(-6.0 * np.arange(" << kLen << ") / " << kLen << ")\n"
                                      "    seg = seg * np.hanning(" << kLen << ")\n"
                                      "    m = np.abs(np.fft.rfft(seg, N))\n"
                                      "    k = int(np.argmax(m))\n"
                                      "    a, b, c = np.log(m[k - 1]), np.log(m[k]), np.log(m[k + 1])\n"
                                      "    d = 0.5 * (a - c) / (a - 2 * b + c)\n"
                                      "    print((k + d) * " << kRate << " / N)\n";
    const auto r = quorvane::test::run_tool({"/usr/bin/python3", (dir / "peak.py").string()}, dir.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<double> out;
    std::istringstream in(r.out);
    for (double v; in >> v;) out.push_back(v);
    return out;
}

TEST(Click, FourFourAt120BpmAccentsBarStartsAtTheirPitches) {
    const auto x = render_whole(map(120, 4, 4), 0, 8 * 24000);
    const auto found = runs(x);
    ASSERT_EQ(found.size(), 8u);
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].start, i * 24000 + 1) << i;
        EXPECT_EQ(found[i].length, std::size_t(kLen - 1)) << i;
    }
    const auto peaks = numpy_peaks(x, {0, 24000, 48000, 72000, 96000, 120000});
    ASSERT_EQ(peaks.size(), 6u);
    const double accent = 440.0 * std::exp2(15.0 / 12.0), normal = 440.0 * std::exp2(3.0 / 12.0);
    for (std::size_t i = 0; i < peaks.size(); ++i) EXPECT_NEAR(peaks[i], i % 4 == 0 ? accent : normal, 0.05) << i;
    EXPECT_NEAR(accent, 1046.5, 0.01);
    EXPECT_NEAR(normal, 523.25, 0.01);

    // Velocity 100 against 127: the energy goes with the amplitude squared.
    EXPECT_NEAR(energy(x, 24000, kLen) / energy(x, 0, kLen), std::pow(100.0 / 127.0, 2), 0.01);
    // -6 dB: the first crest of the accent (about 11 samples in) is 0.5 × its envelope.
    float crest = 0.0f;
    for (std::size_t i = 0; i < 40; ++i) crest = std::max(crest, std::fabs(x[i]));
    EXPECT_NEAR(crest, 0.50119f * std::exp(-6.0f * 11.5f / kLen), 0.005f);
}

TEST(Click, SixEightClicksEveryEighthNote) {
    const auto x = render_whole(map(120, 6, 8), 0, 2 * 72000);
    const auto found = runs(x);
    ASSERT_EQ(found.size(), 12u);
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].start, i * 12000 + 1) << i;
        // The accent note sounds twice as high: twice the zero crossings.
        const std::size_t crossings = zero_crossings(x, i * 12000, kLen);
        if (i % 6 == 0)
            EXPECT_NEAR(double(crossings), 2 * 1046.5 * 0.03, 2) << i;
        else
            EXPECT_NEAR(double(crossings), 2 * 523.25 * 0.03, 2) << i;
    }
}

TEST(Click, FollowsTempoAndMeterChanges) {
    time::TempoMap m = map(120, 4, 4);
    ASSERT_TRUE(m.set_tempo(3840, 60).has_value());       // bar 2 at half speed
    ASSERT_TRUE(m.set_meter(7680, 3, 4).has_value());     // bar 3 in 3/4
    const auto x = render_whole(m, 0, 432000 + kLen);
    std::vector<std::size_t> starts;
    for (const ClickRun& r : runs(x)) starts.push_back(r.start - 1);
    const std::vector<std::size_t> want = {0,      24000,  48000,  72000,          // 120 bpm
                                           96000,  144000, 192000, 240000,         // 60 bpm
                                           288000, 336000, 384000, 432000};        // 3/4, next bar
    EXPECT_EQ(starts, want);
    // Bar 3 starts at 288000 and bar 4 at 432000: both accented.
    for (std::size_t s : {std::size_t(0), std::size_t(96000), std::size_t(288000), std::size_t(432000)})
        EXPECT_GT(zero_crossings(x, s, kLen), 50u) << s;
    EXPECT_LT(zero_crossings(x, 336000, kLen), 40u);
}

TEST(Click, BlocksRenderExactlyWhatOneWholeRenderGives) {
    const time::TempoMap tempo = map(120, 4, 4);
    const std::int64_t start = 23000;
    const std::size_t total = 60000;
    const auto whole = render_whole(tempo, start, total);
    for (std::size_t block : {std::size_t(1), std::size_t(37), std::size_t(512), std::size_t(1000)}) {
        std::vector<float> pieces(total, 0.0f);
        for (std::size_t at = 0; at < total; at += block) {
            const std::size_t n = std::min(block, total - at);
            std::vector<std::span<float>> view{std::span<float>(pieces.data() + at, n)};
            click::render(tempo, kRate, {}, start + std::int64_t(at), n, view);
        }
        EXPECT_EQ(pieces, whole) << "block " << block;
    }
    // A beat 1000 samples before the block start contributes its samples 1000 .. 1439.
    const auto late = render_whole(tempo, 25000, 512);
    const auto from_beat = render_whole(tempo, 24000, 2000);
    for (std::size_t k = 0; k < 512; ++k) EXPECT_EQ(late[k], k < 440 ? from_beat[1000 + k] : 0.0f) << k;
    EXPECT_NE(late[439], 0.0f);
    // A beat exactly at the block start sounds in that block, not the one before.
    EXPECT_EQ(runs(render_whole(tempo, 24000 - 512, 512)).size(), 0u);
    const auto at_beat = render_whole(tempo, 24000, 64);
    EXPECT_EQ(at_beat[0], 0.0f);  // sin(0)
    EXPECT_NE(at_beat[1], 0.0f);
    // Before the session start nothing sounds; a block straddling it picks up beat 1.
    const auto before = render_whole(tempo, -100, 200);
    EXPECT_EQ(runs(before).size(), 1u);
    EXPECT_EQ(runs(before)[0].start, 101u);
}

TEST(Click, AddsToEveryBufferLongEnough) {
    std::vector<std::vector<float>> out = {std::vector<float>(100, 1.0f), std::vector<float>(10, 0.0f),
                                           std::vector<float>(100, 0.0f)};
    click::render(map(120, 4, 4), kRate, {}, 0, 100, out);
    for (std::size_t k = 0; k < 100; ++k) EXPECT_NEAR(out[0][k] - 1.0f, out[2][k], 1e-6) << k;
    for (std::size_t k = 0; k < 10; ++k) EXPECT_EQ(out[1][k], out[2][k]) << k;
    EXPECT_NE(out[2][50], 0.0f);
    // Nothing to render into, no frames, or no rate: nothing happens.
    click::render(map(120, 4, 4), kRate, {}, 0, 100, std::span<std::vector<float>>{});
    std::vector<std::vector<float>> quiet(1, std::vector<float>(100, 0.0f));
    click::render(map(120, 4, 4), kRate, {}, 0, 0, quiet);
    click::render(map(120, 4, 4), 0, {}, 0, 100, quiet);
    EXPECT_EQ(quiet[0], std::vector<float>(100, 0.0f));
}

TEST(Click, SettingsAreReadClampedAndDefaulted) {
    model::SettingValues values;
    EXPECT_EQ(click::settings_from(values), click::Settings{});
    values["click.volume_db"] = std::numeric_limits<double>::quiet_NaN();
    values["click.accent_note"] = 96.5;
    values["click.normal_velocity"] = 64;
    values["click.accent_velocity"] = std::numeric_limits<double>::infinity();
    const click::Settings s = click::settings_from(values);
    EXPECT_EQ(s.volume_db, -6.0f);
    EXPECT_EQ(s.accent_note, 96.5f);
    EXPECT_EQ(s.accent_velocity, 127.0f);
    EXPECT_EQ(s.normal_velocity, 64.0f);
    EXPECT_EQ(s.normal_note, 72.0f);

    const time::TempoMap tempo = map(120, 4, 4);
    const double base = energy(render_whole(tempo, 0, kLen), 0, kLen);
    struct Case {
        float volume_db;
        double db_gain;
    };
    // 20 dB is held at 12 dB, -90 dB at -60 dB.
    for (Case c : {Case{12, 18}, Case{20, 18}, Case{-60, -54}, Case{-90, -54}, Case{-6, 0}}) {
        click::Settings v;
        v.volume_db = c.volume_db;
        const double e = energy(render_whole(tempo, 0, kLen, v), 0, kLen);
        EXPECT_NEAR(10 * std::log10(e / base), c.db_gain, 0.01) << c.volume_db;
    }
    // Velocities are held to 1 .. 127 where used.
    click::Settings loud;
    loud.accent_velocity = 500;
    EXPECT_EQ(render_whole(tempo, 0, kLen, loud), render_whole(tempo, 0, kLen));
    click::Settings soft;
    soft.accent_velocity = -3;
    EXPECT_NEAR(energy(render_whole(tempo, 0, kLen, soft), 0, kLen) / base, 1.0 / (127.0 * 127.0), 1e-6);
}

TEST(Click, SessionGivesRateTempoAndSettings) {
    model::Session session = model::Session::make("click", 44100);
    ASSERT_TRUE(session.tempo.set_tempo(0, 90).has_value());
    session.edit.values.mut()["click.normal_note"] = 60;
    std::vector<std::vector<float>> out(2, std::vector<float>(58000, 0.0f));
    click::render(session, 0, 58000, out);
    const auto found = runs(out[1]);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[1].start - 1, 29400u);  // 44100 × 60 / 90
    EXPECT_EQ(found[0].length, 1322u);      // 30 ms at 44.1 kHz is 1323 samples
    // Middle C: half the frequency of the default normal click.
    EXPECT_NEAR(double(zero_crossings(out[0], 29400, 1323)), 2 * 261.63 * 0.03, 2);
    EXPECT_EQ(click::length(44100), 1323);
}

TEST(Click, RenderingAllocatesNothing) {
    model::Session session = model::Session::make_default();
    session.edit.values.mut()["click.accent_velocity"] = 90;
    session.edit.values.mut()["click.normal_velocity"] = 80;
    std::vector<std::vector<float>> out(2, std::vector<float>(512, 0.0f));
    const std::size_t before = quorvane::test::allocations_on_this_thread();
    for (std::int64_t pos = 0; pos < 96000; pos += 512) click::render(session, pos, 512, out);
    EXPECT_EQ(quorvane::test::allocations_on_this_thread(), before);
    EXPECT_NE(runs(out[0]).size(), 0u);
}

}  // namespace
}  // namespace quorvane::mix
