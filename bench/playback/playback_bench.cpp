// The player on a dummy JACK server at 48 kHz with 256-frame periods (5.33 ms):
// a 64-track session with EQ 7-Band, Compressor, Mod Delay and Room Reverb on
// every track plays for QUORVANE_BENCH_PLAY_SECONDS (default 60) seconds
// through the JACK device layer, twice: with the server in real time (jackd
// -R, so its clients' threads are SCHED_FIFO, as a user's server is) and with
// it not (-r, everything at ordinary priority). Prints for each the xruns
// (callbacks that followed a server xrun), the callback times
// (median, 99.9th percentile, worst, a histogram) against the period, and
// the audio thread's scheduling, page faults and context switches; beside
// them the offline render time of the same span of the same session.
// Goal in real time: no xrun and a worst callback under half the period.
//
// The span is measured in rounds (QUORVANE_BENCH_ROUNDS, default 6), each
// followed by the machine's floor for as long: an empty JACK client, a
// client doing the engine's median callback in plain arithmetic, and one
// doing the engine's processor time per callback in arithmetic on the render
// pool's threads. Xruns on a virtual machine come as much from its host as
// from the engine; the busy clients show what the machine alone does to a
// callback that long, and to work spread over that many threads.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/playback/jack_bench.h"
#include "bench/support/compare.h"
#include "mix/offline.h"
#include "model/insert.h"
#include "playback/player.h"
#include "playback/jack_device.h"

namespace {

using namespace quorvane;
namespace jb = quorvane::bench::jack;
namespace ts = quorvane::test;

constexpr std::size_t kTracks = 64;

std::shared_ptr<const model::Session> big_session(std::int64_t frames) {
    auto s = model::Session::make("bench", jb::kRate);
    const model::SourceId src{424242};
    s.pool.insert(src, model::SourceAudio::make_shared(jb::noise(frames, 99, 0.1f)));
    for (std::size_t t = 0; t < kTracks; ++t) {
        const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        model::Clip c;
        c.id = model::ClipId{s.alloc_id()};
        c.length = frames;
        c.content = model::ClipContent::Audio{src, 0};
        for (auto& tr : s.tracks.mut_range()) {
            if (tr->id != id) continue;
            auto& track = tr.mut();
            track.active_mut()->clips.push_back(c);
            const char* ids[] = {"eq_7band", "compressor", "mod_delay", "room_reverb"};
            for (std::size_t k = 0; k < 4; ++k) track.mixer.inserts.at(k) = model::Insert::make(ids[k]);
        }
    }
    return std::make_shared<const model::Session>(std::move(s));
}

// Plays the session for `seconds` on a server of the given mode; false when
// it could not play at all. Sets `met` to whether the goal holds.
bool play_once(const std::shared_ptr<const model::Session>& session, double seconds, bool realtime, bool& met) {
    jb::JackServer server("quorvane-bench-" + std::to_string(::getpid()), realtime);
    if (!server.ok()) {
        std::fprintf(stderr, "playback: the dummy JACK server did not start\n");
        return false;
    }
    auto probe = std::make_shared<jb::Probe>(static_cast<std::size_t>(seconds / jb::kPeriodSeconds * 1.5) + 1024);
    playback::JackDevice rt("qvbench");
    jb::TimedDevice dev(rt, probe);
    playback::Player player(session, dev);
    if (player.silent()) {
        std::fprintf(stderr, "playback: the player could not open the JACK output\n");
        return false;
    }
    std::printf("  server %s:\n", realtime ? "in real time (jackd -R)" : "not in real time (jackd -r)");
    bench::print_load();
    std::string policy;
    std::int64_t from = 0;
    const auto engine = [&](double span) -> std::uint64_t {
        // Each round plays on from where the last stopped, after half a second to settle.
        player.play(from, std::nullopt, std::nullopt);
        jb::idle_for(player, 0.5);
        if (policy.empty()) policy = jb::audio_thread_policy(*probe);
        const std::uint64_t x0 = rt.output_underflows();
        jb::measure(player, *probe, span);
        const std::uint64_t x = rt.output_underflows() - x0;
        player.commands.send(playback::Cmd{playback::Cmd::Stop{}});
        from += static_cast<std::int64_t>((span + 0.5) * jb::kRate);
        jb::idle_for(player, 0.2);
        return x;
    };
    const jb::Interleaved r = jb::interleaved(seconds, engine, *probe);
    const std::uint64_t xruns = r.engine_xruns;
    const auto [rt_threads, threads] = jb::realtime_threads();
    std::printf("    audio thread (chrt -p): %s; threads in real time after the span: %d of %d\n", policy.c_str(),
                rt_threads, threads);
    jb::print_interleaved(r);
    const auto f = jb::print_callbacks(*probe, seconds);
    bench::print_load();
    met = xruns == 0 && f.callbacks > 0 && f.worst < 0.5 * jb::kPeriodSeconds;
    if (realtime) {
        std::printf("    goal in real time: no xrun, worst callback under 50%% of the period: %s\n",
                    met ? "met" : "NOT met");
    }
    return true;
}

}  // namespace

int main() {
    bench::print_load();
    const double seconds = jb::env_seconds("QUORVANE_BENCH_PLAY_SECONDS", 60.0);
    if (!ts::have_tool("jackd") || !ts::have_tool("jack_wait") || !ts::have_tool("chrt")) {
        std::fprintf(stderr, "playback: jackd, jack_wait and chrt are needed\n");
        return 1;
    }
    // Room for the rounds' settling too.
    const auto frames = static_cast<std::int64_t>((seconds + 0.5 * jb::bench_rounds() + 3.0) *
                                                  jb::kRate);
    const auto session = big_session(frames);
    std::printf("playback: %zu tracks x (EQ 7-Band, Compressor, Mod Delay, Room Reverb), %u Hz, %zu-frame "
                "periods (%.2f ms), %.0f s on the dummy JACK server\n",
                kTracks, jb::kRate, jb::kPeriod, jb::kPeriodSeconds * 1e3, seconds);
    bool met_realtime = false;
    bool met_normal = false;
    if (!play_once(session, seconds, true, met_realtime)) return 1;
    if (!play_once(session, seconds, false, met_normal)) return 1;
    const double t0 = bench::now();
    const auto out = mix::render_range(*session, 0, static_cast<std::int64_t>(seconds * jb::kRate), 512);
    const double offline_wall = bench::now() - t0;
    if (out.empty()) {
        std::fprintf(stderr, "playback: the offline render failed\n");
        return 1;
    }
    std::printf("  offline render of the same %.0f s: %.2f s wall (real-time factor %.1fx), for scale\n", seconds,
                offline_wall, seconds / offline_wall);
    bench::print_load();
    return met_realtime ? 0 : 2;
}
