// A clip locked against editing or against moving in time is never lost to an
// edit aimed at other material: every command that would cut, remove, merge
// into or move it answers an error naming it, changes nothing and records no
// undo step. A locked clip asked to move stays, copies of it are made as of
// any clip, and clearing a range with Shuffle still closes the gap over it.
// Every case runs with both lock kinds on both timebases.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "editing_fixture.h"
#include "engine/cmd/more_util.h"
#include "engine/edit_ops.h"
#include "engine/engine.h"
#include "files_support.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

enum class Lock { Edit, Time };

// 120 bpm up to 528000 (tick 21120), 100 bpm after. The audio track holds A
// (0+384000), the locked clip "Vox 3" (700000+200000) and B (1200000+48000);
// the MIDI track holds N (0+384000, a note a beat) and the locked clip
// "Keys 2" (700000+200000). Both tracks are in the timebase given.
struct Fixture {
    Sheet sheet{4'000'000};
    model::TrackId audio;
    model::TrackId keys;
    model::ClipId a, l, b, n, h;
    std::unique_ptr<Engine> engine;
    // A folder holding "take.wav", 240000 frames at the session's rate.
    std::string dir;

    Fixture(bool ticks, Lock lock, std::string folder = {}) : dir(std::move(folder)) {
        auto& s = sheet.session;
        EXPECT_TRUE(s.tempo.set_tempo(21120, 100.0));
        audio = sheet.track();
        keys = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono);
        for (auto& t : s.tracks.mut_range()) t.mut().ticks_timebase = ticks;
        a = sheet.audio(audio, 0, 384000);
        l = sheet.audio(audio, 700000, 200000, 700000);
        b = sheet.audio(audio, 1200000, 48000);
        std::vector<std::int64_t> beats;
        for (int k = 0; k < 16; ++k) beats.push_back(k * 960);
        n = sheet.midi(keys, 0, 384000, beats);
        h = sheet.midi(keys, 700000, 200000, {0, 960, 1920});
        for (auto [track, id, name] : {std::tuple{audio, l, "Vox 3"}, std::tuple{keys, h, "Keys 2"}})
            for (auto& c : sheet.playlist(track).clips)
                if (c.id == id) {
                    c.name = name;
                    (lock == Lock::Edit ? c.edit_locked : c.time_locked) = true;
                }
        engine = std::make_unique<Engine>(s);
    }

    const model::Session& s() const { return engine->session(); }

    std::string fill(std::string text) const {
        const std::pair<const char*, std::uint64_t> keys_of[] = {{"{audio}", audio.value}, {"{keys}", keys.value},
                                                                 {"{A}", a.value},         {"{L}", l.value},
                                                                 {"{B}", b.value},         {"{N}", n.value},
                                                                 {"{H}", h.value},         {"{source}", sheet.source.value}};
        for (const auto& [key, value] : keys_of)
            for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
                text.replace(at, std::string(key).size(), std::to_string(value));
        for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}")) text.replace(at, 5, dir);
        return text;
    }
};

std::string json_of(const model::Session& s) {
    auto text = s.to_json();
    EXPECT_TRUE(text);
    return text ? *text : std::string();
}

using Step = std::pair<const char*, const char*>;

struct Row {
    const char* what;
    std::vector<Step> before;  // set-up, run first
    Step step;                 // the command refused
    const char* locked;        // the name the refusal gives
};

// Every command that copies, moves or merges clips, aimed so that it would
// cut, remove, merge into or move a locked clip it was not asked to edit.
const Row kRefused[] = {
    {"move, the locked clip asked for too", {}, {"edit.move_clips", R"({"clips": [{A}, {L}], "by": 432000})"}, "Vox 3"},
    {"drag aimed at a place", {}, {"edit.move_clips", R"({"clips": [{A}], "to": 432000})"}, "Vox 3"},
    {"drag onto another track", {}, {"edit.move_clips", R"({"clips": [{A}], "by": 500000, "track": {keys}})"},
     "Keys 2"},
    // B lands first, past everything; only N, landing second, meets a locked clip.
    {"move whose second clip lands on the locked clip", {}, {"edit.move_clips", R"({"clips": [{B}, {N}], "by": 432000})"},
     "Keys 2"},
    {"shift", {}, {"edit.shift", R"({"clips": [{A}], "by": 432000})"}, "Vox 3"},
    {"nudge", {{"edit.select", R"({"tracks": [{audio}], "start": 0, "end": 0})"}},
     {"edit.nudge", R"({"clips": [{A}], "direction": 1, "count": 9})"}, "Vox 3"},
    {"paste", {{"edit.copy", R"({"tracks": [{audio}], "start": 0, "end": 384000})"}},
     {"edit.paste", R"({"tracks": [{audio}], "at": 600000})"}, "Vox 3"},
    {"Shuffle paste moving the locked clip",
     {{"edit.copy", R"({"tracks": [{audio}], "start": 0, "end": 96000})"}, {"edit.mode", R"({"mode": "shuffle"})"}},
     {"edit.paste", R"({"tracks": [{audio}], "at": 400000})"}, "Vox 3"},
    {"Shuffle paste splitting the locked clip",
     {{"edit.copy", R"({"tracks": [{audio}], "start": 0, "end": 96000})"}, {"edit.mode", R"({"mode": "shuffle"})"}},
     {"edit.paste", R"({"tracks": [{audio}], "at": 800000})"}, "Vox 3"},
    // The clipboard starts with a gap, so its copy lands past the locked clip:
    // only the shift, splitting it at the paste point, touches it.
    {"Shuffle paste of a clipboard starting with a gap, splitting the locked clip",
     {{"edit.copy", R"({"tracks": [{audio}], "start": 1100000, "end": 1248000})"},
      {"edit.mode", R"({"mode": "shuffle"})"}},
     {"edit.paste", R"({"tracks": [{audio}], "at": 800000})"}, "Vox 3"},
    {"duplicate", {}, {"edit.duplicate", R"({"tracks": [{audio}], "start": 300000, "end": 650000})"}, "Vox 3"},
    {"repeat", {}, {"edit.repeat", R"({"tracks": [{audio}], "start": 0, "end": 384000, "count": 3})"}, "Vox 3"},
    {"loop", {}, {"clip.loop", R"({"clips": [{A}], "count": 3})"}, "Vox 3"},
    {"duplicate and extend", {}, {"edit.duplicate_extend", R"({"tracks": [{audio}], "start": 0, "end": 384000})"},
     "Vox 3"},
    {"repeat to fill", {{"edit.copy", R"({"tracks": [{audio}], "start": 0, "end": 384000})"}},
     {"edit.paste_repeat_to_fill", R"({"tracks": [{audio}], "start": 384000, "end": 1100000})"}, "Vox 3"},
    {"merge MIDI into a locked host", {{"edit.copy", R"({"tracks": [{keys}], "start": 0, "end": 96000})"}},
     {"edit.paste_merge_midi", R"({"tracks": [{keys}], "at": 750000})"}, "Keys 2"},
    {"merge MIDI placing a copy over a locked clip",
     {{"edit.copy", R"({"tracks": [{keys}], "start": 0, "end": 384000})"}},
     {"edit.paste_merge_midi", R"({"tracks": [{keys}], "at": 600000})"}, "Keys 2"},
    {"space clips", {}, {"edit.space_clips", R"({"clips": [{A}, {B}], "gap": 400000})"}, "Vox 3"},
    {"new MIDI clip", {}, {"midi.new_clip", R"({"track": {keys}, "start": 600000, "end": 800000})"}, "Keys 2"},
    {"place an audio file", {}, {"clip.place_source", R"({"source": {source}, "track": {audio}, "at": 600000})"},
     "Vox 3"},
    {"import an audio file at a place on a track", {},
     {"file.import_audio", R"({"path": "{dir}/take.wav", "track": {audio}, "at": 600000})"}, "Vox 3"},

    {"promote a playlist",
     {{"track.playlist_duplicate", R"({"track": {audio}})"},
      {"track.playlist_select", R"({"track": {audio}, "index": 0})"}},
     {"track.playlist_promote", R"({"track": {audio}, "playlist": 1, "start": 0, "end": 800000})"}, "Vox 3"},
    {"copy to the target playlist",
     {{"track.playlist_duplicate", R"({"track": {audio}})"},
      {"track.playlist_select", R"({"track": {audio}, "index": 0})"},
      {"track.designate_target_playlist", R"({"track": {audio}, "index": 1})"}},
     {"edit.copy_to_target_playlist", R"({"tracks": [{audio}], "start": 0, "end": 800000})"}, "Vox 3"},
};

// A folder with "take.wav": 240000 frames of a sine at 48 kHz.
struct TakeFolder {
    TempDir temp;
    TakeFolder() { write_wav(temp.path() / "take.wav", sine(1, 240000, 48000)); }
    std::string path() const { return temp.path().string(); }
};

TEST(LockedClipEdits, EditsThatWouldLoseALockedClipAreRefusedAndChangeNothing) {
    const TakeFolder files;
    for (const bool ticks : {true, false}) {
        for (const Lock lock : {Lock::Edit, Lock::Time}) {
            for (const Row& row : kRefused) {
                SCOPED_TRACE(fmt::format("{} ({} lock, {} timebase)", row.what, lock == Lock::Edit ? "edit" : "time",
                                         ticks ? "ticks" : "samples"));
                Fixture f(ticks, lock, files.path());
                for (const auto& [id, params] : row.before) run_ok(*f.engine, id, f.fill(params));
                const std::string was = json_of(f.s());
                const auto steps = f.engine->undo_entries().size();
                auto r = f.engine->execute(row.step.first, J(f.fill(row.step.second).c_str()));
                if (r)
                    ADD_FAILURE() << "succeeded: " << r->dump();
                else
                    EXPECT_EQ(r.error().message(), fmt::format("Clip \"{}\" is locked", row.locked));
                EXPECT_EQ(json_of(f.s()), was) << "the session changed";
                EXPECT_EQ(f.engine->undo_entries().size(), steps) << "an undo step was recorded";
            }
        }
    }
}

// What the locks give the locked clip itself stays: asked to move, it stays
// and the others move; copied, it is copied; Shuffle clearing before it moves
// it as before. Each is one undo step.
TEST(LockedClipEdits, WhatLocksGiveTheLockedClipItselfStays) {
    for (const bool ticks : {true, false}) {
        for (const Lock lock : {Lock::Edit, Lock::Time}) {
            SCOPED_TRACE(fmt::format("{} lock, {} timebase", lock == Lock::Edit ? "edit" : "time",
                                     ticks ? "ticks" : "samples"));
            {
                Fixture f(ticks, lock);
                const model::Clip locked = clip_in(f.s(), f.l);
                const auto answer = run_ok(*f.engine, "edit.move_clips", f.fill(R"({"clips": [{A}, {L}], "by": 48000})"));
                EXPECT_EQ(answer["moved"], 1);
                EXPECT_EQ(clip_in(f.s(), f.a).start, 48000);
                EXPECT_TRUE(clip_in(f.s(), f.l) == locked);
                EXPECT_EQ(f.engine->undo_entries().size(), 1u);
            }
            {
                // A move that ends just before the locked clip is not refused.
                Fixture f(ticks, lock);
                const auto answer = run_ok(*f.engine, "edit.shift", f.fill(R"({"clips": [{A}], "by": 316000})"));
                EXPECT_EQ(answer["moved"], 1);
                EXPECT_EQ(clip_in(f.s(), f.a).end(), 700000);
            }
            {
                Fixture f(ticks, lock);
                const model::Clip locked = clip_in(f.s(), f.l);
                run_ok(*f.engine, "edit.duplicate", f.fill(R"({"tracks": [{audio}], "start": 700000, "end": 900000})"));
                EXPECT_TRUE(clip_in(f.s(), f.l) == locked);
                const auto& clips = clips_of(f.s(), f.audio);
                const auto copy = std::find_if(clips.begin(), clips.end(),
                                               [&](const model::Clip& c) { return c.start == 900000; });
                ASSERT_NE(copy, clips.end());
                EXPECT_EQ(copy->name, "Vox 3");
                EXPECT_TRUE(edit::is_locked(*copy)) << "a copy keeps the lock";
            }
            {
                // The duplicated playlist holds the locked clip's own copy,
                // which the copied range then lies over.
                Fixture f(ticks, lock);
                run_ok(*f.engine, "edit.copy_to_duplicate_playlist",
                       f.fill(R"({"tracks": [{audio}], "start": 600000, "end": 1000000})"));
                EXPECT_EQ(f.s().track(f.audio)->playlists.size(), 2u);
            }
            {
                Fixture f(ticks, lock);
                run_ok(*f.engine, "edit.mode", R"({"mode": "shuffle"})");
                run_ok(*f.engine, "edit.clear", f.fill(R"({"tracks": [{audio}], "start": 0, "end": 384000})"));
                EXPECT_EQ(clip_in(f.s(), f.l).start, 316000) << "Shuffle closes the gap over a locked clip";
            }
        }
    }
}

// An import aimed at a place on a track lands as a placed clip does: beside a
// locked clip it is made, over one it is refused, and a clip group laid on
// the tracks from there likewise. On new tracks nothing is in the way.
TEST(LockedClipEdits, ImportsAtAPlaceOnATrackLandAsPlacedClipsDo) {
    const TakeFolder files;
    for (const Lock lock : {Lock::Edit, Lock::Time}) {
        SCOPED_TRACE(lock == Lock::Edit ? "edit lock" : "time lock");
        {
            Fixture f(false, lock, files.path());
            const model::Clip locked = clip_in(f.s(), f.l);
            const auto answer = run_ok(*f.engine, "file.import_audio",
                                       f.fill(R"({"path": "{dir}/take.wav", "track": {audio}, "at": 460000})"));
            const auto made = model::ClipId{answer["imported"][0]["clip"].get<std::uint64_t>()};
            EXPECT_EQ(clip_in(f.s(), made).start, 460000);
            EXPECT_EQ(clip_in(f.s(), made).end(), 700000);
            EXPECT_TRUE(clip_in(f.s(), f.l) == locked);
            EXPECT_EQ(f.engine->undo_entries().size(), 1u);
        }
        {
            // The group: the file imported on a track of its own, its clip
            // written as a clip group, then laid on the audio track.
            Fixture f(false, lock, files.path());
            const auto answer = run_ok(*f.engine, "file.import_audio", f.fill(R"({"path": "{dir}/take.wav"})"));
            const auto clip = answer["imported"][0]["clip"].get<std::uint64_t>();
            run_ok(*f.engine, "file.export_clip_groups",
                   f.fill(fmt::format(R"({{"path": "{{dir}}/take.swgrp", "clips": [{}]}})", clip)));
            const std::string was = json_of(f.s());
            const auto steps = f.engine->undo_entries().size();
            auto r = f.engine->execute("file.import_clip_groups",
                                       J(f.fill(R"({"path": "{dir}/take.swgrp", "tracks": [{audio}], "at": 600000})").c_str()));
            ASSERT_FALSE(r) << r->dump();
            EXPECT_EQ(r.error().message(), "Clip \"Vox 3\" is locked");
            EXPECT_EQ(json_of(f.s()), was);
            EXPECT_EQ(f.engine->undo_entries().size(), steps);
            const model::Clip locked = clip_in(f.s(), f.l);
            const auto laid = run_ok(*f.engine, "file.import_clip_groups",
                                     f.fill(R"({"path": "{dir}/take.swgrp", "tracks": [{audio}], "at": 460000})"));
            ASSERT_EQ(laid["clips"].size(), 1u);
            EXPECT_EQ(clip_in(f.s(), model::ClipId{laid["clips"][0].get<std::uint64_t>()}).end(), 700000);
            EXPECT_TRUE(clip_in(f.s(), f.l) == locked);
            // On a track of its own the group goes anywhere.
            run_ok(*f.engine, "file.import_clip_groups", f.fill(R"({"path": "{dir}/take.swgrp", "at": 600000})"));
            EXPECT_TRUE(clip_in(f.s(), f.l) == locked);
        }
    }
}

// The drag outline asks the same question the move does.
TEST(LockedClipEdits, LandingsNameTheLockedClipTheMoveRefusesFor) {
    Fixture f(true, Lock::Edit);
    const model::ClipId moving[] = {f.a, f.l};
    const auto onto = edit::landings(f.s(), moving, 432000, std::nullopt);
    ASSERT_EQ(onto.size(), 1u) << "the locked clip does not move";
    const auto locked = edit::locked_by(f.s(), onto);
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->id, f.l);
    EXPECT_EQ(edit::refused(*locked).message(), "Clip \"Vox 3\" is locked");
    const auto clear = edit::landings(f.s(), moving, 48000, std::nullopt);
    EXPECT_FALSE(edit::locked_by(f.s(), clear));
    // Every landing is asked about, not the first alone: B lands clear, N on
    // the locked clip of the other track.
    const model::ClipId two[] = {f.b, f.n};
    const auto second = edit::landings(f.s(), two, 432000, std::nullopt);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_FALSE(edit::locked_under(f.s(), second[0].onto, second[0].clip.start, second[0].clip.end()));
    const auto by_second = edit::locked_by(f.s(), second);
    ASSERT_TRUE(by_second);
    EXPECT_EQ(by_second->id, f.h);
    EXPECT_EQ(by_second->track, f.keys);
    // A clip without a name is named by its id.
    EXPECT_EQ(edit::refused(edit::LockedClip{f.audio, model::ClipId{42}, ""}).message(), "Clip 42 is locked");
}

// A clip replaced by its processed version (stretched, compressed to a range,
// rendered) lands as a moved clip does: never over a locked clip.
TEST(LockedClipEdits, AReplacementThatWouldCutALockedClipIsRefused) {
    for (const Lock lock : {Lock::Edit, Lock::Time}) {
        Fixture f(false, lock);
        model::Session s = f.s();
        model::Clip longer = clip_in(s, f.a);
        longer.length = 800000;  // past the locked clip's start
        const model::Session before = s;
        const auto replaced = cmd::more_util::replace_clip(s, f.audio, f.a, longer);
        ASSERT_FALSE(replaced);
        EXPECT_EQ(replaced.error().message(), "Clip \"Vox 3\" is locked");
        // Checked before anything changes: the clip to be replaced is still there.
        EXPECT_EQ(json_of(s), json_of(before));
        longer.length = 700000;  // up to it
        ASSERT_TRUE(cmd::more_util::replace_clip(s, f.audio, f.a, longer));
        EXPECT_EQ(clip_in(s, f.a).end(), 700000);
        EXPECT_TRUE(clip_in(s, f.l) == clip_in(before, f.l));
    }
}

}  // namespace
}  // namespace quorvane::engine::test
