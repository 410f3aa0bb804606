// The clip-editing commands through the engine: cut, copy, paste, clear,
// repeat to fill, duplicate, repeat, shift, nudge, trims and fades to the
// insertion point, fade creation and deletion, clip-gain reset and automation
// cut and clear. Every one is checked for bad parameters changing nothing and
// for one undo step that restores the session exactly.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_harness.h"
#include "editing_fixture.h"
#include "engine/cmd/registry.h"
#include "engine/engine.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

using model::FadeShape;

// Fixture of two tracks whose engine is built on first use. A test prepares `sheet.session` first
// and then calls commands; after `engine.reset()` the next call starts again from the sheet, which
// still has the layout from before the commands. Sheet changes made while an engine is running
// need such a reset to take part.
struct Commands : ::testing::Test {
    Sheet sheet;
    // Clips are written as start and length, so t1 covers 0..1000, 2000..3000 and 4000..5000.
    // `sheet` has to be declared before the tracks, because these initializers call it.
    model::TrackId t1 = sheet.track({{0, 1000}, {2000, 1000}, {4000, 1000}});
    // One clip at 1000..4000, which spans the gap between t1's first two clips.
    model::TrackId t2 = sheet.track({{1000, 3000}});
    std::unique_ptr<Engine> engine;

    // The first call after construction or a reset fixes the state the engine starts from, so even
    // a read through `on`, `edit` or `points` ends the time for preparing the sheet.
    Engine& e() {
        if (!engine) engine = std::make_unique<Engine>(sheet.session);
        return *engine;
    }
    json::Value run(const char* id, const std::string& params) { return run_ok(e(), id, params); }
    // For calls that must be refused; returns the message for comparison, as `run` returns the
    // answer.
    std::string fail(const char* id, const std::string& params) { return run_fail(e(), id, params); }
    std::vector<Span> on(model::TrackId t) { return spans(e().session(), t); }
    const model::EditState& edit() { return e().session().edit; }
    // Writes to the sheet, not to the running engine, so it belongs before the first command or
    // after a reset. A track that isn't in the sheet throws, as there is no lane to refer to.
    model::AutomationLane& lane(model::TrackId t, const model::AutoParam& param) {
        for (auto& h : sheet.session.tracks.mut_range())
            if (h->id == t) return h.mut().lane_mut(param);
        throw std::runtime_error("no track");
    }
    // Reads positions from the engine's session, unlike `lane`. A track without that lane gives an
    // empty list, the same as a lane without points.
    std::vector<std::int64_t> points(model::TrackId t, const model::AutoParam& param) {
        std::vector<std::int64_t> out;
        if (const auto* l = e().session().track(t)->lane(param))
            for (const auto& p : *l->points) out.push_back(p.at);
        return out;
    }
    std::string tracks(std::initializer_list<model::TrackId> list) {
        std::string out = "[";
        // The text is longer than one character once an id follows the bracket, so the comma goes
        // before each id but the first, as in "[3, 7]".
        for (auto t : list) out += (out.size() > 1 ? ", " : "") + std::to_string(t.value);
        return out + "]";
    }
};

// The range 1000..3000 holds t1's clip at 2000, which is 1000 into the range, and the first 2000
// samples of t2's clip. Positions on the clipboard are relative to the range start, so pasting at
// 10000 puts t1's clip at 11000.
TEST_F(Commands, CopyThenPasteOnOneTrackUsesTheFirstList) {
    const auto answer = run("edit.copy", fmt::format(R"({{"tracks": {}, "start": 1000, "end": 3000}})", tracks({t1, t2})));
    EXPECT_EQ(answer, J(R"({"clips": 2, "length": 2000})"));
    EXPECT_EQ(e().clipboard.clips.size(), 2u);
    EXPECT_EQ(e().clipboard.length, 2000);
    EXPECT_EQ(edit().selection, (time::Range{0, 0})) << "copy leaves the selection alone";
    EXPECT_TRUE(e().undo_history().empty()) << "copy is no undo step";

    EXPECT_EQ(run("edit.paste", fmt::format(R"({{"track": {}, "at": 10000}})", t2.value)), J(R"({"pasted": 1})"));
    EXPECT_EQ(on(t2), (std::vector<Span>{{1000, 3000}, {11000, 1000}})) << "the first list: t1's clip at 2000..3000";
    // The selection becomes the pasted range, 10000 plus the copied length of 2000, although the
    // pasted clip itself covers only the second half.
    EXPECT_EQ(edit().selection, (time::Range{10000, 12000}));
}

// Two lists meet three target tracks, so list i modulo 2 goes to track i. t2's clip starts at
// 1000, just outside the copied 0..1000, which makes the second list empty.
TEST_F(Commands, PasteCyclesListsOverMoreTracks) {
    const auto t3 = sheet.track();
    run("edit.copy", fmt::format(R"({{"tracks": {}, "start": 0, "end": 1000}})", tracks({t1, t2})));
    run("edit.paste", fmt::format(R"({{"tracks": {}, "at": 20000}})", tracks({t1, t2, t3})));
    EXPECT_EQ(on(t1).back(), (Span{20000, 1000}));
    EXPECT_TRUE(std::ranges::none_of(on(t2), [](const Span& s) { return s.start >= 20000; })) << "t2's list was empty";
    EXPECT_EQ(on(t3), (std::vector<Span>{{20000, 1000}})) << "the third track takes the first list again";
}

// The cut removes 2500..3500. On t1 it takes the second half of the clip at 2000; on t2 it splits
// the clip into 1000..2500 and 3500..4000. Only shuffle then moves what follows back by 1000, so
// 4000 becomes 3000 and 3500 becomes 2500.
TEST_F(Commands, CutRipplesOnlyInShuffle) {
    struct Case {
        const char* mode;
        std::vector<Span> t1_after, t2_after;
    };
    const std::vector<Case> cases = {
        {"shuffle", {{0, 1000}, {2000, 500}, {3000, 1000}}, {{1000, 1500}, {2500, 500}}},
        {"slip", {{0, 1000}, {2000, 500}, {4000, 1000}}, {{1000, 1500}, {3500, 500}}},
        {"grid", {{0, 1000}, {2000, 500}, {4000, 1000}}, {{1000, 1500}, {3500, 500}}},
    };
    for (const auto& c : cases) {
        // Every mode has to start from uncut tracks. The reset also drops the previous mode, which
        // is why it comes before the mode command.
        engine.reset();
        run("edit.mode", fmt::format(R"({{"mode": "{}"}})", c.mode));
        const auto answer = run("edit.cut", fmt::format(R"({{"tracks": {}, "start": 2500, "end": 3500}})", tracks({t1, t2})));
        // One piece from each track is counted; what is left of a split clip is not.
        EXPECT_EQ(answer, J(R"({"clips": 2, "length": 1000})")) << c.mode;
        EXPECT_EQ(on(t1), c.t1_after) << c.mode;
        EXPECT_EQ(on(t2), c.t2_after) << c.mode;
        EXPECT_EQ(edit().selection, (time::Range{2500, 2500})) << "cut leaves the insertion point at the range start";
    }
}

// Shuffle makes room for the copied range, not for the clip in it: the clips at 2000 and 4000 move
// by 1500 to 3500 and 5500. The pasted clip ends at 3000, so a gap of 500 remains.
TEST_F(Commands, ShufflePasteOpensTheClipboardLength) {
    // The copied clip ends at 1000, but the copied range is 0..1500.
    run("edit.copy", fmt::format(R"({{"track": {}, "start": 0, "end": 1500}})", t1.value));
    run("edit.mode", R"({"mode": "shuffle"})");
    run("edit.paste", fmt::format(R"({{"track": {}, "at": 2000}})", t1.value));
    EXPECT_EQ(on(t1), (std::vector<Span>{{0, 1000}, {2000, 1000}, {3500, 1000}, {5500, 1000}}));
    EXPECT_EQ(edit().selection, (time::Range{2000, 3500}));
}

// 1200..1700 lies in the gap between t1's first two clips, so the copy holds an empty list but a
// length of 500, and that length alone sets the selection to 100..600.
TEST_F(Commands, PasteSetsTheSelectionEvenWhenNothingLands) {
    run("edit.copy", fmt::format(R"({{"track": {}, "start": 1200, "end": 1700}})", t1.value));
    EXPECT_EQ(e().clipboard.clips[0].size(), 0u);
    EXPECT_EQ(run("edit.paste", fmt::format(R"({{"track": {}, "at": 100}})", t2.value)), J(R"({"pasted": 0})"));
    EXPECT_EQ(edit().selection, (time::Range{100, 600}));
}

TEST_F(Commands, PasteWithoutClipListsPastesNothing) {
    // The explicit track skips the "clipboard is empty" check.
    EXPECT_EQ(fail("edit.paste", "{}"), "`edit.paste` is not available: the clipboard is empty");
    // With no clip lists there is nothing to hand out to the track, which is a success with 0
    // pasted, not a refusal.
    EXPECT_EQ(run("edit.paste", fmt::format(R"({{"track": {}, "at": 100}})", t1.value)), J(R"({"pasted": 0})"));
    EXPECT_EQ(run("edit.paste_repeat_to_fill", fmt::format(R"({{"track": {}, "start": 0, "end": 100}})", t1.value)),
              J(R"({"repeats": 100})"))
        << "a clipboard length of 0 steps one sample at a time";
}

// The clipboard lies outside the session, so undoing the paste must leave it as the copy filled
// it.
TEST_F(Commands, UndoAfterPasteKeepsTheClipboard) {
    run("edit.copy", fmt::format(R"({{"track": {}, "start": 0, "end": 1000}})", t1.value));
    const auto board = e().clipboard;
    // A deep copy taken after the copy command and before the paste. It shares no data with the
    // engine, so a write into shared data by the paste or the undo would show up as a difference.
    const model::Session before = deep_copy(e().session());
    run("edit.paste", fmt::format(R"({{"track": {}, "at": 7000}})", t1.value));
    run("edit.undo", "{}");
    EXPECT_TRUE(e().session() == before);
    EXPECT_EQ(e().clipboard, board);
}

// The range 2500..3500 takes the points at 2500 and 3000. In shuffle, 3600 and 5000 then move back
// by 1000 to 2600 and 4000, in step with the clips.
TEST_F(Commands, AutomationFollowsCutAndPaste) {
    const model::AutoParam vol = model::AutoParam::Volume{};
    const model::AutoParam pan = model::AutoParam::Pan{0};
    for (std::int64_t at : {500, 2500, 3000, 3600, 5000}) lane(t1, vol).set_point(at, -6.0f);
    // The pan point lies outside the range. Its lane is still copied, but empty, and the
    // expectations below check that.
    lane(t1, pan).set_point(100, 0.5f);
    run("edit.mode", R"({"mode": "shuffle"})");
    run("edit.cut", fmt::format(R"({{"track": {}, "start": 2500, "end": 3500}})", t1.value));
    EXPECT_EQ(points(t1, vol), (std::vector<std::int64_t>{500, 2600, 4000})) << "removed in range, later ones close up";
    ASSERT_EQ(e().clipboard.automation.size(), 1u);
    ASSERT_EQ(e().clipboard.automation[0].size(), 2u) << "every lane, in lane order";
    EXPECT_EQ(e().clipboard.automation[0][0].points->size(), 2u);
    // 3000 less the range start of 2500.
    EXPECT_EQ(e().clipboard.automation[0][0].points->at(1).at, 500) << "relative to the range start";
    EXPECT_TRUE(e().clipboard.automation[0][1].points->empty());

    run("edit.mode", R"({"mode": "slip"})");
    run("edit.paste", fmt::format(R"({{"track": {}, "at": 10000}})", t1.value));
    // The points kept at 0 and 500 land at 10000 and 10500; in slip nothing else moves.
    EXPECT_EQ(points(t1, vol), (std::vector<std::int64_t>{500, 2600, 4000, 10000, 10500}));

    // Off: the clips go, the automation stays.
    engine.reset();
    sheet.session.edit.automation_follows_edit = false;
    // The reset lost the mode set by command, so shuffle is set in the sheet this time.
    sheet.session.edit.edit_mode = model::EditMode::Shuffle;
    run("edit.cut", fmt::format(R"({{"track": {}, "start": 2500, "end": 3500}})", t1.value));
    EXPECT_EQ(points(t1, vol), (std::vector<std::int64_t>{500, 2500, 3000, 3600, 5000}));
    // Clips still close up, 4000 to 3000, while the points above keep their places.
    EXPECT_EQ(on(t1), (std::vector<Span>{{0, 1000}, {2000, 500}, {3000, 1000}}));
    run("edit.paste", fmt::format(R"({{"track": {}, "at": 10000}})", t1.value));
    // Pasting adds no points either while the setting is off.
    EXPECT_EQ(points(t1, vol).size(), 5u);
}

// Only plain markers inside the range are copied: "sel" is of the selection kind, and "out" stands
// at 3500, the range end, which is exclusive. "in" is stored relative to the range start, hence 0.
// All three stay in the session.
TEST_F(Commands, MarkersAreCopiedButNeverCut) {
    sheet.session.add_marker("in", model::MarkerKind::Marker, 2500, 2500);
    sheet.session.add_marker("sel", model::MarkerKind::Selection, 2600, 2900);
    sheet.session.add_marker("out", model::MarkerKind::Marker, 3500, 3500);
    run("edit.cut", fmt::format(R"({{"track": {}, "start": 2500, "end": 3500}})", t1.value));
    ASSERT_EQ(e().clipboard.markers.size(), 1u);
    EXPECT_EQ(e().clipboard.markers[0].name, "in");
    EXPECT_EQ(e().clipboard.markers[0].start, 0);
    EXPECT_EQ(e().session().markers.size(), 3u);
}

TEST_F(Commands, ClearSelectedClipsOrTheRange) {
    const auto a = clips_of(sheet.session, t1)[0].id;
    const auto b = clips_of(sheet.session, t2)[0].id;
    sheet.session.edit.selected_tracks = {t1};
    sheet.session.edit.selected_clips = {a, b};
    // An empty selection makes `edit.clear` work on the selected clips rather than on a range.
    sheet.session.edit.selection = {100, 100};
    EXPECT_EQ(run("edit.clear", "{}"), J(R"({"removed": 2})")) << "b is on a track that is not a target";
    EXPECT_TRUE(edit().selected_clips.empty());
    EXPECT_TRUE(on(t2).empty());
    // Brings back the clips and also the list of selected clips, which the clear had emptied; the
    // range case below relies on both.
    run("edit.undo", "{}");

    // A range ignores the selected clips; in shuffle it closes up.
    run("edit.mode", R"({"mode": "shuffle"})");
    EXPECT_EQ(run("edit.clear", R"({"start": 1500, "end": 2500})"), J(R"({"removed": 1})"));
    // 1500..2500 takes the first half of the clip at 2000. What remains, 2500..3000, closes up to
    // 1500, and the clip at 4000 moves to 3000.
    EXPECT_EQ(on(t1), (std::vector<Span>{{0, 1000}, {1500, 500}, {3000, 1000}}));
    EXPECT_EQ(on(t2), (std::vector<Span>{{1000, 3000}})) << "not a target";
    // Clearing a range leaves the clip selection as it was, even though one of the clips lies on a
    // target track.
    EXPECT_EQ(edit().selected_clips.size(), 2u);
    EXPECT_EQ(e().clipboard, Clipboard{}) << "clear never touches the clipboard";
}

// The step is the copied length of 300. Filling 0..1000 needs four passes, at 0, 300, 600 and 900,
// and the last one is trimmed to the 100 samples left before the end.
TEST_F(Commands, RepeatToFill) {
    const auto t3 = sheet.track({{0, 300}});
    const auto t4 = sheet.track();
    const auto t5 = sheet.track({{0, 100}});
    run("edit.copy", fmt::format(R"({{"track": {}, "start": 0, "end": 300}})", t3.value));
    EXPECT_EQ(run("edit.paste_repeat_to_fill", fmt::format(R"({{"track": {}, "start": 0, "end": 1000}})", t4.value)),
              J(R"({"repeats": 4})"));
    EXPECT_EQ(on(t4), (std::vector<Span>{{0, 300}, {300, 300}, {600, 300}, {900, 100}}));
    EXPECT_EQ(edit().selection, (time::Range{0, 0})) << "the selection stays";

    // A clip shorter than the copied range.
    run("edit.copy", fmt::format(R"({{"track": {}, "start": 0, "end": 300}})", t5.value));
    // 5000..5700 takes three passes. The last starts at 5600 with 100 samples to go, just enough
    // for the whole clip.
    run("edit.paste_repeat_to_fill", fmt::format(R"({{"track": {}, "start": 5000, "end": 5700}})", t5.value));
    EXPECT_EQ(on(t5), (std::vector<Span>{{0, 100}, {5000, 100}, {5300, 100}, {5600, 100}}))
        << "clips shorter than the step keep their length";
    // An empty range is a success with no repeats, not a refusal.
    EXPECT_EQ(run("edit.paste_repeat_to_fill", fmt::format(R"({{"track": {}, "start": 9, "end": 9}})", t5.value)),
              J(R"({"repeats": 0})"));
}

TEST_F(Commands, DuplicateCopiesClipsAndAutomationAfterTheRange) {
    const model::AutoParam vol = model::AutoParam::Volume{};
    for (std::int64_t at : {1000, 1500, 2000, 2500}) lane(t1, vol).set_point(at, -3.0f);
    // Turned off to show that duplicate copies automation all the same; the last expectation of
    // this test proves it.
    sheet.session.edit.automation_follows_edit = false;
    sheet.session.edit.selection = {1000, 2000};
    sheet.session.edit.selected_tracks = {t1, t2};
    EXPECT_EQ(run("edit.duplicate", "{}"), J(R"({"clips": 1})")) << "t1 has nothing in 1000..2000";
    // The copy of 1000..2000 replaces 2000..3000 of the same long clip, so that clip ends up as
    // three pieces.
    EXPECT_EQ(on(t2), (std::vector<Span>{{1000, 1000}, {2000, 1000}, {3000, 1000}}));
    EXPECT_EQ(on(t1), (std::vector<Span>{{0, 1000}, {2000, 1000}, {4000, 1000}}))
        << "an empty copy overwrites nothing";
    // The points at 1000 and 1500 are copied to 2000 and 2500, where points of equal value already
    // stand, so the list looks unchanged.
    EXPECT_EQ(points(t1, vol), (std::vector<std::int64_t>{1000, 1500, 2000, 2500}));
    EXPECT_EQ(edit().selection, (time::Range{2000, 3000}));

    run("edit.duplicate", fmt::format(R"({{"track": {}, "start": 2000, "end": 2600}})", t1.value));
    // 2000..2600 is split off the clip at 2000, and its copy at 2600..3200 overwrites the rest of
    // that clip.
    EXPECT_EQ(on(t1), (std::vector<Span>{{0, 1000}, {2000, 600}, {2600, 600}, {4000, 1000}}));
    // The points at 2000 and 2500 arrive 600 later, at 2600 and 3100.
    EXPECT_EQ(points(t1, vol), (std::vector<std::int64_t>{1000, 1500, 2000, 2500, 2600, 3100}));
}

// The count is rounded half away from zero and then held to 1..999: 2.5 gives 3, and -2.5 gives -3
// and so 1. A value that is not a number counts as 1. 1e300 is far beyond a 64-bit integer and
// must still come out as 999.
TEST_F(Commands, RepeatCounts) {
    struct Case {
        // Raw JSON text, so the table can also hold strings and null.
        const char* count;
        std::int64_t repeats;
    };
    for (const auto& c : std::vector<Case>{{"0", 1}, {"5000", 999}, {"2.5", 3}, {"-2.5", 1}, {R"("4")", 1},
                                           {"null", 1}, {"3", 3}, {"1e300", 999}}) {
        engine.reset();
        auto answer = run("edit.repeat", fmt::format(R"({{"count": {}, "track": {}, "start": 0, "end": 500}})", c.count,
                                                     t1.value));
        EXPECT_EQ(answer["repeats"], c.repeats) << c.count;
        // Three repeats are three copies after the original 0..500, which end at 2000, just where
        // the next clip starts, so that clip is untouched. Both 2.5 and 3 reach this check.
        if (c.repeats == 3) {
            EXPECT_EQ(on(t1), (std::vector<Span>{{0, 500}, {500, 500}, {1000, 500}, {1500, 500}, {2000, 1000},
                                                 {4000, 1000}}));
        }
    }
}

TEST_F(Commands, ShiftMovesSelectedClips) {
    // The ids are copied out before `playlist` writes to the sheet; `list` itself is not used
    // after that.
    const auto& list = clips_of(sheet.session, t1);
    const auto a = list[0].id;
    const auto b = list[1].id;
    const auto c = list[2].id;
    // A locked clip stays at 4000 and is not counted, though it is selected.
    sheet.playlist(t1).clips[2].edit_locked = true;
    sheet.session.edit.selected_clips = {a, b, c};
    // Moving back by 48000 would take a and b below 0, so both are placed at 0, where b covers a.
    // The answer counts both as moved.
    EXPECT_EQ(run("edit.shift", R"({"by": 48000, "later": false})"), J(R"({"moved": 2})"));
    EXPECT_FALSE(find_clip(e().session(), a)) << "b, placed later, landed over a";
    EXPECT_EQ(clip_in(e().session(), b).start, 0) << "clamped at 0";
    EXPECT_EQ(clip_in(e().session(), c).start, 4000);
    EXPECT_EQ(edit().selection, (time::Range{0, 0})) << "the selection is not moved";
    run("edit.undo", "{}");
    // Half a second is 24000 samples here, so 2000 becomes 26000. An explicit `clip` takes the
    // place of the three selected ones.
    EXPECT_EQ(run("edit.shift", fmt::format(R"({{"by": {{"seconds": 0.5}}, "later": "no", "clip": {}}})", b.value)),
              J(R"({"moved": 1})"));
    EXPECT_EQ(clip_in(e().session(), b).start, 26000) << "anything but a boolean counts as later";
}

TEST_F(Commands, NudgeMovesClipsAndSelection) {
    const auto a = clips_of(sheet.session, t2)[0].id;
    sheet.session.edit.selected_clips = {a};
    sheet.session.edit.selection = {200000, 250000};
    // The step is 48000, so a count of 3 backwards is -144000. The clip at 1000 stops at 0, while
    // the selection has room and moves the full distance.
    EXPECT_EQ(run("edit.nudge", R"({"direction": -1, "count": 3})"), J(R"({"moved": 1, "by": -144000})"));
    EXPECT_EQ(clip_in(e().session(), a).start, 0);
    EXPECT_EQ(edit().selection, (time::Range{56000, 106000}));
    // The clip is already at 0 and cannot go further back, yet it still counts as moved.
    EXPECT_EQ(run("edit.nudge", R"({"direction": -1})"), J(R"({"moved": 1, "by": -48000})"));
    EXPECT_EQ(edit().selection, (time::Range{8000, 58000}));
    // Only the sign of the direction counts: -2 moves a single step. The selection at 8000 would
    // start at -40000, so it is put at 0 and keeps its length of 50000.
    EXPECT_EQ(run("edit.nudge", R"({"direction": -2, "count": 1})")["by"], -48000);
    EXPECT_EQ(edit().selection, (time::Range{0, 50000})) << "kept at 0 with its length";

    // Nothing selected: the selection still moves.
    engine.reset();
    sheet.session.edit.selected_clips.clear();
    sheet.session.edit.selected_tracks = {t1};
    sheet.session.edit.selection = {5500, 5500};
    // Direction 0 goes forward, and the count of 2000 is capped at 1000 steps: 1000 x 48000 =
    // 48000000.
    EXPECT_EQ(run("edit.nudge", R"({"direction": 0, "count": 2000})"), J(R"({"moved": 0, "by": 48000000})"));
    EXPECT_EQ(edit().selection, (time::Range{48005500, 48005500}));
}

TEST_F(Commands, TrimsToTheInsertionPoint) {
    sheet.session.edit.selected_tracks = {t1, t2};
    sheet.session.edit.selection = {2000, 2000};
    EXPECT_EQ(run("edit.trim_start_to_insertion", "{}"), J(R"({"trimmed": 1})")) << "t1's clip starts there";
    // The clip at 1000..4000 loses the part before 2000 and keeps its end at 4000.
    EXPECT_EQ(on(t2), (std::vector<Span>{{2000, 2000}}));
    // An explicit `at` replaces the insertion point. 2400 lies inside a clip on both tracks, so
    // both are trimmed; t1's other clips don't contain it and stay whole.
    EXPECT_EQ(run("edit.trim_end_to_insertion", R"({"at": 2400})"), J(R"({"trimmed": 2})"));
    EXPECT_EQ(on(t1), (std::vector<Span>{{0, 1000}, {2000, 400}, {4000, 1000}}));
    EXPECT_EQ(on(t2), (std::vector<Span>{{2000, 400}}));
}

TEST_F(Commands, FadesToTheInsertionPoint) {
    sheet.session.edit.selected_tracks = {t1};
    sheet.session.edit.selection = {2500, 2500};
    // 2500 is the middle of the clip at 2000..3000, so the fade in from its start and the fade out
    // to its end are both 500 long.
    EXPECT_EQ(run("edit.fade_to_start", "{}"), J(R"({"fades": 1})"));
    EXPECT_EQ(clips_of(e().session(), t1)[1].fade_in, (model::Fade{500, FadeShape::EqualPower}));
    EXPECT_EQ(run("edit.fade_to_end", "{}"), J(R"({"fades": 1})"));
    EXPECT_EQ(clips_of(e().session(), t1)[1].fade_out, (model::Fade{500, FadeShape::EqualPower}));
    // At 2000 the fade would have no length, so none is made, and 0 is a success.
    run("edit.select", R"({"start": 2000})");
    EXPECT_EQ(run("edit.fade_to_start", "{}"), J(R"({"fades": 0})")) << "at the clip's own start";
    // 1500 lies in the gap between the clips at 0 and 2000.
    run("edit.select", R"({"start": 1500})");
    EXPECT_EQ(run("edit.fade_to_end", "{}"), J(R"({"fades": 0})")) << "no clip under the point";
}

// The range 500..2500 covers the end of the first clip from 500 to 1000 and the start of the
// second from 2000 to 2500, so it makes one fade out and one fade in, each 500 long. Names are
// matched without regard to case, and a shape that is not a string falls back to equal power.
TEST_F(Commands, FadesCreateShapes) {
    struct Case {
        // Raw JSON text; a null pointer leaves the `shape` key out altogether.
        const char* shape;
        FadeShape expected;
    };
    for (const auto& c : std::vector<Case>{{nullptr, FadeShape::EqualPower},
                                           {R"("Exponential")", FadeShape::Exponential},
                                           {R"("S-Curve")", FadeShape::SCurve},
                                           {R"("equal_power")", FadeShape::EqualPower},
                                           {"3", FadeShape::EqualPower}}) {
        engine.reset();
        const std::string shape = c.shape ? fmt::format(R"(, "shape": {})", c.shape) : "";
        EXPECT_EQ(run("edit.fades_create", fmt::format(R"({{"track": {}, "start": 500, "end": 2500{}}})", t1.value,
                                                       shape)),
                  J(R"({"fades": 2})"));
        EXPECT_EQ(clips_of(e().session(), t1)[0].fade_out, (model::Fade{500, c.expected})) << (c.shape ? c.shape : "");
        EXPECT_EQ(clips_of(e().session(), t1)[1].fade_in, (model::Fade{500, c.expected}));
    }
}

TEST_F(Commands, FadesDeleteAndClipGainReset) {
    const auto& list = clips_of(sheet.session, t1);
    const auto a = list[0].id;
    // Prepared in the sheet before the first command builds the engine.
    sheet.playlist(t1).clips[0].fade_in = {100, FadeShape::Linear};
    sheet.playlist(t1).clips[0].gain_db = -6.0f;
    sheet.playlist(t1).clips[0].gain_env = {{0, -1.0f}};
    EXPECT_EQ(run("edit.fades_delete", fmt::format(R"({{"track": {}, "start": 0, "end": 5000}})", t1.value)),
              J(R"({"deleted": 1})"));
    EXPECT_EQ(run("edit.fades_delete", fmt::format(R"({{"track": {}, "start": 0, "end": 5000}})", t1.value)),
              J(R"({"deleted": 0})"))
        << "0 is success";
    // A length no command here would produce, so a write to the clipboard would be noticed.
    e().clipboard.length = 77;
    // The answer counts the ids passed in, so the unknown 9998 and 9999 are included.
    EXPECT_EQ(run("edit.cut_clip_gain", fmt::format(R"({{"clips": [{}, 9998, 9999]}})", a.value)),
              J(R"({"clips": 3})"));
    EXPECT_EQ(clip_in(e().session(), a).gain_db, 0.0f);
    EXPECT_TRUE(clip_in(e().session(), a).gain_env.empty());
    EXPECT_EQ(e().clipboard.length, 77) << "the cut entry puts nothing on the clipboard";
}

TEST_F(Commands, AutomationClearByLaneKind) {
    const model::AutoParam vol = model::AutoParam::Volume{};
    const model::AutoParam pan = model::AutoParam::Pan{1};
    const model::AutoParam send_pan = model::AutoParam::SendPan{0};
    const model::AutoParam plug = model::AutoParam::Plugin{2, "cutoff"};
    // Each lane has points just outside and just inside both ends of 1000..2000. The start is
    // inclusive and the end exclusive, so 1000 and 1999 go while 999 and 2000 stay.
    for (const auto& param : {vol, pan, send_pan, plug})
        for (std::int64_t at : {999, 1000, 1999, 2000}) lane(t1, param).set_point(at, 0.0f);
    // A disabled lane is cleared like the others.
    lane(t1, plug).enabled = false;
    struct Case {
        const char* id;
        std::int64_t removed;
        // How many points the command reports as removed: two for each lane it applies to, so 8
        // for all four lanes. The pan command leaves the send pan lane alone.
        std::size_t vol, pan, send_pan, plug;  // points left
    };
    const std::vector<Case> cases = {
        {"edit.clear_all_automation", 8, 2, 2, 2, 2},
        {"edit.clear_pan_automation", 2, 4, 2, 4, 4},
        {"edit.clear_plugin_automation", 2, 4, 4, 4, 2},
    };
    for (const auto& c : cases) {
        engine.reset();
        EXPECT_EQ(run(c.id, fmt::format(R"({{"track": {}, "start": 1000, "end": 2000}})", t1.value)),
                  json::Value::object({{"points_removed", c.removed}}))
            << c.id;
        EXPECT_EQ(points(t1, vol).size(), c.vol) << c.id;
        EXPECT_EQ(points(t1, pan).size(), c.pan) << c.id;
        EXPECT_EQ(points(t1, send_pan).size(), c.send_pan) << c.id;
        EXPECT_EQ(points(t1, plug).size(), c.plug) << c.id;
        EXPECT_EQ(points(t1, vol).back(), 2000) << "the range end is kept";
        // An empty range is accepted and removes nothing.
        EXPECT_EQ(run(c.id, fmt::format(R"({{"track": {}, "start": 1000, "end": 1000}})", t1.value)),
                  J(R"({"points_removed": 0})"));
    }
}

// Only the point at 1500 lies in 1000..2000. Unlike `edit.cut`, this command does not close the
// gap in shuffle, so 2500 stays where it is.
TEST_F(Commands, CutAllAutomation) {
    const model::AutoParam vol = model::AutoParam::Volume{};
    for (std::int64_t at : {500, 1500, 2500}) lane(t1, vol).set_point(at, -1.0f);
    run("edit.mode", R"({"mode": "shuffle"})");
    EXPECT_EQ(run("edit.cut_all_automation", fmt::format(R"({{"tracks": {}, "start": 1000, "end": 2000}})",
                                                          tracks({t1, t2}))),
              J(R"({"lanes": 1, "length": 1000})"));
    EXPECT_EQ(points(t1, vol), (std::vector<std::int64_t>{500, 2500})) << "later points do not move";
    EXPECT_EQ(on(t1), (std::vector<Span>{{0, 1000}, {2000, 1000}, {4000, 1000}})) << "clips stay";
    // A reference to the live clipboard, so it has to be read before another command fills it
    // again.
    const auto& board = e().clipboard;
    // One list per target track even without clips, so that clips and automation both have an
    // entry for each track.
    EXPECT_EQ(board.clips, (std::vector<std::vector<model::Clip>>(2))) << "an empty clip list per track";
    ASSERT_EQ(board.automation.size(), 2u);
    ASSERT_EQ(board.automation[0].size(), 1u);
    // The copy holds the lane's values at both ends of the range around its inner point.
    EXPECT_EQ(*board.automation[0][0].points,
              (model::AutomationPoints{{0, -1.0f}, {500, -1.0f}, {999, -1.0f}}));
    EXPECT_TRUE(board.automation[1].empty()) << "a track without lanes copies none";
    // The copied values end at 999, the last sample inside the range, while the length is the full
    // 1000.
    EXPECT_EQ(board.length, 1000);
    EXPECT_EQ(fail("edit.cut_all_automation", fmt::format(R"({{"track": {}, "start": 5, "end": 5}})", t1.value)),
              "bad parameters for `edit.cut_all_automation`: the selection is empty");
}

// Every command: bad parameters are refused before anything changes, with the
// command's own message, and the clipboard stays as it was.
TEST_F(Commands, BadParametersChangeNothing) {
    // Fills the clipboard, so a refused command that overwrote or emptied it would be noticed.
    // Copying leaves the selection at 0..0 with no track selected; the rows for missing tracks and
    // for a range given only a start depend on that.
    run("edit.copy", fmt::format(R"({{"track": {}, "start": 0, "end": 1000}})", t1.value));
    const std::string t = std::to_string(t1.value);
    // Only "no fade made" fails after taking the session for change.
    const std::vector<Refusal> cases = {
        {"edit.cut", R"({"start": 0, "end": 10})", "bad parameters for `edit.cut`: no tracks: pass `track`/`tracks` or select tracks"},
        {"edit.cut", "{\"track\": " + t + ", \"start\": 10, \"end\": 10}", "bad parameters for `edit.cut`: selection is empty"},
        {"edit.copy", "{\"track\": " + t + ", \"start\": \"x\"}", "bad parameters for `edit.copy`: cannot parse position `x`"},
        {"edit.copy", R"({"track": "nobody"})", "bad parameters for `edit.copy`: no track named `nobody`"},
        {"edit.paste", "{\"track\": " + t + ", \"at\": true}", "bad parameters for `edit.paste`: `at` must be samples, {seconds}, or a time string"},
        {"edit.paste", R"({"tracks": [99999]})", "bad parameters for `edit.paste`: unknown track 99999"},
        {"edit.clear", R"({"track": 99999})", "bad parameters for `edit.clear`: no track with id 99999"},
        {"edit.clear", "{\"track\": " + t + ", \"end\": []}", "bad parameters for `edit.clear`: `end` must be samples, {seconds}, or a time string"},
        {"edit.paste_repeat_to_fill", R"({"start": "zz"})", "bad parameters for `edit.paste_repeat_to_fill`: cannot parse position `zz`"},
        {"edit.paste_repeat_to_fill", R"({"start": 0, "end": 9})", "bad parameters for `edit.paste_repeat_to_fill`: no tracks: pass `track`/`tracks` or select tracks"},
        {"edit.duplicate", "{\"track\": " + t + ", \"start\": 5}", "bad parameters for `edit.duplicate`: selection is empty"},
        {"edit.duplicate", R"({"track": {}})", "bad parameters for `edit.duplicate`: `track` must be a track id or name"},
        {"edit.repeat", "{\"track\": " + t + ", \"start\": 9}", "bad parameters for `edit.repeat`: selection is empty"},
        {"edit.shift", R"({"later": true, "clips": [1]})", "bad parameters for `edit.shift`: `by` is required"},
        {"edit.shift", R"({"by": "nonsense", "clips": [1]})", "bad parameters for `edit.shift`: cannot parse position `nonsense`"},
        {"edit.trim_start_to_insertion", R"({"track": 99999})", "bad parameters for `edit.trim`: no track with id 99999"},
        {"edit.trim_end_to_insertion", "{\"track\": " + t + ", \"at\": \"?\"}", "bad parameters for `edit.trim`: cannot parse position `?`"},
        {"edit.fade_to_start", R"({"tracks": ["x"]})", "bad parameters for `edit.fade_to`: unknown track \"x\""},
        {"edit.fade_to_end", R"({"track": -1})", "bad parameters for `edit.fade_to`: `track` must be a track id or name"},
        {"edit.fades_create", "{\"track\": " + t + ", \"start\": 500, \"end\": 2500, \"shape\": \"wobbly\"}", "bad parameters for `edit.fades_create`: unknown fade shape"},
        {"edit.fades_create", "{\"track\": " + t + ", \"start\": 1200, \"end\": 1800}", "bad parameters for `edit.fades_create`: the selection must cover a clip start, end or the boundary between two clips", true},
        {"edit.fades_create", "{\"track\": " + t + ", \"start\": 500, \"end\": 500}", "bad parameters for `edit.fades_create`: the selection must cover a clip start, end or the boundary between two clips", true},
        {"edit.fades_delete", R"({"track": 99999})", "bad parameters for `edit.fades_delete`: no track with id 99999"},
        {"edit.clear_all_automation", R"({"track": 99999})", "bad parameters for `edit.clear_all_automation`: no track with id 99999"},
        {"edit.clear_pan_automation", "{\"track\": " + t + ", \"start\": {}}", "bad parameters for `edit.clear_pan_automation`: `start` must be samples, {seconds}, or a time string"},
        {"edit.clear_plugin_automation", R"({"tracks": [[]]})", "bad parameters for `edit.clear_plugin_automation`: unknown track []"},
        {"edit.cut_all_automation", R"({"tracks": [true]})", "bad parameters for `edit.cut_all_automation`: unknown track true"},
    };
    // One engine serves all rows: each refusal has to leave it as it was, and the next row starts
    // from there.
    for (const auto& c : cases) expect_refusal_changes_nothing(e(), c);
}

// Every changing command is one undo step: undo restores the session exactly,
// redo gives back the edited one.
TEST_F(Commands, EachCommandIsOneUndoStep) {
    // The setup gives the commands something to work on: a gain, volume and pan points inside
    // 500..2500, two target tracks and a selected clip. The engine is only built later, so all of
    // it goes into the sheet.
    const auto a = clips_of(sheet.session, t1)[0].id;
    sheet.playlist(t1).clips[0].gain_db = -3.0f;
    for (std::int64_t at : {500, 1500}) lane(t1, model::AutoParam::Volume{}).set_point(at, -1.0f);
    lane(t1, model::AutoParam::Pan{0}).set_point(600, 0.5f);
    sheet.session.edit.selected_tracks = {t1, t2};
    sheet.session.edit.selected_clips = {a};
    sheet.session.edit.selection = {500, 2500};
    // `edit.clear` appears twice: with the selected range, and with an empty range that makes it
    // remove the selected clip. Some rows find nothing to change, such as deleting fades where
    // there are none, and still have to add exactly one undo step.
    const std::vector<std::pair<const char*, const char*>> commands = {
        {"edit.cut", "{}"},
        {"edit.paste", R"({"at": 9000})"},
        {"edit.clear", "{}"},
        {"edit.clear", R"({"start": 600, "end": 600})"},
        {"edit.paste_repeat_to_fill", "{}"},
        {"edit.duplicate", "{}"},
        {"edit.repeat", R"({"count": 3})"},
        {"edit.shift", R"({"by": 100})"},
        {"edit.nudge", R"({"direction": 1})"},
        {"edit.trim_start_to_insertion", "{}"},
        {"edit.trim_end_to_insertion", "{}"},
        {"edit.fade_to_start", "{}"},
        {"edit.fade_to_end", "{}"},
        {"edit.fades_create", "{}"},
        {"edit.fades_delete", "{}"},
        {"edit.cut_clip_gain", "{}"},
        {"edit.clear_clip_gain", "{}"},
        {"edit.clear_all_automation", "{}"},
        {"edit.clear_pan_automation", "{}"},
        {"edit.clear_plugin_automation", "{}"},
        {"edit.cut_all_automation", "{}"},
    };
    for (const auto& [id, params] : commands) {
        // Shuffle also moves the clips that follow, so undo has more to restore there than in
        // slip.
        for (const auto mode : {"slip", "shuffle"}) {
            // The mode is written to the sheet, so a new engine is needed to pick it up and to
            // start with an empty undo list.
            engine.reset();
            sheet.session.edit.edit_mode = std::string_view(mode) == "slip" ? model::EditMode::Slip
                                                                             : model::EditMode::Shuffle;
            e().clipboard = Clipboard{};
            // One track list with one default clip and a length of 700, so the paste commands have
            // content. Setting it directly adds no undo step, as the clipboard is not part of the
            // session.
            e().clipboard.clips = {{model::Clip{}}};
            e().clipboard.length = 700;
            SCOPED_TRACE(mode);
            expect_one_undo_step(e(), id, params);
        }
    }
}

}  // namespace
}  // namespace quorvane::engine::test
