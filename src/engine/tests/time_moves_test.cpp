// Edits that move clips by an amount of time move every clip by that many
// samples on either timebase, with the audio, automation and memory locations
// beside it; a MIDI clip on a track in ticks then spans its notes where it
// lands and stops at material past where it would have ended in samples.
// Copies keep their musical place on a track in ticks but never clear material
// beyond the reach the same copy has in samples. Every case runs on both
// timebases: the samples track gives the plain arithmetic the ticks track must
// not fall behind for the clips it did not aim at.
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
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

// Copies keep their musical place but stop at material past the end the same
// copy has in samples, so a neighbour keeps every note.
TEST(TimeMoves, CopiesStopAtMaterialBeyondTheirReachInSamples) {
    struct Row {
        const char* what;
        std::vector<Midi> neighbour;
        Steps before;
        std::pair<const char*, const char*> step;
        std::vector<Placed> ticks;  // the MIDI track afterwards, neighbour last
        std::vector<Placed> samples;
    };
    const Placed a{0, 384000, 16};
    // Bar 9's copy in samples is 1200000-1276800 at most; B starts at 1200000.
    const Placed b{1200000, 460800, 16};
    const Row rows[] = {
        {"merge paste before a neighbour", {{1200000, 460800, 16}},
         {{"edit.copy", R"({"tracks": [{keys}], "start": 0, "end": 384000})"}},
         {"edit.paste_merge_midi", R"({"tracks": [{keys}], "at": 816000})"},
         {a, {816000, 384000, 14}, b},
         {a, {816000, 384000, 14}, b}},
        {"paste before a neighbour", {{1200000, 460800, 16}},
         {{"edit.copy", R"({"tracks": [{keys}], "start": 0, "end": 384000})"}},
         {"edit.paste", R"({"tracks": [{keys}], "at": 816000})"},
         {a, {816000, 384000, 14}, b},
         {a, {816000, 384000, 14}, b}},
        // In samples the third copy ends at 1536000; in ticks it starts on bar
        // 13 (1276800) and stops at the neighbour.
        {"repeat three times, a neighbour just past the copies", {{1540000, 115200, 4}}, {},
         {"edit.repeat", R"({"count": 3, "tracks": [{keys}], "start": 0, "end": 384000})"},
         {a, {384000, 432000, 16}, {816000, 460800, 16}, {1276800, 263200, 10}, {1540000, 115200, 4}},
         {a, {384000, 384000, 15}, {768000, 384000, 14}, {1152000, 384000, 14}, {1540000, 115200, 4}}},
        {"repeat three times, a neighbour further on", {{1600000, 115200, 4}}, {},
         {"edit.repeat", R"({"count": 3, "tracks": [{keys}], "start": 0, "end": 384000})"},
         {a, {384000, 432000, 16}, {816000, 460800, 16}, {1276800, 323200, 12}, {1600000, 115200, 4}},
         {a, {384000, 384000, 15}, {768000, 384000, 14}, {1152000, 384000, 14}, {1600000, 115200, 4}}},
        // The seventh copy's musical place (3120000) lies past its reach in
        // samples (3072000), inside the neighbour: it is left out.
        {"repeat seven times, the last copy's place inside a neighbour", {{3100000, 115200, 4}}, {},
         {"edit.repeat", R"({"count": 7, "tracks": [{keys}], "start": 0, "end": 384000})"},
         {a, {384000, 432000, 16}, {816000, 460800, 16}, {1276800, 460800, 16}, {1737600, 460800, 16},
          {2198400, 460800, 16}, {2659200, 440800, 16}, {3100000, 115200, 4}},
         {a, {384000, 384000, 15}, {768000, 384000, 14}, {1152000, 384000, 14}, {1536000, 384000, 14},
          {1920000, 384000, 14}, {2304000, 384000, 14}, {2688000, 384000, 14}, {3100000, 115200, 4}}},
        {"loop four times, a neighbour just past the loops", {{1540000, 115200, 4}}, {},
         {"clip.loop", R"({"clips": [{A}], "count": 4})"},
         {a, {384000, 432000, 16}, {816000, 460800, 16}, {1276800, 263200, 10}, {1540000, 115200, 4}},
         {a, {384000, 384000, 15}, {768000, 384000, 14}, {1152000, 384000, 14}, {1540000, 115200, 4}}},
    };
    for (const char* timebase : {"ticks", "samples"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(fmt::format("{} ({} timebase)", row.what, timebase));
            Fixture f(timebase, row.neighbour);
            const model::Clip neighbour = f.clip(1);
            run_checked(f, row.before, row.step);
            EXPECT_EQ(placed(f.s(), clips_of(f.s(), f.keys)), f.ticks ? row.ticks : row.samples);
            const auto hit = find_clip(f.s(), f.clips[1]);
            EXPECT_TRUE(hit && *hit->second == neighbour) << "the neighbour is untouched";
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
