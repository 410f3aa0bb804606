// The event operations on notes: selecting and splitting by pitch, chord
// names per bar, step input and retrospective record.
#include <gtest/gtest.h>

#include "command_checks.h"
#include "event_ops_fixture.h"

namespace quorvane::engine::test {
namespace {

// One bar at 120 bpm and 48 kHz: 3840 ticks, 96000 samples.
constexpr std::int64_t kBar = 96000;

TEST_F(EventOps, SelectCountsAPitchRangeInEitherOrder) {
    // The clip's notes are 60, 61 and 62.
    const std::string c = std::to_string(clip.value);
    EXPECT_EQ(run("event.select_split_notes", "{\"clip\": " + c + R"(, "pitch_from": 72, "pitch_to": 61})"),
              J(R"({"matched": 2, "split": false, "tracks": []})"));
    // A lower bound of 60.6 leaves out note 60; cutting it down to 60 would give three matches.
    // The huge upper bound must act as the top of the pitch range.
    EXPECT_EQ(run("event.select_split_notes", "{\"clip\": " + c + R"(, "pitch_from": 60.6, "pitch_to": 1e9})"),
              J(R"({"matched": 2, "split": false, "tracks": []})"));
    EXPECT_EQ(clip_in(e().session(), clip), clip_in(sheet.session, clip));
    EXPECT_EQ(e().undo_entries().size(), 2u) << "select takes the session too";

    const std::string audio = std::to_string(clips_of(sheet.session, voice)[0].id.value);
    expect_refusals_change_nothing(e(), {
        {"event.select_split_notes", "{\"clip\": " + c + R"(, "action": "delete"})",
         "bad parameters for `event.select_split_notes`: unknown action `delete`"},
        {"event.select_split_notes", "{\"clips\": [" + audio + ", 9999]}",
         "bad parameters for `event.select_split_notes`: select MIDI clips"},
    });
}

// Both source clips lie on the same track, so their matched notes share one new track, in one new
// clip per source clip.
TEST_F(EventOps, SplitMovesMatchedNotesToOneNewTrackPerSourceTrack) {
    const auto second = sheet.midi(keys, 2 * kBar, kBar, {0, 100});
    auto& first = sheet.playlist(keys).clips.front();
    first.gain_db = -4.0f;
    first.fade_in = model::Fade{100, model::FadeShape::Linear};
    first.muted = true;
    const auto answer = run("event.select_split_notes", fmt::format(R"({{"clips": [{}, {}], "pitch_from": 61,
                                                                         "action": "split"}})", clip.value, second.value));
    // Without `pitch_to` the range reaches upwards from 61: the first clip's notes at 480 and 960,
    // and the second clip's note at 100.
    EXPECT_EQ(answer["matched"], 3);
    ASSERT_EQ(answer["tracks"].size(), 1u);
    const model::TrackId made{answer["tracks"][0].get<std::uint64_t>()};
    const model::Track* track = e().session().track(made);
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->name, "Keys MIDI");
    EXPECT_EQ(track->kind, model::TrackKind::Midi);

    // The unmatched note stays, and the controller events stay whole with the source clip instead
    // of being doubled in the copy, whose `ctrls` are empty.
    EXPECT_EQ(note_starts(clip_in(e().session(), clip)), (std::vector<std::int64_t>{0}));
    EXPECT_EQ(ctrl_ticks(clip_in(e().session(), clip)), (std::vector<std::int64_t>{0, 480, 960})) << "events stay";
    const auto& copies = clips_of(e().session(), made);
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(note_starts(copies[0]), (std::vector<std::int64_t>{480, 960}));
    EXPECT_TRUE(copies[0].content.midi()->sequence->ctrls.empty());
    EXPECT_EQ(copies[0].start, 0);
    EXPECT_EQ(copies[0].gain_db, -4.0f);
    EXPECT_EQ(copies[0].fade_in, (model::Fade{100, model::FadeShape::Linear}));
    EXPECT_TRUE(copies[0].muted);
    EXPECT_NE(copies[0].id, clip);
    EXPECT_EQ(Span(copies[1].start, copies[1].length), Span(2 * kBar, kBar));
    EXPECT_EQ(note_starts(copies[1]), (std::vector<std::int64_t>{100}));
    expect_round_trip(e().session(), "split");
}

// ---- Chords ---------------------------------------------------------------------------

TEST_F(EventOps, ChordNamesOfOneBar) {
    struct Case {
        std::vector<std::uint8_t> pitches;
        const char* chord;  // null: no chord
    };
    // Pitch modulo 12 gives the pitch class counted from C: 52 gives 4, an E, so {52, 60, 67} is a
    // C chord with E lowest and is written C/E. The same classes can get another name when another
    // note is lowest.
    const std::vector<Case> cases = {
        {{60, 64, 67}, "C"},
        {{52, 60, 67}, "C/E"},
        {{57, 60, 64}, "Am"},
        {{54, 57, 60, 64}, "F#m7b5"},
        // The same pitch classes over an A: A minor sixth takes the bass's share.
        {{57, 60, 64, 66}, "Am6"},
        {{55, 59, 62, 65}, "G7"},
        {{60, 63, 66, 70}, "Cm7b5"},
        // C and G only: two pitch classes are no chord.
        {{48, 55, 60}, nullptr},
        // Csus2 and Gsus4 score alike over a D: the lower root wins.
        {{50, 60, 67}, "Csus2/D"},
        // Major and minor third weigh alike: the earlier row wins.
        {{60, 63, 64, 67}, "C"},
    };
    for (const auto& c : cases) {
        // Drops the last case's engine, so that `run` makes a new one from the sheet as changed
        // below and no markers of earlier cases remain.
        engine.reset();
        auto& seq = find_clip_mut(sheet.session, clip)->content.midi()->sequence.mut();
        seq.notes.clear();
        // Each note fills the bar at the same velocity, so none outweighs another by length or
        // loudness, and the case turns on the pitches and which is lowest.
        for (auto p : c.pitches) seq.notes.push_back(midi::Note{p, 100, 64, 0, 0, 3840});
        seq.sort();
        const auto answer = run("event.extract_chords", fmt::format(R"({{"track": {}, "start": 0, "end": {}}})",
                                                                    keys.value, kBar));
        // No chord also means no marker. The `continue` keeps the null name from being formatted
        // or compared below.
        if (c.chord == nullptr) {
            EXPECT_EQ(answer, J(R"({"chords": [], "markers": 0})"));
            continue;
        }
        EXPECT_EQ(answer["chords"], J(fmt::format(R"([{{"bar": 1, "chord": "{}", "at": 0}}])", c.chord).c_str()));
        ASSERT_EQ(e().session().markers.size(), 1u);
        const auto& m = e().session().markers[0];
        EXPECT_EQ(m.name, c.chord);
        EXPECT_EQ(m.ruler, 2);
        EXPECT_EQ(m.kind, model::MarkerKind::Marker);
    }
}

TEST_F(EventOps, ChordMarkersOnlyWhereTheChordChanges) {
    auto& list = sheet.playlist(keys).clips;
    list.clear();
    // Bar 1: C and G; bars 2 and 3: A minor; bar 4: F; bars 5..9 empty;
    // bar 10: F again, which still changes nothing.
    const std::int64_t b = 3840;
    // Each entry is pitch, start and length in ticks, so {57, b, 2 * b} sounds through bars 2 and
    // 3.
    midi_clip_with(sheet, keys, 0, 10 * kBar,
                   {{48, 0, b}, {55, 0, b}, {57, b, 2 * b}, {60, b, 2 * b}, {64, b, 2 * b},
                    {53, 3 * b, b}, {57, 3 * b, b}, {60, 3 * b, b}, {53, 9 * b, b}, {57, 9 * b, b}, {60, 9 * b, b}});
    // A marker already at the first chord's place keeps its ruler.
    sheet.session.add_marker("old", model::MarkerKind::Marker, kBar, kBar);
    const auto answer = run("event.extract_chords", R"({"start": 0, "end": 2000000})");
    EXPECT_EQ(answer["chords"], J(R"([{"bar": 2, "chord": "Am", "at": 96000}, {"bar": 3, "chord": "Am", "at": 192000},
                                       {"bar": 4, "chord": "F", "at": 288000}, {"bar": 10, "chord": "F", "at": 864000}])"));
    // Four bars have a chord but two markers are made: bar 3 repeats Am, and bar 10 repeats the F
    // of bar 4, since bars without a chord do not reset the comparison.
    EXPECT_EQ(answer["markers"], 2);
    std::vector<std::tuple<std::string, std::int64_t, int>> markers;
    for (const auto& m : e().session().markers) markers.emplace_back(m.name, m.start, m.ruler);
    EXPECT_EQ(markers, (std::vector<std::tuple<std::string, std::int64_t, int>>{
                           {"old", kBar, 1}, {"Am", kBar, 2}, {"F", 3 * kBar, 2}}));
}

TEST_F(EventOps, ChordsWeighOnlyTheSoundingPartOfEachNote) {
    auto& list = sheet.playlist(keys).clips;
    list.clear();
    // The E lasts two bars but its clip ends after one; the second bar holds
    // A and C of the next clip, and the E no longer counts there.
    midi_clip_with(sheet, keys, 0, kBar, {{52, 0, 7680}, {60, 0, 3840}, {67, 0, 3840}});
    // A, C and F make an F chord with A lowest. An E still counted here would add a fourth pitch
    // class.
    midi_clip_with(sheet, keys, kBar, kBar, {{57, 0, 3840}, {60, 0, 3840}, {65, 0, 3840}});
    // A range from mid-bar: the first bar weighs only its second half.
    const auto answer = run("event.extract_chords", R"({"start": 48000, "end": 192000})");
    // The first bar is reported at the range start, 48000, because its own start at 0 lies outside
    // the range. The second is reported at its own start.
    EXPECT_EQ(answer["chords"], J(R"([{"bar": 1, "chord": "C/E", "at": 48000}, {"bar": 2, "chord": "F/A", "at": 96000}])"));

    EXPECT_EQ(run("event.extract_chords", R"({"start": 500000, "end": 600000})"), J(R"({"chords": [], "markers": 0})"));
}

TEST_F(EventOps, ChordsOverAHugeRangeStopAfterTheLastNote) {
    sheet.playlist(keys).clips.clear();
    midi_clip_with(sheet, keys, 100 * kBar, kBar, {{60, 0, 3840}, {64, 0, 3840}, {67, 0, 3840}});
    // The bounds are 2^40 samples either side of zero, over eleven million bars each way, so a
    // walk over every bar would be far too long. The chord sits at 100 * 96000 = 9600000, in bar
    // 101.
    const auto answer = run("event.extract_chords", R"({"start": -1099511627776, "end": 1099511627776})");
    ASSERT_EQ(answer["chords"].size(), 1u);
    EXPECT_EQ(answer["chords"][0], J(R"({"bar": 101, "chord": "C", "at": 9600000})"));
}

// ---- Step input -----------------------------------------------------------------------

struct StepInput : EventOps {
    // A track without clips, so the first step has nothing to extend. The new clip is expected to
    // take the track's name.
    model::TrackId empty = sheet.session.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Piano");
    // `rest` goes in before the closing brace, so it must be empty or start with a comma.
    std::string on_piano(const char* rest = "") { return fmt::format(R"({{"track": {}{}}})", empty.value, rest); }
};

TEST_F(StepInput, FirstStepMakesAClipAndLaterStepsExtendIt) {
    // An empty selection acts as the cursor: the step is written there, and the cursor then moves
    // to the step's end.
    sheet.session.edit.selection = {kBar, kBar};
    const auto first = run("event.step_input", on_piano());
    // An eighth note at 120 bpm is 12000 samples.
    EXPECT_EQ(first["notes"], 1);
    EXPECT_EQ(first["next"], kBar + 12000);
    const model::ClipId made{first["clip"].get<std::uint64_t>()};
    EXPECT_EQ(spans(e().session(), empty), (std::vector<Span>{{kBar, 12000}}));
    EXPECT_EQ(clip_in(e().session(), made).name, "Piano");
    EXPECT_EQ(edit().selection, (time::Range{kBar + 12000, kBar + 12000}));

    // Pitches -3 and 200 are held to 0 and 127, and velocity 300 to 127, instead of being refused.
    // The chord begins at tick 480, where the first step ended. A quarter is 960 ticks or 24000
    // samples, so `next` is 12000 + 24000 past the bar. `notes` counts this step's notes, not the
    // clip's.
    const auto second = run("event.step_input", on_piano(R"(, "pitches": [60, 64, 67.5, -3, 200], "duration": "1/4",
                                                             "velocity": 300)"));
    EXPECT_EQ(second, J(fmt::format(R"({{"clip": {}, "notes": 4, "next": {}}})", made.value, kBar + 36000).c_str()));
    EXPECT_EQ(spans(e().session(), empty), (std::vector<Span>{{kBar, 36000}}));
    const auto& notes = clip_in(e().session(), made).content.midi()->sequence->notes;
    ASSERT_EQ(notes.size(), 5u);
    EXPECT_EQ(notes[0], (midi::Note{60, 100, 64, 0, 0, 480}));
    EXPECT_EQ(notes[1], (midi::Note{0, 127, 64, 0, 480, 960}));
    EXPECT_EQ(notes[4], (midi::Note{127, 127, 64, 0, 480, 960}));

    // A rest only moves on; "advance": false stays.
    EXPECT_EQ(run("event.step_input", on_piano(R"(, "rest": true, "duration": 960)"))["notes"], 0);
    EXPECT_EQ(edit().selection.start, kBar + 60000);
    // An empty pitch list is still an eighth-note step: the clip grows to 60000 + 12000 = 72000
    // while the cursor stays.
    run("event.step_input", on_piano(R"(, "advance": false, "pitches": [])"));
    EXPECT_EQ(edit().selection.start, kBar + 60000);
    EXPECT_EQ(spans(e().session(), empty), (std::vector<Span>{{kBar, 72000}}));
    expect_round_trip(e().session(), "steps");
}

TEST_F(StepInput, AStepStopsTheClipAtTheNextClip) {
    midi_clip_with(sheet, empty, 0, 10000, {});
    midi_clip_with(sheet, empty, 20000, 5000, {});
    // The cursor stands exactly where the first clip ends, which still continues that clip instead
    // of starting a new one.
    sheet.session.edit.selection = {10000, 10000};
    const auto answer = run("event.step_input", on_piano(R"(, "duration": "1/2")"));
    EXPECT_EQ(answer["next"], 10000 + 48000);
    EXPECT_EQ(spans(e().session(), empty), (std::vector<Span>{{0, 20000}, {20000, 5000}}));
    const auto& first = clips_of(e().session(), empty)[0];
    // Tick 400 is 10000 samples at 25 a tick. The note runs to tick 2320, well past the clip's end
    // at tick 800.
    EXPECT_EQ(first.content.midi()->sequence->notes, (std::vector<midi::Note>{{60, 100, 64, 0, 400, 1920}}))
        << "the note keeps its whole duration";
}

// ---- Retrospective record -------------------------------------------------------------

TEST_F(EventOps, RetrospectiveRecordStartsTheClipAtTheBarOfTheFirstNote) {
    const auto other = sheet.session.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Other");
    const std::string k = std::to_string(keys.value);
    // Values out of range are brought into it: velocity 0 becomes 1, length 0 becomes 1 tick,
    // channel 99 becomes 15 and length 2000000 becomes 983040, while pitch 72.4 is rounded to 72.
    // Fields left out give pitch 60, velocity 100, channel 0 and 240 ticks. 2.5 seconds is 120000
    // samples, so tick 4800.
    const auto answer = run("event.retrospective_record",
                            "{\"track\": " + k + R"(, "notes": [{"start_ticks": 5000, "pitch": 72.4, "velocity": 0},
                                                             {"start_ticks": 4000, "length_ticks": 0, "channel": 99},
                                                             {"start": {"seconds": 2.5}, "length_ticks": 2000000}]})");
    EXPECT_EQ(answer["recorded"], 3);
    EXPECT_EQ(answer["quantized"], false);
    const auto& made = clip_in(e().session(), model::ClipId{answer["clip"].get<std::uint64_t>()});
    // The first note is at tick 4000, in bar 2 (from 3840); the last ends at 4800 + 983040.
    EXPECT_EQ(made.start, kBar);
    EXPECT_EQ(made.length, (4800 + 983040 - 3840) * 25);
    // Notes come out in order of start, not as sent, and count from the clip's start: 4000, 4800
    // and 5000 less 3840 give 160, 960 and 1160.
    EXPECT_EQ(made.content.midi()->sequence->notes,
              (std::vector<midi::Note>{{60, 100, 64, 15, 160, 1}, {60, 100, 64, 0, 960, 983040}, {72, 1, 64, 0, 1160, 240}}));
    // Both sides are dereferenced to compare the notes themselves. Without quantizing, the kept
    // performance equals the clip.
    EXPECT_EQ(*e().session().midi_originals->at(made.id.value), *made.content.midi()->sequence);

    // Notes at 1000 and 5000 in 4/4: the clip starts at bar 1. (Another
    // track, so the first take stays whole and keeps its performance.)
    const auto again = run("event.retrospective_record",
                           fmt::format(R"({{"track": {}, "notes": [{{"start_ticks": 5000}}, {{"start_ticks": 1000}}]}})",
                                       other.value));
    // The earliest note decides, not the first one sent: tick 1000 is in bar 1, so the clip starts
    // at 0 and the note starts equal the ticks given.
    const auto& second = clip_in(e().session(), model::ClipId{again["clip"].get<std::uint64_t>()});
    EXPECT_EQ(second.start, 0);
    EXPECT_EQ(note_starts(second), (std::vector<std::int64_t>{1000, 5000}));
    expect_round_trip(e().session(), "retrospective record");
}

TEST_F(EventOps, RetrospectiveRecordQuantizesButKeepsThePerformance) {
    sheet.session.edit.set_flag("midi.input_quantize", true);
    sheet.session.edit.selected_tracks = {keys};
    const auto answer = run("event.retrospective_record", R"({"notes": [{"start_ticks": 250}, {"start_ticks": 1000}]})");
    EXPECT_EQ(answer["quantized"], true);
    const model::ClipId made{answer["clip"].get<std::uint64_t>()};
    // Both starts move to the nearest sixteenth, 240 ticks: 250 to 240, and 1000 to 4 * 240 = 960.
    EXPECT_EQ(note_starts(clip_in(e().session(), made)), (std::vector<std::int64_t>{240, 960}));
    std::vector<std::int64_t> kept;
    // The played starts are read before the restore and then serve as its expected result.
    for (const auto& n : e().session().midi_originals->at(made.value)->notes) kept.push_back(n.start);
    EXPECT_EQ(kept, (std::vector<std::int64_t>{250, 1000}));

    // A performance restored returns the clip to what was played.
    EXPECT_EQ(run("event.restore_performance", fmt::format(R"({{"clip": {}}})", made.value)), J(R"({"clips": 1})"));
    EXPECT_EQ(note_starts(clip_in(e().session(), made)), kept);
    expect_round_trip(e().session(), "quantized record");
}

TEST_F(EventOps, RetrospectiveRecordRefusals) {
    // With a target selected, the refusals that name no track are about the notes and not about a
    // missing target.
    sheet.session.edit.selected_tracks = {keys};
    const std::string v = std::to_string(voice.value);
    // No notes: nothing happens, not even the target check.
    e();
    for (const char* params : {R"({"notes": []})", R"({"track": 12345})", R"({"notes": {"start": 1}})"}) {
        EXPECT_EQ(run("event.retrospective_record", params), J(R"({"recorded": 0})")) << params;
    }
    // Unlike a select that changes no notes, a record without notes leaves no undo entry.
    EXPECT_TRUE(e().undo_entries().empty());
    // A fractional tick does not count as `start_ticks`. In the second case the first note is
    // good, yet one bad entry refuses the whole list.
    expect_refusals_change_nothing(e(), {
        {"event.retrospective_record", R"({"notes": [{"start_ticks": 12.5}]})",
         "bad parameters for `event.retrospective_record`: each note needs `start` or `start_ticks`"},
        {"event.retrospective_record", R"({"notes": [{"start_ticks": 1}, 5]})",
         "bad parameters for `event.retrospective_record`: each note needs `start` or `start_ticks`"},
        {"event.retrospective_record", R"({"notes": [{"start": "soon"}]})",
         "bad parameters for `event.retrospective_record`: cannot parse position `soon`"},
        {"event.retrospective_record", "{\"track\": " + v + R"(, "notes": [{"start": 0}]})",
         "bad parameters for `event.retrospective_record`: `track` is not a MIDI or instrument track"},
    });
}

}  // namespace
}  // namespace quorvane::engine::test
