// Memory locations, tempo, meter and key changes, and time inserted or cut
// across the tracks, through the engine.
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/numeric.h"
#include "command_checks.h"
#include "editing_fixture.h"
#include "engine/engine.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

// Gives each test a sheet to prepare and an engine made from it on first use. Tracks, markers and
// the selection therefore go into `sheet.session` before the first `run`, `fail` or `markers()`.
// Once the engine exists, the helpers read only the engine's session, and later edits to the sheet
// are seen only after `engine.reset()`.
struct Markers : ::testing::Test {
    Sheet sheet;
    std::unique_ptr<Engine> engine;

    // Builds the engine on the first call and hands back the same one after that. The table tests
    // call `engine.reset()` between cases, so the next call here starts again from the sheet,
    // without the markers, undo steps or transport requests of the case before.
    Engine& e() {
        if (!engine) engine = std::make_unique<Engine>(sheet.session);
        return *engine;
    }
    json::Value run(const char* id, const std::string& params) { return run_ok(e(), id, params); }
    std::string fail(const char* id, const std::string& params) { return run_fail(e(), id, params); }
    const auto& markers() { return e().session().markers; }
    // Searches by number because the index says nothing about it: the list is sorted by start.
    // Throwing makes a missing marker fail the test, as there is no reference to give back. The
    // reference points into the engine's session, so fetch it again after a command that may
    // change the markers.
    const model::MemoryLocation& numbered(std::uint32_t n) {
        for (const auto& m : markers())
            if (m.number == n) return m;
        throw std::runtime_error("no marker " + std::to_string(n));
    }
    const model::EditState& edit() { return e().session().edit; }
    // Keeps the list's own order instead of sorting, so a comparison checks the order of the
    // markers as well as their positions.
    std::vector<std::int64_t> starts() {
        std::vector<std::int64_t> out;
        for (const auto& m : markers()) out.push_back(m.start);
        return out;
    }
};

TEST_F(Markers, AddDefaultsToTheInsertionPoint) {
    // Set before the first `run`, which builds the engine from the sheet. The insertion point is
    // the start of this range, so a plain marker gets 700 for both start and end and the 900 is
    // not used.
    sheet.session.edit.selection = {700, 900};
    EXPECT_EQ(run("markers.add", "{}"), J(R"({"id": 2, "number": 1})")) << "id 1 is the sheet's source";
    const auto& m = numbered(1);
    EXPECT_EQ(m.name, "Marker 1");
    EXPECT_EQ(m.kind, model::MarkerKind::Marker);
    EXPECT_EQ(m.start, 700);
    EXPECT_EQ(m.end, 700);
    EXPECT_EQ(m.ruler, 1);
    EXPECT_TRUE(m.comments.empty());

    // While playing, a marker starts at the transport; its end is still the
    // insertion point, raised to the start.
    e().transport.playing = true;
    // Later than the insertion point at 700, so the two sources can be told apart: the start is
    // 5000, and the end would be 700 but is raised to 5000.
    e().transport.position = 5000;
    run("markers.add", R"({"name": ""})");
    EXPECT_EQ(numbered(2).start, 5000);
    EXPECT_EQ(numbered(2).end, 5000);
    EXPECT_EQ(numbered(2).name, "") << "an empty name is used as it comes";
    // A selection copies the edit selection even while playing.
    run("markers.add", R"({"kind": "selection"})");
    EXPECT_EQ(numbered(3).start, 700);
    EXPECT_EQ(numbered(3).end, 900);
    EXPECT_EQ(numbered(3).kind, model::MarkerKind::Selection);
    // Markers 1 and 3 both start at 700 and marker 2 at 5000, so the marker added last does not
    // stand last in the list.
    EXPECT_EQ(starts(), (std::vector<std::int64_t>{700, 700, 5000})) << "sorted by start, stably";
}

TEST_F(Markers, AddReadsPositionsKindsAndRulers) {
    sheet.session.edit.selection = {700, 900};
    struct Case {
        const char* params;
        model::MarkerKind kind;
        std::int64_t start;
        std::int64_t end;
        std::uint8_t ruler;
    };
    // `at` wins over the selection and gives an empty range, even for a selection marker. `start`
    // and `end` count only as a pair, and an end before the start is raised to it (500, 100 gives
    // 500, 500). Kinds match by exact case, and an unknown one becomes a plain marker. Rulers are
    // rounded and held to 1..5: 0 gives 1, 2.5 gives 3, 9 gives 5, and text gives 1.
    const std::vector<Case> cases = {
        {R"({"kind": "selection", "at": 300})", model::MarkerKind::Selection, 300, 300, 1},
        {R"({"kind": "none", "start": 10, "end": 20})", model::MarkerKind::None, 10, 20, 1},
        {R"({"kind": "Selection", "start": 10, "end": 20})", model::MarkerKind::Marker, 10, 20, 1},
        {R"({"kind": "selection", "start": 500, "end": 100})", model::MarkerKind::Selection, 500, 500, 1},
        {R"({"start": 40})", model::MarkerKind::Marker, 700, 700, 1},  // "start" alone is ignored
        {R"({"at": -50, "ruler": 0})", model::MarkerKind::Marker, 0, 0, 1},
        {R"({"at": {"seconds": 1}, "ruler": 9})", model::MarkerKind::Marker, 48000, 48000, 5},
        {R"({"ruler": 2.5})", model::MarkerKind::Marker, 700, 700, 3},
        {R"({"ruler": "abc", "kind": 4})", model::MarkerKind::Marker, 700, 700, 1},
    };
    for (const auto& c : cases) {
        // Each case needs an empty list again, or the size check below would fail from the second
        // case on.
        engine.reset();
        run("markers.add", c.params);
        ASSERT_EQ(markers().size(), 1u);
        const auto& m = markers()[0];
        EXPECT_EQ(m.kind, c.kind) << c.params;
        EXPECT_EQ(m.start, c.start) << c.params;
        EXPECT_EQ(m.end, c.end) << c.params;
        EXPECT_EQ(m.ruler, c.ruler) << c.params;
    }
}

// Each undo step is a copy of the session: a step shares the locations it
// did not change with the step before, instead of holding a list of its own.
TEST_F(Markers, UndoStepsShareTheLocationsTheyDidNotChange) {
    // The track has to be on the sheet before the loop makes the engine. It is used only by the
    // volume change further down.
    const model::TrackId track = sheet.track();
    // Starts run from 1000 to 100000 at indexes 0 to 99. The one added at 40500 goes in after
    // 40000 at index 39, so it lands at index 40, and every later location moves up by one.
    for (int i = 0; i < 100; ++i) run("markers.add", fmt::format(R"({{"at": {}}})", 1000 * (i + 1)));
    const auto earlier = e().snapshot();
    run("markers.add", R"({"at": 40500})");  // in the second chunk of 32
    run("markers.add", R"({"at": 200000})");
    // An undo entry holds the session as it was before its command. The last entry belongs to the
    // marker at 200000, so `before` has 101 locations and `after` has 102. The checks below
    // compare addresses, not values: the same address means that both sessions share the storage.
    const auto& before = e().undo_entries().back().session->markers;
    const auto& after = markers();
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(&before[0], &after[0]) << "a location added at the end leaves the first ones shared";
    EXPECT_EQ(&earlier->markers[0], &before[0]) << "one added in the middle writes from there on only";
    // Both are the location at 100000, equal in value, but the insertion moved it from index 99 to
    // 100, so it had to be written anew.
    EXPECT_NE(&earlier->markers.back(), &before.back());
    EXPECT_EQ(after.back().start, 200000);
    EXPECT_EQ(before[40].start, 40500);
    run("mix.volume", fmt::format(R"({{"tracks": [{}], "db": -3}})", track.value));
    EXPECT_EQ(&e().undo_entries().back().session->markers.back(), &markers().back()) << "untouched by a volume change";
    // The steps still undo to what each held.
    run("edit.undo", "{}");
    // The first undo takes back the volume change and this one the marker at 200000, which leaves
    // 101 locations. The third takes back the one at 40500. This also shows that `edit.undo`
    // records no step of its own.
    run("edit.undo", "{}");
    EXPECT_EQ(markers().size(), 101u);
    run("edit.undo", "{}");
    EXPECT_EQ(markers().size(), 100u);
    EXPECT_EQ(markers()[0].start, 1000);
}

TEST_F(Markers, NumbersAreNeverReusedBelowTheHighest) {
    run("markers.add", R"({"at": 100})");
    run("markers.add", R"({"at": 200})");
    EXPECT_EQ(run("markers.delete", R"({"number": 1})"), J("{}"));
    // Number 1 is free again, but marker 2 is still there, so the new one gets 3. The default name
    // is worked out differently, from the count: one location is left, so it is "Marker 2" and
    // does not match its number.
    const auto answer = run("markers.add", R"({"at": 300})");
    EXPECT_EQ(answer["number"], 3);
    EXPECT_EQ(numbered(3).name, "Marker 2") << "one more than the locations there are";
    EXPECT_EQ(numbered(2).start, 200);
}

TEST_F(Markers, LookupGoesByNumberThenIdThenName) {
    sheet.session.add_marker("alpha", model::MarkerKind::Marker, 100, 100);  // id 2, number 1
    sheet.session.add_marker("beta", model::MarkerKind::Marker, 200, 200);   // id 3, number 2
    sheet.session.add_marker("alpha", model::MarkerKind::Marker, 300, 300);  // id 4, number 3
    struct Case {
        const char* params;
        std::int64_t at;  // the recalled start; -1 for no match
    };
    // Only the first usable key decides. A positive whole `number` beats `id` and `name`, and if
    // it matches nothing the lookup stops there. A float or a negative number is passed over, so
    // 3.0 with id 3 finds "beta" at 200. Names match by exact case, and the first in the list
    // wins. Id 1 exists but belongs to the sheet's source, not to a marker.
    const std::vector<Case> cases = {
        {R"({"number": 3})", 300},
        {R"({"number": 2, "id": 4, "name": "alpha"})", 200},
        {R"({"number": 3.0, "id": 3})", 200},       // a float is no number
        {R"({"number": -3, "name": "alpha"})", 100},  // the first by list order
        {R"({"number": 9, "name": "alpha"})", -1},    // a number that matches nothing ends the lookup
        {R"({"id": 1})", -1},
        {R"({"name": "ALPHA"})", -1},
        {R"({"name": 3})", -1},
        {"{}", -1},
    };
    for (const auto& c : cases) {
        engine.reset();
        // Goes to the engine directly because some cases must fail and others succeed, while `run`
        // and `fail` each accept one outcome only.
        auto r = e().execute("markers.recall", J(c.params));
        if (c.at < 0) {
            ASSERT_FALSE(r) << c.params;
            EXPECT_EQ(r.error().message(),
                      "bad parameters for `markers.recall`: unknown memory location (give `number`, `id` or `name`)");
        } else {
            ASSERT_TRUE(r) << c.params << ": " << r.error().message();
            EXPECT_EQ((*r)["at"], c.at) << c.params;
        }
    }
}

TEST_F(Markers, EditKeepsTheLengthAndTheOrder) {
    sheet.session.add_marker("a", model::MarkerKind::Selection, 1000, 1500);
    sheet.session.add_marker("b", model::MarkerKind::Marker, 400, 400);
    // `at` moves the marker as a whole: -100 is raised to 0, and the length of 500 is kept, so the
    // end goes from 1500 to 500. Marker 1 now starts before marker 2 at 400 and has to change
    // places with it.
    EXPECT_EQ(run("markers.edit", R"({"number": 1, "at": -100, "rename": "moved", "comments": "note"})"), J("{}"));
    const auto& m = numbered(1);
    EXPECT_EQ(m.start, 0);
    EXPECT_EQ(m.end, 500);
    EXPECT_EQ(m.name, "moved");
    EXPECT_EQ(m.comments, "note");
    EXPECT_EQ(markers()[0].number, 1u) << "re-sorted by start";
    // Here `name` is the key that finds the marker and `rename` would be the new name. Values of
    // an unsuitable type do not make the command fail; the name, comments and colour stay as they
    // were.
    run("markers.edit", R"({"name": "moved", "rename": 7, "comments": null, "color": [1, 2, 3]})");
    EXPECT_EQ(numbered(1).name, "moved");
    EXPECT_EQ(numbered(1).comments, "note");
    EXPECT_EQ(numbered(1).color, std::nullopt);
}

TEST_F(Markers, RecallMovesSelectionAndPlayheadByKind) {
    sheet.session.add_marker("m", model::MarkerKind::Marker, 100, 100);
    sheet.session.add_marker("s", model::MarkerKind::Selection, 200, 900);
    sheet.session.add_marker("n", model::MarkerKind::None, 300, 300);
    sheet.session.edit.selection = {50, 60};
    struct Case {
        std::uint32_t number;
        time::Range selection;
        std::int64_t at;
    };
    // A plain marker collapses the selection to its position, a selection marker brings back its
    // whole range, and the kind `None` leaves the selection at 50..60 and moves only the playhead.
    for (const Case& c : std::vector<Case>{{1, {100, 100}, 100}, {2, {200, 900}, 200}, {3, {50, 60}, 300}}) {
        engine.reset();
        EXPECT_EQ(run("markers.recall", fmt::format(R"({{"number": {}}})", c.number))["at"], c.at);
        EXPECT_EQ(edit().selection, c.selection) << c.number;
        EXPECT_EQ(edit().playhead, c.at);
        ASSERT_EQ(e().transport_requests.size(), 1u);
        EXPECT_EQ(e().transport_requests[0], (TransportRequest{TransportRequest::Kind::Locate, c.at}));
        EXPECT_TRUE(e().undo_entries().empty()) << "recall is no undo step";
        // The command is journalled although it adds no undo step, so the two lists can differ in
        // length.
        EXPECT_EQ(e().journal().size(), 1u);
    }
}

TEST_F(Markers, NextAndPreviousSkipTheInsertionPointItself) {
    // Out of start order on purpose: the whole list is scanned.
    sheet.session.markers = {};
    for (auto [start, kind] : std::vector<std::pair<std::int64_t, model::MarkerKind>>{
             {500, model::MarkerKind::None}, {200, model::MarkerKind::Selection}, {800, model::MarkerKind::Marker}})
        sheet.session.add_marker("x", kind, start, start);
    // Swapping the first and the last puts 800 ahead of the others. A search that stopped at the
    // first later or earlier start in list order could then give a wrong answer.
    std::swap(sheet.session.markers.mut(0), sheet.session.markers.mut(2));
    sheet.session.edit.selection = {500, 600};
    // The insertion point is 500, exactly on a marker. That marker must not count as the next one,
    // or repeated calls would never leave it.
    EXPECT_EQ(run("markers.next", "{}"), J(R"({"at": 800})"));
    EXPECT_EQ(edit().selection, (time::Range{800, 800}));
    EXPECT_EQ(edit().playhead, 800);
    const auto revision = e().revision();
    EXPECT_EQ(run("markers.next", "{}"), J(R"({"moved": false})"));
    EXPECT_EQ(e().revision(), revision) << "nothing found, nothing touched";
    EXPECT_EQ(edit().selection, (time::Range{800, 800}));
    EXPECT_EQ(run("markers.previous", "{}"), J(R"({"at": 500})"));
    EXPECT_EQ(run("markers.previous", "{}"), J(R"({"at": 200})"));
    EXPECT_EQ(run("markers.previous", "{}"), J(R"({"moved": false})"));
    // One request for each call that found a marker: 800, 500 and 200. The two calls that answered
    // `moved: false` sent none.
    EXPECT_EQ(e().transport_requests.size(), 3u);
    EXPECT_TRUE(e().undo_entries().empty());
}

// Ticks answered by "event.tempo" against seconds x bpm / 60 x 960, summed
// over the constant segments.
TEST_F(Markers, TempoChangesAgreeWithTicksFromSeconds) {
    EXPECT_EQ(run("event.tempo", R"({"bpm": 90})"), J(R"({"tick": 0, "bpm": 90.0})"));
    ASSERT_EQ(e().session().tempo.tempos.size(), 1u) << "the tempo at 0 is replaced";
    EXPECT_EQ(e().session().tempo.tempos[0].bpm, 90.0);

    // Works out the expected tick without the engine's tempo map. Two seconds at 90 bpm are 2 x 90
    // / 60 x 960 = 2880 ticks, and three more at 140 bpm add 6720, which makes 9600.
    const auto ticks = [](std::vector<std::pair<double, double>> segments) {  // (seconds, bpm)
        double t = 0;
        for (auto [seconds, bpm] : segments) t += seconds * bpm / 60.0 * 960.0;
        return static_cast<std::int64_t>(std::llround(t));
    };
    // 2 s at 90 bpm, then 140 bpm.
    EXPECT_EQ(run("event.tempo", R"({"bpm": 140, "at": {"seconds": 2}})")["tick"], ticks({{2, 90}}));
    // 240000 samples are 5 s at 48 kHz, which is 3 s after the change to 140 bpm. `start` is
    // accepted here in place of `at`.
    EXPECT_EQ(run("event.tempo", R"({"bpm": 60, "start": 240000})")["tick"], ticks({{2, 90}, {3, 140}}));
    // 1000 bpm is still accepted, whereas 1000.5 is refused in `RefusalsChangeNothing`.
    EXPECT_EQ(run("event.tempo", R"({"bpm": 1000, "at": {"seconds": 6.5}})")["tick"],
              ticks({{2, 90}, {3, 140}, {1.5, 60}}));
    EXPECT_EQ(run("event.meter", R"({"numerator": 3, "at": {"seconds": 7}})"), J(R"({"meter": "3/4"})"));
    ASSERT_EQ(e().session().tempo.tempos.size(), 4u);
    EXPECT_EQ(e().session().tempo.tempos[3].tick, ticks({{2, 90}, {3, 140}, {1.5, 60}}));

    // A negative position sets the change at 0 and answers the negative tick.
    const auto answer = run("event.tempo", R"({"bpm": 100, "at": -48000})");
    // The answer is -1440, from -1 x 90 / 60 x 960, while the stored event sits at tick 0 and
    // replaces the 90 bpm there. That is why the count stays at 4.
    EXPECT_EQ(answer["tick"], ticks({{-1, 90}})) << "one second before 0 at the first tempo";
    EXPECT_EQ(e().session().tempo.tempos[0], (time::TempoEvent{0, 100.0}));
    EXPECT_EQ(e().session().tempo.tempos.size(), 4u);
}

// A MIDI file's worth of clips at 120 bpm, then the tempo changes: the clips of
// tracks in ticks timebase keep their ticks (start and end), so every note still
// ends inside its clip; a track in samples timebase keeps its samples.
struct TickClips : Markers {
    model::TrackId instrument, sampled, audio;
    model::ClipId midi_clip, sampled_clip, audio_clip;

    // 16 bars of quarter notes from tick 0 of the clip, the last ending at the
    // clip's end, as the MIDI import makes them (tick 61440 = 32 s at 120 bpm).
    static model::ClipContent notes() {
        // The last note starts at 63 x 960 = 60480 and lasts 960, so it ends at 61440, exactly on
        // the clip's end. A clip that becomes even a little too short would cut it off.
        midi::Sequence seq;
        for (std::int64_t i = 0; i < 64; ++i) seq.notes.push_back({60, 100, 64, 0, i * 960, 960});
        return model::MidiContent{model::Cow<midi::Sequence>(seq)};
    }
    // Writes to the sheet, so it has to run before the engine is made. The fade-out covers the
    // whole clip on purpose: as soon as a tempo change shortens the clip, the fade has to be
    // shortened too. It returns the id because tests look the clip up again in the engine's
    // session.
    model::ClipId clip_on(model::TrackId t, std::int64_t start, std::int64_t length, model::ClipContent content) {
        model::Clip c;
        c.id = model::ClipId{sheet.session.alloc_id()};
        c.start = start;
        c.length = length;
        c.fade_out = {length, model::FadeShape::EqualPower};
        c.content = std::move(content);
        sheet.playlist(t).clips.push_back(c);
        return c.id;
    }
    TickClips() {
        instrument = sheet.session.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo);
        sampled = sheet.session.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono);
        audio = sheet.track();
        // Gives the MIDI track the samples timebase and the audio track the ticks timebase. The
        // instrument track is left as `add_track` made it, and the tests count on that being
        // ticks.
        for (auto& h : sheet.session.tracks.mut_range()) {
            if (h->id == sampled) h.mut().ticks_timebase = false;
            if (h->id == audio) h.mut().ticks_timebase = true;
        }
        // At 120 bpm and 48 kHz, 96000 samples are 2 s or tick 3840, the start tick the tests
        // expect for clips that follow the tempo.
        midi_clip = clip_on(instrument, 96000, 32 * 48000, notes());
        sampled_clip = clip_on(sampled, 96000, 32 * 48000, notes());
        audio_clip = clip_on(audio, 96000, 48000, model::AudioContent{sheet.source, 0});
    }
    // Searches the engine's session, not the sheet, which still holds the clips as they were first
    // placed. Fetch the reference again after each command, as the loop over the steps does.
    const model::Clip& clip(model::ClipId id) {
        for (const auto* c : e().session().all_clips())
            if (c->id == id) return *c;
        throw std::runtime_error("no clip");
    }
    // Asks the tempo map as it is now, so the same tick gives a new sample position after each
    // tempo change. Expected values must be computed after the command under test.
    std::int64_t at_tick(std::int64_t tick) {
        return base::saturating_round(e().session().tempo.ticks_to_samples(tick, 48000));
    }
    // The last note's end on the timeline, through the tempo map as the mixer places it.
    std::int64_t last_note_off(const model::Clip& c) {
        // The notes are stored in ticks from the clip's start, so the start is first turned into a
        // tick of the current map. Adding 64 x 960 ticks there gives the right end even if the
        // tempo changes inside the clip.
        const auto clip_tick = e().session().tempo.samples_to_ticks(c.start, 48000);
        return at_tick(clip_tick + 63 * 960 + 960);
    }
};

TEST_F(TickClips, ClipsInTicksTimebaseFollowTempoChanges) {
    struct Step {
        const char* id;
        const char* params;
    };
    // Slower from the start, a change inside the clips, a removal, a scale, a curve.
    const Step steps[] = {
        {"event.tempo", R"({"bpm": 110, "at": 0})"},
        {"event.tempo", R"({"bpm": 70, "at": {"seconds": 10}})"},
        {"event.tempo_remove", R"({"at": {"seconds": 10}})"},
        {"event.tempo_scale", R"({"factor": 1.5})"},
        {"event.tempo_linear", R"({"start": 0, "end": 480000, "end_bpm": 60, "resolution": "1/4"})"},
        {"event.tempo_stretch", R"({"start": 0, "end": 480000, "factor": 2})"},
    };
    // The steps build on each other in one engine, so their order matters: the third removes the
    // change made by the second. After the first step, tick 3840 is 4 beats at 110 bpm, about 2.18
    // s, and the clip starts at sample 104727 instead of 96000.
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.id) + " " + step.params);
        run(step.id, step.params);
        const model::Clip& m = clip(midi_clip);
        // Start and end at their ticks (3840 and 3840 + 61440) in the new map.
        EXPECT_EQ(m.start, at_tick(3840));
        EXPECT_EQ(m.start + m.length, at_tick(3840 + 61440));
        EXPECT_EQ(last_note_off(m), m.start + m.length) << "the last note ends with its clip";
        // The fade began at 32 s, as long as the clip. After the scale by 1.5 the tempo is 165 bpm
        // and the 64 beats take only about 23.3 s, so an unchanged fade would be longer than its
        // clip.
        EXPECT_LE(m.fade_out.len, m.length);
        // An audio clip in ticks timebase moves with its start tick and keeps its length.
        EXPECT_EQ(clip(audio_clip).start, at_tick(3840));
        EXPECT_EQ(clip(audio_clip).length, 48000);
        // Samples timebase: the start stays, but the notes, counted in ticks
        // from it, follow the map, and the end follows them: the last note
        // still ends with its clip, neither cut off nor followed by silence.
        EXPECT_EQ(clip(sampled_clip).start, 96000);
        EXPECT_EQ(last_note_off(clip(sampled_clip)), clip(sampled_clip).start + clip(sampled_clip).length);
    }
    // One undo puts the clips back where the step before left them.
    const model::Clip before = clip(midi_clip);
    // The clip was copied out above because the check after the undo needs its old values, which a
    // reference into the session might not keep.
    run("event.tempo", R"({"bpm": 200, "at": 0})");
    EXPECT_NE(clip(midi_clip).start, before.start);
    ASSERT_TRUE(e().undo());
    EXPECT_EQ(clip(midi_clip), before);
}

// Changes well after a clip leave it exactly where it was; a change inside it
// moves only its end.
// A clip made as the window makes it: an instrument track from the New Tracks
// dialog (which names the timebase), "midi.new_clip" over bars 1 to 5, notes up
// to a last chord at 7.2 s. Slowing to 100 bpm must not cut the chord off,
// whichever timebase the track is in.
TEST(TempoFollow, AClipMadeInTheWindowKeepsItsLastChord) {
    for (const char* timebase : {"samples", "ticks"}) {
        SCOPED_TRACE(timebase);
        Engine engine(model::Session::make_default());
        const auto track =
            run_ok(engine, "track.new", fmt::format(R"({{"kind": "instrument", "timebase": "{}"}})", timebase));
        // 384000 samples are 8 s, four bars of 4/4 at 120 bpm. The range is given in samples, yet
        // the length has to follow the tempo later on.
        const auto made = run_ok(engine, "midi.new_clip",
                                 fmt::format(R"({{"track": {}, "start": 0, "end": 384000}})", track["tracks"][0].dump()));
        const auto clip = made["clip"].get<std::int64_t>();
        // Tick 13824 is 7.2 s at 120 bpm, and the chord ends at 13824 + 1536 = 15360, right at the
        // clip's end. At 100 bpm those 16 beats take 9.6 s, or 460800 samples, so a clip left at
        // 384000 would end before the chord does.
        for (int pitch : {60, 64, 67})
            run_ok(engine, "midi.note_add",
                   fmt::format(R"({{"clip": {}, "pitch": {}, "start_ticks": 13824, "length_ticks": 1536}})", clip, pitch));
        run_ok(engine, "event.tempo", R"({"bpm": 100, "at": 0})");
        const auto* c = engine.session().find_clip(model::ClipId{static_cast<std::uint64_t>(clip)})->clip;
        EXPECT_EQ(c->start, 0);
        EXPECT_EQ(c->length, 460800) << "bars 1 to 5 at 100 bpm";
        ASSERT_TRUE(engine.undo());
        // Looked up anew instead of using `c`, because the undo may have put another session in
        // place of the one it points into.
        EXPECT_EQ(engine.session().find_clip(model::ClipId{static_cast<std::uint64_t>(clip)})->clip->length, 384000);
    }
}

// The clip runs from 2 s to 34 s, ticks 3840 to 65280. The change at 60 s, tick 115200, is past
// its end and may not move anything. The one at 10 s is past its start, so the start stays and
// only the length grows, from 32 s to 56 s.
TEST_F(TickClips, OnlyWhatTheChangeReachesMoves) {
    run("event.tempo", R"({"bpm": 90, "at": {"seconds": 60}})");
    EXPECT_EQ(clip(midi_clip).start, 96000);
    EXPECT_EQ(clip(midi_clip).length, 32 * 48000);
    run("event.tempo", R"({"bpm": 60, "at": {"seconds": 10}})");  // tick 19200 at 120 bpm
    EXPECT_EQ(clip(midi_clip).start, 96000);
    // 8 s at 120 bpm (ticks 3840..19200), then 46080 ticks at 60 bpm (48 s).
    EXPECT_EQ(clip(midi_clip).length, 8 * 48000 + 48 * 48000);
}

TEST_F(Markers, TempoConstantSetsOneChangeAndKeepsTheRest) {
    run("event.tempo", R"({"bpm": 100, "at": 96000})");
    run("event.tempo", R"({"bpm": 110, "at": 192000})");
    // Only `start` has an effect here: one event of 80 bpm at 48000 samples, tick 1920. The range
    // runs past the changes at 96000 and 192000, yet both stay, and no event is added at its end
    // to bring an earlier tempo back.
    const auto answer = run("event.tempo_constant", R"({"bpm": 80, "start": 48000, "end": 300000})");
    EXPECT_EQ(answer, J(R"({"tick": 1920, "bpm": 80.0})"));
    std::vector<double> bpms;
    for (const auto& t : e().session().tempo.tempos) bpms.push_back(t.bpm);
    EXPECT_EQ(bpms, (std::vector<double>{120, 80, 100, 110}));
}

TEST_F(Markers, TempoRemovalKeepsTheFirstTempoButStillRecordsAStep) {
    run("event.tempo", R"({"bpm": 100, "at": 96000})");  // tick 3840
    EXPECT_EQ(run("event.tempo_remove", "{}"), J(R"({"removed": false})"));
    EXPECT_EQ(e().session().tempo.tempos.size(), 2u);
    // One step for setting the tempo and one for the removal that removed nothing. An answer of
    // `removed: false` therefore does not mean that the undo list is unchanged.
    EXPECT_EQ(e().undo_entries().size(), 2u) << "the session was taken for change";
    // 30 samples a tick at 100 bpm: this position is tick 3841.
    const auto mark = e().session().tempo.tempos.mark();
    // Removal needs the exact tick. At 96030 it finds tick 3841 and leaves the change at 3840
    // alone, and the unchanged mark shows that the shared list was not even copied for writing.
    EXPECT_EQ(run("event.tempo_remove", R"({"at": 96030})"), J(R"({"removed": false})")) << "a neighbouring tick";
    EXPECT_EQ(e().session().tempo.tempos.mark(), mark) << "nothing removed: the list was not written";
    EXPECT_EQ(run("event.tempo_remove", R"({"at": 96000})"), J(R"({"removed": true})"));
    EXPECT_EQ(e().session().tempo.tempos.size(), 1u);
}

TEST_F(Markers, TempoScaleIsAllOrNothing) {
    run("event.tempo", R"({"bpm": 600, "at": 96000})");
    // Doubling 120 bpm would be allowed, but 600 would become 1200. One tempo out of range refuses
    // the whole command, so the tempos are never scaled in part.
    EXPECT_EQ(fail("event.tempo_scale", R"({"factor": 2})"), "bad parameters for `event.tempo_scale`: invalid tempo 1200");
    EXPECT_EQ(e().session().tempo.tempos[1].bpm, 600.0);
    // A factor that is not a number is no error: the command succeeds and the tempos stay as they
    // are.
    run("event.tempo_scale", R"({"factor": "x"})");
    EXPECT_EQ(e().session().tempo.tempos[1].bpm, 600.0);
    run("event.tempo_scale", R"({"factor": 0.5})");
    EXPECT_EQ(e().session().tempo.tempos[0].bpm, 60.0);
    EXPECT_EQ(e().session().tempo.tempos[1].bpm, 300.0);
    EXPECT_EQ(e().session().tempo.tempos[1].tick, 3840) << "ticks stay";
}

TEST_F(Markers, MeterClampsAndStartsAtItsBar) {
    // The numerator is held to at most 64, and 7.4 below is rounded to 7. A denominator that is
    // not a number falls back to 4, but a number that does not fit is refused, as 12 is in
    // `RefusalsChangeNothing`.
    EXPECT_EQ(run("event.meter", R"({"numerator": 100, "denominator": 8})"), J(R"({"meter": "64/8"})"));
    EXPECT_EQ(run("event.meter", R"({"numerator": 7.4, "denominator": "x"})"), J(R"({"meter": "7/4"})"));
    EXPECT_EQ(e().session().tempo.meters.size(), 1u) << "the meter at 0 is replaced";
    // Puts 4/4 back, since the next check counts bars of 2 s. With the 7/4 from above a bar would
    // last 3.5 s, and sample 240000 would lie in the second bar.
    run("event.meter", R"({"numerator": 4})");
    // Bar 3 of 4/4 at 120 bpm starts at 192000 samples, tick 7680; its middle is 240000.
    EXPECT_EQ(run("event.meter", R"({"numerator": 5, "denominator": 16, "at": 240000})"), J(R"({"meter": "5/16"})"));
    const auto& meters = e().session().tempo.meters;
    ASSERT_EQ(meters.size(), 2u);
    EXPECT_EQ(meters[1], (time::MeterEvent{7680, 5, 16}));
}

TEST_F(Markers, KeyChangesAndBarNumbers) {
    run("event.add_key_change", R"({"key": "D minor", "at": 500})");
    run("event.add_key_change", R"({"at": 100})");
    run("event.add_key_change", R"({"key": "E major", "at": 500})");
    // A key that is not text becomes "C major", and with no `at` the change goes to the insertion
    // point, here 0. It is added last but comes first in the list. At 500, the E major has
    // replaced the D minor.
    run("event.add_key_change", R"({"key": 5})");
    const std::vector<model::KeySignature> expected = {{0, "C major"}, {100, "C major"}, {500, "E major"}};
    EXPECT_EQ(e().session().key_signatures, expected);

    const auto revision = e().revision();
    EXPECT_EQ(run("event.renumber_bars", "{}"), J(R"({"note": "bars start at 1"})"));
    EXPECT_EQ(e().revision(), revision);
    EXPECT_EQ(e().undo_entries().size(), 4u);
}

struct TimeCommands : Markers {
    model::TrackId t1 = sheet.track({{40000, 20000}, {90000, 10000}});
    model::TrackId t2 = sheet.track({{0, 30000}});

    model::AutomationLane& lane(model::TrackId t) {
        for (auto& h : sheet.session.tracks.mut_range())
            if (h->id == t) return h.mut().lane_mut(model::AutoParam::Volume{});
        throw std::runtime_error("no track");
    }
    // A track without a volume lane gives an empty list, the same as a lane without points.
    std::vector<std::int64_t> points(model::TrackId t) {
        std::vector<std::int64_t> out;
        if (const auto* l = e().session().track(t)->lane(model::AutoParam::Volume{}))
            for (const auto& p : *l->points) out.push_back(p.at);
        return out;
    }
};

TEST_F(TimeCommands, InsertTimeSplitsAndMovesEverythingFromTheStart) {
    sheet.session.add_marker("before", model::MarkerKind::Selection, 40000, 70000);
    sheet.session.add_marker("after", model::MarkerKind::Marker, 50000, 50000);
    for (std::int64_t at : {10000, 48000, 60000}) lane(t1).set_point(at, -1.0f);
    run("event.tempo", R"({"bpm": 100, "at": 96000})");
    const auto tempo = e().session().tempo;

    // Opens 48000..72000. The clip 40000..60000 is split at 48000: its first 8000 samples stay and
    // the other 12000 go to 72000. The clip at 90000 moves to 114000. A point exactly at 48000
    // counts as after the start and moves to 72000.
    EXPECT_EQ(run("event.insert_time", R"({"start": 48000, "length": 24000})"), J(R"({"inserted": 24000})"));
    EXPECT_EQ(spans(e().session(), t1), (std::vector<Span>{{40000, 8000}, {72000, 12000}, {114000, 10000}}));
    EXPECT_EQ(spans(e().session(), t2), (std::vector<Span>{{0, 30000}}));
    EXPECT_EQ(points(t1), (std::vector<std::int64_t>{10000, 72000, 84000}));
    EXPECT_EQ(starts(), (std::vector<std::int64_t>{40000, 74000}));
    EXPECT_EQ(numbered(1).end, 70000) << "a location starting earlier keeps its end";
    EXPECT_EQ(numbered(2).end, 74000);
    // The change at 96000 samples keeps its tick, 3840, although the clips after the insertion
    // moved by 24000 samples. Tempo and material may therefore stand differently to each other
    // afterwards.
    EXPECT_EQ(e().session().tempo, tempo) << "tempo changes stay in ticks";
}

TEST_F(TimeCommands, CutTimeRemovesWhatStartsInsideAndPullsTheRestBack) {
    sheet.session.add_marker("inside", model::MarkerKind::Marker, 50000, 50000);
    sheet.session.add_marker("later", model::MarkerKind::Selection, 80000, 85000);
    sheet.session.add_marker("reaching in", model::MarkerKind::Selection, 47999, 60000);
    sheet.session.add_marker("at end", model::MarkerKind::Marker, 72000, 72000);
    for (std::int64_t at : {1000, 48000, 60000, 72000, 73000}) lane(t1).set_point(at, -1.0f);
    // Lies inside the range that is cut, and still has to be there at 60000 at the end: the cut
    // neither removes nor moves key changes.
    sheet.session.key_signatures = {{60000, "A minor"}};

    EXPECT_EQ(run("event.cut_time", R"({"start": 48000, "end": 72000})"), J(R"({"removed": 24000})"));
    EXPECT_EQ(spans(e().session(), t1), (std::vector<Span>{{40000, 8000}, {66000, 10000}}));
    // The points at 48000 and 60000 are gone. The one at 72000, the excluded end of the range,
    // moves to 48000, so the point now there is not the one that was there before.
    EXPECT_EQ(points(t1), (std::vector<std::int64_t>{1000, 48000, 49000}));
    // Only the start decides. "reaching in" starts one sample before the range, so it stays and
    // keeps its end at 60000, while "later" moves as a whole to 56000..61000.
    EXPECT_EQ(starts(), (std::vector<std::int64_t>{47999, 48000, 56000}));
    EXPECT_EQ(numbered(2).end, 61000);
    EXPECT_EQ(numbered(3).end, 60000);
    EXPECT_EQ(e().session().key_signatures, (std::vector<model::KeySignature>{{60000, "A minor"}}));
}

TEST_F(TimeCommands, CutTimeMarkerEdgesAreStartIncludedEndExcluded) {
    for (std::int64_t at : {999, 1000, 1999, 2000}) sheet.session.add_marker("m", model::MarkerKind::Marker, at, at);
    run("event.cut_time", R"({"start": 1000, "end": 2000})");
    EXPECT_EQ(starts(), (std::vector<std::int64_t>{999, 1000}));
    // The number is needed to tell the markers apart: the one that stood at 1000 had number 2 and
    // was removed, and a list of starts alone would look the same if it had stayed and the last
    // had gone.
    EXPECT_EQ(markers()[1].number, 4u) << "the one from 2000 moved back";
}

// These tracks keep the timebase the sheet gives them, unlike the audio track in `TickClips`,
// which is switched to ticks. Their clips and points stay at their samples whatever happens to the
// tempo, and so do the markers.
TEST_F(TimeCommands, TempoAndMeterEditsLeaveMaterialInPlace) {
    sheet.session.add_marker("m", model::MarkerKind::Marker, 50000, 50000);
    lane(t1).set_point(48000, -1.0f);
    run("event.tempo", R"({"bpm": 77, "at": 20000})");
    run("event.meter", R"({"numerator": 7, "denominator": 8, "at": 60000})");
    run("event.tempo_scale", R"({"factor": 1.5})");
    run("event.tempo_remove", R"({"at": 20000})");
    EXPECT_EQ(spans(e().session(), t1), (std::vector<Span>{{40000, 20000}, {90000, 10000}}));
    EXPECT_EQ(points(t1), (std::vector<std::int64_t>{48000}));
    EXPECT_EQ(starts(), (std::vector<std::int64_t>{50000}));
}

TEST_F(TimeCommands, HugeRangesClampToThePositionLimit) {
    // The limit applies to the positions a command is given, not to what it moves: after the
    // insertion the clips stand at 2^40 + 40000 and beyond. Cutting from 0 to 2^40 then brings
    // them back exactly.
    constexpr std::int64_t limit = std::int64_t{1} << 40;
    sheet.session.add_marker("m", model::MarkerKind::Marker, 50000, 50000);
    EXPECT_EQ(run("event.insert_time", R"({"start": -1e300, "length": 1e300})"), J(fmt::format(R"({{"inserted": {}}})", limit).c_str()))
        << "the range from -2^40 to 0";
    EXPECT_EQ(spans(e().session(), t1), (std::vector<Span>{{limit + 40000, 20000}, {limit + 90000, 10000}}));
    EXPECT_EQ(starts(), (std::vector<std::int64_t>{limit + 50000}));
    EXPECT_EQ(run("event.cut_time", R"({"start": 0, "end": 1e300})"), J(fmt::format(R"({{"removed": {}}})", limit).c_str()));
    EXPECT_EQ(spans(e().session(), t1), (std::vector<Span>{{40000, 20000}, {90000, 10000}}));
    EXPECT_EQ(starts(), (std::vector<std::int64_t>{50000}));
}

// Inserting time and then cutting the same range gives back the same clip
// coverage, automation points and marker positions, on random sessions.
TEST_F(TimeCommands, InsertThenCutRestoresTheTimeline) {
    // The fixed seed repeats the same sessions on each run, so a failure can be reproduced. The
    // range printed with each check tells which round it was.
    std::mt19937 rng(7);
    auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng); };
    // Compares covered time instead of clips, since a clip split by the insertion stays in two
    // pieces after the cut. The pieces touch, so they are joined again here. This needs the clips
    // of a playlist in order of start, as only the last span is looked at.
    auto coverage = [](const model::Session& s) {
        std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> out;
        for (const auto& t : s.tracks) {
            // Merge the pieces a split leaves so only the covered spans count.
            std::vector<std::pair<std::int64_t, std::int64_t>> spans;
            for (const auto& c : t->active()->clips) {
                if (!spans.empty() && spans.back().second == c.start) {
                    spans.back().second = c.end();
                } else {
                    spans.emplace_back(c.start, c.end());
                }
            }
            out.push_back(spans);
        }
        return out;
    };
    auto lanes = [](const model::Session& s) {
        std::vector<model::AutomationPoints> out;
        for (const auto& t : s.tracks)
            for (const auto& l : t->automation) out.push_back(*l.points);
        return out;
    };
    auto marks = [](const model::Session& s) {
        std::vector<std::tuple<std::uint32_t, std::int64_t, std::int64_t>> out;
        for (const auto& m : s.markers) out.emplace_back(m.number, m.start, m.end);
        return out;
    };
    for (int round = 0; round < 30; ++round) {
        // Each round has its own sheet and engine; the fixture's tracks are not used.
        Sheet random;
        for (int t = 0; t < 3; ++t) {
            std::vector<Span> list;
            std::int64_t at = pick(0, 5000);
            for (int c = 0; c < 4; ++c) {
                const std::int64_t length = pick(1, 8000);
                list.push_back({at, length});
                at += length + pick(1, 6000);  // gaps keep neighbours from merging
            }
            const auto id = random.track(list);
            for (auto& h : random.session.tracks.mut_range())
                if (h->id == id)
                    for (int p = 0; p < 6; ++p)
                        h.mut().lane_mut(model::AutoParam::Volume{}).set_point(pick(0, 60000), 0.5f);
        }
        for (int m = 0; m < 5; ++m) {
            const auto s = pick(0, 60000);
            random.session.add_marker("m", model::MarkerKind::Selection, s, s + pick(0, 9000));
        }
        Engine engine(random.session);
        const auto before = engine.snapshot();
        const auto start = pick(0, 60000);
        // The first round inserts the largest length a command can take, 2^40, and the others use
        // ordinary lengths.
        const auto length = round == 0 ? (std::int64_t{1} << 40) : pick(1, 30000);
        const std::string range = fmt::format(R"({{"start": {}, "length": {}}})", start, length);
        ASSERT_TRUE(engine.execute("event.insert_time", J(range.c_str()))) << range;
        // The cut takes the same `start` and `length`. The insertion left nothing starting inside
        // this range, so the cut has nothing to remove and only moves everything back. A marker
        // that starts before the range keeps its end both times.
        ASSERT_TRUE(engine.execute("event.cut_time", J(range.c_str()))) << range;
        EXPECT_EQ(coverage(engine.session()), coverage(*before)) << range;
        EXPECT_EQ(lanes(engine.session()), lanes(*before)) << range;
        EXPECT_EQ(marks(engine.session()), marks(*before)) << range;
    }
}

TEST_F(TimeCommands, RefusalsChangeNothing) {
    // An empty selection, so that `event.insert_time` and `event.cut_time` without parameters find
    // no range to fall back on and have to refuse.
    sheet.session.edit.selection = {5000, 5000};
    sheet.session.add_marker("m", model::MarkerKind::Marker, 100, 100);
    // Prepares the tempo that makes the scale by 2 fail. It also leaves one undo step, so the
    // refusals are checked against a session that already has some history.
    run("event.tempo", R"({"bpm": 600, "at": 96000})");
    // The messages are compared word for word. Those for `event.tempo_constant` name
    // `event.tempo`, a `bpm` that is missing or not a number is reported as NaN, and the meter is
    // shown after defaults and rounding: no numerator gives 4/12, and 48.2 gives 3/48.
    expect_refusals_change_nothing(e(), {
        {"event.tempo", R"({"bpm": 1000.5})", "bad parameters for `event.tempo`: invalid tempo 1000.5"},
        {"event.tempo", R"({"bpm": 4.9})", "bad parameters for `event.tempo`: invalid tempo 4.9"},
        {"event.tempo", R"({"bpm": "90"})", "bad parameters for `event.tempo`: invalid tempo NaN"},
        {"event.tempo_constant", "{}", "bad parameters for `event.tempo`: invalid tempo NaN"},
        {"event.tempo_constant", R"({"bpm": 90, "start": "x"})", "bad parameters for `event.tempo`: cannot parse position `x`"},
        {"event.tempo_scale", R"({"factor": 2})", "bad parameters for `event.tempo_scale`: invalid tempo 1200"},
        {"event.tempo_scale", R"({"factor": 0})", "bad parameters for `event.tempo_scale`: invalid tempo 0"},
        {"event.tempo_remove", R"({"at": []})", "bad parameters for `event.tempo_remove`: `at` must be samples, {seconds}, or a time string"},
        {"event.meter", R"({"denominator": 12})", "bad parameters for `event.meter`: invalid meter 4/12"},
        {"event.meter", R"({"numerator": 3, "denominator": 48.2})", "bad parameters for `event.meter`: invalid meter 3/48"},
        {"event.insert_time", "{}", "bad parameters for `event.insert_time`: give `start` and `length` or `end`"},
        {"event.insert_time", R"({"start": 10, "length": 0})", "bad parameters for `event.insert_time`: give `start` and `length` or `end`"},
        {"event.cut_time", "{}", "bad parameters for `event.cut_time`: selection is empty"},
        {"event.cut_time", R"({"start": "nowhere"})", "bad parameters for `event.cut_time`: cannot parse position `nowhere`"},
        {"event.add_key_change", R"({"at": true})", "bad parameters for `event.add_key_change`: `at` must be samples, {seconds}, or a time string"},
        {"markers.add", R"({"end": "?"})", "bad parameters for `markers.add`: cannot parse position `?`"},
        {"markers.delete", R"({"number": 2})", "bad parameters for `markers.delete`: unknown memory location (give `number`, `id` or `name`)"},
        {"markers.edit", R"({"number": 1, "at": "?"})", "bad parameters for `markers.edit`: cannot parse position `?`"},
        {"markers.edit", R"({"id": 1})", "bad parameters for `markers.edit`: unknown memory location (give `number`, `id` or `name`)"},
        {"markers.recall", "[]", "bad parameters for `markers.recall`: unknown memory location (give `number`, `id` or `name`)"},
    });
}

TEST_F(TimeCommands, EachChangingCommandIsOneUndoStepAndTheSessionRoundTrips) {
    sheet.session.add_marker("m", model::MarkerKind::Selection, 50000, 95000);
    for (std::int64_t at : {10000, 48000, 60000}) lane(t1).set_point(at, -1.0f);
    sheet.session.edit.selection = {45000, 65000};
    // Written straight into the list, which has to stay in tick order; 3840 comes after the tempo
    // at 0. It is the change at 96000 samples that the removal in the table finds.
    sheet.session.tempo.tempos.push_back({3840, 100.0});
    const std::vector<std::pair<const char*, const char*>> commands = {
        {"markers.add", R"({"name": "new", "ruler": 4})"},
        {"markers.delete", R"({"number": 1})"},
        {"markers.edit", R"({"number": 1, "at": 1000, "rename": "x"})"},
        {"event.tempo", R"({"bpm": 133.5, "at": 12345})"},
        {"event.tempo_constant", R"({"bpm": 70, "start": 500000})"},
        {"event.tempo_remove", R"({"at": 96000})"},
        {"event.tempo_remove", "{}"},
        {"event.tempo_scale", R"({"factor": 1.25})"},
        {"event.meter", R"({"numerator": 6, "denominator": 8, "at": 100000})"},
        {"event.insert_time", "{}"},
        {"event.cut_time", "{}"},
        {"event.add_key_change", R"({"key": "F# minor", "at": 20000})"},
    };
    // Each command starts from the same sheet instead of following the one before, so marker 1
    // still exists for the edit after the delete. The commands with "{}" use the selection
    // 45000..65000. The removal with "{}" finds no tempo at 45000 and must still record one step.
    for (const auto& [id, params] : commands) {
        expect_one_undo_step(sheet.session, id, params);
        Engine engine(sheet.session);
        ASSERT_TRUE(engine.execute(id, J(params)));
        expect_round_trip(engine.session(), id);
    }
}

}  // namespace
}  // namespace quorvane::engine::test
