// Clip property commands: locks, layering, rating, groups, names, clip gain,
// sync points and colours.
#include <gtest/gtest.h>

#include "fixture.h"

namespace quorvane::engine::test {
namespace {

// These tests send clip property commands to an engine by command id, with parameters written as
// JSON text, and then read the clips back from the session. A command expected to work goes
// through run, which hands back the answer. One expected to be refused goes through fail, which
// hands back the error text. Clip ids come from the built session, and state is looked up afresh
// by id after each command. gtest makes a new fixture for each test, so no edit carries over from
// one test to the next.
struct ClipCommands : ::testing::Test {
    // Must stay declared before engine, because members are initialised in declaration order and
    // engine is built from b.session.
    Built b = build(2, 3);  // track 0: clips 0,1,2 at 0, 2000, 4000 (1000 long); track 1: clips 3,4,5
    Engine engine{b.session};
    std::uint64_t c(int i) const { return b.clips[i].value; }
    const model::Clip& clip(int i) const { return clip_of(engine, b.clips[i]); }

    // A refusal is recorded as a test failure but does not stop the test; the caller then goes on
    // with a default JSON value.
    json::Value run(const char* id, const std::string& params) {
        auto r = engine.execute(id, J(params.c_str()));
        EXPECT_TRUE(r) << id << " " << params << ": " << (r ? "" : r.error().message());
        return r ? *r : json::Value();
    }
    // An unexpected success comes back as the marker text, so the caller's comparison fails and
    // shows what happened.
    std::string fail(const char* id, const std::string& params) {
        auto r = engine.execute(id, J(params.c_str()));
        return r ? std::string("<ok>") : r.error().message();
    }
};

TEST_F(ClipCommands, LocksToggleAsAGroup) {
    // Locks one clip first so that the next call meets a mixed pair. Without a value, a mixed set
    // is locked and a fully locked set is unlocked.
    run("clip.edit_lock", fmt::format(R"({{"clips": [{}]}})", c(0)));
    EXPECT_EQ(run("clip.edit_lock", fmt::format(R"({{"clips": [{}, {}]}})", c(0), c(1))),
              J(R"({"value": true, "clips": 2})"));
    EXPECT_TRUE(clip(0).edit_locked && clip(1).edit_locked);
    run("clip.edit_lock", fmt::format(R"({{"clips": [{}, {}]}})", c(0), c(1)));
    EXPECT_FALSE(clip(0).edit_locked || clip(1).edit_locked);
    run("clip.edit_lock", fmt::format(R"({{"clips": [{}], "value": true}})", c(0)));
    run("clip.edit_lock", fmt::format(R"({{"clips": [{}], "value": false}})", c(0)));
    EXPECT_FALSE(clip(0).edit_locked);
    // Clip 0 must be locked before the next call. If id 999 were ignored there, the set would
    // count as fully locked and the answer would be false.
    run("clip.edit_lock", fmt::format(R"({{"clips": [{}]}})", c(0)));
    EXPECT_EQ(run("clip.edit_lock", fmt::format(R"({{"clips": [{}, 999]}})", c(0)))["value"], true)
        << "an id of no clip counts as unlocked";
    run("clip.time_lock", fmt::format(R"({{"clips": [{}]}})", c(2)));
    EXPECT_TRUE(clip(2).time_locked);
    EXPECT_FALSE(clip(2).edit_locked);
    // A list of nothing but unknown ids is refused with the same text as an empty list.
    EXPECT_EQ(fail("clip.time_lock", R"({"clips": []})"), "bad parameters for `clip.time_lock`: no clips");
    EXPECT_EQ(fail("clip.time_lock", R"({"clips": [999]})"), "bad parameters for `clip.time_lock`: no clips");
}

TEST_F(ClipCommands, Layering) {
    // The last entry of the list is the front layer, so 0, 1, 2 becomes 1, 2, 0.
    run("clip.bring_to_front", fmt::format(R"({{"clips": [{}]}})", c(0)));
    const auto& order = engine.session().tracks[0]->active()->clips;
    EXPECT_EQ(order[0].id, b.clips[1]);
    EXPECT_EQ(order[1].id, b.clips[2]);
    EXPECT_EQ(order[2].id, b.clips[0]);
    EXPECT_EQ(order[2].start, 0) << "positions stay";
    // From 1, 2, 0 the pair moves below clip 1 and stays in the order 2, 0, giving 2, 0, 1.
    run("clip.send_to_back", fmt::format(R"({{"clips": [{}, {}]}})", c(2), c(0)));
    // The list is looked up again because an edit can replace the shared track and playlist that
    // the earlier reference points into.
    const auto& back = engine.session().tracks[0]->active()->clips;
    EXPECT_EQ(back[0].id, b.clips[2]);
    EXPECT_EQ(back[1].id, b.clips[0]);
    EXPECT_EQ(back[2].id, b.clips[1]);
}

TEST_F(ClipCommands, RatingIsRoundedAndClamped) {
    // The cases run in turn on one clip, so the 0 for -2 overwrites a 5 and the 0 for the quoted 4
    // overwrites a 3. A half rounds up, and a value that is not a number stores 0.
    for (const auto& [given, stored] : std::vector<std::pair<const char*, int>>{
             {"7", 5}, {"-2", 0}, {"2.5", 3}, {R"("4")", 0}, {"null", 0}}) {
        run("clip.rating", fmt::format(R"({{"clips": [{}], "rating": {}}})", c(0), given));
        EXPECT_EQ(clip(0).rating, stored) << given;
    }
    EXPECT_EQ(run("clip.rating", fmt::format(R"({{"clips": [{}]}})", c(0))), J(R"({"rating": 0})"));
}

TEST_F(ClipCommands, GroupsDrawNewNumbers) {
    EXPECT_EQ(fail("clip.group", fmt::format(R"({{"clips": [{}]}})", c(0))),
              "bad parameters for `clip.group`: select two or more clips");
    // Each group spans both tracks: clip 3 and clip 4 lie on track 1.
    const auto first = run("clip.group", fmt::format(R"({{"clips": [{}, {}]}})", c(0), c(3)))["group"];
    const auto second = run("clip.group", fmt::format(R"({{"clips": [{}, {}]}})", c(1), c(4)))["group"];
    EXPECT_NE(first, second);
    // value_or lets an ungrouped clip fail the comparison instead of reading an empty optional.
    EXPECT_EQ(clip(3).group.value_or(0), first.get<std::uint64_t>());
    run("clip.ungroup", fmt::format(R"({{"clips": [{}]}})", c(0)));
    EXPECT_FALSE(clip(0).group);
    EXPECT_TRUE(clip(3).group) << "other members keep their group";
    run("clip.ungroup_all", "{}");
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(clip(i).group) << i;
}

TEST_F(ClipCommands, NamesAndCapture) {
    EXPECT_EQ(fail("clip.rename", fmt::format(R"({{"clip": {}, "name": "   "}})", c(0))),
              "bad parameters for `clip.rename`: `name` required");
    EXPECT_EQ(fail("clip.rename", fmt::format(R"({{"clip": {}, "name": 5}})", c(0))),
              "bad parameters for `clip.rename`: `name` required");
    // The raw string passes the escape on to the JSON parser, which turns it into a real tab, so
    // trimming has to cover tabs as well as spaces.
    run("clip.rename", fmt::format(R"({{"clip": {}, "name": "  Verse \t"}})", c(0)));
    EXPECT_EQ(clip(0).name, "Verse");
    run("clip.capture", fmt::format(R"({{"clips": [{}], "name": " Hook "}})", c(1)));
    EXPECT_EQ(clip(1).name, " Hook ") << "capture keeps the text as given";
    // Without a name, capture replaces the existing name with a default.
    run("clip.capture", fmt::format(R"({{"clips": [{}]}})", c(1)));
    EXPECT_EQ(clip(1).name, "Captured");
}

TEST_F(ClipCommands, ClipGain) {
    EXPECT_EQ(fail("clip.gain", fmt::format(R"({{"clips": [{}]}})", c(0))),
              "bad parameters for `clip.gain`: `db` or `delta_db` required");
    run("clip.gain", fmt::format(R"({{"clips": [{}], "db": 50}})", c(0)));
    EXPECT_EQ(clip(0).gain_db, 36.0f);
    // The change starts from the stored 36, so 36 - 200 = -164 is held to the floor of -144.
    run("clip.gain", fmt::format(R"({{"clips": [{}], "delta_db": -200}})", c(0)));
    EXPECT_EQ(clip(0).gain_db, -144.0f);
    // When both are given, db wins: the delta alone would give -134, and adding the two would give
    // 7.
    run("clip.gain", fmt::format(R"({{"clips": [{}], "db": -3, "delta_db": 10}})", c(0)));
    EXPECT_EQ(clip(0).gain_db, -3.0f);
    // Nudges past the ceiling are not saved up. After three steps up from 35 the gain rests at 36,
    // and one step down brings it straight back to 35.
    run("clip.gain", fmt::format(R"({{"clips": [{}], "db": 35}})", c(1)));
    for (int i = 0; i < 3; ++i) run("clip.gain_nudge_up", fmt::format(R"({{"clips": [{}]}})", c(1)));
    EXPECT_EQ(clip(1).gain_db, 36.0f);
    run("clip.gain_nudge_down", fmt::format(R"({{"clips": [{}]}})", c(1)));
    EXPECT_EQ(clip(1).gain_db, 35.0f);

    // Writes the envelope and gain straight into the session, so that the bypass has both to
    // clear.
    auto& env_clip = *find_clip_mut(engine.session_mut(), b.clips[2]);
    env_clip.gain_env = {{0, -3.0f}, {500, 2.0f}};
    env_clip.gain_db = 4.0f;
    run("clip.gain_bypass", fmt::format(R"({{"clips": [{}]}})", c(2)));
    EXPECT_EQ(clip(2).gain_db, 0.0f);
    EXPECT_TRUE(clip(2).gain_env.empty());
}

TEST_F(ClipCommands, SyncPointAndColour) {
    // The position is on the timeline but the stored point is relative to the clip start: 2300 -
    // 2000 = 300. Positions outside the clip are held to 0 and to its length, 1000.
    run("clip.identify_sync_point", fmt::format(R"({{"clip": {}, "at": 2300}})", c(1)));
    EXPECT_EQ(clip(1).sync_point, 300);
    run("clip.identify_sync_point", fmt::format(R"({{"clip": {}, "at": 10}})", c(1)));
    EXPECT_EQ(clip(1).sync_point, 0);
    run("clip.identify_sync_point", fmt::format(R"({{"clip": {}, "at": 99999}})", c(1)));
    EXPECT_EQ(clip(1).sync_point, 1000);
    EXPECT_EQ(fail("clip.identify_sync_point", fmt::format(R"({{"clip": {}, "at": "soon"}})", c(1))),
              "bad parameters for `clip.identify_sync_point`: cannot parse position `soon`");

    // Channels are held to 0 to 255 and a missing one becomes 0. The next call shows that a fourth
    // value is dropped.
    run("clip.color", fmt::format(R"({{"clips": [{}], "color": [300, -5]}})", c(0)));
    EXPECT_EQ(clip(0).color, (model::Rgb{255, 0, 0}));
    run("clip.color", fmt::format(R"({{"clips": [{}], "color": [1, 2, 3, 4]}})", c(0)));
    EXPECT_EQ(clip(0).color, (model::Rgb{1, 2, 3}));
    run("clip.color", fmt::format(R"({{"clips": [{}], "color": null}})", c(0)));
    EXPECT_FALSE(clip(0).color);
}

TEST_F(ClipCommands, AnEditCopiesOnlyThePathToTheClip) {
    // Holding the snapshot keeps the old tracks alive for comparison. Writing into them in place
    // would change the history that undo returns to.
    const auto before = engine.snapshot();
    run("clip.rating", fmt::format(R"({{"clips": [{}], "rating": 3}})", c(0)));
    const auto& now = engine.session();
    EXPECT_FALSE(now.tracks[0].shares_with(before->tracks[0]));
    EXPECT_TRUE(now.tracks[1].shares_with(before->tracks[1])) << "the untouched track is shared";
    EXPECT_TRUE(now.sources.shares_with(before->sources));
    EXPECT_EQ(before->tracks[0]->active()->clips[0].rating, 0) << "the undo snapshot is unchanged";
}

}  // namespace
}  // namespace quorvane::engine::test
