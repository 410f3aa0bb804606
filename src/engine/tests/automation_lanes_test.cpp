// Automation lane commands, the conversions between volume automation and clip
// gain, coalescing, trim and glide, and the bulk track rewrites. An evaluator
// written here (lane or fader, plus trim lane, plus VCA, plus clip gain, with
// its own interpolation) shows that every conversion keeps what each clip plays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "automation_support.h"
#include "command_checks.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

using model::AutoParam;
const AutoParam kVol = AutoParam::Volume{};
// Trim is kept in a lane addressed as parameter "trim" of plugin 255; its values are offsets in dB
// added to the volume.
const AutoParam kTrim = AutoParam::Plugin{255, "trim"};

// A missing lane and a lane without points both give an empty list, so tests that must tell them
// apart ask for `lane(param)` itself. The track must exist.
Points points_of(const model::Session& s, model::TrackId t, const AutoParam& param) {
    Points out;
    if (const auto* lane = s.track(t)->lane(param))
        for (const auto& p : *lane->points) out.emplace_back(p.at, p.value);
    return out;
}

// ---- The independent evaluator ------------------------------------------------------

// First value before the first point, last after the last, linear between.
double curve(const std::vector<std::pair<std::int64_t, double>>& pts, std::int64_t at) {
    // `pts` must be sorted and not empty. A position at or outside the ends takes the end value,
    // so a single point makes a flat curve.
    if (at <= pts.front().first) return pts.front().second;
    if (at >= pts.back().first) return pts.back().second;
    for (std::size_t i = 1; i < pts.size(); ++i) {
        if (at > pts[i].first) continue;
        // Here `at` is greater than the position of point i - 1 and at most that of point i, so
        // the divisor below is never zero, even when points share a position. With {0, -3}, {1000,
        // 2}, position 500 gives -3 + 5 * 500 / 1000 = -0.5.
        const auto [x0, y0] = pts[i - 1];
        const auto [x1, y1] = pts[i];
        return y0 + (y1 - y0) * double(at - x0) / double(x1 - x0);
    }
    // Not reached with sorted points, since a position below the last point ends in the loop.
    return pts.back().second;
}

// Nothing comes back for a missing or empty lane, which lets the caller fall back to the fader
// (volume) or to 0 (trim). The lane's enabled flag is not looked at.
std::optional<double> lane_value(const model::Track& t, const AutoParam& param, std::int64_t at) {
    const auto* lane = t.lane(param);
    if (lane == nullptr || lane->points->empty()) return std::nullopt;
    std::vector<std::pair<std::int64_t, double>> pts;
    for (const auto& p : *lane->points) pts.emplace_back(p.at, p.value);
    return curve(pts, at);
}

// A volume lane replaces the fader, while trim and the VCA master are added on top; the master
// counts with its own lane, or its fader without one. Nothing is clamped here, so a conversion
// that hits a limit would show up as a difference. For example, lane -4, trim +2 and master -7
// give -9 dB.
double strip_level(const model::Session& s, const model::Track& t, std::int64_t at) {
    double v = lane_value(t, kVol, at).value_or(t.mixer.volume_db);
    v += lane_value(t, kTrim, at).value_or(0.0);
    if (t.mixer.vca)
        if (const model::Track* vca = s.track(*t.mixer.vca)) v += lane_value(*vca, kVol, at).value_or(vca->mixer.volume_db);
    return v;
}

// `offset` counts from the start of the clip, not of the session. The flat gain is added to the
// envelope: gain 1 with an envelope value of -3 gives -2 dB.
double clip_gain(const model::Clip& c, std::int64_t offset) {
    if (c.gain_env.empty()) return c.gain_db;
    std::vector<std::pair<std::int64_t, double>> pts;
    for (const auto& p : c.gain_env) pts.emplace_back(p.at, p.db);
    return c.gain_db + curve(pts, offset);
}

// What every clip of the track plays at, at its edges and every 37 samples.
std::vector<double> clip_levels(const model::Session& s, model::TrackId id) {
    // The values come in a fixed order, clip by clip, so two calls can be compared index by index
    // as long as a command keeps the clips, their order and their lengths.
    const model::Track& t = *s.track(id);
    std::vector<double> out;
    for (const auto& c : t.active()->clips) {
        // The first and last two samples are always taken, because conversions put their points
        // right at the edges, where an error of one sample would hide between the coarser steps. A
        // clip must be at least 2 samples long for these offsets to stay inside it. A clip of 1000
        // gives these 4 values and 28 from the loop below.
        std::vector<std::int64_t> offsets{0, 1, c.length - 2, c.length - 1};
        for (std::int64_t o = 0; o < c.length; o += 37) offsets.push_back(o);
        for (auto o : offsets) out.push_back(strip_level(s, t, c.start + o) + clip_gain(c, o));
    }
    return out;
}

void expect_levels_near(const std::vector<double>& before, const std::vector<double>& after, const std::string& what) {
    // Leaves only this helper on a mismatch; the calling test goes on.
    ASSERT_EQ(before.size(), after.size()) << what;
    // Counts the differing samples so that at most five are reported. The count goes up only for
    // samples beyond the 0.002 dB tolerance, because the comparison is evaluated first.
    std::size_t off = 0;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (std::fabs(before[i] - after[i]) > 2e-3 && off++ < 5)
            ADD_FAILURE() << what << ": sample " << i << " was " << before[i] << " now " << after[i];
}

// One audio track with a fader at -6 dB, a curved volume lane and five clips:
// plain gain, an envelope, none, negative gain, and one far outside any range.
struct Mixed {
    model::Session s = model::Session::make("S", 48000);
    model::TrackId t;
    std::vector<model::ClipId> clips;

    Mixed() {
        t = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
        edit_track(s, t).mixer.volume_db = -6.0f;
        // Differs from the fader at each point, so reading the fader where the lane should count
        // changes the levels.
        set_points(s, t, kVol, {{500, -10.0f}, {2500, -2.0f}, {6000, -8.0f}});
        for (auto [start, len] : {std::pair{0, 1000}, {1500, 2000}, {4000, 1000}, {5500, 1500}, {8000, 1000}})
            clips.push_back(add_clip(s, t, start, len));
        // The third clip is left without gain on purpose, so a conversion also meets a clip that
        // has nothing to move.
        clip_in(s, clips[0]).gain_db = 3.0f;
        clip_in(s, clips[1]).gain_db = 1.0f;
        // Envelope positions count from the clip's start; the last one, 2000, lies at the clip's
        // end, one past its last sample.
        clip_in(s, clips[1]).gain_env = {{0, -3.0f}, {1000, 2.0f}, {2000, 0.0f}};
        clip_in(s, clips[3]).gain_db = -2.0f;
        clip_in(s, clips[4]).gain_db = 4.0f;
    }
};

// Measures each clip's level with the evaluator above, runs one command and measures again. Gain
// may move between clip and lane, but the sum may not change.
TEST(AutomationLevels, EveryConversionKeepsWhatEachClipPlays) {
    // The range 800 to 5700 starts inside the first clip and ends inside the fourth, so both are
    // only partly covered. 4200 to 4300 lies within the clip without gain, and 0 to 20000 takes in
    // the whole track.
    struct Case {
        const char* id;
        const char* params;  // {} filled with the track id
    } cases[] = {
        {"automation.volume_to_clip_gain", R"({{"track": {}, "start": 800, "end": 5700}})"},
        {"automation.volume_to_clip_gain", R"({{"track": {}, "start": 0, "end": 20000}})"},
        {"automation.clip_gain_to_volume", R"({{"track": {}, "start": 800, "end": 5700}})"},
        {"automation.clip_gain_to_volume", R"({{"track": {}, "start": 4200, "end": 4300}})"},
        {"edit.automation_coalesce_clip_gain_to_volume", R"({{"track": {}}})"},
        {"edit.automation_coalesce_volume_to_clip_gain", R"({{"track": {}}})"},
    };
    for (bool with_lane : {true, false}) {
        for (const auto& c : cases) {
            // A new session for each case, so that one conversion never works on the result of
            // another.
            Mixed m;
            // Without the lane the fader's -6 dB is the level to keep. This has to happen before
            // the engine is made from the session.
            if (!with_lane) edit_track(m.s, m.t).automation.clear();
            Engine e(m.s);
            const auto before = clip_levels(e.session(), m.t);
            const std::string what = fmt::format("{} {} lane {}", c.id, c.params, with_lane);
            // The format string comes from the table and is not a constant at this point, so fmt
            // needs it wrapped as a runtime string. Doubled braces in it become single ones in the
            // JSON.
            run_ok(e, c.id, fmt::format(fmt::runtime(c.params), m.t.value));
            expect_levels_near(before, clip_levels(e.session(), m.t), what);
        }
    }
}

// Track "a" has its own volume and trim curves, "b" only a fader, and both follow one VCA master
// whose volume moves. After coalescing, "b" needs a curve it never had: at 2000 the master stands
// at -4, so "b" must play at -1 - 4 = -5 dB.
TEST(AutomationLevels, TrimAndVcaCoalescingKeepTheLevel) {
    model::Session s = model::Session::make("S", 48000);
    const auto vca = s.add_track(model::TrackKind::Vca, model::ChannelFormat::Mono);
    const auto a = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto b = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    for (auto t : {a, b}) {
        add_clip(s, t, 0, 3000);
        edit_track(s, t).mixer.vca = vca;
    }
    edit_track(s, a).mixer.volume_db = -3.0f;
    set_points(s, a, kVol, {{100, -4.0f}, {2000, 0.0f}});
    set_points(s, a, kTrim, {{700, 2.0f}, {2600, -5.0f}});
    edit_track(s, b).mixer.volume_db = -1.0f;  // no automation of its own
    set_points(s, vca, kVol, {{1200, -7.0f}, {2800, -1.0f}});
    Engine e(s);
    // Taken once and used after both commands, so the result of the second is held against the
    // untouched session and the errors of the two may not add up beyond the tolerance.
    const auto la = clip_levels(e.session(), a);
    const auto lb = clip_levels(e.session(), b);
    run_ok(e, "track.coalesce_trim", fmt::format(R"({{"tracks": {}}})", ids({a, b})));
    expect_levels_near(la, clip_levels(e.session(), a), "coalesce_trim");
    run_ok(e, "track.coalesce_vca", "{}");
    expect_levels_near(la, clip_levels(e.session(), a), "coalesce_vca a");
    expect_levels_near(lb, clip_levels(e.session(), b), "coalesce_vca b");
    // The master must end at 0 dB with no volume lane. Otherwise its level would be added a second
    // time for each member that still follows it.
    EXPECT_EQ(e.session().track(vca)->mixer.volume_db, 0.0f);
    EXPECT_EQ(e.session().track(vca)->lane(kVol), nullptr);
}

// ---- Lane commands ------------------------------------------------------------------

struct Lanes : ::testing::Test {
    // Tests prepare this session before the first call of `e()`. To start again from a changed
    // session they reset the engine, as the thinning test does.
    model::Session s = model::Session::make("S", 48000);
    model::TrackId a = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    model::TrackId b = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
    std::optional<Engine> engine;

    Engine& e() {
        // Built on first use, so the setup lines of a test come first. Any of `run`, `fail` and
        // `pts` builds it, and from then on the tests look at the engine's session.
        if (!engine) engine.emplace(s);
        return *engine;
    }
    json::Value run(std::string_view id, const std::string& params) { return run_ok(e(), id, params); }
    std::string fail(std::string_view id, const std::string& params) { return run_fail(e(), id, params); }
    Points pts(model::TrackId t, const AutoParam& p) { return points_of(e().session(), t, p); }
};

TEST_F(Lanes, SetPointClampsReplacesAndFindsItsPosition) {
    edit_track(s, a).mixer.volume_db = -6.0f;
    // A command without "at" takes its position from the selection, here 300.
    s.edit.selection = {300, 300};
    EXPECT_EQ(run("automation.set_point", fmt::format(R"({{"track": {}, "param": "volume", "at": 48000, "value": 20}})", a.value)),
              J(R"({"at": 48000, "value": 20.0})"));
    // Stored as 12, the upper limit for volume, although the answer above repeats the 20 that was
    // asked for.
    EXPECT_EQ(pts(a, kVol), (Points{{48000, 12.0f}}));
    // No "param" this time: volume is the default.
    run("automation.set_point", fmt::format(R"({{"track": {}, "at": 48000, "value": -6}})", a.value));
    EXPECT_EQ(pts(a, kVol), (Points{{48000, -6.0f}})) << "replaced in place";
    // This call has no "at" and lands on 300; the next asks for -100 and is held to 0. The list
    // checked after them also shows that points are kept in order of position, not of arrival.
    run("automation.set_point", fmt::format(R"({{"track": {}, "value": -1}})", a.value));
    run("automation.set_point", fmt::format(R"({{"track": {}, "at": -100, "value": -2}})", a.value));
    EXPECT_EQ(pts(a, kVol), (Points{{0, -2.0f}, {300, -1.0f}, {48000, -6.0f}}));
    // Spaces around the name and its case do not matter, and send B is slot index 1.
    run("automation.set_point", fmt::format(R"({{"tracks": {}, "param": " SEND_B_LEVEL ", "at": 5, "value": 3}})", ids({a, b})));
    EXPECT_EQ(pts(a, AutoParam::SendLevel{1}), (Points{{5, 3.0f}}));
    EXPECT_EQ(pts(b, AutoParam::SendLevel{1}), (Points{{5, 3.0f}})) << "every target track";
    EXPECT_EQ(fail("automation.set_point", fmt::format(R"({{"track": {}, "param": "level", "value": 1}})", a.value)),
              "bad parameters for `automation.set_point`: unknown automation param `level`");
}

TEST_F(Lanes, WriteRangeHoldsTheValueAndReturnsToTheFormerCourse) {
    // There is no lane yet, so the fader's -6 dB is the former course. The points at 999 and 2001
    // hold it right up to the range; without them the curve would carry the written value beyond
    // both ends.
    edit_track(s, a).mixer.volume_db = -6.0f;
    run("automation.write_range", fmt::format(R"({{"track": {}, "start": 1000, "end": 2000, "value": 0}})", a.value));
    EXPECT_EQ(pts(a, kVol), (Points{{999, -6.0f}, {1000, 0.0f}, {2000, 0.0f}, {2001, -6.0f}}));
    // The range starts at 0, so only the point after it, at 11, restores the former value, here
    // the -1 of the first pan.
    run("automation.write_range", fmt::format(R"({{"track": {}, "param": "pan", "start": 0, "end": 10, "value": 0.5}})", b.value));
    EXPECT_EQ(pts(b, AutoParam::Pan{0}), (Points{{0, 0.5f}, {10, 0.5f}, {11, -1.0f}})) << "no point before 0";
}

TEST_F(Lanes, ClearRemovesRangesOrEverything) {
    set_points(s, a, kVol, {{0, 1.0f}, {100, 2.0f}, {200, 3.0f}});
    set_points(s, a, AutoParam::Mute{}, {{150, 1.0f}});
    set_points(s, b, kVol, {{50, 1.0f}});
    // The end is exclusive: the point at 100 goes and the one at 200 stays. "vol" is accepted for
    // volume.
    EXPECT_EQ(run("automation.clear", fmt::format(R"({{"track": {}, "param": "vol", "start": 100, "end": 200}})", a.value)),
              J(R"({"removed": 1})"));
    EXPECT_EQ(pts(a, kVol), (Points{{0, 1.0f}, {200, 3.0f}}));
    // With start equal to end the whole lanes are cleared, and a name that is no parameter stands
    // for all of them. The 4 are two volume points and one mute point on "a" and one volume point
    // on "b".
    EXPECT_EQ(run("automation.clear", fmt::format(R"({{"tracks": {}, "param": "nonsense", "start": 7, "end": 7}})", ids({a, b}))),
              J(R"({"removed": 4})"));
    EXPECT_EQ(e().session().track(a)->automation.size(), 2u) << "emptied lanes stay";
    EXPECT_TRUE(pts(a, kVol).empty());
}

// The middle point lies 0.05 off the straight line between its neighbours. The default tolerance
// removes it and 0.01 does not; -5 is held to a value too small to remove it. Even 1000 removes
// just this point, so the ends of the curve stay.
TEST_F(Lanes, ThinUsesTheClampedTolerance) {
    struct Case {
        const char* extra;
        std::size_t removed;
    } cases[] = {{"", 1}, {R"(, "tolerance": 0.01)", 0}, {R"(, "tolerance": -5)", 0}, {R"(, "tolerance": 1000)", 1}};
    for (const auto& c : cases) {
        // The engine has to go before `s` is prepared again; the next `run` then builds one from
        // the fresh points instead of the already thinned ones.
        engine.reset();
        edit_track(s, a).automation.clear();
        set_points(s, a, kVol, {{0, 0.0f}, {100, 0.05f}, {200, 0.0f}});
        EXPECT_EQ(run("automation.thin", fmt::format(R"({{"track": {}{}}})", a.value, c.extra))["removed"], c.removed)
            << c.extra;
    }
    // The reset brings back the last case's points on "a", so the 2 removed are one from "a",
    // within the default tolerance, and one from "b", exactly on its line.
    engine.reset();
    set_points(s, b, kVol, {{0, 0.0f}, {100, 0.0f}, {200, 0.0f}});
    EXPECT_EQ(run("automation.thin_all", "{}"), J(R"({"removed": 2})")) << "every track, points on the line";
}

TEST_F(Lanes, WriteToCurrentAndToAllUseTheStripValues) {
    auto& ta = edit_track(s, a);
    // "waveform" shows no automation, and the command then writes volume, as the check below
    // expects.
    ta.view = "waveform";
    ta.mixer.volume_db = -4.0f;
    auto& tb = edit_track(s, b);
    tb.mixer.volume_db = -2.0f;
    tb.mixer.mute = true;
    // The value to be written for a plugin lane is read from the insert's parameter, so slot 0
    // needs an insert with "cutoff" set.
    tb.mixer.inserts[0] = model::Insert{};
    tb.mixer.inserts[0]->params.mut()["cutoff"] = 0.25f;
    // Creates an empty lane; the plugin parameter is written because this lane exists.
    tb.lane_mut(AutoParam::Plugin{0, "cutoff"});
    run("automation.write_to_current", fmt::format(R"({{"track": {}, "start": 100, "end": 200}})", a.value));
    EXPECT_EQ(pts(a, kVol), (Points{{99, -4.0f}, {100, -4.0f}, {200, -4.0f}, {201, -4.0f}}));
    run("automation.write_to_all", fmt::format(R"({{"track": {}, "start": 100, "end": 200}})", b.value));
    const auto& lanes = e().session().track(b)->automation;
    // Volume, the first pan, mute and the one plugin lane. Volume, pan and mute had no lanes
    // before and are created by the command.
    ASSERT_EQ(lanes.size(), 4u);
    // Each lane gets the strip's present value, with mute as 1 for on. The points just outside the
    // range have the same value, because the former course was the strip value too.
    for (const auto& [param, value] : std::vector<std::pair<AutoParam, float>>{
             {kVol, -2.0f}, {AutoParam::Pan{0}, -1.0f}, {AutoParam::Mute{}, 1.0f}, {AutoParam::Plugin{0, "cutoff"}, 0.25f}})
        EXPECT_EQ(pts(b, param), (Points{{99, value}, {100, value}, {200, value}, {201, value}})) << param.label();
    EXPECT_EQ(fail("automation.write_to_all", R"({"tracks": [true]})"),
              "bad parameters for `automation.write_to_current`: unknown track true");
}

TEST_F(Lanes, CopyToSendTakesTheVolumeCurveOrTheFader) {
    // No volume lane on this track, so the copy is a single point at 0 with the fader's level.
    edit_track(s, a).mixer.volume_db = -5.0f;
    set_points(s, b, kVol, {{10, -3.0f}, {20, 6.0f}});
    set_points(s, b, AutoParam::SendLevel{0}, {{15, -1.0f}, {20, 0.0f}});
    run("automation.copy_to_send", fmt::format(R"({{"track": {}, "send": "c"}})", a.value));
    EXPECT_EQ(pts(a, AutoParam::SendLevel{2}), (Points{{0, -5.0f}}));
    // There is no send 99, so the copy goes to slot index 0. The volume points at 10 and 20 are
    // merged in: the one at 20 replaces the 0 dB there, and the one at 15 is kept.
    run("automation.copy_to_send", fmt::format(R"({{"track": {}, "send": 99}})", b.value));
    EXPECT_EQ(pts(b, AutoParam::SendLevel{0}), (Points{{10, -3.0f}, {15, -1.0f}, {20, 6.0f}}))
        << "no slot is slot A; other positions stay";
}

// Five separate commands that pass the same merge key, as when a fader is moved during playback,
// must undo together.
TEST_F(Lanes, AWriteBackPassIsOneUndoStep) {
    for (int i = 0; i < 5; ++i) {
        auto r = e().execute_merged("automation.set_point",
                                    J(fmt::format(R"({{"track": {}, "at": {}, "value": {}}})", a.value, i * 10, -i).c_str()),
                                    "automation_pass");
        ASSERT_TRUE(r);
    }
    EXPECT_EQ(pts(a, kVol).size(), 5u);
    EXPECT_EQ(e().undo_entries().size(), 1u);
    ASSERT_TRUE(e().undo());
    // Undo goes back to before the first point, when the track had no volume lane at all, not
    // merely an empty one.
    EXPECT_EQ(e().session().track(a)->lane(kVol), nullptr);
}

// ---- Volume and clip gain ------------------------------------------------------------

TEST(ClipGainConversion, VolumeToClipGain) {
    // Fader 0, one point at -6 dB, one clip [1000, 2000).
    for (bool past_end : {false, true}) {
        model::Session s = model::Session::make("S", 48000);
        const auto t = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
        // The clip ends either at 2000, inside the range, or at 3000, beyond the range's end of
        // 2500.
        const auto c = add_clip(s, t, 1000, past_end ? 2000 : 1000);
        set_points(s, t, kVol, {{1500, -6.0f}});
        Engine e(s);
        run_ok(e, "automation.volume_to_clip_gain", fmt::format(R"({{"track": {}, "start": 500, "end": 2500}})", t.value));
        const auto& clip = clip_of(e, c);
        if (!past_end) {
            // Offsets 0 and 999 are the clip's first and last samples, and 500 is the lane's point
            // at 1500. With the lane emptied the fader's 0 dB applies, so the clip's -6 alone
            // keeps the level.
            EXPECT_EQ(clip.gain_env, (std::vector<model::GainPoint>{{0, -6.0f}, {500, -6.0f}, {999, -6.0f}}));
            EXPECT_TRUE(points_of(e.session(), t, kVol).empty()) << "everything inside: the lane is emptied";
        } else {
            // The range ends at offset 1500 of the clip. Up to 1499 the clip carries the -6 and
            // the lane is at 0; from there on the clip is at 0 and the lane back at -6. Both
            // switch between the same two samples, so the sum stays at -6.
            EXPECT_EQ(clip.gain_env,
                      (std::vector<model::GainPoint>{{0, -6.0f}, {500, -6.0f}, {1499, -6.0f}, {1500, 0.0f}}));
            EXPECT_EQ(points_of(e.session(), t, kVol), (Points{{499, -6.0f}, {500, 0.0f}, {2499, 0.0f}, {2500, -6.0f}}));
        }
    }
    // Without volume automation nothing changes.
    model::Session s = model::Session::make("S", 48000);
    const auto t = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    add_clip(s, t, 0, 100);
    // The lane exists but has no points, which must count the same as no automation.
    edit_track(s, t).lane_mut(kVol);
    Engine e(s);
    const auto before = e.snapshot();
    run_ok(e, "automation.volume_to_clip_gain", fmt::format(R"({{"track": {}, "start": 0, "end": 100}})", t.value));
    // Compares the whole session, so even a zero gain written as an envelope or a removed empty
    // lane would be noticed.
    EXPECT_TRUE(e.session() == *before);
}

// Covers a clip with flat gain, one with an envelope, one whose sum passes the volume limit, and
// one outside the range. All levels are built on the fader's -2 dB, since the track starts without
// a volume lane.
TEST(ClipGainConversion, ClipGainToVolume) {
    model::Session s = model::Session::make("S", 48000);
    const auto t = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    edit_track(s, t).mixer.volume_db = -2.0f;
    const auto plain = add_clip(s, t, 1000, 1000);
    const auto shaped = add_clip(s, t, 4000, 2000);
    const auto loud = add_clip(s, t, 8000, 100);
    const auto outside = add_clip(s, t, 12000, 100);
    clip_in(s, plain).gain_db = 3.0f;
    clip_in(s, shaped).gain_db = 2.0f;
    clip_in(s, shaped).gain_env = {{0, -3.0f}, {1000, 0.0f}};
    clip_in(s, loud).gain_db = 30.0f;
    clip_in(s, outside).gain_db = 5.0f;
    Engine e(s);
    // 1500 falls in the middle of the first clip, yet that clip is converted whole, from 1000 on:
    // its gain is one value for the entire clip and cannot be removed for just a part.
    run_ok(e, "automation.clip_gain_to_volume", fmt::format(R"({{"track": {}, "start": 1500, "end": 9000}})", t.value));
    EXPECT_EQ(points_of(e.session(), t, kVol),
              (Points{{999, -2.0f}, {1000, 1.0f}, {1999, 1.0f}, {2000, -2.0f},            // +3 on a -2 fader
                      {3999, -2.0f}, {4000, -3.0f}, {5000, 0.0f}, {5999, 0.0f}, {6000, -2.0f},  // F - 1, F + 2
                      {7999, -2.0f}, {8000, 12.0f}, {8099, 12.0f}, {8100, -2.0f}}))  // clamped at +12
        << "each clip anchored one sample before and at its end";
    // The gain now sits in the lane and must leave the clip, or it would be heard twice. For the
    // loud clip this changes the level: -2 + 30 would be 28 dB, and the lane stops at 12.
    for (auto c : {plain, shaped, loud}) {
        EXPECT_EQ(clip_of(e, c).gain_db, 0.0f);
        EXPECT_TRUE(clip_of(e, c).gain_env.empty());
    }
    EXPECT_EQ(clip_of(e, outside).gain_db, 5.0f) << "a clip outside the range keeps its gain";
}

// The gain of one clip must not leak into the rest of the track. The lane steps from -6 to -6 + 3
// = -3 at the clip's first sample and back to -6 at 2000.
TEST(ClipGainConversion, CoalesceClipGainToVolumeAnchorsTheFader) {
    model::Session s = model::Session::make("S", 48000);
    const auto t = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    edit_track(s, t).mixer.volume_db = -6.0f;
    const auto c = add_clip(s, t, 1000, 1000);
    const auto other = add_clip(s, t, 3000, 1000);
    clip_in(s, c).gain_db = 3.0f;
    Engine e(s);
    // Only the clip that had gain is counted; the other has nothing to move.
    EXPECT_EQ(run_ok(e, "edit.automation_coalesce_clip_gain_to_volume", fmt::format(R"({{"track": {}}})", t.value)),
              J(R"({"clips": 1})"));
    EXPECT_EQ(points_of(e.session(), t, kVol), (Points{{999, -6.0f}, {1000, -3.0f}, {1999, -3.0f}, {2000, -6.0f}}));
    EXPECT_EQ(clip_of(e, c).gain_db, 0.0f);
    EXPECT_EQ(e.session().track(t)->mixer.volume_db, -6.0f);
    // Sample 3500 lies after the last lane point and takes its value. Without the closing point at
    // 2000 the clip would play at -3.
    EXPECT_EQ(strip_level(e.session(), *e.session().track(t), clip_of(e, other).start + 500), -6.0f)
        << "the other clip still plays at the fader level";
}

TEST(ClipGainConversion, CoalesceVolumeToClipGainByTrackKind) {
    model::Session s = model::Session::make("S", 48000);
    const auto audio = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto empty = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto midi = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono);
    const auto inst = s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo);
    const auto c = add_clip(s, audio, 0, 1000);
    // Each track gets a fader and a lane that disagree, -4 and -8, so the results show which of
    // them was used.
    for (auto t : {audio, empty, midi, inst}) {
        edit_track(s, t).mixer.volume_db = -4.0f;
        set_points(s, t, kVol, {{500, -8.0f}});
    }
    Engine e(s);
    EXPECT_EQ(run_ok(e, "edit.automation_coalesce_volume_to_clip_gain", fmt::format(R"({{"tracks": {}}})", ids({audio, empty, midi, inst}))),
              J(R"({"clips": 1})"));
    // The lane replaces the fader, so the clip takes -8 and not the sum of -12.
    EXPECT_EQ(clip_of(e, c).gain_db, -8.0f) << "a flat curve becomes a flat gain";
    for (auto t : {audio, empty}) {
        // Both tracks lose the lane and go to 0 dB, the one without clips as well. With the fader
        // left at -4, the clip would play at -12.
        EXPECT_EQ(e.session().track(t)->lane(kVol), nullptr);
        EXPECT_EQ(e.session().track(t)->mixer.volume_db, 0.0f);
    }
    for (auto t : {midi, inst}) {
        EXPECT_EQ(points_of(e.session(), t, kVol), (Points{{500, -8.0f}})) << "passed over";
        EXPECT_EQ(e.session().track(t)->mixer.volume_db, -4.0f);
    }
}

// ---- Trim and glide -----------------------------------------------------------------

TEST(TrimGlide, PointListsOnAFlatLane) {
    struct Case {
        const char* id;
        Points expected;
    } cases[] = {
        {"edit.automation_glide_to_all",
         {{0, -10.0f}, {999, -10.0f}, {1000, -10.0f}, {2000, 0.0f}, {2001, -10.0f}, {5000, -10.0f}}},
        {"edit.automation_trim_to_all",
         {{0, -10.0f}, {999, -10.0f}, {1000, 0.0f}, {1500, 0.0f}, {1999, 0.0f}, {2000, -10.0f}, {2001, -10.0f},
          {5000, -10.0f}}},
    };
    for (const auto& c : cases) {
        model::Session s = model::Session::make("S", 48000);
        const auto t = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
        set_points(s, t, kVol, {{0, -10.0f}, {1500, -10.0f}, {2001, -10.0f}, {5000, -10.0f}});
        // Two lanes the commands must pass over: a mute lane, which holds a switch rather than a
        // level, and a send lane that is disabled just below. That is why the answer counts one
        // lane.
        set_points(s, t, AutoParam::Mute{}, {{0, 1.0f}});
        set_points(s, t, AutoParam::SendLevel{0}, {{0, -20.0f}});
        edit_track(s, t).lane_mut(AutoParam::SendLevel{0}).enabled = false;
        Engine e(s);
        EXPECT_EQ(run_ok(e, c.id, fmt::format(R"({{"track": {}, "start": 1000, "end": 2000}})", t.value)),
                  J(R"({"lanes": 1})"));
        EXPECT_EQ(points_of(e.session(), t, kVol), c.expected) << c.id;
        EXPECT_EQ(points_of(e.session(), t, AutoParam::Mute{}), (Points{{0, 1.0f}})) << "mute lanes are left alone";
        EXPECT_EQ(points_of(e.session(), t, AutoParam::SendLevel{0}), (Points{{0, -20.0f}})) << "disabled lanes too";
        // Unlike the clear command, where an empty range means everything, these refuse it.
        EXPECT_EQ(run_fail(e, c.id, fmt::format(R"({{"track": {}, "start": 5, "end": 5}})", t.value)),
                  fmt::format("bad parameters for `{}`: the selection is empty", c.id));
    }
}

TEST(TrimGlide, GlidePanCreatesTheStripsPanLanes) {
    // Starting at 1000 leaves room for a holding point at 999, which makes four points: 999, 1000,
    // 2000 and 2001. Starting at 0 there is no position before the range, and three remain.
    for (std::int64_t start : {1000, 0}) {
        model::Session s = model::Session::make("S", 48000);
        const auto t = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        set_points(s, t, kVol, {{0, -3.0f}});
        Engine e(s);
        // The track has no pan lanes beforehand. A stereo strip has two pans, so two lanes are
        // created.
        EXPECT_EQ(run_ok(e, "edit.automation_glide_pan",
                         fmt::format(R"({{"track": {}, "start": {}, "end": 2000}})", t.value, start)),
                  J(R"({"lanes": 2})"));
        EXPECT_EQ(points_of(e.session(), t, AutoParam::Pan{0}).size(), start > 0 ? 4u : 3u);
        // The point after the range brings back the strip's own value, 1.0 for the second pan.
        EXPECT_EQ(points_of(e.session(), t, AutoParam::Pan{1}).back(), (std::pair<std::int64_t, float>{2001, 1.0f}));
        EXPECT_EQ(points_of(e.session(), t, kVol), (Points{{0, -3.0f}})) << "volume is not a pan lane";
    }
}

// ---- Track rewrites -----------------------------------------------------------------

TEST(TrackRewrites, TrimWrite) {
    model::Session s = model::Session::make("S", 48000);
    const auto t = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    Engine e(s);
    // Without a trim lane the former course is 0 dB, which the points at 999 and 2001 hold outside
    // the written range.
    EXPECT_EQ(run_ok(e, "track.trim_automation_write", fmt::format(R"({{"track": {}, "start": 1000, "end": 2000, "db": -3}})", t.value)),
              J(R"({"db": -3.0})"));
    EXPECT_EQ(points_of(e.session(), t, kTrim), (Points{{999, 0.0f}, {1000, -3.0f}, {2000, -3.0f}, {2001, 0.0f}}));
    // 30 is held to 24, and here the answer gives the limited value, not the one asked for.
    EXPECT_EQ(run_ok(e, "track.trim_automation_write", fmt::format(R"({{"track": {}, "start": 0, "end": 10, "db": 30}})", t.value)),
              J(R"({"db": 24.0})"));
    // The range starts at 0, so no holding point comes before it and the written value is the
    // first point.
    EXPECT_EQ(points_of(e.session(), t, kTrim).front(), (std::pair<std::int64_t, float>{0, 24.0f}));
}

TEST(TrackRewrites, CoalesceTrim) {
    model::Session s = model::Session::make("S", 48000);
    const auto t = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto bare = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto hot = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    set_points(s, t, kVol, {{0, -6.0f}, {100, 0.0f}});
    // One point, so the trim is -3 everywhere. The result has a point wherever either lane had
    // one: -6 - 3 = -9 at 0, -3 - 3 = -6 at 50 and 0 - 3 = -3 at 100.
    set_points(s, t, kTrim, {{50, -3.0f}});
    // An empty trim lane changes no level, so this track is not counted and gets no volume lane,
    // but the empty lane still goes.
    edit_track(s, bare).lane_mut(kTrim);
    // 10 + 6 is 16, which the volume lane holds to 12.
    set_points(s, hot, kVol, {{0, 10.0f}});
    set_points(s, hot, kTrim, {{0, 6.0f}});
    Engine e(s);
    EXPECT_EQ(run_ok(e, "track.coalesce_trim", fmt::format(R"({{"tracks": {}}})", ids({t, bare}))), J(R"({"tracks": 1})"));
    EXPECT_EQ(points_of(e.session(), t, kVol), (Points{{0, -9.0f}, {50, -6.0f}, {100, -3.0f}}));
    EXPECT_EQ(e.session().track(t)->lane(kTrim), nullptr);
    EXPECT_EQ(e.session().track(bare)->lane(kTrim), nullptr) << "a lane without points is removed too";
    EXPECT_EQ(e.session().track(bare)->lane(kVol), nullptr);
    run_ok(e, "track.coalesce_trim", fmt::format(R"({{"track": {}}})", hot.value));
    EXPECT_EQ(points_of(e.session(), hot, kVol), (Points{{0, 12.0f}}));
}

// Folds each master's level into its members and sets the master to 0. A member without a volume
// lane has its fader moved; a member with one has its points moved.
TEST(TrackRewrites, CoalesceVca) {
    model::Session s = model::Session::make("S", 48000);
    const auto audio = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    // Made while the session has just an audio track, to get the refusal for a session without any
    // master.
    Engine none(s);
    EXPECT_EQ(run_fail(none, "track.coalesce_vca", "{}"), "bad parameters for `track.coalesce_vca`: select a VCA master");
    const auto v1 = s.add_track(model::TrackKind::Vca, model::ChannelFormat::Mono);
    const auto v2 = s.add_track(model::TrackKind::Vca, model::ChannelFormat::Mono);
    const auto m1 = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto m2 = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    edit_track(s, v1).mixer.volume_db = -4.0f;
    // This member has no lane, so its fader goes from -2 to -2 - 4 = -6 and no lane is created.
    edit_track(s, m1).mixer.volume_db = -2.0f;
    edit_track(s, m1).mixer.vca = v1;
    edit_track(s, m2).mixer.vca = v2;
    set_points(s, m2, kVol, {{10, -1.0f}});
    edit_track(s, v2).mixer.volume_db = -3.0f;
    // Made before the selection is set below, so this engine works with an empty one, where all
    // masters are taken in track order.
    Engine e(s);
    // With only an audio track selected the command does not fall back to all masters, although
    // the session has two.
    s.edit.selected_tracks = {audio};
    Engine selected(s);
    EXPECT_EQ(run_fail(selected, "track.coalesce_vca", "{}"), "bad parameters for `track.coalesce_vca`: select a VCA master")
        << "the selection is used when it is not empty";
    EXPECT_EQ(run_ok(e, "track.coalesce_vca", "{}"),
              J(fmt::format(R"({{"coalesced": [{{"vca": {}, "members": [{}]}}, {{"vca": {}, "members": [{}]}}]}})", v1.value,
                            m1.value, v2.value, m2.value)
                    .c_str()));
    EXPECT_EQ(e.session().track(m1)->mixer.volume_db, -6.0f);
    EXPECT_EQ(e.session().track(m1)->lane(kVol), nullptr);
    EXPECT_EQ(points_of(e.session(), m2, kVol), (Points{{10, -4.0f}})) << "the fader added to the member's points";
    EXPECT_EQ(e.session().track(v1)->mixer.volume_db, 0.0f);
}

// Whether a track is an object is kept as an entry "object." plus its id in the session's flag
// set. Without a switch each track is flipped on its own, so "a" goes off while "b" goes on; with
// "object": true both end on, whatever they were.
TEST(TrackRewrites, ObjectFlagsToggleOrFollowTheSwitch) {
    model::Session s = model::Session::make("S", 48000);
    const auto a = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto b = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    s.edit.flags.mut().insert(fmt::format("object.{}", a.value));
    Engine e(s);
    EXPECT_EQ(run_ok(e, "track.object", fmt::format(R"({{"tracks": {}}})", ids({a, b}))),
              J(fmt::format(R"({{"tracks": [{{"track": {}, "object": false}}, {{"track": {}, "object": true}}]}})", a.value,
                            b.value)
                    .c_str()));
    const auto& flags = *e.session().edit.flags;
    EXPECT_FALSE(flags.contains(fmt::format("object.{}", a.value)));
    EXPECT_TRUE(flags.contains(fmt::format("object.{}", b.value)));
    run_ok(e, "track.object", fmt::format(R"({{"tracks": {}, "object": true}})", ids({a, b})));
    EXPECT_TRUE(e.session().edit.flags->contains(fmt::format("object.{}", a.value)));
    EXPECT_TRUE(e.session().edit.flags->contains(fmt::format("object.{}", b.value)));
}

TEST(TrackRewrites, AuxBecomesARoutingFolderWithItsFeeders) {
    model::Session s = model::Session::make("S", 48000);
    // The bus is only an id here; the aux listening to it and the feeder sending to it are matched
    // by that id alone.
    const auto bus = model::BusId{s.alloc_id()};
    const auto aux = s.add_track(model::TrackKind::Aux, model::ChannelFormat::Stereo);
    const auto hw = s.add_track(model::TrackKind::Aux, model::ChannelFormat::Stereo);
    const auto feeder = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto other = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    edit_track(s, aux).mixer.input = model::Route::Bus{bus};
    // This aux listens to a hardware input, so no track can feed it. It is still converted, with 0
    // members.
    edit_track(s, hw).mixer.input = model::Route::Hardware{"In 1"};
    edit_track(s, feeder).mixer.output = model::Route::Bus{bus};
    Engine e(s);
    // Refused because no aux is among the targets. In the next call the same feeder stands beside
    // two auxes and is passed over without an error.
    EXPECT_EQ(run_fail(e, "track.convert_aux_to_folder", fmt::format(R"({{"track": {}}})", feeder.value)),
              "bad parameters for `track.convert_aux_to_folder`: select one or more aux input tracks");
    EXPECT_EQ(run_ok(e, "track.convert_aux_to_folder", fmt::format(R"({{"tracks": {}}})", ids({feeder, aux, hw}))),
              J(fmt::format(R"({{"converted": [{{"track": {}, "members": 1}}, {{"track": {}, "members": 0}}]}})", aux.value,
                            hw.value)
                    .c_str()));
    EXPECT_EQ(e.session().track(aux)->kind, model::TrackKind::Folder);
    // The feeder joins the folder because its output is the aux's input bus; the track that does
    // not send there stays outside.
    EXPECT_EQ(e.session().track(feeder)->folder, aux);
    EXPECT_EQ(e.session().track(other)->folder, std::nullopt);
    EXPECT_TRUE(e.session().track(feeder)->mixer.output == model::Route(model::Route::Bus{bus})) << "routing stays";
}

TEST(TrackRewrites, ExtractMidiAddsACopyBelowTheSource) {
    model::Session s = model::Session::make("S", 48000);
    const auto keys = s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Keys");
    const auto below = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    // Set to values other than what a new track would likely have, so the checks below show that
    // timebase and color are carried over.
    edit_track(s, keys).ticks_timebase = true;
    edit_track(s, keys).color = model::Rgb{1, 2, 3};
    // The later clip is added first, so the clips on the source are out of order; the copy must
    // still start with the one at 0.
    for (std::int64_t start : {4000, 0}) {
        model::Clip c = model::Clip::midi("m", 1000, midi::Sequence{{midi::Note{}}, {}});
        c.id = model::ClipId{s.alloc_id()};
        c.start = start;
        edit_track(s, keys).active_mut()->clips.push_back(c);
    }
    // A third clip that is not MIDI. The answer below counts 2, so it is not copied.
    add_clip(s, keys, 2000, 100);
    Engine e(s);
    const auto answer = run_ok(e, "track.extract_midi", fmt::format(R"({{"track": {}}})", keys.value));
    ASSERT_EQ(answer["tracks"].size(), 1u);
    EXPECT_EQ(answer["tracks"][0]["clips"], 2);
    const model::TrackId made{answer["tracks"][0]["track"].get<std::uint64_t>()};
    const auto& order = e.session().tracks;
    // The new track takes the place right after its source, and the track that was below moves
    // down one.
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[1]->id, made);
    EXPECT_EQ(order[2]->id, below);
    const model::Track& t = *e.session().track(made);
    EXPECT_EQ(t.name, "Keys MIDI");
    EXPECT_EQ(t.kind, model::TrackKind::Midi);
    EXPECT_TRUE(t.ticks_timebase);
    EXPECT_EQ(t.color, (model::Rgb{1, 2, 3}));
    ASSERT_EQ(t.active()->clips.size(), 2u);
    EXPECT_EQ(t.active()->clips[0].start, 0);
    // Looks up each copied id across the session. A copy that kept the id of its original would
    // lead back to the source track.
    for (const auto& c : t.active()->clips) EXPECT_FALSE(find_clip(e.session(), c.id)->first->id == keys) << "new ids";
    // The name "Keys MIDI" is taken by the first copy, so a second run adds a number instead of
    // making a duplicate name.
    const auto again = run_ok(e, "track.extract_midi", fmt::format(R"({{"track": {}}})", keys.value));
    EXPECT_EQ(e.session().track(model::TrackId{again["tracks"][0]["track"].get<std::uint64_t>()})->name, "Keys MIDI 1");
    EXPECT_EQ(run_fail(e, "track.extract_midi", fmt::format(R"({{"track": {}}})", below.value)),
              "bad parameters for `track.extract_midi`: select a MIDI or instrument track");
}

}  // namespace
}  // namespace quorvane::engine::test
