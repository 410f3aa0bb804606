// The demo session: identical on every build, its buffers silent and sounding
// where the song says, its clips split, notes inside their clips, inserts at
// their defaults, and it saves and opens again unchanged.
#include <gtest/gtest.h>

#include <cstring>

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
