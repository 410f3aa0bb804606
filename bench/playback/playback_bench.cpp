// The player on a dummy JACK server at 48 kHz with 256-frame periods (5.33 ms):
// a 64-track session with EQ 7-Band, Compressor, Mod Delay and Room Reverb on
// every track plays for QUORVANE_BENCH_PLAY_SECONDS (default 60) seconds
// through RtAudio's JACK backend. Prints the xruns (callbacks RtAudio flagged
// with an output underflow; goal: none) and the callback times (median, 99.9th
// percentile, worst) against the period, beside the offline render time of
// the same span of the same session.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/compare.h"
#include "mix/offline.h"
#include "model/insert.h"
#include "playback/player.h"
#include "playback/rtaudio_device.h"
#include "support/run_tool.h"

namespace {

using namespace quorvane;
namespace ts = quorvane::test;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kPeriod = 256;
constexpr std::size_t kTracks = 64;

double env_seconds(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr) return fallback;
    const double d = std::atof(v);
    return d > 0 ? d : fallback;
}

std::shared_ptr<const model::Session> big_session(std::int64_t frames) {
    auto s = model::Session::make("bench", kRate);
    audio_io::AudioBuffer b;
    b.sample_rate = kRate;
    b.channels.assign(2, std::vector<float>(static_cast<std::size_t>(frames)));
    std::uint32_t x = 99;
    for (auto& ch : b.channels) {
        for (float& v : ch) {
            x = x * 1664525u + 1013904223u;
            v = (static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f) * 0.1f;
        }
    }
    const model::SourceId src{424242};
    s.pool.insert(src, model::SourceAudio::make_shared(std::move(b)));
    for (std::size_t t = 0; t < kTracks; ++t) {
        const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        model::Clip c;
        c.id = model::ClipId{s.alloc_id()};
        c.length = frames;
        c.content = model::ClipContent::Audio{src, 0};
        for (auto& tr : s.tracks) {
            if (tr->id != id) continue;
            auto& track = tr.mut();
            track.active_mut()->clips.push_back(c);
            const char* ids[] = {"eq_7band", "compressor", "mod_delay", "room_reverb"};
            for (std::size_t k = 0; k < 4; ++k) track.mixer.inserts.at(k) = model::Insert::make(ids[k]);
        }
    }
    return std::make_shared<const model::Session>(std::move(s));
}

// A JACK server of its own, on the dummy driver.
class JackServer {
public:
    JackServer() : name_("quorvane-bench") {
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

// Callback durations in seconds, kept while measuring; room is made up front,
// so timing the callback adds no allocation to it.
struct Timings {
    explicit Timings(std::size_t capacity) : seconds(capacity, 0.0f) {}
    std::vector<float> seconds;
    std::atomic<std::size_t> count{0};
    std::atomic<bool> on{false};
};

// The RtAudio device with the output callback timed.
class TimedDevice final : public playback::DeviceLayer {
public:
    TimedDevice(playback::RtAudioDevice& inner, std::shared_ptr<Timings> timings)
        : inner_(inner), timings_(std::move(timings)) {}
    std::optional<playback::DeviceInfo> default_output() override { return inner_.default_output(); }
    std::expected<std::vector<playback::ConfigRange>, std::string> output_configs() override {
        return inner_.output_configs();
    }
    std::expected<playback::StreamConfig, std::string> default_output_config() override {
        return inner_.default_output_config();
    }
    std::expected<std::unique_ptr<playback::Stream>, std::string> build_output(const playback::StreamConfig& config,
                                                                               playback::OutputCallback data,
                                                                               playback::ErrorCallback error) override {
        auto timed = [data = std::move(data), t = timings_](std::span<float> samples) {
            const auto start = std::chrono::steady_clock::now();
            data(samples);
            const std::chrono::duration<float> took = std::chrono::steady_clock::now() - start;
            if (!t->on.load(std::memory_order_relaxed)) return;
            const std::size_t k = t->count.load(std::memory_order_relaxed);
            if (k < t->seconds.size()) {
                t->seconds[k] = took.count();
                t->count.store(k + 1, std::memory_order_release);
            }
        };
        return inner_.build_output(config, std::move(timed), std::move(error));
    }
    std::optional<playback::DeviceInfo> default_input() override { return inner_.default_input(); }
    std::expected<playback::StreamConfig, std::string> default_input_config() override {
        return inner_.default_input_config();
    }
    std::expected<std::unique_ptr<playback::Stream>, std::string> build_input(const playback::StreamConfig& config,
                                                                              playback::InputCallback data,
                                                                              playback::ErrorCallback error) override {
        return inner_.build_input(config, std::move(data), std::move(error));
    }

private:
    playback::RtAudioDevice& inner_;
    std::shared_ptr<Timings> timings_;
};

double percentile(std::vector<float> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(k, v.size() - 1)];
}

}  // namespace

int main() {
    bench::print_load();
    const double seconds = env_seconds("QUORVANE_BENCH_PLAY_SECONDS", 60.0);
    const double period = double(kPeriod) / double(kRate);
    if (!ts::have_tool("jackd") || !ts::have_tool("jack_wait")) {
        std::fprintf(stderr, "playback: jackd and jack_wait are needed\n");
        return 1;
    }
    const double warm = 1.0;
    const auto frames = static_cast<std::int64_t>((seconds + warm + 1.0) * kRate);
    const auto session = big_session(frames);

    JackServer server;
    if (!server.ok()) {
        std::fprintf(stderr, "playback: the dummy JACK server did not start\n");
        return 1;
    }
    auto timings = std::make_shared<Timings>(static_cast<std::size_t>(seconds / period * 1.5) + 1024);
    playback::RtAudioDevice rt("qvbench");
    TimedDevice dev(rt, timings);
    double offline_wall = 0.0;
    std::uint64_t xruns = 0;
    std::size_t callbacks = 0;
    {
        playback::Player player(session, dev);
        if (player.silent()) {
            std::fprintf(stderr, "playback: the player could not open the JACK output\n");
            return 1;
        }
        std::printf("playback: %zu tracks x (EQ 7-Band, Compressor, Mod Delay, Room Reverb), %u Hz, %zu-frame "
                    "periods (%.2f ms), %.0f s on the dummy JACK server\n",
                    kTracks, kRate, kPeriod, period * 1e3, seconds);
        player.play(0, std::nullopt, std::nullopt);
        const auto idle_for = [&](double s) {
            const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(s);
            while (std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                (void)player.idle();
            }
        };
        idle_for(warm);
        const std::uint64_t x0 = rt.output_underflows();
        timings->on.store(true);
        idle_for(seconds);
        timings->on.store(false);
        xruns = rt.output_underflows() - x0;
        callbacks = timings->count.load(std::memory_order_acquire);
    }
    {
        const double t0 = bench::now();
        const auto out = mix::render_range(*session, 0, static_cast<std::int64_t>(seconds * kRate), 512);
        offline_wall = bench::now() - t0;
        if (out.empty()) {
            std::fprintf(stderr, "playback: the offline render failed\n");
            return 1;
        }
    }
    std::vector<float> took(timings->seconds.begin(), timings->seconds.begin() + static_cast<std::ptrdiff_t>(callbacks));
    const double median = percentile(took, 0.5);
    const double p999 = percentile(took, 0.999);
    const double worst = took.empty() ? 0.0 : *std::max_element(took.begin(), took.end());
    std::printf("  callbacks: %zu (%.0f expected)\n", callbacks, seconds / period);
    std::printf("  xruns (output underflows): %llu; goal: none: %s\n", static_cast<unsigned long long>(xruns),
                xruns == 0 && callbacks > 0 ? "met" : "NOT met");
    std::printf("  callback time: median %.3f ms, 99.9th percentile %.3f ms (%.0f%% of the period), worst %.3f ms "
                "(%.0f%% of the period)\n",
                median * 1e3, p999 * 1e3, 100.0 * p999 / period, worst * 1e3, 100.0 * worst / period);
    std::printf("  offline render of the same %.0f s: %.2f s wall (real-time factor %.1fx), for scale\n", seconds,
                offline_wall, seconds / offline_wall);
    return xruns == 0 && callbacks > 0 ? 0 : 2;
}
