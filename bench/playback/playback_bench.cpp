// The player's callback on a 64-track session (EQ 7-Band, Compressor, Mod
// Delay and Room Reverb on every track) at 48 kHz with 256-frame buffers,
// whose period is 5.33 ms, and the offline render of the same span. The
// callback runs on the benchmark thread through the fake device.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "log/log.h"
#include "mix/offline.h"
#include "model/insert.h"
#include "playback/player.h"

namespace {

using namespace quorvane;

constexpr std::int64_t kFrames = 48000 * 10;

std::shared_ptr<const model::Session> big_session() {
    auto s = model::Session::make("bench", 48000);
    audio_io::AudioBuffer b;
    b.sample_rate = 48000;
    b.channels.assign(2, std::vector<float>(kFrames));
    std::uint32_t x = 99;
    for (auto& ch : b.channels) {
        for (float& v : ch) {
            x = x * 1664525u + 1013904223u;
            v = (static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f) * 0.1f;
        }
    }
    const model::SourceId src{424242};
    s.pool.insert(src, model::SourceAudio::make_shared(std::move(b)));
    for (int t = 0; t < 64; ++t) {
        const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        model::Clip c;
        c.id = model::ClipId{s.alloc_id()};
        c.length = kFrames;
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

void BM_PlayerCallback256(benchmark::State& state) {
    const auto s = big_session();
    playback::FakeDevice dev;
    playback::Player player(s, dev);
    player.play(0, std::nullopt, std::pair<std::int64_t, std::int64_t>{0, kFrames});
    std::vector<float> buf(256 * 2);
    for (int i = 0; i < 20; ++i) dev.run_output(buf);  // warm
    for (auto _ : state) {
        dev.run_output(buf);
        benchmark::DoNotOptimize(buf.data());
        (void)player.idle();
    }
    quorvane::log::set_audio_thread(false);
    state.counters["period_ms"] = 256.0 / 48.0;
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_PlayerCallback256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OfflineRender256(benchmark::State& state) {
    const auto s = big_session();
    std::int64_t pos = 0;
    for (auto _ : state) {
        auto out = mix::render_range(*s, pos, pos + 256, 512);
        benchmark::DoNotOptimize(out.data());
        pos = (pos + 256) % (kFrames - 256);
    }
    state.SetItemsProcessed(state.iterations() * 256);
}
BENCHMARK(BM_OfflineRender256)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OfflineRenderOneSecond(benchmark::State& state) {
    const auto s = big_session();
    for (auto _ : state) {
        auto out = mix::render_range(*s, 0, 48000, 512);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * 48000);
}
BENCHMARK(BM_OfflineRenderOneSecond)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
