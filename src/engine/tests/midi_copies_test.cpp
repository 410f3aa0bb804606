// Copies of MIDI clips placed under another tempo: a MIDI clip's notes count in
// ticks from its start, so every path that places a copy (or moves a clip)
// keeps its length in ticks and repeats follow each other in ticks, while audio
// clips keep their samples.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/numeric.h"
#include "command_harness.h"
#include "editing_fixture.h"
#include "engine/engine.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

// 120 bpm (25 samples a tick at 48 kHz) up to tick 21120 (528000), then 100
// bpm (30 samples a tick).
std::int64_t at_tick(std::int64_t tick) { return tick <= 21120 ? tick * 25 : 528000 + (tick - 21120) * 30; }

// A clip as whole ticks: where it starts and how many it spans.
struct TickSpan {
    std::int64_t start = 0;
    std::int64_t ticks = 0;
    friend bool operator==(const TickSpan&, const TickSpan&) = default;
};
std::ostream& operator<<(std::ostream& os, const TickSpan& s) { return os << "{" << s.start << "+" << s.ticks << "}"; }

// The issue's session: an instrument track with a clip over bars 1 to 5 (0 to
// 384000 at 120 bpm, 15360 ticks) holding a note on every beat, an audio track
// with a clip over the same samples, and 100 bpm from 528000 on.
struct MidiCopies {
    Sheet sheet{4'000'000};
    model::TrackId audio;
    std::unique_ptr<Engine> engine;
    model::TrackId keys;
    model::ClipId clip;

    explicit MidiCopies(const char* timebase) {
        audio = sheet.track({{0, 384000}});
        engine = std::make_unique<Engine>(sheet.session);
        const auto made = run_ok(e(), "track.new", fmt::format(R"({{"kind": "instrument", "timebase": "{}"}})", timebase));
        keys = model::TrackId{made["tracks"][0].get<std::uint64_t>()};
        const auto c = run_ok(e(), "midi.new_clip", fmt::format(R"({{"track": {}, "start": 0, "length": 384000}})", keys.value));
        clip = model::ClipId{c["clip"].get<std::uint64_t>()};
        for (int k = 0; k < 16; ++k)
            run_ok(e(), "midi.note_add",
                   fmt::format(R"({{"clip": {}, "pitch": 60, "start_ticks": {}, "length_ticks": 480}})", clip.value, k * 960));
        run_ok(e(), "event.tempo", R"({"bpm": 100, "at": 528000})");
    }
    Engine& e() { return *engine; }

    const model::Playlist& playlist(model::TrackId t, std::size_t index) const {
        return *e_const().session().track(t)->playlists[index];
    }
    const Engine& e_const() const { return *engine; }
};

// The tick a position falls in (checked against `at_tick` by the callers).
std::int64_t tick_of(std::int64_t position) {
    return position <= 528000 ? position / 25 : 21120 + (position - 528000) / 30;
}

TickSpan ticks_of(const model::Clip& c) { return {tick_of(c.start), tick_of(c.end()) - tick_of(c.start)}; }

std::vector<TickSpan> midi_spans(const model::Playlist& p) {
    std::vector<TickSpan> out;
    for (const auto& c : p.clips) out.push_back(ticks_of(c));
    return out;
}

std::vector<Span> spans(const model::Playlist& p) {
    std::vector<Span> out;
    for (const auto& c : p.clips) out.push_back({c.start, c.length});
    return out;
}

struct Case {
    const char* what;
    // Commands run before the one checked: {id, params}; "{keys}", "{audio}"
    // and "{clip}" stand for the ids.
    std::vector<std::pair<const char*, const char*>> before;
    const char* id;
    const char* params;
    // Which playlist of the instrument track to look at.
    std::size_t playlist;
    std::vector<TickSpan> midi;
    std::vector<Span> audio;
    const char* answer;  // null: not checked
};

std::string fill(std::string text, const MidiCopies& f) {
    const auto put = [&](const std::string& key, std::uint64_t value) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), std::to_string(value));
    };
    put("{keys}", f.keys.value);
    put("{audio}", f.audio.value);
    put("{clip}", f.clip.value);
    return text;
}

TEST(MidiCopies, EveryPlacementKeepsTheClipsTicks) {
    const std::vector<Span> audio_once{{0, 384000}};
    // Bars 1-5 are ticks 0-15360; a copy after them starts at 384000 (tick
    // 15360) and, over the slower tempo from tick 21120, ends at tick 30720
    // (816000), not at 768000 as a copy in samples would.
    const Case cases[] = {
        {"duplicate", {}, "edit.duplicate", R"({"tracks": [{keys}, {audio}], "start": 0, "end": 384000})", 0,
         {{0, 15360}, {15360, 15360}}, {{0, 384000}, {384000, 384000}}, R"({"clips": 2})"},
        {"duplicate of the clip's second half", {}, "edit.duplicate",
         R"({"tracks": [{keys}], "start": 192000, "end": 384000})", 0, {{0, 15360}, {15360, 7680}}, audio_once, nullptr},
        {"paste at bar 9, after the slower tempo",
         {{"edit.copy", R"({"tracks": [{keys}, {audio}], "start": 0, "end": 384000})"}}, "edit.paste",
         R"({"tracks": [{keys}, {audio}], "at": 816000})", 0, {{0, 15360}, {30720, 15360}},
         {{0, 384000}, {816000, 384000}}, R"({"pasted": 2})"},
        {"repeat twice: copies start on bars 5 and 9", {}, "edit.repeat",
         R"({"count": 2, "tracks": [{keys}, {audio}], "start": 0, "end": 384000})", 0,
         {{0, 15360}, {15360, 15360}, {30720, 15360}}, {{0, 384000}, {384000, 384000}, {768000, 384000}},
         R"({"repeats": 2})"},
        {"repeat to fill bars 5 to 13 in ticks",
         {{"edit.copy", R"({"tracks": [{keys}], "start": 0, "end": 384000})"}}, "edit.paste_repeat_to_fill",
         R"({"tracks": [{keys}], "start": 384000, "end": 1276800})", 0, {{0, 15360}, {15360, 15360}, {30720, 15360}},
         audio_once, R"({"repeats": 2})"},
        {"duplicate and extend", {}, "edit.duplicate_extend", R"({"tracks": [{keys}], "start": 0, "end": 384000})", 0,
         {{0, 15360}, {15360, 15360}}, audio_once, nullptr},
        {"loop three times", {}, "clip.loop", R"({"clips": [{clip}], "count": 3})", 0,
         {{0, 15360}, {15360, 15360}, {30720, 15360}}, audio_once, R"({"loops": 2})"},
        {"merge paste onto an empty bar 9", {{"edit.copy", R"({"tracks": [{keys}], "start": 0, "end": 384000})"}},
         "edit.paste_merge_midi", R"({"tracks": [{keys}], "at": 816000})", 0, {{0, 15360}, {30720, 15360}}, audio_once,
         R"({"merged": 0, "placed": 1})"},
        {"move to bar 9", {}, "edit.move_clips", R"({"clips": [{clip}], "to": 816000})", 0, {{30720, 15360}}, audio_once,
         nullptr},
        {"copy to a duplicate playlist, in place", {}, "edit.copy_to_duplicate_playlist",
         R"({"tracks": [{keys}], "start": 0, "end": 384000})", 1, {{0, 15360}}, audio_once, nullptr},
    };
    for (const char* timebase : {"ticks", "samples"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} ({} timebase)", c.what, timebase));
            MidiCopies f(timebase);
            for (const auto& [id, params] : c.before) run_ok(f.e(), id, fill(params, f));
            const std::string params = fill(c.params, f);
            const model::Session before = deep_copy(f.e().session());
            const auto steps = f.e().undo_entries().size();
            const auto answer = run_ok(f.e(), c.id, params);
            if (c.answer != nullptr) {
                EXPECT_EQ(answer, J(c.answer));
            }
            // One undo step, which undo and redo take back and give again.
            EXPECT_EQ(f.e().undo_entries().size(), steps + 1);
            const model::Session after = deep_copy(f.e().session());
            ASSERT_TRUE(f.e().undo());
            EXPECT_TRUE(f.e().session() == before) << "undo";
            ASSERT_TRUE(f.e().redo());
            EXPECT_TRUE(f.e().session() == after) << "redo";
            const auto& keys = f.playlist(f.keys, c.playlist);
            EXPECT_EQ(midi_spans(keys), c.midi);
            for (const auto& clip : keys.clips) {
                // Whole-tick places exactly, as the tempo map gives them.
                const auto t = ticks_of(clip);
                EXPECT_EQ(clip.start, at_tick(t.start));
                EXPECT_EQ(clip.end(), at_tick(t.start + t.ticks));
                // Every note plays, where the mixer puts it, before its clip ends.
                const auto& notes = clip.content.midi()->sequence->notes;
                ASSERT_FALSE(notes.empty());
                for (const auto& n : notes)
                    EXPECT_LE(at_tick(t.start + n.start + n.length), clip.end()) << "note at tick " << n.start;
            }
            EXPECT_EQ(spans(f.playlist(f.audio, 0)), c.audio) << "audio keeps its samples";
        }
    }
}

// The commands keep the selections their rows give: duplicate moves it by the
// range's samples, paste spans the clipboard's samples from the paste point.
TEST(MidiCopies, SelectionsMoveInSamplesAsBefore) {
    MidiCopies f("ticks");
    run_ok(f.e(), "edit.select", fmt::format(R"({{"tracks": [{}], "start": 0, "end": 384000}})", f.keys.value));
    run_ok(f.e(), "edit.duplicate", "{}");
    EXPECT_EQ(f.e().session().edit.selection, (time::Range{384000, 768000}));
    run_ok(f.e(), "edit.copy", R"({"start": 0, "end": 384000})");
    run_ok(f.e(), "edit.paste", R"({"at": 816000})");
    EXPECT_EQ(f.e().session().edit.selection, (time::Range{816000, 1200000}));
    EXPECT_EQ(midi_spans(f.playlist(f.keys, 0)), (std::vector<TickSpan>{{0, 15360}, {15360, 15360}, {30720, 15360}}));
}

// At one tempo, copies of a range whose ends do not both lie on whole ticks
// land to the sample where copies in samples would, without drifting: at 44.1
// kHz a tick is 22.97 samples, 1011 is tick 44's place and 2011 no tick's.
TEST(MidiCopies, CopiesOfARangeOffTheTicksDoNotDrift) {
    model::Session s = model::Session::make_default();
    s.sample_rate.hz = 44100;
    const auto keys = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono);
    model::Clip clip = model::Clip::midi("m", 1000, midi::Sequence{});
    clip.id = model::ClipId{s.alloc_id()};
    clip.start = 1011;
    for (auto& h : s.tracks.mut_range())
        if (h->id == keys) h.mut().active_mut()->clips.push_back(clip);
    Engine e(s);
    run_ok(e, "edit.repeat", fmt::format(R"({{"count": 5, "tracks": [{}], "start": 1011, "end": 2011}})", keys.value));
    run_ok(e, "edit.duplicate", fmt::format(R"({{"tracks": [{}], "start": 1500, "end": 2500}})", keys.value));
    // The duplicate's two pieces (1500-2011 and 2011-2500) land at 2500 and 3011.
    const std::vector<Span> expected{{1011, 1000}, {2011, 489}, {2500, 511}, {3011, 489},
                                     {3500, 511},  {4011, 1000}, {5011, 1000}, {6011, 1000}};
    EXPECT_EQ(spans(*e.session().track(keys)->active()), expected);
}

}  // namespace
}  // namespace quorvane::engine::test
