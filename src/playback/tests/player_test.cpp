// The player and its audio-thread state, driven through the fake and null devices.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <fmt/format.h>

#include "log/log.h"
#include "mix/hosts.h"
#include "mix/offline.h"
#include "model/insert.h"
#include "support/log_capture.h"
#include "support/patience.h"
#include "playback/player.h"
#include "support/alloc_counter.h"
#include "busy_edits.h"

namespace quorvane::playback {
namespace {

constexpr model::SourceId kNoise{9001};
constexpr std::int64_t kFrames = 96000;

// One audio track playing loud stereo noise (peaks above 1, to see the clamp)
// from 0, into the given main output format.
SessionPtr noise_session(model::ChannelFormat out = model::ChannelFormat::Stereo,
                         model::ChannelFormat track = model::ChannelFormat::Stereo, std::uint32_t rate = 48000) {
    auto s = model::Session::make("t", rate);
    s.outputs.at(0).format = out;
    const auto id = s.add_track(model::TrackKind::Audio, track);
    audio_io::AudioBuffer b;
    b.sample_rate = rate;
    b.channels.assign(track.channels(), std::vector<float>(kFrames));
    std::uint32_t x = 777;
    for (auto& ch : b.channels) {
        for (float& v : ch) {
            x = x * 1664525u + 1013904223u;
            v = (static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f) * 2.6f;
        }
    }
    s.pool.insert(kNoise, model::SourceAudio::make_shared(std::move(b)));
    model::Clip c;
    c.id = model::ClipId{s.alloc_id()};
    c.length = kFrames;
    c.content = model::ClipContent::Audio{kNoise, 0};
    for (auto& t : s.tracks.mut_range())
        if (t->id == id) t.mut().active_mut()->clips.push_back(c);
    return std::make_shared<const model::Session>(std::move(s));
}

FakeDevice::Setup output(std::uint16_t channels, std::uint32_t rate, std::vector<ConfigRange> configs = {}) {
    FakeDevice::Setup s;
    s.output_configs = configs.empty() ? std::vector<ConfigRange>{{channels, rate, rate, SampleFormat::F32}}
                                       : std::move(configs);
    s.output_default = StreamConfig{channels, rate, SampleFormat::F32};
    return s;
}

// Runs device buffers of `frames` frames until `total` frames were played;
// the callback flags the test thread as an audio thread, so the flag is taken back.
std::vector<float> run(FakeDevice& dev, std::size_t channels, std::size_t total, std::size_t frames = 256) {
    std::vector<float> all;
    std::vector<float> buf(frames * channels);
    for (std::size_t done = 0; done < total; done += frames) {
        EXPECT_TRUE(dev.run_output(buf));
        log::set_audio_thread(false);
        all.insert(all.end(), buf.begin(), buf.end());
    }
    return all;
}

float clamp1(float v) { return std::clamp(v, -1.0f, 1.0f); }

TEST(Player, PlaysWhatTheOfflineRenderGivesClampedToOne) {
    const auto s = noise_session();
    FakeDevice dev(output(2, 48000));
    Player p(s, dev);
    EXPECT_FALSE(p.silent());
    EXPECT_EQ(p.name(), "Fake Out");
    EXPECT_EQ(p.sample_rate(), 48000u);
    EXPECT_EQ(p.channels(), 2u);
    EXPECT_EQ(run(dev, 2, 1024), std::vector<float>(2048, 0.0f));  // idle: silence
    p.play(100, std::nullopt, std::nullopt);
    const auto out = run(dev, 2, 8192, 300);
    const auto ref = mix::render_range(*s, 100, 100 + 8192, 512);
    bool clamped = false;
    for (std::size_t i = 0; i < 8192; ++i) {
        for (std::size_t c = 0; c < 2; ++c) {
            ASSERT_NEAR(out[2 * i + c], clamp1(ref[c][i]), 1e-6) << i;
            clamped |= std::fabs(ref[c][i]) > 1.0f;
        }
    }
    EXPECT_TRUE(clamped);
    EXPECT_EQ(p.shared()->position.load(), 100 + 8400);  // whole pieces rendered ahead
    EXPECT_TRUE(p.shared()->playing.load());
}

TEST(Player, LoopsSampleExactAndDropsShortLoops) {
    const auto s = noise_session();
    const auto ref = mix::render_range(*s, 0, 20000, 512);
    FakeDevice dev(output(2, 48000));
    Player p(s, dev);
    // Loop [1000, 1700): 700 frames; a stop position is ignored while looping.
    p.play(1000, 1200, std::pair<std::int64_t, std::int64_t>{1000, 1700});
    const auto out = run(dev, 2, 2100, 256);
    for (std::size_t i = 0; i < 2100; ++i) {
        ASSERT_NEAR(out[2 * i], clamp1(ref[0][1000 + i % 700]), 1e-6) << i;
    }
    // 64 frames is too short: plain playback, stop position honoured.
    p.play(1000, 1500, std::pair<std::int64_t, std::int64_t>{1000, 1064});
    const auto plain = run(dev, 2, 1024, 256);
    for (std::size_t i = 0; i < 1024; ++i) {
        const float want = i < 500 ? clamp1(ref[0][1000 + i]) : 0.0f;
        ASSERT_NEAR(plain[2 * i], want, 1e-6) << i;
    }
    EXPECT_FALSE(p.shared()->playing.load());
}

TEST(Player, StopPositionSilencesFromThatFrameInTheSameCallback) {
    const auto s = noise_session();
    FakeDevice dev(output(2, 48000));
    Player p(s, dev);
    p.play(0, 1000, std::nullopt);
    const auto out = run(dev, 2, 4096, 4096);
    EXPECT_NE(out[2 * 999], 0.0f);
    for (std::size_t i = 2000; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << i;
    EXPECT_FALSE(p.shared()->playing.load());
    EXPECT_EQ(p.shared()->position.load(), 1000);
    // Already past the stop position: stops at once.
    p.play(5000, 4000, std::nullopt);
    EXPECT_EQ(run(dev, 2, 256), std::vector<float>(512, 0.0f));
    EXPECT_FALSE(p.shared()->playing.load());
}

TEST(Player, SpeedIsClampedAndScalesTheSessionFramesPerDeviceFrame) {
    struct Case {
        std::uint32_t permille;
        std::int64_t advance;  // session frames over 5120 device frames (10 buffers of 512)
    };
    for (const Case c : {Case{500, 2560}, Case{1000, 5120}, Case{50, 520}, Case{9000, 20480}}) {
        const auto s = noise_session();
        FakeDevice dev(output(2, 48000));
        Player p(s, dev);
        p.shared()->speed_permille = c.permille;
        p.play(0, std::nullopt, std::nullopt);
        run(dev, 2, 5120, 512);
        EXPECT_EQ(p.shared()->position.load(), c.advance) << c.permille;
    }
}

TEST(Player, ResamplesToADeviceAtAnotherRate) {
    const auto s = noise_session();
    // The device offers only 44.1 kHz: its default configuration is used.
    FakeDevice dev(output(2, 44100));
    Player p(s, dev);
    EXPECT_EQ(p.sample_rate(), 44100u);
    p.play(0, std::nullopt, std::nullopt);
    const auto out = run(dev, 2, 4410, 441);
    const auto ref = mix::render_range(*s, 0, 6000, 512);
    const double step = 48000.0 / 44100.0;
    for (std::size_t j = 0; j < 4410; ++j) {
        const double at = double(j) * step;
        const auto i = static_cast<std::size_t>(at);
        const float f = static_cast<float>(at - double(i));
        // Interpolation inside a piece only: the last frame of each piece holds.
        const float want = ref[0][i] + f * (ref[0][i + 1] - ref[0][i]);
        const float held = ref[0][i];
        ASSERT_TRUE(std::fabs(out[2 * j] - clamp1(want)) < 1e-5 || std::fabs(out[2 * j] - clamp1(held)) < 1e-5) << j;
    }
}

TEST(Player, FoldsWideMixesOntoStereoAndPassesThemToWideDevices) {
    const auto s = noise_session(model::ChannelFormat::Surround51, model::ChannelFormat::Surround51);
    const auto ref = mix::render_range(*s, 0, 1024, 512);
    ASSERT_EQ(ref.size(), 6u);
    {
        FakeDevice dev(output(2, 48000));
        Player p(s, dev);
        p.play(0, std::nullopt, std::nullopt);
        const auto out = run(dev, 2, 1024);
        const float h = 0.70710677f;
        for (std::size_t i = 0; i < 1024; ++i) {
            // L R C LFE Ls Rs
            const float l = ref[0][i] + h * ref[2][i] + h * ref[4][i];
            const float r = ref[1][i] + h * ref[2][i] + h * ref[5][i];
            ASSERT_NEAR(out[2 * i], clamp1(l), 1e-5) << i;
            ASSERT_NEAR(out[2 * i + 1], clamp1(r), 1e-5) << i;
        }
    }
    {
        // An 8-channel device offers nothing between 2 and 6 channels: its default runs.
        FakeDevice dev(output(8, 48000));
        Player p(s, dev);
        EXPECT_EQ(p.channels(), 8u);
        p.play(0, std::nullopt, std::nullopt);
        const auto out = run(dev, 8, 512);
        for (std::size_t i = 0; i < 512; ++i) {
            for (std::size_t c = 0; c < 6; ++c) ASSERT_NEAR(out[8 * i + c], clamp1(ref[c][i]), 1e-6);
            ASSERT_EQ(out[8 * i + 6], 0.0f);
            ASSERT_EQ(out[8 * i + 7], 0.0f);
        }
    }
    // A mono main output renders two channels; a 5.1 one prefers the widest fitting configuration.
    EXPECT_EQ(render_channel_count(*noise_session(model::ChannelFormat::Mono)), 2u);
    FakeDevice wide(output(2, 48000, {{2, 44100, 96000, SampleFormat::F32},
                                      {6, 48000, 48000, SampleFormat::F32},
                                      {4, 48000, 48000, SampleFormat::F32},
                                      {8, 48000, 48000, SampleFormat::F32},
                                      {6, 48000, 48000, SampleFormat::I16}}));
    Player p(s, wide);
    EXPECT_EQ(p.channels(), 6u);
}

TEST(Player, FallsBackToTheSilentClock) {
    const auto s = noise_session();
    struct Case {
        const char* what;
        FakeDevice::Setup setup;
        std::string logged;
    };
    std::vector<Case> cases;
    {
        FakeDevice::Setup none;
        none.output = std::nullopt;
        cases.push_back({"no device", none, "no audio output: no default output device; using a silent clock"});
        FakeDevice::Setup i16 = output(2, 44100);
        i16.output_default = StreamConfig{2, 44100, SampleFormat::I16};
        cases.push_back({"integer default", i16, "no audio output: unsupported device sample format I16; using a silent clock"});
        FakeDevice::Setup unreadable = output(2, 44100);
        unreadable.output_default = std::unexpected(std::string(device_error::kDeviceNotAvailable));
        cases.push_back({"unreadable default", unreadable,
                         fmt::format("no audio output: {}; using a silent clock", device_error::kDeviceNotAvailable)});
        FakeDevice::Setup broken = output(2, 48000);
        broken.output_build_error = std::string(device_error::kStreamConfigNotSupported);
        cases.push_back({"stream not built", broken,
                         fmt::format("cannot open audio stream: {}; using a silent clock",
                                     device_error::kStreamConfigNotSupported)});
    }
    for (auto& c : cases) {
        FakeDevice dev(c.setup);
        quorvane::test::capture().take();
        Player p(s, dev);
        const auto logged = quorvane::test::capture().take();
        EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const quorvane::test::Logged& l) {
            return l.text == c.logged && l.level == log::Level::Warn && l.target == "quorvane_playback";
        })) << c.what;
        EXPECT_TRUE(p.silent()) << c.what;
        EXPECT_EQ(p.name(), "No audio device (silent)");
        EXPECT_EQ(p.channels(), 0u);
        EXPECT_EQ(p.sample_rate(), 48000u);
        // The clock renders the real session (the placeholder was replaced).
        p.play(0, std::nullopt, std::nullopt);
        const auto deadline = std::chrono::steady_clock::now() + quorvane::test::kPatience;
        while (p.shared()->position.load() < 2000 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_GE(p.shared()->position.load(), 2000) << c.what;
        EXPECT_EQ(p.capture_states().size(), 0u);  // answered, with nothing to capture
    }
    NullDevice none;
    Player p(s, none);
    EXPECT_TRUE(p.silent());
    // A stream that does not start is kept: no sound, no movement.
    FakeDevice::Setup lazy = output(2, 48000);
    lazy.output_start_error = std::string(device_error::kDeviceNotAvailable);
    FakeDevice dev(lazy);
    quorvane::test::capture().take();
    Player stopped(s, dev);
    EXPECT_FALSE(stopped.silent());
    const auto logged = quorvane::test::capture().take();
    ASSERT_GE(logged.size(), 2u);
    EXPECT_EQ(logged[0].text, fmt::format("audio stream failed to start: {}", device_error::kDeviceNotAvailable));
    EXPECT_EQ(logged[1].text, "audio device: Fake Out @ 48000 Hz, 2 ch");
    std::vector<float> buf(512);
    EXPECT_FALSE(dev.run_output(buf));
}

TEST(Player, MetersAreEmptiedWhileIdleAndCopiedIntoTheCallersStorage) {
    const auto s = noise_session();
    FakeDevice dev(output(2, 48000));
    Player p(s, dev);
    p.play(0, std::nullopt, std::nullopt);
    run(dev, 2, 1024);
    MeterSnapshot mine;
    p.copy_meters(mine);
    ASSERT_EQ(mine.tracks.size(), 1u);
    EXPECT_GT(mine.master.peaks.at(0), 0.0f);
    EXPECT_EQ(p.meters().tracks.size(), 1u);
    p.commands.send(Cmd{Cmd::Stop{}});
    run(dev, 2, 256);
    EXPECT_FALSE(p.shared()->playing.load());
    p.copy_meters(mine);
    EXPECT_TRUE(mine.tracks.empty());
    EXPECT_TRUE(mine.master.peaks.empty());
}

TEST(Player, StateCaptureWaitsTwoSecondsForAnAnswer) {
    auto s = model::Session::make("t", 48000);
    const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
    for (auto& t : s.tracks.mut_range())
        if (t->id == id) t.mut().mixer.inserts.at(0) = model::Insert::make("eq_7band");
    FakeDevice dev(output(2, 48000));
    Player p(std::make_shared<const model::Session>(std::move(s)), dev);
    // The player's clock is the test's: 10 ms pass at each look.
    using Clock = std::chrono::steady_clock;
    const Clock::time_point t0{};
    std::atomic<std::int64_t> passed_ms{0};
    std::atomic<bool> still{false};
    std::atomic<Clock::time_point> last{};
    p.set_clock([&] {
        const auto at = t0 + std::chrono::milliseconds(still ? passed_ms.load() : passed_ms.fetch_add(10));
        last = at;
        return at;
    });
    EXPECT_TRUE(p.capture_states().empty());  // nobody runs the callback
    // Given up at the first look at or past two seconds, not before or after.
    EXPECT_EQ(last.load() - t0, std::chrono::seconds(2));
    // Answered from the callback: one state for the equaliser. The clock
    // stands still while the callback runs, so only an answer ends the wait;
    // it moves on only if none came in the tests' patience.
    still = true;
    std::atomic<bool> returned{false};
    std::atomic<bool> gave_up{false};
    std::thread audio([&] {
        std::vector<float> buf(512);
        const auto until = Clock::now() + test::kPatience;
        while (!returned && Clock::now() < until) {
            dev.run_output(buf);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!returned) {
            gave_up = true;
            passed_ms += 3'600'000;
        }
        log::set_audio_thread(false);
    });
    const auto states = p.capture_states();
    returned = true;
    audio.join();
    EXPECT_FALSE(gave_up) << "the callback never answered the capture";
    // Built-in processors keep no saved state of their own.
    EXPECT_TRUE(states.empty());
}

TEST(Player, TheAudioThreadNeitherAllocatesNorFreesOnceWarm) {
    auto base = model::Session::make("t", 48000);
    const auto id = base.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
    for (auto& t : base.tracks.mut_range())
        if (t->id == id) t.mut().mixer.inserts.at(0) = model::Insert::make("eq_7band");
    auto s = std::make_shared<const model::Session>(base);
    FakeDevice dev(output(2, 48000));
    Player p(s, dev);
    p.play(0, std::nullopt, std::pair<std::int64_t, std::int64_t>{0, 30000});
    const auto edit = [&](int round) {
        // A parameter edit: a new snapshot of the same structure.
        auto edited = base;
        for (auto& t : edited.tracks.mut_range())
            if (t->id == id) t.mut().mixer.inserts.at(0)->params.mut()["input_gain"] = float(round % 5);
        p.update_session(std::make_shared<const model::Session>(std::move(edited)));
    };
    // Warm: meters, buffers, queues and the engine's hand-back lists made once.
    edit(99);
    run(dev, 2, 48000, 256);
    (void)p.idle();
    test::count_flagged_threads(&log::is_audio_thread);
    const auto a0 = test::allocations_on_flagged_threads();
    const auto f0 = test::frees_on_flagged_threads();
    for (int round = 0; round < 20; ++round) {
        edit(round);
        p.commands.send(Cmd{Cmd::Locate{round * 1000}});
        run(dev, 2, 4096, 256);
        (void)p.idle();  // the GUI takes back what the audio side let go
    }
    const auto allocs = test::allocations_on_flagged_threads() - a0;
    const auto frees = test::frees_on_flagged_threads() - f0;
    test::count_flagged_threads(nullptr);
    EXPECT_EQ(allocs, 0u);
    EXPECT_EQ(frees, 0u);
}

TEST(Player, StoppingAndPlayingAgainNeitherAllocatesNorFreesOnTheAudioThread) {
    // Three tracks playing noise, so every track has a meter to publish.
    model::Session base = *noise_session();
    const model::Clip clip = base.tracks.front()->active()->clips.front();
    for (int k = 0; k < 2; ++k) {
        const auto id = base.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        for (auto& t : base.tracks.mut_range())
            if (t->id == id) {
                model::Clip c = clip;
                c.id = model::ClipId{base.alloc_id()};
                t.mut().active_mut()->clips.push_back(c);
            }
    }
    FakeDevice dev(output(2, 48000));
    Player p(std::make_shared<const model::Session>(base), dev);
    p.play(0, std::nullopt, std::nullopt);
    run(dev, 2, 4096, 256);
    (void)p.idle();
    test::count_flagged_threads(&log::is_audio_thread);
    const auto a0 = test::allocations_on_flagged_threads();
    const auto f0 = test::frees_on_flagged_threads();
    for (int round = 0; round < 5; ++round) {
        // Stopped buffers clear the meters; the next play fills every track's again.
        p.commands.send(Cmd{Cmd::Stop{}});
        run(dev, 2, 1024, 256);
        p.play(round * 1000, std::nullopt, std::nullopt);
        run(dev, 2, 2048, 256);
        (void)p.idle();
        // Every track's meter came back, with signal in it.
        std::unique_lock lock(p.shared()->meters_mutex);
        ASSERT_EQ(p.shared()->meters.tracks.size(), 3u);
        for (const auto& [id, m] : p.shared()->meters.tracks) ASSERT_GT(m.peaks.at(0), 0.0f) << round;
    }
    const auto allocs = test::allocations_on_flagged_threads() - a0;
    const auto frees = test::frees_on_flagged_threads() - f0;
    test::count_flagged_threads(nullptr);
    EXPECT_EQ(allocs, 0u);
    EXPECT_EQ(frees, 0u);
}

// Tracks and processors added and removed, parameter edits, automation,
// locates and loops: the audio side swaps in what the GUI thread built and
// neither allocates nor frees, and every processor it lets go is destroyed on
// the GUI thread.
TEST(Player, EditingWhilePlayingNeitherAllocatesNorFreesOnTheAudioThread) {
    busy::CountedHost host;
    auto& life = busy::lifetimes();
    const int destroyed_before = life.destroyed;
    const int made_before = life.made;
    {
        busy::BusyEdits edits;
        FakeDevice dev(output(2, 48000));
        Player p(edits.snapshot(), dev);
        p.play(0, std::nullopt, busy::BusyEdits::loop());
        for (int round = -2; round < 0; ++round) {
            edits.step(p, round);
            run(dev, 2, 4096, 256);
            (void)p.idle();
        }
        test::count_flagged_threads(&log::is_audio_thread);
        const auto a0 = test::allocations_on_flagged_threads();
        const auto f0 = test::frees_on_flagged_threads();
        for (int round = 0; round < 60; ++round) {
            edits.step(p, round);
            run(dev, 2, 2048, 256);
            (void)p.idle();
        }
        const auto allocs = test::allocations_on_flagged_threads() - a0;
        const auto frees = test::frees_on_flagged_threads() - f0;
        test::count_flagged_threads(nullptr);
        EXPECT_EQ(allocs, 0u);
        EXPECT_EQ(frees, 0u);
        EXPECT_EQ(life.destroyed_on_audio_thread, 0);
        EXPECT_GT(life.destroyed, destroyed_before);  // removed tracks took theirs with them

        // The newest track plays through its processors.
        run(dev, 2, 4096, 256);
        (void)p.idle();
        const auto newest = edits.newest();
        ASSERT_TRUE(newest.has_value());
        const auto meters = p.meters();
        ASSERT_TRUE(meters.tracks.contains(*newest));
        EXPECT_GT(meters.tracks.at(*newest).peaks.at(0), 0.0f);
        // Every test processor made is either in the engine, one per slot, or destroyed.
        EXPECT_EQ(life.made - made_before - (life.destroyed - destroyed_before), edits.counted_in_session());
    }
    EXPECT_EQ(life.made - made_before, life.destroyed - destroyed_before);
    EXPECT_EQ(life.destroyed_on_audio_thread, 0);
}

TEST(Player, ARateChangeReplacesTheEngine) {
    FakeDevice dev(output(2, 48000, {{2, 8000, 192000, SampleFormat::F32}}));
    auto s = noise_session();
    Player p(s, dev);
    p.play(0, std::nullopt, std::nullopt);
    run(dev, 2, 512);
    auto fast = noise_session(model::ChannelFormat::Stereo, model::ChannelFormat::Stereo, 96000);
    p.update_session(fast);
    p.play(0, std::nullopt, std::nullopt);
    run(dev, 2, 4800, 480);
    // Twice the session frames per device frame now: 9600, rendered ahead in whole pieces of 512.
    EXPECT_EQ(p.shared()->position.load(), 9728);
    (void)p.idle();
}

}  // namespace
}  // namespace quorvane::playback

namespace quorvane::playback {
namespace {

TEST(Player, MonitorsLiveInputOfArmedTracksWhileStopped) {
    auto s = model::Session::make("t", 48000);
    const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
    for (auto& t : s.tracks.mut_range())
        if (t->id == id) t.mut().mixer.record_arm = true;
    FakeDevice::Setup setup = output(2, 48000);
    setup.input_default = StreamConfig{2, 48000, SampleFormat::F32};
    FakeDevice dev(setup);
    Player p(std::make_shared<const model::Session>(std::move(s)), dev);
    auto rec = Recorder::open(dev);
    ASSERT_TRUE(rec.has_value());
    EXPECT_EQ(run(dev, 2, 512), std::vector<float>(1024, 0.0f));  // no input ring yet: idle
    p.commands.send(Cmd{Cmd::Input{(*rec)->ring(), input_buffers((*rec)->ring()->channels())}});
    std::vector<float> in(2 * 4800, 0.25f);
    ASSERT_TRUE(dev.run_input(in));
    const auto out = run(dev, 2, 1024);
    EXPECT_FALSE(p.shared()->playing.load());
    EXPECT_EQ(p.shared()->position.load(), 0);
    const float v = out[2 * 100];
    EXPECT_GT(v, 0.0f);
    for (std::size_t i = 100; i < 1024; ++i) ASSERT_EQ(out[2 * i], v) << i;
    // The meters run while monitoring.
    EXPECT_GT(p.meters().master.peaks.at(0), 0.0f);
}

// Once the recorder's ring is detached, an input-monitored track goes quiet
// instead of repeating the last piece of input it heard.
TEST(Player, DetachingTheInputSilencesMonitoredTracks) {
    auto s = model::Session::make("t", 48000);
    const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
    for (auto& t : s.tracks.mut_range())
        if (t->id == id) t.mut().mixer.input_monitor = true;
    FakeDevice::Setup setup = output(2, 48000);
    FakeDevice dev(setup);
    Player p(std::make_shared<const model::Session>(std::move(s)), dev);
    auto rec = Recorder::open(dev);
    ASSERT_TRUE(rec.has_value());
    p.commands.send(Cmd{Cmd::Input{(*rec)->ring(), input_buffers((*rec)->ring()->channels())}});
    std::vector<float> in(2 * 4800, 0.25f);
    ASSERT_TRUE(dev.run_input(in));
    p.play(0, std::nullopt, std::nullopt);
    const auto heard = run(dev, 2, 1024);
    EXPECT_GT(heard[2 * 512], 0.0f);
    p.commands.send(Cmd{Cmd::Input{}});
    const auto after = run(dev, 2, 2048);
    EXPECT_EQ(after, std::vector<float>(after.size(), 0.0f));
    EXPECT_TRUE(p.shared()->playing.load());
}

// A hosted processor whose editor keeps the title it is given.
std::string g_editor_title;
constexpr dsp::PluginInfo kTitled{"clap:titled", "Gain\nUI\x1b]0;x\x07", "Gain", {}};

class TitleEditor final : public dsp::PluginEditor {
public:
    std::expected<void, std::string> open() override {
        open_ = true;
        return {};
    }
    void close() override { open_ = false; }
    bool is_open() const override { return open_; }
    std::vector<dsp::ParamEdit> idle() override { return {}; }
    void set_title(std::string_view title) override { g_editor_title = title; }

private:
    bool open_ = false;
};

class Titled final : public dsp::Plugin {
public:
    const dsp::PluginInfo& info() const override { return kTitled; }
    void reset() override {}
    bool set_param(std::string_view, float) override { return false; }
    std::optional<float> param(std::string_view) const override { return std::nullopt; }
    std::unique_ptr<dsp::PluginEditor> editor() override { return std::make_unique<TitleEditor>(); }

protected:
    void do_prepare(float, std::size_t, std::size_t) override {}
    void do_process(dsp::Buffers, std::size_t) override {}
};

// The editor's window is titled with the plug-in's and the track's names on
// one line: a line break or a terminal command in either is written out.
TEST(Player, EditorTitleShowsTheNamesOnOneLine) {
    mix::set_hosted_factory(mix::Host::Clap, [](std::string_view id) -> std::unique_ptr<dsp::Plugin> {
        if (id != kTitled.id) return nullptr;
        return std::make_unique<Titled>();
    });
    auto s = model::Session::make("t", 48000);
    const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "Kick\nSnare\u202e");
    model::Insert insert;
    insert.plugin = std::string(kTitled.id);
    for (auto& t : s.tracks.mut_range())
        if (t->id == id) t.mut().mixer.inserts[0] = insert;
    FakeDevice dev(output(2, 48000));
    Player p(std::make_shared<const model::Session>(std::move(s)), dev);
    ASSERT_TRUE(p.has_editor(id, 0));
    ASSERT_TRUE(p.open_editor(id, 0).has_value());
    EXPECT_EQ(g_editor_title, "Gain\\nUI\\x1b]0;x\\x07 - Kick\\nSnare\\u{202e}");
    mix::set_hosted_factory(mix::Host::Clap, nullptr);
}

}  // namespace
}  // namespace quorvane::playback
