// Loop, quantize to grid, elastic stretch and warp removal, clip gain render
// and audio file placement, run by id through the engine.
#include <algorithm>
#include <memory>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "clip_rows_fixture.h"
#include "command_harness.h"
#include "engine/cmd/clip/warp.h"

namespace quorvane::engine::test {
namespace {

// Start positions on the track's active playlist, sorted so the expectations don't depend on the
// order in which the playlist stores its clips. The track must exist in the session, as both
// lookups are dereferenced at once.
std::vector<std::int64_t> starts(const Engine& e, model::TrackId t) {
    std::vector<std::int64_t> out;
    for (const auto& c : *active_clips(*find_track(e.session(), t))) out.push_back(c.start);
    std::sort(out.begin(), out.end());
    return out;
}

// `count` is the number of instances wanted with the original included, while the answer's `loops`
// counts only the copies. A count of 2.5 rounds to 3 instances, so 2 copies; 600 is capped at 512
// instances, so 511 copies; a negative count still leaves the original. Without a usable count the
// total is 4.
TEST(ClipLoop, CountsLengthsAndCaps) {
    struct Case {
        const char* params;
        // Copies added beside the original, so the track ends up with one clip more than this.
        std::int64_t loops;
    };
    const Case cases[] = {
        {"{}", 3},
        {R"({"count": 1})", 0},
        {R"({"count": 2.5})", 2},  // rounded half away from zero
        {R"({"count": "x"})", 3},
        {R"({"count": 600})", 511},
        {R"({"count": -3})", 0},
        {R"({"length": 10000})", 9},
        {R"({"length": 10999, "count": 2})", 9},  // whole instances only; the length wins
        {R"({"length": 500})", 0},
        {R"({"length": 1000000000})", 1000},  // a million times the clip: at most 1000 copies
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.params);
        // Each case gets its own session and engine, because a loop leaves copies behind that
        // would change the next case's starts.
        Rows r;
        const auto t = r.track();
        const auto id = r.clip(t, 0, 1000);
        Engine engine(r.session);
        auto params = J(c.params);
        // The clip's id is known only after the fixture has made the clip, so it is added to the
        // parsed parameters rather than written in the table.
        params["clip"] = id.value;
        auto answer = engine.execute("clip.loop", params);
        ASSERT_TRUE(answer) << answer.error().message();
        EXPECT_EQ((*answer)["loops"], c.loops);
        const auto at = starts(engine, t);
        ASSERT_EQ(at.size(), static_cast<std::size_t>(c.loops) + 1);
        // Instances lie end to end: instance k starts k clip lengths after the original. A length
        // of 10000 with a clip of 1000 gives starts 0, 1000 and so on up to 9000.
        for (std::size_t k = 0; k < at.size(); ++k) EXPECT_EQ(at[k], static_cast<std::int64_t>(k) * 1000);
    }
}

// The original covers 500..1500, so two copies cover 1500..2500 and 2500..3500. The clip at
// 1700..1900 lies inside the first copy and must go; the one at 3600 starts after the last copy
// ends and must stay.
TEST(ClipLoop, CopiesAreWholeClipsWithNewIdsOverWhatTheyCover) {
    Rows r;
    const auto t = r.track();
    const auto src = r.source("loop", {std::vector<float>(4000, 0.25f)});
    const auto a = r.clip(t, 500, 1000, src, 300);
    // Gain and fade are given values of their own, so a copy that lost them would fail the
    // whole-clip comparison below.
    r.mut(a).gain_db = -3.0f;
    r.mut(a).fade_in = {100, model::FadeShape::Linear};
    const auto under = r.clip(t, 1700, 200);
    const auto later = r.clip(t, 3600, 100);  // after the copies: stays
    Engine engine(r.session);
    // 99999 is no clip of this session. It is passed over and does not make the command refuse,
    // and a count of 3 still yields 2 copies.
    auto answer = run_ok(engine, "clip.loop", fmt::format(R"({{"clips": [{}, 99999], "count": 3}})", a.value));
    EXPECT_EQ(answer["loops"], 2);
    const auto& clips = *active_clips(*find_track(engine.session(), t));
    EXPECT_FALSE(find_clip(engine.session(), under)) << "a copy clears what it covers";
    EXPECT_TRUE(find_clip(engine.session(), later));
    std::vector<model::ClipId> seen;
    for (const auto& c : clips) {
        if (c.id == later) continue;
        // The expected clip is the original with only id and start taken from the clip under test,
        // so a difference in any other compared field fails. The original passes through this loop
        // too, which is why three ids are collected.
        model::Clip expected = clip_of(engine, a);
        expected.id = c.id;
        expected.start = c.start;
        EXPECT_EQ(c, expected);
        seen.push_back(c.id);
    }
    ASSERT_EQ(seen.size(), 3u);
    // std::unique only finds equal neighbours, so the ids have to be sorted first; it returns the
    // end when there were no duplicates.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "each copy has its own id";
    EXPECT_EQ(starts(engine, t), (std::vector<std::int64_t>{500, 1500, 2500, 3600}));
}

// The position that snaps is start plus sync point, and the clip moves by the same distance as
// that position. With start 1250 and sync 300, 1550 goes to 2000, a move of 450, so the clip
// starts at 1700.
TEST(ClipQuantize, SyncPointsGoToTheNearerLineTiesBack) {
    struct Case {
        // `sync` is an offset from the clip's start, not a position on the timeline.
        std::int64_t start, sync, moved_to;
    };
    const Case cases[] = {
        {1400, 0, 1000},
        {1600, 0, 2000},
        {1500, 0, 1000},  // half-way: the earlier line
        {1250, 300, 1700},  // sync at 1550 goes to 2000
        {3000, 0, 3000},
        {10, 0, 0},
    };
    Rows r;
    r.session.edit.grid = time::GridValue::Samples{1000};
    std::vector<model::ClipId> ids;
    for (const auto& c : cases) {
        // Every clip has a track to itself, because the clips at 1400 and 1500 both move to 1000
        // and would otherwise land on each other.
        const auto t = r.track();
        ids.push_back(r.clip(t, c.start, 100));
        r.mut(ids.back()).sync_point = c.sync;
    }
    Engine engine(r.session);
    json::Value params = json::Value::object();
    params["clips"] = json::Value::array();
    for (auto id : ids) params["clips"].push_back(id.value);
    // An id without a clip is skipped, and the answer's count includes only the clips found.
    params["clips"].push_back(424242);
    auto answer = engine.execute("clip.quantize_to_grid", params);
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["clips"], std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(clip_of(engine, ids[i]).start, cases[i].moved_to) << i;
}

// With a line every 24000 samples, 35000 is 11000 past one line and 13000 before the next, so it
// goes back to 24000. 100000 is 4000 past 96000 and goes back there.
TEST(ClipQuantize, FollowsATempoGrid) {
    Rows r;
    r.session.edit.grid = time::GridValue::Note{time::NoteValue::Quarter};  // 24000 samples at 120 bpm
    const auto t = r.track();
    const auto a = r.clip(t, 35000, 100);
    const auto b = r.clip(t, 100000, 100);
    Engine engine(r.session);
    run_ok(engine, "clip.quantize_to_grid", fmt::format(R"({{"clips": [{}, {}]}})", a.value, b.value));
    EXPECT_EQ(clip_of(engine, a).start, 24000);
    EXPECT_EQ(clip_of(engine, b).start, 96000);
}

// A source of one second, silent but for a click at 10000 and a 440 Hz tone
// from 20000 on; its clip on an elastic track.
struct Elastic : ::testing::Test {
    Rows r;
    // Its mode is set to "polyphonic" in SetUp, so a ratio applied to its clip renders new audio.
    model::TrackId pitch_track;
    // Left without a mode, so a ratio only sets the clip's stretch.
    model::TrackId plain_track;
    model::SourceId material;
    model::ClipId clip;
    model::ClipId plain;

    void SetUp() override {
        pitch_track = r.track();
        for (auto& h : r.session.tracks.mut_range())
            if (h->id == pitch_track) h.mut().elastic = "polyphonic";
        plain_track = r.track();
        auto samples = tone(440.0, 48000);
        // Silence has to be written before the click, or the fill would erase it. With the tone
        // gone from the first 20000 samples, the click is the loudest thing there.
        std::fill(samples.begin(), samples.begin() + 20000, 0.0f);
        samples[10000] = 1.0f;
        material = r.source("material", {samples});
        clip = r.clip(pitch_track, 1000, 48000, material);
        // Fade and gain are set so that the tests can see whether a render leaves the clip's other
        // properties alone.
        r.mut(clip).fade_in = {400, model::FadeShape::Linear};
        r.mut(clip).gain_db = -2.0f;
        plain = r.clip(plain_track, 0, 48000, material);
    }
};

// Index of the largest absolute sample in from..to, with `to` exclusive and cut off at the end of
// the data. The comparison is strict, so the first of several equal peaks wins, and an empty range
// gives back `from`.
std::size_t loudest(const std::vector<float>& x, std::size_t from, std::size_t to) {
    std::size_t at = from;
    for (std::size_t i = from; i < to && i < x.size(); ++i)
        if (std::abs(x[i]) > std::abs(x[at])) at = i;
    return at;
}

TEST_F(Elastic, RendersTheMaterialStretchedByTheRatio) {
    Engine engine(r.session);
    auto answer = run_ok(engine, "clip.elastic_properties", fmt::format(R"({{"clip": {}, "ratio": 1.5}})", clip.value));
    EXPECT_EQ(answer["rendered"], 1);
    EXPECT_EQ(answer["ratio"], 1.5);
    const auto& c = clip_of(engine, clip);
    EXPECT_EQ(c.length, 72000);
    EXPECT_EQ(c.start, 1000);
    // The ratio is already in the rendered samples and in the length, 48000 x 1.5 = 72000. A
    // stretch other than 1.0 would apply it a second time.
    EXPECT_EQ(c.stretch, 1.0);
    EXPECT_EQ(c.gain_db, -2.0f) << "the rest of the clip stays";
    EXPECT_EQ(c.fade_in.len, 400);
    // The render is a source of its own; the material has to stay available for later stretches
    // and for removing the warp.
    ASSERT_NE(c.content.audio()->source, material);
    // The tone now begins at 20000 x 1.5 = 30000. The click is therefore searched for below 28000
    // and the pitch measured from 32000, which keeps both clear of the place where silence turns
    // into tone.
    const auto& out = clip_audio(engine, clip)[0];
    ASSERT_EQ(out.size(), 72000u);
    // The click at 10000 lands near 15000 (1.5 x), not at 22500 (1.5² x).
    EXPECT_NEAR(static_cast<double>(loudest(out, 0, 28000)), 15000.0, 1200.0);
    // The tone keeps its pitch.
    EXPECT_NEAR(frequency(std::vector<float>(out.begin() + 32000, out.end())), 440.0, 4.0);
    // What a later stretch or removal needs is kept in the edit state under keys made from the
    // clip's id: the material, its offset, its length before the stretch and the ratio now in
    // force.
    const auto& edit = engine.session().edit;
    EXPECT_EQ(edit.value(cmd::clip::warp_key(clip, "src")), static_cast<double>(material.value));
    EXPECT_EQ(edit.value(cmd::clip::warp_key(clip, "off")), 0.0);
    EXPECT_EQ(edit.value(cmd::clip::warp_key(clip, "len")), 48000.0);
    EXPECT_EQ(edit.value(cmd::clip::warp_key(clip, "ratio")), 1.5);
}

TEST_F(Elastic, SecondStretchStartsFromTheRememberedMaterialAndRemovalRestoresIt) {
    Engine engine(r.session);
    run_ok(engine, "clip.elastic_properties", fmt::format(R"({{"clip": {}, "ratio": 1.5}})", clip.value));
    run_ok(engine, "clip.elastic_properties", fmt::format(R"({{"clip": {}, "ratio": 0.5}})", clip.value));
    EXPECT_EQ(clip_of(engine, clip).length, 24000) << "0.5 x the remembered 48000, not of the first render's 72000";
    // The click at 10000 lands near 5000. Stretching the first render instead would put it near
    // 7500, outside the tolerance of 1200. The search stops at 9000, before the tone that starts
    // at 10000.
    const auto& out = clip_audio(engine, clip)[0];
    EXPECT_NEAR(static_cast<double>(loudest(out, 0, 9000)), 5000.0, 1200.0);
    // A ratio is relative to the remembered material and replaces the old one: 0.5, not 1.5 x 0.5.
    EXPECT_EQ(engine.session().edit.value(cmd::clip::warp_key(clip, "ratio")), 0.5);

    // The plain clip has no remembered material, so it is accepted but not counted as restored.
    auto answer = run_ok(engine, "clip.remove_warp", fmt::format(R"({{"clips": [{}, {}]}})", clip.value, plain.value));
    EXPECT_EQ(answer["restored"], 1);
    const auto& c = clip_of(engine, clip);
    EXPECT_EQ(c.content, (model::ClipContent{model::AudioContent{material, 0}}));
    EXPECT_EQ(c.length, 48000);
    EXPECT_EQ(c.stretch, 1.0);
    // Removal also drops the four remembered values; a missing key yields an empty value.
    for (auto p : {"src", "off", "len", "ratio"})
        EXPECT_FALSE(engine.session().edit.value(cmd::clip::warp_key(clip, p))) << p;
}

TEST_F(Elastic, VarispeedTracksOnlySetTheStretch) {
    Engine engine(r.session);
    auto answer = run_ok(engine, "clip.elastic_properties", fmt::format(R"({{"clip": {}, "ratio": 50}})", plain.value));
    // The requested 50 is capped at 20, and the answer reports the ratio that was applied.
    EXPECT_EQ(answer["ratio"], 20.0);
    EXPECT_EQ(answer["rendered"], 0);
    EXPECT_EQ(clip_of(engine, plain).stretch, 20.0);
    EXPECT_EQ(clip_of(engine, plain).length, 48000);
    // "varispeed" named as the mode is varispeed too.
    for (auto& h : r.session.tracks.mut_range())
        if (h->id == plain_track) h.mut().elastic = "varispeed";
    // The mode was changed in the fixture's session, so a second engine is started from it. The
    // first one is still needed below with its stretch of 20.
    Engine again(r.session);
    // A ratio that is not a number counts as 1.0.
    answer = run_ok(again, "clip.elastic_properties", fmt::format(R"({{"clip": {}, "ratio": "fast"}})", plain.value));
    EXPECT_EQ(answer["ratio"], 1.0);
    EXPECT_EQ(answer["rendered"], 0);

    // Nothing is restored here, yet the stretch of 20 that the first engine holds still goes back
    // to 1.0.
    answer = run_ok(engine, "clip.remove_warp", fmt::format(R"({{"clip": {}}})", plain.value));
    EXPECT_EQ(answer["restored"], 0);
    EXPECT_EQ(clip_of(engine, plain).stretch, 1.0);
}

TEST_F(Elastic, RatiosTheRenderRefusesPutTheSessionBack) {
    // The plain clip alone could take a ratio by setting its stretch, but one clip that cannot be
    // rendered refuses the whole call. The final `true` expects the revision to move by two: once
    // for the change taken and once for putting the session back.
    Engine engine(r.session);
    // 0.05 of the material is beyond the render's 0.1..10.
    expect_refusal_changes_nothing(engine, {"clip.elastic_properties",
                                            fmt::format(R"({{"clips": [{}, {}], "ratio": 0.05}})", plain.value, clip.value),
                                            "bad parameters for `clip.elastic_properties`: stretch ratio 0.050 is "
                                            "outside 0.1..10",
                                            true});
}

// The source holds 0.5 and the fake mix 0.25, so the final comparison shows that the new samples
// come from the mix engine and not from the clip's source.
TEST(ClipGainRender, RendersAudioClipsThroughTheMixEngine) {
    Rows r;
    const auto t = r.track();
    const auto src = r.source("drums", {std::vector<float>(2000, 0.5f)});
    const auto a = r.clip(t, 100, 1000, src);
    r.mut(a).gain_db = -6.0f;
    r.mut(a).fade_out = {200, model::FadeShape::Linear};
    const auto m = r.midi_clip(r.track(model::TrackKind::Midi), 0, 1000);
    Engine engine(r.session);
    // The engine has no mix service yet, so the command is refused; setting `services.mix`
    // afterwards on the same engine is enough to make it work.
    EXPECT_EQ(run_fail(engine, "clip.gain_render", fmt::format(R"({{"clip": {}}})", a.value)),
              "unsupported: `clip.gain_render` needs the mix engine, which this program was started without");
    auto mix = std::make_shared<FakeMix>();
    // The timeline is 1100 long to reach the clip's end at 100 + 1000.
    mix->timeline[t.value] = std::vector<float>(1100, 0.25f);
    engine.services.mix = mix;
    // The MIDI clip and the unknown id 777 are passed over, which leaves one clip rendered.
    auto answer = run_ok(engine, "clip.gain_render", fmt::format(R"({{"clips": [{}, {}, 777]}})", a.value, m.value));
    EXPECT_EQ(answer["rendered"], 1);
    const auto& c = clip_of(engine, a);
    // The gain is part of the rendered samples now, so it goes back to 0; left at -6 it would be
    // applied twice.
    EXPECT_EQ(c.gain_db, 0.0f);
    EXPECT_EQ(c.fade_out.len, 200) << "fades are not rendered";
    const auto* s = source_of(engine.session(), c.content.audio()->source);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->name, "clip " + std::to_string(a.value) + "_gain");
    EXPECT_EQ(clip_audio(engine, a)[0], std::vector<float>(1000, 0.25f));
}

TEST(ClipPlaceSource, NewTrackOrGivenAudioTrack) {
    Rows r;
    const auto stereo = r.source("Guitar", {std::vector<float>(3000, 0.1f), std::vector<float>(3000, 0.2f)});
    const auto surround = r.source("Room", std::vector<std::vector<float>>(6, std::vector<float>(10, 0.0f)));
    const auto existing = r.track();
    r.clip(existing, 0, 5000);
    // An empty selection is an insertion point; a placement without `at` uses it.
    r.session.edit.selection = {700, 700};
    Engine engine(r.session);

    auto answer = run_ok(engine, "clip.place_source", fmt::format(R"({{"source": {}}})", stereo.value));
    const model::TrackId made{answer["track"].get<std::uint64_t>()};
    const model::Track* t = find_track(engine.session(), made);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->kind, model::TrackKind::Audio);
    EXPECT_EQ(t->format, model::ChannelFormat::Stereo);
    EXPECT_EQ(t->name, "Guitar");
    const auto& c = clip_of(engine, model::ClipId{answer["clip"].get<std::uint64_t>()});
    EXPECT_EQ(c.name, "Guitar");
    EXPECT_EQ(c.start, 700) << "at the insertion point";
    EXPECT_EQ(c.length, 3000);
    EXPECT_EQ(c.content, (model::ClipContent{model::AudioContent{stereo, 0}}));

    // Six channels go on a stereo track; a second "Room" track name is made unique.
    answer = run_ok(engine, "clip.place_source", fmt::format(R"({{"source": {}, "at": -50}})", surround.value));
    EXPECT_EQ(find_track(engine.session(), model::TrackId{answer["track"].get<std::uint64_t>()})->format,
              model::ChannelFormat::Stereo);
    // A position before the start of the timeline is moved up to 0.
    EXPECT_EQ(clip_of(engine, model::ClipId{answer["clip"].get<std::uint64_t>()}).start, 0);

    // On a given track it clears what it covers.
    answer = run_ok(engine, "clip.place_source",
                    fmt::format(R"({{"source": {}, "track": {}, "at": 1000}})", stereo.value, existing.value));
    EXPECT_EQ(answer["track"], existing.value);
    // Start and end of each clip. The 3000 samples placed at 1000 cover 1000..4000, so the clip at
    // 0..5000 is split and keeps 0..1000 and 4000..5000.
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    for (const auto& x : *active_clips(*find_track(engine.session(), existing))) spans.emplace_back(x.start, x.end());
    std::sort(spans.begin(), spans.end());
    EXPECT_EQ(spans, (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 1000}, {1000, 4000}, {4000, 5000}}));
}

}  // namespace
}  // namespace quorvane::engine::test
