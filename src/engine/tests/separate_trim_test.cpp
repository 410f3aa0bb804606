// Separate, heal and trim commands, and separation at many positions in one pass.
#include <memory>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_harness.h"
#include "editing_fixture.h"
#include "engine/edit_ops.h"
#include "engine/split_batch.h"
#include "fixture.h"
#include "render_fakes.h"

namespace quorvane::engine::test {
namespace {

// One pass over many positions ends with the very session repeated single
// separations give: clips, order, ids and the id counter.
TEST(SeparateAtEach, EqualsRepeatedSeparations) {
    // The fixed seed gives the same 60 rounds on each run, so a failing round, named by the trace
    // below, can be run again as it was.
    std::mt19937 random(7);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        Sheet sheet;
        const auto t = sheet.track();
        const int clips = 1 + static_cast<int>(random() % 6);
        // Starts (0 to 4999) and lengths (1 to 3000) are drawn independently, so clips may touch,
        // overlap or leave gaps, and the furthest possible end is 7999.
        for (int i = 0; i < clips; ++i) {
            const std::int64_t start = random() % 5000;
            const std::int64_t length = 1 + random() % 3000;
            if (random() % 4 == 0) {
                sheet.midi(t, start, length, {0, 100, 400});
            } else {
                const auto id = sheet.audio(t, start, length, random() % 100);
                // The sheet hands back only an id, so the clip is looked up again to get a
                // reference that can be written to. Fades of up to 399 samples and an envelope
                // point as late as 1999 can reach past a clip that may be one sample long, so cuts
                // also fall inside fades and envelopes.
                auto& c = *std::find_if(sheet.playlist(t).clips.begin(), sheet.playlist(t).clips.end(),
                                        [&](const model::Clip& x) { return x.id == id; });
                c.fade_in = {static_cast<std::int64_t>(random() % 400), model::FadeShape::Linear};
                c.fade_out = {static_cast<std::int64_t>(random() % 400), model::FadeShape::SCurve};
                c.gain_env = {{0, -3.0f}, {static_cast<std::int64_t>(random() % 2000), -9.0f}};
            }
        }
        // Now and then out of order, as a trim can leave a playlist.
        if (round % 5 == 0) std::reverse(sheet.playlist(t).clips.begin(), sheet.playlist(t).clips.end());
        std::vector<std::int64_t> points;
        const int n = static_cast<int>(random() % 12);
        // Points run from -500 to 8499, so some can lie before the first clip or after the last
        // one. The cast comes before the subtraction because the generator's numbers are unsigned:
        // taking 500 from a smaller remainder would wrap around instead of going negative.
        for (int i = 0; i < n; ++i) points.push_back(static_cast<std::int64_t>(random() % 9000) - 500);
        // A repeated point meets an edge that the first cut there has already made, and both ways
        // of cutting have to treat it alike.
        if (round % 3 == 0 && !points.empty()) points.push_back(points.front());
        // Both runs get the same ascending list. The order matters because new ids are handed out
        // as cuts are made, and the ids are compared too.
        std::sort(points.begin(), points.end());

        // Each way of cutting works on its own deep copy, so neither can see or alter data that
        // the other holds.
        model::Session one = deep_copy(sheet.session);
        model::Session each = deep_copy(sheet.session);
        std::size_t splits = 0;
        for (auto p : points) splits += edit::separate_at(one, t, p);
        EXPECT_EQ(edit::separate_at_each(each, t, points), splits);
        EXPECT_TRUE(one == each) << "points " << fmt::format("{}", fmt::join(points, " "));
        // Equal counters mean that both ways used up the same number of ids, so whatever is
        // created next gets the same id in both sessions.
        EXPECT_EQ(one.next_id, each.next_id);
    }
}

TEST(SeparateAtEach, LeavesAnUntouchedTrackShared) {
    Sheet sheet;
    const auto t = sheet.track({{0, 1000}});
    // Copying the session copies handles to its tracks and not the tracks themselves, which is
    // what the address check at the end relies on. Both points lie beyond the clip's end at 1000,
    // so there is nothing to cut.
    const model::Session before = sheet.session;
    const std::int64_t points[] = {2000, 3000};
    EXPECT_EQ(edit::separate_at_each(sheet.session, t, points), 0u);
    // Addresses are compared, not contents: a cloned track would still compare equal by value, but
    // would live somewhere else.
    EXPECT_EQ(&*sheet.session.tracks[0], &*before.tracks[0]) << "nothing split, nothing cloned";
}

// Keeps only position and length, so a comparison of spans ignores ids, fades and content.
Span span_of(const model::Clip& c) { return Span{c.start, c.length}; }

// A test first builds tracks in `sheet` and stores their ids in `a` and `b`, then calls open().
// The engine starts from the session as it is at that moment. on() reads through `engine`, so it
// may not be called before open().
struct SeparateCommands : ::testing::Test {
    Sheet sheet;
    model::TrackId a, b;
    std::unique_ptr<Engine> engine;

    void open() { engine = std::make_unique<Engine>(sheet.session); }
    // Gives both ids as JSON array text to paste into parameters, so `a` and `b` must both be set
    // before it is used.
    std::string tracks() const { return fmt::format("[{}, {}]", a.value, b.value); }
    std::vector<Span> on(model::TrackId t) const { return spans(engine->session(), t); }
};

TEST_F(SeparateCommands, SeparateAtAPointOrTheRangeEdges) {
    a = sheet.track({{0, 10000}});
    b = sheet.track({{0, 10000}});
    open();
    // One cut at 3000 on each of the two tracks makes 2. Had the range counted as well, there
    // would be edges at 1000 and 2000.
    auto answer = run_ok(*engine, "edit.separate",
                         fmt::format(R"({{"tracks": {}, "at": 3000, "start": 1000, "end": 2000}})", tracks()));
    EXPECT_EQ(answer, J(R"({"separated": 2})")) << "`at` wins over the range";
    EXPECT_EQ(on(a), (std::vector<Span>{{0, 3000}, {3000, 7000}}));

    // Two edges on two tracks make 4 cuts. On each track the piece from 3000 to 10000 becomes 3000
    // to 5000, 5000 to 6000 and 6000 to 10000.
    answer = run_ok(*engine, "edit.separate", fmt::format(R"({{"tracks": {}, "start": 5000, "end": 6000}})", tracks()));
    EXPECT_EQ(answer, J(R"({"separated": 4})"));
    EXPECT_EQ(on(b), (std::vector<Span>{{0, 3000}, {3000, 2000}, {5000, 1000}, {6000, 4000}}));

    answer = run_ok(*engine, "edit.separate", fmt::format(R"({{"track": {}, "start": 8000, "end": 8000}})", a.value));
    EXPECT_EQ(answer, J(R"({"separated": 1})")) << "a point range splits once";
    // 500 lies inside the first piece, 0 to 3000, so the command has a real cut to make and to
    // undo.
    expect_one_undo_step(*engine, "edit.separate", fmt::format(R"({{"track": {}, "at": 500}})", a.value));
}

TEST_F(SeparateCommands, GridLinesFromTheStartUpToButNotAtTheEnd) {
    a = sheet.track({{0, 100000}});
    b = sheet.track({{0, 100000}});
    sheet.session.edit.grid = time::GridValue::Samples{1000};
    open();
    auto answer =
        run_ok(*engine, "edit.separate_on_grid", fmt::format(R"({{"track": {}, "start": 2000, "end": 5000}})", a.value));
    // The lines at 2000, 3000 and 4000 cut and the one at 5000 does not, so the last piece runs on
    // from 4000 to 100000, which is 96000 samples.
    EXPECT_EQ(answer, J(R"({"separated": 3})"));
    EXPECT_EQ(on(a), (std::vector<Span>{{0, 2000}, {2000, 1000}, {3000, 1000}, {4000, 96000}}));

    // A one-sample grid over 50000 samples stops at 10000 lines.
    edit_mut(engine->session_mut()).grid = time::GridValue::Samples{1};
    // Track `b` is still one whole clip here, because the first command named only `a`.
    answer = run_ok(*engine, "edit.separate_on_grid", fmt::format(R"({{"track": {}, "start": 50000, "end": 100000}})",
                                                                  b.value));
    EXPECT_EQ(answer, J(R"({"separated": 10000})"));
    EXPECT_EQ(on(b).size(), 10001u);
    // The cuts fall on 50000 to 59999, and the rest of the clip, 100000 - 59999 = 40001 samples,
    // stays in one piece.
    EXPECT_EQ(on(b).back(), (Span{59999, 40001}));
}

TEST_F(SeparateCommands, TransientsSplitTheTrackAndSensitivityIsClamped) {
    a = sheet.track({{0, 96000}});
    b = sheet.track();
    open();
    auto mix = std::make_shared<FakeMix>();
    // Four loud noise bursts a quarter second apart after half a second.
    auto& line = mix->timeline[a.value];
    // All samples outside the bursts are exactly zero, so further down any sample that is not zero
    // marks a burst.
    line.assign(96000, 0.0f);
    std::mt19937 random(3);
    std::uniform_real_distribution<float> noise(-0.9f, 0.9f);
    for (int k = 0; k < 4; ++k)
        for (int i = 0; i < 200; ++i) line[static_cast<std::size_t>(24000 + k * 12000 + i)] = noise(random);
    engine->services.mix = mix;

    // Each call starts a fresh engine on the same uncut session, so the results can be compared
    // and cuts do not pile up. The sensitivity is pasted in as raw JSON, which lets callers pass a
    // number, a quoted string or `true`. A failed command gives a count of -1.
    const auto sessions_for = [&](const char* sensitivity) {
        Engine e(sheet.session);
        e.services.mix = mix;
        auto r = e.execute("edit.separate_at_transients",
                           J(fmt::format(R"({{"track": {}, "sensitivity": {}}})", a.value, sensitivity).c_str()));
        EXPECT_TRUE(r);
        return std::make_pair(spans(e.session(), a), r ? (*r)["separated"].get<int>() : -1);
    };
    const auto half = sessions_for("0.5");
    EXPECT_GE(half.second, 3) << "the bursts split the clip";
    for (const auto& piece : half.first) {
        // A piece starting at 0 is no cut, and testing that first also keeps `start - 1` from
        // going before the buffer. Other starts need a sounding sample between one before the cut
        // and 599 after it: with a burst from 24000 to 24199, a cut at 23900 or 24200 passes and
        // one at 24201 fails.
        const bool at_burst = piece.start == 0 || std::any_of(line.begin() + piece.start - 1,
                                                              line.begin() + std::min<std::int64_t>(piece.start + 600, 96000),
                                                              [](float x) { return x != 0.0f; });
        EXPECT_TRUE(at_burst) << "a cut far from every burst at " << piece.start;
    }
    // Values beyond either end act like the nearest end: 2 like 1, and -1 like 0. Both the pieces
    // and the count have to agree.
    EXPECT_EQ(sessions_for("2"), sessions_for("1"));
    EXPECT_EQ(sessions_for("-1"), sessions_for("0"));
    // A sensitivity that is not a number is not refused; it gives what 0.5 gives.
    EXPECT_EQ(sessions_for("\"loud\""), half);
    EXPECT_EQ(sessions_for("true"), half);

    // An empty range looks at the whole session, held to the track's content plus a second.
    mix->clip_renders.clear();
    run_ok(*engine, "edit.separate_at_transients", fmt::format(R"({{"track": {}, "start": 7, "end": 7}})", a.value));
    ASSERT_EQ(mix->clip_renders.size(), 1u);
    // The render starts at 0 and not at the 7 that was passed, and reaches 96000, where the clip
    // ends.
    EXPECT_EQ(mix->clip_renders[0], (std::pair<std::int64_t, std::int64_t>{0, 96000}));

    engine->services.mix.reset();
    expect_refusal_changes_nothing(*engine, {"edit.separate_at_transients", fmt::format(R"({{"track": {}}})", a.value),
                                             "unsupported: `edit.separate_at_transients` needs the mix engine, which "
                                             "this program was started without"});
}

TEST_F(SeparateCommands, HealAtAPointAndTrimToTheRange) {
    a = sheet.track();
    sheet.audio(a, 0, 1000, 0);
    // The second clip starts where the first one ends, and its offset of 1000 goes on from where
    // the first stops reading, so joining them changes nothing that is heard.
    sheet.audio(a, 1000, 1000, 1000);
    b = sheet.track({{0, 5000}});
    open();
    EXPECT_EQ(run_ok(*engine, "edit.heal", fmt::format(R"({{"track": {}, "start": 1000}})", a.value)),
              J(R"({"healed": 1})"));
    EXPECT_EQ(on(a), (std::vector<Span>{{0, 2000}}));

    // The spans checked next are those after the trim, so the helper has to leave the command
    // applied when it returns.
    expect_one_undo_step(*engine, "edit.trim_to_selection",
                         fmt::format(R"({{"tracks": {}, "start": 500, "end": 1500}})", tracks()));
    EXPECT_EQ(on(a), (std::vector<Span>{{500, 1000}}));
    EXPECT_EQ(on(b), (std::vector<Span>{{500, 1000}}));
}

TEST_F(SeparateCommands, TrimToTheFileAndToFillTheRange) {
    Sheet small(1000);
    a = small.track();
    const auto clip = small.audio(a, 5000, 300, 200);
    const auto notes = small.midi(a, 9000, 500, {0});
    small.playlist(a).clips[0].fade_in = {250, model::FadeShape::Linear};
    // The whole sheet is copied into the fixture because open() reads `sheet`. The ids taken from
    // `small` stay valid in the copy.
    sheet = small;
    open();
    // No clip has the id 999. The answers of 1 and 2 show that such an id is passed over without
    // failing the command.
    const auto ids = fmt::format("[{}, {}, 999]", clip.value, notes.value);
    // Plain `auto` makes a copy, so the later check compares with the MIDI clip as it was before
    // the command.
    const auto midi_before = clip_in(engine->session(), notes);

    EXPECT_EQ(run_ok(*engine, "edit.trim_to_file_boundaries", fmt::format(R"({{"clips": {}}})", ids)),
              J(R"({"trimmed": 1})"));
    const auto& c = clip_in(engine->session(), clip);
    // The clip began 200 samples into its file, so opening it to the file's start moves it from
    // 5000 back to 4800, with offset 0 and all 1000 samples. The fade of 250 still fits and keeps
    // its length.
    EXPECT_EQ(c.start, 4800);
    EXPECT_EQ(c.content.audio()->offset, 0);
    EXPECT_EQ(c.length, 1000);
    EXPECT_EQ(c.fade_in.len, 250);
    EXPECT_TRUE(clip_in(engine->session(), notes) == midi_before);
    // The next command has to begin from the untrimmed clip at 5000 with 300 samples, not from the
    // full file.
    engine->undo();

    // The MIDI clip has no file to stop it: it takes the whole range, wherever
    // it lay, and its note keeps its place on the timeline (9000, 200 ticks
    // after the new start at 25 samples a tick).
    EXPECT_EQ(run_ok(*engine, "edit.trim_to_fill_selection",
                     fmt::format(R"({{"clips": {}, "start": 4000, "end": 5500}})", ids)),
              J(R"({"trimmed": 2})"));
    EXPECT_EQ(clip_in(engine->session(), clip).start, 4800) << "the file starts after the range";
    // The clip can open no further back than 4800, and the range stops it at 5500, so 700 of the
    // file's 1000 samples show.
    EXPECT_EQ(clip_in(engine->session(), clip).length, 700) << "the range ends before the file";
    EXPECT_EQ(clip_in(engine->session(), clip).content.audio()->offset, 0);
    EXPECT_EQ(span_of(clip_in(engine->session(), notes)), (Span{4000, 1500}));
    // At 25 samples a tick the note lies 5000 samples into a clip of 1500. It is kept all the
    // same, although it is past the clip's end.
    EXPECT_EQ(note_starts(clip_in(engine->session(), notes)), (std::vector<std::int64_t>{200}));
}

// The trim tool drags a MIDI clip's edges out and in with this command: with
// no file behind it a MIDI clip fills the range exactly, its notes and
// controller events staying where they sound (25 samples a tick at 120 bpm).
TEST_F(SeparateCommands, AMidiClipFillsTheRangeWithItsNotesInPlace) {
    // `ticks` count from the clip's new start and are expected of both the notes and the
    // controller events.
    struct Case {
        const char* what;
        std::int64_t start, end;
        Span span;
        std::vector<std::int64_t> ticks;
    };
    // The clip covers 48000 to 144000. Starting 24000 samples earlier adds 960 ticks, so 0, 960
    // and 3000 become 960, 1920 and 3960. Starting 24000 later takes 960 away: the first note
    // would fall at -960 and goes, the others move to 0 and 2040. The new end is at tick 1920, yet
    // the note at 2040 stays.
    const Case cases[] = {
        {"end dragged out", 48000, 168000, {48000, 120000}, {0, 960, 3000}},
        {"start dragged out", 24000, 144000, {24000, 120000}, {960, 1920, 3960}},
        {"both in: notes before the start go", 72000, 120000, {72000, 48000}, {0, 2040}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sheet = Sheet{};
        a = sheet.track();
        const auto id = sheet.midi(a, 48000, 96000, {0, 960, 3000});
        // This fade fits the original 96000 samples and the two longer results, but not the 48000
        // of the last case, where it has to be shortened.
        sheet.playlist(a).clips[0].fade_out = {90000, model::FadeShape::Linear};
        open();
        const auto params = fmt::format(R"({{"clips": [{}], "start": {}, "end": {}}})", id.value, c.start, c.end);
        expect_one_undo_step(*engine, "edit.trim_to_fill_selection", params);
        // The clip already fills the range by now, and the answer is still 1: it counts the clips
        // handled, not the clips changed.
        EXPECT_EQ(run_ok(*engine, "edit.trim_to_fill_selection", params), J(R"({"trimmed": 1})"));
        const auto& m = clip_in(engine->session(), id);
        EXPECT_EQ(span_of(m), c.span);
        EXPECT_EQ(note_starts(m), c.ticks);
        EXPECT_EQ(ctrl_ticks(m), c.ticks);
        EXPECT_LE(m.fade_out.len, m.length);
    }
}

// A trim gesture that lands on the clip's own edges changes nothing, and
// leaves no undo step behind (nor moves the revision).
TEST_F(SeparateCommands, TrimsThatChangeNothingLeaveNoUndoStep) {
    a = sheet.track();
    const auto midi = sheet.midi(a, 48000, 96000, {0});
    b = sheet.track();
    const auto audio = sheet.audio(b, 0, 1'000'000, 0);
    open();
    struct Case {
        const char* id;
        std::string params;
        const char* answer;
    };
    // The clip trims answer 1 for a clip they handled even when it stays as it was, while the
    // insertion trims answer 0 when the point lies on an edge. None of these answers may come with
    // an undo step.
    const Case cases[] = {
        {"edit.trim_to_fill_selection", fmt::format(R"({{"clips": [{}], "start": 48000, "end": 144000}})", midi.value),
         R"({"trimmed": 1})"},
        // The file ends where the clip does: the range cannot pull it further.
        {"edit.trim_to_fill_selection", fmt::format(R"({{"clips": [{}], "start": 0, "end": 5000000}})", audio.value),
         R"({"trimmed": 1})"},
        {"edit.trim_to_file_boundaries", fmt::format(R"({{"clips": [{}]}})", audio.value), R"({"trimmed": 1})"},
        {"edit.trim_end_to_insertion", fmt::format(R"({{"tracks": [{}], "at": 144000}})", a.value),
         R"({"trimmed": 0})"},
        {"edit.trim_start_to_insertion", fmt::format(R"({{"tracks": [{}], "at": 48000}})", a.value),
         R"({"trimmed": 0})"},
    };
    // A deep copy shares nothing with the engine's session, so a write made in place to shared
    // data would show up as a difference.
    const model::Session before = deep_copy(engine->session());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + c.params);
        const auto revision = engine->revision();
        EXPECT_EQ(run_ok(*engine, c.id, c.params), J(c.answer));
        EXPECT_TRUE(engine->undo_entries().empty());
        EXPECT_EQ(engine->revision(), revision);
        EXPECT_TRUE(engine->session() == before);
    }
    // Inside the clip the same insertion trim does change it, as one step.
    expect_one_undo_step(*engine, "edit.trim_end_to_insertion",
                         fmt::format(R"({{"tracks": [{}], "at": 96000}})", a.value));
}

TEST_F(SeparateCommands, ParameterErrorsChangeNothing) {
    a = sheet.track({{0, 10000}});
    open();
    // The kinds of refusal differ: separating without tracks is a bad parameter, while healing
    // with no parameters and no selection is a command that is not available. The last case passes
    // no clips either, but what it reports is the malformed `start`.
    for (const auto& c : std::vector<Refusal>{
             {"edit.separate", fmt::format(R"({{"track": {}, "at": "soon"}})", a.value),
              "bad parameters for `edit.separate`: cannot parse position `soon`"},
             {"edit.separate", R"({"at": 5})",
              "bad parameters for `edit.separate`: no tracks: pass `track`/`tracks` or select tracks"},
             {"edit.heal", "{}", "`edit.heal` is not available: nothing is selected"},
             {"edit.separate_on_grid", R"({"track": 99})", "bad parameters for `edit.separate_on_grid`: no track with id 99"},
             {"edit.heal", R"({"track": "Nope"})", "bad parameters for `edit.heal`: no track named `Nope`"},
             {"edit.trim_to_fill_selection", R"({"start": [1]})",
              "bad parameters for `edit.trim_to_fill_selection`: `start` must be samples, {seconds}, or a time string"},
         })
        expect_refusal_changes_nothing(*engine, c);
}

}  // namespace
}  // namespace quorvane::engine::test
