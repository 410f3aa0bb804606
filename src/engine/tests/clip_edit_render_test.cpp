// Move, mute, consolidate, strip and insert silence, copy to a new playlist.
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_harness.h"
#include "editing_fixture.h"
#include "engine/renders/render.h"
#include "fixture.h"
#include "render_fakes.h"

namespace quorvane::engine::test {
namespace {

// These tests check range and clip edits, renders included, by comparing clip spans, answers, undo
// steps and refusals. A test first fills the sheet with tracks and clips, then calls open, which
// builds the engine from that session and plugs in the fake mix. Renders take their audio from the
// mix timeline, keyed by track id, and the mix logs the clip ranges it was asked for. Commands
// then run through the shared harness, and the results are read from the engine's session.
struct ClipEdits : ::testing::Test {
    Sheet sheet;
    std::shared_ptr<FakeMix> mix = std::make_shared<FakeMix>();
    std::unique_ptr<Engine> engine;

    // Call it once the sheet is filled and before any use of engine, which is null until then. The
    // mix is shared with the engine, so a test can still set samples and read the render log
    // afterwards.
    void open() {
        engine = std::make_unique<Engine>(sheet.session);
        engine->services.mix = mix;
    }
    std::vector<Span> on(model::TrackId t) const { return spans(engine->session(), t); }
};

// Every command of this family is one undo step whose undo gives back the very
// snapshot from before.
TEST_F(ClipEdits, EachCommandIsOneUndoStep) {
    const auto t = sheet.track();
    const auto a = sheet.audio(t, 0, 48000, 100);
    // The two clips touch at 48000 and the last argument runs on as well, 100 + 48000 = 48100,
    // which gives heal a seam to join.
    sheet.audio(t, 48000, 48000, 48100);
    // Puts grid lines such as 4800 and 9600 inside the range, so separating on the grid has cuts
    // to make.
    sheet.session.edit.grid = time::GridValue::Samples{4800};
    open();
    auto& line = mix->timeline[t.value];
    line.assign(96000, 0.0f);
    // A burst between stretches of silence serves two cases: it has an onset for the transient
    // search and leaves silence to strip.
    for (std::size_t i = 30000; i < 40000; ++i) line[i] = (i % 7) * 0.1f;
    const auto range = fmt::format(R"("track": {}, "start": 1000, "end": 60000)", t.value);
    const std::pair<const char*, std::string> cases[] = {
        {"edit.heal", fmt::format("{{{}}}", range)},
        {"edit.separate_on_grid", fmt::format("{{{}}}", range)},
        {"edit.separate_at_transients", fmt::format("{{{}}}", range)},
        {"edit.trim_to_file_boundaries", fmt::format(R"({{"clip": {}}})", a.value)},
        {"edit.trim_to_fill_selection", fmt::format(R"({{"clip": {}, "start": 0, "end": 100000}})", a.value)},
        {"edit.mute_clips", fmt::format(R"({{"clip": {}}})", a.value)},
        {"edit.strip_silence", fmt::format("{{{}}}", range)},
    };
    for (const auto& [id, params] : cases) {
        expect_one_undo_step(*engine, id, params);
        // The helper leaves the command applied, so this undo gives the next case the same
        // starting session.
        engine->undo();
    }
}

TEST_F(ClipEdits, MoveClipsByOffsetToPositionAndOntoTheGrid) {
    const auto t = sheet.track();
    const auto a = sheet.audio(t, 5000, 100);
    const auto b = sheet.audio(t, 1000, 100);
    open();
    const auto ids = fmt::format("[{}, {}]", a.value, b.value);
    // The target applies to the earliest clip, not the first one listed: 48000 - 1000 = 47000. The
    // other clip moves by the same amount, from 5000 to 52000.
    EXPECT_EQ(run_ok(*engine, "edit.move_clips", fmt::format(R"({{"clips": {}, "to": 48000}})", ids)),
              J(R"({"moved": 2, "by": 47000})"));
    EXPECT_EQ(on(t), (std::vector<Span>{{48000, 100}, {52000, 100}}));
    EXPECT_EQ(engine->session().edit.selected_clips, (std::vector<model::ClipId>{a, b})) << "in the order given";

    EXPECT_EQ(run_ok(*engine, "edit.move_clips", fmt::format(R"({{"clips": {}, "by": -1000}})", ids)),
              J(R"({"moved": 2, "by": -1000})"));

    // One bar at 120 bpm in 4/4 is 96000 samples; 100000 snaps back to the bar line.
    auto& e = edit_mut(engine->session_mut());
    e.edit_mode = model::EditMode::Grid;
    e.grid = time::GridValue::Note{time::NoteValue::Bar};
    // The clips now start at 47000 and 51000. Snapping the earlier one to 96000 moves both by
    // 49000, so the later one lands on 100000 and their spacing is kept.
    EXPECT_EQ(run_ok(*engine, "edit.move_clips", fmt::format(R"({{"clips": {}, "to": 100000}})", ids)),
              J(R"({"moved": 2, "by": 49000})"));
    EXPECT_EQ(on(t).front().start, 96000);
    expect_one_undo_step(*engine, "edit.move_clips", fmt::format(R"({{"clip": {}, "by": 10}})", b.value));

    // A track name that matches nothing refuses the whole move; the clips are not moved along
    // their own track instead.
    for (const auto& c : std::vector<Refusal>{
             {"edit.move_clips", R"({"clips": []})", "bad parameters for `edit.move_clips`: no clips"},
             {"edit.move_clips", fmt::format(R"({{"clips": {}, "track": "Nowhere"}})", ids),
              "bad parameters for `edit.move_clips`: no track named `Nowhere`"},
         })
        expect_refusal_changes_nothing(*engine, c);
}

TEST_F(ClipEdits, MuteMutesAMixedSetAndTogglesAUniformOne) {
    const auto t = sheet.track();
    const auto a = sheet.audio(t, 0, 100);
    const auto b = sheet.audio(t, 200, 100);
    // Muting one of the two makes the set mixed, so the first call must mute both.
    sheet.playlist(t).clips[0].muted = true;
    open();
    // Id 777 belongs to no clip and is neither counted nor treated as unmuted. Otherwise the
    // second call would see a mixed set and mute again. The edit lock command differs here: it
    // counts an unknown id as unlocked.
    const auto params = fmt::format(R"({{"clips": [{}, {}, 777]}})", a.value, b.value);
    EXPECT_EQ(run_ok(*engine, "edit.mute_clips", params), J(R"({"muted": true, "clips": 2})"));
    EXPECT_TRUE(clip_in(engine->session(), a).muted && clip_in(engine->session(), b).muted);
    EXPECT_EQ(run_ok(*engine, "edit.mute_clips", params), J(R"({"muted": false, "clips": 2})"));
    EXPECT_FALSE(clip_in(engine->session(), a).muted || clip_in(engine->session(), b).muted);
}

TEST_F(ClipEdits, ConsolidateRendersTheLimitedRangeIntoOneClip) {
    const auto t = sheet.track({{0, 100000}, {150000, 50000}});
    // The MIDI track is passed along with the audio track, yet just one source is added below.
    const auto midi_track = sheet.session.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono);
    open();
    mix->timeline[t.value].assign(200000, 0.25f);
    const std::size_t sources = engine->session().sources->size();
    expect_one_undo_step(*engine, "edit.consolidate",
                         fmt::format(R"({{"tracks": [{}, {}], "start": 0, "end": 500000}})", t.value, midi_track.value));
    // Content ends at 200000 and one second more is allowed, so the requested end of 500000 is cut
    // to 248000.
    EXPECT_EQ(mix->clip_renders.back(), (std::pair<std::int64_t, std::int64_t>{0, 248000}));
    ASSERT_EQ(on(t), (std::vector<Span>{{0, 248000}}));
    const auto& clip = clips_of(engine->session(), t)[0];
    const auto& source = engine->session().sources->back();
    EXPECT_EQ(engine->session().sources->size(), sources + 1);
    EXPECT_EQ(clip.name, "Audio 1_consolidated");
    EXPECT_EQ(clip.content.audio()->source, source.id);
    // The new source holds just the rendered range, so the clip reads it from its first frame.
    EXPECT_EQ(clip.content.audio()->offset, 0);
    EXPECT_EQ(source.frames, 248000u);
    EXPECT_EQ(source.name, "Audio 1_consolidated");

    // Brings back the two original clips, which the next ranges are measured against.
    engine->undo();
    // The range becomes 0 to 1000. The first clip is cut at 1000, and its remaining 99000 samples
    // stay as a clip of their own.
    EXPECT_EQ(run_ok(*engine, "edit.consolidate", fmt::format(R"({{"track": {}, "start": -500, "end": 1000}})", t.value)),
              J(R"({"consolidated": 1})"));
    EXPECT_EQ(on(t), (std::vector<Span>{{0, 1000}, {1000, 99000}, {150000, 50000}})) << "a negative start counts from 0";
    const auto steps = engine->undo_entries().size();
    // The start sits exactly on the limit of 200000 + 48000, so nothing is left to render. The
    // command still succeeds.
    EXPECT_EQ(run_ok(*engine, "edit.consolidate",
                     fmt::format(R"({{"track": {}, "start": 248000, "end": 300000}})", t.value)),
              J(R"({"consolidated": 0})"))
        << "past the content end plus one second";
    EXPECT_EQ(engine->undo_entries().size(), steps) << "nothing made, nothing to undo";

    // A range with equal ends is refused outright, unlike a range past the content, which is
    // accepted and makes nothing.
    for (const auto& c : std::vector<Refusal>{
             {"edit.consolidate", fmt::format(R"({{"track": {}, "start": 10, "end": 10}})", t.value),
              "bad parameters for `edit.consolidate`: selection is empty"},
         })
        expect_refusal_changes_nothing(*engine, c);
}

TEST_F(ClipEdits, StripSilenceKeepsThePaddedBurst) {
    const auto t = sheet.track({{0, 144000}});
    const auto quiet = sheet.track({{0, 48000}});
    open();
    // Samples are set for the first track alone. The second has none and has to be treated as
    // silent.
    auto& line = mix->timeline[t.value];
    line.assign(144000, 0.0f);
    for (std::size_t i = 48000; i < 96000; ++i) line[i] = 0.5f;
    const auto params = fmt::format(R"({{"tracks": [{}, {}], "start": 0, "end": 10000000}})", t.value, quiet.value);
    // The burst runs from 48000 to 96000. With its pads the kept clip runs from 47760 to 96960,
    // which is 49200 samples.
    EXPECT_EQ(run_ok(*engine, "edit.strip_silence", params), J(R"({"clips": 1})"));
    // The default pads at 48 kHz: 240 samples before, 960 after.
    EXPECT_EQ(on(t), (std::vector<Span>{{47760, 49200}}));
    EXPECT_TRUE(on(quiet).empty()) << "a silent clip goes whole";
    // The content ends at 144000, so the limit is 144000 + 48000 = 192000.
    EXPECT_EQ(mix->clip_renders[0], (std::pair<std::int64_t, std::int64_t>{0, 192000})) << "held to content + 1 s";

    engine->undo();
    struct Case {
        const char* extra;
        std::vector<Span> kept;
    };
    // In the first case 100 ms is 4800 samples, so the clip starts at 48000 - 4800 = 43200. The
    // negative pad counts as 0, so it ends at 96000 and is 52800 long.
    const Case cases[] = {
        {R"("pad_before_ms": 100, "pad_after_ms": -4)", {{43200, 52800}}},
        // -200 dB is held to -96, under which the -120 dB floor stays silent.
        {R"("threshold_db": -200, "pad_before_ms": 0, "pad_after_ms": 0)", {{48000, 48000}}},
        // 6 dB is held to 0 dB, above the -6 dB burst: all of it is silence.
        {R"("threshold_db": 6)", {}},
    };
    // Replaces exact zeros with a floor of -120 dB. That lies above -200 but below -96, so without
    // the limit on the threshold the second case would keep the whole clip.
    for (std::size_t i = 0; i < 144000; ++i)
        if (line[i] == 0.0f) line[i] = 1e-6f;
    for (const auto& c : cases) {
        run_ok(*engine, "edit.strip_silence",
               fmt::format(R"({{"track": {}, "start": 0, "end": 144000, {}}})", t.value, c.extra));
        EXPECT_EQ(on(t), c.kept) << c.extra;
        // Each case needs the whole clip back, since the previous one has cut or removed it.
        engine->undo();
    }
}

TEST_F(ClipEdits, RangesBeyondOneRenderAreRefusedBeforeAnyChange) {
    // 64 channels: one render holds 2^23 frames, about 175 seconds.
    const auto wide = sheet.session.add_track(model::TrackKind::Audio, model::ChannelFormat::ambisonics(7));
    // The clip is longer than the 8388608 frames that one render of this width can hold.
    sheet.audio(wide, 0, 9'000'000);
    open();
    // The three commands share one refusal text, and only the command id in it differs.
    const auto message = [](const char* id) {
        return fmt::format("bad parameters for `{}`: the range on `Audio 1` is longer than one render holds "
                           "(8388608 samples)",
                           id);
    };
    const auto params = fmt::format(R"({{"track": {}, "start": 0, "end": 9000000}})", wide.value);
    expect_refusal_changes_nothing(*engine, {"edit.consolidate", params, message("edit.consolidate")});
    expect_refusal_changes_nothing(*engine, {"edit.strip_silence", params, message("edit.strip_silence")});
    // With no track given, the command works on record-armed tracks. Without arming it would be
    // refused for having no track and never reach the length check.
    for (auto& h : engine->session_mut().tracks.mut_range()) h.mut().mixer.record_arm = true;
    expect_refusal_changes_nothing(*engine,
                                   {"options.prepare_dpe_tracks", "{}", message("options.prepare_dpe_tracks")});
    // The refusals came before any clip render was asked for, not after a partial one.
    EXPECT_TRUE(mix->clip_renders.empty());
    // The render functions are also called directly, past the command layer, to show that they
    // check the length themselves: one returns an empty result and the other a count of 0.
    EXPECT_FALSE(renders::consolidate(*engine, *mix, wide, 0, 9'000'000));
    EXPECT_EQ(renders::strip_silence(engine->session_mut(), *mix, wide, 0, 9'000'000, -48.0f, 0, 0, 0), 0u);
    EXPECT_EQ(on(wide), (std::vector<Span>{{0, 9'000'000}}));
    EXPECT_TRUE(mix->clip_renders.empty());
}

TEST_F(ClipEdits, InsertSilenceOpensTheTrackAndItsAutomation) {
    const auto t = sheet.track({{800, 1200}, {3000, 100}});
    auto& lane = sheet.session.tracks.mut(0).mut().lane_mut(model::AutoParam::Volume{});
    lane.set_point(500, -1.0f);
    lane.set_point(1000, -2.0f);
    lane.set_point(1200, -3.0f);
    open();
    // The gap is 500 samples. The clip from 800 to 2000 is split at 1000: 200 samples stay, the
    // other 1000 move to 1500, and the later clip moves from 3000 to 3500.
    expect_one_undo_step(*engine, "edit.insert_silence",
                         fmt::format(R"({{"track": {}, "start": 1000, "end": 1500}})", t.value));
    EXPECT_EQ(on(t), (std::vector<Span>{{800, 200}, {1500, 1000}, {3500, 100}}));
    std::vector<std::int64_t> at;
    for (const auto& p : *engine->session().tracks[0]->automation[0].points) at.push_back(p.at);
    // A point exactly at the start of the gap moves with what follows it, from 1000 to 1500. The
    // point before it stays at 500.
    EXPECT_EQ(at, (std::vector<std::int64_t>{500, 1500, 1700}));
    // Position 900 lies inside the first clip, so a split made before checking for an empty range
    // would show up as a fourth clip.
    EXPECT_EQ(run_ok(*engine, "edit.insert_silence", fmt::format(R"({{"track": {}, "start": 900}})", t.value)),
              J(R"({"inserted": 0})"));
    EXPECT_EQ(on(t).size(), 3u) << "an empty range splits nothing";
}

TEST_F(ClipEdits, CopyToANewNumberedPlaylist) {
    const auto t = sheet.track({{0, 1000}, {2000, 1000}});
    auto& track = sheet.session.tracks.mut(0).mut();
    track.name = "Gtr";
    // The names ending in 02 and 03 are taken, so the copy has to be numbered 04.
    track.playlists.push_back(model::Playlist{"Gtr.02", {}});
    track.playlists.push_back(model::Playlist{"Gtr.03", {}});
    open();
    // A copy by value, so it still holds the old clips after the command has changed the session.
    const auto old = clips_of(engine->session(), t);
    expect_one_undo_step(*engine, "edit.copy_to_new_playlist",
                         fmt::format(R"({{"track": {}, "start": 500, "end": 2500}})", t.value));
    const auto& now = *engine->session().track(t);
    ASSERT_EQ(now.playlists.size(), 4u);
    EXPECT_EQ(now.playlists[3]->name, "Gtr.04");
    // The copy becomes the active playlist, so the span check below reads the copy and not the
    // original.
    EXPECT_EQ(now.active_playlist, 3u);
    EXPECT_EQ(now.playlists[0]->clips, old) << "the old playlist stays";
    // Clips are cut to the range of 500 to 2500 but keep their timeline positions.
    EXPECT_EQ(on(t), (std::vector<Span>{{500, 500}, {2000, 500}}));
    // Copied clips get fresh ids above the old ones. Both playlists stay in the track, so reused
    // ids would name two clips at once.
    for (const auto& c : clips_of(engine->session(), t)) EXPECT_GT(c.id.value, old.back().id.value);
}

TEST_F(ClipEdits, CommitAndBounceAreOneCommand) {
    const auto gtr = sheet.track({{0, 1000}});
    const auto empty = sheet.track();
    open();
    mix->timeline[gtr.value].assign(1000, 0.5f);
    const auto params = fmt::format(R"({{"tracks": [{}, {}]}})", gtr.value, empty.value);
    const auto answer = run_ok(*engine, "track.commit", params);
    // The empty track is skipped without an error, so one track comes back for the two given.
    ASSERT_EQ(answer["tracks"].size(), 1u) << answer.dump();
    const auto made = model::TrackId{answer["tracks"][0].get<std::uint64_t>()};
    EXPECT_EQ(engine->session().track(made)->name, "Audio 1.cm");
    EXPECT_EQ(clips_of(engine->session(), made)[0].length, 1000 + 96000) << "two seconds of tail";
    // Removes the committed track, so the bounce starts from the same session.
    engine->undo();
    expect_one_undo_step(*engine, "track.bounce", params);
    EXPECT_EQ(run_ok(*engine, "track.bounce", fmt::format(R"({{"track": {}}})", empty.value)),
              J(R"({"tracks": []})"));
    // Both ids run the same command, so a refused bounce carries the commit id in its message. An
    // unknown track is refused, while an empty one is merely skipped.
    expect_refusal_changes_nothing(*engine, {"track.bounce", R"({"tracks": [404]})",
                                             "bad parameters for `track.commit`: unknown track 404"});
}

TEST_F(ClipEdits, PrepareDestructivePunchTracks) {
    // This track ends at 5000 and the other at 8000, so the prepared clip has to reach past its
    // own content to the end of the session.
    const auto armed = sheet.track({{1000, 500}, {4000, 1000}});
    const auto other = sheet.track({{0, 8000}});
    const auto notes = sheet.session.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono);
    open();
    expect_refusal_changes_nothing(*engine, {"options.prepare_dpe_tracks", "{}",
                                             "bad parameters for `options.prepare_dpe_tracks`: record-enable (or pass) "
                                             "the audio tracks to prepare"});
    // Passing a MIDI track counts as passing no track at all.
    expect_refusal_changes_nothing(*engine, {"options.prepare_dpe_tracks", fmt::format(R"({{"track": {}}})", notes.value),
                                             "bad parameters for `options.prepare_dpe_tracks`: record-enable (or pass) "
                                             "the audio tracks to prepare"});
    for (auto& h : engine->session_mut().tracks.mut_range())
        if (h->id == armed) h.mut().mixer.record_arm = true;
    expect_one_undo_step(*engine, "options.prepare_dpe_tracks", "{}");
    EXPECT_EQ(on(armed), (std::vector<Span>{{0, 8000}})) << "one clip from 0 to the session's end";
    EXPECT_EQ(on(other), (std::vector<Span>{{0, 8000}}));
    // This track was already a single clip from 0 to 8000, so its span cannot show whether it was
    // rendered. The name can.
    EXPECT_NE(clips_of(engine->session(), other)[0].name, "Audio 2_consolidated") << "not armed, not given";
    EXPECT_TRUE(engine->session().edit.flag("options.dpe_prepared"));

    // A second engine is needed for a session without audio. It does not go through open, so the
    // mix is attached by hand.
    Engine bare(model::Session::make_default());
    auto& s = bare.session_mut();
    const auto t = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    bare.services.mix = mix;
    // The track itself is valid here, but the session has no audio to give the render a length, so
    // the refusal has its own text.
    expect_refusal_changes_nothing(bare, {"options.prepare_dpe_tracks", fmt::format(R"({{"track": {}}})", t.value),
                                          "bad parameters for `options.prepare_dpe_tracks`: there is no audio to "
                                          "prepare"});
}

}  // namespace
}  // namespace quorvane::engine::test
