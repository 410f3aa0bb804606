// An offline mix: 64 mono tracks, each through EQ 7-Band, Compressor, Mod
// Delay and Room Reverb, panned into a stereo master, rendered with
// render_range in 1024-frame blocks on one thread and on every core. Beside
// it, sox does the same work: one process per track (equalizer, bass, treble,
// compand, echo, reverb), as many at once as there are cores, then `sox -m`
// of the 64 results into stereo.
//
// Prints the real-time factor (mix seconds per wall second), CPU seconds, the
// scaling from one thread to all, and the wall time against sox's.
// QUORVANE_BENCH_MIX_SECONDS (default 60) sets the mix's length.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include "audio-io/wav.h"
#include "mix/offline.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

using namespace quorvane;
namespace ts = quorvane::test;

constexpr std::size_t kTracks = 64;
constexpr std::uint32_t kRate = 48000;

double env_seconds(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const double d = std::atof(v);
    return d > 0 ? d : fallback;
}

double wall_now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// User and system CPU seconds of this process and its waited-for children.
double cpu_now() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage u{};
        getrusage(who, &u);
        total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                 static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
    }
    return total;
}

// Each track's material: a tone with a decaying pluck every half second over
// a little noise, different per track.
std::vector<float> track_material(std::size_t track, std::size_t frames) {
    std::vector<float> out(frames);
    const double freq = 55.0 * std::pow(2.0, static_cast<double>(track % 36) / 12.0);
    std::uint32_t x = 977u * static_cast<std::uint32_t>(track + 1);
    const std::size_t period = kRate / 2;
    for (std::size_t i = 0; i < frames; ++i) {
        x = x * 1664525u + 1013904223u;
        const double noise = static_cast<double>(x >> 8) / static_cast<double>(1u << 24) - 0.5;
        const double env = std::exp(-6.0 * static_cast<double>((i + track * 997) % period) / static_cast<double>(period));
        const double t = static_cast<double>(i) / kRate;
        out[i] = static_cast<float>(0.3 * env * std::sin(2.0 * M_PI * freq * t) + 0.02 * noise);
    }
    return out;
}

struct Fixture {
    ts::TempDir dir;
    std::size_t frames = 0;
    double seconds = 0;
    model::Session session = model::Session::make("Bench", kRate);
    std::vector<std::string> wavs;
    double wall_1 = 0, cpu_1 = 0, wall_all = 0, cpu_all = 0, wall_sox = 0, cpu_sox = 0;
    // FNV-1a over the mix's sample bits, per run: equal sums show a change
    // to the engine left every sample as it was.
    std::uint64_t sum_1 = 0, sum_all = 0;
    int threads_all = 1;

    Fixture() {
        seconds = env_seconds("QUORVANE_BENCH_MIX_SECONDS", 60.0);
        frames = static_cast<std::size_t>(seconds * kRate);
        threads_all = tbb::info::default_concurrency();
        for (std::size_t t = 0; t < kTracks; ++t) {
            audio_io::AudioBuffer b;
            b.sample_rate = kRate;
            b.channels = {track_material(t, frames)};
            const std::string path = (dir / ("track" + std::to_string(t) + ".wav")).string();
            auto bytes = audio_io::wav::encode(b, audio_io::PcmFormat::Float32, false, std::nullopt, false, false, 0);
            if (!bytes) std::abort();
            ts::write_file(path, std::span<const std::uint8_t>(*bytes));
            wavs.push_back(path);

            const model::SourceId source{10000 + t};
            session.pool.insert(source, model::SourceAudio::make_shared(std::move(b)));
            const auto id = session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
            for (auto& cow : session.tracks) {
                if (cow->id != id) continue;
                model::Track& tr = cow.mut();
                model::Clip c;
                c.id = model::ClipId{session.alloc_id()};
                c.start = 0;
                c.length = static_cast<std::int64_t>(frames);
                c.content = model::ClipContent::Audio{source, 0};
                tr.active_mut()->clips.push_back(c);
                auto& mx = tr.mixer;
                mx.pan = {static_cast<float>(t % 9) / 4.0f - 1.0f};
                mx.volume_db = -18.0f;
                mx.inserts[0] = model::Insert::make("eq_7band");
                mx.inserts[0]->params.mut() = {{"low_mid_gain", 3.0f}, {"low_shelf_gain", 3.0f}, {"high_shelf_gain", -2.0f}};
                mx.inserts[1] = model::Insert::make("compressor");
                mx.inserts[1]->params.mut() = {{"threshold", -20.0f}, {"ratio", 3.0f}};
                mx.inserts[2] = model::Insert::make("mod_delay");
                mx.inserts[3] = model::Insert::make("room_reverb");
            }
        }
    }
};

Fixture* g_fix = nullptr;

std::uint64_t checksum(const std::vector<std::vector<float>>& mix) {
    std::uint64_t h = 1469598103934665603ull;
    for (const auto& channel : mix) {
        for (float x : channel) {
            std::uint32_t bits;
            std::memcpy(&bits, &x, sizeof bits);
            h = (h ^ bits) * 1099511628211ull;
        }
    }
    return h;
}

void render_with(benchmark::State& state, int threads, double& wall, double& cpu, std::uint64_t& sum) {
    for (auto _ : state) {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
        const double c0 = cpu_now(), w0 = wall_now();
        const auto mix = mix::render_range(g_fix->session, 0, static_cast<std::int64_t>(g_fix->frames), 1024);
        const double w = wall_now() - w0;
        cpu = cpu_now() - c0;
        wall = w;
        sum = checksum(mix);
        if (mix.size() != 2 || mix[0].size() != g_fix->frames) state.SkipWithError("wrong mix length");
        state.SetIterationTime(w);
    }
    state.counters["realtime_x"] = g_fix->seconds / wall;
    state.counters["cpu_s"] = cpu;
}

void BM_RenderRangeOneThread(benchmark::State& state) { render_with(state, 1, g_fix->wall_1, g_fix->cpu_1, g_fix->sum_1); }

void BM_RenderRangeAllCores(benchmark::State& state) {
    render_with(state, g_fix->threads_all, g_fix->wall_all, g_fix->cpu_all, g_fix->sum_all);
}

// The same chain per track in sox, one process per core at a time, then the mix.
void BM_SoxPipeline(benchmark::State& state) {
    for (auto _ : state) {
        const double c0 = cpu_now(), w0 = wall_now();
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::string> outs(kTracks);
        std::vector<std::thread> pool;
        for (int k = 0; k < g_fix->threads_all; ++k) {
            pool.emplace_back([&] {
                for (std::size_t t = next++; t < kTracks; t = next++) {
                    outs[t] = (g_fix->dir / ("fx" + std::to_string(t) + ".wav")).string();
                    const auto r = ts::run_tool({"sox", g_fix->wavs[t], "-e", "floating-point", "-b", "32", outs[t],
                                                 "equalizer", "250", "1q", "3", "bass", "3", "100", "treble", "-2",
                                                 "8000", "compand", "0.01,0.1", "6:-70,-70,-20,-20,0,-13.3", "0",
                                                 "echo", "1", "1", "300", "0.35", "reverb", "40", "vol", "0.125"});
                    if (r.exit_code != 0) failed = true;
                }
            });
        }
        for (auto& th : pool) th.join();
        std::vector<std::string> args = {"sox", "-m"};
        args.insert(args.end(), outs.begin(), outs.end());
        const std::string mixed = (g_fix->dir / "mix.wav").string();
        args.insert(args.end(), {"-e", "floating-point", "-b", "32", mixed, "channels", "2"});
        if (ts::run_tool(args).exit_code != 0) failed = true;
        const double w = wall_now() - w0;
        g_fix->wall_sox = w;
        g_fix->cpu_sox = cpu_now() - c0;
        if (failed) state.SkipWithError("sox failed");
        state.SetIterationTime(w);
    }
    state.counters["realtime_x"] = g_fix->seconds / g_fix->wall_sox;
    state.counters["cpu_s"] = g_fix->cpu_sox;
}

}  // namespace

BENCHMARK(BM_RenderRangeOneThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RenderRangeAllCores)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_SoxPipeline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!ts::have_tool("sox")) {
        std::fprintf(stderr, "sox is needed for the comparison\n");
        return 1;
    }
    Fixture fix;
    g_fix = &fix;
    benchmark::RunSpecifiedBenchmarks();
    const double s = fix.seconds;
    std::printf("\n%zu mono tracks x %.0f s, EQ 7-Band + Compressor + Mod Delay + Room Reverb into stereo:\n", kTracks, s);
    if (fix.wall_1 > 0)
        std::printf("  1 thread:   %.2f s wall, %.2f CPU s, real-time factor %.1fx\n", fix.wall_1, fix.cpu_1, s / fix.wall_1);
    if (fix.wall_all > 0)
        std::printf("  %d threads: %.2f s wall, %.2f CPU s, real-time factor %.1fx (goal >= 20x on 8 cores)\n",
                    fix.threads_all, fix.wall_all, fix.cpu_all, s / fix.wall_all);
    if (fix.wall_1 > 0) std::printf("  mix checksum, 1 thread:   %016llx\n", static_cast<unsigned long long>(fix.sum_1));
    if (fix.wall_all > 0)
        std::printf("  mix checksum, %d threads: %016llx\n", fix.threads_all, static_cast<unsigned long long>(fix.sum_all));
    if (fix.wall_1 > 0 && fix.wall_all > 0)
        std::printf("  scaling 1 -> %d threads: %.2fx (goal >= 5x at 8)\n", fix.threads_all, fix.wall_1 / fix.wall_all);
    if (fix.wall_sox > 0 && fix.wall_all > 0)
        std::printf("  sox pipeline (%d at once): %.2f s wall, %.2f CPU s; ours %.2fx faster (goal >= 3x)\n",
                    fix.threads_all, fix.wall_sox, fix.cpu_sox, fix.wall_sox / fix.wall_all);
    benchmark::Shutdown();
    return 0;
}
