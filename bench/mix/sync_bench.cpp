// What following the session costs the engine per block with 500 tracks:
// the held snapshot itself (no hashing), a changed snapshot of the same
// structure (one fingerprint), and the fingerprint alone. The goal for a
// changed snapshot is below 50 microseconds.
#include <benchmark/benchmark.h>

#include <memory>

#include "mix/engine.h"

namespace {

using namespace quorvane;

model::Session big_session() {
    auto s = model::Session::make("Bench", 48000);
    for (int b = 0; b < 16; ++b) s.add_bus(fmt::format("Bus {}", b), model::ChannelFormat::Stereo);
    for (int i = 0; i < 500; ++i) {
        const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        for (auto& t : s.tracks) {
            if (t->id != id) continue;
            auto& m = t.mut().mixer;
            m.inserts[0] = model::Insert::make("eq_7band");
            m.inserts[1] = model::Insert::make("compressor");
            m.inserts[4] = model::Insert::make("clap:some.vendor.plugin");
            model::SendSlot send;
            send.target = model::Route::Bus{s.busses[static_cast<std::size_t>(i % 16)].id};
            m.sends[0] = send;
            m.output = model::Route::Hardware{"Out 3-4"};
        }
    }
    return s;
}

void SameSnapshot(benchmark::State& state) {
    auto snapshot = std::make_shared<const model::Session>(big_session());
    mix::MixEngine e(512, 48000.0f);
    e.ensure_synced(snapshot);
    for (auto _ : state) {
        e.ensure_synced(snapshot);
        benchmark::DoNotOptimize(e.fingerprint_value);
    }
}
BENCHMARK(SameSnapshot);

void ChangedSnapshot(benchmark::State& state) {
    auto base = big_session();
    auto a = std::make_shared<const model::Session>(base);
    base.tracks[7].mut().mixer.volume_db = -3.0f;  // same structure, another snapshot
    auto b = std::make_shared<const model::Session>(base);
    mix::MixEngine e(512, 48000.0f);
    e.ensure_synced(a);
    bool flip = false;
    for (auto _ : state) {
        e.ensure_synced(flip ? a : b);
        flip = !flip;
        state.PauseTiming();
        e.retired_memory.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(ChangedSnapshot)->Unit(benchmark::kMicrosecond);

void Fingerprint(benchmark::State& state) {
    const auto s = big_session();
    for (auto _ : state) benchmark::DoNotOptimize(mix::fingerprint(s));
}
BENCHMARK(Fingerprint)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
