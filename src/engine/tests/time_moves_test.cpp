// Edits that move clips by an amount of time move every clip by that many
// samples on either timebase, with the audio, automation and memory locations
// beside it; a MIDI clip on a track in ticks then spans its notes where it
// lands and stops at material past where it would have ended in samples, and a
// locked clip is such material. Copies on a track in ticks do in ticks what
// copies in samples do: each starts on its musical place, replaces what lies
// under its bars and touches nothing past them. Every case runs on both
// timebases: the samples track gives the plain arithmetic.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "command_harness.h"
#include "editing_fixture.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "fixture.h"
#include "midi_placement.h"

namespace quorvane::engine::test {
namespace {

struct Midi {
    std::int64_t start = 0;
    std::int64_t length = 0;
    int beats = 0;  // a note on each beat (480 ticks long)
};

// 120 bpm up to 528000 (tick 21120, bar 6 beat 3), 100 bpm after: a beat is
// 24000 samples before, 28800 after. A MIDI track in the timebase given holds
// clip A over bars 1-5 (0-384000, 16 notes) and the clips given; an audio track
// in samples holds one clip at 816000 (bar 9).
struct Fixture {
    Sheet sheet{4'000'000};
    model::TrackId keys;
    model::TrackId audio;
    std::vector<model::ClipId> clips;  // A first, then the ones given: "{A}", "{B}" … in parameters
    model::ClipId audio_clip;
    std::unique_ptr<Engine> engine;
    bool ticks = false;

    Fixture(const char* timebase, const std::vector<Midi>& more) : ticks(std::string(timebase) == "ticks") {
        auto& s = sheet.session;
        EXPECT_TRUE(s.tempo.set_tempo(21120, 100.0));
        keys = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono);
        for (auto& h : s.tracks.mut_range())
            if (h->id == keys) h.mut().ticks_timebase = ticks;
        std::vector<Midi> all{{0, 384000, 16}};
        all.insert(all.end(), more.begin(), more.end());
        for (const auto& m : all) {
            std::vector<std::int64_t> at;
            for (int k = 0; k < m.beats; ++k) at.push_back(k * 960);
            clips.push_back(sheet.midi(keys, m.start, m.length, at));
        }
        audio = sheet.track();
        audio_clip = sheet.audio(audio, 816000, 115200);
        engine = std::make_unique<Engine>(s);
    }
    Engine& e() { return *engine; }
    const model::Session& s() const { return engine->session(); }
    const model::Clip& clip(std::size_t i) const { return clip_in(s(), clips.at(i)); }

    std::string fill(std::string text) const {
        const auto put = [&](const std::string& key, std::uint64_t value) {
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
                text.replace(at, key.size(), std::to_string(value));
        };
        put("{keys}", keys.value);
        put("{audio}", audio.value);
        for (std::size_t i = 0; i < clips.size(); ++i) put(fmt::format("{{{}}}", char('A' + i)), clips[i].value);
        return text;
    }
};

using Steps = std::vector<std::pair<const char*, const char*>>;

// Runs the set-up, then the step checked: one undo step whose undo gives back
// the session exactly. Answers the step's answer.
json::Value run_checked(Fixture& f, const Steps& before, const std::pair<const char*, const char*>& step) {
    for (const auto& [id, params] : before) run_ok(f.e(), id, f.fill(params));
    const model::Session was = deep_copy(f.s());
    const auto steps = f.e().undo_entries().size();
    const json::Value answer = run_ok(f.e(), step.first, f.fill(step.second));
    EXPECT_EQ(f.e().undo_entries().size(), steps + 1);
    const model::Session after = deep_copy(f.s());
    EXPECT_TRUE(f.e().undo());
    EXPECT_TRUE(f.s() == was) << "undo";
    EXPECT_TRUE(f.e().redo());
    EXPECT_TRUE(f.s() == after) << "redo";
    return answer;
}

// Clips A and B (bar 9, 4 notes) move 48000 later; C (16 notes) follows B at
// 979200. Every command moves both by 48000 samples, so B ends on C, which
// stays whole, as on a track in samples. By A's ticks B would move 57600 (960
// ticks at 100 bpm) and cut into C.
TEST(TimeMoves, GroupMovesMoveEveryClipByTheAmount) {
    struct Row {
        const char* what;
        Steps before;
        std::pair<const char*, const char*> step;
        std::optional<std::int64_t> by;  // the answer's "by"
    };
    const Row rows[] = {
        {"shift", {}, {"edit.shift", R"({"clips": [{A}, {B}], "by": 48000})"}, {}},
        {"drag (move clips)", {}, {"edit.move_clips", R"({"clips": [{A}, {B}], "by": 48000})"}, 48000},
        {"drag aimed at a place", {}, {"edit.move_clips", R"({"clips": [{A}, {B}], "to": 48000})"}, 48000},
        {"nudge a second", {{"edit.select", R"({"tracks": [{keys}], "start": 0, "end": 0})"}},
         {"edit.nudge", R"({"clips": [{A}, {B}], "direction": 1})"}, 48000},
    };
    for (const char* timebase : {"ticks", "samples"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(fmt::format("{} ({} timebase)", row.what, timebase));
            Fixture f(timebase, {{816000, 115200, 4}, {979200, 460800, 16}});
            const model::Clip d = f.clip(2);
            // The drag outline draws what the move will do.
            const model::ClipId moving[] = {f.clips[0], f.clips[1]};
            const auto landing = edit::landings(f.s(), moving, 48000, std::nullopt);
            const json::Value answer = run_checked(f, row.before, row.step);
            EXPECT_EQ(placed(f.s(), clips_of(f.s(), f.keys)),
                      (std::vector<Placed>{{48000, 384000, 16}, {864000, 115200, 4}, {979200, 460800, 16}}));
            EXPECT_TRUE(f.clip(2) == d) << "the neighbour is untouched";
            if (row.by) {
                EXPECT_EQ(answer["by"], *row.by);
            }
            ASSERT_EQ(landing.size(), 2u);
            for (const auto& l : landing) {
                EXPECT_EQ(l.onto, f.keys);
                EXPECT_TRUE(l.clip == clip_in(f.s(), l.clip.id)) << "outline and move agree";
            }
        }
    }
}

// A MIDI clip moved with another into the slower tempo spans its notes but
// stops at a clip it would not have reached in samples; the other moves by the
// same samples.
TEST(TimeMoves, AMovedMidiClipStopsAtWhatItDidNotReachInSamples) {
    for (const char* timebase : {"ticks", "samples"}) {
        SCOPED_TRACE(timebase);
        // A moves 432000 (to bar 5 beat 3): in ticks it would span to 873600,
        // in samples it ends at 816000, before B.
        Fixture f(timebase, {{840000, 115200, 4}, {1400000, 115200, 4}});
        const model::Clip b = f.clip(1);
        run_checked(f, {}, {"edit.shift", R"({"clips": [{A}, {C}], "by": 432000})"});
        EXPECT_EQ(placed(f.s(), clips_of(f.s(), f.keys)),
                  (std::vector<Placed>{f.ticks ? Placed{432000, 408000, 15} : Placed{432000, 384000, 14},
                                       {840000, 115200, 4},
                                       {1832000, 115200, 4}}));
        EXPECT_TRUE(f.clip(1) == b);
    }
}

// A locked clip among the clips asked to move stays, whole and under its own
// id, and the clips that move stop at it as at any material that stays; the
// drag outline draws the same. A moves 432000 (to bar 5 beat 3): in samples it
// ends at 816000, where the locked clip begins.
TEST(TimeMoves, ALockedClipAmongTheMovedStaysWhole) {
    struct Row {
        const char* what;
        const char* lock;
        std::pair<const char*, const char*> step;
    };
    const Row rows[] = {
        {"shift, edit lock", "clip.edit_lock", {"edit.shift", R"({"clips": [{A}, {B}], "by": 432000})"}},
        {"move clips, edit lock", "clip.edit_lock", {"edit.move_clips", R"({"clips": [{A}, {B}], "by": 432000})"}},
        {"shift, time lock", "clip.time_lock", {"edit.shift", R"({"clips": [{A}, {B}], "by": 432000})"}},
        {"nudge, edit lock", "clip.edit_lock", {"edit.nudge", R"({"clips": [{A}, {B}], "count": 9})"}},
    };
    for (const char* timebase : {"ticks", "samples"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(fmt::format("{} ({} timebase)", row.what, timebase));
            Fixture f(timebase, {{816000, 460800, 16}});
            run_ok(f.e(), row.lock, f.fill(R"({"clips": [{B}]})"));
            // Nudge by 9 steps of 48000: 432000.
            run_ok(f.e(), "edit.select", f.fill(R"({"tracks": [{keys}], "start": 0, "end": 0})"));
            const model::Clip locked = f.clip(1);
            const model::ClipId moving[] = {f.clips[0], f.clips[1]};
            const auto landing = edit::landings(f.s(), moving, 432000, std::nullopt);
            run_checked(f, {}, row.step);
            EXPECT_EQ(placed(f.s(), clips_of(f.s(), f.keys)),
                      (std::vector<Placed>{{432000, 384000, 14}, {816000, 460800, 16}}));
            const auto hit = find_clip(f.s(), f.clips[1]);
            EXPECT_TRUE(hit && *hit->second == locked) << "the locked clip is untouched";
            ASSERT_EQ(landing.size(), 1u) << "the outline draws only the clip that moves";
            EXPECT_TRUE(landing[0].clip == f.clip(0)) << "outline and move agree";
        }
    }
}

// Inserted or cut time, inserted silence and the shuffles move everything
// after the point by the same samples: the MIDI clip at bar 9 stays with the
// audio clip, the automation point and the memory location beside it.
TEST(TimeMoves, TimeEditsKeepWhatSatTogetherTogether) {
    struct Row {
        const char* what;
        Steps before;
        std::pair<const char*, const char*> step;
        std::int64_t to;  // where everything at 816000 lands
        bool marker;      // the memory location moves too
        bool automation = true;
    };
    const Row rows[] = {
        {"insert time", {}, {"event.insert_time", R"({"start": 0, "length": 432000})"}, 1248000, true},
        {"cut time takes it back",
         {{"event.insert_time", R"({"start": 0, "length": 432000})"}},
         {"event.cut_time", R"({"start": 0, "end": 432000})"}, 816000, true},
        {"cut time", {}, {"event.cut_time", R"({"start": 0, "end": 48000})"}, 768000, true},
        {"insert silence", {}, {"edit.insert_silence", R"({"tracks": [{keys}, {audio}], "start": 0, "end": 432000})"},
         1248000, false},
        {"Shuffle clear", {{"edit.mode", R"({"mode": "shuffle"})"}},
         {"edit.clear", R"({"tracks": [{keys}, {audio}], "start": 0, "end": 48000})"}, 768000, false, false},
        {"Shuffle cut", {{"edit.mode", R"({"mode": "shuffle"})"}},
         {"edit.cut", R"({"tracks": [{keys}, {audio}], "start": 0, "end": 48000})"}, 768000, false},
        {"Shuffle paste",
         {{"edit.mode", R"({"mode": "shuffle"})"}, {"edit.copy", R"({"tracks": [{keys}, {audio}], "start": 0, "end": 48000})"}},
         {"edit.paste", R"({"tracks": [{keys}, {audio}], "at": 0})"}, 864000, false, false},
    };
    for (const char* timebase : {"ticks", "samples"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(fmt::format("{} ({} timebase)", row.what, timebase));
            Fixture f(timebase, {{816000, 115200, 4}, {979200, 460800, 16}});
            run_ok(f.e(), "markers.add", R"({"at": 816000})");
            run_ok(f.e(), "automation.set_point",
                   f.fill(R"({"track": {keys}, "param": "volume", "at": 816000, "value": 0.5})"));
            run_checked(f, row.before, row.step);
            const model::Clip& c = f.clip(1);
            EXPECT_EQ((Placed{c.start, c.length, sounding(f.s(), c)}), (Placed{row.to, 115200, 4}));
            EXPECT_EQ(clip_in(f.s(), f.audio_clip).start, row.to) << "the audio clip beside it";
            const model::Clip& d = f.clip(2);
            EXPECT_EQ((Placed{d.start, d.length, sounding(f.s(), d)}), (Placed{row.to + 163200, 460800, 16}));
            std::vector<std::int64_t> points;
            for (const auto& lane : f.s().track(f.keys)->automation)
                for (const auto& p : *lane.points) points.push_back(p.at);
            EXPECT_EQ(points, std::vector<std::int64_t>{row.automation ? row.to : 816000}) << "the automation point";
            ASSERT_EQ(f.s().markers.size(), 1u);
            EXPECT_EQ(f.s().markers[0].start, row.marker ? row.to : 816000) << "the memory location";
        }
    }
}

// Copies on a track in ticks start on their musical place and replace what
// lies under their bars, as copies in samples replace what lies under their
// samples; material past the last copy's bars stays whole. A merging paste's
// copy without a host is placed as a paste places it; only a host it
// lengthens never runs into the clip that follows.
TEST(TimeMoves, CopiesReplaceWhatLiesUnderTheirBarsAndNothingPast) {
    struct Row {
        const char* what;
        std::vector<Midi> neighbour;
        Steps before;
        std::pair<const char*, const char*> step;
        std::vector<Placed> ticks;  // the MIDI track afterwards
        std::vector<Placed> samples;
    };
    const Placed a{0, 384000, 16};
    // Bar 9's copy in samples is 816000-1200000; B starts at 1200000.
    const Placed b{1200000, 460800, 16};
    const std::vector<Placed> three_copies{a, {384000, 432000, 16}, {816000, 460800, 16}, {1276800, 460800, 16}};
    const std::vector<Placed> three_in_samples{a, {384000, 384000, 15}, {768000, 384000, 14}, {1152000, 384000, 14}};
    const auto with = [](std::vector<Placed> list, Placed more) {
        list.push_back(more);
        return list;
    };
    const Row rows[] = {
        // No host at bar 9: the copy lands on bars 9-13 as a paste's does.
        {"merge paste before a neighbour", {{1200000, 460800, 16}},
         {{"edit.copy", R"({"tracks": [{keys}], "start": 0, "end": 384000})"}},
         {"edit.paste_merge_midi", R"({"tracks": [{keys}], "at": 816000})"},
         {a, {816000, 460800, 16}, {1276800, 384000, 13}},
         {a, {816000, 384000, 14}, b}},
        // Bars 9-13 end at 1276800: the neighbour keeps what lies past them,
        // 13 of its notes.
        {"paste before a neighbour", {{1200000, 460800, 16}},
         {{"edit.copy", R"({"tracks": [{keys}], "start": 0, "end": 384000})"}},
         {"edit.paste", R"({"tracks": [{keys}], "at": 816000})"},
         {a, {816000, 460800, 16}, {1276800, 384000, 13}},
         {a, {816000, 384000, 14}, b}},
        {"repeat three times over a neighbour", {{1540000, 115200, 4}}, {},
         {"edit.repeat", R"({"count": 3, "tracks": [{keys}], "start": 0, "end": 384000})"},
         three_copies,
         with(three_in_samples, {1540000, 115200, 4})},
        {"loop four times over a neighbour", {{1540000, 115200, 4}}, {},
         {"clip.loop", R"({"clips": [{A}], "count": 4})"},
         three_copies,
         with(three_in_samples, {1540000, 115200, 4})},
        {"repeat seven times, a neighbour under the sixth and seventh", {{3100000, 115200, 4}}, {},
         {"edit.repeat", R"({"count": 7, "tracks": [{keys}], "start": 0, "end": 384000})"},
         {a, {384000, 432000, 16}, {816000, 460800, 16}, {1276800, 460800, 16}, {1737600, 460800, 16},
          {2198400, 460800, 16}, {2659200, 460800, 16}, {3120000, 460800, 16}},
         {a, {384000, 384000, 15}, {768000, 384000, 14}, {1152000, 384000, 14}, {1536000, 384000, 14},
          {1920000, 384000, 14}, {2304000, 384000, 14}, {2688000, 384000, 14}, {3100000, 115200, 4}}},
        // Bar 17 begins at 1737600, where the third copy's bars end.
        {"repeat three times, a neighbour on the bar after", {{1737600, 115200, 4}}, {},
         {"edit.repeat", R"({"count": 3, "tracks": [{keys}], "start": 0, "end": 384000})"},
         with(three_copies, {1737600, 115200, 4}),
         with(three_in_samples, {1737600, 115200, 4})},
    };
    for (const char* timebase : {"ticks", "samples"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(fmt::format("{} ({} timebase)", row.what, timebase));
            Fixture f(timebase, row.neighbour);
            const model::Clip neighbour = f.clip(1);
            run_checked(f, row.before, row.step);
            const auto& want = f.ticks ? row.ticks : row.samples;
            EXPECT_EQ(placed(f.s(), clips_of(f.s(), f.keys)), want);
            // What stays of the neighbour where its start is left is the
            // neighbour itself.
            if (want.back().start == neighbour.start) {
                const auto hit = find_clip(f.s(), f.clips[1]);
                EXPECT_TRUE(hit && *hit->second == neighbour) << "the neighbour is untouched";
            }
        }
    }
}

// Several clips copied onto a clip: every copy lands whole on its musical
// place and replaces what lay under it; no piece of the old clip stays between
// the copies. Four clips between bars 5 and 9 (4 notes each), D over bars 9-13.
TEST(TimeMoves, CopiesOfSeveralClipsOntoAClipLeaveNoPieces) {
    struct Row {
        const char* what;
        Steps before;
        std::pair<const char*, const char*> step;
    };
    const char* range = R"({"tracks": [{keys}], "start": 384000, "end": 816000})";
    const Row rows[] = {
        {"Ctrl+D", {{"edit.select", range}}, {"edit.duplicate", "{}"}},
        {"repeat once", {}, {"edit.repeat", R"({"count": 1, "tracks": [{keys}], "start": 384000, "end": 816000})"}},
        {"duplicate and extend", {{"edit.select", range}}, {"edit.duplicate_extend", "{}"}},
        {"paste at bar 9", {{"edit.copy", range}}, {"edit.paste", R"({"tracks": [{keys}], "at": 816000})"}},
    };
    const std::vector<Midi> four{
        {384000, 96000, 4}, {480000, 105600, 4}, {585600, 115200, 4}, {700800, 115200, 4}, {816000, 460800, 16}};
    for (const char* timebase : {"ticks", "samples"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(fmt::format("{} ({} timebase)", row.what, timebase));
            Fixture f(timebase, four);
            std::vector<Placed> want;
            for (std::size_t i = 0; i < 5; ++i) {  // A and the four, D left out
                const model::Clip& c = f.clip(i);
                want.push_back({c.start, c.length, sounding(f.s(), c)});
            }
            if (f.ticks) {
                // Bars 9-13 are 816000-1276800 at 100 bpm: 115200 samples a bar.
                for (const std::int64_t at : {816000, 931200, 1046400, 1161600}) want.push_back({at, 115200, 4});
            } else {
                want.insert(want.end(), {{816000, 96000, 4}, {912000, 105600, 4}, {1017600, 115200, 4},
                                         {1132800, 115200, 4}, {1248000, 28800, 1}});
            }
            run_checked(f, row.before, row.step);
            EXPECT_EQ(placed(f.s(), clips_of(f.s(), f.keys)), want);
        }
    }
}

// Audio copies on a track in ticks: each starts on its musical place, keeps its
// samples and is cut where its bars end. Audio clip 0-384000 (bars 1-5 at 120
// bpm), 150 bpm from 528000 (tick 21120): bars 9, 13 and 17 begin at 720000,
// 1027200 and 1334400, 307200 samples apart. A clip on bar 17 stays whole.
TEST(TimeMoves, AudioCopiesEndWhereTheirBarsEnd) {
    struct Row {
        const char* what;
        Steps before;
        std::vector<std::pair<const char*, const char*>> steps;
    };
    const char* range = R"({"tracks": [{audio}], "start": 0, "end": 384000})";
    const Row rows[] = {
        {"repeat three times", {}, {{"edit.repeat", R"({"count": 3, "tracks": [{audio}], "start": 0, "end": 384000})"}}},
        {"loop four times", {}, {{"clip.loop", R"({"clips": [{A}], "count": 4})"}}},
        {"Ctrl+D three times", {{"edit.select", range}},
         {{"edit.duplicate", "{}"}, {"edit.duplicate", "{}"}, {"edit.duplicate", "{}"}}},
        {"duplicate and extend twice", {{"edit.select", range}},
         {{"edit.duplicate_extend", "{}"}, {"edit.duplicate_extend", "{}"}}},
        {"repeat to fill bars 5-17", {{"edit.copy", range}},
         {{"edit.paste_repeat_to_fill", R"({"tracks": [{audio}], "start": 384000, "end": 1334400})"}}},
        {"paste on bars 5, 9 and 13", {{"edit.copy", range}},
         {{"edit.paste", R"({"tracks": [{audio}], "at": 384000})"},
          {"edit.paste", R"({"tracks": [{audio}], "at": 720000})"},
          {"edit.paste", R"({"tracks": [{audio}], "at": 1027200})"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Sheet sheet{4'000'000};
        auto& s = sheet.session;
        ASSERT_TRUE(s.tempo.set_tempo(21120, 150.0));
        const auto audio = sheet.track();
        for (auto& h : s.tracks.mut_range())
            if (h->id == audio) h.mut().ticks_timebase = true;
        const auto a = sheet.audio(audio, 0, 384000);
        const auto later = sheet.audio(audio, 1334400, 96000, 500000);
        const model::Clip bar_17 = sheet.playlist(audio).clips.back();
        Engine e(s);
        const auto fill = [&](std::string text) {
            for (const auto& [key, value] : {std::pair{std::string("{audio}"), audio.value}, {"{A}", a.value}})
                for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
                    text.replace(at, key.size(), std::to_string(value));
            return text;
        };
        for (const auto& [id, params] : row.before) run_ok(e, id, fill(params));
        for (const auto& [id, params] : row.steps) {
            const auto steps = e.undo_entries().size();
            run_ok(e, id, fill(params));
            EXPECT_EQ(e.undo_entries().size(), steps + 1);
        }
        EXPECT_EQ(spans(e.session(), audio),
                  (std::vector<Span>{{0, 384000}, {384000, 336000}, {720000, 307200}, {1027200, 307200}, {1334400, 96000}}));
        const auto hit = find_clip(e.session(), later);
        EXPECT_TRUE(hit && *hit->second == bar_17) << "the clip on bar 17 is untouched";
        // Every copy plays the source from where the clip did.
        for (const auto& c : clips_of(e.session(), audio)) {
            if (c.id != later) {
                EXPECT_EQ(c.content.audio()->offset, 0);
            }
        }
    }
}

// A Shuffle paste on tracks in ticks: what follows moves on every pasted track
// by the largest extent any track's copies take, and no copy cuts it. Audio
// clips 0+192000, 384000+96000 and 816000+200000 on two tracks, one in ticks,
// one in samples; 0-480000 copied (bars 1-6, ticks 0-19200) and pasted on bar
// 9: in ticks the copies reach bar 14 beat 1 (1392000), 576000 samples on.
TEST(TimeMoves, AShufflePasteMovesWhatFollowsPastEveryCopy) {
    for (const bool both_ticks : {false, true}) {
        SCOPED_TRACE(both_ticks ? "both in ticks" : "one in ticks, one in samples");
        Sheet sheet{4'000'000};
        auto& s = sheet.session;
        ASSERT_TRUE(s.tempo.set_tempo(21120, 100.0));
        const std::vector<Span> clips{{0, 192000}, {384000, 96000}, {816000, 200000}};
        const auto ticks = sheet.track(clips);
        const auto samples = sheet.track(clips);
        for (auto& h : s.tracks.mut_range())
            if (h->id == ticks || (both_ticks && h->id == samples)) h.mut().ticks_timebase = true;
        const model::Clip third = sheet.playlist(ticks).clips.back();
        Engine e(s);
        const std::string tracks = fmt::format(R"("tracks": [{}, {}])", ticks.value, samples.value);
        run_ok(e, "edit.mode", R"({"mode": "shuffle"})");
        run_ok(e, "edit.copy", fmt::format(R"({{{}, "start": 0, "end": 480000}})", tracks));
        const model::Session was = deep_copy(e.session());
        run_ok(e, "edit.paste", fmt::format(R"({{{}, "at": 816000}})", tracks));
        const std::vector<Span> in_ticks{{0, 192000}, {384000, 96000}, {816000, 192000}, {1276800, 96000},
                                         {1392000, 200000}};
        EXPECT_EQ(spans(e.session(), ticks), in_ticks);
        EXPECT_EQ(spans(e.session(), samples),
                  both_ticks ? in_ticks
                             : (std::vector<Span>{{0, 192000}, {384000, 96000}, {816000, 192000}, {1200000, 96000},
                                                  {1392000, 200000}}));
        model::Clip moved = third;
        moved.start = 1392000;
        EXPECT_TRUE(clip_in(e.session(), third.id) == moved) << "the clip moved aside stays whole";
        ASSERT_TRUE(e.undo());
        EXPECT_TRUE(e.session() == was);
    }
}

// The rule's promise: a copy on tracks in ticks gives, in bars and beats, the
// clips the same copy gives with the tempo change taken out. Both sessions
// hold the same clips laid out by ticks: MIDI A over bars 1-5 (a note a beat),
// a MIDI neighbour at tick 40000 (10 notes) and one on bar 17, an audio clip
// over bars 1-5; one session has a tempo change at tick 21120 (bar 6 beat 3),
// the other none. Audio keeps its samples, so its end is compared only where
// the tempo is faster and the copies are cut at their bars.
TEST(TimeMoves, CopiesInTicksGiveTheSameBarsWhateverTheTempo) {
    struct Laid {
        Sheet sheet{8'000'000};
        model::TrackId keys;
        model::TrackId audio;
        model::ClipId a;
        model::ClipId a_audio;
        std::unique_ptr<Engine> engine;

        explicit Laid(std::optional<double> bpm) {
            auto& s = sheet.session;
            if (bpm) {
                EXPECT_TRUE(s.tempo.set_tempo(21120, *bpm));
            }
            keys = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono);
            audio = sheet.track();
            for (auto& h : s.tracks.mut_range()) h.mut().ticks_timebase = true;
            const auto notes = [](int n) {
                std::vector<std::int64_t> at;
                for (int k = 0; k < n; ++k) at.push_back(k * 960);
                return at;
            };
            a = sheet.midi(keys, at(0), at(15360), notes(16));
            sheet.midi(keys, at(40000), at(49600) - at(40000), notes(10));
            sheet.midi(keys, at(61440), at(65280) - at(61440), notes(4));
            a_audio = sheet.audio(audio, 0, at(15360));
            engine = std::make_unique<Engine>(s);
        }
        std::int64_t at(std::int64_t tick) const {
            return base::saturating_round(sheet.session.tempo.ticks_to_samples(tick, 48000));
        }
        std::int64_t tick(std::int64_t position) const {
            return engine->session().tempo.samples_to_ticks(position, 48000);
        }
        // "{t:N}" stands for tick N's place, "{keys}", "{audio}", "{A}" and
        // "{A_audio}" for the ids.
        std::string fill(std::string text) const {
            for (auto open = text.find("{t:"); open != std::string::npos; open = text.find("{t:")) {
                const auto close = text.find('}', open);
                const auto t = std::stoll(text.substr(open + 3, close - open - 3));
                text.replace(open, close - open + 1, std::to_string(at(t)));
            }
            const std::pair<std::string, std::uint64_t> ids[] = {
                {"{keys}", keys.value}, {"{audio}", audio.value}, {"{A_audio}", a_audio.value}, {"{A}", a.value}};
            for (const auto& [key, value] : ids)
                for (auto i = text.find(key); i != std::string::npos; i = text.find(key))
                    text.replace(i, key.size(), std::to_string(value));
            return text;
        }
        // Every clip in ticks: start, end (audio's only when `audio_end`), notes.
        std::vector<std::string> bars(bool audio_end) const {
            std::vector<std::string> out;
            for (const auto t : {keys, audio})
                for (const auto& c : clips_of(engine->session(), t)) {
                    std::string line = fmt::format("{} {}..", t == keys ? "midi" : "audio", tick(c.start));
                    if (c.content.midi() != nullptr) {
                        line += fmt::format("{} notes {} sounding {}", tick(c.end()),
                                            fmt::join(note_starts(c), ","), sounding(engine->session(), c));
                    } else {
                        if (audio_end) line += std::to_string(tick(c.end()));
                        line += fmt::format(" offset {}", c.content.audio()->offset);
                    }
                    out.push_back(line);
                }
            return out;
        }
    };
    using Steps = std::vector<std::pair<const char*, const char*>>;
    struct Row {
        const char* what;
        Steps steps;
    };
    const char* bars_1_5 = R"({"tracks": [{keys}, {audio}], "start": 0, "end": {t:15360}})";
    const Row rows[] = {
        {"paste on bar 9", {{"edit.copy", bars_1_5}, {"edit.paste", R"({"tracks": [{keys}, {audio}], "at": {t:30720}})"}}},
        {"Ctrl+D three times",
         {{"edit.select", bars_1_5}, {"edit.duplicate", "{}"}, {"edit.duplicate", "{}"}, {"edit.duplicate", "{}"}}},
        {"repeat three times", {{"edit.repeat", R"({"count": 3, "tracks": [{keys}, {audio}], "start": 0, "end": {t:15360}})"}}},
        {"duplicate and extend twice", {{"edit.select", bars_1_5}, {"edit.duplicate_extend", "{}"}, {"edit.duplicate_extend", "{}"}}},
        {"loop four times", {{"clip.loop", R"({"clips": [{A}, {A_audio}], "count": 4})"}}},
        {"repeat to fill bars 5-15",
         {{"edit.copy", bars_1_5}, {"edit.paste_repeat_to_fill", R"({"tracks": [{keys}, {audio}], "start": {t:15360}, "end": {t:53760}})"}}},
        {"repeat a range off the bar lines twice",
         {{"edit.repeat", R"({"count": 2, "tracks": [{keys}, {audio}], "start": {t:1000}, "end": {t:21000}})"}}},
    };
    for (const double bpm : {100.0, 150.0}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(fmt::format("{} ({} bpm from bar 6 beat 3)", row.what, bpm));
            Laid changed(bpm);
            Laid steady(std::nullopt);
            for (Laid* s : {&changed, &steady})
                for (const auto& [id, params] : row.steps) run_ok(*s->engine, id, s->fill(params));
            EXPECT_EQ(changed.bars(bpm > 120.0), steady.bars(bpm > 120.0));
        }
    }
}

// A Video track in ticks: moving its clips and setting the picture's start
// move them alike, by samples.
TEST(TimeMoves, VideoClipsInTicksMoveAsThePicturesStart) {
    const auto make = [] {
        model::Session s = model::Session::make_default();
        EXPECT_TRUE(s.tempo.set_tempo(21120, 100.0));
        const auto video = s.add_track(model::TrackKind::Video, model::ChannelFormat::Mono);
        for (auto& h : s.tracks.mut_range()) {
            if (h->id != video) continue;
            h.mut().ticks_timebase = true;
            for (const std::int64_t start : {std::int64_t{0}, std::int64_t{816000}}) {
                model::Clip c;
                c.id = model::ClipId{s.alloc_id()};
                c.start = start;
                c.length = 96000;
                c.content = model::VideoContent{};
                h.mut().active_mut()->clips.push_back(c);
            }
        }
        return std::pair{s, video};
    };
    auto [shifted_session, video] = make();
    Engine shifted(shifted_session);
    const auto& list = clips_of(shifted.session(), video);
    run_ok(shifted, "edit.shift",
           fmt::format(R"({{"clips": [{}, {}], "by": 48000}})", list[0].id.value, list[1].id.value));
    Engine offset(make().first);
    run_ok(offset, "video.offset", R"({"at": 48000})");
    EXPECT_EQ(spans(shifted.session(), video), (std::vector<Span>{{48000, 96000}, {864000, 96000}}));
    EXPECT_EQ(spans(offset.session(), video), spans(shifted.session(), video));
}

}  // namespace
}  // namespace quorvane::engine::test
