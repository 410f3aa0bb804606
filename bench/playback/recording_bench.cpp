// Recording on a dummy JACK server at 48 kHz with 256-frame periods: 16 stereo
// tracks with clips play while two armed stereo tracks record for
// QUORVANE_BENCH_RECORD_SECONDS (default 60) seconds, once with the server in
// real time (jackd -R) and once not (-r). The player's output is patched into
// the recorder's input, so the takes hold the mix. The recorder's input ring
// is attached to the player, as the program does once a track is armed, so
// the armed tracks hear their live input too.
//
// Prints for each mode the xruns (output callbacks that followed a server
// xrun), the input samples lost to a full take ring, the allocations
// and frees made on the audio threads while recording (counted by the
// allocation counter the player tests use), and the output callback's times
// and the audio thread's scheduling, faults and context switches. Goal in
// real time: none of the three.
//
// The span is recorded in rounds (QUORVANE_BENCH_ROUNDS, default 6), one
// take per armed track in each, every round followed by the machine's floor
// for as long by the same three floor clients as the playback benchmark's.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/playback/jack_bench.h"
#include "bench/support/compare.h"
#include "log/log.h"
#include "playback/player.h"
#include "playback/record.h"
#include "playback/jack_device.h"
#include "support/alloc_counter.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"

namespace {

using namespace quorvane;
namespace jb = quorvane::bench::jack;
namespace ts = quorvane::test;
namespace fs = std::filesystem;

constexpr std::size_t kPlaying = 16;

// 16 stereo tracks playing noise, then two armed stereo tracks without clips.
std::shared_ptr<const model::Session> session(std::int64_t frames, std::vector<model::TrackId>& armed) {
    auto s = model::Session::make("bench", jb::kRate);
    const model::SourceId src{515151};
    s.pool.insert(src, model::SourceAudio::make_shared(jb::noise(frames, 7, 0.05f)));
    for (std::size_t t = 0; t < kPlaying; ++t) {
        const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        model::Clip c;
        c.id = model::ClipId{s.alloc_id()};
        c.length = frames;
        c.content = model::ClipContent::Audio{src, 0};
        for (auto& tr : s.tracks.mut_range())
            if (tr->id == id) tr.mut().active_mut()->clips.push_back(c);
    }
    for (int k = 0; k < 2; ++k) {
        const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        for (auto& tr : s.tracks.mut_range())
            if (tr->id == id) tr.mut().mixer.record_arm = true;
        armed.push_back(id);
    }
    return std::make_shared<const model::Session>(std::move(s));
}

// Records for `seconds` on a server of the given mode; false when it could
// not record at all. Sets `met` to whether the goals hold.
bool record_once(const std::shared_ptr<const model::Session>& s, const std::vector<model::TrackId>& armed,
                 double seconds, bool realtime, bool& met) {
    jb::JackServer server("quorvane-recbench-" + std::to_string(::getpid()), realtime);
    if (!server.ok()) {
        std::fprintf(stderr, "recording: the dummy JACK server did not start\n");
        return false;
    }
    std::printf("  server %s:\n", realtime ? "in real time (jackd -R)" : "not in real time (jackd -r)");
    ts::TempDir dir("recbench");
    auto probe = std::make_shared<jb::Probe>(static_cast<std::size_t>(seconds / jb::kPeriodSeconds * 1.5) + 1024);
    playback::JackDevice out_rt("qvrecbench");
    jb::TimedDevice out_dev(out_rt, probe);
    playback::JackDevice in_dev("qvrecbench");
    playback::Player player(s, out_dev);
    if (player.silent()) {
        std::fprintf(stderr, "recording: the player could not open the JACK output\n");
        return false;
    }
    auto rec = playback::Recorder::open(in_dev);
    if (!rec) {
        std::fprintf(stderr, "recording: the input did not open: %s\n", rec.error().c_str());
        return false;
    }
    for (int c = 0; c < 2; ++c) {
        const auto r = ts::run_tool({"jack_connect", "qvrecbench:outport " + std::to_string(c),
                                     "qvrecbench-in:inport " + std::to_string(c)});
        if (r.exit_code != 0) {
            std::fprintf(stderr, "recording: jack_connect failed: %s\n", r.err.c_str());
            return false;
        }
    }
    std::printf("  input %u ch @ %u Hz\n", (*rec)->channels(), (*rec)->sample_rate());
    bench::print_load();
    player.commands.send(playback::Cmd{
        playback::Cmd::Input{(*rec)->ring(), playback::input_buffers((*rec)->channels())}});
    // Warm: the callbacks' first periods set up what they keep.
    player.play(0, std::nullopt, std::nullopt);
    jb::idle_for(player, 2.0);
    const std::string policy = jb::audio_thread_policy(*probe);
    player.commands.send(playback::Cmd{playback::Cmd::Stop{}});
    std::int64_t from = static_cast<std::int64_t>(2.0 * jb::kRate);
    std::size_t allocs = 0, frees = 0, takes_made = 0;
    std::uint64_t frames = 0, dropped = 0;
    double took = 0;
    int round = 0;
    std::optional<std::string> failed, recorder_error;
    const auto engine = [&](double span) -> std::uint64_t {
        std::vector<playback::Take> takes;
        for (std::size_t k = 0; k < armed.size(); ++k) {
            takes.push_back({armed[k], {0, 1},
                             dir.path() / ("take_" + std::to_string(round) + "_" + std::to_string(k) + ".wav")});
        }
        ++round;
        // Each round plays on from where the last stopped; the floor clients after it run with the player stopped.
        player.play(from, std::nullopt, std::nullopt);
        jb::idle_for(player, 0.5);
        if (auto armed_ok = (*rec)->arm(std::move(takes)); !armed_ok) {
            failed = "arm failed: " + armed_ok.error();
            return 0;
        }
        player.commands.send(playback::Cmd{playback::Cmd::Recording{true}});
        jb::idle_for(player, 0.5);
        ts::count_flagged_threads(&log::is_audio_thread);
        const auto a0 = ts::allocations_on_flagged_threads();
        const auto f0 = ts::frees_on_flagged_threads();
        const std::uint64_t x0 = out_rt.output_underflows();
        const double t0 = bench::now();
        jb::measure(player, *probe, span);
        took += bench::now() - t0;
        const std::uint64_t x = out_rt.output_underflows() - x0;
        allocs += ts::allocations_on_flagged_threads() - a0;
        frees += ts::frees_on_flagged_threads() - f0;
        ts::count_flagged_threads(nullptr);
        player.commands.send(playback::Cmd{playback::Cmd::Recording{false}});
        // Read before finishing: finishing turns a loss into its message and clears the count.
        dropped += (*rec)->shared()->dropped.load();
        const auto result = (*rec)->finish();
        player.commands.send(playback::Cmd{playback::Cmd::Stop{}});
        from += static_cast<std::int64_t>((span + 1.0) * jb::kRate);
        jb::idle_for(player, 0.2);
        if (result.error) recorder_error = *result.error;
        takes_made += result.takes.size();
        for (const auto& take : result.takes) {
            std::error_code ec;
            const auto size = fs::file_size(take.path, ec);
            if (!ec && size > playback::TakeWriter::kHeaderBytes) frames += (size - playback::TakeWriter::kHeaderBytes) / 8;
        }
        return x;
    };
    const jb::Interleaved r = jb::interleaved(seconds, engine, *probe);
    if (failed) {
        std::fprintf(stderr, "recording: %s\n", failed->c_str());
        return false;
    }
    const std::uint64_t xruns = r.engine_xruns;
    std::printf("    recorded %.1f s wall into %zu takes, %.1f s of audio each\n", took, takes_made,
                takes_made == 0 ? 0.0 : double(frames) / double(takes_made) / jb::kRate);
    if (recorder_error) std::printf("    recorder: %s\n", recorder_error->c_str());
    std::printf("    audio thread (chrt -p): %s\n", policy.c_str());
    jb::print_interleaved(r);
    std::printf("    dropped input samples: %llu\n", static_cast<unsigned long long>(dropped));
    std::printf("    audio-thread allocations %zu, frees %zu with the input attached\n", allocs, frees);
    (void)jb::print_callbacks(*probe, seconds);
    bench::print_load();
    met = xruns == 0 && dropped == 0 && allocs == 0 && frees == 0 && takes_made == 2 * static_cast<std::size_t>(r.rounds);
    if (realtime) std::printf("    goal in real time: none of the three: %s\n", met ? "met" : "NOT met");
    return true;
}

}  // namespace

int main() {
    bench::print_load();
    const double seconds = jb::env_seconds("QUORVANE_BENCH_RECORD_SECONDS", 60.0);
    if (!ts::have_tool("jackd") || !ts::have_tool("jack_wait") || !ts::have_tool("jack_connect") ||
        !ts::have_tool("chrt")) {
        std::fprintf(stderr, "recording: jackd, jack_wait, jack_connect and chrt are needed\n");
        return 1;
    }
    std::vector<model::TrackId> armed;
    const auto s = session(
        static_cast<std::int64_t>((seconds + jb::bench_rounds() + 2.0 + 2.0) * jb::kRate), armed);
    std::printf("recording: %zu stereo tracks playing, 2 stereo tracks recording, %u Hz, %zu-frame periods, %.0f s "
                "on the dummy JACK server\n",
                kPlaying, jb::kRate, jb::kPeriod, seconds);
    bool met_realtime = false;
    bool met_normal = false;
    if (!record_once(s, armed, seconds, true, met_realtime)) return 1;
    if (!record_once(s, armed, seconds, false, met_normal)) return 1;
    bench::print_load();
    return met_realtime ? 0 : 2;
}
