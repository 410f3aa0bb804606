// The mixer strip commands through the engine: fader and group balance, pan,
// the switches with mix groups, exclusive solo, trim and automation mode, and
// a fader drag merged into one undo step.
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "command_harness.h"
#include "engine/cmd/mix/mix.h"
#include "engine/engine.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

using model::TrackKind;

// Runs mixer strip commands on a small session of a mono, a stereo and another mono track, and
// checks both the reply and the resulting strips. A test first shapes `session` through `strip`
// and `group`; the first call that needs the engine builds it from that session. From then on the
// engine works on its own state, so later edits to `session` count only after `engine.reset()`,
// which also drops whatever earlier commands changed. `now` reads the engine's strips, `strip` the
// fixture's, and mixing them up compares the wrong state. The last test calls the group expansion
// directly, without an engine.
struct MixCommands : ::testing::Test {
    model::Session session = model::Session::make_default();
    model::TrackId a = session.add_track(TrackKind::Audio, model::ChannelFormat::Mono, "A");
    model::TrackId b = session.add_track(TrackKind::Audio, model::ChannelFormat::Stereo, "B");
    model::TrackId c = session.add_track(TrackKind::Audio, model::ChannelFormat::Mono, "C");
    std::unique_ptr<Engine> engine;

    model::Mixer& strip(model::TrackId id) {
        for (auto& h : session.tracks.mut_range())
            if (h->id == id) return h.mut().mixer;
        // An id that is not in `session` ends the test here, as there is no strip to return a
        // reference to.
        throw std::runtime_error("no track");
    }
    // An active mix group of the tracks with these attributes.
    model::Group& group(std::vector<model::TrackId> members, std::vector<std::string> attributes) {
        model::Group g;
        g.id = model::GroupId{session.alloc_id()};
        g.name = "G";
        g.members = std::move(members);
        g.attributes = std::move(attributes);
        // The session stores a copy of `g`, so the stored element is returned. A caller that flips
        // `active` or `mix` through the reference then changes the group the engine will be built
        // from.
        session.groups.push_back(g);
        return session.groups.back();
    }
    Engine& e() {
        if (!engine) engine = std::make_unique<Engine>(session);
        return *engine;
    }
    json::Value run(std::string_view id, const std::string& params) { return run_ok(e(), id, params); }
    // The id must belong to a track of the engine's session, since the lookup is dereferenced
    // unchecked.
    const model::Mixer& now(model::TrackId id) { return e().session().track(id)->mixer; }
    // Gives a JSON member without its braces, so a test can add more parameters after it. In the
    // format strings `{{{}, ...}}` the doubled brace is the literal one and the inner pair takes
    // this fragment.
    std::string on(model::TrackId id) { return fmt::format(R"("track": {})", id.value); }
    std::string on(model::TrackId x, model::TrackId y) { return fmt::format(R"("tracks": [{}, {}])", x.value, y.value); }
};

// The fader runs from -144 to 12 dB. Starting at 10, a delta of 3 would give 13 and stops at 12,
// while -3.5 gives 6.5. A numeric `db` wins over `delta_db`, a `db` that is a string gives way to
// the delta (10 - 1 = 9), and 1e300 in either leaves the fader at 10.
TEST_F(MixCommands, VolumeClampsAndTakesDeltas) {
    strip(a).volume_db = 10.0f;
    struct Case {
        const char* params;
        float db;
    };
    const std::vector<Case> cases = {
        {R"("db": 20)", 12.0f},      {R"("db": -200)", -144.0f},         {R"("delta_db": 3)", 12.0f},
        {R"("delta_db": -3.5)", 6.5f}, {R"("db": -6, "delta_db": 3)", -6.0f}, {R"("db": 1e300)", 10.0f},
        {R"("delta_db": -1e300)", 10.0f}, {R"("db": "3", "delta_db": -1)", 9.0f},
    };
    for (const auto& k : cases) {
        // Each case starts again from the fixture's 10 dB; without the reset the deltas would add
        // to the case before.
        engine.reset();
        EXPECT_EQ(run("mix.volume", fmt::format("{{{}, {}}}", on(a), k.params)), J(R"({"tracks": 1})")) << k.params;
        EXPECT_EQ(now(a).volume_db, k.db) << k.params;
    }
}

// Members move by the change of the target, not to its value. Setting A from 0 to -3 takes B from
// -10 to -13 and C from 11 to 8. Setting A to 12 is then a change of 15: B reaches 2, and C would
// reach 23 but stops at 12, so the old distance between A and C is lost.
TEST_F(MixCommands, VolumeKeepsTheGroupBalance) {
    strip(b).volume_db = -10.0f;
    strip(c).volume_db = 11.0f;
    group({a, b, c}, {"volume"});
    run("mix.volume", fmt::format(R"({{{}, "db": -3}})", on(a)));
    EXPECT_EQ(now(a).volume_db, -3.0f);
    EXPECT_EQ(now(b).volume_db, -13.0f);
    EXPECT_EQ(now(c).volume_db, 8.0f);
    run("mix.volume", fmt::format(R"({{{}, "db": 12}})", on(a)));
    EXPECT_EQ(now(c).volume_db, 12.0f) << "members clamp on their own";
    EXPECT_EQ(now(b).volume_db, 2.0f);

    // No balance through inactive groups, edit-only groups or other attributes.
    for (int variant = 0; variant < 3; ++variant) {
        // Variant 0 makes the group inactive, 1 turns its `mix` flag off and 2 names only another
        // attribute. B has to stay at -10 in each.
        session.groups.clear();
        auto& g = group({a, b}, {variant == 2 ? "mute" : "volume"});
        g.active = variant != 0;
        g.mix = variant != 1;
        engine.reset();
        run("mix.volume", fmt::format(R"({{{}, "db": -3}})", on(a)));
        EXPECT_EQ(now(b).volume_db, -10.0f) << variant;
    }
}

// Targets are handled one after the other, and each carries its group along. A's -2 gives A -2 and
// B -12, then B's own -2 gives B -14 and takes A to -4, so both end 4 dB lower instead of 2.
TEST_F(MixCommands, VolumeOfTwoTargetsInOneGroupMovesTheLaterAgain) {
    strip(b).volume_db = -10.0f;
    group({a, b}, {"volume"});
    EXPECT_EQ(run("mix.volume", fmt::format(R"({{{}, "delta_db": -2}})", on(a, b))), J(R"({"tracks": 2})"));
    EXPECT_EQ(now(a).volume_db, -4.0f);
    EXPECT_EQ(now(b).volume_db, -14.0f);
}

// A stereo strip has two pan controls and a mono strip one; an index the strip lacks leaves it
// unchanged while the command still succeeds. Pan is held at -1 on the low side, so -7 is reported
// as -1, and a pan that is not a number is reported as 0.
TEST_F(MixCommands, PanChoosesTheControl) {
    EXPECT_EQ(run("mix.pan", fmt::format(R"({{{}, "pan": 0.5, "index": 1}})", on(a, b))), J(R"({"pan": 0.5})"));
    EXPECT_EQ(now(a).pan, std::vector<float>{0.0f}) << "a mono strip has no second control";
    EXPECT_EQ(now(b).pan, (std::vector<float>{-1.0f, 0.5f}));
    // Neither 0.4 nor the string "1" further down selects the second control: it keeps its 0.5
    // both times.
    run("mix.pan", fmt::format(R"({{{}, "pan": -7, "index": 0.4}})", on(b)));
    EXPECT_EQ(now(b).pan, (std::vector<float>{-1.0f, 0.5f}));
    EXPECT_EQ(run("mix.pan", fmt::format(R"({{{}, "pan": "left"}})", on(a))), J(R"({"pan": 0.0})"));
    EXPECT_EQ(run("mix.pan", fmt::format(R"({{{}, "pan": -7, "index": "1"}})", on(b))), J(R"({"pan": -1.0})"));
    EXPECT_EQ(now(b).pan, (std::vector<float>{-1.0f, 0.5f}));
}

// Without a boolean `value` the targets get one common new state. With A on and B off both go on,
// so a mixed set is not flipped track by track; once both are on, the next call turns both off.
TEST_F(MixCommands, SwitchesToggleOnFirstThenOff) {
    const std::pair<const char*, bool model::Mixer::*> switches[] = {
        {"mix.mute", &model::Mixer::mute},
        {"mix.solo", &model::Mixer::solo},
        {"mix.solo_safe", &model::Mixer::solo_safe},
        {"mix.record_arm", &model::Mixer::record_arm},
        {"mix.input_monitor", &model::Mixer::input_monitor},
        {"mix.phase_invert", &model::Mixer::phase_invert},
    };
    for (const auto& [id, field] : switches) {
        strip(a).*field = true;
        strip(b).*field = false;
        engine.reset();
        const auto ab = "{" + on(a, b) + "}";
        EXPECT_EQ(run(id, ab), J(R"({"value": true})")) << id;
        EXPECT_TRUE(now(a).*field && now(b).*field) << id;
        EXPECT_EQ(run(id, ab), J(R"({"value": false})")) << id;
        EXPECT_FALSE(now(a).*field || now(b).*field) << id;
        EXPECT_EQ(run(id, "{" + on(a, b) + R"(, "value": false})"), J(R"({"value": false})")) << id;
        // Both are off by now, so "yes" being ignored shows as a plain toggle to true.
        EXPECT_EQ(run(id, "{" + on(a) + R"(, "value": "yes"})"), J(R"({"value": true})")) << id << ": not a bool";
        // The fixture's session outlives the engine, so A's switch is cleared here to keep it from
        // staying on while the next switches are tried.
        strip(a).*field = false;
    }
}

// A is in both groups, and each command follows just the groups that name its attribute: mute
// reaches B alone, record arm reaches B and C. Input monitor does not follow "record", although
// both groups name it.
TEST_F(MixCommands, SwitchesFollowMixGroupsByAttribute) {
    group({a, b}, {"mute", "solo", "record"});
    group({a, c}, {"volume", "record"});
    run("mix.mute", "{" + on(a) + "}");
    EXPECT_TRUE(now(b).mute);
    EXPECT_FALSE(now(c).mute);
    run("mix.record_arm", "{" + on(a) + "}");
    EXPECT_TRUE(now(b).record_arm && now(c).record_arm) << "both groups name record";
    run("mix.solo_safe", "{" + on(a) + "}");
    EXPECT_FALSE(now(b).solo_safe) << "solo safe has no group expansion";
    run("mix.input_monitor", "{" + on(a) + "}");
    EXPECT_FALSE(now(b).input_monitor);
    run("mix.mute", "{" + on(a) + R"(, "value": false})");
    EXPECT_FALSE(now(b).mute);
    run("mix.mute", "{" + on(c) + "}");
    EXPECT_TRUE(now(c).mute);
    EXPECT_FALSE(now(a).mute) << "c's group does not name mute";
}

// The kind of track is checked where the switch is written, not where the targets are chosen. The
// aux track is never armed, yet its group is still expanded and the reply is still true.
TEST_F(MixCommands, RecordArmReachesOnlyRecordableTracks) {
    const auto aux = session.add_track(TrackKind::Aux, model::ChannelFormat::Stereo, "Aux");
    const auto inst = session.add_track(TrackKind::Instrument, model::ChannelFormat::Stereo, "I");
    group({a, aux, inst}, {"record"});
    EXPECT_EQ(run("mix.record_arm", fmt::format(R"({{"track": {}}})", aux.value)), J(R"({"value": true})"));
    EXPECT_FALSE(now(aux).record_arm);
    EXPECT_TRUE(now(a).record_arm) << "through the group";
    EXPECT_TRUE(now(inst).record_arm);
}

// Exclusive solo spares the whole expanded set: B stays soloed through A's group without being
// named, and C, outside it, is cleared.
TEST_F(MixCommands, ExclusiveSolo) {
    strip(c).solo = true;
    group({a, b}, {"solo"});
    run("mix.solo", "{" + on(a) + R"(, "value": true, "exclusive": true})");
    EXPECT_TRUE(now(a).solo && now(b).solo);
    EXPECT_FALSE(now(c).solo);

    strip(c).solo = true;
    // C is still soloed in the fixture's session, as the command above cleared it only in the
    // engine; the reset brings that solo back.
    engine.reset();
    run("mix.solo", "{" + on(a) + R"(, "value": false, "exclusive": true})");
    EXPECT_TRUE(now(c).solo) << "turning off clears only the targets";

    // The solo mode decides unless "exclusive" is a boolean.
    session.edit.solo_mode = "xor";
    engine.reset();
    run("mix.solo", "{" + on(a) + "}");
    EXPECT_FALSE(now(c).solo);
    engine.reset();
    run("mix.solo", "{" + on(a) + R"(, "exclusive": false})");
    EXPECT_TRUE(now(c).solo);
    engine.reset();
    run("mix.solo", "{" + on(a) + R"(, "exclusive": "no"})");
    EXPECT_FALSE(now(c).solo);
}

// Both commands work on the whole session: a `tracks` list passed along does not narrow the
// clearing. Solo safe is a separate switch and survives.
TEST_F(MixCommands, ClearAllSolosAndMutes) {
    for (auto t : {a, b, c}) strip(t).solo = strip(t).mute = strip(t).solo_safe = true;
    EXPECT_EQ(run("mix.clear_solos", "{}"), J("{}"));
    EXPECT_EQ(run("mix.clear_mutes", R"({"tracks": [1]})"), J("{}"));
    for (auto t : {a, b, c}) {
        EXPECT_FALSE(now(t).solo || now(t).mute);
        EXPECT_TRUE(now(t).solo_safe);
    }
}

// Trim is limited to -144 to 24 dB. A missing or non-numeric `db` writes 0 instead of keeping the
// old trim, which the last case shows by starting from 1.5.
TEST_F(MixCommands, TrimAndAutomationMode) {
    strip(a).trim_db = 5.0f;
    const std::pair<const char*, float> trims[] = {{"{}", 0.0f}, {R"("db": 30)", 24.0f}, {R"("db": -200)", -144.0f},
                                                   {R"("db": 1.5)", 1.5f}, {R"("db": "6")", 0.0f}};
    for (const auto& [params, db] : trims) {
        // The empty case is built on its own because appending "{}" after a comma would not be
        // valid JSON.
        const std::string p = std::string(params) == "{}" ? "{" + on(a) + "}" : "{" + on(a) + ", " + params + "}";
        EXPECT_EQ(run("mix.trim", p)["db"], db) << params;
        EXPECT_EQ(now(a).trim_db, db) << params;
    }
    // Case, slash and underscore do not matter in a mode name, and the reply has the one canonical
    // spelling. A space is not accepted, as the refusals below show.
    for (const char* mode : {"touch/latch", "TOUCH_LATCH", "touchlatch", "TouchLatch"}) {
        EXPECT_EQ(run("mix.automation_mode", "{" + on(a, b) + fmt::format(R"(, "mode": "{}"}})", mode)),
                  J(R"({"mode": "TouchLatch"})"))
            << mode;
        EXPECT_EQ(now(b).automation_mode, model::AutomationMode::TouchLatch);
    }
    EXPECT_EQ(run("mix.automation_mode", "{" + on(a) + R"(, "mode": "off"})"), J(R"({"mode": "Off"})"));
}

TEST_F(MixCommands, RefusalsChangeNothing) {
    // With A selected, a command that names no track would have a target. An empty `tracks` list
    // or a null `track` must still be refused, not replaced by the selection.
    session.edit.selected_tracks = {a};
    const auto bad = [](std::string_view id, std::string_view m) { return fmt::format("bad parameters for `{}`: {}", id, m); };
    const std::string t = on(a);
    // `track` and `tracks` report an unknown id in different words. The parameters are plain
    // strings, not format strings, so `[{}]` really passes an empty JSON object as a track.
    const std::vector<Refusal> cases = {
        {"mix.volume", "{" + t + "}", bad("mix.volume", "`db` or `delta_db` required")},
        {"mix.volume", "{" + t + R"(, "db": "-3", "delta_db": null})", bad("mix.volume", "`db` or `delta_db` required")},
        {"mix.volume", R"({"tracks": [], "db": 0})", bad("mix.volume", "no tracks: pass `track`/`tracks` or select tracks")},
        {"mix.pan", R"({"track": "Z"})", bad("mix.pan", "no track named `Z`")},
        {"mix.mute", R"({"tracks": [999]})", bad("mix.mute", "unknown track 999")},
        {"mix.solo", R"({"track": 1.5})", bad("mix.solo", "`track` must be a track id or name")},
        {"mix.solo_safe", R"({"tracks": [{}]})", bad("mix.solo_safe", "unknown track {}")},
        {"mix.record_arm", R"({"track": 999})", bad("mix.record_arm", "no track with id 999")},
        {"mix.input_monitor", R"({"track": null})", bad("mix.input_monitor", "`track` must be a track id or name")},
        {"mix.phase_invert", R"({"tracks": [false]})", bad("mix.phase_invert", "unknown track false")},
        {"mix.trim", R"({"track": []})", bad("mix.trim", "`track` must be a track id or name")},
        {"mix.automation_mode", "{" + t + "}", bad("mix.automation_mode", "unknown mode")},
        {"mix.automation_mode", "{" + t + R"(, "mode": "touch latch"})", bad("mix.automation_mode", "unknown mode")},
        {"mix.automation_mode", "{" + t + R"(, "mode": 2})", bad("mix.automation_mode", "unknown mode")},
    };
    for (const auto& k : cases) expect_refusal_changes_nothing(e(), k);
}

// The solo on A and the mute on B give the two clear commands something to change. No command
// names a track, so they act on the selected A and C, and B comes in through its group with A.
TEST_F(MixCommands, EachCommandIsOneUndoStep) {
    strip(a).solo = true;
    strip(b).mute = true;
    group({a, b}, {"volume", "mute", "solo", "record"});
    session.edit.selected_tracks = {a, c};
    const std::vector<std::pair<const char*, const char*>> commands = {
        {"mix.volume", R"({"db": -3})"},       {"mix.pan", R"({"pan": 0.3})"},  {"mix.mute", "{}"},
        {"mix.solo", R"({"exclusive": true})"}, {"mix.solo_safe", "{}"},          {"mix.clear_solos", "{}"},
        {"mix.clear_mutes", "{}"},             {"mix.record_arm", "{}"},        {"mix.input_monitor", "{}"},
        {"mix.phase_invert", "{}"},            {"mix.trim", R"({"db": 2})"},    {"mix.automation_mode", R"({"mode": "write"})"},
    };
    for (const auto& [id, params] : commands) {
        // Each command meets the same starting session, so no toggle or clear depends on the one
        // before it.
        engine.reset();
        expect_one_undo_step(e(), id, params);
    }
}

// Sixty calls with the same merge key leave one undo entry, and a single undo returns to the state
// before the first call. The last step is -0.25 * 59 = -14.75, and B gets there by following each
// small change. Quarter steps are exact in a float, so plain equality holds.
TEST_F(MixCommands, FaderDragMergesIntoOneStep) {
    group({a, b}, {"volume"});
    const model::Session before = deep_copy(e().session());
    for (int step = 0; step < 60; ++step) {
        auto r = e().execute_merged("mix.volume", J(fmt::format(R"({{{}, "db": {}}})", on(a), -0.25 * step).c_str()),
                                    "fader:a");
        ASSERT_TRUE(r) << r.error().message();
    }
    EXPECT_EQ(now(a).volume_db, -14.75f);
    EXPECT_EQ(now(b).volume_db, -14.75f);
    ASSERT_EQ(e().undo_entries().size(), 1u);
    EXPECT_EQ(e().undo_history().back(), "Set Volume");
    ASSERT_TRUE(e().undo());
    EXPECT_TRUE(e().session() == before);
}

// The track itself comes first, then the members of its matching groups in group order and member
// order, without repeats. For t[0] the first group adds t[3] and t[2], the second only t[1] and
// t[4]. Expansion is one level deep: t[2] brings t[3] and t[0], but not the others that share the
// second group with them.
TEST(MixGroups, ExpansionVisitsGroupsInOrderOnce) {
    model::Session s = model::Session::make_default();
    std::vector<model::TrackId> t;
    for (int i = 0; i < 5; ++i) t.push_back(s.add_track(TrackKind::Audio, model::ChannelFormat::Mono));
    const auto add = [&](std::vector<model::TrackId> members, bool active, bool mix, std::string attribute) {
        model::Group g;
        g.members = std::move(members);
        g.active = active;
        g.mix = mix;
        g.attributes = {attribute};
        s.groups.push_back(g);
    };
    add({t[3], t[0], t[2]}, true, true, "mute");
    add({t[1], t[0], t[3], t[4]}, true, true, "mute");
    add({t[0], t[4]}, false, true, "mute");
    EXPECT_EQ(cmd::mix::group_expansion(s, t[0], "mute"), (std::vector<model::TrackId>{t[0], t[3], t[2], t[1], t[4]}));
    EXPECT_EQ(cmd::mix::group_expansion(s, t[2], "mute"), (std::vector<model::TrackId>{t[2], t[3], t[0]}));
    EXPECT_EQ(cmd::mix::group_expansion(s, t[0], "Mute"), std::vector<model::TrackId>{t[0]}) << "attributes match exactly";
}

}  // namespace
}  // namespace quorvane::engine::test
