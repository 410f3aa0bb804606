// Selection extensions through the engine: playing the timeline selection,
// duplicating and extending (clips and automation), extending the track
// selection through folders, marker ruler lanes, spacing and snapping clips.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include <fmt/format.h>

#include "command_checks.h"
#include "engine/edit_ops.h"
#include "engine/transport.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

using model::ClipId;
using model::TrackId;
using model::TrackKind;
using Spans = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Pairs come out in the order the clips are stored in the track's active list, so a comparison
// checks order as well as position. Each pair is half-open: a clip at 150 of length 100 gives
// {150, 250}.
Spans spans(const Engine& e, TrackId t) {
    Spans out;
    for (const auto& c : e.session().track(t)->active()->clips) out.emplace_back(c.start, c.end());
    return out;
}

// Builds the whole refusal text, so the refusal checks below compare the command id and the
// message together, not just the fact that a command failed.
std::string err(std::string_view id, std::string_view message) {
    return fmt::format("bad parameters for `{}`: {}", id, message);
}

// Covers which range wins. A timeline selection with length is played; an empty one gives way to
// the edit selection. When both are empty, the edit selection still decides, so 300 against 700
// starts and ends at 700.
TEST(PlayTimeline, QueuesLocateAndPlayAndJournalsWithoutAStep) {
    struct Case {
        time::Range timeline, edit;
        std::int64_t start, end;
    };
    for (const auto& c : std::vector<Case>{{{0, 0}, {48000, 96000}, 48000, 96000},
                                           {{100, 200}, {48000, 96000}, 100, 200},
                                           {{300, 300}, {700, 700}, 700, 700}}) {
        model::Session s = model::Session::make_default();
        s.edit.timeline_selection = c.timeline;
        s.edit.selection = c.edit;
        Engine e(s);
        const auto before = e.snapshot();
        // The doubled braces are fmt escapes for literal JSON braces; only the two single pairs
        // take the numbers.
        EXPECT_EQ(run_ok(e, "edit.play_timeline", "{}"), J(fmt::format(R"({{"start": {}, "end": {}}})", c.start, c.end).c_str()));
        // The vector comparison fixes the order too: the locate has to be queued before the play,
        // or playback would begin at the old position. The play request carries 0 because the
        // position travels with the locate.
        EXPECT_EQ(e.transport_requests, (std::vector<TransportRequest>{{TransportRequest::Kind::Locate, c.start},
                                                                        {TransportRequest::Kind::Play, 0}}));
        EXPECT_EQ(e.snapshot(), before) << "the session does not change";
        EXPECT_TRUE(e.undo_entries().empty());
        // Together with the empty undo list this separates the two records: the command is
        // journaled, yet there is nothing for undo to take back.
        EXPECT_EQ(e.journal().size(), 1u);
    }
}

// The range [100, 300) is 200 long, so its content is written again from 300. The clip at 150
// lands on [350, 450), which cuts the start off the clip at 400 and leaves [450, 600).
TEST(DuplicateExtend, CopiesClipsAndAutomationAfterTheRangeAndExtendsTheSelection) {
    model::Session s = model::Session::make_default();
    const TrackId a = s.add_track(TrackKind::Audio, model::ChannelFormat::Mono, "A");
    add_clip(s, a, 150, 100);  // [150, 250) inside [100, 300)
    add_clip(s, a, 400, 200);  // overwritten in [400, 500) by the copy
    // The same four points go on each track of the session, though only one track is selected.
    // Those at 50 and 300 sit just outside the half-open range, and those at 100 and 299 are its
    // first and last positions.
    for (auto& h : s.tracks.mut_range()) {
        auto& lane = h.mut().lane_mut(model::AutoParam{});
        for (auto [at, v] : std::vector<std::pair<std::int64_t, float>>{{50, -1}, {100, -2}, {299, -3}, {300, -4}})
            lane.set_point(at, v);
    }
    s.edit.selected_tracks = {a};
    s.edit.selection = {100, 300};
    // Runs from the same start with the link on and off. The edit selection grows either way; the
    // timeline selection follows it only when linked.
    for (const bool linked : {true, false}) {
        model::Session copy = s;
        copy.edit.link_timeline_edit = linked;
        Engine e(copy);
        // The count covers copied clips alone: the clip at 400 is trimmed by the copy but not
        // counted.
        EXPECT_EQ(run_ok(e, "edit.duplicate_extend", "{}"), J(R"({"clips": 1, "selection": {"start": 100, "end": 500}})"));
        EXPECT_EQ(spans(e, a), (Spans{{150, 250}, {350, 450}, {450, 600}}));
        std::vector<std::pair<std::int64_t, float>> points;
        for (const auto& p : *e.session().track(a)->lane(model::AutoParam{})->points) points.emplace_back(p.at, p.value);
        // 100 moves to 300 with -2 and 299 to 499 with -3. The old -4 at 300 must be gone, since a
        // copy that merely added points would leave the wrong value there.
        EXPECT_EQ(points, (std::vector<std::pair<std::int64_t, float>>{
                              {50, -1}, {100, -2}, {299, -3}, {300, -2}, {499, -3}}))
            << "points in [100, 300) are written again 200 later; the point at 300 is replaced";
        EXPECT_EQ(e.session().edit.selection, (time::Range{100, 500}));
        EXPECT_EQ(e.session().edit.timeline_selection, (linked ? time::Range{100, 500} : copy.edit.timeline_selection));
        EXPECT_EQ(e.session().edit.selected_tracks, std::vector<TrackId>{a});
    }
    expect_one_undo_step(s, "edit.duplicate_extend", "{}");
    Engine e(s);
    // The session still has the selection [100, 300), so the refusal shows that start and end in
    // the parameters take precedence over it.
    expect_refusals_change_nothing(
        e, {{"edit.duplicate_extend", R"({"start": 300, "end": 300})", err("edit.duplicate_extend", "the selection is empty")}});
}

// F holds A and the folder G; G holds B. C is outside; D names a folder that
// does not exist, as does E.
struct Members : ::testing::Test {
    // Must stay the first member: initializers run in declaration order, and each track id below
    // comes from adding to this session. The order of those additions is also the session order
    // the tests expect.
    model::Session s = model::Session::make_default();
    TrackId f = s.add_track(TrackKind::Folder, model::ChannelFormat::Stereo, "F");
    TrackId a = s.add_track(TrackKind::Audio, model::ChannelFormat::Mono, "A");
    TrackId g = s.add_track(TrackKind::Folder, model::ChannelFormat::Stereo, "G");
    TrackId b = s.add_track(TrackKind::Audio, model::ChannelFormat::Mono, "B");
    TrackId c = s.add_track(TrackKind::Audio, model::ChannelFormat::Mono, "C");
    TrackId d = s.add_track(TrackKind::Audio, model::ChannelFormat::Mono, "D");
    TrackId e_ = s.add_track(TrackKind::Audio, model::ChannelFormat::Mono, "E");

    Members() {
        // D and E share the id 999, which makes them members of the same absent folder rather than
        // two unrelated tracks.
        const std::vector<std::pair<TrackId, TrackId>> in = {{a, f}, {g, f}, {b, g}, {d, TrackId{999}}, {e_, TrackId{999}}};
        for (auto& h : s.tracks.mut_range())
            for (auto [member, folder] : in)
                if (h->id == member) h.mut().folder = folder;
    }
    // Works on a copy of the fixture's session, so each call starts from the same folders and only
    // the given selection. The returned list is the command's reply, already checked against the
    // selection stored in the session.
    std::vector<TrackId> extend(const char* id, std::vector<TrackId> selected) {
        model::Session copy = s;
        copy.edit.selected_tracks = std::move(selected);
        Engine e(copy);
        const auto r = run_ok(e, id, "{}");
        EXPECT_TRUE(e.undo_entries().empty()) << id << " journals without a step";
        std::vector<TrackId> out;
        for (const auto& v : r["tracks"]) out.push_back(TrackId{v.get<std::uint64_t>()});
        EXPECT_EQ(out, e.session().edit.selected_tracks);
        return out;
    }
};

// Down adds everything beneath a selected folder. Up goes to the parent and takes that folder with
// all it holds, but climbs one level only: from B it reaches G and stops short of F.
TEST_F(Members, DownTakesNestedFoldersAndUpTakesTheParentsContent) {
    EXPECT_EQ(extend("edit.extend_down_to_members", {c, f}), (std::vector<TrackId>{f, a, g, b, c}))
        << "session order, nested folder included, the other selection kept";
    EXPECT_EQ(extend("edit.extend_down_to_members", {a}), std::vector<TrackId>{a}) << "a member is no folder";
    EXPECT_EQ(extend("edit.extend_up_to_members", {b}), (std::vector<TrackId>{g, b}));
    // A's parent is F, so G comes in as a member and B through G, the same nested walk that the
    // downward command makes.
    EXPECT_EQ(extend("edit.extend_up_to_members", {a}), (std::vector<TrackId>{f, a, g, b}));
    EXPECT_EQ(extend("edit.extend_up_to_members", {d}), (std::vector<TrackId>{d, e_}))
        << "the dangling folder id drops out, its other members join";
}

// From F the walk reaches G, and G lists F again. It must skip a folder already taken, or it would
// not end; each track also appears just once in the result.
TEST_F(Members, CircularFolderLinksEnd) {
    for (auto& h : s.tracks.mut_range()) {
        // G is already in F from the constructor, so this single link closes the loop. It is set
        // before extend copies the session.
        if (h->id == f) h.mut().folder = g;  // F in G, G in F
    }
    EXPECT_EQ(extend("edit.extend_down_to_members", {f}), (std::vector<TrackId>{f, a, g, b}));
}

// ---------------------------------------------------------------- marker lanes

TEST(MarkerLanes, LanesMoveAndExtendWithinOneToFive) {
    struct Case {
        const char* id;
        std::optional<double> top, bottom;
        std::array<int, 2> lanes;
    };
    // Moving leaves a single lane beyond the edge it moves toward: from 2 to 4, down gives 5 and
    // up gives 1. Extending shifts one edge only. Unset lanes act as lane 1. Fractions are cut, so
    // 4.9 counts as 4; 9 is held to 5; a bottom above the top is raised to it, so 3 with 0.5
    // starts as 3 to 3.
    const std::vector<Case> cases = {
        {"edit.marker_lane_extend_down", std::nullopt, std::nullopt, {1, 2}},
        {"edit.marker_lane_move_up", std::nullopt, std::nullopt, {1, 1}},
        {"edit.marker_lane_move_down", 2, 4, {5, 5}},
        {"edit.marker_lane_move_up", 2, 4, {1, 1}},
        {"edit.marker_lane_extend_up", 3, 0.5, {2, 3}},
        {"edit.marker_lane_extend_down", 3, 0.5, {3, 4}},
        {"edit.marker_lane_extend_down", 4.9, 5, {4, 5}},
        {"edit.marker_lane_extend_up", 9, std::nullopt, {4, 5}},
    };
    for (const auto& c : cases) {
        model::Session s = model::Session::make_default();
        // The bounds are far wider than the five lanes, so values such as 9 and 0.5 reach the
        // command, which has to bring them into range itself.
        if (c.top) s.edit.set_value("selection.marker_lane.top", *c.top, -100, 100);
        if (c.bottom) s.edit.set_value("selection.marker_lane.bottom", *c.bottom, -100, 100);
        Engine e(s);
        const auto r = run_ok(e, c.id, "{}");
        // In the failure text -1 stands for a lane value that was not set.
        const std::string what = fmt::format("{} from {}/{}", c.id, c.top.value_or(-1), c.bottom.value_or(-1));
        EXPECT_EQ(r["lane"], J(fmt::format("[{}, {}]", c.lanes[0], c.lanes[1]).c_str())) << what;
        // The stored values are checked as well as the reply, because the next lane command starts
        // from them.
        EXPECT_EQ(e.session().edit.value("selection.marker_lane.top"), c.lanes[0]) << what;
        EXPECT_EQ(e.session().edit.value("selection.marker_lane.bottom"), c.lanes[1]) << what;
        EXPECT_TRUE(e.undo_entries().empty()) << what;
    }
}

TEST(MarkerLanes, MarkersOfTheLanesInsideTheSelection) {
    model::Session s = model::Session::make_default();
    struct M {
        std::int64_t start;
        std::uint8_t ruler;
    };
    // The starts probe both edges of [100, 200) by one sample, and 150 appears on two lanes so
    // that only the lane can tell those markers apart.
    for (const auto& m : std::vector<M>{{100, 1}, {150, 2}, {199, 1}, {200, 1}, {99, 1}, {150, 3}}) {
        const auto id = s.add_marker("m", model::MarkerKind::Marker, m.start, m.start);
        for (auto& placed : s.markers.mut_range())
            if (placed.id == id) placed.ruler = m.ruler;
    }
    // Keyed by start and lane together, since two markers share the start 150. Looking the numbers
    // up avoids assuming how the session assigns them.
    std::map<std::pair<std::int64_t, int>, std::uint32_t> number;
    for (const auto& m : s.markers) number[{m.start, m.ruler}] = m.number;
    s.edit.selection = {100, 200};
    {
        Engine e(s);
        // With no lanes stored, extending down selects lanes 1 and 2, and the reply lists the
        // matching markers by position.
        EXPECT_EQ(run_ok(e, "edit.marker_lane_extend_down", "{}")["markers"],
                  J(fmt::format("[{}, {}, {}]", number[{100, 1}], number[{150, 2}], number[{199, 1}]).c_str()))
            << "the start is in, the end is out, lane 3 is outside [1, 2]";
    }
    // Read strictly as half-open, [200, 200) would hold nothing, so an empty selection needs its
    // own rule: a marker matches when it starts exactly there.
    s.edit.selection = {200, 200};
    Engine e(s);
    EXPECT_EQ(run_ok(e, "edit.marker_lane_move_up", "{}")["markers"], J(fmt::format("[{}]", number[{200, 1}]).c_str()))
        << "a point selection takes the marker on it";
}

// ---------------------------------------------------------------- spacing

struct Spacing : ::testing::Test {
    model::Session s = model::Session::make_default();
    TrackId a = s.add_track(TrackKind::Audio, model::ChannelFormat::Mono, "A");
    TrackId b = s.add_track(TrackKind::Audio, model::ChannelFormat::Mono, "B");
    // Listed out of order on purpose: spacing goes by position.
    ClipId c3 = add_clip(s, a, 1000, 30);
    ClipId c1 = add_clip(s, a, 0, 100);
    ClipId c2 = add_clip(s, a, 500, 50);
    ClipId d1 = add_clip(s, b, 0, 100);
    ClipId d2 = add_clip(s, b, 400, 100);
    ClipId lone = add_clip(s, b, 3000, 10);

    // Clips were added out of position order, so each active list is sorted before use. Only one
    // clip is selected, which shows in the tests that the ids passed as `clips` are used in place
    // of the selection.
    Spacing() {
        for (auto& h : s.tracks.mut_range()) h.mut().active_mut()->sort();
        s.edit.selected_clips = {c1};
    }
    // Writes the ids as a JSON array in the order given, which lets a test pass them out of
    // position order.
    std::string clips(std::initializer_list<ClipId> ids) const {
        std::string out;
        for (auto id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id.value);
        return "[" + out + "]";
    }
};

TEST_F(Spacing, GapsEndToStartAndStartToStart) {
    struct Case {
        std::string params;
        Spans a;
        std::int64_t gap;
    };
    const std::string three = clips({c3, c1, c2});
    // The earliest clip stays and the others follow from it. With gap 10 the second starts at 100
    // + 10 = 110 and ends at 160, so the third starts at 170. Half a second is 24000 samples here,
    // and mode 3 measures from end to start, as does leaving the mode out.
    const std::vector<Case> cases = {
        {R"({"clips": )" + three + R"(, "gap": 10})", {{0, 100}, {110, 160}, {170, 200}}, 10},
        {R"({"clips": )" + three + R"(, "gap": 10, "mode": "end_to_start"})", {{0, 100}, {110, 160}, {170, 200}}, 10},
        {R"({"clips": )" + three + R"(, "gap": 1000, "mode": "start_to_start"})", {{0, 100}, {1000, 1050}, {2000, 2030}}, 1000},
        {R"({"clips": )" + three + R"(, "gap": {"seconds": 0.5}, "mode": 3})", {{0, 100}, {24100, 24150}, {48150, 48180}}, 24000},
        {R"({"clips": )" + three + "}", {{0, 100}, {100, 150}, {150, 180}}, 0},
        // A negative gap overlaps: each clip clears the end of the one before it.
        // The third lands inside the second, which keeps its two ends.
        {R"({"clips": )" + three + R"(, "gap": -40})", {{0, 60}, {60, 70}, {70, 100}, {100, 110}}, -40},
        {R"({"clips": )" + three + R"(, "gap": -1000, "mode": "start_to_start"})", {{0, 30}, {30, 50}, {50, 100}}, -1000},
    };
    // In the -40 case the second clip lands on [60, 110) and trims the first to [0, 60); the third
    // lands on [70, 100) and splits the second. In the -1000 case starts are held at 0: the second
    // takes [0, 50) from the first, then the third takes [0, 30) from the second.
    for (const auto& c : cases) {
        Engine e(s);
        const auto r = run_ok(e, "edit.space_clips", c.params);
        EXPECT_EQ(r["gap"], c.gap) << c.params;
        // Counts the clips that were spaced, including the first, which does not move. It stays 3
        // even when an overlap splits one into two pieces.
        EXPECT_EQ(r["clips"], 3) << c.params;
        EXPECT_EQ(spans(e, a), c.a) << c.params;
    }
}

TEST_F(Spacing, EachTrackIsSpacedAloneAndLockedClipsStay) {
    Engine e(s);
    // Each track has its own anchor at 0, so both second clips start at 100 + 5 = 105. The clips
    // not listed, at 1000 and 3000, keep their places.
    EXPECT_EQ(run_ok(e, "edit.space_clips", R"({"clips": )" + clips({c1, c2, d1, d2}) + R"(, "gap": 5})"),
              J(R"({"clips": 4, "gap": 5})"));
    EXPECT_EQ(spans(e, a), (Spans{{0, 100}, {105, 155}, {1000, 1030}}));
    EXPECT_EQ(spans(e, b), (Spans{{0, 100}, {105, 205}, {3000, 3010}}));
    // One listed clip per track: nothing moves.
    EXPECT_EQ(run_ok(e, "edit.space_clips", R"({"clips": )" + clips({c3, lone}) + "}"), J(R"({"clips": 0, "gap": 0})"));
    EXPECT_EQ(spans(e, b), (Spans{{0, 100}, {105, 205}, {3000, 3010}}));

    // Copied from the fixture's session, not from the engine above, so the clips are back at their
    // first positions. The two kinds of lock are set on different clips to show that either one
    // takes a clip out of the spacing.
    model::Session locked = s;
    for (auto& h : locked.tracks.mut_range())
        for (auto& c : h.mut().active_mut()->clips) {
            if (c.id == c2) c.time_locked = true;
            if (c.id == c3) c.edit_locked = true;
        }
    Engine f(locked);
    EXPECT_EQ(run_ok(f, "edit.space_clips", R"({"clips": )" + clips({c1, c2, c3, d1, d2}) + R"(, "gap": 5})"),
              J(R"({"clips": 2, "gap": 5})"));
    EXPECT_EQ(spans(f, a), (Spans{{0, 100}, {500, 550}, {1000, 1030}})) << "locked clips stay; one left is not spaced";

    expect_one_undo_step(s, "edit.space_clips", R"({"clips": )" + clips({c1, c2, c3}) + R"(, "gap": 7})");
    // A list of one clip is refused outright, unlike the earlier call with one clip on each of two
    // tracks, which succeeds and reports 0.
    expect_refusals_change_nothing(e, {
        {"edit.space_clips", R"({"clips": )" + clips({c1}) + "}", err("edit.space_clips", "select two or more clips")},
        {"edit.space_clips", R"({"clips": )" + clips({c1, c2}) + R"(, "mode": "even"})", err("edit.space_clips", "unknown mode `even`")},
        {"edit.space_clips", R"({"clips": )" + clips({c1, c2}) + R"(, "gap": true})",
         err("edit.space_clips", "`gap` must be samples, {seconds}, or a time string")},
    });
}

// ---------------------------------------------------------------- snapping

struct Snapping : ::testing::Test {
    model::Session s = model::Session::make_default();
    TrackId t = s.add_track(TrackKind::Audio, model::ChannelFormat::Mono, "T");
    ClipId a = add_clip(s, t, 0, 100);
    ClipId b = add_clip(s, t, 150, 100);

    Snapping() { s.edit.selected_clips = {a}; }
    // Returns the complete parameter object, not just the array, so it can be passed straight to a
    // snap command.
    std::string of(std::initializer_list<ClipId> ids) const {
        std::string out;
        for (auto id : ids) out += (out.empty() ? "" : ", ") + std::to_string(id.value);
        return R"({"clips": [)" + out + "]}";
    }
};

TEST_F(Snapping, NextAndPreviousMeetTheNeighbour) {
    {
        Engine e(s);
        // The clip keeps its length and its end goes to the neighbour's start: 150 - 100 = 50.
        EXPECT_EQ(run_ok(e, "edit.snap_next", of({a})), J(R"({"moved": 1})"));
        EXPECT_EQ(spans(e, t), (Spans{{50, 150}, {150, 250}}));
    }
    {
        Engine e(s);
        // Here the start goes to the neighbour's end, from 150 to 100, although the fixture's
        // selection holds the other clip.
        EXPECT_EQ(run_ok(e, "edit.snap_previous", of({b})), J(R"({"moved": 1})"));
        EXPECT_EQ(spans(e, t), (Spans{{0, 100}, {100, 200}}));
    }
    {
        // A, the earliest, snaps first (to nothing); B then meets A's end.
        Engine e(s);
        EXPECT_EQ(run_ok(e, "edit.snap_previous", of({b, a})), J(R"({"moved": 1})"));
        EXPECT_EQ(spans(e, t), (Spans{{0, 100}, {100, 200}}));
    }
    {
        // With a third clip C at 400, "next" snaps B to C first, then A to B's new start.
        model::Session three = s;
        add_clip(three, t, 400, 100);
        Engine e(three);
        // Working from the latest clip back is what closes both gaps: B goes to 400 - 100 = 300,
        // then A to 300 - 100 = 200. In the other order A would stop at B's old start and a gap
        // would open when B moved.
        EXPECT_EQ(run_ok(e, "edit.snap_next", of({a, b})), J(R"({"moved": 2})"));
        EXPECT_EQ(spans(e, t), (Spans{{200, 300}, {300, 400}, {400, 500}}));
    }
    expect_one_undo_step(s, "edit.snap_next", of({a}));
}

// A neighbour counts only if it lies wholly on the side being snapped to. B starts at 80, before A
// ends at 100, so neither clip is a target for the other and both stay put.
TEST_F(Snapping, OverlappingNeighboursAreNoCandidates) {
    model::Session overlap = s;
    for (auto& h : overlap.tracks.mut_range())
        for (auto& c : h.mut().active_mut()->clips)
            if (c.id == b) c.start = 80;  // B overlaps A's end
    Engine e(overlap);
    EXPECT_EQ(run_ok(e, "edit.snap_next", of({a})), J(R"({"moved": 0})"));
    EXPECT_EQ(run_ok(e, "edit.snap_previous", of({b})), J(R"({"moved": 0})"));
    EXPECT_EQ(spans(e, t), (Spans{{0, 100}, {80, 180}}));
    // An id that matches no clip is not an error: the command succeeds and reports that nothing
    // moved.
    EXPECT_EQ(run_ok(e, "edit.snap_next", of({ClipId{999}})), J(R"({"moved": 0})")) << "an unknown id drops out";
}

}  // namespace
}  // namespace quorvane::engine::test
