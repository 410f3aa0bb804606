// Undo, redo, edit mode, tool and selection commands.
#include <gtest/gtest.h>

#include "fixture.h"

namespace quorvane::engine::test {
namespace {

// Runs commands by id with JSON parameters against a small built session and checks what they
// answer and what they leave behind in the edit state, the revision, the undo entries and the
// transport requests. Commands that should succeed go through run, which hands back the answer;
// those that should fail call the engine directly so that the error text can be compared. Where a
// test needs a starting state, it often writes it straight into the session instead of issuing
// commands. Each test gets its own fixture, but the steps within a test build on one another, so
// their order matters.
struct EditCommands : ::testing::Test {
    Built b = build(3, 2);  // clips at 0..1000 and 2000..3000 on each track
    // Must stay below b: members are initialised in the order they are declared, and this one
    // reads b.session. The ids kept in b then name the same tracks and clips in the engine.
    Engine engine{b.session};

    // A failure is recorded but does not end the test, since fatal assertions cannot be used in a
    // function that returns a value. The caller then gets a null value and carries on.
    json::Value run(const char* id, const std::string& params = "{}") {
        auto r = engine.execute(id, J(params.c_str()));
        EXPECT_TRUE(r) << id << " " << params << ": " << (r ? "" : r.error().message());
        return r ? *r : json::Value();
    }
    const model::EditState& edit() const { return engine.session().edit; }
    // Sets the range without a command, so a test can start from any values and none of the
    // command's own adjustments apply.
    void set_selection(std::int64_t s, std::int64_t e) { edit_mut(engine.session_mut()).selection = {s, e}; }
};

TEST_F(EditCommands, MovingHalvingAndDoublingTheSelection) {
    struct Case {
        const char* id;
        time::Range before, after;
    };
    // A move shifts by the selection's own length, so 0..1000 goes to 1000..2000, and an empty one
    // shifts by 1. Moving left stops at zero but keeps the length: 500..1500 becomes 0..1000, not
    // 0..500. Halving rounds up, so length 3 becomes 2 and length 1 stays 1.
    const Case cases[] = {
        {"edit.move_selection_right", {100, 100}, {101, 101}},
        {"edit.move_selection_right", {0, 1000}, {1000, 2000}},
        {"edit.move_selection_left", {0, 1000}, {0, 1000}},
        {"edit.move_selection_left", {500, 1500}, {0, 1000}},
        {"edit.move_selection_left", {3000, 4000}, {2000, 3000}},
        {"edit.double_selection", {100, 101}, {100, 102}},
        {"edit.halve_selection", {100, 101}, {100, 101}},
        {"edit.halve_selection", {100, 103}, {100, 102}},
        {"edit.halve_selection", {100, 100}, {100, 100}},
    };
    // Each case writes its own start range, so none depends on the result of the one before.
    for (const auto& c : cases) {
        set_selection(c.before.start, c.before.end);
        const auto answer = run(c.id);
        EXPECT_EQ(edit().selection, c.after) << c.id << " from " << c.before.start << ".." << c.before.end;
        EXPECT_EQ(answer["selection"]["start"], c.after.start);
        EXPECT_EQ(answer["selection"]["end"], c.after.end);
    }
    // The length is 5 and the end already sits at the largest value, so a plain addition would
    // overflow a signed integer.
    set_selection(std::numeric_limits<std::int64_t>::max() - 5, std::numeric_limits<std::int64_t>::max());
    run("edit.move_selection_right");
    EXPECT_EQ(edit().selection.end, std::numeric_limits<std::int64_t>::max()) << "saturates";
}

TEST_F(EditCommands, SelectRanges) {
    // The bounds come in reverse and are swapped. The answer lists tracks, clips and sources even
    // when they are empty.
    auto answer = run("edit.select", R"({"start": 500, "end": 100})");
    EXPECT_EQ(edit().selection, (time::Range{100, 500}));
    EXPECT_EQ(answer, J(R"({"selection": {"start": 100, "end": 500}, "tracks": [], "clips": [], "sources": []})"));
    // A negative start is raised to 0, and with no end given the range is empty at that point.
    run("edit.select", R"({"start": -20})");
    EXPECT_EQ(edit().selection, (time::Range{0, 0}));
    run("edit.select", R"({"end": 900})");
    EXPECT_EQ(edit().selection, (time::Range{0, 0})) << "an end without a start changes nothing";
    EXPECT_EQ(edit().timeline_selection, (time::Range{0, 0})) << "linked timeline follows";

    // With the link off, the edit selection moves to 10..20 and the timeline keeps the 0..0 it
    // had.
    edit_mut(engine.session_mut()).link_timeline_edit = false;
    run("edit.select", R"({"start": 10, "end": 20})");
    EXPECT_EQ(edit().timeline_selection, (time::Range{0, 0}));
}

TEST_F(EditCommands, SelectTracksKeepsClipsStartClearsThem) {
    auto& e = edit_mut(engine.session_mut());
    e.selected_clips = {b.clips[0]};
    e.selected_sources = {model::SourceId{3}};
    // In these format strings a doubled brace stands for one literal brace and {} takes the value,
    // giving {"tracks": [id]}. Naming only tracks leaves the selected clips and sources alone.
    run("edit.select", fmt::format(R"({{"tracks": [{}]}})", b.tracks[1].value));
    EXPECT_EQ(edit().selected_tracks, std::vector<model::TrackId>{b.tracks[1]});
    EXPECT_EQ(edit().selected_clips, std::vector<model::ClipId>{b.clips[0]});
    EXPECT_EQ(edit().selected_sources.size(), 1u);

    // A time range does the reverse: it drops clips and sources and keeps the tracks.
    run("edit.select", R"({"start": 5})");
    EXPECT_TRUE(edit().selected_clips.empty());
    EXPECT_TRUE(edit().selected_sources.empty());
    EXPECT_EQ(edit().selected_tracks, std::vector<model::TrackId>{b.tracks[1]});
}

TEST_F(EditCommands, SelectClipsSpansThemAndTheirTracks) {
    // b.clips: track 0 -> [0], [1]; track 1 -> [2], [3]; track 2 -> [4], [5]
    auto answer = run("edit.select", fmt::format(R"({{"clips": [{}, 999, {}, {}], "start": 1, "end": 2}})",
                                                 b.clips[5].value, b.clips[1].value, b.clips[4].value));
    // Clips 5 and 1 lie at 2000..3000 and clip 4 at 0..1000, so the span is 0..3000 and the given
    // 1..2 gives way to it. Clip 5 brings in track 2, clip 1 track 0, and clip 4 repeats track 2,
    // which is listed once.
    EXPECT_EQ(edit().selection, (time::Range{0, 3000}));
    EXPECT_EQ(edit().selected_tracks, (std::vector<model::TrackId>{b.tracks[2], b.tracks[0]})) << "order first met";
    EXPECT_EQ(edit().selected_clips.size(), 4u) << "ids of no clip are kept";
    EXPECT_EQ(answer["clips"][1], 999);

    // No listed id names a clip, so there is no span to take and the given range counts. The empty
    // track list also holds and clears the tracks left from the first call.
    run("edit.select", R"({"clips": [999], "start": 40, "end": 50, "tracks": []})");
    EXPECT_EQ(edit().selected_clips, std::vector<model::ClipId>{model::ClipId{999}});
    EXPECT_EQ(edit().selection, (time::Range{40, 50}));
    EXPECT_TRUE(edit().selected_tracks.empty());
}

TEST_F(EditCommands, SelectSourcesNamingSessionSources) {
    auto& s = engine.session_mut();
    model::Source src;
    src.id = model::SourceId{s.alloc_id()};
    s.sources.mut().push_back(src);
    // A repeated id is kept once, and both the number that names no source and the text are
    // dropped without an error. Clip ids are treated differently: unknown ones stay in the
    // selection.
    run("edit.select", fmt::format(R"({{"sources": [{}, 5000, {}, "x"]}})", src.id.value, src.id.value));
    EXPECT_EQ(edit().selected_sources, std::vector<model::SourceId>{src.id});
}

TEST_F(EditCommands, SelectWithEditGroups) {
    auto& s = engine.session_mut();
    // The edit flag is left at its default, and the joining expected below relies on that default
    // being on.
    model::Group g;
    g.id = model::GroupId{s.alloc_id()};
    g.members = {b.tracks[2], b.tracks[0]};
    s.groups.push_back(g);
    // Starts as a copy of the first group, so it needs an id of its own before its members and
    // edit flag are changed.
    model::Group off = g;
    off.id = model::GroupId{s.alloc_id()};
    off.members = {b.tracks[0], b.tracks[1]};
    off.edit = false;
    s.groups.push_back(off);

    run("edit.select", fmt::format(R"({{"tracks": [{}]}})", b.tracks[2].value));
    EXPECT_EQ(edit().selected_tracks, (std::vector<model::TrackId>{b.tracks[0], b.tracks[2]}))
        << "members of the active edit group join, in session order";
    // With exact set, track 0 is no longer drawn in by the group it shares with track 2.
    run("edit.select", fmt::format(R"({{"tracks": [{}], "exact": true}})", b.tracks[2].value));
    EXPECT_EQ(edit().selected_tracks, std::vector<model::TrackId>{b.tracks[2]});
    run("edit.select", fmt::format(R"({{"tracks": [{}], "exact": "yes"}})", b.tracks[1].value));
    EXPECT_EQ(edit().selected_tracks, std::vector<model::TrackId>{b.tracks[1]}) << "only a bool true is exact";
}

TEST_F(EditCommands, EditGroupsJoinOnlyThroughTheGivenTracks) {
    // Two active edit groups share track 1: {0, 1} and {1, 2}.
    auto& s = engine.session_mut();
    model::Group first;
    first.id = model::GroupId{s.alloc_id()};
    first.members = {b.tracks[0], b.tracks[1]};
    s.groups.push_back(first);
    model::Group second = first;
    second.id = model::GroupId{s.alloc_id()};
    second.members = {b.tracks[1], b.tracks[2]};
    s.groups.push_back(second);

    // Both lists hold positions in b.tracks, not ids; the loop translates them.
    struct Case {
        std::vector<std::size_t> given;
        std::vector<std::size_t> selected;
    };
    const Case cases[] = {
        {{0}, {0, 1}},     // track 1 joins through the first group; the second has no given member
        {{2}, {1, 2}},     // only the second group has a given member
        {{1}, {0, 1, 2}},  // the shared member brings both groups
        {{2, 0}, {0, 1, 2}},
    };
    // A selection of tracks replaces the previous one, so the cases do not add up. The lists are
    // compared in order, and the last case, given as 2 then 0, must still come out in session
    // order.
    for (const auto& c : cases) {
        json::Value p = json::Value::object();
        p["tracks"] = json::Value::array();
        for (auto i : c.given) p["tracks"].push_back(b.tracks[i].value);
        run("edit.select", p.dump());
        std::vector<model::TrackId> expected;
        for (auto i : c.selected) expected.push_back(b.tracks[i]);
        EXPECT_EQ(edit().selected_tracks, expected) << p.dump();
    }
}

TEST_F(EditCommands, SelectThatChangesNothingKeepsTheRevision) {
    run("edit.select", R"({"start": 10, "end": 20})");
    const auto rev = engine.revision();
    const auto snap = engine.snapshot();
    // Once its bounds are swapped this is the range already selected, so the command finds no
    // difference and the revision stays.
    run("edit.select", R"({"start": 20, "end": 10})");
    EXPECT_EQ(engine.revision(), rev);
    EXPECT_EQ(engine.snapshot(), snap);

    // The valid start of 99 goes with a track name that cannot be found. The unchanged revision
    // shows that no part of a rejected command is applied.
    auto bad = engine.execute("edit.select", J(R"({"tracks": ["Nope"], "start": 99})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), "bad parameters for `edit.select`: unknown track \"Nope\"");
    EXPECT_EQ(engine.revision(), rev);
}

TEST_F(EditCommands, SelectAllNoneAndTimeline) {
    edit_mut(engine.session_mut()).selected_clips = {b.clips[0]};
    // Hides the middle track, so select all should count two tracks and pass over this one.
    auto& hidden = engine.session_mut().tracks.mut(1).mut();
    hidden.hidden = true;
    auto answer = run("edit.select_all");
    EXPECT_EQ(answer, J(R"({"tracks": 2, "end": 3000})"));
    EXPECT_EQ(edit().selected_tracks, (std::vector<model::TrackId>{b.tracks[0], b.tracks[2]}));
    EXPECT_EQ(edit().selection, (time::Range{0, 3000}));
    EXPECT_EQ(edit().selected_clips.size(), 1u) << "clips stay selected";

    // Stores 0..3000 on the timeline side. Select none then empties the edit selection without
    // touching the timeline, which is why the range can be fetched back afterwards.
    run("edit.selection_to_timeline");
    EXPECT_EQ(edit().timeline_selection, (time::Range{0, 3000}));
    run("edit.select_none");
    EXPECT_TRUE(edit().selected_tracks.empty());
    EXPECT_TRUE(edit().selected_clips.empty());
    EXPECT_EQ(edit().selection, (time::Range{0, 0}));
    run("edit.timeline_to_selection");
    EXPECT_EQ(edit().selection, (time::Range{0, 3000}));

    // A default session has no tracks, so the command succeeds with zeros instead of failing.
    Engine empty(model::Session::make_default());
    auto r = empty.execute("edit.select_all", J("{}"));
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, J(R"({"tracks": 0, "end": 0})"));
    EXPECT_EQ(empty.session().edit.selection, (time::Range{0, 0}));
}

TEST_F(EditCommands, ExtendingAndShrinkingTheTrackSelection) {
    EXPECT_EQ(run("edit.extend_selection_up"), J(fmt::format(R"({{"tracks": [{}]}})", b.tracks[0].value).c_str()))
        << "nothing selected: the first track";
    // Nothing can be added above the first track, yet the revision goes up by one. Unlike a select
    // that repeats the current state, this command counts as a change whatever its result.
    const auto rev = engine.revision();
    EXPECT_EQ(run("edit.extend_selection_up")["tracks"].size(), 1u) << "the first track has none above";
    EXPECT_EQ(engine.revision(), rev + 1) << "the session was still taken for change";
    // Adds track 1 and then track 2. The third call below finds no track beneath and leaves the
    // three as they are.
    run("edit.extend_selection_down");
    run("edit.extend_selection_down");
    EXPECT_EQ(edit().selected_tracks, (std::vector<model::TrackId>{b.tracks[0], b.tracks[1], b.tracks[2]}));
    run("edit.extend_selection_down");
    EXPECT_EQ(edit().selected_tracks.size(), 3u);

    // 777 names no track. Extending upward works from track 2, the topmost one that exists, and
    // the unknown id ends up behind the tracks in session order.
    edit_mut(engine.session_mut()).selected_tracks = {b.tracks[2], model::TrackId{777}};
    run("edit.extend_selection_up");
    EXPECT_EQ(edit().selected_tracks, (std::vector<model::TrackId>{b.tracks[1], b.tracks[2], model::TrackId{777}}));
    // Removing from the top takes track 1, and removing from the bottom takes the unknown id, as
    // it stands last in the list.
    run("edit.remove_selection_top");
    run("edit.remove_selection_bottom");
    EXPECT_EQ(edit().selected_tracks, std::vector<model::TrackId>{b.tracks[2]});
    // The first call removes the last remaining track, and the second runs on an empty list and
    // still succeeds.
    run("edit.remove_selection_bottom");
    run("edit.remove_selection_bottom");
    EXPECT_TRUE(edit().selected_tracks.empty());
}

TEST_F(EditCommands, ModeAndTool) {
    // The answer gives the mode's own name, not the spelling that was sent. The next call shows
    // that upper and lower case make no difference on input.
    EXPECT_EQ(run("edit.mode", R"({"mode": "relative_grid"})"), J(R"({"mode": "GridRelative"})"));
    EXPECT_EQ(edit().edit_mode, model::EditMode::GridRelative);
    EXPECT_EQ(run("edit.mode", R"({"mode": "SHUFFLE"})"), J(R"({"mode": "Shuffle"})"));
    // A number, an unknown word, a missing key and parameters that are no object at all get the
    // same message.
    for (const char* p : {R"({"mode": 3})", R"({"mode": "sideways"})", "{}", "[]"}) {
        auto r = engine.execute("edit.mode", J(p));
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().message(), "bad parameters for `edit.mode`: mode must be shuffle|slip|spot|grid|relative_grid");
    }
    EXPECT_EQ(run("edit.tool", R"({"tool": "scrubber"})"), J(R"({"tool": "Scrubber"})"));
    EXPECT_EQ(edit().tool, model::Tool::Scrubber);
    // The error must leave the tool chosen just before in place.
    auto r = engine.execute("edit.tool", J(R"({"tool": "hammer"})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "bad parameters for `edit.tool`: unknown tool");
    EXPECT_EQ(edit().tool, model::Tool::Scrubber);
    EXPECT_TRUE(engine.undo_entries().empty()) << "journal only";
}

TEST_F(EditCommands, RestoreLastSelectionAnswersAndLeavesNoStep) {
    set_selection(40, 90);
    // Taken after the direct write above, so the comparison covers only what the command itself
    // does.
    const auto snap = engine.snapshot();
    EXPECT_EQ(run("edit.restore_last_selection"), J(R"({"selection": {"start": 40, "end": 90}})"));
    EXPECT_EQ(engine.snapshot(), snap);
    EXPECT_TRUE(engine.undo_entries().empty());
}

TEST_F(EditCommands, CommandListing) {
    auto all = run("engine.commands");
    // Fatal, as entries up to 468 are read by position below. Adding, removing or moving a command
    // shifts these positions and both totals in this test.
    ASSERT_EQ(all.size(), 469u);
    EXPECT_EQ(all[0]["id"], "session.new");
    EXPECT_EQ(all[468]["id"], "video.list");
    const auto& undo = all[25];
    EXPECT_EQ(undo, J(R"({"id": "edit.undo", "label": "Undo", "menu": ["Edit"], "shortcut": "Cmd+Z", "params": "{}",
                        "enabled": false, "disabled_reason": "nothing to undo"})"));
    EXPECT_EQ(undo.dump().substr(0, 30), R"({"disabled_reason":"nothing to)") << "keys sorted";
    EXPECT_EQ(all[7]["id"], "session.revert");
    EXPECT_EQ(all[7]["disabled_reason"], "the session has not been saved");
    // A command with no shortcut or menu still carries both keys, as null and an empty array, and
    // an enabled one has a null reason.
    const auto& select = all[40];
    EXPECT_EQ(select["id"], "edit.select");
    EXPECT_TRUE(select["shortcut"].is_null());
    EXPECT_EQ(select["menu"], json::Value::array());
    EXPECT_TRUE(select["enabled"].get<bool>());
    EXPECT_TRUE(select["disabled_reason"].is_null());

    // Having a path is enough to enable revert, the entry at position 7 that was disabled above.
    engine.path = "/tmp/a.swexel";
    EXPECT_TRUE(run("engine.commands")[7]["enabled"].get<bool>());

    // The filter ignores case and here matches the id.
    auto filtered = run("engine.commands", R"({"filter": "TRACK.NEW"})");
    ASSERT_EQ(filtered.size(), 1u);
    EXPECT_EQ(filtered[0]["id"], "track.new");
    std::vector<std::string> labelled;
    // Neither id contains the three dots, so these two are found through their labels.
    for (const auto& info : run("engine.commands", R"({"filter": "new..."})")) labelled.push_back(info["id"]);
    EXPECT_EQ(labelled, (std::vector<std::string>{"session.new", "track.new"}));
    EXPECT_EQ(run("engine.commands", R"({"filter": 5})").size(), 469u) << "a filter that is no text is none";
}

TEST_F(EditCommands, HistoryAndTransportQueries) {
    EXPECT_EQ(run("engine.history"), J(R"({"undo": [], "can_redo": false})"));
    // Leaves one step, shown under its label "Rating". Undo moves it out of the list and makes
    // redo possible; redo puts it back.
    run("clip.rating", fmt::format(R"({{"clips": [{}], "rating": 1}})", b.clips[0].value));
    run("edit.undo");
    EXPECT_EQ(run("engine.history"), J(R"({"undo": [], "can_redo": true})"));
    run("edit.redo");
    EXPECT_EQ(run("engine.history"), J(R"({"undo": ["Rating"], "can_redo": false})"));
    EXPECT_EQ(run("transport.status"), J(R"({"playing": false, "recording": false, "position": 0})"));
    EXPECT_EQ(run("session.format_time", R"({"at": 48000, "format": "samples"})"), J(R"({"text": "48000"})"));
}

TEST_F(EditCommands, TransportRequestsAndLocate) {
    using K = TransportRequest::Kind;
    run("transport.play", "{}");
    run("transport.stop");
    run("transport.toggle");
    run("transport.record");
    run("transport.pause");
    run("transport.half_speed");
    run("transport.play_selection");
    const std::vector<K> kinds{K::Play, K::Stop, K::Toggle, K::Record, K::Pause, K::HalfSpeed, K::PlaySelection};
    // Fatal, because the loop indexes the requests by the expected count. They pile up in the
    // order issued until cleared.
    ASSERT_EQ(engine.transport_requests.size(), kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) EXPECT_EQ(engine.transport_requests[i].kind, kinds[i]);
    // Clears the seven requests so that the total at the end counts only the moves that follow.
    engine.transport_requests.clear();

    set_selection(1000, 5000);
    EXPECT_EQ(run("transport.locate", R"({"at": 2000})"), J(R"({"at": 2000})"));
    EXPECT_EQ(edit().selection, (time::Range{1000, 5000})) << "inside the selection it stays";
    EXPECT_EQ(edit().playhead, 2000);
    // The end of a range lies outside it, so 5000 is not within 1000..5000 and the selection
    // collapses to the new position.
    run("transport.locate", R"({"at": 5000})");
    EXPECT_EQ(edit().selection, (time::Range{5000, 5000}));
    run("transport.locate", R"({"at": -5})");
    EXPECT_EQ(edit().playhead, 0);
    // A failed locate queues no request, so it does not add to the total below.
    auto missing = engine.execute("transport.locate", J("{}"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "bad parameters for `transport.locate`: `at` required");

    // The playhead was left at 0, so these moves start from the selection while stopped. Two
    // seconds are 96000 at 48000 a second, and 48000 - 96000 is raised to 0.
    set_selection(48000, 48000);
    EXPECT_EQ(run("transport.rewind", R"({"seconds": 2})"), J(R"({"at": 0})"));
    set_selection(48000, 48000);
    // Negative seconds count as none, so rewinding never moves forward.
    EXPECT_EQ(run("transport.rewind", R"({"seconds": -3})"), J(R"({"at": 48000})"));
    // 100000 seconds is cut to 86400, one day. The LL suffix is needed because the product,
    // 4147200000, does not fit in a 32-bit int.
    EXPECT_EQ(run("transport.fast_forward", R"({"seconds": 100000})")["at"], 48000 + 86400LL * 48000);
    // The position differs from the selection, so the result shows which one was used. Without a
    // seconds value the step is one second: 96000 - 48000 = 48000.
    engine.transport.playing = true;
    engine.transport.position = 96000;
    EXPECT_EQ(run("transport.rewind"), J(R"({"at": 48000})")) << "while playing it counts from the transport";
    EXPECT_EQ(run("transport.go_to_end"), J(R"({"at": 3000})"));
    EXPECT_EQ(run("transport.rtz"), J(R"({"at": 0})"));
    // Three successful locates, three timed moves while stopped, one while playing, then the end
    // and zero: nine requests, each a locate.
    ASSERT_EQ(engine.transport_requests.size(), 9u);
    EXPECT_EQ(engine.transport_requests.back(), (TransportRequest{K::Locate, 0}));
}

}  // namespace
}  // namespace quorvane::engine::test
