// The player and the recorder on a real JACK server (the dummy driver),
// through RtAudio. Each fixture starts its own named server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "audio-io/decode.h"
#include "log/log.h"
#include "mix/offline.h"
#include "support/log_capture.h"
#include "playback/player.h"
#include "playback/record.h"
#include "playback/rtaudio_device.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "support/alloc_counter.h"
#include "busy_edits.h"

namespace quorvane::playback {
namespace {

namespace fs = std::filesystem;

class JackServer {
public:
    JackServer() {
        // Named after the test, not the process: JACK keeps a small table of
        // servers and frees a dead server's row only when a server of the same
        // name starts, so per-process names fill it after a few crashed runs.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        name_ = fmt::format("quorvane-pb-{}", test != nullptr ? test->name() : "server").substr(0, 60);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            // Synchronous, with a long client timeout: a loaded machine makes clients late,
            // and a late client must not be skipped for a cycle.
            ::execlp("jackd", "jackd", "-S", "-t", "5000", "-n", name_.c_str(), "-d", "dummy", "-r", "48000", "-p", "256", nullptr);
            ::_exit(127);
        }
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        const auto r = test::run_tool({"jack_wait", "-s", name_, "-w", "-t", "10"});
        ok_ = pid_ > 0 && r.exit_code == 0;
    }
    ~JackServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::kill(pid_, SIGCONT);  // a frozen server takes its SIGTERM once it runs again
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    // Stops the server without closing anything: its clients' callbacks just stop coming.
    void freeze() { ::kill(pid_, SIGSTOP); }
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

SessionPtr noise_session() {
    auto s = model::Session::make("t", 48000);
    const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
    audio_io::AudioBuffer b;
    b.sample_rate = 48000;
    b.channels.assign(2, std::vector<float>(96000));
    std::uint32_t x = 4242;
    for (auto& ch : b.channels) {
        for (float& v : ch) {
            x = x * 1664525u + 1013904223u;
            v = (static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f) * 1.5f;
        }
    }
    const model::SourceId src{777};
    s.pool.insert(src, model::SourceAudio::make_shared(std::move(b)));
    model::Clip c;
    c.id = model::ClipId{s.alloc_id()};
    c.length = 96000;
    c.content = model::ClipContent::Audio{src, 0};
    for (auto& t : s.tracks)
        if (t->id == id) t.mut().active_mut()->clips.push_back(c);
    return std::make_shared<const model::Session>(std::move(s));
}

// A fresh server on a loaded machine can turn a client away for a moment after
// jack_wait saw it up: a few tries, a second apart, tell that from a server
// that never takes one.
std::unique_ptr<Player> player_on(const SessionPtr& session, RtAudioDevice& device) {
    for (int attempt = 0;; ++attempt) {
        auto player = std::make_unique<Player>(session, device);
        if (!player->silent() || attempt == 2) return player;
        player.reset();
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST(Jack, RecordsWhatThePlayerPlays) {
    if (!test::have_tool("jackd") || !test::have_tool("jack_connect")) GTEST_SKIP() << "no JACK tools";
    JackServer server;
    ASSERT_TRUE(server.ok());
    const auto s = noise_session();
    RtAudioDevice out_dev("qvplayer", AudioSystem::Jack);
    const auto player_ptr = player_on(s, out_dev);
    Player& player = *player_ptr;
    ASSERT_FALSE(player.silent());
    EXPECT_EQ(player.sample_rate(), 48000u);
    EXPECT_EQ(player.channels(), 2u);

    RtAudioDevice in_dev("qvrec", AudioSystem::Jack);
    auto rec = Recorder::open(in_dev);
    ASSERT_TRUE(rec.has_value()) << rec.error();
    EXPECT_EQ((*rec)->sample_rate(), 48000u);
    for (int c = 0; c < 2; ++c) {
        const auto r = test::run_tool({"jack_connect", fmt::format("qvplayer:outport {}", c),
                                       fmt::format("qvrec-in:inport {}", c)});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    test::TempDir dir("pb-jack");
    const fs::path take = dir.path() / "take.wav";
    ASSERT_TRUE((*rec)->arm({{model::TrackId{1}, {0, 1}, take}}).has_value());
    player.play(0, 48000, std::nullopt);
    ASSERT_TRUE(wait_for([&] { return player.shared()->position.load() >= 48000; }, std::chrono::seconds(10)));
    // Let the last period through the graph.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto result = (*rec)->finish();
    ASSERT_FALSE(result.error.has_value()) << *result.error;
    ASSERT_EQ(result.takes.size(), 1u);

    // Read back by outside tools as 32-bit float WAV with a 116-byte header.
    if (test::have_tool("ffprobe")) {
        const auto probe = test::run_tool({"ffprobe", "-v", "error", "-show_entries", "stream=codec_name,channels",
                                           "-of", "csv=p=0", take.string()});
        EXPECT_EQ(probe.out, "pcm_f32le,2\n");
    }
    std::ifstream f(take, std::ios::binary);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    ASSERT_GT(bytes.size(), TakeWriter::kHeaderBytes);
    EXPECT_EQ((bytes.size() - TakeWriter::kHeaderBytes) % 8, 0u);
    auto decoded = audio_io::decode(bytes, "wav");
    ASSERT_TRUE(decoded.has_value());
    const auto& ch = decoded->second.channels;
    ASSERT_EQ(ch.size(), 2u);
    std::size_t offset = 0;
    while (offset < ch[0].size() && ch[0][offset] == 0.0f) ++offset;
    const auto ref = mix::render_range(*s, 0, 48000, 512);
    ASSERT_GE(ch[0].size(), offset + 48000) << "take too short";
    for (std::size_t k = 0; k < 48000; ++k) {
        for (int c = 0; c < 2; ++c) {
            ASSERT_NEAR(ch[c][offset + k], std::clamp(ref[c][k], -1.0f, 1.0f), 1.0 / 2147483648.0) << k;
        }
    }
}

// Ten seconds of playing and recording on the server while the session is
// edited as a user would (parameters, automation, locates, loops, tracks and
// processors added and removed): the player's and the recorder's callbacks
// neither allocate nor free, and no processor is destroyed on them.
TEST(Jack, PlayingAndRecordingWhileEditingAllocateNothingOnTheAudioThreads) {
    if (!test::have_tool("jackd") || !test::have_tool("jack_connect")) GTEST_SKIP() << "no JACK tools";
    busy::CountedHost host;
    auto& life = busy::lifetimes();
    const int made_before = life.made;
    const int destroyed_before = life.destroyed;
    JackServer server;
    ASSERT_TRUE(server.ok());
    busy::BusyEdits edits;
    RtAudioDevice out_dev("qvbusy", AudioSystem::Jack);
    auto player = player_on(edits.snapshot(), out_dev);
    ASSERT_FALSE(player->silent());
    RtAudioDevice in_dev("qvbusyrec", AudioSystem::Jack);
    auto rec = Recorder::open(in_dev);
    ASSERT_TRUE(rec.has_value()) << rec.error();
    for (int c = 0; c < 2; ++c) {
        const auto r = test::run_tool({"jack_connect", fmt::format("qvbusy:outport {}", c),
                                       fmt::format("qvbusyrec-in:inport {}", c)});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    test::TempDir dir("pb-jack-busy");
    const fs::path take = dir.path() / "take.wav";
    ASSERT_TRUE((*rec)->arm({{edits.session().tracks.back()->id, {0, 1}, take}}).has_value());
    // The live input reaches the engine too, as it does for monitoring.
    ASSERT_TRUE(player->commands.send(Cmd{Cmd::Input{(*rec)->ring(), input_buffers((*rec)->channels())}}));
    ASSERT_TRUE(player->commands.send(Cmd{Cmd::Recording{true}}));
    player->play(0, std::nullopt, busy::BusyEdits::loop());
    // Warm: the callbacks' first periods set up what they keep.
    for (int round = -10; round < 0; ++round) {
        edits.step(*player, round);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)player->idle();
    }
    quorvane::test::count_flagged_threads(&log::is_audio_thread);
    const auto a0 = quorvane::test::allocations_on_flagged_threads();
    const auto f0 = quorvane::test::frees_on_flagged_threads();
    const auto blocks0 = life.blocks.load();
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        edits.step(*player, rounds++);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)player->idle();
    }
    const auto allocs = quorvane::test::allocations_on_flagged_threads() - a0;
    const auto frees = quorvane::test::frees_on_flagged_threads() - f0;
    quorvane::test::count_flagged_threads(nullptr);
    EXPECT_EQ(allocs, 0u);
    EXPECT_EQ(frees, 0u);
    EXPECT_GE(rounds, 50);
    // The callbacks really ran: the test processors processed blocks all along.
    EXPECT_GT(life.blocks.load() - blocks0, 10 * 48000 / 512);

    const auto result = (*rec)->finish();
    ASSERT_FALSE(result.error.has_value()) << *result.error;
    ASSERT_EQ(result.takes.size(), 1u);
    EXPECT_GT(fs::file_size(take), TakeWriter::kHeaderBytes + 8u * 48000u * 9u);
    player.reset();
    EXPECT_EQ(life.destroyed_on_audio_thread, 0);
    EXPECT_EQ(life.made - made_before, life.destroyed - destroyed_before);
}

bool logged_device_gone() {
    for (const auto& l : quorvane::test::capture().take()) {
        if (l.text == "audio stream error: the device associated with the stream is no longer available" &&
            l.target == "quorvane_playback" && l.level == log::Level::Warn) {
            return true;
        }
    }
    return false;
}

TEST(Jack, AVanishedServerStopsTheCallbacksAndThePlayerKeepsItsState) {
    if (!test::have_tool("jackd")) GTEST_SKIP() << "no JACK tools";
    quorvane::test::capture().take();
    auto server = std::make_unique<JackServer>();
    ASSERT_TRUE(server->ok());
    RtAudioDevice dev("qvgone", AudioSystem::Jack);
    const auto player_ptr = player_on(noise_session(), dev);
    Player& player = *player_ptr;
    ASSERT_FALSE(player.silent());
    player.play(0, std::nullopt, std::nullopt);
    ASSERT_TRUE(wait_for([&] { return player.shared()->position.load() > 4800; }, std::chrono::seconds(10)));
    server.reset();
    // The callbacks end: the published position comes to rest and stays there.
    std::int64_t last = -1;
    const bool settled = wait_for(
        [&] {
            const auto now = player.shared()->position.load();
            const bool same = now == last;
            last = now;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            return same;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(settled);
    ASSERT_TRUE(wait_for(logged_device_gone, std::chrono::seconds(10)));
    EXPECT_TRUE(player.shared()->playing.load());
}

// A server that stops answering without closing its clients: the backend never
// closes the stream, so only the missing callbacks tell. Tearing the player down
// afterwards must not wait for callbacks that will never come.
TEST(Jack, AFrozenServerIsReportedGoneAndTeardownDoesNotWait) {
    if (!test::have_tool("jackd")) GTEST_SKIP() << "no JACK tools";
    quorvane::test::capture().take();
    JackServer server;
    ASSERT_TRUE(server.ok());
    RtAudioDevice dev("qvfrozen", AudioSystem::Jack);
    auto player = player_on(noise_session(), dev);
    ASSERT_FALSE(player->silent());
    player->play(0, std::nullopt, std::nullopt);
    ASSERT_TRUE(wait_for([&] { return player->shared()->position.load() > 4800; }, std::chrono::seconds(10)));
    server.freeze();
    ASSERT_TRUE(wait_for(logged_device_gone, std::chrono::seconds(10)));
    // Teardown waiting for a drain would never return; a generous bound tells
    // a hang from a slow machine.
    const auto start = std::chrono::steady_clock::now();
    player.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quorvane::playback
