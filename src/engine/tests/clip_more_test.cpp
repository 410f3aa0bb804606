// Unloop, regroup, clip effects, conform to tempo and pitch-shift removal.
#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clip_rows_fixture.h"
#include "command_harness.h"
#include "engine/cmd/clip_more.h"

namespace quorvane::engine::test {
namespace {

// Writes the ids as a JSON array for the request strings, such as [3, 7]. A comma is added only
// once something follows the opening bracket, so an empty list gives [].
std::string list(std::initializer_list<model::ClipId> ids) {
    std::string out = "[";
    for (auto id : ids) out += (out.size() > 1 ? ", " : "") + std::to_string(id.value);
    return out + "]";
}

TEST(ClipRegroup, MostCommonGroupHighestIdOnTies) {
    // The map goes from group id to number of clips. Groups 3 and 7 tie with two each and the
    // higher id wins; 9 is higher still but has only one clip.
    const std::map<std::uint64_t, std::size_t> tie = {{3, 2}, {7, 2}, {9, 1}};
    EXPECT_EQ(cmd::clip_more::most_common_group(tie), 7u);
    EXPECT_EQ(cmd::clip_more::most_common_group({{3, 5}}), 3u);
    EXPECT_EQ(cmd::clip_more::most_common_group({{3, 1}, {9, 4}, {12, 2}}), 9u);
    EXPECT_FALSE(cmd::clip_more::most_common_group({}));

    struct Case {
        std::vector<std::optional<std::uint64_t>> groups;
        std::optional<std::uint64_t> chosen;  // none: a new id
    };
    // Clips without a group cast no vote, so in the second row 7 and 9 tie at one each and 9 is
    // chosen. With no votes at all a new group is made.
    const Case cases[] = {
        {{7, 7, 9}, 7},
        {{7, 9, std::nullopt}, 9},
        {{std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const auto& c : cases) {
        Rows r;
        const auto t = r.track();
        std::vector<model::ClipId> ids;
        json::Value params = json::Value::object();
        params["clips"] = json::Value::array();
        for (std::size_t i = 0; i < c.groups.size(); ++i) {
            // Clips 1000 long at every 2000 leave gaps, so placing one never cuts into another.
            ids.push_back(r.clip(t, static_cast<std::int64_t>(i) * 2000, 1000));
            r.mut(ids.back()).group = c.groups[i];
            params["clips"].push_back(ids.back().value);
        }
        // An id without a clip is passed over: the answer below counts only the real clips.
        params["clips"].push_back(31337);
        // A new group takes the session's next free id, so the counter has to be read before the
        // command runs.
        const auto counter = r.session.next_id;
        Engine engine(r.session);
        auto answer = engine.execute("clip.regroup", params);
        ASSERT_TRUE(answer);
        const auto group = (*answer)["group"].get<std::uint64_t>();
        EXPECT_EQ(group, c.chosen.value_or(counter));
        EXPECT_EQ((*answer)["clips"], c.groups.size());
        // Every clip named joins the chosen group, including those that had none or were in a
        // group that lost.
        for (auto id : ids) EXPECT_EQ(clip_of(engine, id).group, group);
    }
}

// Four copies of one clip back to back, an identical clip one sample after
// them, and the same material elsewhere with another offset.
struct Loops : ::testing::Test {
    Rows r;
    model::TrackId t;
    model::SourceId src;
    std::vector<model::ClipId> chain;
    model::ClipId apart;
    model::ClipId other;

    void SetUp() override {
        t = r.track();
        src = r.source("beat", {std::vector<float>(5000, 0.1f)});
        for (int k = 0; k < 4; ++k) {
            // The four copies start at 1000, 2000, 3000 and 4000 and end at 5000, all reading the
            // source from offset 200.
            chain.push_back(r.clip(t, 1000 + k * 1000, 1000, src, 200));
            r.mut(chain.back()).group = 55;
        }
        apart = r.clip(t, 5001, 1000, src, 200);
        other = r.clip(t, 7000, 1000, src, 201);
        // One selected clip inside the chain and one outside it, so the removal test can tell that
        // only the removed clip leaves the selection.
        r.session.edit.selected_clips = {chain[2], other};
    }
};

TEST_F(Loops, RemoveKeepsTheHeadFromAnyClipOfTheChain) {
    Engine engine(r.session);
    // Only the third and fourth clips are named, so the command has to walk back to the head by
    // itself. Without a mode it removes the copies.
    auto answer = run_ok(engine, "clip.unloop", fmt::format(R"({{"clips": {}}})", list({chain[2], chain[3]})));
    EXPECT_EQ(answer, J(R"({"copies": 3, "removed": true})"));
    EXPECT_TRUE(find_clip(engine.session(), chain[0]));
    for (int k = 1; k < 4; ++k) EXPECT_FALSE(find_clip(engine.session(), chain[k]));
    EXPECT_TRUE(find_clip(engine.session(), apart)) << "a one-sample gap is no chain";
    EXPECT_EQ(clip_of(engine, chain[0]).group, 55u) << "the head stays as it was";
    EXPECT_EQ(engine.session().edit.selected_clips, std::vector<model::ClipId>{other});
}

TEST_F(Loops, FlattenKeepsEveryClipUngrouped) {
    Engine engine(r.session);
    auto answer = run_ok(engine, "clip.unloop", fmt::format(R"({{"clip": {}, "mode": "flatten"}})", chain[1].value));
    // The count leaves out the head, as it does when removing, though flattening takes the head
    // out of its group too.
    EXPECT_EQ(answer, J(R"({"copies": 3, "removed": false})"));
    for (auto id : chain) EXPECT_FALSE(clip_of(engine, id).group) << id.value;
}

TEST_F(Loops, RefusalsChangeNothing) {
    Engine engine(r.session);
    // Neither clip has an identical neighbour touching it: the first starts one sample after the
    // chain ends, the second reads from another offset.
    expect_refusal_changes_nothing(
        engine, {"clip.unloop", fmt::format(R"({{"clips": {}}})", list({apart, other})),
                 "bad parameters for `clip.unloop`: the selection is not a looped clip"});
    // Mode names are matched by case, and the refusal repeats the name as it was given.
    expect_refusal_changes_nothing(engine, {"clip.unloop", fmt::format(R"({{"clip": {}, "mode": "Flatten"}})", chain[0].value),
                                            "bad parameters for `clip.unloop`: unknown mode `Flatten`"});
}

// Start and gain may differ between clips with the same material. Length, source offset, kind of
// content and the notes themselves may not.
TEST(ClipMaterial, SameMaterialComparesWhatPlays) {
    model::Clip a;
    a.length = 100;
    a.content = model::AudioContent{model::SourceId{4}, 10};
    model::Clip b = a;
    b.start = 900;
    b.gain_db = -5.0f;
    EXPECT_TRUE(cmd::clip_more::same_material(a, b));
    b.length = 101;
    EXPECT_FALSE(cmd::clip_more::same_material(a, b));
    // Resets the length, so that the offset is the only difference in the next check.
    b = a;
    b.content = model::AudioContent{model::SourceId{4}, 11};
    EXPECT_FALSE(cmd::clip_more::same_material(a, b));
    // The same two numbers as in the audio content, so only the type tells them apart.
    b.content = model::VideoContent{model::SourceId{4}, 10};
    EXPECT_FALSE(cmd::clip_more::same_material(a, b)) << "another kind";
    midi::Sequence s;
    s.notes.push_back(midi::Note{60, 90, 64, 0, 0, 480});
    // The two contents are built separately from one sequence, and it is their notes that have to
    // match. A change of one step in a single velocity is enough to make them differ.
    a.content = model::MidiContent{model::Cow<midi::Sequence>(s)};
    b.content = model::MidiContent{model::Cow<midi::Sequence>(s)};
    EXPECT_TRUE(cmd::clip_more::same_material(a, b));
    s.notes[0].velocity = 91;
    b.content = model::MidiContent{model::Cow<midi::Sequence>(s)};
    EXPECT_FALSE(cmd::clip_more::same_material(a, b));
}

TEST(ClipEffects, SetBypassAndRender) {
    Rows r;
    const auto t = r.track();
    const auto src = r.source("vox", {std::vector<float>(3000, 0.3f)});
    const auto a = r.clip(t, 0, 1000, src);
    const auto b = r.clip(t, 2000, 1000, src);
    const auto m = r.midi_clip(r.track(model::TrackKind::Midi), 0, 500);
    Engine engine(r.session);
    const std::string long_name(70, 'q');
    // Only numbers are stored: of the six parameters the string, the boolean and the null are
    // skipped, which leaves 3. The 70-letter name is cut to 64, as the key read back below shows.
    auto answer = run_ok(engine, "clip.effects_set",
                         fmt::format(R"({{"clips": [{}, {}, 4040], "params": {{"gain": 3, "name": "x", "on": true,
                                        "eq.low": -2.5, "{}": 1, "none": null}}}})",
                                     a.value, m.value, long_name));
    EXPECT_EQ(answer, J(R"({"clips": 3, "params": 3})"));
    const auto& values = engine.session().edit;
    EXPECT_EQ(values.value(fmt::format("clip_fx.{}.gain", a.value)), 3.0);
    EXPECT_EQ(values.value(fmt::format("clip_fx.{}.eq.low", m.value)), -2.5);
    EXPECT_EQ(values.value(fmt::format("clip_fx.4040.{}", std::string(64, 'q'))), 1.0) << "ids need no clip";
    EXPECT_FALSE(values.value(fmt::format("clip_fx.{}.name", a.value)));

    // Toggling a mixed selection first bypasses all, then clears all.
    run_ok(engine, "clip.effects_bypass", fmt::format(R"({{"clip": {}, "value": true}})", a.value));
    // Without a value the command toggles. As long as one clip of the selection is not bypassed
    // the result is bypass for all, so the second call, which finds both bypassed, clears them.
    EXPECT_EQ(run_ok(engine, "clip.effects_bypass", fmt::format(R"({{"clips": [{}, {}]}})", a.value, b.value)),
              J(R"({"bypass": true, "clips": 2})"));
    EXPECT_TRUE(engine.session().edit.flag(fmt::format("clip_fx.bypass.{}", b.value)));
    EXPECT_EQ(run_ok(engine, "clip.effects_bypass", fmt::format(R"({{"clips": [{}, {}]}})", a.value, b.value)),
              J(R"({"bypass": false, "clips": 2})"));
    EXPECT_FALSE(engine.session().edit.flag(fmt::format("clip_fx.bypass.{}", a.value)));
    // Gives the MIDI clip a bypass flag as well, so the render can be seen to clear it.
    run_ok(engine, "clip.effects_bypass", fmt::format(R"({{"clip": {}, "value": true}})", m.value));

    auto mix = std::make_shared<FakeMix>();
    // The mix answers 0.7 for this track while the source holds 0.3, so the samples checked below
    // can only have come from the mix.
    mix->timeline[t.value] = std::vector<float>(1000, 0.7f);
    engine.services.mix = mix;
    answer = run_ok(engine, "clip.effects_render", fmt::format(R"({{"clips": [{}, {}]}})", a.value, m.value));
    EXPECT_EQ(answer["rendered"], 1) << "the MIDI clip's settings go, nothing is rendered";
    EXPECT_EQ(clip_audio(engine, a)[0], std::vector<float>(1000, 0.7f));
    // Rendering drops both the parameters and the bypass flag of each clip named, since a rendered
    // effect left in the settings would count twice.
    for (auto id : {a, m}) {
        EXPECT_FALSE(engine.session().edit.value(fmt::format("clip_fx.{}.gain", id.value)));
        EXPECT_FALSE(engine.session().edit.flag(fmt::format("clip_fx.bypass.{}", id.value)));
    }
    EXPECT_FALSE(engine.session().edit.value(fmt::format("clip_fx.{}.eq.low", m.value)));
    // This id was not in the render request, so its setting stays.
    EXPECT_TRUE(engine.session().edit.value(fmt::format("clip_fx.4040.{}", std::string(64, 'q'))));
}

// Takes the session by value and returns the changed copy, leaving the engine's own session alone
// until replace_session is called. The tempo must be one that create accepts, as its result is
// dereferenced directly.
model::Session with_tempo(model::Session s, double bpm) {
    s.tempo = *time::TempoMap::create(bpm, 4, 4);
    return s;
}

TEST(ClipConform, RecordsTheFirstTempoAndFollowsLaterOnes) {
    Rows r;
    const auto t = r.track();
    const auto src = r.source("loop", {std::vector<float>(100000, 0.1f)});
    const auto a = r.clip(t, 0, 48000, src);
    // Fits the 48000-sample clip but is far longer than the 4000 samples it ends up with, which
    // makes the limit on fades show.
    r.mut(a).fade_out = {40000, model::FadeShape::Linear};
    Engine engine(r.session);
    // With no source tempo given and none recorded, the session's 120 is taken as the clip's own,
    // so the stretch is 1 and the length stays.
    auto answer = run_ok(engine, "clip.conform_to_tempo", fmt::format(R"({{"clip": {}}})", a.value));
    EXPECT_EQ(answer["clips"][0], J(fmt::format(R"({{"clip": {}, "source_bpm": 120.0, "bpm": 120.0, "stretch": 1.0}})",
                                                a.value).c_str()));
    EXPECT_EQ(clip_of(engine, a).length, 48000);

    // The session tempo halves: the clip doubles; once more changes nothing.
    engine.replace_session(with_tempo(engine.session(), 60.0));
    for (int i = 0; i < 2; ++i) {
        answer = run_ok(engine, "clip.conform_to_tempo", fmt::format(R"({{"clip": {}}})", a.value));
        EXPECT_EQ(answer["clips"][0]["stretch"], 2.0);
        EXPECT_EQ(clip_of(engine, a).length, 96000);
        EXPECT_EQ(clip_of(engine, a).stretch, 2.0);
    }
    // A given source tempo replaces the recorded one; the ratio stops at 20.
    answer = run_ok(engine, "clip.conform_to_tempo", fmt::format(R"({{"clip": {}, "source_bpm": 1000}})", a.value));
    EXPECT_EQ(answer["clips"][0]["stretch"], 1000.0 / 60.0);
    answer = run_ok(engine, "clip.conform_to_tempo", fmt::format(R"({{"clip": {}, "source_bpm": 5}})", a.value));
    // A ratio below 1 shortens the clip: 48000 * 5 / 60 is 4000 samples.
    EXPECT_EQ(answer["clips"][0]["stretch"], 5.0 / 60.0);
    EXPECT_EQ(clip_of(engine, a).length, 4000);
    EXPECT_EQ(clip_of(engine, a).fade_out.len, 4000) << "fades shrink with the clip";
}

TEST(ClipConform, StretchedClipsAndSkippedClips) {
    Rows r;
    const auto t = r.track();
    const auto src = r.source("loop", {std::vector<float>(100000, 0.1f)});
    const auto stretched = r.clip(t, 0, 48000, src);
    // A clip of 48000 at stretch 2 has an unstretched length of 24000, and that is what the
    // command records as its base.
    r.mut(stretched).stretch = 2.0;
    const auto locked = r.clip(t, 50000, 1000, src);
    r.mut(locked).edit_locked = true;
    const auto m = r.midi_clip(r.track(model::TrackKind::Midi), 0, 500);
    r.session.tempo = *time::TempoMap::create(200.0, 4, 4);
    Engine engine(r.session);
    // No tempo is recorded yet, so the session's 200 becomes the source tempo and the ratio is 1.
    // The earlier stretch is replaced, not multiplied.
    auto answer = run_ok(engine, "clip.conform_to_tempo",
                         fmt::format(R"({{"clips": {}}})", list({stretched, locked, m, model::ClipId{8080}})));
    ASSERT_EQ(answer["clips"].size(), 1u) << "locked, MIDI and missing clips are not reported";
    EXPECT_EQ(clip_of(engine, stretched).length, 24000) << "back to its unstretched length";
    EXPECT_EQ(clip_of(engine, stretched).stretch, 1.0);
    // The base length and source tempo are kept in the edit values under the clip's id, where
    // later calls find them.
    EXPECT_EQ(engine.session().edit.value(fmt::format("clip.len0.{}", stretched.value)), 24000.0);
    EXPECT_EQ(engine.session().edit.value(fmt::format("clip.bpm.{}", stretched.value)), 200.0);
    // A tempo ratio above 20 holds at 20.
    answer = run_ok(engine, "clip.conform_to_tempo", fmt::format(R"({{"clip": {}, "source_bpm": 1000}})", stretched.value));
    EXPECT_EQ(answer["clips"][0]["stretch"], 5.0);
    // The source tempo of 1000 recorded by the previous call still holds, so the ratio would be
    // 1000 / 30, about 33.3. Held at 20, it gives 24000 * 20 = 480000 samples.
    engine.replace_session(with_tempo(engine.session(), 30.0));
    answer = run_ok(engine, "clip.conform_to_tempo", fmt::format(R"({{"clip": {}}})", stretched.value));
    EXPECT_EQ(answer["clips"][0]["stretch"], 20.0);
    EXPECT_EQ(clip_of(engine, stretched).length, 480000);
}

TEST(ClipPitchShift, RerendersVarispeedClipsWithPitchKept) {
    Rows r;
    const auto t = r.track();
    const auto src = r.source("tone", {tone(440.0, 48000)});
    const auto a = r.clip(t, 500, 72000, src);
    r.mut(a).stretch = 1.5;  // plays 48000 samples slowed to 72000
    r.mut(a).gain_db = -4.0f;
    const auto plain = r.clip(t, 80000, 1000, src);
    // This clip has a pitch setting but no stretch, so its setting is dropped without a render and
    // the answer counts one clip, not two.
    r.session.edit.values.mut()[fmt::format("clip.pitch.{}", plain.value)] = 3.0;
    r.session.edit.values.mut()[fmt::format("clip.pitch.{}", a.value)] = -2.0;
    Engine engine(r.session);
    auto answer = run_ok(engine, "clip.remove_pitch_shift", fmt::format(R"({{"clips": {}}})", list({a, plain})));
    EXPECT_EQ(answer["clips"], 1);
    const auto& c = clip_of(engine, a);
    EXPECT_EQ(c.stretch, 1.0);
    // The length stays while the stretch returns to 1, so the new source has to hold all 72000
    // samples itself.
    EXPECT_EQ(c.length, 72000);
    EXPECT_EQ(c.start, 500);
    EXPECT_EQ(c.gain_db, -4.0f);
    EXPECT_NE(c.content.audio()->source, src);
    const auto& out = clip_audio(engine, a)[0];
    EXPECT_EQ(out.size(), 72000u);
    // Slowed by 1.5 without a render, the tone would sound at about 293 Hz, so 440 shows that the
    // new audio is longer without being lower.
    EXPECT_NEAR(frequency(out), 440.0, 4.0) << "the pitch stays where the material had it";
    EXPECT_EQ(clip_of(engine, plain), *find_clip(r.session, plain)->second);
    EXPECT_FALSE(engine.session().edit.value(fmt::format("clip.pitch.{}", plain.value)));
    EXPECT_FALSE(engine.session().edit.value(fmt::format("clip.pitch.{}", a.value)));
}

}  // namespace
}  // namespace quorvane::engine::test
