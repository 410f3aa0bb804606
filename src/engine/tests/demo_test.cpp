// The demo session: identical on every build, its buffers silent and sounding
// where the song says, its clips split, notes inside their clips, inserts at
// their defaults, and it saves and opens again unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <tuple>
#include <utility>
#include <vector>

#include "dsp/catalog.h"
#include "engine/demo.h"
#include "engine/io/open.h"
#include "engine/io/save.h"
#include "files_support.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

// 96 beats of 27692 samples plus a 96000-sample tail: 2658432 + 96000 = 2754432, the same sum as
// Song::length.
constexpr std::int64_t kL = 2754432;

// Built on the first call and then shared by the tests as a const reference, so none can alter
// what another sees. A test that needs an independent build calls demo_session() itself.
const model::Session& demo_once() {
    static const model::Session s = demo::demo_session();
    return s;
}

// Throws on an unknown name, so a renamed or dropped track fails the test with that name in the
// message. The reference lives only as long as the session.
const model::Track& named(const model::Session& s, std::string_view name) {
    const model::Track* t = s.track_by_name(name);
    if (t == nullptr) throw std::runtime_error("no track " + std::string(name));
    return *t;
}

// Returns the channels of the whole source buffer behind the first clip, not just the part the
// clip plays. An index is still a position in the song, because every audio clip has its offset
// equal to its start. The track needs at least one clip, and that clip must be audio with its
// source in the pool.
const std::vector<std::vector<float>>& audio_of(const model::Session& s, std::string_view track) {
    const auto& clip = named(s, track).active()->clips.front();
    return s.pool.find(clip.content.audio()->source)->audio().channels;
}

TEST(Demo, TwoBuildsAreIdenticalSampleForSample) {
    const model::Session& a = demo_once();
    const model::Session b = demo::demo_session();
    EXPECT_EQ(*a.to_json(), *b.to_json());
    // One entry for each of the five audio tracks: the pad's two channels share an entry, and Keys
    // and Lead hold notes instead of audio.
    ASSERT_EQ(a.pool.size(), 5u);
    for (const auto& [id, audio] : a.pool) {
        const auto* other = b.pool.find(id);
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(audio->audio().channels.size(), other->audio().channels.size());
        for (std::size_t c = 0; c < audio->audio().channels.size(); ++c) {
            const auto& x = audio->audio().channels[c];
            const auto& y = other->audio().channels[c];
            ASSERT_EQ(x.size(), static_cast<std::size_t>(kL));
            // Compares bytes, which is stricter than float equality: 0.0 and -0.0 would count as
            // different.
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
        // Bar index 4 starts at 4 * 110768 = 443072; these three parts rest through the four bars
        // before it.
        EXPECT_TRUE(silent_before(ch, 443072)) << name;
        // The window is a full bar because not every part starts on the downbeat: the first snare
        // hit comes one beat, 27692 samples, later.
        EXPECT_TRUE(std::any_of(ch.begin() + 443072, ch.begin() + 443072 + 110768, [](float v) { return v != 0.0f; }))
            << name;
    }
    // Hats and pad play from the very start. Index 1 is tested because the pad's envelope is
    // exactly zero at sample 0.
    EXPECT_NE(audio_of(s, "Hats")[0][1], 0.0f);
    EXPECT_NE(audio_of(s, "Pad")[0][1], 0.0f);
    EXPECT_NE(audio_of(s, "Pad")[1][1], 0.0f);
    // Nothing sounds in the last 72000 samples of any buffer, and every value is finite and modest.
    for (const char* name : {"Kick", "Snare", "Hats", "Bass", "Pad"}) {
        for (const auto& ch : audio_of(s, name)) {
            // The last 72000 samples begin at 2682432. The longest ring-out, the final snare fill,
            // ends before that, at 2665909.
            EXPECT_TRUE(std::all_of(ch.end() - 72000, ch.end(), [](float v) { return v == 0.0f; })) << name;
            EXPECT_TRUE(std::all_of(ch.begin(), ch.end(), [](float v) {
                return std::isfinite(v) && std::abs(v) < 2.0f;
            })) << name;
        }
    }
    // The last snare fill of bar 23 is the latest sound of the drums.
    const auto& snare = audio_of(s, "Snare")[0];
    // Searching from the back finds the last non-zero sample, and rend() - last - 1 turns the
    // reverse iterator into a forward index. The expected value is bar 23, plus 3.75 beats (103845
    // samples), plus the final sample of a 14400-sample hit.
    const auto last = std::find_if(snare.rbegin(), snare.rend(), [](float v) { return v != 0.0f; });
    EXPECT_EQ(snare.rend() - last - 1, 23 * 110768 + 103845 + 14400 - 1);
}

// The song as its description gives it, computed here afresh: every hit,
// note and chord in double precision, each contribution added to a
// single-precision buffer in the song's order, the one noise generator drawn
// in that order too. Every sample of every generated buffer must match, so
// any changed gain, decay, pitch or step shows wherever it sounds.
struct Song {
    static constexpr std::int64_t beat = 27692, bar = 4 * beat, eighth = beat / 2, length = 96 * beat + 96000;
    std::vector<float> kick, snare, hats, bass, pad_l, pad_r;
    // The buffers must start at zero, since every hit and note is added to what is already there.
    Song() : kick(length), snare(length), hats(length), bass(length), pad_l(length), pad_r(length) {}
};

Song song_by_the_formulas() {
    constexpr double two_pi = 2.0 * 3.14159265358979323846;
    constexpr int chords[4][4] = {{57, 60, 64, 69}, {53, 57, 60, 65}, {48, 52, 55, 60}, {55, 59, 62, 67}};
    Song g;
    std::uint64_t state = 0x9e3779b97f4a7c15ull;
    // A xorshift step; the seed must not be zero, or the state would stay zero. The top 24 bits
    // divided by 2^24 give [0, 1), then scaled to [-1, 1). Snare and hats share this one state, so
    // one draw more, fewer or out of turn changes all the noise after it.
    const auto noise = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<double>(state >> 40) / 16777216.0 * 2.0 - 1.0;
    };
    const auto t_of = [](std::int64_t n) { return static_cast<double>(n) / 48000.0; };
    // Rounds each contribution to float before adding, so sums round step by step in a fixed
    // order. Positions outside the buffer are dropped.
    const auto put = [](std::vector<float>& b, std::int64_t at, double v) {
        if (at >= 0 && at < Song::length) b[static_cast<std::size_t>(at)] += static_cast<float>(v);
    };
    const auto at_beats = [](std::int64_t bar_start, double beats) {
        return bar_start + static_cast<std::int64_t>(beats * static_cast<double>(Song::beat));
    };

    // Within a bar the snare draws its noise before the hats, and this order has to stay. The
    // kick, bass and pad draw none, so their place does not affect the generator.
    for (int b = 0; b < 24; ++b) {
        const std::int64_t start = b * Song::bar;
        if (b >= 4) {
            // Hits may overlap and then sum: the one at beat 2.5 starts at 69230 and rings to
            // 90830, past the next start at 83076.
            for (const auto& [beats, gain] : {std::pair{0.0, 0.9}, std::pair{2.5, 0.9 * 0.8}, std::pair{3.0, 0.9 * 0.6}}) {
                double phase = 0.0;
                for (std::int64_t n = 0; n < 21600; ++n) {
                    const double t = t_of(n);
                    // The pitch falls from 158 Hz towards 48 Hz, so the phase is summed sample by
                    // sample; sin(2 * pi * f * t) with a changing f would give a different sweep.
                    phase += two_pi * (110.0 * std::exp(-28.0 * t) + 48.0) / 48000.0;
                    const double click = n < 64 ? (64.0 - static_cast<double>(n)) / 64.0 * 0.3 : 0.0;
                    put(g.kick, at_beats(start, beats) + n, (click + std::exp(-7.5 * t) * std::sin(phase)) * gain);
                }
            }
            std::vector<std::pair<double, double>> snares = {{1.0, 0.7}, {3.0, 0.7}};
            // From bar 4 on this holds for bars 7, 11, 15, 19 and 23. The fill hits are appended,
            // so they draw their noise after the two regular ones.
            if (b % 4 == 3) snares.insert(snares.end(), {{3.5, 0.35}, {3.75, 0.49}});
            for (const auto& [beats, gain] : snares) {
                double s = 0.0;
                for (std::int64_t n = 0; n < 14400; ++n) {
                    const double t = t_of(n);
                    const double w = noise();
                    // s is a one-pole low-pass of the noise, restarted for each hit; w - s below
                    // is therefore what remains above it, the bright part of the snare.
                    s += (w - s) * 0.55;
                    put(g.snare, at_beats(start, beats) + n,
                        (std::sin(1162.3892818282234 * t) * std::exp(-22.0 * t) * 0.5 + (w - s) * std::exp(-14.0 * t) * 0.8) *
                            gain);
                }
            }
        }
        for (int k = 0; k < 8; ++k) {
            // From bar 4 on the last eighth of each bar is an open hat. Its 16800 samples exceed
            // the 13846 of an eighth, so it rings 2954 samples into the next bar and adds to the
            // hit there.
            const bool open = k == 7 && b >= 4;
            const double gain = k % 2 == 0 ? 1.0 : 0.6;
            double p = 0.0;
            for (std::int64_t n = 0; n < (open ? 16800 : 2880); ++n) {
                const double w = noise();
                // The difference between successive noise values acts as a simple high-pass. p
                // restarts at zero with each hit.
                put(g.hats, start + k * Song::eighth + n, gain * (w - p) * std::exp(-(open ? 9.0 : 70.0) * t_of(n)) * 0.25);
                p = w;
            }
        }
    }

    // The bass filter state lives outside both loops and carries from one note to the next. It
    // follows the order of the notes, not time: the first note lasts 41538 samples, yet the second
    // starts at 27692 with the state left by the first one's end.
    double y = 0.0;
    for (int b = 4; b < 24; ++b) {
        const int root = chords[b % 4][0];
        for (const auto& [eighths, offset, beats] : {std::tuple{0, 0, 1.5}, std::tuple{2, 0, 0.5}, std::tuple{3, 12, 0.5},
                                                      std::tuple{5, 0, 0.5}, std::tuple{6, 7, 1.0}}) {
            const std::int64_t start = b * Song::bar + eighths * Song::eighth;
            const auto len = static_cast<std::int64_t>(beats * static_cast<double>(Song::beat));
            // Standard MIDI pitch, two octaves below the chord's root: root 57 gives note 33, and
            // 440 * 2^(-36/12) = 55 Hz. Offset 12 doubles that to 110 Hz.
            const double f = 440.0 * std::pow(2.0, (root - 24 + offset - 69) / 12.0);
            double phase = 0.0;
            for (std::int64_t n = 0; n < len && start + n < Song::length; ++n) {
                const double t = t_of(n);
                phase += f / 48000.0;
                phase -= std::floor(phase);
                // The coefficient starts at 0.14 and decays towards 0.02, so each note opens
                // bright and darkens. The input is a sawtooth from -1 to 1.
                y += (2.0 * phase - 1.0 - y) * (std::exp(-9.0 * t) * 0.12 + 0.02);
                double env = 1.0 - std::exp(-200.0 * t);
                // Linear release: the factor is 400/400 at len - 400 and 1/400 on the last sample,
                // which avoids a hard cut.
                if (n >= len - 400) env *= static_cast<double>(len - n) / 400.0;
                put(g.bass, start + n, y * env * 0.55);
            }
        }
    }

    for (int b = 0; b < 24; ++b) {
        for (int v = 0; v < 4; ++v) {
            const double f = 440.0 * std::pow(2.0, (chords[b % 4][v] + 12 - 69) / 12.0);
            // The left channel is tuned down and the right up by the same share, from 0.35% for
            // the lowest voice to 1.4% for the highest. Phases restart in every bar.
            const double d = (v + 1) * 0.0035;
            double left = v * 0.17, right = v * 0.17;
            for (std::int64_t n = 0; n < Song::bar && b * Song::bar + n < Song::length; ++n) {
                left += f * (1.0 - d) / 48000.0;
                left -= std::floor(left);
                right += f * (1.0 + d) / 48000.0;
                right -= std::floor(right);
                const double x = static_cast<double>(n) / static_cast<double>(Song::bar);
                // Rises over the first eighth of the bar and falls over the last sixth, starting
                // from exactly zero at n = 0.
                const double env = std::min(8.0 * x, 1.0) * std::min(6.0 * (1.0 - x), 1.0);
                // A triangle wave: phase 0 gives -1 and phase 0.5 gives 1. Four voices at 0.07
                // peak at 0.28 at most.
                put(g.pad_l, b * Song::bar + n, env * (1.0 - 4.0 * std::abs(left - 0.5)) * 0.07);
                put(g.pad_r, b * Song::bar + n, env * (1.0 - 4.0 * std::abs(right - 0.5)) * 0.07);
            }
        }
    }
    return g;
}

TEST(Demo, EveryGeneratedBufferFollowsTheFormulasOverItsWholeLength) {
    const model::Session& s = demo_once();
    const Song want = song_by_the_formulas();
    const std::tuple<const char*, std::size_t, const std::vector<float>*> buffers[] = {
        {"Kick", 0, &want.kick}, {"Snare", 0, &want.snare}, {"Hats", 0, &want.hats},
        {"Bass", 0, &want.bass}, {"Pad", 0, &want.pad_l},   {"Pad", 1, &want.pad_r}};
    for (const auto& [name, channel, expected] : buffers) {
        const auto& channels = audio_of(s, name);
        ASSERT_GT(channels.size(), channel) << name;
        const auto& got = channels[channel];
        ASSERT_EQ(got.size(), expected->size()) << name;
        std::size_t off = 0, first = got.size();
        for (std::size_t n = 0; n < got.size(); ++n) {
            // Mismatches are counted and the first remembered, so a wrong buffer gives one message
            // with its place instead of one per sample. The small tolerance leaves room for
            // rounding.
            if (std::abs(got[n] - (*expected)[n]) > 2e-6f) {
                if (off++ == 0) first = n;
            }
        }
        EXPECT_EQ(off, 0u) << name << " channel " << channel << ": samples off the formulas, the first at " << first
                           << " (bar " << first / Song::bar << ")";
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
        // The clips end at sample 2682432, which is 24000 samples after the 96th beat, where the
        // silent stretch of the buffers begins.
        EXPECT_EQ(clips.back().end(), kL - 72000) << name;
        // Each buffer is laid out along the song from sample 0, so a split clip has to start
        // reading at its own position to stay in time.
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
        // Note starts count in ticks from the clip's start, so the clip's own start is added
        // before comparing with its end. A note may end exactly on the clip's end.
        const std::int64_t start_tick = s.tempo.samples_to_ticks(clips[0].start, 48000);
        const std::int64_t end_tick = s.tempo.samples_to_ticks(clips[0].end(), 48000);
        for (const auto& note : seq.notes) EXPECT_LE(start_tick + note.start + note.length, end_tick) << name;
        EXPECT_EQ(named(s, name).instrument->plugin, "subtractive_synth");
    }
    EXPECT_EQ(named(s, "Verb").mixer.input, model::Route(model::Route::Bus{s.busses.at(0).id}));
    // The send slot can be empty, so this has to hold before the next line reads its level.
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
    // The loop below checks only the parameters the catalog lists; the fixed count also catches an
    // extra one, or an empty catalog entry.
    ASSERT_EQ(comp.params->size(), 11u);
    for (const auto& p : dsp::plugin_info("compressor")->params)
        EXPECT_EQ(comp.params->at(std::string(p.id)), p.default_value) << p.id;
    // An id the catalog does not know still yields an insert, with no parameters.
    EXPECT_TRUE(demo::insert("vst3:unknown").params->empty());
}

TEST(Demo, SavesAndOpensUnchanged) {
    TempDir dir;
    Engine engine(demo::demo_session());
    auto written = io::save_session(engine, dir / "Demo");
    ASSERT_TRUE(written) << written.error().message();
    EXPECT_EQ(*written, 5u);
    // Taken before the second engine opens the file. That engine starts from the default session,
    // so a match can only come from what was saved.
    const std::string text = *engine.session().to_json();
    Engine other(model::Session::make_default());
    auto missing = io::open_session(other, dir / "Demo.swexel");
    ASSERT_TRUE(missing);
    // Opening must succeed and also report nothing missing; the assertion before this only covers
    // the first.
    EXPECT_TRUE(missing->empty());
    EXPECT_EQ(*other.session().to_json(), text);
    const auto& ours = audio_of(engine.session(), "Pad");
    const auto& read = audio_of(other.session(), "Pad");
    ASSERT_EQ(ours.size(), read.size());
    // Vector equality covers both length and every sample, so the audio must survive the round
    // trip exactly, without a tolerance.
    for (std::size_t c = 0; c < ours.size(); ++c) EXPECT_TRUE(ours[c] == read[c]);
}

}  // namespace
}  // namespace quorvane::engine::test
