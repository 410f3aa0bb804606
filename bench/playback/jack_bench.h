// What the playback and recording benchmarks share: a dummy JACK server of
// their own, started with or without real-time scheduling (-R) as a user's
// server would be; noise to play; the player's output callback timed; and what
// the audio thread went through while measured (its scheduling, page faults
// and context switches, from getrusage on that thread at the start and the
// end of the measured span, outside the timed part of the callback).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>
#include <pthread.h>
#include <sched.h>

#include "audio-io/types.h"
#include "dsp/plugins/oscillator.h"
#include "mix/render_pool.h"
#include "playback/device.h"
#include "playback/player.h"
#include "playback/jack_device.h"
#include "support/run_tool.h"

namespace quorvane::bench::jack {

namespace ts = quorvane::test;

inline constexpr std::uint32_t kRate = 48000;
inline constexpr std::size_t kPeriod = 256;
inline constexpr double kPeriodSeconds = double(kPeriod) / double(kRate);

inline double env_seconds(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (v == nullptr) return fallback;
    const double d = std::atof(v);
    return d > 0 ? d : fallback;
}

// The rounds a span is measured in (QUORVANE_BENCH_ROUNDS, default 6).
inline int bench_rounds() { return std::max(1, static_cast<int>(env_seconds("QUORVANE_BENCH_ROUNDS", 6.0))); }

// Stereo noise at `amplitude`, the same for a given seed.
inline audio_io::AudioBuffer noise(std::int64_t frames, std::uint32_t seed, float amplitude) {
    audio_io::AudioBuffer b;
    b.sample_rate = kRate;
    b.channels.assign(2, std::vector<float>(static_cast<std::size_t>(frames)));
    std::uint32_t x = seed;
    for (auto& ch : b.channels) {
        for (float& v : ch) {
            x = x * 1664525u + 1013904223u;
            v = (static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f) * amplitude;
        }
    }
    return b;
}

// A JACK server of its own on the dummy driver at 48 kHz with 256-frame periods.
class JackServer {
public:
    JackServer(std::string name, bool realtime) : name_(std::move(name)) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 1);
            ::dup2(null, 2);
            const std::string rate = std::to_string(kRate), period = std::to_string(kPeriod);
            ::execlp("jackd", "jackd", realtime ? "-R" : "-r", "-n", name_.c_str(), "-d", "dummy", "-r", rate.c_str(),
                     "-p", period.c_str(), nullptr);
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
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    bool ok() const { return ok_; }

private:
    std::string name_;
    pid_t pid_ = -1;
    bool ok_ = false;
};

// A fixed amount of serially dependent arithmetic: what a floor client does
// per callback. A stalled processor makes it late the way it makes a strip late.
inline std::uint32_t arithmetic(std::uint64_t n) noexcept {
    std::uint32_t x = 2463534242u;
    for (std::uint64_t i = 0; i < n; ++i) x = dsp::osc::xorshift32(x);
    return x;
}

// Iterations of `arithmetic` per second undisturbed here: the fastest of
// several tries, so a stall while calibrating does not shrink it.
inline double iterations_per_second() {
    constexpr std::uint64_t kTry = 100000;
    static volatile std::uint32_t sink = 0;
    double best = 1e9;
    for (int k = 0; k < 30; ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        sink = sink + arithmetic(kTry);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best > 0 ? double(kTry) / best : 0.0;
}

// The items a floor client on the render pool splits its work into.
inline constexpr std::size_t kFloorItems = 64;

// What a floor client went through: the xruns the server reported while it
// ran and its longest callback. `xruns` < 0 when it could not open.
struct FloorFigures {
    long xruns = -1;
    double worst = 0;
};

// A client on this server with one output port of silence that does `work`
// iterations of arithmetic per callback (0: an empty client) for `seconds`:
// what the machine itself costs at its present load, before the engine adds
// anything. With the engine's own amount of work it shows what the machine
// does to a callback that long. With `items` > 0 the work is split into that
// many items run on the live render pool, as the engine's strips are, so the
// floor has the engine's threads too (the player must be stopped meanwhile).
inline FloorFigures floor_client(double seconds, std::uint64_t work, std::size_t items = 0) {
    jack_client_t* client = jack_client_open("qvfloor", JackNoStartServer, nullptr);
    if (client == nullptr) return {};
    struct Floor {
        jack_port_t* port = nullptr;
        std::uint64_t work = 0;
        std::size_t items = 0;
        bool served = false;
        std::atomic<std::uint32_t> sink{0};
        std::atomic<long> xruns{0};
        std::atomic<double> worst{0.0};
    } floor;
    floor.work = work;
    floor.items = items;
    floor.port = jack_port_register(client, "out", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(
        client,
        [](jack_nframes_t n, void* arg) {
            auto* f = static_cast<Floor*>(arg);
            const auto t0 = std::chrono::steady_clock::now();
            if (f->port != nullptr) std::fill_n(static_cast<float*>(jack_port_get_buffer(f->port, n)), n, 0.0f);
            if (f->items > 0) {
                mix::RenderPool& pool = mix::live_render_pool();
                if (!f->served) {
                    // The pool's threads take this thread's scheduling, as they take the audio thread's.
                    f->served = true;
                    int policy = 0;
                    sched_param param{};
                    ::pthread_getschedparam(::pthread_self(), &policy, &param);
                    pool.serve(policy, param.sched_priority);
                }
                pool.run(f->items, [f](std::size_t) { f->sink.fetch_add(arithmetic(f->work), std::memory_order_relaxed); });
            } else if (f->work > 0) {
                f->sink.store(arithmetic(f->work), std::memory_order_relaxed);
            }
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (took > f->worst.load(std::memory_order_relaxed)) f->worst.store(took, std::memory_order_relaxed);
            return 0;
        },
        &floor);
    jack_set_xrun_callback(
        client,
        [](void* arg) {
            static_cast<Floor*>(arg)->xruns.fetch_add(1, std::memory_order_relaxed);
            return 0;
        },
        &floor);
    if (jack_activate(client) != 0) {
        jack_client_close(client);
        return {};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long x0 = floor.xruns.load();
    floor.worst.store(0.0);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    FloorFigures out{floor.xruns.load() - x0, floor.worst.load()};
    jack_client_close(client);
    return out;
}

// Filled by the timed output callback. Room for the durations is made up
// front, so timing adds no allocation to the callback.
struct Probe {
    explicit Probe(std::size_t capacity)
        : seconds(capacity, 0.0f), on_cpu(capacity, 0.0f), sources(capacity, 0.0f), waited(capacity, 0.0f),
          own(capacity, 0), started(capacity, 0.0), flagged(capacity, 0) {}
    std::vector<float> seconds;
    // Of each callback, the time the audio thread was on a processor: far
    // less than its wall time when the thread was kept off it.
    std::vector<float> on_cpu;
    // Of each callback: the source strips on the render pool (0 when the
    // callback rendered none), the spinning for strips its threads still ran,
    // and the strips the audio thread ran itself (-1: the pool was not shared).
    std::vector<float> sources;
    std::vector<float> waited;
    std::vector<int> own;
    // When each callback started, and whether the device flagged an
    // underflow on it (the previous cycle was late).
    std::vector<double> started;
    std::vector<char> flagged;
    std::uint64_t underflows_seen = 0;  // audio thread only
    std::atomic<std::size_t> count{0};
    // Main thread only: where each measured span's callbacks begin, and the
    // process's processor time over the spans with their callbacks.
    std::vector<std::size_t> span_starts;
    double process_cpu = 0;
    std::size_t cpu_callbacks = 0;
    std::atomic<bool> on{false};
    std::atomic<pid_t> tid{0};
    // getrusage(RUSAGE_THREAD) when `on` last turned true, and the sums of
    // what changed between each on and off; `snapshots` counts the switches.
    rusage at_start{};
    long minflt = 0, majflt = 0, nvcsw = 0, nivcsw = 0;
    std::atomic<int> snapshots{0};
    bool was_on = false;  // audio thread only
};

// The calling thread's processor time, in seconds.
inline float thread_cpu_seconds() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<float>(ts.tv_sec % 1000) + static_cast<float>(ts.tv_nsec) * 1e-9f;
}

// A device layer whose output callback is timed into a Probe.
class TimedDevice final : public playback::DeviceLayer {
public:
    TimedDevice(playback::JackDevice& inner, std::shared_ptr<Probe> probe) : inner_(inner), probe_(std::move(probe)) {}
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
        auto timed = [data = std::move(data), p = probe_, &rt = inner_](std::span<float> samples) {
            // The device counts an underflow before the callback it flags.
            const std::uint64_t underflows = rt.output_underflows();
            const bool flagged = underflows != p->underflows_seen;
            p->underflows_seen = underflows;
            const mix::RenderPool& pool = mix::live_render_pool();
            const std::uint64_t runs = pool.times().runs;
            const float cpu0 = thread_cpu_seconds();
            const auto start = std::chrono::steady_clock::now();
            data(samples);
            const std::chrono::duration<float> took = std::chrono::steady_clock::now() - start;
            // A callback renders one piece at the session's rate: its last run is its strips.
            const bool rendered = pool.times().runs != runs;
            const float cpu = thread_cpu_seconds() - cpu0;
            if (p->tid.load(std::memory_order_relaxed) == 0) p->tid.store(::gettid(), std::memory_order_relaxed);
            const bool on = p->on.load(std::memory_order_acquire);
            if (on != p->was_on) {
                if (on) {
                    ::getrusage(RUSAGE_THREAD, &p->at_start);
                } else {
                    rusage end{};
                    ::getrusage(RUSAGE_THREAD, &end);
                    p->minflt += end.ru_minflt - p->at_start.ru_minflt;
                    p->majflt += end.ru_majflt - p->at_start.ru_majflt;
                    p->nvcsw += end.ru_nvcsw - p->at_start.ru_nvcsw;
                    p->nivcsw += end.ru_nivcsw - p->at_start.ru_nivcsw;
                }
                p->was_on = on;
                p->snapshots.fetch_add(1, std::memory_order_release);
            }
            if (!on) return;
            const std::size_t k = p->count.load(std::memory_order_relaxed);
            if (k < p->seconds.size()) {
                p->seconds[k] = took.count();
                p->on_cpu[k] = cpu;
                p->started[k] = std::chrono::duration<double>(start.time_since_epoch()).count();
                p->flagged[k] = flagged ? 1 : 0;
                const mix::RenderPool::Times& t = pool.times();
                p->sources[k] = rendered ? static_cast<float>(t.total_ns) * 1e-9f : 0.0f;
                p->waited[k] = rendered ? static_cast<float>(t.waited_ns) * 1e-9f : 0.0f;
                p->own[k] = rendered && t.shared ? static_cast<int>(t.own_items) : -1;
                p->count.store(k + 1, std::memory_order_release);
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
    playback::JackDevice& inner_;
    std::shared_ptr<Probe> probe_;
};

// Waits `seconds` while visiting the player as the GUI thread does.
inline void idle_for(playback::Player& player, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        (void)player.idle();
    }
}

inline double percentile(std::vector<float> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    const auto k = static_cast<std::size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(k, v.size() - 1)];
}

// The process's processor time, in seconds.
inline double process_cpu_seconds() noexcept {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The median of the callbacks measured so far, in seconds.
inline double median_callback(const Probe& probe) {
    const std::size_t n = probe.count.load(std::memory_order_acquire);
    return percentile(std::vector<float>(probe.seconds.begin(), probe.seconds.begin() + static_cast<std::ptrdiff_t>(n)),
                      0.5);
}

// Measures `seconds` of callbacks into the probe (adding to what earlier
// spans put there), with the process's processor time over them; the audio
// thread takes its rusage snapshots on the callbacks after each switch.
inline void measure(playback::Player& player, Probe& probe, double seconds) {
    const int switches = probe.snapshots.load(std::memory_order_acquire) + 2;
    const std::size_t first = probe.count.load(std::memory_order_acquire);
    probe.span_starts.push_back(first);
    const double cpu0 = process_cpu_seconds();
    probe.on.store(true, std::memory_order_release);
    idle_for(player, seconds);
    probe.on.store(false, std::memory_order_release);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (probe.snapshots.load(std::memory_order_acquire) < switches && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    probe.process_cpu += process_cpu_seconds() - cpu0;
    probe.cpu_callbacks += probe.count.load(std::memory_order_acquire) - first;
}

// The engine and the machine's floor measured in turns, so that the
// machine's changing load falls on both alike: `rounds` rounds of the
// engine's span (`engine(span)` measures it and returns its xruns), an
// empty client for as long, a client doing the engine's median callback in
// arithmetic on its own thread, and one doing the processor time the
// engine's process spent per callback in arithmetic split into kFloorItems
// items on the render pool's threads, as the engine's strips are (both read
// from `probe` after the first round).
struct Interleaved {
    std::uint64_t engine_xruns = 0;
    long empty_xruns = 0;
    long busy_xruns = 0;
    long pool_xruns = 0;
    double busy_work = 0;
    double pool_work = 0;
    double busy_worst = 0;
    double pool_worst = 0;
    std::size_t pool_threads = 0;
    int rounds = 0;
    double span = 0;
    bool floors_ok = true;
};

template <class Engine>
Interleaved interleaved(double seconds, Engine&& engine, const Probe& probe) {
    Interleaved r;
    r.rounds = bench_rounds();
    r.span = seconds / r.rounds;
    const double per_second = iterations_per_second();
    std::uint64_t busy_iterations = 0, item_iterations = 0;
    for (int k = 0; k < r.rounds; ++k) {
        r.engine_xruns += engine(r.span);
        if (k == 0) {
            // Read once the engine has played: its threads have taken the audio thread's scheduling by then.
            r.pool_threads = mix::live_render_pool().sharing() + 1;
            r.busy_work = median_callback(probe);
            r.pool_work = probe.cpu_callbacks > 0 ? probe.process_cpu / double(probe.cpu_callbacks) : 0.0;
            busy_iterations = static_cast<std::uint64_t>(r.busy_work * per_second);
            item_iterations = static_cast<std::uint64_t>(r.pool_work / double(kFloorItems) * per_second);
        }
        const FloorFigures empty = floor_client(r.span, 0);
        const FloorFigures busy = floor_client(r.span, busy_iterations);
        const FloorFigures pooled = floor_client(r.span, item_iterations, kFloorItems);
        r.floors_ok = r.floors_ok && empty.xruns >= 0 && busy.xruns >= 0 && pooled.xruns >= 0;
        r.empty_xruns += std::max(0L, empty.xruns);
        r.busy_xruns += std::max(0L, busy.xruns);
        r.pool_xruns += std::max(0L, pooled.xruns);
        r.busy_worst = std::max(r.busy_worst, busy.worst);
        r.pool_worst = std::max(r.pool_worst, pooled.worst);
    }
    return r;
}

inline void print_interleaved(const Interleaved& r) {
    std::printf("    measured in %d rounds of %.0f s: the engine, then an empty JACK client, then a client doing "
                "%.3f ms of arithmetic per callback (the engine's median callback) on its thread, then one doing "
                "%.3f ms (the engine's processor time per callback) in %zu items on the render pool's %zu threads%s\n",
                r.rounds, r.span, r.busy_work * 1e3, r.pool_work * 1e3, kFloorItems, r.pool_threads,
                r.floors_ok ? "" : " (a floor client could not open)");
    std::printf("    xruns (output underflows): engine %llu; the machine alone: empty client %ld, busy client %ld "
                "(its worst callback %.3f ms), busy client on the pool %ld (its worst callback %.3f ms)\n",
                static_cast<unsigned long long>(r.engine_xruns), r.empty_xruns, r.busy_xruns, r.busy_worst * 1e3,
                r.pool_xruns, r.pool_worst * 1e3);
}


// `chrt -p` on the audio thread, its policy line and priority line joined.
inline std::string audio_thread_policy(const Probe& probe) {
    const pid_t tid = probe.tid.load();
    if (tid == 0) return "unknown (no callback yet)";
    const auto r = ts::run_tool({"chrt", "-p", std::to_string(tid)});
    if (r.exit_code != 0) return "unknown (chrt failed)";
    std::string out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const auto colon = line.rfind(": ");
        out += (out.empty() ? "" : ", ") + (colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return out;
}

// Threads of this process in SCHED_FIFO or SCHED_RR right now, of all.
inline std::pair<int, int> realtime_threads() {
    int rt = 0, all = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream f(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        // The policy is field 41; the fields after the name start at 3.
        for (int k = 3; k <= 41 && rest >> field; ++k) {
        }
        ++all;
        if (field == "1" || field == "2") ++rt;
    }
    return {rt, all};
}

struct CallbackFigures {
    std::size_t callbacks = 0;
    double median = 0, p999 = 0, worst = 0;
};

// Prints the callback times against the period (median, 99.9th percentile,
// worst, a histogram by share of the period) and the audio thread's faults
// and context switches while measured.
inline CallbackFigures print_callbacks(const Probe& probe, double seconds) {
    CallbackFigures f;
    f.callbacks = probe.count.load(std::memory_order_acquire);
    const std::vector<float> took(probe.seconds.begin(), probe.seconds.begin() + static_cast<std::ptrdiff_t>(f.callbacks));
    f.median = percentile(took, 0.5);
    f.p999 = percentile(took, 0.999);
    f.worst = took.empty() ? 0.0 : *std::max_element(took.begin(), took.end());
    const double period = kPeriodSeconds;
    std::printf("    callbacks: %zu (%.0f expected)\n", f.callbacks, seconds / period);
    std::printf("    callback time: median %.3f ms, 99.9th percentile %.3f ms (%.0f%% of the period), worst %.3f ms "
                "(%.0f%% of the period)\n",
                f.median * 1e3, f.p999 * 1e3, 100.0 * f.p999 / period, f.worst * 1e3, 100.0 * f.worst / period);
    constexpr std::array<double, 6> edges{0.10, 0.25, 0.50, 0.75, 1.00, 1e9};
    std::array<std::size_t, edges.size()> counts{};
    for (float t : took) {
        std::size_t b = 0;
        while (t / period >= edges[b]) ++b;
        ++counts[b];
    }
    std::printf("    callbacks by share of the period: <10%% %zu, 10-25%% %zu, 25-50%% %zu, 50-75%% %zu, 75-100%% %zu, "
                ">=100%% %zu\n",
                counts[0], counts[1], counts[2], counts[3], counts[4], counts[5]);
    if (!took.empty()) {
        // Where the worst callback went, and the longest wait for the pool in any.
        const auto worst = static_cast<std::size_t>(std::max_element(took.begin(), took.end()) - took.begin());
        const double sources = probe.sources[worst], waited = probe.waited[worst];
        std::printf("    worst callback: on the processor %.3f ms of its %.3f ms\n", probe.on_cpu[worst] * 1e3,
                    f.worst * 1e3);
        std::printf("    worst callback: source strips %.3f ms (of it %.3f ms waiting for strips the render pool's "
                    "threads still ran; %s), the rest (commands, mix, routing, meters) %.3f ms\n",
                    sources * 1e3, waited * 1e3,
                    probe.own[worst] < 0 ? "the audio thread alone"
                                         : (std::to_string(probe.own[worst]) + " strips by the audio thread").c_str(),
                    (f.worst - sources) * 1e3);
        const std::vector<float> waits(probe.waited.begin(), probe.waited.begin() + static_cast<std::ptrdiff_t>(f.callbacks));
        std::size_t shared = 0;
        for (std::size_t k = 0; k < f.callbacks; ++k) shared += probe.own[k] >= 0 ? 1 : 0;
        std::printf("    render pool: shared in %zu of %zu callbacks; waiting for its threads: median %.3f ms, "
                    "99.9th percentile %.3f ms, longest %.3f ms\n",
                    shared, f.callbacks, percentile(waits, 0.5) * 1e3, percentile(waits, 0.999) * 1e3,
                    *std::max_element(waits.begin(), waits.end()) * 1e3);
    }
    // What led up to the first xruns: each flagged callback and the four before
    // it, their distance from the one before (the period when on time) and
    // how long each took.
    std::size_t shown = 0;
    for (std::size_t k = 5; k < f.callbacks && shown < 8; ++k) {
        if (probe.flagged[k] == 0) continue;
        ++shown;
        std::printf("    xrun flagged on callback %zu; the callbacks up to it (start after the one before / took, ms):", k);
        for (std::size_t j = k - 4; j <= k; ++j) {
            // A span's first callback follows a pause, not the one before it.
            if (std::ranges::find(probe.span_starts, j) != probe.span_starts.end()) {
                std::printf(" -/%.2f", probe.seconds[j] * 1e3);
            } else {
                std::printf(" %.2f/%.2f", (probe.started[j] - probe.started[j - 1]) * 1e3, probe.seconds[j] * 1e3);
            }
        }
        std::printf("\n");
    }
    if (probe.snapshots.load() >= 2) {
        std::printf("    audio thread while measured: %ld minor and %ld major page faults, %ld voluntary and %ld "
                    "involuntary context switches\n",
                    probe.minflt, probe.majflt, probe.nvcsw, probe.nivcsw);
    }
    return f;
}

}  // namespace quorvane::bench::jack
