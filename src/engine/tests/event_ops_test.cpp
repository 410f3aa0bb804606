// The event operations' shared readers, the operation windows, input
// quantize, MIDI offsets, real-time properties, stored performances, the song
// start and the tempo shapes, stretch and beat identification.
#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "command_checks.h"
#include "engine/cmd/event_more/event_more.h"
#include "event_ops_fixture.h"

namespace quorvane::engine::test {
namespace {

using cmd::event_more::note_ticks;

// Texts, numbers and other types take different routes. A known note text is trimmed and turned
// into ticks at 960 to the quarter, so `1/8t` is 480 × 2/3 = 320. A number is held to 1..61440,
// which is sixteen bars of 4/4. Other types and unknown texts such as `1/128` give the fallback.
TEST(NoteTicks, TextsNumbersAndOtherTypes) {
    struct Case {
        const char* value;  // JSON text; null pointer: absent
        std::int64_t fallback;
        std::int64_t expected;
    };
    // The fallback is itself clamped when the value is a number but no usable integer: 12.5 gives
    // 61440 with fallback 99999 and 1 with fallback 0, and 18446744073709551615, too large for a
    // signed 64-bit integer, also ends at 1. For null, absent values and unknown texts the
    // fallback comes back untouched, 70000 or 0 as given.
    const std::vector<Case> cases = {
        {R"(" 1/8t ")", 480, 320}, {R"("bar")", 480, 3840},   {R"("1/4t")", 480, 640}, {R"("1/64")", 480, 60},
        {R"("1/128")", 480, 480},  {R"("1/128")", 0, 0},      {"0", 480, 1},           {"-5", 480, 1},
        {"100000", 480, 61440},    {"12.5", 99999, 61440},    {"12.5", 0, 1},          {"18446744073709551615", 0, 1},
        {"null", 0, 0},            {"null", 99999, 99999},    {"true", 480, 480},      {"[960]", 480, 480},
        {nullptr, 70000, 70000},   {"960", 480, 960},
    };
    for (const auto& c : cases) {
        // A null pointer means the parameter was not sent and has no text to parse, while the text
        // `null` is a JSON value of its own. Both have to end at the fallback.
        if (c.value == nullptr) {
            EXPECT_EQ(note_ticks(nullptr, c.fallback), c.expected);
            continue;
        }
        const json::Value v = J(c.value);
        EXPECT_EQ(note_ticks(&v, c.fallback), c.expected) << c.value << " default " << c.fallback;
    }
}

// The two range messages have different causes. Without `start` and `end` the empty selection
// {500, 500} is used and refused as no range. From 100 to 110 samples there is a range, but at 120
// bpm and 48000 Hz a tick is 25 samples, so both ends fall on tick 4 and nothing lies between
// them.
TEST_F(EventOps, SharedReadersRefuseEmptyRangesAndNonMidiTargets) {
    sheet.session.edit.selected_tracks = {voice};
    sheet.session.edit.selection = {500, 500};
    const std::string v = std::to_string(voice.value);
    // `voice` is an audio track, so it fails both ways, with a different text for each: as the
    // selection it leaves no MIDI track to find, and as `track` it is the wrong kind. The
    // selection is set above because `e()` builds the engine from the sheet here.
    expect_refusals_change_nothing(e(), {
        {"event.tempo_linear", R"({"end_bpm": 100})", "bad parameters for `event.tempo_linear`: select a range on the timeline"},
        {"event.tempo_linear", R"({"start": 100, "end": 110, "end_bpm": 100})", "bad parameters for `event.tempo_linear`: the selection is too short"},
        {"event.tempo_stretch", R"({"start": 100, "end": 110, "factor": 2})", "bad parameters for `event.tempo_stretch`: the selection is too short"},
        {"event.identify_beat", R"({"start": 10, "end": 5})", "bad parameters for `event.identify_beat`: the selection is too short"},
        {"event.step_input", "{}", "bad parameters for `event.step_input`: select a MIDI or instrument track"},
        {"event.step_input", "{\"track\": " + v + "}", "bad parameters for `event.step_input`: `track` is not a MIDI or instrument track"},
        {"event.step_input", R"({"track": "nobody"})", "bad parameters for `event.step_input`: no track named `nobody`"},
    });
}

// The session order is voice, keys, second, and the selection order is voice, second, keys. The
// audio track is passed over either way, so a search in session order would give keys and one in
// selection order gives second. The new clip's id in the answer shows which track was taken.
TEST_F(EventOps, MidiTargetTakesTheFirstSelectedMidiTrack) {
    const auto second = sheet.session.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Synth");
    sheet.session.edit.selected_tracks = {voice, second, keys};
    const auto answer = run("event.step_input", "{}");
    const auto hit = find_clip(e().session(), model::ClipId{answer["clip"].get<std::uint64_t>()});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->first->id, second) << "selection order, not session order";
}

TEST_F(EventOps, WindowRowsAnswerStateAndChangeNothing) {
    sheet.session.edit.selection = {100, 2000};
    // The engine has to exist before its revision is read. The windows below must leave that
    // number, the undo list and the journal as they are.
    e();
    const auto revision = e().revision();
    EXPECT_EQ(run("event.time_ops_window", "{}"),
              J(R"({"tempo": [{"tick": 0, "bpm": 120.0}], "meter": [{"tick": 0, "numerator": 4, "denominator": 4}],
                    "song_start": 0, "selection": {"start": 100, "end": 2000}, "sample_rate": 48000})"));
    EXPECT_EQ(run("event.tempo_ops_window", "{}"), run("event.time_ops_window", "{}"));
    EXPECT_EQ(run("event.midi_ops_window", "{}"),
              J(R"({"input_quantize": {"enabled": false, "grid_ticks": 240.0, "strength": 100.0, "swing": 0.0},
                    "performances": 0, "rtp": {}})"));
    EXPECT_EQ(e().revision(), revision);
    EXPECT_TRUE(e().undo_entries().empty());
    EXPECT_TRUE(e().journal().empty());

    // These three commands change what the windows show: the song start, one real-time property
    // and one stored performance. The property comes back under the key `<track id>.velocity`.
    run("event.move_song_start", R"({"to": 4800})");
    run("event.midi_rtp", fmt::format(R"({{"track": {}, "velocity": 5}})", keys.value));
    run("event.flatten_performance", fmt::format(R"({{"clip": {}}})", clip.value));
    EXPECT_EQ(run("event.time_ops_window", "{}")["song_start"], 4800.0);
    const auto midi = run("event.midi_ops_window", "{}");
    EXPECT_EQ(midi["performances"], 1);
    EXPECT_EQ(midi["rtp"], J(fmt::format(R"({{"{}.velocity": 5.0}})", keys.value).c_str()));
}

// Values out of range and values of the wrong type are treated differently. Strength 150 and swing
// -3 are clamped to 100 and 0. An `enabled` of "no" is no boolean, so the earlier true stays. A
// null `grid`, however, does not keep the earlier 320 but goes to the default 240, a sixteenth.
TEST_F(EventOps, InputQuantizeStoresItsSettingsWithoutAnUndoStep) {
    EXPECT_EQ(run("event.input_quantize", R"({"enabled": true, "grid": "1/8t", "strength": 150, "swing": -3})"),
              J(R"({"enabled": true, "grid_ticks": 320.0, "strength": 100.0, "swing": 0.0})"));
    EXPECT_EQ(run("event.input_quantize", R"({"enabled": "no", "grid": null, "strength": 40})"),
              J(R"({"enabled": true, "grid_ticks": 240.0, "strength": 40.0, "swing": 0.0})"));
    EXPECT_EQ(run("event.input_quantize", R"({"enabled": false, "grid": 99999})")["grid_ticks"], 61440.0);
    // The false from the last call is what is stored. The settings bypass the undo list, yet the
    // three calls are in the journal.
    EXPECT_FALSE(edit().flag("midi.input_quantize"));
    EXPECT_TRUE(e().undo_entries().empty());
    EXPECT_EQ(e().journal().size(), 3u);
    expect_round_trip(e().session(), "input quantize");
}

// Offsets are in samples, so ten seconds at 48000 Hz are 480000, and the 20 seconds asked for,
// 960000, are cut to that. The audio track's offset does not show up in the listing, so it is read
// from the edit state under `midi.offset.<id>`.
TEST_F(EventOps, MidiOffsetsClampToTenSecondsAndListOnlyMidiTracks) {
    const std::string k = std::to_string(keys.value);
    EXPECT_EQ(run("event.midi_track_offsets", "{\"track\": " + k + R"(, "offset": {"seconds": 20}})"),
              J(fmt::format(R"({{"offsets": [{{"track": {}, "name": "Keys", "offset": 480000.0}}]}})", k).c_str()));
    run("event.midi_track_offsets", fmt::format(R"({{"track": {}, "offset": -500}})", voice.value));
    EXPECT_EQ(edit().value(fmt::format("midi.offset.{}", voice.value)), -500.0) << "any kind may hold an offset";
    // Without a track nothing is stored; the listing still comes back.
    const auto before = *edit().values;
    EXPECT_EQ(run("event.midi_track_offsets", R"({"offset": 7})")["offsets"][0]["offset"], 480000.0);
    // `before` is a copy of the values and not of the pointer to them, so a change made in place
    // would show up here.
    EXPECT_EQ(*edit().values, before);
    EXPECT_TRUE(e().undo_entries().empty());
    EXPECT_EQ(fail("event.midi_track_offsets", R"({"track": 999, "offset": 1})"),
              "bad parameters for `event.midi_track_offsets`: no track with id 999");
    expect_round_trip(e().session(), "offsets");
}

// Velocity -200 stops at -127, duration 0 at 1 and delay 1e12 at 1e7, while transpose keeps its
// fraction. The `rtp` answer also holds the tracks a call did not name, so after the clear of one
// track the other's four values must still be in it.
TEST_F(EventOps, RealTimePropertiesClampAndClearPerTrack) {
    const auto k = keys.value;
    const auto v = voice.value;
    EXPECT_EQ(run("event.midi_rtp", fmt::format(R"({{"tracks": [{}, {}], "velocity": -200, "duration": 0,
                                                   "transpose": 12.5, "delay": 1e12}})", k, v))["rtp"],
              J(fmt::format(R"({{"{0}.velocity": -127.0, "{0}.duration": 1.0, "{0}.transpose": 12.5, "{0}.delay": 1e7,
                                 "{1}.velocity": -127.0, "{1}.duration": 1.0, "{1}.transpose": 12.5, "{1}.delay": 1e7}})",
                            k, v).c_str()));
    // Clear ignores the other properties and touches only its tracks.
    EXPECT_EQ(run("event.midi_rtp", fmt::format(R"({{"track": {}, "clear": true, "velocity": 10}})", k))["rtp"],
              J(fmt::format(R"({{"{0}.velocity": -127.0, "{0}.duration": 1.0, "{0}.transpose": 12.5, "{0}.delay": 1e7}})",
                            v).c_str()));
    // A property left out stays as it was.
    EXPECT_EQ(run("event.midi_rtp", fmt::format(R"({{"track": {}, "duration": "x", "delay": 3}})", v))["rtp"]
                  [fmt::format("{}.duration", v)], 1.0);
    EXPECT_TRUE(e().undo_entries().empty());
    expect_round_trip(e().session(), "rtp");
}

// Flatten stores a clip's present notes and restore writes them back. Restore counts the clips it
// changed, so it answers 0 both when nothing is stored and when the notes already equal the stored
// ones, and 1 after the transpose.
TEST_F(EventOps, PerformancesFlattenAndRestore) {
    const std::string c = fmt::format(R"({{"clip": {}}})", clip.value);
    EXPECT_EQ(run("event.restore_performance", c), J(R"({"clips": 0})")) << "nothing stored yet";
    EXPECT_EQ(run("event.flatten_performance", c), J(R"({"clips": 1})"));
    EXPECT_EQ(run("event.restore_performance", c), J(R"({"clips": 0})")) << "already equal";
    const auto original = *clip_in(e().session(), clip).content.midi()->sequence;

    run("event.transpose", fmt::format(R"({{"clip": {}, "semitones": 5}})", clip.value));
    EXPECT_EQ(run("event.restore_performance", c), J(R"({"clips": 1})"));
    EXPECT_EQ(*clip_in(e().session(), clip).content.midi()->sequence, original);
    EXPECT_EQ(e().session().midi_originals->size(), 1u) << "the stored copy stays";

    // A second flatten replaces the stored copy.
    run("event.transpose", fmt::format(R"({{"clip": {}, "semitones": 2}})", clip.value));
    run("event.flatten_performance", c);
    run("event.transpose", fmt::format(R"({{"clip": {}, "semitones": 1}})", clip.value));
    run("event.restore_performance", c);
    // The first note went from 60 to 62, was stored again, and went on to 63. Restoring gives 62,
    // where 60 would mean that the first stored copy had been kept.
    EXPECT_EQ(clip_in(e().session(), clip).content.midi()->sequence->notes[0].pitch, 62);
    expect_round_trip(e().session(), "performances");

    // Audio clips and unknown ids are passed over; the run is still a step.
    const auto steps = e().undo_entries().size();
    EXPECT_EQ(run("event.flatten_performance", fmt::format(R"({{"clips": [{}, 9999]}})",
                                                           clips_of(sheet.session, voice)[0].id.value)),
              J(R"({"clips": 0})"));
    EXPECT_EQ(e().undo_entries().size(), steps + 1);
}

// ---- Song start ----------------------------------------------------------------------

struct SongStart : EventOps {
    model::TrackId musical = sheet.track({{48000, 1000}, {96000, 1000}});
    // `musical` and `keys` go on the tick timebase while `voice` stays on samples, so one move
    // shows both behaviours. At 120 bpm tick 1920 is sample 48000, where the first clip of
    // `musical` starts, so its second clip lies in the 90 bpm part.
    SongStart() {
        for (auto& h : sheet.session.tracks.mut_range())
            if (h->id == musical || h->id == keys) h.mut().ticks_timebase = true;
        sheet.session.tempo.tempos.push_back({1920, 90.0});
        sheet.session.tempo.meters.push_back({3840, 3, 4});
    }
};

// Clips move by ticks, not samples. The clip at 96000 is 48000 samples past the tempo change,
// which at 90 bpm is 1440 ticks, so it sits at tick 3360. Moved by 960 it is at 4320: 2880 ticks
// at 120 bpm are 72000 samples, and 1440 at 90 bpm are 48000 more, 120000 together. The meter
// would go to 4800, inside the second bar, and so falls back to 3840.
TEST_F(SongStart, LaterEventsAndTickBasedClipsMove) {
    // 24000 samples at 120 bpm are 960 ticks.
    EXPECT_EQ(run("event.move_song_start", R"({"to": {"seconds": 0.5}})"), J(R"({"song_start": 24000, "moved": 3})"));
    EXPECT_EQ(tempos(), (std::vector<time::TempoEvent>{{0, 120.0}, {2880, 90.0}}));
    EXPECT_EQ(e().session().tempo.meters, (std::vector<time::MeterEvent>{{0, 4, 4}, {3840, 3, 4}}))
        << "a meter lands on the start of its bar";
    EXPECT_EQ(spans(e().session(), musical), (std::vector<Span>{{72000, 1000}, {120000, 1000}}));
    EXPECT_EQ(clip_in(e().session(), clip).start, 24000);
    EXPECT_EQ(spans(e().session(), voice), (std::vector<Span>{{0, 96000}})) << "sample-based tracks stay";
    EXPECT_EQ(edit().value("song.start"), 24000.0);

    // The same start again moves nothing and keeps the map.
    const auto map = e().session().tempo;
    EXPECT_EQ(run("event.move_song_start", R"({"to": 24000})"), J(R"({"song_start": 24000, "moved": 0})"));
    EXPECT_EQ(e().session().tempo, map);
    expect_round_trip(e().session(), "song start");
}

TEST_F(SongStart, RefusalsAndANegativeStart) {
    // `extract_chords` refuses an empty range even when `start` and `end` are given. None of these
    // refusals may leave an undo entry, since the count at the end expects the last move alone.
    expect_refusals_change_nothing(e(), {
        {"event.move_song_start", "{}", "bad parameters for `event.move_song_start`: `to` required"},
        {"event.move_song_start", R"({"to": [1]})",
         "bad parameters for `event.move_song_start`: `to` must be samples, {seconds}, or a time string"},
        {"event.extract_chords", R"({"start": 5, "end": 5})",
         "bad parameters for `event.extract_chords`: select a range on the timeline"},
        {"event.extract_chords", R"({"start": 0, "end": 100, "tracks": [4242]})",
         "bad parameters for `event.extract_chords`: unknown track 4242"},
    });
    // Before 0 counts as 0, which is where the song already starts.
    EXPECT_EQ(run("event.move_song_start", R"({"to": -5000})"), J(R"({"song_start": 0, "moved": 0})"));
    EXPECT_EQ(e().undo_entries().size(), 1u) << "taken for change all the same";
}

// Tick 0 holds the opening tempo, so events that would land before tick 1 stop there and leave it
// in place. The ones from 1920 and 2000 then share tick 1, where the later one, 100 bpm, remains.
// The count is 3 although the MIDI clip was at 0 and stays there.
TEST_F(SongStart, MovingEarlierCollapsesEventsOntoTickOneAndClampsClips) {
    sheet.session.tempo.tempos.push_back({2000, 100.0});
    // The old start is written straight into the sheet's edit state before `run` builds the
    // engine. Setting it with the command would already have moved the events and clips.
    sheet.session.edit.set_value("song.start", 96000.0, 0.0, 1e12);
    // Back by 96000 samples = 3840 ticks: both later events land on tick 1.
    EXPECT_EQ(run("event.move_song_start", R"({"to": 0})")["moved"], 3);
    EXPECT_EQ(tempos(), (std::vector<time::TempoEvent>{{0, 120.0}, {1, 100.0}}));
    EXPECT_EQ(spans(e().session(), musical), (std::vector<Span>{{0, 1000}, {0, 1000}}));
    EXPECT_EQ(clip_in(e().session(), clip).start, 0);
}

// ---- Tempo shapes ---------------------------------------------------------------------

TEST_F(EventOps, LinearCurveOverOneBarWritesItsPointsThenTheOldTempo) {
    // At 100 bpm a quarter is 28800 samples, so 115200 samples are 3840 ticks, or four steps of a
    // quarter. The curve is read at the start of each step, 100 + 40 × 0/4, 1/4, 2/4 and 3/4, so
    // the 140 itself is not written.
    sheet.session.tempo.tempos = {{0, 100.0}};
    EXPECT_EQ(run("event.tempo_linear", R"({"start": 0, "end": 115200, "end_bpm": 140, "resolution": "1/4"})"),
              J(R"({"events": 4, "start_tick": 0, "end_tick": 3840})"));
    EXPECT_EQ(tempos(), (std::vector<time::TempoEvent>{{0, 100.0}, {960, 110.0}, {1920, 120.0}, {2880, 130.0},
                                                       {3840, 100.0}}));
}

TEST_F(EventOps, CurveShapesAndCurvature) {
    // `f` is the expected shape: it maps the part of the range that has passed, from 0 to 1, to
    // the part of the tempo change reached by then.
    struct Case {
        const char* id;
        const char* extra;
        double (*f)(double);
    };
    // The parabolic exponent depends on the curvature: 2 without one, 4 for 5, 1 for 0 and 0.25
    // for -1. `tempo_linear` is given a curvature to show that it stays straight all the same.
    const std::vector<Case> cases = {
        {"event.tempo_parabolic", "", [](double f) { return f * f; }},
        {"event.tempo_parabolic", R"(, "curvature": 5)", [](double f) { return std::pow(f, 4.0); }},
        {"event.tempo_parabolic", R"(, "curvature": 0)", [](double f) { return f; }},
        {"event.tempo_parabolic", R"(, "curvature": -1)", [](double f) { return std::pow(f, 0.25); }},
        {"event.tempo_s_curve", "", [](double f) { return 0.5 - 0.5 * std::cos(std::numbers::pi * f); }},
        {"event.tempo_linear", R"(, "curvature": 1)", [](double f) { return f; }},
    };
    for (const auto& c : cases) {
        // The engine still holds the curve of the last case. Dropping it makes the next case start
        // from the sheet's plain 120 bpm.
        engine.reset();
        // Two bars at the default eighth: 16 points from 60 towards 160.
        EXPECT_EQ(run(c.id, fmt::format(R"({{"start": 0, "end": 192000, "start_bpm": 60, "end_bpm": 160{}}})", c.extra))
                      ["events"], 16) << c.id << c.extra;
        // Sixteen points and the event that brings 120 bpm back. The loop below indexes the list,
        // so a wrong size has to end the test here.
        ASSERT_EQ(tempos().size(), 17u) << c.id;
        // The fraction runs from 0 to 15/16, so 160 is not reached. With the square, point 8 is 60
        // + 100 × 0.25 = 85 bpm.
        for (std::size_t i = 0; i < 16; ++i)
            EXPECT_NEAR(tempos()[i].bpm, 60.0 + 100.0 * c.f(static_cast<double>(i) / 16.0), 1e-9) << c.id << c.extra << i;
        EXPECT_EQ(tempos().back(), (time::TempoEvent{7680, 120.0})) << "the old tempo resumes";
    }
}

// Sample 24000 at 120 bpm is tick 960, so the range contains the event at 1000, which goes, and
// ends on the one at 3840, which keeps its 70 bpm. Because that event is there, the old tempo need
// not be written again at the end.
TEST_F(EventOps, CurveReplacesInnerEventsAndKeepsAnEventAtItsEnd) {
    sheet.session.tempo.tempos = {{0, 120.0}, {1000, 80.0}, {3840, 70.0}, {5000, 60.0}};
    // Tick 3840 is 1000 ticks at 120 bpm and 2840 at 80 bpm: 131500 samples.
    EXPECT_EQ(run("event.tempo_linear", R"({"start": 24000, "end": 131500, "end_bpm": 100, "resolution": 960})"),
              J(R"({"events": 3, "start_tick": 960, "end_tick": 3840})"));
    // Start tempo: the one in force at tick 960 (120); nothing written at the end.
    EXPECT_EQ(tempo_ticks(), (std::vector<std::int64_t>{0, 960, 1920, 2880, 3840, 5000}));
    EXPECT_DOUBLE_EQ(bpm_at(960), 120.0);
    // Three steps of 960 ticks lead from 120 towards 100, so the point at 2880 is two thirds of
    // the way, about 106.67 bpm.
    EXPECT_NEAR(bpm_at(2880), 120.0 - 20.0 * 2.0 / 3.0, 1e-9);
    EXPECT_DOUBLE_EQ(bpm_at(3840), 70.0);
}

// At 120 bpm a tick is 25 samples, so 250025 samples are 10001 ticks. From 900 to 2000 in four
// quarter steps each step adds 275, which makes the second point 1175. The curve from 4 bpm fails
// at its first point, which is the start tempo itself.
TEST_F(EventOps, CurveStepLimitAndInvalidTempos) {
    // 10000 steps of one tick pass, 10001 fail before anything changes.
    expect_refusals_change_nothing(e(), {
        {"event.tempo_linear", R"({"start": 0, "end": 250025, "end_bpm": 121, "resolution": 1})",
         "bad parameters for `event.tempo_linear`: too many tempo events: use a coarser resolution"},
        {"event.tempo_s_curve", R"({"start": 0, "end": 96000, "end_bpm": "fast"})",
         "bad parameters for `event.tempo_s_curve`: `end_bpm` required"},
        // The first point at the start tempo is fine; the next one is not.
        {"event.tempo_linear", R"({"start": 0, "end": 96000, "start_bpm": 900, "end_bpm": 2000, "resolution": "1/4"})",
         "bad parameters for `event.tempo_linear`: invalid tempo 1175", true},
        {"event.tempo_parabolic", R"({"start": 0, "end": 96000, "start_bpm": 4, "end_bpm": 100})",
         "bad parameters for `event.tempo_parabolic`: invalid tempo 4", true},
    });
    // Exactly 10000 steps are still allowed. This runs on the engine that gave the refusals, so
    // the map must still be at 120 bpm, or 250000 samples would be another number of ticks.
    EXPECT_EQ(run("event.tempo_linear", R"({"start": 0, "end": 250000, "end_bpm": 121, "resolution": 1})")["events"],
              10000);
}

// The factor scales time, so the tempo is divided by it: 120 becomes 60 for factor 2. Samples
// 96000 to 192000 are ticks 3840 to 7680, and neither had an event, so one is put at each end, the
// second to bring 120 back. `events` does not count that second one.
TEST_F(EventOps, StretchScalesTheTempoInsideTheRange) {
    EXPECT_EQ(run("event.tempo_stretch", R"({"start": 96000, "end": 192000, "factor": 2})"),
              J(R"({"factor": 2.0, "events": 1})"));
    EXPECT_EQ(tempos(), (std::vector<time::TempoEvent>{{0, 120.0}, {3840, 60.0}, {7680, 120.0}}));

    engine.reset();
    sheet.session.tempo.tempos = {{0, 120.0}, {1920, 100.0}, {3840, 90.0}};
    // A new length of twice the range is factor 2; "length" 0 falls back to
    // "factor". Tick 3840 lies at 48000 + 1920 × 30 samples, then at twice that.
    EXPECT_EQ(run("event.tempo_stretch", R"({"start": 0, "end": 105600, "length": 211200, "factor": 4})")["factor"], 2.0);
    EXPECT_EQ(tempos(), (std::vector<time::TempoEvent>{{0, 60.0}, {1920, 50.0}, {3840, 90.0}}));
    // The same ticks now last 211200 samples: 1920 at 50 samples each and 1920 at 60 are 96000 +
    // 115200. Factor 0.5 takes the map back to what it was, which the refusals below count on, as
    // 105600 is then tick 3840 again.
    EXPECT_EQ(run("event.tempo_stretch", R"({"start": 0, "end": 211200, "length": 0, "factor": 0.5})")["events"], 2);
    EXPECT_EQ(tempos(), (std::vector<time::TempoEvent>{{0, 120.0}, {1920, 100.0}, {3840, 90.0}}));

    // A new length is judged by the factor it gives: 1000 / 96000 is about 0.01, below 0.05.
    // Factor 0.05 itself is within the limits, but it would turn the 100 bpm at tick 1920 into
    // 2000, which is refused as a tempo.
    expect_refusals_change_nothing(e(), {
        {"event.tempo_stretch", R"({"start": 0, "end": 96000})",
         "bad parameters for `event.tempo_stretch`: give `factor` (0.05..20) or a new `length`"},
        {"event.tempo_stretch", R"({"start": 0, "end": 96000, "factor": 21})",
         "bad parameters for `event.tempo_stretch`: give `factor` (0.05..20) or a new `length`"},
        {"event.tempo_stretch", R"({"start": 0, "end": 96000, "length": 1000})",
         "bad parameters for `event.tempo_stretch`: give `factor` (0.05..20) or a new `length`"},
        // The inner event is rewritten first.
        {"event.tempo_stretch", R"({"start": 0, "end": 105600, "factor": 0.05})",
         "bad parameters for `event.tempo_stretch`: invalid tempo 2000", true},
    });
}

// The tempo counts quarters whatever the meter is. The single 6/8 bar taken by default is three
// quarters, and 144000 samples are 3 seconds, so that row gives 60 bpm. In the last row -1 bars
// count as none, which leaves two beats in 2 seconds, also 60.
TEST_F(EventOps, IdentifyBeatFitsBarsOfTheMeterIntoTheRange) {
    struct Case {
        std::uint32_t numerator, denominator;
        const char* params;
        double bpm;
    };
    const std::vector<Case> cases = {
        {4, 4, R"({"start": 0, "end": 192000, "bars": 2})", 120.0},
        {6, 8, R"({"start": 0, "end": 144000})", 60.0},
        {4, 4, R"({"start": 0, "end": 48000, "bars": 0, "beats": 1.5})", 90.0},
        {3, 4, R"({"start": 0, "end": 96000, "bars": -1, "beats": 2})", 60.0},
    };
    for (const auto& c : cases) {
        engine.reset();
        // The meter goes into the sheet after the old engine is dropped and before `run` builds
        // the new one; in between is the one place where it takes effect.
        sheet.session.tempo.meters = {{0, c.numerator, c.denominator}};
        EXPECT_EQ(run("event.identify_beat", c.params), J(fmt::format(R"({{"bpm": {}, "tick": 0}})", c.bpm).c_str()))
            << c.params;
        // The range starts at tick 0, so the new tempo replaces the 120 there and stands alone in
        // the map.
        EXPECT_EQ(tempos(), (std::vector<time::TempoEvent>{{0, c.bpm}}));
    }
    sheet.session.tempo.meters = {{0, 4, 4}};
    engine.reset();
    // With `bars` 0 and no `beats` the length is zero. A hundred bars of 4/4 in 480 samples are
    // 400 quarters in 0.01 seconds, which makes 2400000 a minute.
    expect_refusals_change_nothing(e(), {
        {"event.identify_beat", R"({"start": 0, "end": 48000, "bars": 0})",
         "bad parameters for `event.identify_beat`: `bars`/`beats` must describe a positive length"},
        {"event.identify_beat", R"({"start": 0, "end": 480, "bars": 100})",
         "bad parameters for `event.identify_beat`: invalid tempo 2400000", true},
    });
}

// The selected track, the selected clip and the range supply what the rows with empty or partial
// parameters leave out, so they are set before the loop.
TEST_F(EventOps, EachChangingCommandIsOneUndoStepAndRoundTrips) {
    sheet.session.edit.selected_tracks = {keys};
    sheet.session.edit.selected_clips = {clip};
    sheet.session.edit.selection = {0, 96000};
    for (auto& h : sheet.session.tracks.mut_range()) h.mut().ticks_timebase = true;
    const std::vector<std::pair<const char*, std::string>> commands = {
        {"event.move_song_start", R"({"to": 1000})"},
        {"event.tempo_linear", R"({"end_bpm": 90})"},
        {"event.tempo_parabolic", R"({"end_bpm": 90, "resolution": "1/16"})"},
        {"event.tempo_s_curve", R"({"end_bpm": 90})"},
        {"event.tempo_stretch", R"({"factor": 1.5})"},
        {"event.identify_beat", R"({"bars": 3})"},
        {"event.select_split_notes", R"({"pitch_to": 61, "action": "split"})"},
        {"event.select_split_notes", R"({})"},
        {"event.step_input", R"({"pitches": [60, 64]})"},
        {"event.restore_performance", R"({})"},
        {"event.flatten_performance", R"({})"},
        {"event.extract_chords", R"({})"},
        {"event.retrospective_record", R"({"notes": [{"start_ticks": 100}, {"start": {"seconds": 1}, "pitch": 70}]})"},
        // Without audio among the targets nothing is rendered; the run is still a step.
        {"event.vevu_zudavaroz", fmt::format(R"({{"track": {}, "separate": true}})", keys.value)},
    };
    for (const auto& [id, params] : commands) {
        expect_one_undo_step(sheet.session, id, params);
        // This local hides the fixture's `engine` pointer; `run` or `e()` would work on a
        // different engine. It starts from the sheet's session, so a row does not build on the
        // result of the one before.
        Engine engine(sheet.session);
        ASSERT_TRUE(engine.execute(id, J(params.c_str()))) << id;
        expect_round_trip(engine.session(), id);
    }
}

}  // namespace
}  // namespace quorvane::engine::test

namespace quorvane::engine::test {
namespace {

// Runs 19 commands with 7 parameter texts each. Success and refusal are both accepted; a refusal
// has to take one of the known forms.
TEST_F(EventOps, OddParameterValuesNeverFault) {
    sheet.session.edit.selected_tracks = {keys};
    sheet.session.edit.selected_clips = {clip};
    sheet.session.edit.selection = {0, 96000};
    const char* ids[] = {"event.time_ops_window", "event.tempo_ops_window", "event.midi_ops_window",
                         "event.move_song_start", "event.tempo_linear", "event.tempo_parabolic", "event.tempo_s_curve",
                         "event.tempo_stretch", "event.select_split_notes", "event.input_quantize", "event.step_input",
                         "event.restore_performance", "event.flatten_performance", "event.midi_track_offsets",
                         "event.midi_rtp", "event.extract_chords", "event.vevu_zudavaroz", "event.identify_beat",
                         "event.retrospective_record"};
    // The first four are no objects at all. The long one exceeds the integer types, with 1e300 and
    // the largest unsigned and smallest signed 64-bit values. In the last, a note's start plus its
    // length is more than a signed 64-bit integer can hold.
    const char* params[] = {
        "null", "[]", "5", R"("text")", "{}",
        R"({"to": 1e300, "end_bpm": 1e300, "start_bpm": -1e300, "resolution": -1, "curvature": 1e300, "factor": 1e-300,
            "bars": 1e300, "beats": -1e300, "pitch_from": 1e300, "pitch_to": -1e300, "grid": 1e300, "strength": 1e300,
            "swing": -1e300, "pitches": [1e300, 18446744073709551615, -9223372036854775808], "duration": 1e300,
            "velocity": 1e300, "offset": 1e300, "delay": 1e300, "transpose": -1e300, "sensitivity": 1e300})",
        R"({"notes": [{"start_ticks": 9223372036854775807, "length_ticks": 9223372036854775807}, {"start": -1e300}],
            "start": -1099511627776, "end": 1099511627776, "end_bpm": 120, "resolution": "bar"})",
    };
    for (const char* id : ids)
        for (const char* p : params) {
            // A command that succeeds with such values may change the session, so each call gets a
            // new engine.
            engine.reset();
            auto r = e().execute(id, J(p));
            if (!r) {
                const auto& text = r.error().message();
                EXPECT_TRUE(text.starts_with("bad parameters for `") || text.starts_with("unsupported: `") ||
                            text.starts_with("`"))
                    << id << " " << p << ": " << text;
                // Checked separately, because a text can begin in one of the accepted ways and
                // still carry an internal error further on.
                EXPECT_EQ(text.find("internal error"), std::string::npos) << id << " " << p;
            }
        }
}

}  // namespace
}  // namespace quorvane::engine::test
