// Transport and record passes against a fake player, recorder and take planner.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/tests/app_fakes.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
using testing::FakeFrame;
using J = json::Value;
using Kind = engine::TransportRequest::Kind;

// What a pass should begin with: its first sample, the sample where it ends by itself, and the
// range it repeats. An empty stop_at means that it plays on until stopped, and an empty loop that
// it does not repeat.
struct Start {
    std::int64_t from;
    std::optional<std::int64_t> stop_at;
    std::optional<time::Range> loop;
};

// Gives a reference into the live session, so a test can change the selection or the loop setting
// between two calls and the app sees the new value.
model::EditState& edit(AppFixture& f) { return f.session().edit; }

// The same table runs with a fake player and without one, since both ways of playing must agree on
// where a pass starts, stops and loops.
TEST(PlayFromSelection, RollsAndLoops) {
    struct Case {
        const char* name;
        time::Range selection;
        bool rolls;
        bool loop;
        Start want;
    };
    // With rolls of 96000, the range 200000 to 300000 plays from 200000 - 96000 = 104000 to 300000
    // + 96000 = 396000. From 1000 the pre-roll would go below zero, so the pass starts at 0. An
    // insertion point has no end and therefore no stop point, and it cannot loop. A real loop
    // drops both the rolls and the stop point.
    const Case cases[] = {
        {"insertion near zero", {1000, 1000}, true, false, {0, std::nullopt, std::nullopt}},
        {"insertion with pre-roll", {200000, 200000}, true, false, {104000, std::nullopt, std::nullopt}},
        {"range with rolls", {200000, 300000}, true, false, {104000, 396000, std::nullopt}},
        {"range without rolls", {200000, 300000}, false, false, {200000, 300000, std::nullopt}},
        {"loop ignores rolls", {200000, 300000}, true, true, {200000, std::nullopt, time::Range{200000, 300000}}},
        {"loop needs a range", {200000, 200000}, false, true, {200000, std::nullopt, std::nullopt}},
    };
    for (const bool with_player : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (with_player ? " (player)" : " (silent)"));
            AppFixture f(with_player);
            auto& e = edit(f);
            e.selection = c.selection;
            e.pre_post_roll = c.rolls;
            e.pre_roll = 96000;
            e.post_roll = 96000;
            e.loop_playback = c.loop;
            // The scroll position and the two follow fields get values that starting playback must
            // replace: the hold is released, the last follow target is emptied, and last_scroll
            // takes the 4321 set here.
            e.zoom.scroll = 4321;
            f.app->edit_window.layout.follow_hold = true;
            f.app->edit_window.layout.last_follow_to = 7;

            f.app->play_from_selection();
            if (with_player) {
                const auto& p = *f.player_state;
                EXPECT_EQ(p.log, std::vector<std::string>{"play"});
                EXPECT_EQ(p.updates, 1);
                EXPECT_EQ(p.position, c.want.from);
                EXPECT_EQ(p.stop_at, c.want.stop_at);
                EXPECT_EQ(p.loop, c.want.loop);
            } else {
                // SilentTransport takes the stop point first and the position second, the other
                // way round from Start.
                EXPECT_EQ(f.app->silent_transport, (SilentTransport{c.want.stop_at, c.want.from, c.want.loop}));
            }
            // The engine's transport shows the pass in the same way whether a player or the silent
            // transport drives it.
            EXPECT_TRUE(f.app->engine->transport.playing);
            EXPECT_EQ(f.app->engine->transport.position, c.want.from);
            EXPECT_FALSE(f.app->edit_window.layout.follow_hold);
            EXPECT_EQ(f.app->edit_window.layout.last_scroll, 4321);
            EXPECT_FALSE(f.app->edit_window.layout.last_follow_to);
        }
    }
}

// Rolls and loop playback are switched on to show that neither changes this command: the pass
// starts at the selection's own start and no loop reaches the player.
TEST(PlaySelection, PlaysTheSelectionOnlyAndAtLeastOneSample) {
    AppFixture f;
    auto& e = edit(f);
    e.pre_post_roll = true;
    e.loop_playback = true;
    e.selection = {500, 500};
    f.app->play_selection();
    EXPECT_EQ(f.player_state->position, 500);
    // An empty selection at 500 still gets one sample to play, so the stop point is 500 + 1 = 501.
    EXPECT_EQ(f.player_state->stop_at, 501);
    EXPECT_FALSE(f.player_state->loop);

    // Played again without a stop in between. A range that is not empty keeps its own end, 900,
    // with no sample added.
    e.selection = {500, 900};
    f.app->play_selection();
    EXPECT_EQ(f.player_state->position, 500);
    EXPECT_EQ(f.player_state->stop_at, 900);
    EXPECT_FALSE(f.player_state->loop);
}

// While stopped, only the engine's position moves and the player hears nothing. Once a pass runs,
// the player must be moved too, or it would go on from the old place.
TEST(Locate, MovesThePlayerOnlyWhilePlaying) {
    AppFixture f;
    f.app->locate(1234);
    EXPECT_EQ(f.app->engine->transport.position, 1234);
    EXPECT_TRUE(f.player_state->log.empty());

    f.app->play_from_selection();
    f.app->locate(777);
    EXPECT_EQ(f.player_state->position, 777);
    EXPECT_EQ(f.player_state->log.back(), "locate 777");
    EXPECT_EQ(f.app->engine->transport.position, 777);

    AppFixture silent(false);
    silent.app->play_from_selection();
    silent.app->locate(99);
    // The silent transport holds a value here because play_from_selection has started a pass; it
    // is empty after a stop.
    EXPECT_EQ(silent.app->silent_transport->position, 99);
}

// Each piece of state is first given a value that differs from the one expected after the reset,
// so a field that the reset forgets shows up as a failure.
TEST(ResetRequest, ForgetsThePassAndTheDisplays) {
    AppFixture f;
    const auto t = f.add_track(true);
    f.app->ensure_input();
    // Checks that a recorder exists before the reset, or its absence afterwards would prove
    // nothing.
    ASSERT_TRUE(f.recorder_state->alive);
    f.app->input_failed = true;
    f.app->punch_range = time::Range{1, 2};
    f.app->edit_window.gesture = VolumeFaderDrag{t};
    f.app->automation_touched.insert(t);
    f.app->last_automation_pos = 5;
    f.app->edit_window.layout.follow_hold = true;
    f.app->meters.tracks[t].level = {0.5f, 0.5f};
    f.app->meters.master = MeterDisplay{{0.5f, 0.5f}, {0.7f, 0.7f}, 1.0f, 3.0f, true};
    f.player_state->speed = 500;
    f.player_state->playing = true;
    // Opening the input has already written to the log; clearing it leaves just the entries of the
    // reset.
    f.player_state->log.clear();
    f.app->engine->transport.position = 4800;

    f.app->reset_transport();
    // The order matters: the player is stopped and recording switched off before it is moved. The
    // engine's position survives the reset, and the player is sent to it at 4800.
    EXPECT_EQ(f.player_state->log, (std::vector<std::string>{"stop", "record off", "locate 4800", "input"}));
    EXPECT_FALSE(f.player_state->playing);
    // Half speed was set above, and a reset goes back to the normal 1000.
    EXPECT_EQ(f.player_state->speed, 1000u);
    EXPECT_EQ(f.player_state->position, 4800);
    EXPECT_FALSE(f.recorder_state->alive);
    EXPECT_FALSE(f.app->recorder);
    // A failed open is not retried by itself, and this flag records the failure, so the reset has
    // to clear it along with the recorder.
    EXPECT_FALSE(f.app->input_failed);
    EXPECT_FALSE(f.app->punch_range);
    EXPECT_FALSE(f.app->edit_window.gesture);
    EXPECT_TRUE(f.app->automation_touched.empty());
    EXPECT_FALSE(f.app->last_automation_pos);
    EXPECT_FALSE(f.app->edit_window.layout.follow_hold);
    EXPECT_TRUE(f.app->meters.tracks.empty());
    EXPECT_EQ(f.app->meters.master, MeterDisplay{});
}

// Opening the input is safe to ask for repeatedly: with the input already open, a second call
// neither opens the device nor writes to the player's log again.
TEST(EnsureInput, OpensOnceAndHandsTheRingToThePlayer) {
    AppFixture f;
    f.app->ensure_input();
    EXPECT_EQ(f.opens, 1);
    EXPECT_EQ(f.player_state->log, std::vector<std::string>{"input"});
    f.app->ensure_input();
    EXPECT_EQ(f.opens, 1);

    AppFixture failing;
    failing.open_error = "device busy";
    failing.app->ensure_input();
    failing.app->ensure_input();
    EXPECT_EQ(failing.opens, 1);  // no automatic retry
    EXPECT_TRUE(failing.app->input_failed);
    EXPECT_EQ(failing.app->ui_state.status, "No audio input: device busy");

    // Without a player no attempt is made to open a device, so the count stays at zero.
    AppFixture silent(false);
    silent.app->ensure_input();
    EXPECT_EQ(silent.opens, 0);
}

// Each case meets one of the reasons to refuse, from the first check to the last, and must leave
// its own message with the transport neither playing nor recording.
TEST(RecordArming, RefusalsLeaveTheTransportAlone) {
    struct Case {
        const char* name;
        bool player;
        bool armed_audio;
        bool armed_midi;
        std::optional<std::string> open_error;
        std::optional<std::string> arm_error;
        const char* status;
    };
    // Without a player no input is opened, so that case gives the same message as a device that
    // fails. The armed MIDI track gets past the check for armed tracks but leaves no audio track
    // to plan a take for, hence a different message from the first case.
    const Case cases[] = {
        {"nothing armed", true, false, false, {}, {}, "Record-enable a track first (the red button in its header)."},
        {"no audio output", false, true, false, {}, {}, "Cannot record: no audio input device"},
        {"device fails", true, true, false, "boom", {}, "Cannot record: no audio input device"},
        {"nothing to plan", true, false, true, {}, {}, "Cannot record: no audio track is record-enabled"},
        {"recorder refuses", true, true, false, {}, "already recording", "Cannot record: already recording"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFixture f(c.player);
        if (c.armed_audio) f.add_track(true);
        if (c.armed_midi) {
            const auto id = f.session().add_track(model::TrackKind::Midi, model::ChannelFormat{});
            f.track(id).mixer.record_arm = true;
        }
        f.open_error = c.open_error;
        // The refusal is set before any recorder is opened: the state is shared with the fake,
        // which reads it when arm_record gets that far.
        f.recorder_state->arm_error = c.arm_error;
        f.app->arm_record();
        EXPECT_EQ(f.app->ui_state.status, c.status);
        EXPECT_FALSE(f.app->engine->transport.recording);
        EXPECT_FALSE(f.app->engine->transport.playing);
        if (c.player) {
            // The log need not be empty, because a refusal can come after the input was opened and
            // handed over. It just must not contain a start.
            for (const auto& entry : f.player_state->log) EXPECT_NE(entry, "play");
            EXPECT_FALSE(f.player_state->record);
        }
    }
}

// A pass over a selected range records the rolls as well and is cut back to the range when it
// stops.
TEST(RecordPass, PunchWithRollsTrimsToTheRange) {
    AppFixture f;
    const auto a = f.add_track(true);
    const auto b = f.add_track(true);
    auto& e = edit(f);
    e.selection = {480000, 960000};
    e.pre_post_roll = true;
    e.pre_roll = 96000;
    e.post_roll = 48000;
    // The input's channel count must reach the take planner, which is checked right after arming.
    f.recorder_state->channels = 8;

    f.app->arm_record();
    EXPECT_EQ(f.take_io->channels_seen, 8u);
    ASSERT_EQ(f.recorder_state->armed.size(), 2u);
    EXPECT_TRUE(f.player_state->record);
    EXPECT_TRUE(f.app->engine->transport.recording);
    // The pass runs from 480000 - 96000 = 384000 to 960000 + 48000 = 1008000.
    EXPECT_EQ(f.player_state->position, 384000);
    EXPECT_EQ(f.player_state->stop_at, 1008000);
    EXPECT_FALSE(f.player_state->loop);
    // The takes begin where the pre-roll begins, not at the selection, so the punch range is kept
    // apart for the trim at the end.
    EXPECT_EQ(f.app->record_start, 384000);
    EXPECT_EQ(f.app->punch_range, (time::Range{480000, 960000}));

    f.recorder_state->result.takes = {{a, "a.wav", nullptr}, {b, "b.wav", nullptr}};
    // No frame runs in this test to move the engine's position, so it is set to the end of the
    // pass by hand.
    f.app->engine->transport.position = 1008000;
    f.app->stop_play();
    // Both takes are added in one call, at the start of the roll.
    ASSERT_EQ(f.take_io->added.size(), 1u);
    EXPECT_EQ(f.take_io->added[0].position, 384000);
    EXPECT_FALSE(f.take_io->added[0].looped);
    EXPECT_EQ(f.take_io->added[0].takes.size(), 2u);
    // One command trims both clips to 480000 to 960000, which takes off the 96000 samples before
    // the range and the 48000 after it.
    const auto trims = f.port->calls_of("edit.trim_to_fill_selection");
    ASSERT_EQ(trims.size(), 1u);
    EXPECT_EQ(trims[0].params, J::parse(R"({"clips": [100, 101], "start": 480000, "end": 960000})"));
    EXPECT_EQ(trims[0].key, "record");
    EXPECT_EQ(f.app->ui_state.status, "Recorded 2 clip(s)");
    // Left in place, the range would trim the clips of a later pass that has no punch.
    EXPECT_FALSE(f.app->punch_range);
    EXPECT_FALSE(f.app->engine->transport.recording);
    EXPECT_FALSE(f.app->engine->transport.playing);
    EXPECT_FALSE(f.player_state->record);
}

// Recording that starts during playback takes over the running pass. The selection would make a
// fresh pass a punch, but here it is ignored.
TEST(RecordPass, JoiningPlaybackNeitherRestartsNorTrims) {
    AppFixture f;
    const auto a = f.add_track(true);
    edit(f).selection = {480000, 960000};
    f.app->play_from_selection();
    f.app->engine->transport.position = 5000;
    // Drops the entries of the playback start, so the log below shows that arming adds no second
    // play and no locate.
    f.player_state->log.clear();

    f.app->arm_record();
    EXPECT_EQ(f.player_state->log, (std::vector<std::string>{"input", "record on"}));
    // The takes start at the playhead at the moment of arming, 5000, and are added there on stop.
    EXPECT_EQ(f.app->record_start, 5000);
    EXPECT_FALSE(f.app->punch_range);

    f.recorder_state->result.takes = {{a, "a.wav", nullptr}};
    f.app->stop_play();
    EXPECT_EQ(f.take_io->added.at(0).position, 5000);
    EXPECT_TRUE(f.port->calls_of("edit.trim_to_fill_selection").empty());
    EXPECT_EQ(f.app->ui_state.status, "Recorded 1 clip(s)");
}

// Loop recording repeats the selection itself, so the rolls are ignored: the pass starts at 1000,
// has no stop point and keeps no punch range to trim to.
TEST(RecordPass, LoopRecordCountsTakesPerTrack) {
    AppFixture f;
    const auto a = f.add_track(true);
    const auto b = f.add_track(true);
    auto& e = edit(f);
    e.selection = {1000, 49000};
    e.loop_record = true;
    e.pre_post_roll = true;

    f.app->arm_record();
    EXPECT_EQ(f.player_state->position, 1000);
    EXPECT_EQ(f.player_state->loop, (time::Range{1000, 49000}));
    EXPECT_FALSE(f.player_state->stop_at);
    EXPECT_EQ(f.app->record_start, 1000);
    EXPECT_FALSE(f.app->punch_range);

    // Two takes with three clips each give six clips; divided by two tracks the notice says 3.
    f.take_io->clips_per_take = 3;  // three passes on each of two tracks
    f.recorder_state->result.takes = {{a, "a.wav", nullptr}, {b, "b.wav", nullptr}};
    f.app->stop_play();
    ASSERT_EQ(f.take_io->added.size(), 1u);
    EXPECT_EQ(f.take_io->added[0].position, 1000);
    EXPECT_TRUE(f.take_io->added[0].looped);
    // The length of one round is 49000 - 1000 = 48000, the selection's own length.
    EXPECT_EQ(f.take_io->added[0].loop_length, 48000);
    EXPECT_TRUE(f.port->calls_of("edit.trim_to_fill_selection").empty());
    EXPECT_EQ(f.app->ui_state.status, "Loop-recorded 3 take(s)");
}

// A long pass comes back as several files a track: the loop notice counts
// takes per track, not per file.
TEST(RecordPass, LoopNoticeCountsTracksNotFiles) {
    // Three files with two clips each give six clips on two tracks, so the notice says 3. Dividing
    // by the three files would give 2.
    AppFixture f;
    const auto a = f.add_track(true);
    const auto b = f.add_track(true);
    auto& e = edit(f);
    e.selection = {1000, 49000};
    e.loop_record = true;
    f.app->arm_record();
    f.take_io->clips_per_take = 2;
    f.recorder_state->result.takes = {{a, "a.wav", nullptr, 0, 0}, {a, "a-2.wav", nullptr, 1, 90000},
                                      {b, "b.wav", nullptr, 0, 0}};
    f.app->stop_play();
    EXPECT_EQ(f.app->ui_state.status, "Loop-recorded 3 take(s)");
}

// Where the session's room ends a pass, the user is told when it starts and
// again a minute before the end, once; a session with no room records nothing.
TEST(RecordPass, TheRoomLeftIsToldBeforeItRunsOut) {
    AppFixture f;
    f.add_track(true);
    // With no room at all the pass is refused before the recorder is armed, so its list of armed
    // takes stays empty.
    f.take_io->pass_frames = 0;
    f.app->arm_record();
    EXPECT_EQ(f.app->ui_state.status, "Cannot record: the session can hold no more audio");
    EXPECT_FALSE(f.app->engine->transport.recording);
    EXPECT_TRUE(f.recorder_state->armed.empty());

    const std::uint64_t rate = 44100;  // the fake input's
    // 3662 seconds read as 1:01:02; the five frames over are less than a second and do not show in
    // the text, though the recorder still gets the exact count.
    f.take_io->pass_frames = rate * (3600 + 62) + 5;
    f.app->arm_record();
    ASSERT_TRUE(f.app->engine->transport.recording);
    EXPECT_EQ(f.recorder_state->armed.at(0).pass_frames, rate * (3600 + 62) + 5);
    EXPECT_EQ(f.app->ui_state.status, "Recording: the session has room for 1:01:02 more");
    FakeFrame frame;
    frame.time = 1.0;
    // Five frames above the last minute the warning must not come yet, so the status still holds
    // the message from the start.
    f.recorder_state->recorded = rate * 3602;  // 60 s and 5 frames left
    f.app->logic(frame);
    EXPECT_EQ(f.app->ui_state.status, "Recording: the session has room for 1:01:02 more");
    // Now exactly 60 seconds are left, which already counts as the last minute.
    f.recorder_state->recorded += 5;
    frame.time = 1.1;
    f.app->logic(frame);
    EXPECT_EQ(f.app->ui_state.status, "Recording stops in 60 s: the session can hold no more audio");
    EXPECT_EQ(f.app->pinned_notice, "Recording stops in 60 s: the session can hold no more audio");
    // A later message replaces the status; the warning stays in view.
    f.app->ui_state.status = "something else";
    // With 59 seconds left the pinned text still says 60: the warning is given once and does not
    // count down.
    f.recorder_state->recorded += rate;
    frame.time = 1.2;
    f.app->logic(frame);
    EXPECT_EQ(f.app->ui_state.status, "something else");
    EXPECT_EQ(f.app->pinned_notice, "Recording stops in 60 s: the session can hold no more audio");
    EXPECT_TRUE(f.app->engine->transport.recording);

    // Stopped before the end, the warning has no more to say.
    f.app->stop_play();
    // The fake recorder was given no takes, so the count is 0. The stop also clears the pinned
    // warning.
    EXPECT_EQ(f.app->ui_state.status, "Recorded 0 clip(s)");
    EXPECT_EQ(f.app->pinned_notice, "");
}

// Where the session is full the pass ends by itself, as at Stop: record off,
// the transport stopped, the takes added in one go; and the message of it
// stays in view over later messages until the user clicks it away (the
// status line, below) or starts the next pass.
TEST(RecordPass, APassEndsWhereTheSessionIsFullAndSaysSoUntilSeen) {
    // Two seconds of room are 88200 frames. That is under a minute from the start, so the first
    // frame already gives the warning.
    AppFixture f;
    const auto a = f.add_track(true);
    const std::uint64_t room = 44100 * 2;
    f.take_io->pass_frames = room;
    f.app->arm_record();
    ASSERT_TRUE(f.app->engine->transport.recording);
    FakeFrame frame;
    frame.time = 1.0;
    f.app->logic(frame);
    EXPECT_EQ(f.app->pinned_notice, "Recording stops in 2 s: the session can hold no more audio");

    f.recorder_state->recorded = room - 1;  // one frame short: the pass goes on
    frame.time = 1.1;
    f.app->logic(frame);
    EXPECT_TRUE(f.app->engine->transport.recording);
    EXPECT_EQ(f.recorder_state->finishes, 0);

    // The outcome is set before the frame that ends the pass, because logic finishes the recorder
    // itself and no stop is called here.
    f.recorder_state->result.takes = {{a, "a.wav", nullptr}};
    f.recorder_state->result.error = "the takes stopped after 0:00:02: the session can hold no more audio";
    f.recorder_state->result.full = true;
    f.recorder_state->recorded = room;
    // Clears the log so that a stop found in it below comes from the frame that fills the room.
    f.player_state->log.clear();
    frame.time = 1.2;
    f.app->logic(frame);
    EXPECT_FALSE(f.app->engine->transport.recording);
    EXPECT_FALSE(f.app->engine->transport.playing);
    EXPECT_FALSE(f.player_state->record);
    EXPECT_FALSE(f.player_state->playing);
    EXPECT_NE(std::find(f.player_state->log.begin(), f.player_state->log.end(), "stop"), f.player_state->log.end());
    EXPECT_EQ(f.recorder_state->finishes, 1);
    ASSERT_EQ(f.take_io->added.size(), 1u);
    EXPECT_EQ(f.take_io->added[0].takes.size(), 1u);
    // The recorder's message follows the clip count in brackets, and the status and the pinned
    // notice carry the same text.
    const std::string told = "Recorded 1 clip(s) (the takes stopped after 0:00:02: the session can hold no more audio)";
    EXPECT_EQ(f.app->ui_state.status, told);
    EXPECT_EQ(f.app->pinned_notice, told);

    // Later messages, and a record request that is refused, leave it.
    frame.time = 1.3;
    f.app->logic(frame);
    EXPECT_EQ(f.recorder_state->finishes, 1) << "the pass ends once";
    f.app->ui_state.status = "Saved";
    // Disarming the one track makes the next request fail at its first check. The refusal replaces
    // the status but not the pinned notice.
    f.track(a).mixer.record_arm = false;
    f.app->arm_record();
    EXPECT_EQ(f.app->ui_state.status, "Record-enable a track first (the red button in its header).");
    EXPECT_EQ(f.app->pinned_notice, told);
    // The next pass starts: it was seen.
    f.track(a).mixer.record_arm = true;
    // With this much room the new pass has no warning of its own to pin, so an empty notice shows
    // that the old one was cleared by the start.
    f.take_io->pass_frames = std::numeric_limits<std::uint64_t>::max();
    f.app->arm_record();
    ASSERT_TRUE(f.app->engine->transport.recording);
    EXPECT_EQ(f.app->pinned_notice, "");
}

// Whether the session was full is the take writer's word, not the input
// counted as Stop is pressed: the last block can reach the writer after that
// count, and the takes it fills stopped all the same.
TEST(RecordPass, TheTakesFillingTheRoomPinTheNoticeHoweverThePassEnded) {
    AppFixture f;
    const auto a = f.add_track(true);
    const std::uint64_t room = 44100 * 2;
    f.take_io->pass_frames = room;
    f.app->arm_record();
    ASSERT_TRUE(f.app->engine->transport.recording);
    FakeFrame frame;
    frame.time = 1.0;
    // The count is 512 frames short of the room, so the frame leaves the pass running and the stop
    // below is what ends it.
    f.recorder_state->recorded = room - 512;
    f.app->logic(frame);
    ASSERT_TRUE(f.app->engine->transport.recording);
    f.recorder_state->result.takes = {{a, "a.wav", nullptr}};
    f.recorder_state->result.error = "the takes stopped after 0:00:02: the session can hold no more audio";
    // This flag alone tells the app that the session was full, since the counted input never
    // reached the limit.
    f.recorder_state->result.full = true;
    f.app->stop_play();
    const std::string told = "Recorded 1 clip(s) (the takes stopped after 0:00:02: the session can hold no more audio)";
    EXPECT_EQ(f.app->ui_state.status, told);
    EXPECT_EQ(f.app->pinned_notice, told);
}

// An error that does not come from a full session still has to reach the user: it is added in
// brackets after the clip count.
TEST(RecordPass, RecorderErrorJoinsTheNotice) {
    AppFixture f;
    const auto a = f.add_track(true);
    f.app->arm_record();
    f.recorder_state->result.takes = {{a, "a.wav", nullptr}};
    f.recorder_state->result.error = "12 ms of input lost: the disk was too slow";
    f.app->stop_play();
    EXPECT_EQ(f.app->ui_state.status, "Recorded 1 clip(s) (12 ms of input lost: the disk was too slow)");
}

TEST(RecordPass, TakesOfAnUnsavedSessionGoToAFolderOfOurOwn) {
    AppFixture f;
    f.add_track(true);
    // With an autosave folder set, the takes' folder lies inside it. The path need not exist,
    // since the fake only notes what it is given.
    f.app->autosave.folder = std::filesystem::path("/some/Autosave");
    f.app->arm_record();
    ASSERT_EQ(f.take_io->fallbacks.size(), 1u);
    EXPECT_EQ(f.take_io->fallbacks[0], std::filesystem::path("/some/Autosave/Song"));
    f.app->stop_play();

    // Without an autosave folder the app makes a folder itself. Two passes are recorded to see
    // whether the second gets the same one.
    f.app->autosave.folder.reset();
    f.app->arm_record();
    f.app->stop_play();
    f.app->arm_record();
    f.app->stop_play();
    ASSERT_EQ(f.take_io->fallbacks.size(), 3u);
    const auto dir = f.take_io->fallbacks[1];
    EXPECT_EQ(f.take_io->fallbacks[2], dir);  // made once per run
    // The takes must not go loose into the shared temporary folder.
    EXPECT_NE(dir, std::filesystem::temp_directory_path());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The mask drops the file type bits and leaves the permissions: the owner has full access, the
    // group and others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // This removes only an empty folder and throws otherwise, which holds here because the fakes
    // write no takes into it.
    std::filesystem::remove(dir);
}

// On stop the selection closes to an insertion point at the playhead, so the range 100 to 200
// becomes 150 to 150. This changes the session, so the revision must rise and the engine must
// report a change.
TEST(StopPlay, InsertionFollowsPlayback) {
    AppFixture f;
    auto& e = edit(f);
    e.insertion_follows_playback = true;
    e.selection = {100, 200};
    f.app->play_from_selection();
    f.app->engine->transport.position = 150;
    const auto revision = f.app->engine->revision();
    f.app->stop_play();
    EXPECT_EQ(f.app->engine->session().edit.selection, (time::Range{150, 150}));
    EXPECT_GT(f.app->engine->revision(), revision);
    EXPECT_TRUE(f.app->engine->changed());
    EXPECT_EQ(f.player_state->log.back(), "stop");
    EXPECT_FALSE(f.player_state->playing);
}

// The visible range includes its start and excludes its end: with scroll 0, sample 99999 is in
// view and 100000 is not. A playhead left of the view also scrolls, and one at -50 scrolls to 0.
// The page setting does not scroll on stop, however far away the playhead is.
TEST(StopPlay, AfterPlaybackScrollsOnlyToAnUnseenPlayhead) {
    struct Case {
        const char* scrolling;
        std::int64_t scroll;
        std::int64_t position;
        std::optional<std::int64_t> scrolled_to;
    };
    // 1000 points at 100 samples each: [scroll, scroll + 100000) is visible.
    const Case cases[] = {
        {"after_playback", 0, 50000, std::nullopt},  {"after_playback", 0, 99999, std::nullopt},
        {"after_playback", 0, 100000, 100000},       {"after_playback", 20000, 19999, 19999},
        {"after_playback", 10, -50, 0},              {"page", 0, 500000, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        AppFixture f;
        auto& e = edit(f);
        e.scrolling = c.scrolling;
        e.zoom.samples_per_px = 100.0;
        e.zoom.scroll = c.scroll;
        // The timeline starts at 300, so its width is 1300 - 300 = 1000 points. Taking the right
        // edge as the width would put 100000 in view and break that case.
        f.app->edit_window.layout.timeline = {{300.0f, 0.0f}, {1300.0f, 500.0f}};
        f.app->edit_window.layout.follow_hold = true;
        f.app->engine->transport.position = c.position;
        f.app->stop_play();
        const auto scrolls = f.port->calls_of("view.scroll");
        // The scroll goes out as a command through the port, so its absence there is the proof
        // that the view stayed put.
        if (c.scrolled_to) {
            ASSERT_EQ(scrolls.size(), 1u);
            EXPECT_EQ(scrolls[0].params, J::object({{"to", *c.scrolled_to}}));
        } else {
            EXPECT_TRUE(scrolls.empty());
        }
        // Stopping releases the hold in both cases, with a scroll or without.
        EXPECT_FALSE(f.app->edit_window.layout.follow_hold);
    }
}

// Without a player the app moves the playhead itself, by the time between frames and the sample
// rate given to the fixture.
TEST(SilentTransport, AdvancesWrapsAndStops) {
    AppFixture f(false, 44100);
    FakeFrame frame;
    auto& e = edit(f);
    e.selection = {1000, 10000};
    e.loop_playback = true;
    f.app->play_from_selection();
    frame.time = 1.0;
    f.app->logic(frame);  // first frame: 1/60 s
    // One sixtieth of a second at 44100 samples a second is 735 samples.
    EXPECT_EQ(f.app->engine->transport.position, 1000 + 735);
    frame.time = 1.1;
    f.app->logic(frame);  // 0.1 s: 4410 samples (trunc of the 32-bit dt times the rate)
    const std::int64_t after = f.app->engine->transport.position;
    EXPECT_GE(after, 1735 + 4409);
    EXPECT_LE(after, 1735 + 4410);
    frame.time = 1.2;
    f.app->logic(frame);  // past the loop end: back to its start
    // The step would reach about 6145 + 4410 = 10555. The playhead goes back to exactly 1000, and
    // the 555 samples past the end are not carried over.
    EXPECT_EQ(f.app->engine->transport.position, 1000);
    EXPECT_TRUE(f.app->engine->transport.playing);

    // The stop is queued as a request and takes effect when the next frame runs logic, which also
    // empties the silent transport.
    f.app->engine->transport_requests.push_back({Kind::Stop, 0});
    frame.time = 1.3;
    f.app->logic(frame);
    EXPECT_FALSE(f.app->engine->transport.playing);
    EXPECT_FALSE(f.app->silent_transport);

    e.loop_playback = false;
    f.app->play_from_selection();
    // The time limit ends the loop if the transport never stops, so a failure cannot hang the
    // test.
    for (double t = 1.4; f.app->engine->transport.playing && t < 3.0; t += 0.05) {
        frame.time = t;
        f.app->logic(frame);
    }
    EXPECT_FALSE(f.app->engine->transport.playing);
    EXPECT_GE(f.app->engine->transport.position, 10000);
    // The playhead is not pulled back to the stop point. One step of 0.05 s is 2205 samples, so it
    // may overshoot by up to that much; here it ends near 12025.
    EXPECT_LT(f.app->engine->transport.position, 10000 + 2206);
}

// During a pass the engine takes its position from the player. When the player reports that it is
// no longer playing, the app must finish the recording as it would at a stop.
TEST(PlayerFollow, APlayerThatStopsItselfEndsThePass) {
    AppFixture f;
    FakeFrame frame;
    const auto a = f.add_track(true);
    edit(f).selection = {0, 48000};
    f.app->arm_record();
    f.recorder_state->result.takes = {{a, "a.wav", nullptr}};
    f.player_state->position = 30000;
    f.app->logic(frame);
    EXPECT_EQ(f.app->engine->transport.position, 30000);
    EXPECT_TRUE(f.app->engine->transport.recording);

    f.player_state->position = 48000;
    // Only the fake player's state changes, as when it reaches its stop point. The app learns of
    // it in the next frame.
    f.player_state->playing = false;
    f.player_state->speed = 500;
    frame.time = 0.1;
    f.app->logic(frame);
    EXPECT_EQ(f.app->engine->transport.position, 48000);
    EXPECT_FALSE(f.app->engine->transport.playing);
    EXPECT_FALSE(f.app->engine->transport.recording);
    EXPECT_EQ(f.player_state->speed, 1000u);
    // The pass is finished once and its clips are trimmed once, since the selection 0 to 48000
    // made it a punch.
    EXPECT_EQ(f.recorder_state->finishes, 1);
    EXPECT_EQ(f.port->calls_of("edit.trim_to_fill_selection").size(), 1u);
}

}  // namespace
}  // namespace quorvane::gui
