// Clips placed or moved where the tempo differs: on a track in ticks every
// command counts in ticks (a MIDI clip spans its notes' ticks, audio keeps its
// samples, copies made together stay together); on a track in samples every
// command counts in samples.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_harness.h"
#include "editing_fixture.h"
#include "engine/engine.h"
#include "fixture.h"
#include "midi_placement.h"

namespace quorvane::engine::test {
namespace {

// An instrument track with a clip over bars 1 to 5 (0 to 384000 at 120 bpm,
// 15360 ticks) holding a note on every beat, an audio track with a clip over
// the same samples, both in the timebase given, and 100 bpm from 528000 on.
struct MidiCopies {
    Sheet sheet{4'000'000};
    model::TrackId audio;
    std::unique_ptr<Engine> engine;
    model::TrackId keys;
    model::ClipId clip;

    explicit MidiCopies(const char* timebase) {
        audio = sheet.track({{0, 384000}});
        for (auto& h : sheet.session.tracks.mut_range())
            if (h->id == audio) h.mut().ticks_timebase = std::string(timebase) == "ticks";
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
        return *engine->session().track(t)->playlists[index];
    }
};

std::vector<Span> spans(const model::Playlist& p) {
    std::vector<Span> out;
    for (const auto& c : p.clips) out.push_back({c.start, c.length});
    return out;
}

std::string fill(std::string text, const MidiCopies& f) {
    const auto put = [&](const std::string& key, std::uint64_t value) {
        for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
            text.replace(at, key.size(), std::to_string(value));
    };
    put("{keys}", f.keys.value);
    put("{audio}", f.audio.value);
    put("{clip}", f.clip.value);
    const auto& clips = f.playlist(f.keys, 0).clips;
    if (clips.size() > 1) put("{second}", clips[1].id.value);
    return text;
}

using Steps = std::vector<std::pair<const char*, const char*>>;

// What one timebase gives: the instrument track's clips, the audio track's, and
// the edit selection when the row checks it.
struct Outcome {
    std::vector<Placed> keys;
    std::vector<Span> audio;
    std::optional<time::Range> selection;
};

struct Row {
    const char* what;
    Steps before;  // set-up, not checked; "{keys}", "{audio}" and "{clip}" stand for the ids
    Steps steps;   // the commands checked, one undo step each
    Outcome ticks;
    Outcome samples;
};

// Bars 1-5 are ticks 0-15360 (0-384000); 100 bpm from tick 21120 (528000), 30
// samples a tick. A clip's 16 notes sound while their ticks fit: a copy in
// samples of 384000 at 384000 holds 13760 ticks (15 notes), at 768000 or later
// 12800 (14 notes).
TEST(MidiCopies, EveryCommandPlacesByTheTracksTimebase) {
    const Placed a{0, 384000, 16};
    const std::vector<Span> audio_once{{0, 384000}};
    const char* both_0_384000 = R"({"tracks": [{keys}, {audio}], "start": 0, "end": 384000})";
    const char* keys_0_384000 = R"({"tracks": [{keys}], "start": 0, "end": 384000})";
    const Row rows[] = {
        {"duplicate", {}, {{"edit.duplicate", both_0_384000}},
         {{a, {384000, 432000, 16}}, {{0, 384000}, {384000, 384000}}, {}},
         {{a, {384000, 384000, 15}}, {{0, 384000}, {384000, 384000}}, {}}},
        // The selection lands on each copy, so each copy is copied whole and
        // starts on a bar line (bars 5, 9 and 13 in ticks).
        {"Ctrl+D three times",
         {{"edit.select", both_0_384000}},
         {{"edit.duplicate", "{}"}, {"edit.duplicate", "{}"}, {"edit.duplicate", "{}"}},
         {{a, {384000, 432000, 16}, {816000, 460800, 16}, {1276800, 460800, 16}},
          {{0, 384000}, {384000, 384000}, {816000, 384000}, {1276800, 384000}},
          time::Range{1276800, 1737600}},
         {{a, {384000, 384000, 15}, {768000, 384000, 14}, {1152000, 384000, 14}},
          {{0, 384000}, {384000, 384000}, {768000, 384000}, {1152000, 384000}},
          time::Range{1152000, 1536000}}},
        {"paste at bar 9, after the slower tempo",
         {{"edit.copy", both_0_384000}},
         {{"edit.paste", R"({"tracks": [{keys}, {audio}], "at": 816000})"}},
         {{a, {816000, 460800, 16}}, {{0, 384000}, {816000, 384000}}, time::Range{816000, 1276800}},
         {{a, {816000, 384000, 14}}, {{0, 384000}, {816000, 384000}}, time::Range{816000, 1200000}}},
        {"paste at bar 9, then Ctrl+D of what was pasted",
         {{"edit.copy", both_0_384000}, {"edit.select", R"({"tracks": [{keys}, {audio}], "start": 0, "end": 0})"}},
         {{"edit.paste", R"({"tracks": [{keys}, {audio}], "at": 816000})"}, {"edit.duplicate", "{}"}},
         {{a, {816000, 460800, 16}, {1276800, 460800, 16}}, {{0, 384000}, {816000, 384000}, {1276800, 384000}},
          time::Range{1276800, 1737600}},
         {{a, {816000, 384000, 14}, {1200000, 384000, 14}}, {{0, 384000}, {816000, 384000}, {1200000, 384000}},
          time::Range{1200000, 1584000}}},
        // Copies made together stay together: the drum loop lands with the bass.
        {"repeat twice on two tracks", {}, {{"edit.repeat", R"({"count": 2, "tracks": [{keys}, {audio}], "start": 0, "end": 384000})"}},
         {{a, {384000, 432000, 16}, {816000, 460800, 16}}, {{0, 384000}, {384000, 384000}, {816000, 384000}}, {}},
         {{a, {384000, 384000, 15}, {768000, 384000, 14}}, {{0, 384000}, {384000, 384000}, {768000, 384000}}, {}}},
        {"repeat to fill bars 5 to 13", {{"edit.copy", keys_0_384000}},
         {{"edit.paste_repeat_to_fill", R"({"tracks": [{keys}], "start": 384000, "end": 1276800})"}},
         {{a, {384000, 432000, 16}, {816000, 460800, 16}}, audio_once, {}},
         {{a, {384000, 384000, 15}, {768000, 384000, 14}, {1152000, 124800, 5}}, audio_once, {}}},
        {"duplicate and extend twice", {{"edit.select", keys_0_384000}},
         {{"edit.duplicate_extend", "{}"}, {"edit.duplicate_extend", "{}"}},
         {{a, {384000, 432000, 16}, {816000, 460800, 16}, {1276800, 460800, 16}}, audio_once, time::Range{0, 1737600}},
         {{a, {384000, 384000, 15}, {768000, 384000, 14}, {1152000, 384000, 14}}, audio_once, time::Range{0, 1536000}}},
        {"loop three times", {}, {{"clip.loop", R"({"clips": [{clip}], "count": 3})"}},
         {{a, {384000, 432000, 16}, {816000, 460800, 16}}, audio_once, {}},
         {{a, {384000, 384000, 15}, {768000, 384000, 14}}, audio_once, {}}},
        {"merge paste onto an empty bar 9", {{"edit.copy", keys_0_384000}},
         {{"edit.paste_merge_midi", R"({"tracks": [{keys}], "at": 816000})"}},
         {{a, {816000, 460800, 16}}, audio_once, {}},
         {{a, {816000, 384000, 14}}, audio_once, {}}},
        // The same move of 432000 by every command that moves clips.
        {"shift", {}, {{"edit.shift", R"({"clips": [{clip}], "by": 432000})"}},
         {{{432000, 441600, 16}}, audio_once, {}},
         {{{432000, 384000, 14}}, audio_once, {}}},
        {"Shuffle paste before the clip", {{"edit.mode", R"({"mode": "shuffle"})"}, {"edit.copy", R"({"tracks": [{keys}], "start": 0, "end": 432000})"}},
         {{"edit.paste", R"({"tracks": [{keys}], "at": 0})"}},
         {{a, {432000, 441600, 16}}, audio_once, {}},
         {{a, {432000, 384000, 14}}, audio_once, {}}},
        {"insert silence", {}, {{"edit.insert_silence", R"({"tracks": [{keys}], "start": 0, "end": 432000})"}},
         {{{432000, 441600, 16}}, audio_once, {}},
         {{{432000, 384000, 14}}, audio_once, {}}},
        {"insert time", {}, {{"event.insert_time", R"({"start": 0, "length": 432000})"}},
         {{{432000, 441600, 16}}, {{432000, 384000}}, {}},
         {{{432000, 384000, 14}}, {{432000, 384000}}, {}}},
        {"cut time takes it back", {{"event.insert_time", R"({"start": 0, "length": 432000})"}},
         {{"event.cut_time", R"({"start": 0, "end": 432000})"}},
         {{a}, audio_once, {}},
         {{a}, audio_once, {}}},
        {"Shuffle clear takes it back",
         {{"edit.mode", R"({"mode": "shuffle"})"}, {"edit.insert_silence", R"({"tracks": [{keys}], "start": 0, "end": 432000})"}},
         {{"edit.clear", R"({"tracks": [{keys}], "start": 0, "end": 432000})"}},
         {{a}, audio_once, {}},
         {{a}, audio_once, {}}},
        // The second clip, a copy on bar 13, is spaced to the first one's end.
        {"space clips",
         {{"edit.copy", keys_0_384000}, {"edit.paste", R"({"tracks": [{keys}], "at": 1200000})"}},
         {{"edit.space_clips", R"({"clips": [{clip}, {second}]})"}},
         {{a, {384000, 432000, 16}}, audio_once, {}},
         {{a, {384000, 384000, 15}}, audio_once, {}}},
        {"move to bar 9", {}, {{"edit.move_clips", R"({"clips": [{clip}], "to": 816000})"}},
         {{{816000, 460800, 16}}, audio_once, {}},
         {{{816000, 384000, 14}}, audio_once, {}}},
        // Tempo changes move with the song start; clips in ticks move along.
        {"move song start", {}, {{"event.move_song_start", R"({"to": 432000})"}},
         {{{432000, 384000, 16}}, {{432000, 384000}}, {}},
         {{a}, audio_once, {}}},
    };
    for (const char* timebase : {"ticks", "samples"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(fmt::format("{} ({} timebase)", row.what, timebase));
            MidiCopies f(timebase);
            for (const auto& [id, params] : row.before) run_ok(f.e(), id, fill(params, f));
            for (const auto& [id, params] : row.steps) {
                const model::Session before = deep_copy(f.e().session());
                const auto steps = f.e().undo_entries().size();
                run_ok(f.e(), id, fill(params, f));
                // One undo step, which undo and redo take back and give again.
                EXPECT_EQ(f.e().undo_entries().size(), steps + 1);
                const model::Session after = deep_copy(f.e().session());
                ASSERT_TRUE(f.e().undo());
                EXPECT_TRUE(f.e().session() == before) << "undo";
                ASSERT_TRUE(f.e().redo());
                EXPECT_TRUE(f.e().session() == after) << "redo";
            }
            const Outcome& want = std::string(timebase) == "ticks" ? row.ticks : row.samples;
            EXPECT_EQ(placed(f.e().session(), f.playlist(f.keys, 0).clips), want.keys);
            EXPECT_EQ(spans(f.playlist(f.audio, 0)), want.audio);
            if (want.selection) {
                EXPECT_EQ(f.e().session().edit.selection, *want.selection);
            }
        }
    }
}

// Snap to Next puts the clip's end on the next clip's start and leaves that
// clip whole: in ticks the clip keeps spanning its notes, so it moves by the
// ticks between its end and the neighbour; in samples by the samples.
TEST(MidiCopies, SnapToNextMeetsTheNeighbourAndKeepsItsNotes) {
    for (const char* timebase : {"ticks", "samples"}) {
        SCOPED_TRACE(timebase);
        MidiCopies f(timebase);
        run_ok(f.e(), "edit.copy", fill(R"({"tracks": [{keys}], "start": 0, "end": 384000})", f));
        run_ok(f.e(), "edit.paste", fill(R"({"tracks": [{keys}], "at": 1200000})", f));
        const auto neighbour = f.playlist(f.keys, 0).clips.back();
        run_ok(f.e(), "edit.snap_next", fill(R"({"clips": [{clip}]})", f));
        const auto& p = f.playlist(f.keys, 0);
        ASSERT_EQ(p.clips.size(), 2u);
        EXPECT_EQ(p.clips[0].end(), 1200000) << "the clip ends where the next begins";
        EXPECT_TRUE(p.clips[1] == neighbour) << "the next clip is untouched";
        const bool ticks = std::string(timebase) == "ticks";
        EXPECT_EQ(placed(f.e().session(), p.clips),
                  (std::vector<Placed>{ticks ? Placed{739200, 460800, 16} : Placed{816000, 384000, 14},
                                       ticks ? Placed{1200000, 460800, 16} : Placed{1200000, 384000, 14}}));
    }
}

// A move whose clip would grow over a clip it did not reach in samples stops
// there: the other clip keeps every note.
TEST(MidiCopies, AMovedClipNeverClearsWhatItDidNotReachInSamples) {
    MidiCopies f("ticks");
    run_ok(f.e(), "edit.copy", fill(R"({"tracks": [{keys}], "start": 0, "end": 384000})", f));
    run_ok(f.e(), "edit.paste", fill(R"({"tracks": [{keys}], "at": 840000})", f));
    const auto other = f.playlist(f.keys, 0).clips.back();
    // In samples the clip would span 432000-816000; in ticks it reaches 873600.
    run_ok(f.e(), "edit.shift", fill(R"({"clips": [{clip}], "by": 432000})", f));
    const auto& p = f.playlist(f.keys, 0);
    ASSERT_EQ(p.clips.size(), 2u);
    EXPECT_EQ((Span{p.clips[0].start, p.clips[0].length}), (Span{432000, 408000}));
    EXPECT_TRUE(p.clips[1] == other);
}

// Automation copied with the clips lands with them: in ticks on a track in
// ticks, in samples on one in samples.
TEST(MidiCopies, AutomationLandsWithItsCopies) {
    for (const char* timebase : {"ticks", "samples"}) {
        SCOPED_TRACE(timebase);
        MidiCopies f(timebase);
        run_ok(f.e(), "automation.set_point", fill(R"({"track": {keys}, "param": "volume", "at": 192000, "value": 0.5})", f));
        run_ok(f.e(), "edit.duplicate", fill(R"({"tracks": [{keys}], "start": 0, "end": 384000})", f));
        std::vector<std::int64_t> at;
        for (const auto& lane : f.e().session().track(f.keys)->automation)
            for (const auto& point : *lane.points) at.push_back(point.at);
        // Tick 7680 of the copy at bar 5: tick 23040, 585600.
        EXPECT_EQ(at, (std::vector<std::int64_t>{192000, std::string(timebase) == "ticks" ? 585600 : 576000}));
    }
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
