// The clip editing primitives on small playlists: separating, clearing,
// copying, placing, pasting, moving, trimming, fades and crossfades, healing
// and MIDI re-basing, with their edge cases and the sharing of untouched parts.
#include <gtest/gtest.h>

#include "engine/edit_ops.h"
#include "editing_fixture.h"

namespace quorvane::engine::test {
namespace {

namespace ops = quorvane::engine::edit;
using model::ClipId;
using model::FadeShape;

// A split point on a clip's start or end counts as outside it, because cutting there would leave a
// piece of length zero. The cases try both ends, the gap, the space before the first clip, and one
// sample in, where 1001 gives the shortest left piece, {1000, 1}, with {1001, 999} beside it.
TEST(EditOps, SeparateSplitsOnlyStrictlyInside) {
    struct Case {
        const char* what;
        std::int64_t at;
        std::size_t split;
        std::vector<Span> after;
    };
    const std::vector<Case> cases = {
        {"clip start", 1000, 0, {{1000, 1000}, {3000, 1000}}},
        {"clip end", 2000, 0, {{1000, 1000}, {3000, 1000}}},
        {"between clips", 2500, 0, {{1000, 1000}, {3000, 1000}}},
        {"before all", 0, 0, {{1000, 1000}, {3000, 1000}}},
        {"inside", 1250, 1, {{1000, 250}, {1250, 750}, {3000, 1000}}},
        {"one sample in", 1001, 1, {{1000, 1}, {1001, 999}, {3000, 1000}}},
        {"inside the later clip", 3500, 1, {{1000, 1000}, {3000, 500}, {3500, 500}}},
    };
    for (const auto& c : cases) {
        Sheet sheet;
        const auto t = sheet.track({{1000, 1000}, {3000, 1000}});
        // The next free id is read before the call, so the last check can tell that a point that
        // splits nothing draws no id, while a split draws one for the new right piece.
        const auto next = sheet.session.next_id;
        EXPECT_EQ(ops::separate_at(sheet.session, t, c.at), c.split) << c.what;
        EXPECT_EQ(spans(sheet.session, t), c.after) << c.what;
        EXPECT_EQ(sheet.session.next_id, next + c.split) << c.what << ": one id per split, none otherwise";
    }
}

// Sorting is part of what separate_at leaves behind, even at a return value of 0. The point 5000
// lies beyond both clips, so the changed order can come only from the sort and not from a split.
TEST(EditOps, SeparateLeavesThePlaylistSortedEvenWhenNothingSplits) {
    Sheet sheet;
    const auto t = sheet.track();
    sheet.audio(t, 0, 1000);
    sheet.audio(t, 500, 100);
    // Trimming the start of the lower clip past the upper one's start puts the two out of order.
    ASSERT_EQ(ops::trim_start_to(sheet.session, t, 700), 1u);
    // The trim keeps the order in the list as it was: the clip at 700 still stands before the one
    // at 500. This check makes sure the playlist really is unsorted before separate_at is called.
    ASSERT_EQ(spans(sheet.session, t), (std::vector<Span>{{700, 300}, {500, 100}}));
    const auto next = sheet.session.next_id;
    EXPECT_EQ(ops::separate_at(sheet.session, t, 5000), 0u);
    EXPECT_EQ(spans(sheet.session, t), (std::vector<Span>{{500, 100}, {700, 300}}));
    EXPECT_EQ(sheet.session.next_id, next);
}

TEST(EditOps, SplitPiecesKeepMaterialFadesAndIds) {
    Sheet sheet;
    const auto t = sheet.track();
    const auto id = sheet.audio(t, 1000, 1000, 500);
    auto& c = sheet.playlist(t).clips[0];
    // The values are chosen around a split 400 samples into the clip. The fade-in of 800 is longer
    // than the left piece, the fade-out of 300 fits in the right piece of 600, and the two gain
    // points fall on either side of the split.
    c.fade_in = {800, FadeShape::Linear};
    c.fade_out = {300, FadeShape::SCurve};
    c.gain_env = {{100, -3.0f}, {600, -6.0f}};
    // The id the right piece will get has to be read before the split, since the split moves
    // next_id on.
    const auto fresh = ClipId{sheet.session.next_id};
    ASSERT_EQ(ops::separate_at(sheet.session, t, 1400), 1u);
    const auto& list = clips_of(sheet.session, t);
    ASSERT_EQ(list.size(), 2u);
    const auto& left = list[0];
    const auto& right = list[1];
    EXPECT_EQ(left.id, id);
    EXPECT_EQ(right.id, fresh);
    // The left piece keeps the source offset of 500, and the right one starts 400 samples further
    // into the source, 500 + 400 = 900, so playback across the split sounds as before.
    EXPECT_EQ(left.content.audio()->offset, 500);
    EXPECT_EQ(right.content.audio()->offset, 900) << "the right piece plays on where the left stops";
    EXPECT_EQ(left.fade_in, (model::Fade{400, FadeShape::Linear})) << "clamped into the new length";
    // The inner edges get no fade: a fade-out belongs to the clip's old end and goes with the
    // right piece, a fade-in belongs to its old start and stays with the left.
    EXPECT_EQ(left.fade_out, ops::kNoFade);
    EXPECT_EQ(right.fade_in, ops::kNoFade);
    EXPECT_EQ(right.fade_out, (model::Fade{300, FadeShape::SCurve}));
    // Gain points count from the clip's start. The point at 600 becomes 600 - 400 = 200 in the
    // right piece, and the one at 100 lies before the split and is not carried over.
    ASSERT_EQ(right.gain_env.size(), 1u);
    EXPECT_EQ(right.gain_env[0], (model::GainPoint{200, -6.0f}));
}

// One call splits each clip that holds the point, here 0..1000 and 200..1200 at 500. The order in
// which new ids are drawn matters because pieces with equal starts are sorted by id, so it decides
// their order in the playlist.
TEST(EditOps, OverlappingClipsSplitTogetherFirstGetsHighestId) {
    Sheet sheet;
    const auto t = sheet.track();
    const auto a = sheet.audio(t, 0, 1000);
    const auto b = sheet.audio(t, 200, 1000);
    const auto first_new = sheet.session.next_id;
    ASSERT_EQ(ops::separate_at(sheet.session, t, 500), 2u);
    const auto& list = clips_of(sheet.session, t);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].id, a);
    EXPECT_EQ(list[1].id, b);
    // Both right pieces start at 500: sorted by id, and the first clip split holds the higher id.
    EXPECT_EQ(list[2].id.value, first_new);
    EXPECT_EQ(list[3].id.value, first_new + 1);
    EXPECT_EQ(list[3].content.audio()->offset, 500) << "right piece of the first clip (offset 0 + 500)";
    EXPECT_EQ(list[2].content.audio()->offset, 300) << "right piece of the second clip";
}

// A note belongs to the piece in which it begins. The note at tick 1919 starts one tick before the
// split and stays left, while the one at 1920 starts exactly on it and goes right. Right-hand
// ticks count from the new start: 1920 becomes 0 and 2000 becomes 80. Controller events are
// divided and re-based in the same way.
TEST(EditOps, MidiSplitKeepsANoteThatBeginsBeforeThePointWhole) {
    Sheet sheet;
    const auto t = sheet.track();
    // The split at 48000 samples is tick 1920.
    const auto id = sheet.midi(t, 0, 96000, {0, 1919, 1920, 2000});
    ASSERT_EQ(ops::separate_at(sheet.session, t, 48000), 1u);
    const auto& list = clips_of(sheet.session, t);
    EXPECT_EQ(list[0].id, id);
    EXPECT_EQ(note_starts(list[0]), (std::vector<std::int64_t>{0, 1919}));
    EXPECT_EQ(list[0].content.midi()->sequence->notes[1].length, 480) << "not cut at the split";
    EXPECT_EQ(note_starts(list[1]), (std::vector<std::int64_t>{0, 80}));
    EXPECT_EQ(ctrl_ticks(list[0]), (std::vector<std::int64_t>{0, 1919}));
    EXPECT_EQ(ctrl_ticks(list[1]), (std::vector<std::int64_t>{0, 80}));
}

// Clearing returns the removed pieces with starts counted from the range start, ready to be pasted
// elsewhere. For 500..2500 the first clip gives up 500..1000, returned as {0, 500}, and the second
// 2000..2500, returned as {1500, 500}. With shift on, what follows moves earlier by the range's
// length of 2000, so the rest at 2500 lands at 500 and the clip at 4000 at 2000. An empty or
// inverted range changes nothing, with shift on as well.
TEST(EditOps, ClearRange) {
    struct Case {
        const char* what;
        std::int64_t start, end;
        bool shift;
        std::vector<Span> removed;  // starts relative to the range start
        std::vector<Span> after;
    };
    // Clips at 0..1000, 2000..3000 and 4000..5000.
    const std::vector<Case> cases = {
        {"empty range", 2000, 2000, true, {}, {{0, 1000}, {2000, 1000}, {4000, 1000}}},
        {"inverted range", 3000, 2000, true, {}, {{0, 1000}, {2000, 1000}, {4000, 1000}}},
        {"one whole clip", 2000, 3000, false, {{0, 1000}}, {{0, 1000}, {4000, 1000}}},
        {"whole clip, ripple", 2000, 3000, true, {{0, 1000}}, {{0, 1000}, {3000, 1000}}},
        {"clip at range end moves to range start", 1000, 2000, true, {}, {{0, 1000}, {1000, 1000}, {3000, 1000}}},
        {"spanning both edges", 500, 2500, false, {{0, 500}, {1500, 500}}, {{0, 500}, {2500, 500}, {4000, 1000}}},
        {"spanning, ripple", 500, 2500, true, {{0, 500}, {1500, 500}}, {{0, 500}, {500, 500}, {2000, 1000}}},
        {"from position 0", 0, 100, true, {{0, 100}}, {{0, 900}, {1900, 1000}, {3900, 1000}}},
    };
    for (const auto& c : cases) {
        Sheet sheet;
        const auto t = sheet.track({{0, 1000}, {2000, 1000}, {4000, 1000}});
        const auto removed = ops::clear_range(sheet.session, t, c.start, c.end, c.shift);
        std::vector<Span> got;
        for (const auto& r : removed) got.push_back({r.start, r.length});
        EXPECT_EQ(got, c.removed) << c.what;
        EXPECT_EQ(spans(sheet.session, t), c.after) << c.what;
    }
}

// Neither lock holds a clip against clear_range, unlike in move_clips, which skips clips with
// either one. A caller that wants locks respected when clearing has to check them itself.
TEST(EditOps, ClearRemovesLockedClipsToo) {
    Sheet sheet;
    const auto t = sheet.track({{0, 1000}});
    sheet.playlist(t).clips[0].edit_locked = true;
    sheet.playlist(t).clips[0].time_locked = true;
    EXPECT_EQ(ops::clear_range(sheet.session, t, 0, 1000, false).size(), 1u);
    EXPECT_TRUE(clips_of(sheet.session, t).empty());
}

// Copies keep the id of the clip they came from, and their starts count from the range start. For
// 500..3000 the audio copy runs 0..500 and its offset grows from 100 to 600, while the MIDI clip
// at 2000 is copied to 1500 and cut to 1000 samples.
TEST(EditOps, CopyRangeTrimsCopiesAndRebasesMidi) {
    Sheet sheet;
    const auto t = sheet.track();
    const auto a = sheet.audio(t, 0, 1000, 100);
    // Ticks 0, 30, 40 and 100 lie at samples 0, 750, 1000 and 2500.
    const auto m = sheet.midi(t, 2000, 5000, {0, 30, 40, 100});
    // The comparison needs a deep copy, because a plain one could share the note data and would
    // then change along with it if re-basing wrote to the clip's own notes.
    const auto before = deep_copy(sheet.session);
    const auto copies = ops::copy_range(sheet.session, t, 500, 3000);
    EXPECT_TRUE(sheet.session == before) << "copying changes nothing";
    ASSERT_EQ(copies.size(), 2u);
    EXPECT_EQ(copies[0].id, a);
    EXPECT_EQ((Span{copies[0].start, copies[0].length}), (Span{0, 500}));
    EXPECT_EQ(copies[0].content.audio()->offset, 600);
    EXPECT_EQ(copies[1].id, m);
    EXPECT_EQ((Span{copies[1].start, copies[1].length}), (Span{1500, 1000}));

    // A copy cutting into the MIDI clip drops notes that begin before the range and keeps the rest in place.
    const auto inner = ops::copy_range(sheet.session, t, 2000 + 31 * kSamplesPerTick, 2000 + 60 * kSamplesPerTick);
    ASSERT_EQ(inner.size(), 1u);
    EXPECT_EQ(note_starts(inner[0]), (std::vector<std::int64_t>{40 - 31, 100 - 31}));
    EXPECT_EQ(ctrl_ticks(inner[0]), (std::vector<std::int64_t>{9, 69}));
    EXPECT_TRUE(ops::copy_range(sheet.session, t, 700, 700).empty());
    EXPECT_TRUE(sheet.session == before) << "re-basing the copies' notes left the clip's own notes alone";
}

// Each pasted clip lands at the paste position plus its own start, so the two cover 1000..1100 and
// 1500..1600. Without shift nothing moves: the old clip 1000..3000 loses just those stretches and
// survives as two pieces, 1100..1500 and 1600..3000.
TEST(EditOps, PasteOverwritesWhatLiesUnder) {
    Sheet sheet;
    const auto t = sheet.track({{1000, 2000}});
    const auto old = clips_of(sheet.session, t)[0].id;
    model::Clip a;
    a.start = 0;
    a.length = 100;
    model::Clip b = a;
    b.start = 500;
    const std::vector<model::Clip> pasted = {a, b};
    // The last two arguments are the smallest distance to shift by and whether to shift at all.
    // The ids come back in the order of the pasted clips and are new ones, not those the clips
    // carried.
    const auto ids = ops::paste(sheet.session, t, 1000, pasted, 0, false).value();
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(spans(sheet.session, t), (std::vector<Span>{{1000, 100}, {1100, 400}, {1500, 100}, {1600, 1400}}));
    const auto& list = clips_of(sheet.session, t);
    EXPECT_EQ(list[0].id, ids[0]);
    EXPECT_NE(list[1].id, old) << "the old clip's left piece lay under the first paste";
    EXPECT_EQ(list[1].content.audio()->offset, 1100);
    EXPECT_EQ(list[2].id, ids[1]);
    EXPECT_EQ(list[3].content.audio()->offset, 1600) << "the old clip's pieces play on where they lie";
    EXPECT_EQ(clip_in(sheet.session, ids[0]).content.audio()->offset, 0);
}

// With shift on, material from the paste position onwards moves later by the larger of the pasted
// length and the minimum shift. The first paste is 300 long with a minimum of 700, so 2000 goes to
// 2700 and 5000 to 5700. The second has no minimum, so what follows 500 moves by 300.
TEST(EditOps, PasteWithShiftMovesOnlyWhatFollows) {
    Sheet sheet;
    const auto t = sheet.track({{0, 1000}, {2000, 1000}, {5000, 500}});
    model::Clip one;
    one.start = 0;
    one.length = 300;
    const std::vector<model::Clip> list = {one};
    // At 2000: the clip starting there moves; with a larger minimum shift, by that.
    ASSERT_TRUE(ops::paste(sheet.session, t, 2000, list, 700, true));
    EXPECT_EQ(spans(sheet.session, t), (std::vector<Span>{{0, 1000}, {2000, 300}, {2700, 1000}, {5700, 500}}));
    // At 500: the first clip is split and only its right piece moves.
    ASSERT_TRUE(ops::paste(sheet.session, t, 500, list, 0, true));
    EXPECT_EQ(spans(sheet.session, t),
              (std::vector<Span>{{0, 500}, {500, 300}, {800, 500}, {2300, 300}, {3000, 1000}, {6000, 500}}));
    // Nothing to paste but a minimum shift: the gap opens all the same.
    ASSERT_TRUE(ops::paste(sheet.session, t, 6000, {}, 100, true));
    EXPECT_EQ(spans(sheet.session, t).back(), (Span{6100, 500}));
}

// The return value counts clips that really moved. Clips locked either way and ids that match no
// clip are skipped without stopping the others, so four ids give a count of 1.
TEST(EditOps, MoveClips) {
    Sheet sheet;
    const auto t = sheet.track();
    const auto u = sheet.track();
    const auto a = sheet.audio(t, 1000, 500);
    const auto locked = sheet.audio(t, 3000, 500);
    const auto timed = sheet.audio(t, 5000, 500);
    sheet.playlist(t).clips[1].edit_locked = true;
    sheet.playlist(t).clips[2].time_locked = true;
    const std::vector<ClipId> ids = {a, locked, timed, ClipId{9999}};
    // Without a target track, clips stay on their own. The start would be 1000 - 5000 = -4000 and
    // is held at 0.
    EXPECT_EQ(ops::move_clips(sheet.session, ids, -5000, std::nullopt), 1u);
    EXPECT_EQ(clip_in(sheet.session, a).start, 0) << "clamped at the timeline start";
    EXPECT_EQ(clip_in(sheet.session, locked).start, 3000);
    EXPECT_EQ(clip_in(sheet.session, timed).start, 5000);

    // Onto another track, over what lies there.
    sheet.audio(u, 0, 2000);
    // The clip goes from 0 to 500 and overwrites 500..1000 of the clip on the other track, which
    // is left as a piece on either side. It is gone from its first track, where the two locked
    // clips remain.
    EXPECT_EQ(ops::move_clips(sheet.session, std::vector<ClipId>{a}, 500, u), 1u);
    EXPECT_EQ(spans(sheet.session, u), (std::vector<Span>{{0, 500}, {500, 500}, {1000, 1000}}));
    EXPECT_EQ(clips_of(sheet.session, t).size(), 2u);

    // A target that cannot take clips moves nothing, so nothing is lost.
    const auto before = sheet.session;
    EXPECT_EQ(ops::move_clips(sheet.session, std::vector<ClipId>{a}, 0, model::TrackId{424242}), 0u);
    EXPECT_TRUE(sheet.session == before);
}

// The count is of clips changed, not of edges: trimming to 2100..2200 moves both ends of one clip
// and returns 1. Trimming to 500..4500 returns 2, because the middle clip lies wholly inside and
// stays as it is. Clips wholly outside the range are left alone rather than removed, as the range
// 1200..1800 shows.
TEST(EditOps, Trims) {
    struct Case {
        const char* what;
        int op;  // 0 start, 1 end, 2 to range
        std::int64_t a, b;
        std::size_t count;
        std::vector<Span> after;
    };
    // Clips at 0..1000, 2000..3000 and 4000..5000.
    const std::vector<Case> cases = {
        {"start at a clip's own start", 0, 2000, 0, 0, {{0, 1000}, {2000, 1000}, {4000, 1000}}},
        {"start inside", 0, 2400, 0, 1, {{0, 1000}, {2400, 600}, {4000, 1000}}},
        {"end inside", 1, 2400, 0, 1, {{0, 1000}, {2000, 400}, {4000, 1000}}},
        {"end at a clip's own end", 1, 3000, 0, 0, {{0, 1000}, {2000, 1000}, {4000, 1000}}},
        {"to a range over two edges", 2, 500, 4500, 2, {{500, 500}, {2000, 1000}, {4000, 500}}},
        {"to a range inside one clip", 2, 2100, 2200, 1, {{0, 1000}, {2100, 100}, {4000, 1000}}},
        {"to a range between clips", 2, 1200, 1800, 0, {{0, 1000}, {2000, 1000}, {4000, 1000}}},
    };
    for (const auto& c : cases) {
        Sheet sheet;
        const auto t = sheet.track({{0, 1000}, {2000, 1000}, {4000, 1000}});
        std::size_t n = 0;
        if (c.op == 0) n = ops::trim_start_to(sheet.session, t, c.a);
        if (c.op == 1) n = ops::trim_end_to(sheet.session, t, c.a);
        if (c.op == 2) n = ops::trim_to(sheet.session, t, c.a, c.b);
        EXPECT_EQ(n, c.count) << c.what;
        EXPECT_EQ(spans(sheet.session, t), c.after) << c.what;
    }
}

// The start moves 100 ticks, or 2500 samples, later, so 7500 of the 10000 samples remain and the
// fade-out of 9000 is cut to 7500. The note at tick 0 falls before the new start and is dropped,
// and those at 100 and 200 become 0 and 100, so they sound at the same time as before.
TEST(EditOps, TrimStartRebasesMidiAndClampsFades) {
    Sheet sheet;
    const auto t = sheet.track();
    const auto m = sheet.midi(t, 0, 10000, {0, 100, 200});
    sheet.playlist(t).clips[0].fade_out = {9000, FadeShape::Linear};
    ASSERT_EQ(ops::trim_start_to(sheet.session, t, 100 * kSamplesPerTick), 1u);
    const auto& c = clip_in(sheet.session, m);
    EXPECT_EQ(note_starts(c), (std::vector<std::int64_t>{0, 100}));
    EXPECT_EQ(c.fade_out.len, 7500);
}

// The second argument is the clip's former start, and the new one is read from the clip, so a
// caller must set start first and then re-base. From 0 to 1000 the note at 50 becomes 10 and the
// one at 0 is dropped. Moving back turns 10 into 50 again, but the dropped note does not return.
// An audio clip passes through unchanged.
TEST(EditOps, RebaseMovesNotesBothWays) {
    const auto tempo = time::TempoMap::session_default();
    model::Clip c = model::Clip::midi("m", 10000, midi::Sequence{{midi::Note{60, 100, 64, 0, 0, 10},
                                                                  midi::Note{61, 100, 64, 0, 50, 10}},
                                                                 {}});
    c.start = 1000;
    ops::rebase_midi_start(c, 0, tempo, 48000);  // moved later by 40 ticks
    EXPECT_EQ(note_starts(c), (std::vector<std::int64_t>{10}));
    c.start = 0;
    ops::rebase_midi_start(c, 1000, tempo, 48000);  // earlier: nothing dropped
    EXPECT_EQ(note_starts(c), (std::vector<std::int64_t>{50}));
    model::Clip audio;
    ops::rebase_midi_start(audio, 5000, tempo, 48000);
    EXPECT_EQ(audio, model::Clip{});
}

// Where two clips meet inside the range, the result depends on how much source lies beyond their
// edges. With enough on both sides, A is lengthened to 1300 and B starts at 800, giving an overlap
// of 500 with a fade of 500 on each. With none, the clips stay put and fade up to the join: 1000 -
// 800 = 200 out and 1300 - 1000 = 300 in. Either way the join counts once.
TEST(EditOps, CrossfadesAtButtingJoins) {
    struct Case {
        const char* what;
        std::uint64_t source_frames;
        std::int64_t b_offset;
        std::int64_t start, end;
        std::size_t count;
        model::Fade a_out, b_in;
        Span a, b;
    };
    // A plays the source from 0 at 0..1000, B at 1000..2000.
    const std::vector<Case> cases = {
        {"no handles", 1000, 0, 800, 1300, 1, {200, FadeShape::Exponential}, {300, FadeShape::Exponential},
         {0, 1000}, {1000, 1000}},
        {"handles on both sides", 1'000'000, 3000, 800, 1300, 1, {500, FadeShape::Exponential},
         {500, FadeShape::Exponential}, {0, 1300}, {800, 1200}},
        {"join at the range start", 1'000'000, 3000, 1000, 1500, 1, {0, FadeShape::EqualPower},
         {500, FadeShape::Exponential}, {0, 1000}, {1000, 1000}},
        {"join at the range end", 1'000'000, 3000, 600, 1000, 1, {400, FadeShape::Exponential},
         {0, FadeShape::EqualPower}, {0, 1000}, {1000, 1000}},
    };
    for (const auto& c : cases) {
        Sheet sheet(c.source_frames);
        const auto t = sheet.track();
        sheet.audio(t, 0, 1000, 0);
        // B's offset is its head handle; A's tail is the source after its end.
        sheet.audio(t, 1000, 1000, c.b_offset);
        EXPECT_EQ(ops::create_fades(sheet.session, t, c.start, c.end, FadeShape::Exponential), c.count) << c.what;
        const auto& list = clips_of(sheet.session, t);
        EXPECT_EQ(list[0].fade_out, c.a_out) << c.what;
        EXPECT_EQ(list[1].fade_in, c.b_in) << c.what;
        EXPECT_EQ((Span{list[0].start, list[0].length}), c.a) << c.what;
        EXPECT_EQ((Span{list[1].start, list[1].length}), c.b) << c.what;
    }
}

// A single edge inside the range gets a fade as long as the part of the clip the range covers:
// 2000 - 1500 = 500 at the end of the first clip, 5300 - 5000 = 300 at the start of the second. A
// range that starts exactly on the clip's start still gives a fade-in.
TEST(EditOps, EdgeFades) {
    Sheet sheet;
    const auto t = sheet.track({{1000, 1000}, {5000, 1000}});
    // Covers the first clip's end only: a fade-out; the second clip lies wholly outside.
    EXPECT_EQ(ops::create_fades(sheet.session, t, 1500, 3000, FadeShape::Linear), 1u);
    EXPECT_EQ(clips_of(sheet.session, t)[0].fade_out, (model::Fade{500, FadeShape::Linear}));
    // A range inside a clip and one covering a whole clip give nothing.
    EXPECT_EQ(ops::create_fades(sheet.session, t, 5100, 5200, FadeShape::Linear), 0u);
    EXPECT_EQ(ops::create_fades(sheet.session, t, 4000, 7000, FadeShape::Linear), 0u);
    EXPECT_EQ(ops::create_fades(sheet.session, t, 900, 900, FadeShape::Linear), 0u);
    EXPECT_EQ(ops::create_fades(sheet.session, t, 5000, 5300, FadeShape::SCurve), 1u);
    EXPECT_EQ(clips_of(sheet.session, t)[1].fade_in, (model::Fade{300, FadeShape::SCurve}));
}

// Removing a crossfade also means removing the overlap, which is cut at its middle: 800..1000 at
// 900 and 5600..6000 at 5800. The count covers clips whose fades were removed and not the cuts, so
// the first call returns 1 although four clips changed length. An empty range is valid here,
// unlike in create_fades.
TEST(EditOps, DeleteFadesCutsOverlapsEverywhere) {
    Sheet sheet;
    const auto t = sheet.track({{0, 1000}, {800, 1000}, {5000, 1000}, {5600, 1000}});
    auto& list = sheet.playlist(t).clips;
    list[0].fade_out = {300, FadeShape::Linear};
    list[2].fade_in = {100, FadeShape::Linear};
    // The range touches only the first two clips; the overlap at 5600 is cut all the same.
    EXPECT_EQ(ops::delete_fades(sheet.session, t, 0, 1500), 1u);
    EXPECT_EQ(spans(sheet.session, t), (std::vector<Span>{{0, 900}, {900, 900}, {5000, 800}, {5800, 800}}));
    EXPECT_EQ(clips_of(sheet.session, t)[0].fade_out, ops::kNoFade);
    EXPECT_EQ(clips_of(sheet.session, t)[2].fade_in.len, 100) << "outside the range: fade kept";
    EXPECT_EQ(clips_of(sheet.session, t)[1].content.audio()->offset, 900);
    // An insertion point takes the clips holding it.
    EXPECT_EQ(ops::delete_fades(sheet.session, t, 5100, 5100), 1u);
    EXPECT_EQ(clips_of(sheet.session, t)[2].fade_in, ops::kNoFade);
}

// Two clips are joined when they touch, have equal gain and read the source without a jump, so B's
// offset must be A's offset plus A's length. The joined clip keeps A's id and takes B's fade-out.
// A join exactly on the range end is included, and one a single sample before the range start is
// not.
TEST(EditOps, Heal) {
    struct Case {
        const char* what;
        float gain_b;
        std::int64_t offset_b;
        std::int64_t start, end;
        std::size_t joins;
    };
    const std::vector<Case> cases = {
        {"continuous pieces", 0.0f, 1000, 0, 5000, 1},
        {"gains 0.1 dB apart", 0.1f, 1000, 0, 5000, 0},
        {"offsets do not follow on", 0.0f, 1200, 0, 5000, 0},
        {"join at the range end", 0.0f, 1000, 0, 1000, 1},
        {"join before the range", 0.0f, 1000, 1001, 5000, 0},
    };
    for (const auto& c : cases) {
        Sheet sheet;
        const auto t = sheet.track();
        const auto a = sheet.audio(t, 0, 1000, 0);
        sheet.audio(t, 1000, 500, c.offset_b);
        sheet.playlist(t).clips[1].gain_db = c.gain_b;
        sheet.playlist(t).clips[1].fade_out = {50, FadeShape::Linear};
        EXPECT_EQ(ops::heal(sheet.session, t, c.start, c.end), c.joins) << c.what;
        if (c.joins == 1) {
            ASSERT_EQ(clips_of(sheet.session, t).size(), 1u) << c.what;
            const auto& joined = clips_of(sheet.session, t)[0];
            EXPECT_EQ(joined.id, a);
            EXPECT_EQ(joined.length, 1500);
            EXPECT_EQ(joined.fade_out, (model::Fade{50, FadeShape::Linear}));
        } else {
            EXPECT_EQ(clips_of(sheet.session, t).size(), 2u) << c.what;
        }
    }
    Sheet midi;
    const auto t = midi.track();
    midi.midi(t, 0, 1000, {});
    midi.midi(t, 1000, 1000, {});
    EXPECT_EQ(ops::heal(midi.session, t, 0, 5000), 0u) << "MIDI is never healed";
}

// The loop covers two ways of having no playlist to edit: a track whose active playlist number
// matches none of its playlists, and a track id that does not exist. Both are quiet no-ops, and
// paste reports success with an empty list of ids instead of an error.
TEST(EditOps, MissingTrackOrPlaylistChangesNothing) {
    Sheet sheet;
    const auto t = sheet.track({{0, 1000}});
    for (auto& h : sheet.session.tracks.mut_range()) h.mut().active_playlist = 7;
    const auto before = sheet.session;
    for (const auto track : {t, model::TrackId{424242}}) {
        EXPECT_EQ(ops::separate_at(sheet.session, track, 500), 0u);
        EXPECT_TRUE(ops::clear_range(sheet.session, track, 0, 1000, true).empty());
        EXPECT_TRUE(ops::copy_range(sheet.session, track, 0, 1000).empty());
        const std::vector<model::Clip> one(1);
        EXPECT_TRUE(ops::paste(sheet.session, track, 0, one, 10, true).value().empty());
        ops::place_clip(sheet.session, track, model::Clip{});
        EXPECT_EQ(ops::trim_start_to(sheet.session, track, 500), 0u);
        EXPECT_EQ(ops::trim_end_to(sheet.session, track, 500), 0u);
        EXPECT_EQ(ops::trim_to(sheet.session, track, 100, 200), 0u);
        EXPECT_EQ(ops::create_fades(sheet.session, track, 0, 500, FadeShape::Linear), 0u);
        EXPECT_EQ(ops::delete_fades(sheet.session, track, 0, 500), 0u);
        EXPECT_EQ(ops::heal(sheet.session, track, 0, 500), 0u);
    }
    EXPECT_TRUE(sheet.session == before) << "not even an id was drawn";
}

// A session copy shares its tracks until one is written to, so asking for write access too early
// would copy a track for nothing. Each operation must therefore first find out whether it has work
// to do. The calls before the first sharing check have none: the point and ranges lie in the gap,
// the clips do not touch, and there are no fades or overlaps.
TEST(EditOps, UntouchedTracksAndNoOpsStayShared) {
    Sheet sheet;
    const auto t = sheet.track({{0, 1000}, {2000, 1000}});
    const auto u = sheet.track({{0, 1000}});
    const model::Session snapshot = sheet.session;
    model::Session& s = sheet.session;
    EXPECT_EQ(ops::separate_at(s, t, 1500), 0u);
    EXPECT_EQ(ops::create_fades(s, t, 1200, 1800, FadeShape::Linear), 0u);
    EXPECT_EQ(ops::heal(s, t, 0, 5000), 0u);
    EXPECT_EQ(ops::delete_fades(s, t, 0, 5000), 0u);
    EXPECT_TRUE(ops::clear_range(s, t, 1200, 1800, false).empty());
    EXPECT_TRUE(s.tracks[0].shares_with(snapshot.tracks[0])) << "no-ops write nothing";
    // This call does have work, clearing 0..500 of the first clip, so the first track gets its own
    // copy while the second stays shared with the snapshot.
    ops::clear_range(s, t, 0, 500, true);
    EXPECT_FALSE(s.tracks[0].shares_with(snapshot.tracks[0]));
    EXPECT_TRUE(s.tracks[1].shares_with(snapshot.tracks[1])) << "the other track is not copied";
    EXPECT_EQ(spans(snapshot, t), (std::vector<Span>{{0, 1000}, {2000, 1000}})) << "the snapshot never changes";
    (void)u;
}

}  // namespace
}  // namespace quorvane::engine::test
