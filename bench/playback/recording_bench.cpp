// Recording on a dummy JACK server at 48 kHz with 256-frame periods: 16 stereo
// tracks with clips play while two armed stereo tracks record for
// QUORVANE_BENCH_RECORD_SECONDS (default 60) seconds. The player's output is
// patched into the recorder's input, so the takes hold the mix. The recorder's
// input ring is attached to the player, as the program does once a track is
// armed, so the armed tracks hear their live input too.
//
// Prints the xruns (output callbacks RtAudio flagged with an underflow; goal:
// none), the input samples lost to a full take ring (goal: none), and the
// allocations and frees made on the audio threads while recording (goal:
// none), counted by the allocation counter the player tests use.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/compare.h"
#include "log/log.h"
#include "playback/player.h"
#include "playback/record.h"
#include "playback/rtaudio_device.h"
#include "support/alloc_counter.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

using namespace quorvane;
namespace ts = quorvane::test;
namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kPeriod = 256;
constexpr std::size_t kPlaying = 16;

double env_seconds(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr) return fallback;
    const double d = std::atof(v);
    return d > 0 ? d : fallback;
}

// 16 stereo tracks playing noise, then two armed stereo tracks without clips.
std::shared_ptr<const model::Session> session(std::int64_t frames, std::vector<model::TrackId>& armed) {
    auto s = model::Session::make("bench", kRate);
    audio_io::AudioBuffer b;
    b.sample_rate = kRate;
    b.channels.assign(2, std::vector<float>(static_cast<std::size_t>(frames)));
    std::uint32_t x = 7;
    for (auto& ch : b.channels) {
        for (float& v : ch) {
            x = x * 1664525u + 1013904223u;
            v = (static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f) * 0.05f;
        }
    }
    const model::SourceId src{515151};
    s.pool.insert(src, model::SourceAudio::make_shared(std::move(b)));
    for (std::size_t t = 0; t < kPlaying; ++t) {
        const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        model::Clip c;
        c.id = model::ClipId{s.alloc_id()};
        c.length = frames;
        c.content = model::ClipContent::Audio{src, 0};
        for (auto& tr : s.tracks)
            if (tr->id == id) tr.mut().active_mut()->clips.push_back(c);
    }
    for (int k = 0; k < 2; ++k) {
        const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        for (auto& tr : s.tracks)
            if (tr->id == id) tr.mut().mixer.record_arm = true;
        armed.push_back(id);
    }
    return std::make_shared<const model::Session>(std::move(s));
}

class JackServer {
public:
    JackServer() : name_("quorvane-recbench") {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string rate = std::to_string(kRate), period = std::to_string(kPeriod);
            ::execlp("jackd", "jackd", "-n", name_.c_str(), "-d", "dummy", "-r", rate.c_str(), "-p", period.c_str(),
                     nullptr);
            ::_exit(127);
        }
        ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
        ok_ = pid_ > 0 && ts::run_tool({"jack_wait", "-s", name_, "-w", "-t", "10"}).exit_code == 0;
    }
    ~JackServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    bool ok() const { return ok_; }

private:
    std::string name_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

}  // namespace

int main() {
    bench::print_load();
    const double seconds = env_seconds("QUORVANE_BENCH_RECORD_SECONDS", 60.0);
    if (!ts::have_tool("jackd") || !ts::have_tool("jack_wait") || !ts::have_tool("jack_connect")) {
        std::fprintf(stderr, "recording: jackd, jack_wait and jack_connect are needed\n");
        return 1;
    }
    const double warm = 2.0;
    std::vector<model::TrackId> armed;
    const auto s = session(static_cast<std::int64_t>((seconds + warm + 2.0) * kRate), armed);

    JackServer server;
    if (!server.ok()) {
        std::fprintf(stderr, "recording: the dummy JACK server did not start\n");
        return 1;
    }
    ts::TempDir dir("recbench");
    playback::RtAudioDevice out_dev("qvrecbench");
    playback::RtAudioDevice in_dev("qvrecbench");
    playback::Player player(s, out_dev);
    if (player.silent()) {
        std::fprintf(stderr, "recording: the player could not open the JACK output\n");
        return 1;
    }
    auto rec = playback::Recorder::open(in_dev);
    if (!rec) {
        std::fprintf(stderr, "recording: the input did not open: %s\n", rec.error().c_str());
        return 1;
    }
    for (int c = 0; c < 2; ++c) {
        const auto r = ts::run_tool({"jack_connect", "qvrecbench:outport " + std::to_string(c),
                                     "qvrecbench-in:inport " + std::to_string(c)});
        if (r.exit_code != 0) {
            std::fprintf(stderr, "recording: jack_connect failed: %s\n", r.err.c_str());
            return 1;
        }
    }
    std::printf("recording: %zu stereo tracks playing, 2 stereo tracks recording (input %u ch @ %u Hz), %u Hz, "
                "%zu-frame periods, %.0f s on the dummy JACK server\n",
                kPlaying, (*rec)->channels(), (*rec)->sample_rate(), kRate, kPeriod, seconds);
    player.commands.send(playback::Cmd{
        playback::Cmd::Input{(*rec)->ring(), playback::input_buffers((*rec)->channels())}});
    std::vector<playback::Take> takes;
    for (std::size_t k = 0; k < armed.size(); ++k)
        takes.push_back({armed[k], {0, 1}, dir.path() / ("take_" + std::to_string(k) + ".wav")});
    const auto idle_for = [&](double t) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(t);
        while (std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            (void)player.idle();
        }
    };
    // Warm: the callbacks' first periods set up what they keep.
    player.play(0, std::nullopt, std::nullopt);
    idle_for(warm);
    if (auto armed_ok = (*rec)->arm(std::move(takes)); !armed_ok) {
        std::fprintf(stderr, "recording: arm failed: %s\n", armed_ok.error().c_str());
        return 1;
    }
    player.commands.send(playback::Cmd{playback::Cmd::Recording{true}});
    idle_for(0.5);
    ts::count_flagged_threads(&log::is_audio_thread);
    const auto a0 = ts::allocations_on_flagged_threads();
    const auto f0 = ts::frees_on_flagged_threads();
    const std::uint64_t x0 = out_dev.output_underflows();
    const double t0 = bench::now();
    idle_for(seconds);
    const double took = bench::now() - t0;
    const std::uint64_t xruns = out_dev.output_underflows() - x0;
    const auto allocs = ts::allocations_on_flagged_threads() - a0;
    const auto frees = ts::frees_on_flagged_threads() - f0;
    ts::count_flagged_threads(nullptr);
    const std::uint64_t dropped = (*rec)->shared()->dropped.load();
    player.commands.send(playback::Cmd{playback::Cmd::Recording{false}});
    const auto result = (*rec)->finish();
    std::uint64_t frames = 0;
    for (const auto& [track, path] : result.takes) {
        std::error_code ec;
        const auto size = fs::file_size(path, ec);
        if (!ec && size > playback::TakeWriter::kHeaderBytes) frames += (size - playback::TakeWriter::kHeaderBytes) / 8;
    }
    std::printf("  recorded %.1f s wall into %zu takes, %.1f s of audio each\n", took, result.takes.size(),
                result.takes.empty() ? 0.0 : double(frames) / double(result.takes.size()) / kRate);
    if (result.error) std::printf("  recorder: %s\n", result.error->c_str());
    std::printf("  xruns (output underflows): %llu; goal: none: %s\n", static_cast<unsigned long long>(xruns),
                xruns == 0 ? "met" : "NOT met");
    std::printf("  dropped input samples: %llu; goal: none: %s\n", static_cast<unsigned long long>(dropped),
                dropped == 0 ? "met" : "NOT met");
    std::printf("  audio-thread allocations %zu, frees %zu with the input attached; goal: none: %s\n", allocs, frees,
                allocs == 0 && frees == 0 ? "met" : "NOT met");
    const bool met = xruns == 0 && dropped == 0 && allocs == 0 && frees == 0 && result.takes.size() == 2;
    return met ? 0 : 2;
}
