// The per-frame logic: its order, meters, automation write-back, autosave and
// the transport-request queue, with a fake toolkit frame, player and clock.
#include <cmath>
#include <filesystem>
#include <map>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/shell/automation_keys.h"
#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"

namespace quorvane::gui {
namespace {

using testing::AppFixture;
using testing::FakeFrame;
using testing::ThemeGuard;
using J = json::Value;
using Kind = engine::TransportRequest::Kind;

// Runs the app's per-frame logic against a fake frame, player, recorder and clock, and checks what
// one call after another changes. A test sets the inputs by hand, such as the frame time, the
// pointer state or queued transport requests, calls the logic and reads back the app's fields or
// the fakes' logs. The meter ballistics are also tested directly, with a fall factor worked out
// from the frame length. Two rigs wrap the longer setups: one places the transport at a chosen
// sample, the other sets the clock to a chosen second. Last write positions, touched tracks and
// autosave times survive between calls, so call order is part of those tests.
float fall(float dt) { return static_cast<float>(std::pow(10.0, -26.0 * dt / 20.0)); }

TEST(FrameLogic, ASecondPassDoesNothing) {
    AppFixture f;
    FakeFrame frame;
    // Any work done on this pass would show: the request would leave the queue, the drain would
    // fail the test, or one of the optional fields would be filled.
    frame.pass = 1;
    f.app->engine->transport_requests.push_back({Kind::Play, 0});
    f.app->control_drain = [](QuorvaneApp&, FrameContext&) { FAIL() << "drained on a second pass"; };
    f.app->logic(frame);
    EXPECT_EQ(f.app->engine->transport_requests.size(), 1u);
    EXPECT_FALSE(f.app->fonts_installed);
    EXPECT_FALSE(f.app->applied_light);
    EXPECT_FALSE(f.app->last_input_time);
    EXPECT_TRUE(frame.repaint_after.empty());
    EXPECT_TRUE(f.player_state->log.empty());
}

TEST(FrameLogic, FontsThenDrawingOneFrameLater) {
    AppFixture f;
    FakeFrame frame;
    f.app->logic(frame);
    EXPECT_EQ(frame.font_handovers, 1);
    // The handover asks for a repaint because the fonts count as ready only from the next call on.
    // Without it an idle window might not get that second frame.
    EXPECT_EQ(frame.repaints, 1);
    EXPECT_TRUE(f.app->fonts_installed);
    EXPECT_FALSE(f.app->fonts_ready);
    f.app->logic(frame);
    EXPECT_TRUE(f.app->fonts_ready);
    f.app->logic(frame);
    EXPECT_EQ(frame.font_handovers, 1);
}

TEST(FrameLogic, ThemeAppliedWhenTheWantedPaletteChanges) {
    ThemeGuard guard;
    AppFixture f;
    FakeFrame frame;
    f.app->ui_state.theme = ThemeMode::System;
    frame.system = std::nullopt;  // unknown counts as dark
    f.app->logic(frame);
    EXPECT_EQ(frame.themes, std::vector<bool>{false});
    f.app->logic(frame);
    // The wanted palette is the same as the applied one, so it is not installed again.
    EXPECT_EQ(frame.themes.size(), 1u);
    frame.system = true;
    f.app->logic(frame);
    EXPECT_EQ(frame.themes, (std::vector<bool>{false, true}));
    f.app->ui_state.theme = ThemeMode::Dark;
    f.app->logic(frame);
    EXPECT_EQ(frame.themes.back(), false);
    // Someone else installed the other palette: it is put back.
    theme::LIGHT_THEME = true;
    // The setting has not changed, so comparing it with the last applied value would miss this.
    // The installed palette is checked as well, which adds a second dark entry at the end.
    f.app->logic(frame);
    EXPECT_EQ(frame.themes, (std::vector<bool>{false, true, false, false}));
    EXPECT_EQ(f.app->applied_light, false);
}

TEST(FrameLogic, FrameTimeFirstFrameAndStall) {
    AppFixture f;
    FakeFrame frame;
    frame.time = 5.0;
    f.app->logic(frame);
    // There is no earlier time to measure from, so the first frame counts as 1/60 s. The figure is
    // a running mean that keeps nine tenths of the old value and adds a tenth of the new: 0 × 0.9
    // + 16.67 × 0.1 = 1.667.
    EXPECT_FLOAT_EQ(f.app->frame_ms, 1000.0f / 60.0f * 0.1f);
    frame.time = 7.0;  // a 2-second stall counts as 0.25 s
    f.app->logic(frame);
    // 1.667 × 0.9 + 250 × 0.1 = 26.5. Uncapped, the two seconds would have added 200.
    EXPECT_FLOAT_EQ(f.app->frame_ms, 1000.0f / 60.0f * 0.1f * 0.9f + 25.0f);
    const float before = f.app->frame_ms;
    frame.time = 6.0;  // time going backwards counts as 0
    f.app->logic(frame);
    // No time passed, so nothing is added and 26.5 drops to 23.85. The stored time still moves
    // back to 6.0, so the next frame is measured from there.
    EXPECT_FLOAT_EQ(f.app->frame_ms, before * 0.9f);
    EXPECT_EQ(f.app->last_input_time, 6.0);
}

TEST(MeterBallistics, ClosedForms) {
    // 0.5 with silent input falls 26 dB in one second of 1/60 s frames.
    MeterDisplay m;
    m.level = {0.5f, 0.5f};
    const float dt = 1.0f / 60.0f;
    // The factor is applied once a frame, and sixty factors of 1/60 s multiply to the factor of
    // one second, about 0.0501. So 0.5 ends near 0.025 whatever the frame rate.
    for (int i = 0; i < 60; ++i) meter_live(m, 0.0f, 0.0f, 0.0f, fall(dt), dt);
    const float want = 0.5f * static_cast<float>(std::pow(10.0, -26.0 / 20.0));
    EXPECT_NEAR(m.level[0], want, want * 1e-4);
    EXPECT_NEAR(m.level[1], want, want * 1e-4);
    // A factor alone would never reach zero, so a level under 1e-5 is set to it. From 0.025 that
    // takes about 68 dB, or 157 frames, well within the 600 allowed.
    for (int i = 0; i < 600 && m.level[0] > 0.0f; ++i) {
        EXPECT_GE(m.level[0], 1e-5f);
        meter_live(m, 0.0f, 0.0f, 0.0f, fall(dt), dt);
    }
    EXPECT_EQ(m.level[0], 0.0f);

    struct Clip {
        float x;
        bool latched;
    };
    // The sample goes to the second channel only: either channel can set the one flag, and it
    // takes full scale, 1.0, to do so.
    for (const auto& c : {Clip{1.0f, true}, Clip{0.9999f, false}, Clip{1.5f, true}}) {
        MeterDisplay d;
        meter_live(d, 0.0f, c.x, 0.0f, fall(dt), dt);
        EXPECT_EQ(d.clip, c.latched) << c.x;
        meter_live(d, 0.0f, 0.0f, 0.0f, fall(dt), dt);
        EXPECT_EQ(d.clip, c.latched) << c.x;  // a latch, not a level
    }
}

TEST(MeterBallistics, PeaksHeldTwoSecondsThenFollowTheLevel) {
    const float dt = 0.1f;
    MeterDisplay m;
    meter_live(m, 0.8f, 0.6f, 0.0f, fall(dt), dt);
    EXPECT_EQ(m.peak, (std::array<float, 2>{0.8f, 0.6f}));
    for (int i = 0; i < 18; ++i) meter_live(m, 0.0f, 0.0f, 0.0f, fall(dt), dt);
    EXPECT_EQ(m.peak, (std::array<float, 2>{0.8f, 0.6f}));  // 1.9 s after the peak
    // Two frames step past the two-second mark instead of landing on it, where the rounding of
    // summed 0.1f steps would decide the result.
    for (int i = 0; i < 2; ++i) meter_live(m, 0.0f, 0.0f, 0.0f, fall(dt), dt);
    // Once the hold is over the peak drops straight to the level, which has been falling all
    // along, and does not fall at a rate of its own.
    EXPECT_EQ(m.peak, m.level);
    EXPECT_LT(m.peak[0], 0.8f);

    // Without new values the same hold applies.
    MeterDisplay d;
    d.level = {0.4f, 0.4f};
    d.peak = {0.9f, 0.9f};
    // The hold starts from a fresh meter's age of zero: 19 frames make 1.9 s, and two more make
    // 2.1 s.
    for (int i = 0; i < 19; ++i) meter_decay(d, fall(dt), dt);
    EXPECT_EQ(d.peak[0], 0.9f);
    for (int i = 0; i < 2; ++i) meter_decay(d, fall(dt), dt);
    EXPECT_EQ(d.peak, d.level);
}

TEST(MeterBallistics, GainReduction) {
    const float dt = 0.1f;
    const float w = fall(dt);
    MeterDisplay m;
    meter_live(m, 0.0f, 0.0f, 6.0f, w, dt);
    EXPECT_EQ(m.reduction, 6.0f);
    // A rise is taken at once, a drop is not. The old 6 falls to 6 × 0.741 = 4.45, which is still
    // above the new 2, so the falling value wins.
    meter_live(m, 0.0f, 0.0f, 2.0f, w, dt);
    EXPECT_FLOAT_EQ(m.reduction, 6.0f * w);
    MeterDisplay master;
    master.reduction = 4.0f;
    // The master step takes no reduction argument, so an old value can only fall: 4 becomes about
    // 2.97.
    meter_live_master(master, 0.0f, 0.0f, w, dt);
    EXPECT_FLOAT_EQ(master.reduction, 4.0f * w);
    // A negative reduction is brought to zero, not scaled towards it.
    master.reduction = -1.0f;
    meter_decay(master, w, dt);
    EXPECT_EQ(master.reduction, 0.0f);
}

TEST(FrameLogic, MetersCopiedAtTheWindowsRate) {
    struct Case {
        MainWindow window;
        int copies;
    };
    for (const auto& c : {Case{MainWindow::Mix, 3}, Case{MainWindow::Edit, 1}}) {
        AppFixture f;
        FakeFrame frame;
        const model::TrackId t{9};
        f.app->ui_state.window = c.window;
        f.player_state->meters.tracks[t] = {{0.5f, 0.25f}, 3.0f, {}};
        // The 9 is there to be ignored: the master's reduction has to stay at zero.
        f.player_state->meters.main = {{0.75f, 0.75f}, 9.0f, {}};
        for (const double time : {0.0, 0.02, 0.04}) {
            frame.time = time;
            f.app->logic(frame);
        }
        // The frames are 20 ms apart. The Mix window copies at all three, while in the Edit window
        // even the 40 ms from the first frame to the third are too short for a second copy.
        EXPECT_EQ(f.player_state->meter_copies, c.copies);
        ASSERT_TRUE(f.app->meters.tracks.contains(t));
        // Peaks are still held, so they equal the copied values. The reduction has lost one 20 ms
        // step, 3 × 0.942 = 2.83, and does so even in the Edit case, where the last frame made no
        // copy.
        EXPECT_EQ(f.app->meters.tracks[t].peak, (std::array<float, 2>{0.5f, 0.25f}));
        // Stopped, the decay follows the live step in the same frame.
        EXPECT_FLOAT_EQ(f.app->meters.tracks[t].reduction, 3.0f * fall(0.02f));
        EXPECT_EQ(f.app->meters.master.peak, (std::array<float, 2>{0.75f, 0.75f}));
        EXPECT_EQ(f.app->meters.master.reduction, 0.0f);  // the main output reports none
    }
}

TEST(FrameLogic, MetersDecayWhileStoppedUnlessTheInputIsMetering) {
    AppFixture f(false);
    FakeFrame frame;
    const model::TrackId t{9};
    f.app->meters.tracks[t].level = {0.5f, 0.5f};
    f.app->logic(frame);
    EXPECT_LT(f.app->meters.tracks[t].level[0], 0.5f);

    AppFixture g;
    g.add_track(true);
    // An armed track with its input open keeps the meters live although the transport is stopped,
    // so the decay for stopped playback is left out.
    g.app->ensure_input();
    g.app->meters.tracks[t].level = {0.5f, 0.5f};
    g.app->logic(frame);  // the live step sees no entry for t; nothing decays it
    EXPECT_EQ(g.app->meters.tracks[t].level[0], 0.5f);
}

TEST(FrameLogic, EditorEditsWrittenPerParameter) {
    AppFixture f;
    FakeFrame frame;
    f.app->logic(frame);
    // The first frame asks for a repaint when it hands over the fonts. The count starts again
    // here, so that only the edits can raise it.
    frame.repaints = 0;
    f.app->logic(frame);
    EXPECT_EQ(frame.repaints, 0);
    f.player_state->changes = {{"gain", model::TrackId{3}, 2, 0.5f},
                               {"cutoff", model::TrackId{3}, kInstrumentSlot, 0.1f},
                               {"mix", model::TrackId{4}, 0, std::nanf("")}};
    f.app->logic(frame);
    EXPECT_EQ(frame.repaints, 1) << "an edit that lands is drawn at once, the window has no input";
    const auto calls = f.port->calls_of("mix.insert_param");
    // Three changes give two commands: the one for the instrument slot is not written as an insert
    // parameter.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].params, J::parse(R"({"track": 3, "slot": 2, "param": "gain", "value": 0.5})"));
    // The key names track, slot and parameter, so a run of changes to one parameter can merge into
    // one undo step while another parameter starts its own.
    EXPECT_EQ(calls[0].key, "param:3:2:gain");
    // JSON has no way to write NaN, so that value goes out as null.
    EXPECT_EQ(calls[1].params, J::parse(R"({"track": 4, "slot": 0, "param": "mix", "value": null})"));
    EXPECT_EQ(calls[1].key, "param:4:0:mix");
    EXPECT_EQ(f.app->ui_state.status, "");
}

// An undo or a redo of an editor's edit, or a command from elsewhere,
// reaches the processor's editor with the value the session holds now; the
// values the editor reported itself are not sent back to it, and processors
// without an editor hear nothing.
TEST(FrameLogic, EditorsHearTheValuesThatChangeElsewhere) {
    AppFixture f;
    FakeFrame frame;
    const auto t = f.add_track();
    const auto other = f.add_track();
    // Both tracks get the same processor in the same slot. The second never gets an editor and
    // serves as the control.
    for (const auto track : {t, other})
        ASSERT_TRUE(f.app->run("mix.insert", J{{"track", track.value}, {"slot", 1}, {"plugin", "expander_gate"}}));
    const auto info = engine::find_processor(f.app->engine->services, "expander_gate");
    ASSERT_TRUE(info && info->params.size() >= 2);
    const dsp::ParamInfo& p = info->params[0];
    const std::string id(p.id), second(info->params[1].id);
    const float mid = p.min + (p.max - p.min) * 0.25f, high = p.max;
    // Undo and redo are told apart by value below, so a test value equal to the default would
    // prove nothing.
    ASSERT_TRUE(mid != p.default_value && high != p.default_value);
    f.app->logic(frame);
    f.player_state->editors[{t.value, 1}] = true;
    // Reading the log also empties it, so each check sees just the messages since the one before.
    const auto told = [&] { return std::exchange(f.player_state->editor_log, {}); };
    const auto param = [&](const std::string& name, float v) {
        return fmt::format("param {} 1 {} {}", t.value, name, std::to_string(v));
    };

    // A drag in the editor, over two frames: one undo step, nothing echoed.
    f.player_state->gesture = true;
    f.player_state->changes = {{id, t, 1, mid}};
    f.app->logic(frame);
    f.player_state->changes = {{id, t, 1, high}};
    f.app->logic(frame);
    f.player_state->gesture = false;
    // The gesture is over only once a frame has seen the flag down; until then both changes belong
    // to the same undo step.
    f.app->logic(frame);
    EXPECT_EQ(f.app->engine->session().track(t)->mixer.inserts[1]->params->at(id), high);
    EXPECT_EQ(told(), std::vector<std::string>{});

    ASSERT_TRUE(f.app->run("edit.undo", J::object()));
    f.app->logic(frame);
    // The undo goes from the maximum straight to the default. A message with the quarter-way value
    // would mean that the drag had become two steps.
    EXPECT_EQ(told(), std::vector<std::string>{param(id, p.default_value)});
    ASSERT_TRUE(f.app->run("edit.redo", J::object()));
    f.app->logic(frame);
    EXPECT_EQ(told(), std::vector<std::string>{param(id, high)});

    // Commands from elsewhere: only the processor with an editor hears.
    ASSERT_TRUE(f.app->run("mix.insert_param", J{{"track", other.value}, {"slot", 1}, {"param", id}, {"value", mid}}));
    ASSERT_TRUE(f.app->run("mix.insert_param", J{{"track", t.value}, {"slot", 1}, {"param", id}, {"value", mid}}));
    f.app->logic(frame);
    // Both tracks were given the same value, so a single message shows that the track without an
    // editor was passed over.
    EXPECT_EQ(told(), std::vector<std::string>{param(id, mid)});

    // A value the session no longer stores is the parameter's default.
    f.track(t).mixer.inserts[1]->params.mut().erase(second);
    f.app->logic(frame);
    EXPECT_EQ(told(), std::vector<std::string>{param(second, info->params[1].default_value)});
}

TEST(FrameLogic, GesturesEndWhenThePointerIsReleased) {
    struct Case {
        bool held;
        bool keyboard;
        bool touched;
        bool gesture_kept;
        bool key_kept;
    };
    // A held pointer keeps the gesture and the merge key. Once it is up the gesture ends in each
    // case, but the key stays if the keyboard is in use or a track is still touched by automation.
    const Case cases[] = {
        {true, false, false, true, true},
        {false, false, false, false, false},
        {false, true, false, false, true},
        {false, false, true, false, true},
    };
    for (const auto& c : cases) {
        AppFixture f;
        FakeFrame frame;
        const auto t = f.add_track();
        // The command itself does not matter here; running it merged is a way to leave a merge key
        // open.
        ASSERT_TRUE(f.app->engine->execute_merged("session.inspect", J::object(), "fader"));
        f.app->edit_window.gesture = VolumeFaderDrag{t};
        if (c.touched) f.app->automation_touched.insert(t);
        f.app->engine->transport.playing = c.touched;  // touched tracks only live while playing
        // Engine and player have to agree. With the player stopped, the frame would stop the
        // transport and clear the touched tracks before the key could be kept.
        f.player_state->playing = c.touched;
        frame.held = c.held;
        frame.keyboard = c.keyboard;
        f.app->logic(frame);
        EXPECT_EQ(f.app->edit_window.gesture.has_value(), c.gesture_kept);
        EXPECT_EQ(f.app->engine->merge_key().has_value(), c.key_kept);
    }
}

TEST(FrameLogic, TransportRequests) {
    AppFixture f;
    FakeFrame frame;
    auto& e = f.session().edit;
    e.selection = {1000, 1000};
    // Queues the requests, runs one frame and returns the player calls of that frame alone. The
    // transport itself carries on from one call to the next, so each line below depends on those
    // above it.
    auto run = [&](std::initializer_list<engine::TransportRequest> requests) {
        f.player_state->log.clear();
        for (const auto& r : requests) f.app->engine->transport_requests.push_back(r);
        f.app->logic(frame);
        EXPECT_TRUE(f.app->engine->transport_requests.empty());
        return f.player_state->log;
    };
    EXPECT_EQ(run({{Kind::Play, 0}}), std::vector<std::string>{"play"});
    EXPECT_EQ(run({{Kind::Play, 0}}), std::vector<std::string>{});  // already playing
    EXPECT_EQ(run({{Kind::Toggle, 0}}), std::vector<std::string>{"stop"});
    EXPECT_EQ(run({{Kind::Toggle, 0}}), std::vector<std::string>{"play"});
    EXPECT_EQ(run({{Kind::Pause, 0}}), std::vector<std::string>{"stop"});
    // Nothing is logged, and the transport stays stopped: this request must not act as a play or a
    // stop.
    EXPECT_EQ(run({{Kind::AllNotesOff, 0}}), std::vector<std::string>{});
    EXPECT_FALSE(f.app->engine->transport.playing);

    EXPECT_EQ(run({{Kind::HalfSpeed, 0}}), std::vector<std::string>{"play"});
    // Speed is counted in thousandths, so 500 is half. The stop below puts it back to 1000, or the
    // next plain play would run slow.
    EXPECT_EQ(f.player_state->speed, 500u);
    EXPECT_EQ(run({{Kind::HalfSpeed, 0}}), std::vector<std::string>{"play"});  // also while playing
    EXPECT_EQ(run({{Kind::Stop, 0}}), std::vector<std::string>{"stop"});
    EXPECT_EQ(f.player_state->speed, 1000u);

    EXPECT_EQ(run({{Kind::PlaySelection, 0}, {Kind::Locate, 400}}), (std::vector<std::string>{"play", "locate 400"}));
    // The selection is empty, from 1000 to 1000, and is stretched to one sample, so the stop point
    // is 1001. The locate queued behind it moves the position and leaves the stop point alone.
    EXPECT_EQ(f.player_state->stop_at, 1001);
    EXPECT_EQ(f.app->engine->transport.position, 400);
    EXPECT_EQ(run({{Kind::Stop, 0}}), std::vector<std::string>{"stop"});

    // Record arms, and a second record request ends the pass.
    const auto t = f.add_track(true);
    // Set before the pass begins, because the second record request collects these takes; one take
    // gives the count of 1 in the status line.
    f.recorder_state->result.takes = {{t, "t.wav", nullptr}};
    run({{Kind::Record, 0}});
    EXPECT_TRUE(f.app->engine->transport.recording);
    run({{Kind::Record, 0}});
    EXPECT_FALSE(f.app->engine->transport.recording);
    EXPECT_EQ(f.app->ui_state.status, "Recorded 1 clip(s)");

    // A new session resets the transport.
    f.app->punch_range = time::Range{1, 2};
    // The frame below carries no request: the replaced session is enough to bring on the reset.
    f.app->engine->replace_session(model::Session::make("Next", 48000));
    // The closed recorder's input is detached from the player.
    EXPECT_EQ(run({}), (std::vector<std::string>{"stop", "record off", "locate 0", "input"}));
    EXPECT_FALSE(f.app->punch_range);
    EXPECT_FALSE(f.app->recorder);
}

TEST(FrameLogic, NewSnapshotsGoToThePlayer) {
    AppFixture f;
    FakeFrame frame;
    f.app->logic(frame);
    EXPECT_EQ(f.player_state->updates, 1);
    EXPECT_EQ(f.app->last_revision, f.app->engine->revision());
    // The revision is the same as the last one sent, so the player is not handed the snapshot
    // again.
    f.app->logic(frame);
    EXPECT_EQ(f.player_state->updates, 1);
    // The revision decides, not what changed: even a text that has no effect on playback sends a
    // new snapshot.
    f.session().comments = "changed";
    f.app->logic(frame);
    EXPECT_EQ(f.player_state->updates, 2);
}

// Holds one track for each automation mode and starts playback in the constructor, so the first
// frame_at call is already a playing frame. Its tests share one pattern: move the position, run a
// frame, compare the tracks written.
struct AutomationRig {
    explicit AutomationRig(std::uint32_t rate = 48000) : f(true, rate) {
        write = f.add_track();
        touch = f.add_track();
        latch = f.add_track();
        read = f.add_track();
        f.track(write).mixer.automation_mode = model::AutomationMode::Write;
        // A value other than the default, so that the written point can be recognised by it.
        f.track(write).mixer.volume_db = -6.0f;
        f.track(touch).mixer.automation_mode = model::AutomationMode::Touch;
        f.track(latch).mixer.automation_mode = model::AutomationMode::Latch;
        f.track(read).mixer.automation_mode = model::AutomationMode::Read;
        f.app->play_from_selection();
    }
    // One frame at transport position `p`; answers the tracks written at `p`.
    // The other points may only be anchors: one sample before a track's
    // first point, or one after the last point it was written at.
    std::vector<std::uint64_t> frame_at(std::int64_t p) {
        // Cleared for each frame, so a test that reads the calls afterwards sees those of the last
        // frame only.
        f.port->calls.clear();
        f.player_state->position = p;
        f.app->logic(frame);
        std::vector<std::uint64_t> out;
        for (const auto& c : f.port->calls_of("automation.set_point")) {
            EXPECT_EQ(c.key, "automation_pass");
            EXPECT_EQ(c.params["param"], "volume");
            const auto track = c.params["track"].get<std::uint64_t>();
            const auto at = c.params["at"].get<std::int64_t>();
            if (at == p) {
                out.push_back(track);
                // Kept across frames, because a closing anchor is judged against the position
                // where its track was last written.
                written[track] = p;
                continue;
            }
            // For a frame at 960 after a write at 0, an extra point at 959 or at 1 passes; one
            // anywhere else fails the test.
            const auto last = written.find(track);
            EXPECT_TRUE(at == p - 1 || (last != written.end() && at == last->second + 1)) << track << " at " << at;
        }
        return out;
    }
    std::map<std::uint64_t, std::int64_t> written;

    AppFixture f;
    FakeFrame frame;
    model::TrackId write, touch, latch, read;
};

TEST(Automation, SpacedByTwentyMillisecondsOfMovement) {
    using V = std::vector<std::uint64_t>;
    // 11025 × 0.02 is 220.5, so the half sample shows which way the spacing is cut.
    AutomationRig r(11025);  // 220 samples: truncated, not rounded
    EXPECT_EQ(r.frame_at(0), V{r.write.value});  // the first playing frame writes at once
    EXPECT_EQ(r.frame_at(219), V{});
    EXPECT_EQ(r.frame_at(220), V{r.write.value});
    // A frame that writes nothing does not move the reference point. The next two distances are
    // still measured from 220, and backwards counts the same as forwards.
    EXPECT_EQ(r.frame_at(300), V{});
    EXPECT_EQ(r.frame_at(1), V{});               // 219 back
    EXPECT_EQ(r.frame_at(0), V{r.write.value});  // 220 back: a locate writes at once
    const auto sent = r.f.port->calls_of("automation.set_point");
    EXPECT_EQ(sent.at(0).params["value"], -6.0);

    AutomationRig q;  // 48 kHz: 960 samples
    // The first write does not depend on where playback starts. From there 48000 × 0.02 = 960
    // samples are needed, and exactly that many are enough.
    EXPECT_EQ(q.frame_at(96000), V{q.write.value});
    EXPECT_EQ(q.frame_at(96000 - 959), V{});
    EXPECT_EQ(q.frame_at(96000 - 960), V{q.write.value});
}

TEST(Automation, TouchStopsOnReleaseLatchAtStop) {
    using V = std::vector<std::uint64_t>;
    AutomationRig r;
    r.frame.held = true;
    r.f.app->edit_window.gesture = VolumeFaderDrag{r.touch};
    // The frames in this test are at least 960 samples apart, so spacing never holds back a write
    // and a missing track is due to its mode.
    EXPECT_EQ(r.frame_at(0), (V{r.write.value, r.touch.value}));
    r.f.app->edit_window.gesture = VolumeFaderDrag{r.latch};
    // The drag has moved to another fader. The Touch track drops out at once because nothing holds
    // it any more, and the Latch track starts writing.
    EXPECT_EQ(r.frame_at(960), (V{r.write.value, r.latch.value}));
    r.f.app->edit_window.gesture = VolumeFaderDrag{r.read};
    EXPECT_EQ(r.frame_at(1920), (V{r.write.value, r.latch.value}));  // Read never writes
    r.frame.held = false;
    // The engine has no handler for the points yet; stand in for the pass's key.
    ASSERT_TRUE(r.f.app->engine->execute_merged("session.inspect", J::object(), "automation_pass"));
    EXPECT_EQ(r.frame_at(2880), (V{r.write.value, r.latch.value}));  // Touch released, Latch goes on
    EXPECT_EQ(r.f.app->engine->merge_key(), "automation_pass");      // kept while tracks are touched
    EXPECT_EQ(r.f.app->automation_touched.size(), 3u);

    // The transport stops: the pass ends and its undo step closes.
    r.f.player_state->playing = false;
    // The player has stopped on its own, and the app finds out in this frame; everything checked
    // below is cleared by that one call.
    r.frame_at(3000);
    EXPECT_FALSE(r.f.app->engine->transport.playing);
    EXPECT_TRUE(r.f.app->automation_touched.empty());
    EXPECT_FALSE(r.f.app->last_automation_pos);
    EXPECT_FALSE(r.f.app->engine->merge_key());
    r.f.app->play_from_selection();
    EXPECT_EQ(r.frame_at(4000), V{r.write.value});  // Latch starts untouched again
}

TEST(Automation, AFadersKeyIsThePassesWhileItsTrackWrites) {
    AutomationRig r;
    const auto fader = [&](model::TrackId t) { return fmt::format("fader:{}", t.value); };
    // With the pass's key, moving a fader and the points written for it fall into one undo step.
    // Touch and Latch tracks get it before anyone has touched them.
    for (const auto t : {r.write, r.touch, r.latch}) EXPECT_EQ(fader_merge_key(*r.f.app->engine, t), "automation_pass");
    EXPECT_EQ(fader_merge_key(*r.f.app->engine, r.read), fader(r.read));
    r.f.player_state->playing = false;
    // The key follows the engine's transport, so a frame has to run before the player's stop has
    // an effect on it.
    r.frame_at(100);
    for (const auto t : {r.write, r.touch, r.latch, r.read}) EXPECT_EQ(fader_merge_key(*r.f.app->engine, t), fader(t));
}

// Gives each test a folder of its own and a clock set by hand in whole seconds. The clock function
// keeps the rig's address, so the rig must not be moved.
struct AutosaveRig {
    AutosaveRig() {
        dir = std::filesystem::temp_directory_path() /
              ("quorvane-autosave-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted earlier run may have left under the same name.
        std::filesystem::remove_all(dir);
        f.app->autosave.folder = dir;
        f.app->now = [this] { return std::chrono::steady_clock::time_point(std::chrono::seconds(clock)); };
    }
    ~AutosaveRig() { std::filesystem::remove_all(dir); }
    bool saved_after(std::int64_t seconds) {
        clock = seconds;
        // The folder goes before the frame runs, so a file found afterwards was written by this
        // very frame. It also means that autosave has to create the folder itself.
        std::filesystem::remove_all(dir);
        f.app->logic(frame);
        return std::filesystem::exists(dir / "Song" / "Song.swexel");
    }

    AppFixture f;
    FakeFrame frame;
    std::filesystem::path dir;
    std::int64_t clock = 1000;
};

TEST(Autosave, ClockDirtyAndRecordingRules) {
    AutosaveRig r;
    r.f.session().comments = "edited";
    ASSERT_TRUE(r.f.app->engine->is_dirty());
    EXPECT_FALSE(r.saved_after(1000));  // the first check starts the clock
    EXPECT_EQ(r.f.app->autosave.last, std::chrono::steady_clock::time_point(std::chrono::seconds(1000)));
    // 119 s have passed since the first check, one short of the interval.
    EXPECT_FALSE(r.saved_after(1119));
    r.f.app->engine->transport.recording = true;
    // The copy is due at 120 s but waits for the recording to end. The clock is not moved by this,
    // which is why the copy is made one second later and not a full interval later.
    EXPECT_FALSE(r.saved_after(1120));
    r.f.app->engine->transport.recording = false;
    EXPECT_TRUE(r.saved_after(1121));
    // The session stays unsaved, and plug-in states were captured first.
    EXPECT_TRUE(r.f.app->engine->is_dirty());
    EXPECT_FALSE(r.f.app->engine->path);
    EXPECT_EQ(r.f.player_state->log.front(), "capture");
    EXPECT_FALSE(r.saved_after(1200));
    // Counted from the copy at 1121: 1200 was 79 s later, 1241 is exactly 120.
    EXPECT_TRUE(r.saved_after(1241));

    // With nothing unsaved no copy is made, however long ago the last one was.
    r.f.app->engine->mark_saved();
    EXPECT_FALSE(r.saved_after(2000));
}

TEST(Autosave, AFailureStillMovesTheClock) {
    AutosaveRig r;
    r.f.session().comments = "edited";
    // Starts the autosave clock at 0, so that 200 below is past the interval.
    r.saved_after(0);
    // A file where the folder should be: the write fails.
    std::filesystem::create_directories(r.dir);
    { std::ofstream(r.dir / "Song") << "x"; }
    // The clock is set directly here, since saved_after would delete the file that blocks the
    // write.
    r.clock = 200;
    r.f.app->logic(r.frame);
    EXPECT_EQ(r.f.app->autosave.last, std::chrono::steady_clock::time_point(std::chrono::seconds(200)));
    EXPECT_TRUE(std::filesystem::is_regular_file(r.dir / "Song"));
    // The user is told that copies stopped, once; every attempt is logged.
    EXPECT_TRUE(r.f.app->ui_state.status.starts_with("Autosave failed: ")) << r.f.app->ui_state.status;
    r.f.app->ui_state.status.clear();
    // 120 s after the failed attempt, so a second one is made and fails too. The status line stays
    // empty because the failure has already been told.
    r.clock = 320;
    r.f.app->logic(r.frame);
    EXPECT_EQ(r.f.app->autosave.last, std::chrono::steady_clock::time_point(std::chrono::seconds(320)));
    EXPECT_EQ(r.f.app->ui_state.status, "");
    // The next attempt waits the full interval again.
    std::filesystem::remove(r.dir / "Song");
    // 119 s after the attempt at 320. The obstacle is gone, but that alone does not bring the next
    // try forward.
    r.clock = 439;
    r.f.app->logic(r.frame);
    EXPECT_FALSE(std::filesystem::exists(r.dir / "Song" / "Song.swexel"));
    // The success also clears the failing flag, which is what lets the failure at 560, again 120 s
    // on, reach the status line.
    EXPECT_TRUE(r.saved_after(440));
    EXPECT_FALSE(r.f.app->autosave.failing);
    // A failure after copies worked again is told again.
    std::filesystem::remove_all(r.dir / "Song");
    { std::ofstream(r.dir / "Song") << "x"; }
    r.clock = 560;
    r.f.app->logic(r.frame);
    EXPECT_TRUE(r.f.app->ui_state.status.starts_with("Autosave failed: ")) << r.f.app->ui_state.status;
}

TEST(FrameLogic, InputOpenedForArmedOrMonitoredTracks) {
    AppFixture f;
    FakeFrame frame;
    const auto t = f.add_track();
    f.app->logic(frame);
    EXPECT_EQ(f.opens, 0);
    // Monitoring alone is enough to open the input; the track is not armed.
    f.track(t).mixer.input_monitor = true;
    f.open_error = "busy";
    f.app->logic(frame);
    f.app->logic(frame);
    EXPECT_EQ(f.opens, 1);  // a failure is not retried
    EXPECT_EQ(f.app->ui_state.status, "No audio input: busy");
    // The session is replaced by itself: the tracks stay as they are, so it is the reset that lets
    // the input be tried again.
    f.app->engine->replace_session(f.app->engine->session());
    f.open_error.reset();
    f.app->logic(frame);  // the reset allows another attempt
    EXPECT_EQ(f.opens, 2);
    EXPECT_TRUE(f.app->recorder);
}

TEST(FrameLogic, RepaintTimerAndControlSteps) {
    AppFixture f;
    FakeFrame frame;
    frame.predicted = 0.004;
    std::vector<std::string> order;
    // The drain queues a play and the screenshot step finds the transport running, so requests are
    // carried out between the two within one frame.
    f.app->control_drain = [&](QuorvaneApp& app, FrameContext&) {
        order.push_back("drain");
        app.engine->transport_requests.push_back({Kind::Play, 0});
    };
    f.app->collect_screenshots = [&](QuorvaneApp& app, FrameContext&) {
        order.push_back(app.engine->transport.playing ? "shots after play" : "shots");
    };
    f.app->logic(frame);
    EXPECT_EQ(order, (std::vector<std::string>{"drain", "shots after play"}));
    EXPECT_TRUE(frame.repaint_after.empty()) << "nothing changes by itself: the loop waits for input";
    f.player_state->editor_open = true;
    f.app->logic(frame);
    ASSERT_EQ(frame.repaint_after.size(), 1u);
    // The predicted frame time is added to the wait: 0.030 + 0.004.
    EXPECT_DOUBLE_EQ(frame.repaint_after[0], 0.034);
    // Closed again, or its shorter wait would win over the one-second timer checked next.
    f.player_state->editor_open = false;
    f.app->ui_state.show_system_usage = true;
    f.app->logic(frame);
    ASSERT_EQ(frame.repaint_after.size(), 2u);
    EXPECT_DOUBLE_EQ(frame.repaint_after[1], 1.004) << "a window of changing figures";
}

TEST(FrameLogic, AnUnsavedSessionWakesTheLoopWhenItsAutosaveIsDue) {
    AppFixture f;
    FakeFrame frame;
    frame.predicted = 0.0;
    auto t = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    f.app->now = [&] { return t; };
    f.app->autosave.folder = std::filesystem::temp_directory_path() / "quorvane-never-written";
    // The autosave clock starts at this first check although there is nothing to save yet, and the
    // wait below is counted from here.
    f.app->logic(frame);
    EXPECT_TRUE(frame.repaint_after.empty()) << "a saved session has nothing to autosave";
    // Taken before the rename, because the undo step has to hold the old state.
    auto before = f.app->engine->snapshot();
    f.app->engine->session_mut().name = "Changed";
    f.app->engine->push_undo("Rename", before);
    t += std::chrono::seconds(20);
    f.app->logic(frame);
    ASSERT_EQ(frame.repaint_after.size(), 1u);
    // 20 of the 120 s have gone, so 100 are left; the predicted frame time was set to zero and
    // adds nothing.
    EXPECT_NEAR(frame.repaint_after[0], 100.0, 1e-9) << "120 s after the clock started";
}

}  // namespace
}  // namespace quorvane::gui
