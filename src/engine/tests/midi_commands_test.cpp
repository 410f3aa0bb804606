// The note commands of MIDI clips and the batch MIDI event operations through
// the engine: note lists by index, new clips, quantize grids and swing,
// transpose, the velocity and duration rule order, duplicate removal, the
// single added note and all-notes-off.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_checks.h"
#include "editing_fixture.h"
#include "engine/engine.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

// Start, pitch, length, velocity and channel are all integers, so arguments in the wrong order
// still compile: the 100 in note_at(0, 60, 100) is a length, and the velocity stays at its
// default. The release velocity is left as midi::Note sets it.
midi::Note note_at(std::int64_t start, std::uint8_t pitch = 60, std::int64_t length = 480, std::uint8_t velocity = 100,
                   std::uint8_t channel = 0) {
    midi::Note n;
    n.start = start;
    n.pitch = pitch;
    n.length = length;
    n.velocity = velocity;
    n.channel = channel;
    return n;
}

// Each test prepares the sheet first, then works through an engine that is built from it on first
// use. The tables rely on edits made in the engine not reaching the sheet: dropping the engine is
// enough to give the next case the same notes again.
struct MidiCommands : ::testing::Test {
    Sheet sheet;
    // The order of these members matters: they are initialised from top to bottom, so the sheet
    // must come before the tracks, and each track before the clip that is made or looked up on it.
    model::TrackId keys = sheet.session.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono);
    model::TrackId voice = sheet.track({{0, 48000}});
    // Notes at ticks 0, 480 and 960, pitches 60, 61, 62.
    model::ClipId clip = sheet.midi(keys, 0, 96000, {0, 480, 960});
    model::ClipId audio = clips_of(sheet.session, voice)[0].id;
    std::unique_ptr<Engine> engine;

    // Builds the engine from the sheet as it stands at the first call. A later change to the sheet
    // is not picked up until engine.reset() has run and this is called again.
    Engine& e() {
        if (!engine) engine = std::make_unique<Engine>(sheet.session);
        return *engine;
    }
    json::Value run(const char* id, const std::string& params) { return run_ok(e(), id, params); }
    std::string fail(const char* id, const std::string& params) { return run_fail(e(), id, params); }
    // Replaces the notes of a clip in the sheet, before the engine is made.
    void set_notes(model::ClipId id, std::vector<midi::Note> list) {
        // The lookup and the MIDI content are used unchecked, so the id must name a MIDI clip of
        // the sheet. Sorting afterwards lets a test address the notes by index in their sorted
        // order, whatever order it listed them in.
        auto& seq = find_clip_mut(sheet.session, id)->content.midi()->sequence.mut();
        seq.notes = std::move(list);
        seq.ctrls.clear();
        seq.sort();
    }
    // Returns a reference into the engine's session, so read it before engine.reset() and fetch it
    // again after a command. The call itself builds the engine if there is none yet.
    const std::vector<midi::Note>& notes(model::ClipId id) {
        return clip_in(e().session(), id).content.midi()->sequence->notes;
    }
    // The rest is pasted in before the closing brace, so unless it is empty it must bring its own
    // leading comma: for a clip with id 7, the text `, "index": 0` gives {"clip": 7, "index": 0}.
    // The doubled braces are fmt's escapes for single ones.
    std::string with_clip(const char* rest = "") { return fmt::format(R"({{"clip": {}{}}})", clip.value, rest); }
};

TEST_F(MidiCommands, NoteAddReadsDefaultsAndClampsAndAnswersTheSortedIndex) {
    struct Case {
        const char* extra;
        midi::Note expected;
    };
    // Numbers are rounded and then held in range: pitch 60.5 becomes 61, channel 99 becomes 15,
    // length 0 becomes 1. A string or a boolean counts as absent, so "64" gives the default pitch
    // 60 rather than 64.
    const std::vector<Case> cases = {
        {"", note_at(0, 60, 480, 100)},
        {R"(, "pitch": 200, "velocity": 0)", note_at(0, 127, 480, 1)},
        {R"(, "start_ticks": -10, "length_ticks": 0)", note_at(0, 60, 1, 100)},
        {R"(, "pitch": 60.5, "channel": 99, "velocity": 1e300)", note_at(0, 61, 480, 127, 15)},
        {R"(, "pitch": "64", "start_ticks": true, "length_ticks": 100.4)", note_at(0, 60, 100, 100)},
    };
    for (const auto& c : cases) {
        // Without a fresh engine the added notes would pile up, and the count of 4, three from the
        // fixture plus one, would hold for the first case only.
        engine.reset();
        const auto answer = run("midi.note_add", with_clip(c.extra));
        ASSERT_EQ(answer["notes"], 4) << c.extra;
        // The new notes start at 0, where the fixture already has one. The test reads the place
        // from the answer instead of fixing how such a tie is sorted.
        const auto index = answer["index"].get<std::size_t>();
        ASSERT_LT(index, 4u);
        const midi::Note& stored = notes(clip)[index];
        midi::Note expected = c.expected;
        expected.release_velocity = 64;
        EXPECT_EQ(stored, expected) << c.extra;
    }
    engine.reset();
    // After sorting, a note at tick 500 stands between the notes at 480 and 960.
    EXPECT_EQ(run("midi.note_add", with_clip(R"(, "start_ticks": 500, "pitch": 10)")), J(R"({"index": 2, "notes": 4})"));
    // An identical copy of the note at 480 answers the earlier of the two.
    run("midi.note_add", with_clip(R"(, "start_ticks": 480, "pitch": 70)"));
    // The starts are now 0, 480, 480, 480, 500 and 960. Pitch 61 sorts before 70 at tick 480, so
    // the two equal notes hold indices 2 and 3, and the answer is 2.
    EXPECT_EQ(run("midi.note_add", with_clip(R"(, "start_ticks": 480, "pitch": 70)")), J(R"({"index": 2, "notes": 6})"));
}

TEST_F(MidiCommands, NoteEditTakesIntegersOnlyAndFollowsTheNoteAfterSorting) {
    // Each field is judged by itself: 61.0 is a JSON float and is passed over, while the integer
    // velocity in the same call takes effect. midi.note_add differs, as it rounds floats.
    auto answer = run("midi.note_edit", with_clip(R"(, "index": 0, "pitch": 61.0, "velocity": 5)"));
    EXPECT_EQ(answer["note"]["pitch"], 60) << "a float leaves the pitch";
    EXPECT_EQ(answer["note"]["velocity"], 5);
    EXPECT_EQ(answer["index"], 0);

    // This edit works on the result of the one before, so velocity 5 carries over. Start 2000 lies
    // behind 480 and 960, which moves the note from index 0 to 2; length -4 is raised to 1 and
    // pitch 300 is lowered to 127.
    answer = run("midi.note_edit", with_clip(R"(, "index": 0, "start_ticks": 2000, "length_ticks": -4, "pitch": 300)"));
    EXPECT_EQ(answer["index"], 2) << "moved past both neighbours";
    EXPECT_EQ(answer["note"], J(R"({"pitch": 127, "velocity": 5, "release_velocity": 64, "channel": 0,
                                   "start": 2000, "length": 1})"));
    EXPECT_EQ(notes(clip)[2].start, 2000);
    EXPECT_EQ(notes(clip)[0].start, 480);

    EXPECT_EQ(run("midi.notes", with_clip())["notes"].size(), 3u);
    // The listing and the edit's answer must describe a note in the same form, so that a caller
    // can use either.
    EXPECT_EQ(run("midi.notes", with_clip())["notes"][2], answer["note"]);
}

TEST_F(MidiCommands, DeleteAndMoveCountIndicesAsTheyCome) {
    // Only the integer 0 names a note here. Its repeat, the index past the end, the negative one,
    // the float and the string are skipped. Had 1.0 been read as an index, the note at 480 would
    // be gone too.
    EXPECT_EQ(run("midi.note_delete", with_clip(R"(, "indices": [0, 0, 99, -1, 1.0, "1"])")), J(R"({"deleted": 1})"));
    EXPECT_EQ(note_starts(clip_in(e().session(), clip)), (std::vector<std::int64_t>{480, 960}));

    // Listed twice, moved once; the answer counts the list.
    EXPECT_EQ(run("midi.notes_move", with_clip(R"(, "indices": [0, 0], "ticks": 100, "semitones": 1.5)")),
              J(R"({"moved": 2})"));
    // After the deletion index 0 is the note at 480 with pitch 61. A single move gives 580, and
    // 1.5 semitones round to 2, giving 63; moving it twice would have given 680.
    EXPECT_EQ(notes(clip)[0].start, 580);
    EXPECT_EQ(notes(clip)[0].pitch, 63);
    // Index 7 has no note but still counts towards the 3, since the answer is the length of the
    // list. The starts 580 and 960 both stop at 0, and both pitches stop at 127.
    EXPECT_EQ(run("midi.notes_move", with_clip(R"(, "indices": [0, 1, 7], "ticks": -1000, "semitones": 200)")),
              J(R"({"moved": 3})"));
    for (const auto& n : notes(clip)) {
        EXPECT_EQ(n.start, 0);
        EXPECT_EQ(n.pitch, 127);
    }
    // Huge moves saturate instead of wrapping.
    run("midi.notes_move", with_clip(R"(, "indices": [0], "ticks": 9223372036854775807, "semitones": -9e300)"));
    // The other note stays at 0, so the moved one sorts to the end and back() finds it.
    EXPECT_EQ(notes(clip).back().start, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(notes(clip).back().pitch, 0);
}

TEST_F(MidiCommands, NewClipNeedsANoteTrackAndDefaultsToTheBarOfTheInsertionPoint) {
    // 120 bpm 4/4 at 48 kHz: a bar is 96000 samples; the insertion point 100000 lies in bar 2.
    sheet.session.edit.selection = {100000, 100000};
    EXPECT_EQ(fail("midi.new_clip", fmt::format(R"({{"track": {}}})", voice.value)),
              "bad parameters for `midi.new_clip`: not a MIDI or instrument track");
    auto answer = run("midi.new_clip", fmt::format(R"({{"track": {}}})", keys.value));
    // 100000 lies between 96000 and 192000, so the clip starts at the bar line before the
    // insertion point, not at the point itself, and is one bar long.
    EXPECT_EQ(answer["start"], 96000);
    EXPECT_EQ(answer["end"], 192000);
    const model::Clip& made = clip_in(e().session(), model::ClipId{answer["clip"].get<std::uint64_t>()});
    EXPECT_EQ(made.name, e().session().track(keys)->name);
    EXPECT_EQ(made.length, 96000);
    ASSERT_NE(made.content.midi(), nullptr);
    EXPECT_TRUE(made.content.midi()->sequence->notes.empty());

    // A span over the old clip clears what lies under it.
    answer = run("midi.new_clip", fmt::format(R"({{"track": {}, "start": 1000, "length": 500}})", keys.value));
    EXPECT_EQ(answer["end"], 1500);
    // Each span is a start and a length. The old clip from 0 to 96000 keeps its parts on both
    // sides of the new one: 1000 samples before it and, from 1500, the remaining 94500. The clip
    // made first, in bar 2, is not touched.
    EXPECT_EQ(spans(e().session(), keys), (std::vector<Span>{{0, 1000}, {1000, 500}, {1500, 94500}, {96000, 96000}}));
}

TEST_F(MidiCommands, ListingNamesOnlyMidiClips) {
    EXPECT_EQ(run("midi.notes", with_clip())["notes"][1], J(R"({"pitch": 61, "velocity": 100, "release_velocity": 64,
                                                                   "channel": 0, "start": 480, "length": 480})"));
    EXPECT_EQ(fail("midi.notes", fmt::format(R"({{"clip": {}}})", audio.value)),
              "bad parameters for `midi.notes`: not a MIDI clip");
    // For an unknown id the listing gives the same message as for an audio clip, while
    // midi.note_add tells the two apart with "no such clip".
    EXPECT_EQ(fail("midi.notes", R"({"clip": 99999})"), "bad parameters for `midi.notes`: not a MIDI clip");
    // Neither a listing nor a refused one may leave an undo entry.
    EXPECT_TRUE(e().undo_entries().empty());
}

TEST_F(MidiCommands, RefusalsChangeNothing) {
    // A selected audio track, with no clip under the insertion point.
    sheet.session.edit.selected_tracks = {voice};
    // The audio clip ends at 48000, before this point. The note clip does reach over it, but its
    // track is not selected, so a command without ids finds no clip to fall back on.
    sheet.session.edit.selection = {60000, 60000};
    const std::string c = std::to_string(clip.value);
    const std::string a = std::to_string(audio.value);
    // An id that is a float or negative counts as missing and gets "id required", while a whole
    // number that names no clip gets "no such clip". An empty midi.new_clip falls back to the
    // selected track, which is audio here, and is refused for that.
    expect_refusals_change_nothing(e(), {
        {"midi.notes", R"({"clip": 3.0})", "bad parameters for `midi.notes`: `clip` id required"},
        {"midi.note_add", R"({"clip": -1})", "bad parameters for `midi.note_add`: `clip` id required"},
        {"midi.note_add", R"({"clip": 99999})", "bad parameters for `midi.note_add`: no such clip"},
        {"midi.note_add", "{\"clip\": " + a + "}", "bad parameters for `midi.note_add`: not a MIDI clip"},
        {"midi.note_edit", "{\"clip\": " + c + "}", "bad parameters for `midi.note_edit`: `index` required"},
        {"midi.note_edit", "{\"clip\": " + c + ", \"index\": 1.0}", "bad parameters for `midi.note_edit`: `index` required"},
        {"midi.note_edit", "{\"clip\": " + c + ", \"index\": 3}", "bad parameters for `midi.note_edit`: index out of range"},
        {"midi.note_edit", "{\"clip\": " + a + ", \"index\": 0}", "bad parameters for `midi.note_edit`: not a MIDI clip"},
        {"midi.note_delete", R"({"indices": [0]})", "bad parameters for `midi.note_delete`: `clip` id required"},
        {"midi.note_delete", R"({"clip": 99999, "indices": [0]})", "bad parameters for `midi.note_delete`: no such clip"},
        {"midi.notes_move", "{\"clip\": " + a + ", \"indices\": [0]}", "bad parameters for `midi.notes_move`: not a MIDI clip"},
        {"midi.new_clip", "{}", "bad parameters for `midi.new_clip`: not a MIDI or instrument track"},
        {"midi.new_clip", R"({"track": 99999})", "bad parameters for `midi.new_clip`: no track with id 99999"},
        {"event.midi_note", "{\"clip\": " + a + "}", "bad parameters for `event.midi_note`: not a MIDI clip"},
        {"event.midi_note", R"({"clips": [99999, 5]})", "bad parameters for `event.midi_note`: not a MIDI clip"},
        {"event.midi_note", "{}", "bad parameters for `event.midi_note`: `clip` required"},
    });
}

// The quantize grid from its text or tick count, shown by where a note at
// three quarters of a grid step lands at full strength: on the next line.
TEST_F(MidiCommands, QuantizeGridTable) {
    struct Case {
        const char* grid;
        std::int64_t ticks;
    };
    // The grids are raw JSON, so text carries its own quotes and 120.0 is a float, which gives the
    // same 240 ticks as null. Of the triplets only 1/8t and 1/16t have a step of their own; 1/4t
    // also lands on 240. Integers are held between 1 and 15360.
    const std::vector<Case> cases = {
        {R"("1")", 3840},    {R"("1/1")", 3840},   {R"("bar")", 3840},   {R"("1/2")", 1920}, {R"(" 1/4 ")", 960},
        {R"("1/8")", 480},   {R"("1/8t")", 320},   {R"("1/16")", 240},   {R"("1/16t")", 160}, {R"("1/32")", 120},
        {R"("1/64")", 60},   {R"("1/4t")", 240},   {R"("1/4T")", 240},   {"120.0", 240},     {"0", 1},
        {"-5", 1},           {"99999", 15360},     {"777", 777},         {"null", 240},      {"18446744073709551615", 15360},
    };
    for (const auto& c : cases) {
        // Three quarters of the step, rounded to a whole tick: 180 for a step of 240. That is
        // nearer to the next line than to 0, so the landing place equals the step. For a step of 1
        // it gives 1, which is already on the line.
        const std::int64_t start = (c.ticks * 3 + 2) / 4;
        // The sheet must be changed before the engine is dropped and rebuilt, or the command would
        // run on the previous case's note.
        set_notes(clip, {note_at(start)});
        engine.reset();
        EXPECT_EQ(run("event.quantize", with_clip(fmt::format(R"(, "grid": {})", c.grid).c_str())),
                  J(R"({"notes": 1})"));
        EXPECT_EQ(notes(clip)[0].start, c.ticks) << c.grid;
        EXPECT_EQ(notes(clip)[0].length, 480) << "lengths stay";
    }
}

TEST_F(MidiCommands, QuantizeStrengthAndSwing) {
    struct Case {
        const char* params;
        std::int64_t from;
        std::int64_t to;
    };
    const std::vector<Case> cases = {
        {R"("strength": 50)", 100, 50},
        {R"("strength": 100)", 100, 0},
        {R"("strength": "half")", 100, 0},
        {R"("strength": 250)", 100, 0},
        {R"("strength": -20)", 100, 100},
        {"", 120, 0},  // exactly between two lines: the earlier one
        {R"("swing": 100)", 300, 320},
        {R"("swing": 100)", 700, 800},  // the swung line 3 lies at 720 + 80
        {R"("swing": 50, "strength": 50)", 260, 270},
    };
    for (const auto& c : cases) {
        set_notes(clip, {note_at(c.from)});
        engine.reset();
        // The cases carry no leading comma, so it is added here, and only when there are
        // parameters. An empty case would otherwise give two commas in a row and broken JSON.
        const std::string extra = std::string(*c.params ? ", " : "") + c.params + R"(, "grid": "1/16")";
        run("event.quantize", with_clip(extra.c_str()));
        EXPECT_EQ(notes(clip)[0].start, c.to) << c.params << " from " << c.from;
    }
}

TEST_F(MidiCommands, TransposeClampsTheAmountAndEveryPitch) {
    set_notes(clip, {note_at(0, 100), note_at(10, 20), note_at(20, 0)});
    struct Case {
        const char* semitones;
        std::vector<std::uint8_t> pitches;
    };
    // The amount is rounded before it is added: -30.6 acts as -31, so 100 becomes 69 and the other
    // two stop at 0. With 40, pitch 100 would reach 140 and is held at 127. Text counts as no
    // transposition.
    const std::vector<Case> cases = {
        {"40", {127, 60, 40}},
        {"200", {127, 127, 127}},
        {"-30.6", {69, 0, 0}},
        {"\"up\"", {100, 20, 0}},
    };
    for (const auto& c : cases) {
        engine.reset();
        EXPECT_EQ(run("event.transpose", with_clip(fmt::format(R"(, "semitones": {})", c.semitones).c_str())),
                  J(R"({"notes": 3})"));
        std::vector<std::uint8_t> got;
        // The three starts differ and transposing leaves them alone, so the notes come back in the
        // order of the expected pitches.
        for (const auto& n : notes(clip)) got.push_back(n.pitch);
        EXPECT_EQ(got, c.pitches) << c.semitones;
    }
}

TEST_F(MidiCommands, VelocityRulesApplyInOrder) {
    set_notes(clip, {note_at(0, 60, 480, 0), note_at(10, 60, 480, 50), note_at(20, 60, 480, 100)});
    struct Case {
        const char* params;
        std::vector<std::uint8_t> velocities;
    };
    // The rules don't add up: with add -60 and scale 2, only the add applies, so 100 becomes 40
    // and not 80. A value that can't be used, such as set -5 or add 3.5, counts as absent.
    // Whichever rule runs, the result is held to 1..127, which is why velocity 0 becomes 1 even
    // without parameters.
    const std::vector<Case> cases = {
        {R"("set": 0)", {1, 1, 1}},
        {R"("set": 300, "add": 5)", {127, 127, 127}},
        {R"("set": -5)", {1, 50, 100}},              // no set: the limit 1..127
        {R"("add": 3.5)", {1, 50, 100}},             // a float is no add
        {R"("add": -60, "scale": 2)", {1, 1, 40}},
        {R"("add": 500)", {127, 127, 127}},
        {R"("scale": 20)", {1, 127, 127}},           // scaled by 10 at most
        {R"("scale": 0.5)", {1, 25, 50}},
        {R"("min": 60, "max": 40)", {40, 50, 60}},   // the range from the smaller to the larger
        {R"("min": 70.4)", {70, 70, 100}},
        {"", {1, 50, 100}},
    };
    for (const auto& c : cases) {
        engine.reset();
        const std::string extra = std::string(*c.params ? ", " : "") + c.params;
        EXPECT_EQ(run("event.change_velocity", with_clip(extra.c_str())), J(R"({"notes": 3})"));
        std::vector<std::uint8_t> got;
        for (const auto& n : notes(clip)) got.push_back(n.velocity);
        EXPECT_EQ(got, c.velocities) << c.params;
    }
}

// The MIDI editor's velocity buttons send the selected notes' indices: only
// those change, and the answer counts them; indices past the clip's notes,
// repeats and entries that are no index are passed over.
TEST_F(MidiCommands, VelocityOfTheGivenIndicesOnly) {
    // The last note is quiet on purpose: taking 10 from 5 shows the lower limit of 1 on a note
    // chosen by index.
    set_notes(clip, {note_at(0, 60, 480, 100), note_at(10, 60, 480, 100), note_at(20, 60, 480, 100),
                     note_at(30, 60, 480, 5)});
    struct Case {
        const char* params;
        const char* answer;
        std::vector<std::uint8_t> velocities;
    };
    // Index 3 listed twice is raised once, from 5 to 15, and counted once, unlike midi.notes_move,
    // which counts repeats. An empty list chooses no notes, whereas a value that is not a list
    // chooses all of them.
    const std::vector<Case> cases = {
        {R"("add": -10, "indices": [1, 3])", R"({"notes": 2})", {100, 90, 100, 1}},
        {R"("add": 10, "indices": [3, 3, 99, -1, "2", 0.5])", R"({"notes": 1})", {100, 100, 100, 15}},
        {R"("set": 64, "indices": [])", R"({"notes": 0})", {100, 100, 100, 5}},
        // Not a list: every note, as without it.
        {R"("add": -10, "indices": 2)", R"({"notes": 4})", {90, 90, 90, 1}},
    };
    for (const auto& c : cases) {
        engine.reset();
        EXPECT_EQ(run("event.change_velocity", with_clip((std::string(", ") + c.params).c_str())), J(c.answer))
            << c.params;
        std::vector<std::uint8_t> got;
        for (const auto& n : notes(clip)) got.push_back(n.velocity);
        EXPECT_EQ(got, c.velocities) << c.params;
    }
}

TEST_F(MidiCommands, DurationRulesApplyInOrder) {
    // A chord at 0 (two pitches), then 480 and 960.
    set_notes(clip, {note_at(0, 60, 100), note_at(0, 64, 2000), note_at(480, 60, 300), note_at(960, 60, 700)});
    struct Case {
        const char* params;
        std::vector<std::int64_t> lengths;
    };
    // Without a usable rule, notes are stretched to the next later start: both chord notes reach
    // 480, not each other, and the last note keeps 700, having nothing after it. Legato is the gap
    // left before that start, so 30 gives 450. A set that is a float or too large is passed over
    // for the add or scale beside it, and no length drops below 1.
    const std::vector<Case> cases = {
        {"", {480, 480, 480, 700}},
        {R"("legato": 30)", {450, 450, 450, 700}},
        {R"("legato": 1000)", {1, 1, 1, 700}},
        {R"("legato": "wide")", {480, 480, 480, 700}},
        {R"("set": 0)", {1, 1, 1, 1}},
        {R"("set": 7.5, "add": 10)", {110, 2010, 310, 710}},  // a float is no set
        {R"("add": -1000)", {1, 1000, 1, 1}},
        {R"("scale": 0)", {1, 20, 3, 7}},                     // scaled by 0.01 at least
        {R"("scale": 1.5)", {150, 3000, 450, 1050}},
        {R"("set": 18446744073709551615, "scale": 2)", {200, 4000, 600, 1400}},
    };
    for (const auto& c : cases) {
        engine.reset();
        const std::string extra = std::string(*c.params ? ", " : "") + c.params;
        EXPECT_EQ(run("event.change_duration", with_clip(extra.c_str())), J(R"({"notes": 4})"));
        std::vector<std::int64_t> got;
        for (const auto& n : notes(clip)) got.push_back(n.length);
        EXPECT_EQ(got, c.lengths) << c.params;
    }
}

TEST_F(MidiCommands, DuplicatesKeepTheLongestOfEachStartPitchAndChannel) {
    set_notes(clip, {note_at(0, 60, 240), note_at(0, 60, 480), note_at(0, 60, 480, 100, 1), note_at(5, 60, 480)});
    // Only the first two notes share start, pitch and channel, so one goes and the length 480
    // outlives 240. The note at tick 5 has the same pitch and channel but a different start, so it
    // stays.
    EXPECT_EQ(run("event.remove_duplicate_notes", with_clip()), J(R"({"removed": 1})"));
    ASSERT_EQ(notes(clip).size(), 3u);
    EXPECT_EQ(notes(clip)[0].length, 480);
    EXPECT_EQ(notes(clip)[1].channel, 1) << "a different channel stays";
    // A second run finds nothing left to remove and reports 0 rather than failing.
    EXPECT_EQ(run("event.remove_duplicate_notes", with_clip()), J(R"({"removed": 0})"));
}

TEST_F(MidiCommands, BatchCommandsPassOverWhatIsNoMidiClip) {
    const auto second = sheet.midi(keys, 200000, 1000, {0, 10});
    // Listed twice: transposed twice, counted twice.
    const std::string list = fmt::format(R"({{"clips": [{}, 99999, {}, {}, {}], "semitones": 1}})", clip.value,
                                         audio.value, second.value, clip.value);
    // Three notes, two notes and the same three again make 8; the unknown id and the audio clip
    // add nothing. The first clip went up twice, from 60 to 62, and the second once, to 61.
    EXPECT_EQ(run("event.transpose", list), J(R"({"notes": 8})"));
    EXPECT_EQ(notes(clip)[0].pitch, 62);
    EXPECT_EQ(notes(second)[0].pitch, 61);
    // A batch command given only an audio clip succeeds with 0 notes, whereas event.midi_note
    // refuses the same clip.
    EXPECT_EQ(run("event.quantize", fmt::format(R"({{"clip": {}}})", audio.value)), J(R"({"notes": 0})"));

    // Without ids: the selected clips.
    sheet.session.edit.selected_clips = {second};
    // The selection was changed in the sheet after the engine had been built, so a new engine is
    // needed to see it. This also drops the transpositions made above.
    engine.reset();
    EXPECT_EQ(run("event.change_duration", R"({"set": 5})"), J(R"({"notes": 2})"));
    EXPECT_EQ(notes(second)[0].length, 5);
    EXPECT_EQ(notes(clip)[0].length, 480);
}

TEST_F(MidiCommands, AddedNoteGoesToTheFirstClipOnly) {
    const auto second = sheet.midi(keys, 200000, 1000, {});
    // The later clip is listed first and gets the note, so the order of the list decides, not the
    // position on the track. Start 12.5 rounds to 13, length 0 is raised to 1, and the velocity
    // given as text falls back to 100.
    const auto answer = run("event.midi_note", fmt::format(R"({{"clips": [{}, {}], "pitch": 72, "length_ticks": 0,
                                                              "velocity": "loud", "start_ticks": 12.5}})",
                                                           second.value, clip.value));
    EXPECT_EQ(answer, J(R"({"notes": 1})"));
    midi::Note expected = note_at(13, 72, 1, 100);
    EXPECT_EQ(notes(second)[0], expected);
    EXPECT_EQ(notes(clip).size(), 3u);
    EXPECT_EQ(run("event.midi_note", with_clip())["notes"], 4);
    // The default length here is 960, while midi.note_add uses 480. Start and pitch equal those of
    // the fixture's first note, and the added one comes after it, at index 1.
    EXPECT_EQ(notes(clip)[1], note_at(0, 60, 960, 100)) << "defaults: pitch 60 at 0 for 960 ticks";
}

TEST_F(MidiCommands, AllNotesOffOnlyQueuesItsRequest) {
    EXPECT_EQ(run("event.all_notes_off", "{}"), J("{}"));
    // The command leaves a request for the transport and does nothing to the session, so there is
    // no undo entry, though the journal still records the call. The size is asserted first because
    // the next line reads element 0.
    ASSERT_EQ(e().transport_requests.size(), 1u);
    EXPECT_EQ(e().transport_requests[0].kind, TransportRequest::Kind::AllNotesOff);
    EXPECT_TRUE(e().undo_entries().empty());
    EXPECT_EQ(e().journal().back().first, "event.all_notes_off");
}

TEST_F(MidiCommands, EachChangingCommandIsOneUndoStepAndTheSessionRoundTrips) {
    // The event commands below, and midi.new_clip, carry no ids, so they need this clip and track
    // selection to find their target.
    sheet.session.edit.selected_clips = {clip};
    sheet.session.edit.selected_tracks = {keys};
    const std::string c = with_clip();
    const std::vector<std::pair<const char*, std::string>> commands = {
        {"midi.new_clip", "{}"},
        {"midi.note_add", with_clip(R"(, "pitch": 90, "start_ticks": 100)")},
        {"midi.note_edit", with_clip(R"(, "index": 2, "start_ticks": 0)")},
        {"midi.note_delete", with_clip(R"(, "indices": [1])")},
        {"midi.notes_move", with_clip(R"(, "indices": [0, 2], "ticks": 33, "semitones": -2)")},
        {"event.quantize", R"({"grid": "1/8t", "strength": 60, "swing": 30})"},
        {"event.transpose", R"({"semitones": 5})"},
        {"event.change_velocity", R"({"scale": 0.7})"},
        {"event.change_duration", R"({"legato": 10})"},
        {"event.remove_duplicate_notes", "{}"},
        {"event.midi_note", R"({"pitch": 30})"},
    };
    for (const auto& [id, params] : commands) {
        expect_one_undo_step(sheet.session, id, params);
        // This local engine hides the fixture's member of the same name. Each command runs on an
        // engine of its own, so the indices in the table count the sheet's notes, not what earlier
        // commands left behind.
        Engine engine(sheet.session);
        // A failed command ends the test here, since the round trip would then check a session
        // that the command never changed.
        ASSERT_TRUE(engine.execute(id, J(params.c_str())));
        expect_round_trip(engine.session(), id);
    }
}

}  // namespace
}  // namespace quorvane::engine::test
