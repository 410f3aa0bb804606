// The GUI's player and recorder seams over the playback library: the silent
// clock on a machine without an output device, and recording through the
// program's own wiring on the fake device.
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/application.h"
#include "app/live_player.h"
#include "audio-io/decode.h"
#include "engine/demo.h"
#include "log/log.h"
#include "model/session.h"
#include "playback/device.h"
#include "support/temp_dir.h"
#include "support/patience.h"

namespace quorvane::app {
namespace {

// NullDevice has no callbacks for the test to run, so time passes by itself here and each wait is
// a poll with a deadline.
TEST(LivePlayer, SilentClockPlaysStopsAndReports) {
    auto session = std::make_shared<const model::Session>(engine::demo::cached_demo_session());
    auto player = open_player(session, std::make_unique<playback::NullDevice>());
    EXPECT_EQ(player->device_name(), "No audio device (silent)");
    EXPECT_FALSE(player->any_editor_open());

    // The speed reads back as set. 1000 goes in again before play, so the waits below do not run
    // at 500.
    player->set_speed(500);
    EXPECT_EQ(player->speed(), 500u);
    player->set_speed(1000);
    player->play(4800, std::nullopt, std::nullopt);
    EXPECT_TRUE(player->playing());
    // The clock moves the shared position on from where play started.
    const auto until = std::chrono::steady_clock::now() + test::kPatience;
    // The loop ends on movement or on the deadline, and the expectation after it tells the two
    // apart, so a clock that stands still fails the test instead of hanging it.
    while (player->position() <= 4800 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(player->position(), 4800);

    gui::MeterSnapshot meters;
    meters.tracks[model::TrackId{999999}] = {};  // a track the player does not know goes
    // The snapshot goes in holding just the foreign id, so copy_meters has to do both halves:
    // erase that entry and add one for each track of the session.
    player->copy_meters(meters);
    EXPECT_FALSE(meters.tracks.contains(model::TrackId{999999}));
    for (const auto& track : session->tracks) EXPECT_TRUE(meters.tracks.contains(track->id));

    player->stop();
    const auto stop_until = std::chrono::steady_clock::now() + test::kPatience;
    // Playing may stay true for a while after stop() returns, so this polls too. The position is
    // set after the wait, when a running clock can no longer move it off 0.
    while (player->playing() && std::chrono::steady_clock::now() < stop_until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(player->playing());
    player->set_position(0);
    EXPECT_EQ(player->position(), 0);
    EXPECT_TRUE(player->idle().empty());
}

// The program's creation step with both streams on one fake device, whose
// callbacks the test runs itself.
struct Recording {
    // Both seams are handed copies of the device member, yet the test drives the member itself.
    // This works because copies of a FakeDevice share one state, so run_output and run_input reach
    // the streams opened through the copies. The lambdas capture this, so a Recording has to stay
    // where it was built.
    explicit Recording(playback::FakeDevice::Setup setup) : device(std::move(setup)) {
        StartValues start;
        start.engine = std::make_unique<engine::Engine>(model::Session::make("Song", 48000));
        start.settings_dir = dir.path();
        start.autosave_dir = dir.path() / "Autosave";
        CreateEnv env;
        env.open_player = [this](engine::Snapshot session) {
            return open_player(std::move(session), std::make_unique<playback::FakeDevice>(device));
        };
        env.open_recorder = [this] { return open_recorder(std::make_unique<playback::FakeDevice>(device)); };
        app = create_app(std::move(start), std::move(env), Seams{});
        auto made = gui().run("track.new", json::Value{{"format", "mono"}, {"name", "Vox"}});
        EXPECT_TRUE(made.has_value());
        // The command answers with JSON, and the new track's id is the first entry of its "tracks"
        // array. The later commands and vox() find the track by that id.
        track = model::TrackId{(*made)["tracks"][0].get<std::uint64_t>()};
        EXPECT_TRUE(gui().run("mix.record_arm", json::Value{{"tracks", {track.value}}, {"value", true}}).has_value());
        // What the frame logic does when the revision moved.
        if (gui().player) gui().player->update_session(gui().engine->snapshot());
    }
    gui::QuorvaneApp& gui() { return app->gui(); }
    const model::Track& vox() { return *gui().engine->session().track(track); }
    // Device buffers of 256 frames; the callbacks flag this thread as an audio thread.
    std::vector<float> output(std::size_t frames) {
        // 512 floats are 256 frames of two interleaved channels. The length rounds up to whole
        // buffers: 1024 frames take 4 callbacks and return 2048 floats, with frame n at 2n and 2n
        // + 1.
        std::vector<float> all, buf(512);
        for (std::size_t done = 0; done < frames; done += 256) {
            EXPECT_TRUE(device.run_output(buf));
            all.insert(all.end(), buf.begin(), buf.end());
        }
        // The callback ran on the test's own thread and left it flagged. Without this reset, what
        // the test logs next would take the audio thread's path.
        log::set_audio_thread(false);
        return all;
    }
    // The whole span goes in as one callback, whatever its length. With the mono setup one sample
    // is one frame.
    void input(std::span<const float> samples) {
        EXPECT_TRUE(device.run_input(samples));
        log::set_audio_thread(false);
    }

    // Members are destroyed in reverse order, so the app goes before the device it plays on and
    // before the folder that holds its settings and takes.
    test::TempDir dir{"app-rec"};
    playback::FakeDevice device;
    std::unique_ptr<App> app;
    model::TrackId track;
};

playback::FakeDevice::Setup mono_input() {
    playback::FakeDevice::Setup setup;
    // The rate equals that of the session made in Recording, so a take needs no rate conversion
    // and its samples can be compared one for one.
    setup.input_default = playback::StreamConfig{1, 48000, playback::SampleFormat::F32};
    return setup;
}

// One pass through the whole path: monitor while stopped, record in two input blocks, stop, read
// the take file back, then undo.
TEST(Recording, TheProgramRecordsATakeAsOneUndoStepAndMonitorsTheInput) {
    Recording r(mono_input());
    auto& app = r.gui();
    ASSERT_TRUE(app.player);
    app.ensure_input();
    ASSERT_TRUE(app.recorder) << app.ui_state.status;
    EXPECT_EQ(app.recorder->input_channels(), 1u);

    // Armed and stopped, the input reaches the output through the strip.
    std::vector<float> level(4800, 0.5f);
    // The input is queued before any output is asked for, so the 1024 frames pulled next have 4800
    // samples to draw on.
    r.input(level);
    const auto heard = r.output(1024);
    // Frame 900 lies in the fourth buffer (frames 768 to 1023). Its left sample is at index 1800
    // and its right one at 1801.
    EXPECT_GT(heard[2 * 900], 0.1f);
    EXPECT_EQ(heard[2 * 900], heard[2 * 900 + 1]) << "a centred mono track feeds both sides alike";

    app.arm_record();
    ASSERT_TRUE(app.engine->transport.recording) << app.ui_state.status;
    ASSERT_TRUE(app.engine->transport.playing);
    std::vector<float> sent(9600);
    // The small ramp restarts every 97 samples on top of a slow sine, so a lost, repeated or
    // shifted block breaks the equality check below. The peak stays under 0.35, far from full
    // scale.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = 0.25f * std::sin(0.01f * float(i)) + float(i % 97) * 1e-3f;
    r.input(std::span(sent).first(5000));
    (void)r.output(2048);
    // The remaining 4600 samples arrive after some playback. Both blocks have to join without a
    // gap into one clip of 9600, and the 4800 monitored earlier must not count.
    r.input(std::span(sent).subspan(5000));
    // Taken before the stop, because stopping is what adds the undo step.
    const std::size_t undo_before = app.engine->undo_entries().size();
    app.stop_play();
    EXPECT_EQ(app.ui_state.status, "Recorded 1 clip(s)");
    EXPECT_FALSE(app.engine->transport.recording);

    const auto& clips = r.vox().active()->clips;
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(clips[0].start, 0);
    EXPECT_EQ(clips[0].length, 9600);
    const auto* audio = clips[0].content.audio();
    ASSERT_NE(audio, nullptr);
    const model::Source* info = nullptr;
    for (const auto& src : *app.engine->session().sources)
        if (src.id == audio->source) info = &src;
    ASSERT_NE(info, nullptr);
    // An unsaved session records under the autosave folder.
    const std::filesystem::path take = info->path;
    EXPECT_EQ(take.parent_path(), r.dir.path() / "Autosave" / "Song" / "Audio Files");
    std::ifstream f(take, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    auto decoded = audio_io::decode(bytes, "wav");
    ASSERT_TRUE(decoded.has_value());
    // The floats are compared exactly, so the file has to keep the samples without rounding.
    EXPECT_EQ(decoded->second.channels.at(0), sent);

    ASSERT_EQ(app.engine->undo_entries().size(), undo_before + 1);
    EXPECT_EQ(app.engine->undo_history().back(), "Record");
    ASSERT_TRUE(app.run("edit.undo", json::Value::object()).has_value());
    EXPECT_TRUE(r.vox().active()->clips.empty());
}

// The setup drops just the input, so the same wiring has to refuse recording and still play.
TEST(Recording, WithoutAnInputDeviceTheShellSaysSoOnceAndPlaybackGoesOn) {
    playback::FakeDevice::Setup setup;
    setup.input = std::nullopt;
    Recording r(setup);
    auto& app = r.gui();
    app.ensure_input();
    EXPECT_FALSE(app.recorder);
    EXPECT_EQ(app.ui_state.status, "No audio input: no audio input device");
    // Arming replaces the status set by ensure_input. The refusal must also leave the transport
    // stopped, or the playback check below would prove nothing.
    app.arm_record();
    EXPECT_EQ(app.ui_state.status, "Cannot record: no audio input device");
    EXPECT_FALSE(app.engine->transport.recording);
    EXPECT_FALSE(app.engine->transport.playing);
    // The player still plays.
    app.play_from_selection();
    (void)r.output(2048);
    EXPECT_GT(app.player->position(), 0);
}

}  // namespace
}  // namespace quorvane::app
