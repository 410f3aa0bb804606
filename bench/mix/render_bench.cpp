// An offline mix: 64 mono tracks, each through EQ 7-Band, Compressor, Mod
// Delay and Room Reverb, panned into a stereo master, rendered with
// render_range in 1024-frame blocks on one thread and on every core. Beside
// it, sox does the same work: one process per track (equalizer, bass, treble,
// compand, echo, reverb), as many at once as there are cores, then `sox -m`
// of the 64 results into stereo.
//
// The three sides run interleaved, at least five rounds, all by the wall
// clock (both mixes use several threads or processes). Ours renders sources
// already in memory; sox starts 65 processes and reads and writes WAV files.
// A fourth side runs the same sox processes on the same files with no effect
// (start-up and file work alone), and its time in each round is taken off the
// sox figure of that round for a second ratio.
// QUORVANE_BENCH_MIX_SECONDS (default 60) sets the mix's length.
#include <atomic>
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
#include "bench/support/compare.h"
#include "mix/offline.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

using namespace quorvane;
namespace ts = quorvane::test;
namespace qb = quorvane::bench;

constexpr std::size_t kTracks = 64;
constexpr std::uint32_t kRate = 48000;

double env_seconds(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    const double d = std::atof(v);
    return d > 0 ? d : fallback;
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
            for (auto& cow : session.tracks.mut_range()) {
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

// FNV-1a over the mix's sample bits: equal sums show a change to the engine
// left every sample as it was.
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

// One render on `threads` threads. Its wall time is the figure; the CPU time
// of the process goes to `cpu`, and every run's mix must give the first run's
// checksum.
struct Render {
    const Fixture& fix;
    int threads;
    std::vector<double> cpu;
    std::uint64_t sum = 0;

    double operator()() {
        tbb::global_control limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads));
        const double c0 = cpu_now(), w0 = qb::now();
        const auto mix = mix::render_range(fix.session, 0, static_cast<std::int64_t>(fix.frames), 1024);
        const double w = qb::now() - w0;
        cpu.push_back(cpu_now() - c0);
        if (mix.size() != 2 || mix[0].size() != fix.frames) return -1;
        const std::uint64_t h = checksum(mix);
        if (sum == 0) sum = h;
        return h == sum ? w : -1;
    }
};

// The chain per track in sox, one process per core at a time, then the mix;
// `effects` false runs the same processes on the same files with no effect.
struct SoxPipeline {
    const Fixture& fix;
    bool effects;
    std::vector<double> cpu;

    double operator()() {
        const double c0 = cpu_now(), w0 = qb::now();
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::string> outs(kTracks);
        std::vector<std::thread> pool;
        for (int k = 0; k < fix.threads_all; ++k) {
            pool.emplace_back([&] {
                for (std::size_t t = next++; t < kTracks; t = next++) {
                    outs[t] = (fix.dir / ("fx" + std::to_string(t) + ".wav")).string();
                    std::vector<std::string> args = {"sox", fix.wavs[t], "-e", "floating-point", "-b", "32", outs[t]};
                    if (effects)
                        args.insert(args.end(), {"equalizer", "250", "1q", "3", "bass", "3", "100", "treble", "-2",
                                                 "8000", "compand", "0.01,0.1", "6:-70,-70,-20,-20,0,-13.3", "0",
                                                 "echo", "1", "1", "300", "0.35", "reverb", "40", "vol", "0.125"});
                    if (qb::run_quiet(args) != 0) failed = true;
                }
            });
        }
        for (auto& th : pool) th.join();
        std::vector<std::string> args = {"sox", "-m"};
        args.insert(args.end(), outs.begin(), outs.end());
        const std::string mixed = (fix.dir / "mix.wav").string();
        args.insert(args.end(), {"-e", "floating-point", "-b", "32", mixed, "channels", "2"});
        if (qb::run_quiet(args) != 0) failed = true;
        const double w = qb::now() - w0;
        cpu.push_back(cpu_now() - c0);
        return failed ? -1 : w;
    }
};

}  // namespace

int main() {
    qb::print_load();
    if (!ts::have_tool("sox")) {
        std::fprintf(stderr, "sox is needed for the comparison\n");
        return 1;
    }
    Fixture fix;
    Render one{fix, 1, {}}, all{fix, fix.threads_all, {}};
    SoxPipeline sox{fix, true, {}}, sox_plain{fix, false, {}};
    const auto r = qb::interleave_runs({{"ours, 1 thread", [&] { return one(); }},
                                        {"ours, all cores", [&] { return all(); }},
                                        {"sox", [&] { return sox(); }},
                                        {"sox without effects", [&] { return sox_plain(); }}});
    if (!r) return 1;
    const double s = fix.seconds;
    const int n = fix.threads_all;
    std::printf("%zu mono tracks x %.0f s, EQ 7-Band + Compressor + Mod Delay + Room Reverb into stereo; wall clock\n",
                kTracks, s);
    const qb::Side one_side{"ours, 1 thread (sources in memory)", qb::spread_of((*r)[0])};
    const qb::Side all_side{"ours, " + std::to_string(n) + " threads (sources in memory)", qb::spread_of((*r)[1])};
    const qb::Unit times{"x", 1};
    qb::print_spread(one_side);
    qb::print_figure("real-time factor on every core (goal set for 8 cores)",
                     {all_side.name, qb::rate_of(all_side.spread, s), times}, qb::Goal::at_least(20));
    qb::print_comparison("scaling from 1 thread to " + std::to_string(n) + " (goal set for 8 cores)", one_side,
                         all_side, qb::Goal::at_least(5));
    qb::print_spread({"CPU s of ours, 1 thread (for scale)", qb::spread_of(one.cpu)});
    std::printf("  mix checksum, 1 thread: %016llx; %d threads: %016llx\n", static_cast<unsigned long long>(one.sum), n,
                static_cast<unsigned long long>(all.sum));

    const std::string sox_name = "sox, " + std::to_string(n) + " at once (65 starts, WAV files read and written)";
    qb::print_spread({"sox without effects: the same starts and files alone", qb::spread_of((*r)[3])});
    qb::print_comparison("ours beside the sox pipeline", {sox_name, qb::spread_of((*r)[2])}, all_side,
                         qb::Goal::at_least(3));
    qb::print_comparison("ours beside the sox pipeline less its starts and files (same round)",
                         {"sox less sox without effects", qb::less((*r)[2], (*r)[3])}, all_side,
                         qb::Goal::at_least(3));
    // CPU seconds leave out waiting for a core, which on a busy machine
    // swamps the wall-clock figures of both mixes.
    qb::print_comparison("the same by CPU seconds of the process and its children (for scale)",
                         {"sox pipeline", qb::spread_of(sox.cpu)}, {"ours, " + std::to_string(n) + " threads",
                                                                    qb::spread_of(all.cpu)},
                         std::nullopt);
    return 0;
}
