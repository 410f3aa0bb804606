// The demo session: identical on every build, its buffers silent and sounding
// where the song says, its clips split, notes inside their clips, inserts at
// their defaults, and it saves and opens again unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "dsp/catalog.h"
#include "engine/demo.h"
#include "engine/open.h"
#include "engine/save.h"
#include "files_support.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

constexpr std::int64_t kL = 2754432;

const model::Session& demo_once() {
    static const model::Session s = demo::demo_session();
    return s;
}

const model::Track& named(const model::Session& s, std::string_view name) {
    const model::Track* t = s.track_by_name(name);
    if (t == nullptr) throw std::runtime_error("no track " + std::string(name));
    return *t;
}

const std::vector<std::vector<float>>& audio_of(const model::Session& s, std::string_view track) {
    const auto& clip = named(s, track).active()->clips.front();
    return s.pool.find(clip.content.audio()->source)->audio().channels;
}

TEST(Demo, TwoBuildsAreIdenticalSampleForSample) {
    const model::Session& a = demo_once();
    const model::Session b = demo::demo_session();
    EXPECT_EQ(*a.to_json(), *b.to_json());
    ASSERT_EQ(a.pool.size(), 5u);
    for (const auto& [id, audio] : a.pool) {
        const auto* other = b.pool.find(id);
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(audio->audio().channels.size(), other->audio().channels.size());
        for (std::size_t c = 0; c < audio->audio().channels.size(); ++c) {
            const auto& x = audio->audio().channels[c];
            const auto& y = other->audio().channels[c];
            ASSERT_EQ(x.size(), static_cast<std::size_t>(kL));
            EXPECT_EQ(std::memcmp(x.data(), y.data(), x.size() * sizeof(float)), 0);
        }
    }
    // The cached copy is the same session.
    EXPECT_EQ(*demo::cached_demo_session().to_json(), *a.to_json());
}

TEST(Demo, BuffersSoundWhereTheSongPlaysThem) {
    const model::Session& s = demo_once();
    const auto silent_before = [](const std::vector<float>& ch, std::int64_t end) {
        return std::all_of(ch.begin(), ch.begin() + end, [](float v) { return v == 0.0f; });
    };
    for (const char* name : {"Kick", "Snare", "Bass"}) {
        const auto& ch = audio_of(s, name)[0];
        EXPECT_TRUE(silent_before(ch, 443072)) << name;
        EXPECT_TRUE(std::any_of(ch.begin() + 443072, ch.begin() + 443072 + 110768, [](float v) { return v != 0.0f; }))
            << name;
    }
    EXPECT_NE(audio_of(s, "Hats")[0][1], 0.0f);
    EXPECT_NE(audio_of(s, "Pad")[0][1], 0.0f);
    EXPECT_NE(audio_of(s, "Pad")[1][1], 0.0f);
    // Nothing sounds in the last 72000 samples of any buffer, and every value is finite and modest.
    for (const char* name : {"Kick", "Snare", "Hats", "Bass", "Pad"}) {
        for (const auto& ch : audio_of(s, name)) {
            EXPECT_TRUE(std::all_of(ch.end() - 72000, ch.end(), [](float v) { return v == 0.0f; })) << name;
            EXPECT_TRUE(std::all_of(ch.begin(), ch.end(), [](float v) {
                return std::isfinite(v) && std::abs(v) < 2.0f;
            })) << name;
        }
    }
    // The last snare fill of bar 23 is the latest sound of the drums.
    const auto& snare = audio_of(s, "Snare")[0];
    const auto last = std::find_if(snare.rbegin(), snare.rend(), [](float v) { return v != 0.0f; });
    EXPECT_EQ(snare.rend() - last - 1, 23 * 110768 + 103845 + 14400 - 1);
}

// The generated audio against the formulas, hit by hit where a hit sounds
// alone: each sample recomputed here in double precision from the song's own
// constants (beat 27692 samples, bar 110768, eighth 13846) and the one noise
// generator drawn in song order (hi-hats of bars 0 to 3, then bar 4's snares).
TEST(Demo, GeneratedAudioFollowsTheFormulas) {
    const model::Session& s = demo_once();
    constexpr double kPi2 = 2.0 * 3.14159265358979323846;
    constexpr std::int64_t beat = 27692, bar = 110768, eighth = 13846;
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    const auto noise = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 40) / 16777216.0 * 2.0 - 1.0;
    };
    const auto t_of = [](std::int64_t n) { return static_cast<double>(n) / 48000.0; };
    const auto expect_run = [](const std::vector<float>& buffer, std::int64_t at, const std::vector<double>& want,
                               const char* what) {
        std::size_t off = 0;
        for (std::size_t n = 0; n < want.size(); ++n)
            if (std::abs(buffer[static_cast<std::size_t>(at) + n] - want[n]) > 2e-6) ++off;
        EXPECT_EQ(off, 0u) << what << ": samples off the formula out of " << want.size();
    };

    // Hi-hats, bar 0: closed hits of 2880 samples, gains 1.0 and 0.6 on even and odd eighths.
    const auto& hats = audio_of(s, "Hats")[0];
    for (int b = 0; b < 4; ++b) {
        for (int k = 0; k < 8; ++k) {
            std::vector<double> want;
            double p = 0.0;
            for (std::int64_t n = 0; n < 2880; ++n) {
                const double w = noise();
                want.push_back((k % 2 == 0 ? 1.0 : 0.6) * (w - p) * std::exp(-70.0 * t_of(n)) * 0.25);
                p = w;
            }
            if (b == 0) expect_run(hats, k * eighth, want, "closed hi-hat");
        }
    }
    // Snare, bar 4 beat 2 (1 beat after the bar start), gain 0.7.
    {
        std::vector<double> want;
        double lp = 0.0;
        for (std::int64_t n = 0; n < 14400; ++n) {
            const double t = t_of(n);
            const double w = noise();
            lp = lp + (w - lp) * 0.55;
            want.push_back((std::sin(1162.3892818282234 * t) * std::exp(-22.0 * t) * 0.5 +
                            (w - lp) * std::exp(-14.0 * t) * 0.8) * 0.7);
        }
        expect_run(audio_of(s, "Snare")[0], 4 * bar + beat, want, "snare");
    }
    // Kick, bar 4: the hit on beat 1 (gain 0.9) and the one 2.5 beats later (0.72).
    for (const auto& [at, gain] : {std::pair{4 * bar, 0.9}, std::pair{4 * bar + beat * 5 / 2, 0.72}}) {
        std::vector<double> want;
        double phase = 0.0;
        for (std::int64_t n = 0; n < 21600 && static_cast<std::int64_t>(want.size()) < beat / 2; ++n) {
            const double t = t_of(n);
            phase += kPi2 * (110.0 * std::exp(-28.0 * t) + 48.0) / 48000.0;
            const double click = n < 64 ? (64.0 - static_cast<double>(n)) / 64.0 * 0.3 : 0.0;
            want.push_back((click + std::exp(-7.5 * t) * std::sin(phase)) * gain);
        }
        expect_run(audio_of(s, "Kick")[0], at, want, "kick");
    }
    // Bass, bar 4: the first note (root 57 two octaves down, 1.5 beats) until the second starts a beat later.
    {
        std::vector<double> want;
        const double f = 440.0 * std::pow(2.0, (57.0 - 24.0 - 69.0) / 12.0);
        double phase = 0.0, y = 0.0;
        for (std::int64_t n = 0; n < beat; ++n) {
            const double t = t_of(n);
            phase += f / 48000.0;
            phase -= std::floor(phase);
            y += (2.0 * phase - 1.0 - y) * (std::exp(-9.0 * t) * 0.12 + 0.02);
            want.push_back(y * (1.0 - std::exp(-200.0 * t)) * 0.55);
        }
        expect_run(audio_of(s, "Bass")[0], 4 * bar, want, "bass");
    }
    // Pad, bar 0 (A minor an octave up), both channels: four detuned triangles under the bar's envelope.
    for (int side = 0; side < 2; ++side) {
        std::vector<double> want(static_cast<std::size_t>(bar), 0.0);
        const int chord[] = {57, 60, 64, 69};
        for (int v = 0; v < 4; ++v) {
            const double d = (v + 1) * 0.0035;
            const double f = 440.0 * std::pow(2.0, (chord[v] + 12 - 69) / 12.0) * (side == 0 ? 1.0 - d : 1.0 + d);
            double phase = v * 0.17;
            for (std::int64_t n = 0; n < bar; ++n) {
                phase += f / 48000.0;
                phase -= std::floor(phase);
                const double x = static_cast<double>(n) / static_cast<double>(bar);
                const double env = std::min(8.0 * x, 1.0) * std::min(6.0 * (1.0 - x), 1.0);
                want[static_cast<std::size_t>(n)] += env * (1.0 - 4.0 * std::abs(phase - 0.5)) * 0.07;
            }
        }
        expect_run(audio_of(s, "Pad")[static_cast<std::size_t>(side)], 0, want, side == 0 ? "pad left" : "pad right");
    }
}

TEST(Demo, TracksClipsAndNotes) {
    const model::Session& s = demo_once();
    std::vector<std::string> order;
    for (const auto& t : s.tracks) order.push_back(t->name);
    EXPECT_EQ(order,
              (std::vector<std::string>{"Kick", "Snare", "Hats", "Bass", "Pad", "Keys", "Lead", "Verb", "Master"}));
    EXPECT_EQ(s.name, "Rerovivi Diroda");
    EXPECT_DOUBLE_EQ(s.tempo.tempos.at(0).bpm, 104.0);
    const std::pair<const char*, std::size_t> counts[] = {
        {"Kick", 3}, {"Snare", 3}, {"Hats", 1}, {"Bass", 3}, {"Pad", 1}};
    for (const auto& [name, n] : counts) {
        const auto& clips = named(s, name).active()->clips;
        EXPECT_EQ(clips.size(), n) << name;
        EXPECT_EQ(clips.back().end(), kL - 72000) << name;
        for (const auto& c : clips) EXPECT_EQ(c.content.audio()->offset, c.start) << name;
    }
    EXPECT_EQ(named(s, "Kick").active()->clips[1].start, s.tempo.samples_at_bar_beat({13, 1, 0}, 48000));
    EXPECT_EQ(named(s, "Pad").format, model::ChannelFormat::Stereo);
    EXPECT_EQ(named(s, "Kick").color, (model::Rgb{222, 104, 72}));
    EXPECT_EQ(named(s, "Verb").color, (model::Rgb{130, 150, 170}));
    EXPECT_EQ(named(s, "Hats").mixer.pan, std::vector<float>{0.35f});
    EXPECT_EQ(named(s, "Pad").mixer.pan, (std::vector<float>{-1.0f, 1.0f}));

    const std::pair<const char*, std::size_t> notes[] = {{"Keys", 180}, {"Lead", 20}};
    for (const auto& [name, n] : notes) {
        const auto& clips = named(s, name).active()->clips;
        ASSERT_EQ(clips.size(), 1u);
        const auto& seq = *clips[0].content.midi()->sequence;
        EXPECT_EQ(seq.notes.size(), n);
        const std::int64_t start_tick = s.tempo.samples_to_ticks(clips[0].start, 48000);
        const std::int64_t end_tick = s.tempo.samples_to_ticks(clips[0].end(), 48000);
        for (const auto& note : seq.notes) EXPECT_LE(start_tick + note.start + note.length, end_tick) << name;
        EXPECT_EQ(named(s, name).instrument->plugin, "subtractive_synth");
    }
    EXPECT_EQ(named(s, "Verb").mixer.input, model::Route(model::Route::Bus{s.busses.at(0).id}));
    ASSERT_TRUE(named(s, "Snare").mixer.sends[0]);
    EXPECT_EQ(named(s, "Snare").mixer.sends[0]->level_db, -10.0f);
    EXPECT_EQ(named(s, "Master").mixer.inserts[0]->plugin, "maximizer");
    EXPECT_EQ(named(s, "Pad").automation.at(0).points->size(), 4u);
    ASSERT_EQ(s.markers.size(), 4u);
    EXPECT_EQ(s.markers[2].name, "Chorus");
    EXPECT_EQ(s.edit.selection.start, 443072);
    EXPECT_EQ(s.edit.selected_tracks, std::vector<model::TrackId>{named(s, "Kick").id});
}

TEST(Demo, InsertsCarryEveryDefault) {
    const model::Insert comp = demo::insert("compressor");
    EXPECT_EQ(comp.plugin, "compressor");
    ASSERT_EQ(comp.params->size(), 11u);
    for (const auto& p : dsp::plugin_info("compressor")->params)
        EXPECT_EQ(comp.params->at(std::string(p.id)), p.default_value) << p.id;
    EXPECT_TRUE(demo::insert("vst3:unknown").params->empty());
}

TEST(Demo, SavesAndOpensUnchanged) {
    TempDir dir;
    Engine engine(demo::demo_session());
    auto written = io::save_session(engine, dir / "Demo");
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, 5u);
    const std::string text = *engine.session().to_json();
    Engine other(model::Session::make_default());
    auto missing = io::open_session(other, dir / "Demo.swexel");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
    EXPECT_EQ(*other.session().to_json(), text);
    const auto& ours = audio_of(engine.session(), "Pad");
    const auto& read = audio_of(other.session(), "Pad");
    ASSERT_EQ(ours.size(), read.size());
    for (std::size_t c = 0; c < ours.size(); ++c) EXPECT_TRUE(ours[c] == read[c]);
}

}  // namespace
}  // namespace quorvane::engine::test
