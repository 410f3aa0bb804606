// Special clipboards (automation only, clip gain, clip effects), the merging
// pastes, time compression of a real imported recording to the timeline, and
// the shared checks: refusals change nothing, changes are one undo step, copies
// leave the session alone, and a session edited this way saves and reopens equal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/cmd/checks.h"
#include "engine/cmd/edit/edit.h"
#include "engine/cmd/more_util.h"
#include "engine/io/import.h"
#include "engine/io/open.h"
#include "engine/io/save.h"
#include "automation_support.h"
#include "command_checks.h"
#include "files_support.h"
#include "fixture.h"

namespace quorvane::engine::test {
namespace {

using model::AutoParam;
// A copy changes the clipboard only: no revision, no undo step, same snapshot.
json::Value copy_only(Engine& e, std::string_view id, const std::string& params) {
    // These three readings are taken before the command runs. The undo entries are compared by
    // count, so a copy that pushed even an empty step would fail here although the snapshot stayed
    // equal.
    const auto before = e.snapshot();
    const auto revision = e.revision();
    const auto steps = e.undo_entries().size();
    const auto answer = run_ok(e, id, params);
    EXPECT_EQ(e.snapshot(), before) << id;
    EXPECT_EQ(e.revision(), revision) << id;
    EXPECT_EQ(e.undo_entries().size(), steps) << id;
    // The answer is handed back so that callers can check the command's own counts in the same
    // expression as the no-change checks.
    return answer;
}

// ---- Automation copies --------------------------------------------------------------

TEST(AutomationClipboard, CopiesHoldTheValuesAtBothEnds) {
    model::Session s = model::Session::make("S", 48000);
    const auto t = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
    // The range copied below starts and ends between points, so the values at its two ends have to
    // be worked out by interpolation instead of being read from a point.
    set_points(s, t, AutoParam::Volume{}, {{500, 0.0f}, {1500, -10.0f}, {2500, 0.0f}});
    set_points(s, t, AutoParam::Mute{}, {{0, 0.0f}, {1500, 1.0f}});
    set_points(s, t, AutoParam::Pan{0}, {{0, -1.0f}});
    set_points(s, t, AutoParam::Pan{1}, {{5000, 1.0f}});
    // Asking for the lane is enough to make it exist on the track. It gets no points, which is the
    // case the lane count below depends on.
    edit_track(s, t).lane_mut(AutoParam::Plugin{0, "x"});
    Engine e(s);
    // Four lanes are volume, mute and the two pans. The length is end minus start, 2000 - 1000 =
    // 1000, and point times in the clipboard count from the start of the range.
    EXPECT_EQ(copy_only(e, "edit.copy_all_automation", fmt::format(R"({{"track": {}, "start": 1000, "end": 2000}})", t.value)),
              J(R"({"lanes": 4, "length": 1000})"));
    // The clipboard's outer list has one entry per copied track, and only one track was named, so
    // index 0 holds all its lanes.
    const auto& lanes = e.clipboard.automation.at(0);
    ASSERT_EQ(lanes.size(), 4u) << "the lane without points is not copied";
    const Points vol = lane_points(lanes[0]);
    ASSERT_EQ(vol.size(), 3u);
    // Sample 1000 is halfway from 0 dB at 500 to -10 dB at 1500, which gives -5 dB at relative
    // time 0.
    EXPECT_EQ(vol[0], (std::pair<std::int64_t, float>{0, -5.0f}));
    EXPECT_EQ(vol[1], (std::pair<std::int64_t, float>{500, -10.0f}));
    // The end is exclusive, so the closing point sits on the last sample inside, 1999. Its value
    // is -10 + 10 * 499 / 1000 = -5.01 dB, not the -5 dB of sample 2000.
    EXPECT_EQ(vol[2].first, 999);
    EXPECT_NEAR(vol[2].second, -5.01f, 1e-4);
    // Mute holds its value until the next point and is not interpolated. Sample 1000 still reads 0
    // although the next point is 1, and the closing point repeats the 1.
    EXPECT_EQ(lane_points(lanes[1]), (Points{{0, 0.0f}, {500, 1.0f}, {999, 1.0f}})) << "mute steps";
    // An automation copy leaves one empty clip list for its one track, so the clipboard carries no
    // clips along with the lanes.
    EXPECT_EQ(e.clipboard.clips, (std::vector<std::vector<model::Clip>>(1)));
    // has_clipboard answers with the reason why a paste is impossible, so an empty optional means
    // that the paste can run.
    EXPECT_EQ(cmd::has_clipboard(e), std::nullopt) << "the ordinary paste is available after an automation copy";

    EXPECT_EQ(copy_only(e, "edit.copy_pan_automation", fmt::format(R"({{"track": {}, "start": 7, "end": 8}})", t.value)),
              J(R"({"lanes": 2, "length": 1})"));
    // For the range [7, 8) the first and the last sample are the same one, so the opening and
    // closing points fall together and must not be stored twice.
    EXPECT_EQ(lane_points(e.clipboard.automation[0][0]), (Points{{0, -1.0f}})) << "length 1: one point";
    EXPECT_EQ(e.clipboard.automation[0][1].param, AutoParam(AutoParam::Pan{1}));
    // The only plugin lane is the one without points, so nothing is copied. That is an ordinary
    // answer with zero lanes, not a refusal, and the length is still reported.
    EXPECT_EQ(copy_only(e, "edit.copy_plugin_automation", fmt::format(R"({{"track": {}, "start": 7, "end": 8}})", t.value)),
              J(R"({"lanes": 0, "length": 1})"));
}

TEST(AutomationClipboard, CutsRemoveOnlyTheirKindInsideTheRange) {
    model::Session s = model::Session::make("S", 48000);
    const auto t = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
    set_points(s, t, AutoParam::Volume{}, {{100, -1.0f}, {150, -2.0f}});
    // Both pan points lie outside the range [100, 200) that is cut below, while the line between
    // them runs right through it.
    set_points(s, t, AutoParam::Pan{0}, {{0, -1.0f}, {900, 1.0f}});
    set_points(s, t, AutoParam::Plugin{1, "q"}, {{120, 5.0f}, {300, 6.0f}});
    Engine e(s);
    EXPECT_EQ(run_ok(e, "edit.cut_pan_automation", fmt::format(R"({{"track": {}, "start": 100, "end": 200}})", t.value)),
              J(R"({"lanes": 1, "length": 100})"));
    EXPECT_EQ(lane_points(*e.session().track(t)->lane(AutoParam::Pan{0})), (Points{{0, -1.0f}, {900, 1.0f}}))
        << "no pan point in the range: nothing removed, the lane still copied";
    // The point at 120 is inside the range and goes, and the one at 300 is outside and stays. The
    // volume points at 100 and 150 are also inside, but they belong to another kind and must
    // survive.
    EXPECT_EQ(run_ok(e, "edit.cut_plugin_automation", fmt::format(R"({{"track": {}, "start": 100, "end": 200}})", t.value)),
              J(R"({"lanes": 1, "length": 100})"));
    EXPECT_EQ(lane_points(*e.session().track(t)->lane(AutoParam::Plugin{1, "q"})), (Points{{300, 6.0f}}));
    EXPECT_EQ(lane_points(*e.session().track(t)->lane(AutoParam::Volume{})).size(), 2u);
    // The cut has to read its values before it removes points. The closing value below needs the
    // point at 120, which is no longer on the track by then.
    const Points cut = lane_points(e.clipboard.automation[0][0]);
    ASSERT_EQ(cut.size(), 3u);
    EXPECT_EQ(cut[0], (std::pair<std::int64_t, float>{0, 5.0f})) << "the first value before the first point";
    EXPECT_EQ(cut[1], (std::pair<std::int64_t, float>{20, 5.0f}));
    // The last sample is 199. It lies 79 samples into the 180 between the points at 120 and 300,
    // so the value is 5 + 79 / 180, about 5.439.
    EXPECT_EQ(cut[2].first, 99);
    EXPECT_NEAR(cut[2].second, 5.0 + 79.0 / 180.0, 1e-5);
}

TEST(AutomationClipboard, PasteToCurrentRescalesIntoTheShownParameter) {
    model::Session s = model::Session::make("S", 48000);
    const auto a = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto b = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    // A waveform view shows no automation parameter, so for this track the paste falls back to
    // volume. The view of the other track names a parameter of the processor in slot a, which is
    // Plugin index 0.
    edit_track(s, a).view = "waveform";
    edit_track(s, b).view = "plugin:a:cutoff";
    // The points at 0 and 5 lie inside the 20 samples that the paste covers and will be replaced.
    // The one at 50 lies beyond them and has to remain.
    set_points(s, a, AutoParam::Volume{}, {{0, -3.0f}, {5, -3.0f}, {50, -3.0f}});
    Engine e(s);
    model::AutomationLane mute{AutoParam::Mute{}, model::Cow<model::AutomationPoints>(model::AutomationPoints{}), true};
    mute.set_point(0, 0.0f);
    mute.set_point(10, 1.0f);
    model::AutomationLane vol{AutoParam::Volume{}, model::Cow<model::AutomationPoints>(model::AutomationPoints{}), true};
    vol.set_point(0, -6.0f);
    vol.set_point(4, -7.0f);
    // One list of lanes for two target tracks, so both receive the same list. Both lanes hold two
    // points, which makes the choice between them a tie.
    e.clipboard.automation = {{vol, mute}};
    e.clipboard.length = 20;
    // The negative position is clamped to 0. The answer counts points over both tracks, two on
    // each, which gives 4.
    EXPECT_EQ(run_ok(e, "edit.paste_to_current_automation", fmt::format(R"({{"tracks": {}, "at": -5}})", ids({a, b}))),
              J(R"({"points": 4})"));
    // Mute's 0 and 1 are mapped to the ends of the volume range, -144 and 12 dB. Had the volume
    // lane been chosen instead, the points would be at 0 and 4.
    EXPECT_EQ(lane_points(*e.session().track(a)->lane(AutoParam::Volume{})), (Points{{0, -144.0f}, {10, 12.0f}, {50, -3.0f}}))
        << "the later of two equally full lanes, rescaled, pasted at 0 over [0, 20)";
    EXPECT_EQ(lane_points(*e.session().track(b)->lane(AutoParam::Plugin{0, "cutoff"})), (Points{{0, 0.0f}, {10, 1.0f}}))
        << "into a processor parameter unchanged";
    e.clipboard.automation = {{vol}};
    // An explicit param takes the place of the track's view, which is still the waveform. The dB
    // values go into the plugin lane as they are, so -6 and -7 arrive without rescaling.
    run_ok(e, "edit.paste_to_current_automation", fmt::format(R"({{"track": {}, "at": 100, "param": "plugin:a:cutoff"}})", a.value));
    EXPECT_EQ(lane_points(*e.session().track(a)->lane(AutoParam::Plugin{0, "cutoff"})), (Points{{100, -6.0f}, {104, -7.0f}}));
}

// ---- Clip gain ----------------------------------------------------------------------

TEST(ClipGainClipboard, CopyAndPaste) {
    model::Session s = model::Session::make("S", 48000);
    const auto a = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto b = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto c = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto shaped = add_clip(s, a, 0, 1000);
    add_clip(s, a, 2000, 1000);
    // The clip's fixed gain adds to its envelope, so the copied values must be the sums: -2 + 0 =
    // -2 dB at the first envelope point and -2 - 6 = -8 dB at the second.
    clip_in(s, shaped).gain_db = -2.0f;
    clip_in(s, shaped).gain_env = {{200, 0.0f}, {800, -6.0f}};
    std::vector<model::ClipId> targets;
    // One clip per track at 10000 to 13000, well clear of the two source clips, so the pastes
    // below meet exactly one clip on each track.
    for (auto t : {a, b, c}) targets.push_back(add_clip(s, t, 10000, 3000));
    clip_in(s, targets[1]).gain_db = -4.0f;
    Engine e(s);

    EXPECT_EQ(copy_only(e, "edit.copy_clip_gain", fmt::format(R"({{"tracks": {}, "start": 100, "end": 900}})", ids({a, b}))),
              J(R"({"points": 4, "length": 800})"));
    // Times count from sample 100, so the envelope points at 200 and 800 become 100 and 700, and
    // the closing point sits on 899 - 100 = 799. The second track has no clip in the range but
    // keeps its place with an empty list.
    EXPECT_EQ(e.clipboard.clip_gain,
              (std::vector<std::vector<std::pair<std::int64_t, float>>>{{{0, -2.0f}, {100, -2.0f}, {700, -8.0f}, {799, -8.0f}}, {}}));
    EXPECT_EQ(cmd::has_clipboard(e), "the clipboard is empty") << "clip gain is not ordinary material";

    // Over a gap: an empty list, still pasteable.
    copy_only(e, "edit.copy_clip_gain", fmt::format(R"({{"track": {}, "start": 1200, "end": 1800}})", a.value));
    // The gap between the clips yields one empty list, which differs from no list at all. The list
    // is what marks the clipboard as filled, so the paste stays available and still counts the
    // clip it reaches.
    EXPECT_EQ(e.clipboard.clip_gain, (std::vector<std::vector<std::pair<std::int64_t, float>>>{{}}));
    EXPECT_EQ(cmd::edit::has_clip_gain_clipboard(e), std::nullopt);
    EXPECT_EQ(run_ok(e, "edit.paste_clip_gain", fmt::format(R"({{"track": {}, "at": 10000}})", c.value)), J(R"({"clips": 1})"));

    // A flat +6 dB over 1000 samples pasted into the middle of three clips.
    e.clipboard = {};
    // The clipboard is filled by hand here to get round numbers. The last point is at 999 because
    // the length of 1000 is exclusive.
    e.clipboard.clip_gain = {{{0, 6.0f}, {999, 6.0f}}};
    e.clipboard.length = 1000;
    EXPECT_EQ(run_ok(e, "edit.paste_clip_gain", fmt::format(R"({{"tracks": {}, "at": 11000}})", ids({a, b, c}))),
              J(R"({"clips": 3})"));
    // The paste at 11000 begins 1000 samples into the clip. The points at 999 and 2000 hold the
    // old -4 dB right beside the pasted stretch, since without them the gain would ramp from the
    // clip's edges towards 6 dB.
    EXPECT_EQ(clip_of(e, targets[1]).gain_env,
              (std::vector<model::GainPoint>{{0, -4.0f}, {999, -4.0f}, {1000, 6.0f}, {1999, 6.0f}, {2000, -4.0f}, {3000, -4.0f}}));
    // The old fixed gain of -4 dB is now part of the envelope values. Leaving it in gain_db as
    // well would apply it twice.
    EXPECT_EQ(clip_of(e, targets[1]).gain_db, 0.0f);
    EXPECT_EQ(clip_of(e, targets[0]).gain_env, clip_of(e, targets[2]).gain_env) << "one list serves every track";
    EXPECT_EQ(clip_of(e, targets[0]).gain_env.at(2), (model::GainPoint{1000, 6.0f}));
}

// ---- Clip effects -------------------------------------------------------------------

TEST(ClipEffectsClipboard, CopyCutClearAndPaste) {
    model::Session s = model::Session::make("S", 48000);
    const auto t = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    const auto c1 = add_clip(s, t, 0, 100);
    const auto c2 = add_clip(s, t, 200, 100);
    const auto c3 = add_clip(s, t, 400, 100);
    auto& values = s.edit.values.mut();
    // A clip's effects are loose session values keyed by clip id, so the tests find them by
    // prefix. The dot after the id keeps clip 1 from matching clip 10, which is what the key with
    // the extra 0 tries out.
    values[fmt::format("clip_fx.{}.gain", c1.value)] = 2.0;
    values[fmt::format("clip_fx.{}.mix", c1.value)] = 0.5;
    values[fmt::format("clip_fx.{}.x", c2.value)] = 1.0;
    values[fmt::format("clip_fx.{}0.other", c1.value)] = 9.0;  // another clip's prefix
    s.edit.flags.mut().insert(fmt::format("clip_fx.bypass.{}", c2.value));
    // The third clip has a bypass flag but no effect values, so clearing it can only touch the
    // flag.
    s.edit.flags.mut().insert(fmt::format("clip_fx.bypass.{}", c3.value));
    Engine e(s);
    // Both helpers read the session anew at each call, so they show the state after the latest
    // command. This one returns the keys with the prefix already taken off.
    const auto fx = [&](model::ClipId c) { return cmd::more_util::values_with_prefix(e.session().edit, fmt::format("clip_fx.{}.", c.value)); };
    const auto bypassed = [&](model::ClipId c) { return e.session().edit.flags->contains(fmt::format("clip_fx.bypass.{}", c.value)); };

    // Two clips are named but only the first one's values are taken: the second clip's x is absent
    // from the clipboard. The number copied counts values, the number of clips counts the clips
    // named.
    EXPECT_EQ(copy_only(e, "edit.copy_clip_effects", fmt::format(R"({{"clips": [{}, {}]}})", c1.value, c2.value)),
              J(R"({"clips": 2, "copied": 2, "removed": 0})"));
    EXPECT_EQ(e.clipboard.clip_effects, (std::vector<std::pair<std::string, double>>{{"gain", 2.0}, {"mix", 0.5}}));
    EXPECT_EQ(cmd::has_clipboard(e), "the clipboard is empty");

    // Clearing does not copy, so the 2 here is what the clipboard still holds from the copy
    // before. Removed counts values only, which is why it is 0 although the bypass flag goes.
    EXPECT_EQ(run_ok(e, "edit.clear_clip_effects", fmt::format(R"({{"clip": {}}})", c3.value)),
              J(R"({"clips": 1, "copied": 2, "removed": 0})"));
    EXPECT_FALSE(bypassed(c3));

    EXPECT_EQ(run_ok(e, "edit.paste_clip_effects", fmt::format(R"({{"clip": {}}})", c2.value)), J(R"({"clips": 1})"));
    // The paste replaces the clip's effects and does not add to them, so its former x value is
    // gone.
    EXPECT_EQ(fx(c2), J(R"({"gain": 2.0, "mix": 0.5})"));
    EXPECT_TRUE(bypassed(c2)) << "a paste leaves the bypass alone";

    // After the paste both clips hold gain and mix, so 2 + 2 = 4 values are removed while only one
    // clip's 2 are copied. Unlike the paste, the cut also takes the bypass flag away.
    EXPECT_EQ(run_ok(e, "edit.cut_clip_effects", fmt::format(R"({{"clips": [{}, {}]}})", c2.value, c1.value)),
              J(R"({"clips": 2, "copied": 2, "removed": 4})"));
    EXPECT_EQ(fx(c1), json::Value::object());
    EXPECT_FALSE(bypassed(c2));
    EXPECT_EQ(e.session().edit.values->count(fmt::format("clip_fx.{}0.other", c1.value)), 1u);
}

// ---- Merging pastes -----------------------------------------------------------------

model::Clip midi_clip(std::int64_t start, std::int64_t length, std::int64_t note_tick) {
    midi::Sequence seq;
    // The fifth number is the note's start in ticks from the start of the clip, the one part of
    // the note that the tests vary.
    seq.notes.push_back(midi::Note{60, 100, 64, 0, note_tick, 10});
    model::Clip c = model::Clip::midi("m", length, std::move(seq));
    // The clip has no id yet. A caller that puts it into a session must give it one from alloc_id
    // first, while a clip meant for the clipboard can go without.
    c.start = start;
    return c;
}

TEST(MergePaste, MidiJoinsTheHostAndStopsAtTheNextClip) {
    struct Case {
        std::int64_t at;
        bool next_clip;
        const char* answer;
        std::int64_t host_end;
        std::size_t host_notes;
    } cases[] = {
        {24000, true, R"({"merged": 1, "placed": 0})", 60000, 2},   // lengthened up to the next clip
        {24000, false, R"({"merged": 1, "placed": 0})", 72000, 2},  // up to the material's end
        {50000, true, R"({"merged": 0, "placed": 1})", 48000, 1},   // in the gap: a new clip
    };
    for (const auto& c : cases) {
        // Each case builds its own session, since a merge lengthens the host and adds to its
        // notes, which would spoil the next case.
        model::Session s = model::Session::make("S", 48000);
        const auto t = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono);
        model::Clip host = midi_clip(0, 48000, 0);
        host.id = model::ClipId{s.alloc_id()};
        edit_track(s, t).active_mut()->clips.push_back(host);
        if (c.next_clip) add_clip(s, t, 60000, 1000);
        Engine e(s);
        // The note at tick 10 makes an offset visible: its place in the merged sequence shows both
        // the shift of the paste and its own start.
        e.clipboard.clips = {{midi_clip(0, 48000, 10)}};
        EXPECT_EQ(run_ok(e, "edit.paste_merge_midi", fmt::format(R"({{"track": {}, "at": {}}})", t.value, c.at)), J(c.answer));
        const auto& merged = clip_of(e, host.id);
        EXPECT_EQ(merged.end(), c.host_end) << c.at;
        ASSERT_EQ(merged.content.midi()->sequence->notes.size(), c.host_notes);
        // 24000 samples at 48 kHz and 120 BPM are one beat: 960 ticks.
        if (c.host_notes == 2) {
            // The pasted note keeps its 10 ticks within the material and gains the 960 of the
            // paste position, which gives 970. The host's own note stays first.
            EXPECT_EQ(merged.content.midi()->sequence->notes[1].start, 970);
        }
    }
}

TEST(MergePaste, ListsRepeatOverTargetsAndAudioIsPlaced) {
    model::Session s = model::Session::make("S", 48000);
    std::vector<model::TrackId> tracks;
    for (int i = 0; i < 3; ++i) tracks.push_back(s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono));
    Engine e(s);
    model::Clip one;
    one.length = 100;
    model::Clip two;
    two.length = 200;
    // Two lists meet three target tracks, so the lists start over: the tracks get lengths 100, 200
    // and 100. Clips without MIDI have no host to join and are placed as they are.
    e.clipboard.clips = {{one}, {two}};
    EXPECT_EQ(run_ok(e, "edit.paste_merge_midi", fmt::format(R"({{"tracks": {}, "at": 1000}})", ids({tracks[0], tracks[1], tracks[2]}))),
              J(R"({"merged": 0, "placed": 3})"));
    const auto& third = e.session().track(tracks[2])->active()->clips;
    ASSERT_EQ(third.size(), 1u);
    EXPECT_EQ(third[0].length, 100);
    EXPECT_EQ(third[0].start, 1000);
    // Both clips come from the same clipboard entry, so the paste has to give each placed copy an
    // id of its own.
    EXPECT_NE(third[0].id, e.session().track(tracks[0])->active()->clips.at(0).id);
}

TEST(MergePaste, MarkersAreAddedOnce) {
    model::Session s = model::Session::make("S", 48000);
    s.add_marker("A", model::MarkerKind::Marker, 1000, 1000);
    s.markers.mut(s.markers.size() - 1).ruler = 3;  // same start and name, other lane: not a duplicate
    Engine e(s);
    model::MemoryLocation a;
    a.name = "A";
    a.start = 0;
    a.end = 0;
    // After the paste this marker has the same name and start as the one already there, 1000, but
    // lies on ruler 2 instead of 3. The ruler is therefore part of the duplicate check.
    a.ruler = 2;
    a.comments = "note";
    model::MemoryLocation b = a;
    b.name = "B";
    b.kind = model::MarkerKind::Selection;
    b.start = 100;
    b.end = 600;
    e.clipboard.markers = {a, b};
    // The second run pastes the same two markers to the same place and finds both already present,
    // so it adds none and the session stays at three.
    EXPECT_EQ(run_ok(e, "edit.paste_merge_markers", R"({"at": 1000})"), J(R"({"added": 2})"));
    EXPECT_EQ(run_ok(e, "edit.paste_merge_markers", R"({"at": 1000})"), J(R"({"added": 0})"));
    const auto& markers = e.session().markers;
    ASSERT_EQ(markers.size(), 3u);
    const auto added_b = std::find_if(markers.begin(), markers.end(), [](const auto& m) { return m.name == "B"; });
    // Start and end move by the same paste position, 100 + 1000 and 600 + 1000, so the selection
    // keeps its length of 500.
    EXPECT_EQ(added_b->start, 1100);
    EXPECT_EQ(added_b->end, 1600);
    EXPECT_EQ(added_b->ruler, 2);
    EXPECT_EQ(added_b->comments, "note");
}

// ---- Time compression of a real recording, and the saved session ----------------------

TEST(TimelineStretch, FillsTheTimelineSelectionAndSavesItsAudio) {
    TempDir dir;
    // One second at 48000 Hz gives exactly 48000 samples, the same rate as the session, so clip
    // lengths can be checked as exact numbers below.
    tool({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", (dir / "vox.wav").string(), "synth", "1.0", "sine", "440"});
    Engine e(model::Session::make("S", 48000));
    const auto bytes = file_bytes(dir / "vox.wav");
    auto imported = io::import_audio_bytes(e, "vox.wav", bytes, (dir / "vox.wav").string(), false, {}, 0);
    ASSERT_TRUE(imported) << imported.error().message();
    const model::ClipId id{(*imported)["clip"].get<std::uint64_t>()};
    const model::TrackId track = find_clip(e.session(), id)->first->id;
    {
        model::Clip& c = *find_clip_mut(e.session_mut(), id);
        // The ratio below rests on this length, so the test stops here if the import gave another
        // one.
        ASSERT_EQ(c.length, 48000);
        c.gain_env = {{0, -3.0f}, {1001, 0.0f}, {40000, -6.0f}};
        c.fade_in.len = 30000;
        c.fade_out.len = 60000;
        c.sync_point = 100;
        // The selection is 96000 samples long and the clip 48000, so the stretch ratio is 2. The
        // times inside the clip set above must all double.
        e.session_mut().edit.timeline_selection = {96000, 192000};
    }
    const auto midi_track = e.session_mut().add_track(model::TrackKind::Midi, model::ChannelFormat::Mono);
    model::Clip m = midi_clip(0, 100, 0);
    m.id = model::ClipId{e.session_mut().alloc_id()};
    edit_track(e.session_mut(), midi_track).active_mut()->clips.push_back(m);
    EXPECT_EQ(run_fail(e, "edit.tce_to_timeline", fmt::format(R"({{"clip": {}}})", m.id.value)),
              "bad parameters for `edit.tce_to_timeline`: select an audio clip");

    // Only "start": the timeline selection holds for both ends.
    const auto answer = run_ok(e, "edit.tce_to_timeline", fmt::format(R"({{"clips": [{}, {}], "start": 5}})", m.id.value, id.value));
    EXPECT_EQ(answer["clip"], id.value);
    EXPECT_EQ(answer["ratio"], 2.0);
    const model::Clip& c = clip_of(e, id);
    EXPECT_EQ(c.start, 96000);
    EXPECT_EQ(c.length, 96000);
    // Envelope times are scaled, 1001 to 2002 and 40000 to 80000, while the gains keep their
    // values.
    EXPECT_EQ(c.gain_env, (std::vector<model::GainPoint>{{0, -3.0f}, {2002, 0.0f}, {80000, -6.0f}}));
    EXPECT_EQ(c.fade_in.len, 60000);
    // Doubling gives 120000, more than the 96000 samples of the stretched clip.
    EXPECT_EQ(c.fade_out.len, 96000) << "capped at the new length";
    EXPECT_EQ(c.sync_point, 200);
    const model::SourceId made{answer["source"].get<std::uint64_t>()};
    // The clip now plays a new source that holds just the stretched audio, so its offset into that
    // source starts again from 0.
    EXPECT_EQ(c.content.audio()->source, made);
    EXPECT_EQ(c.content.audio()->offset, 0);
    // A source lives in two places: its samples in the pool and its description in the session's
    // list. Both need the entry, so the test looks in each.
    const auto* source = e.session().pool.find(made);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->audio().channels.at(0).size(), 96000u);
    const auto named = std::find_if(e.session().sources->begin(), e.session().sources->end(),
                                    [&](const model::Source& x) { return x.id == made; });
    ASSERT_NE(named, e.session().sources->end());
    EXPECT_EQ(named->name, c.name + "-TCE");
    EXPECT_EQ(e.session().edit.selected_clips, std::vector<model::ClipId>{id});
    // With both ends given the parameters override the timeline selection, and 10 to 10 is empty.
    // The valid selection still in the session must not be used instead.
    EXPECT_EQ(run_fail(e, "edit.tce_to_timeline", fmt::format(R"({{"clip": {}, "start": 10, "end": 10}})", id.value)),
              "bad parameters for `edit.tce_to_timeline`: make a timeline selection first");

    // A few more of these commands, then save and open again.
    run_ok(e, "automation.write_range", fmt::format(R"({{"track": {}, "start": 100, "end": 900, "value": -3}})", track.value));
    run_ok(e, "track.trim_automation_write", fmt::format(R"({{"track": {}, "start": 0, "end": 50, "db": 2}})", track.value));
    run_ok(e, "track.object", fmt::format(R"({{"track": {}}})", track.value));
    run_ok(e, "track.extract_midi", fmt::format(R"({{"track": {}}})", midi_track.value));
    // A range of one sample, placed on the first sample of the stretched clip, is the shortest
    // that still has clip gain to convert.
    run_ok(e, "automation.clip_gain_to_volume", fmt::format(R"({{"track": {}, "start": 96000, "end": 96001}})", track.value));
    auto written = io::save_session(e, dir / "T");
    ASSERT_TRUE(written) << written.error().message();
    bool stretched_file = false;
    for (const auto& entry : fs::directory_iterator(dir / "Audio Files"))
        stretched_file |= entry.path().filename().string().find("-TCE") != std::string::npos;
    EXPECT_TRUE(stretched_file) << "the stretched audio is written into Audio Files";
    Engine reopened(model::Session::make_default());
    // The result lists audio files that could not be found. It has to be empty, or the reopened
    // session would be equal in its data yet lack sound.
    auto missing = io::open_session(reopened, dir / "T.swexel");
    ASSERT_TRUE(missing) << missing.error().message();
    EXPECT_TRUE(missing->empty());
    EXPECT_EQ(*reopened.session().to_json(), *e.session().to_json());
}

// ---- Shared checks ------------------------------------------------------------------

struct Shared {
    // The session must be declared before the track ids. Members are initialised in the order of
    // declaration, and each id below comes from a call on this session.
    model::Session s = model::Session::make("S", 48000);
    model::TrackId a = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
    model::TrackId midi = s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono);
    model::TrackId aux = s.add_track(model::TrackKind::Aux, model::ChannelFormat::Stereo);
    model::TrackId vca = s.add_track(model::TrackKind::Vca, model::ChannelFormat::Mono);
    model::ClipId clip;
    model::ClipId locked;

    Shared() {
        clip = add_clip(s, a, 0, 1000);
        locked = add_clip(s, a, 2000, 1000);
        clip_in(s, clip).gain_db = 2.0f;
        clip_in(s, locked).time_locked = true;
        edit_track(s, a).mixer.vca = vca;
        // The points are spread so that a range from 50 to 1800 meets volume, pan and plugin
        // points. One volume point lies over the first clip, the other in the gap between the two
        // clips.
        set_points(s, a, AutoParam::Volume{}, {{100, -3.0f}, {1500, -9.0f}});
        set_points(s, a, AutoParam::Pan{0}, {{100, 0.5f}});
        set_points(s, a, AutoParam::Plugin{255, "trim"}, {{50, 1.0f}});
        s.edit.values.mut()[fmt::format("clip_fx.{}.gain", clip.value)] = 2.0;
        // Commands given no range of their own can fall back on this selection. It lets the
        // stretch of a clip get as far as looking for the clip's audio.
        s.edit.timeline_selection = {0, 2000};
        model::Clip m = midi_clip(5000, 500, 0);
        m.id = model::ClipId{s.alloc_id()};
        edit_track(s, midi).active_mut()->clips.push_back(m);
    }
};

TEST(SpecialCommands, RefusalsChangeNothing) {
    Shared f;
    Engine e(f.s);
    // One list with nothing in it, not an empty clipboard: the paste of automation must look
    // inside the lists to find out that there is nothing to paste.
    e.clipboard.automation = {{}};
    e.clipboard.clips = {{}};
    const auto A = f.a.value;
    const std::string none = "no tracks: pass `track`/`tracks` or select tracks";
    const auto msg = [](std::string_view id, std::string_view text) {
        return fmt::format("bad parameters for `{}`: {}", id, text);
    };
    std::vector<Refusal> cases;
    for (const char* id : {"automation.set_point", "automation.write_range", "automation.clear", "automation.thin",
                           "automation.volume_to_clip_gain", "automation.clip_gain_to_volume", "automation.copy_to_send",
                           "edit.cut_pan_automation", "edit.copy_all_automation", "edit.copy_clip_gain",
                           "edit.paste_clip_gain", "edit.paste_merge_midi", "edit.paste_to_current_automation",
                           "edit.automation_coalesce_volume_to_clip_gain", "edit.automation_coalesce_clip_gain_to_volume",
                           "edit.automation_glide_pan", "track.trim_automation_write", "track.coalesce_trim",
                           "track.object", "track.convert_aux_to_folder", "track.extract_midi"})
        cases.push_back({id, R"({"tracks": []})", msg(id, none)});
    // These reach past the check for tracks to each command's own checks. A value of the wrong
    // type counts as absent, a range starting below 0 as no selection, and write_to_all reports
    // its refusal under the name write_to_current.
    const std::vector<Refusal> more = {
        {"automation.write_to_all", R"({"tracks": []})", msg("automation.write_to_current", none)},
        {"automation.set_point", fmt::format(R"({{"track": {}, "param": "level", "value": 1}})", A),
         msg("automation.set_point", "unknown automation param `level`")},
        {"automation.set_point", fmt::format(R"({{"track": {}, "value": "1"}})", A), msg("automation.set_point", "`value` required")},
        {"automation.write_range", fmt::format(R"({{"track": {}, "start": 0, "end": 9}})", A),
         msg("automation.write_range", "`value` required")},
        {"automation.write_range", fmt::format(R"({{"track": {}, "param": "pan9", "value": 0}})", A),
         msg("automation.write_range", "unknown automation param `pan9`")},
        {"edit.copy_pan_automation", fmt::format(R"({{"track": {}, "start": 9, "end": 9}})", A),
         msg("edit.copy_pan_automation", "the selection is empty")},
        {"edit.copy_clip_gain", fmt::format(R"({{"track": {}, "start": 9, "end": 9}})", A),
         msg("edit.copy_clip_gain", "the selection is empty")},
        {"edit.copy_clip_effects", R"({"clips": []})", msg("edit.copy_clip_effects", "select a clip")},
        {"edit.cut_clip_effects", fmt::format(R"({{"clip": {}}})", f.locked.value),
         msg("edit.cut_clip_effects", "the clip has no clip effects")},
        {"edit.paste_clip_effects", R"({"clips": []})", msg("edit.paste_clip_effects", "select a clip")},
        {"edit.paste_merge_markers", R"({"at": 0})",
         msg("edit.paste_merge_markers", "no markers on the clipboard (copy a range that contains markers)")},
        {"edit.paste_to_current_automation", fmt::format(R"({{"track": {}, "param": "gain"}})", A),
         msg("edit.paste_to_current_automation", "unknown automation param `gain`")},
        {"edit.tce_to_timeline", fmt::format(R"({{"clip": {}, "start": -10, "end": 10}})", f.clip.value),
         msg("edit.tce_to_timeline", "make a timeline selection first")},
        {"edit.tce_to_timeline", fmt::format(R"({{"clip": {}}})", f.locked.value), msg("edit.tce_to_timeline", "the clip is locked")},
        // The clip's source has no audio: found only after the session was taken.
        {"edit.tce_to_timeline", fmt::format(R"({{"clip": {}}})", f.clip.value),
         msg("edit.tce_to_timeline", "the clip's audio is not loaded"), true},
        {"edit.automation_trim_to_all", fmt::format(R"({{"track": {}, "start": 9, "length": 0}})", A),
         msg("edit.automation_trim_to_all", "the selection is empty")},
        {"track.trim_automation_write", fmt::format(R"({{"track": {}, "start": 0, "end": 9}})", A),
         msg("track.trim_automation_write", "`db` required")},
        {"track.trim_automation_write", fmt::format(R"({{"track": {}, "start": 9, "end": 9, "db": 1}})", A),
         msg("track.trim_automation_write", "the selection is empty")},
        {"track.coalesce_vca", fmt::format(R"({{"track": {}}})", A), msg("track.coalesce_vca", "select a VCA master")},
        {"track.convert_aux_to_folder", fmt::format(R"({{"track": {}}})", A),
         msg("track.convert_aux_to_folder", "select one or more aux input tracks")},
        {"track.extract_midi", fmt::format(R"({{"track": {}}})", A), msg("track.extract_midi", "select a MIDI or instrument track")},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    // Without a target in the parameters the pastes ask the clipboard first:
    // an automation list without points is no automation.
    const auto unavailable = [](std::string_view id, std::string_view reason) {
        // This wording differs from that of bad parameters because the command is turned down for
        // the state of the clipboard, before its parameters come into it.
        return fmt::format("`{}` is not available: {}", id, reason);
    };
    for (const auto& [id, reason] : std::vector<std::pair<std::string, std::string>>{
             {"edit.paste_merge_markers", "no markers on the clipboard"},
             {"edit.paste_clip_gain", "no clip gain has been copied"},
             {"edit.paste_to_current_automation", "no automation has been copied"},
             {"edit.paste_clip_effects", "no clip effects have been copied"},
         })
        cases.push_back({id, "{}", unavailable(id, reason)});
    // One engine serves all the cases in turn. That works only because a refusal leaves it as it
    // was, so every case meets the same session and clipboard.
    for (const auto& c : cases) expect_refusal_changes_nothing(e, c);
}

TEST(SpecialCommands, EachChangeIsOneUndoStep) {
    Shared f;
    const auto A = f.a.value;
    const std::string on_a = fmt::format(R"({{"track": {}}})", A);
    // The start belongs to the range, so 50 is just early enough to catch the plugin point at 50,
    // which the plugin cut needs.
    const std::string range = fmt::format(R"({{"track": {}, "start": 50, "end": 1800}})", A);
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"automation.set_point", fmt::format(R"({{"track": {}, "at": 7, "value": 1}})", A)},
        {"automation.write_range", fmt::format(R"({{"track": {}, "start": 50, "end": 1800, "value": 1}})", A)},
        {"automation.clear", on_a},
        {"automation.thin", on_a},
        {"automation.thin_all", "{}"},
        {"automation.write_to_current", range},
        {"automation.write_to_all", range},
        {"automation.volume_to_clip_gain", range},
        {"automation.clip_gain_to_volume", range},
        {"automation.copy_to_send", on_a},
        {"edit.cut_pan_automation", range},
        {"edit.cut_plugin_automation", range},
        {"edit.clear_clip_effects", fmt::format(R"({{"clip": {}}})", f.clip.value)},
        {"edit.cut_clip_effects", fmt::format(R"({{"clip": {}}})", f.clip.value)},
        {"edit.automation_coalesce_volume_to_clip_gain", on_a},
        {"edit.automation_coalesce_clip_gain_to_volume", on_a},
        {"edit.automation_trim_to_all", range},
        {"edit.automation_glide_to_all", range},
        {"edit.automation_glide_pan", range},
        {"track.trim_automation_write", fmt::format(R"({{"track": {}, "start": 0, "end": 9, "db": 1}})", A)},
        {"track.coalesce_trim", on_a},
        {"track.coalesce_vca", "{}"},
        {"track.object", on_a},
        {"track.convert_aux_to_folder", fmt::format(R"({{"track": {}}})", f.aux.value)},
        {"track.extract_midi", fmt::format(R"({{"track": {}}})", f.midi.value)},
    };
    // The session is passed and not a shared engine, since the cases would get in each other's
    // way: clearing the clip's effects would leave nothing for the cut that follows.
    for (const auto& [id, params] : cases) expect_one_undo_step(f.s, id, params);

    // The pastes, from a clipboard a copy filled.
    Engine e(f.s);
    // The positions are chosen to hit something: 2500 lies inside the second clip, which spans
    // 2000 to 3000. That clip is time locked, which refuses a stretch but neither a gain paste nor
    // an effects paste.
    for (const auto& [copy, paste, params] : std::vector<std::tuple<const char*, const char*, std::string>>{
             {"edit.copy_all_automation", "edit.paste_to_current_automation", fmt::format(R"({{"track": {}, "at": 3000}})", A)},
             {"edit.copy_clip_gain", "edit.paste_clip_gain", fmt::format(R"({{"track": {}, "at": 2500}})", A)},
             {"edit.copy_clip_effects", "edit.paste_clip_effects", fmt::format(R"({{"clip": {}}})", f.locked.value)}}) {
        // Clip effects are copied from a clip and the other two kinds from a time range, so the
        // parameters depend on the command. The copy must come right before its paste, which is
        // refused while its kind of material is absent.
        copy_only(e, copy, std::string(copy) == "edit.copy_clip_effects" ? fmt::format(R"({{"clip": {}}})", f.clip.value) : range);
        expect_one_undo_step(e, paste, params);
    }
}

}  // namespace
}  // namespace quorvane::engine::test
