// The player and the recorder on a real JACK server (the dummy driver),
// through the JACK device layer. Each fixture starts its own named server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "audio-io/decode.h"
#include "log/log.h"
#include "mix/offline.h"
#include "support/log_capture.h"
#include "support/patience.h"
#include "playback/player.h"
#include "playback/record.h"
#include "playback/jack_device.h"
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
        const auto r = test::run_tool(
            {"jack_wait", "-s", name_, "-w", "-t", std::to_string(quorvane::test::kPatience.count())});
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
    for (auto& t : s.tracks.mut_range())
        if (t->id == id) t.mut().active_mut()->clips.push_back(c);
    return std::make_shared<const model::Session>(std::move(s));
}

// A fresh server on a loaded machine can turn a client away for a moment after
// jack_wait saw it up: tries a second apart, for as long as the tests' patience,
// tell that from a server that never takes one.
std::unique_ptr<Player> player_on(const SessionPtr& session, JackDevice& device) {
    const auto until = std::chrono::steady_clock::now() + quorvane::test::kPatience;
    while (true) {
        auto player = std::make_unique<Player>(session, device);
        if (!player->silent() || std::chrono::steady_clock::now() > until) return player;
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
    JackDevice out_dev("qvplayer");
    const auto player_ptr = player_on(s, out_dev);
    Player& player = *player_ptr;
    ASSERT_FALSE(player.silent());
    EXPECT_EQ(player.sample_rate(), 48000u);
    EXPECT_EQ(player.channels(), 2u);

    JackDevice in_dev("qvrec");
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
    ASSERT_TRUE(wait_for([&] { return player.shared()->position.load() >= 48000; }, quorvane::test::kPatience));
    // Let the last periods through the graph: a few more reach the recorder.
    const auto& taken = (*rec)->shared()->write_index;
    const std::uint64_t after_last = taken.load() + 4 * 256 * (*rec)->channels();
    ASSERT_TRUE(wait_for([&] { return taken.load() >= after_last; }, quorvane::test::kPatience));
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
    JackDevice out_dev("qvbusy");
    auto player = player_on(edits.snapshot(), out_dev);
    ASSERT_FALSE(player->silent());
    JackDevice in_dev("qvbusyrec");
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
    // A hundred rounds of edits and ten seconds of audio through the server,
    // however long a loaded machine takes for them.
    constexpr int kBlocks = 10 * 48000 / 512;
    const auto& taken = (*rec)->shared()->write_index;
    const std::uint64_t ten_seconds = taken.load() + 10u * 48000u * (*rec)->channels();
    const auto until = std::chrono::steady_clock::now() + quorvane::test::kPatience;
    int rounds = 0;
    while ((rounds < 100 || life.blocks.load() - blocks0 <= kBlocks || taken.load() < ten_seconds) &&
           std::chrono::steady_clock::now() < until) {
        edits.step(*player, rounds++);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        (void)player->idle();
    }
    const auto allocs = quorvane::test::allocations_on_flagged_threads() - a0;
    const auto frees = quorvane::test::frees_on_flagged_threads() - f0;
    quorvane::test::count_flagged_threads(nullptr);
    EXPECT_EQ(allocs, 0u);
    EXPECT_EQ(frees, 0u);
    EXPECT_GE(rounds, 100);
    // The callbacks really ran: the test processors processed blocks all along.
    EXPECT_GT(life.blocks.load() - blocks0, kBlocks);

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

// Whether the C library's locale can still be changed. Closing a JACK client
// under its own failing threads cancels them wherever they are, and one
// cancelled while reporting the failure leaves the locale lock held: every
// later change, and the process's exit, would then wait for ever.
bool locale_still_changes() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread([done] {
        std::setlocale(LC_NUMERIC, "C");
        done->store(true);
    }).detach();
    return wait_for([&] { return done->load(); }, quorvane::test::kPatience);
}

// The server goes away under a playing player, three times over, as when a
// user restarts JACK: each time the callbacks stop, the loss is reported, the
// player keeps its state, and the next server plays again.
TEST(Jack, AVanishedServerStopsTheCallbacksAndThePlayerKeepsItsState) {
    if (!test::have_tool("jackd")) GTEST_SKIP() << "no JACK tools";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        quorvane::test::capture().take();
        auto server = std::make_unique<JackServer>();
        ASSERT_TRUE(server->ok());
        JackDevice dev("qvgone");
        auto player = player_on(noise_session(), dev);
        ASSERT_FALSE(player->silent());
        player->play(0, std::nullopt, std::nullopt);
        ASSERT_TRUE(wait_for([&] { return player->shared()->position.load() > 4800; }, quorvane::test::kPatience));
        server.reset();
        // The callbacks end: the published position comes to rest and stays there.
        std::int64_t last = -1;
        const bool settled = wait_for(
            [&] {
                const auto now = player->shared()->position.load();
                const bool same = now == last;
                last = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                return same;
            },
            quorvane::test::kPatience);
        EXPECT_TRUE(settled);
        ASSERT_TRUE(wait_for(logged_device_gone, quorvane::test::kPatience));
        EXPECT_TRUE(player->shared()->playing.load());
        player.reset();
    }
    if (!locale_still_changes()) {
        ADD_FAILURE() << "the C library's locale lock stayed held after the servers went away";
        // Exit handlers take the same lock: leave without them rather than hang.
        std::fflush(nullptr);
        std::_Exit(1);
    }
}

// A server that stops answering without closing its clients: the backend never
// closes the stream, so only the missing callbacks tell. Tearing the player down
// afterwards must not wait for callbacks that will never come.
TEST(Jack, AFrozenServerIsReportedGoneAndTeardownDoesNotWait) {
    if (!test::have_tool("jackd")) GTEST_SKIP() << "no JACK tools";
    quorvane::test::capture().take();
    JackServer server;
    ASSERT_TRUE(server.ok());
    JackDevice dev("qvfrozen");
    auto player = player_on(noise_session(), dev);
    ASSERT_FALSE(player->silent());
    player->play(0, std::nullopt, std::nullopt);
    ASSERT_TRUE(wait_for([&] { return player->shared()->position.load() > 4800; }, quorvane::test::kPatience));
    server.freeze();
    ASSERT_TRUE(wait_for(logged_device_gone, quorvane::test::kPatience));
    // Teardown waiting for a drain would never return; the tests' patience
    // tells a hang from a slow machine.
    const auto start = std::chrono::steady_clock::now();
    player.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, quorvane::test::kPatience);
}

// The device is the server's physical ports at its one rate; a stream is
// refused any other rate or more channels than there are ports, and once
// started its ports are connected to the physical ones in order.
TEST(Jack, TheDeviceIsTheServersPhysicalPortsAtItsRate) {
    if (!test::have_tool("jackd") || !test::have_tool("jack_lsp")) GTEST_SKIP() << "no JACK tools";
    JackServer server;
    ASSERT_TRUE(server.ok());
    JackDevice dev("qvports");
    ASSERT_TRUE(dev.default_output().has_value());
    EXPECT_EQ(dev.default_output()->name, "system");
    ASSERT_TRUE(dev.default_input().has_value());
    EXPECT_EQ(dev.default_input()->name, "system");
    const auto configs = dev.output_configs();
    ASSERT_TRUE(configs.has_value()) << configs.error();
    ASSERT_EQ(configs->size(), 2u);
    EXPECT_EQ((*configs)[1].channels, 2u);
    EXPECT_EQ((*configs)[1].min_rate, 48000u);
    EXPECT_EQ((*configs)[1].max_rate, 48000u);
    const auto out_default = dev.default_output_config();
    ASSERT_TRUE(out_default.has_value());
    EXPECT_EQ(out_default->channels, 2u);
    EXPECT_EQ(out_default->sample_rate, 48000u);

    const struct {
        StreamConfig config;
        bool input;
    } refused[] = {
        {{2, 44100, SampleFormat::F32}, false},
        {{3, 48000, SampleFormat::F32}, false},
        {{0, 48000, SampleFormat::F32}, false},
        {{2, 96000, SampleFormat::F32}, true},
        {{65, 48000, SampleFormat::F32}, true},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(fmt::format("{} ch at {} Hz, input {}", r.config.channels, r.config.sample_rate, r.input));
        const auto built = r.input ? dev.build_input(r.config, [](std::span<const float>) {}, nullptr)
                                   : dev.build_output(r.config, [](std::span<float> x) { std::ranges::fill(x, 0.0f); },
                                                      nullptr);
        ASSERT_FALSE(built.has_value());
        EXPECT_EQ(built.error(), device_error::kStreamConfigNotSupported);
    }

    std::atomic<int> outs{0};
    std::atomic<int> ins{0};
    auto out = dev.build_output({2, 48000, SampleFormat::F32}, [&](std::span<float> x) {
        std::ranges::fill(x, 0.0f);
        outs.fetch_add(1);
    }, nullptr);
    ASSERT_TRUE(out.has_value()) << out.error();
    auto in = dev.build_input({2, 48000, SampleFormat::F32}, [&](std::span<const float>) { ins.fetch_add(1); }, nullptr);
    ASSERT_TRUE(in.has_value()) << in.error();
    ASSERT_TRUE((*out)->start().has_value());
    ASSERT_TRUE((*in)->start().has_value());
    ASSERT_TRUE(wait_for([&] { return outs.load() > 10 && ins.load() > 10; }, quorvane::test::kPatience));
    const auto lsp = test::run_tool({"jack_lsp", "-s", server.name(), "-c"});
    ASSERT_EQ(lsp.exit_code, 0) << lsp.err;
    for (const char* want : {"qvports:outport 0\n   system:playback_1\n", "qvports:outport 1\n   system:playback_2\n",
                             "qvports-in:inport 0\n   system:capture_1\n", "qvports-in:inport 1\n   system:capture_2\n"}) {
        EXPECT_NE(lsp.out.find(want), std::string::npos) << want << " in\n" << lsp.out;
    }
}

// Without a server there is no device, and streams say so.
TEST(Jack, WithoutAServerThereIsNoDevice) {
    ::setenv("JACK_DEFAULT_SERVER", "quorvane-pb-no-such-server", 1);
    JackDevice dev("qvnone");
    EXPECT_FALSE(dev.default_output().has_value());
    EXPECT_FALSE(dev.default_input().has_value());
    ASSERT_FALSE(dev.output_configs().has_value());
    const auto out = dev.build_output({2, 48000, SampleFormat::F32}, [](std::span<float>) {}, nullptr);
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error(), device_error::kDeviceNotAvailable);
    const auto in = dev.build_input({2, 48000, SampleFormat::F32}, [](std::span<const float>) {}, nullptr);
    ASSERT_FALSE(in.has_value());
    EXPECT_EQ(in.error(), device_error::kDeviceNotAvailable);
}

}  // namespace
}  // namespace quorvane::playback
