// Cost of one mutating command ("clip.rating" on one clip), of its undo and of
// its redo on sessions of 1, 100 and 500 tracks with 100 clips each, for the
// sharing engine and for a reference engine that deep-copies snapshots; and
// the memory that 200 undo steps of single-clip edits keep beyond the session.
//
// Goals: the 500-track cost within 2x of the 1-track cost; 200 steps under 10 MB.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <malloc.h>
#include <new>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/session_access.h"
#include "model/session.h"

// Live heap bytes, counted by every allocation of the program.
namespace {
std::atomic<std::int64_t> g_live{0};
}

void* operator new(std::size_t n) {
    void* p = std::malloc(n == 0 ? 1 : n);
    if (p == nullptr) throw std::bad_alloc();
    g_live.fetch_add(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    return p;
}
// Our operator new allocates with malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    if (p == nullptr) return;
    g_live.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
    std::free(p);
}
#pragma GCC diagnostic pop
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace {

using quorvane::engine::Engine;
namespace model = quorvane::model;
using Json = nlohmann::json;

constexpr int kClipsPerTrack = 100;

struct Fixture {
    model::Session session;
    std::vector<model::ClipId> clips;
};

const Fixture& fixture(int tracks) {
    static std::map<int, Fixture> cache;
    auto it = cache.find(tracks);
    if (it != cache.end()) return it->second;
    Fixture f{model::Session::make_default(), {}};
    for (int t = 0; t < tracks; ++t) {
        const auto id = f.session.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        auto& playlist = *f.session.tracks.back().mut().active_mut();
        (void)id;
        for (int c = 0; c < kClipsPerTrack; ++c) {
            model::Clip clip;
            clip.id = model::ClipId{f.session.alloc_id()};
            clip.name = "take " + std::to_string(c);
            clip.start = static_cast<std::int64_t>(c) * 48000;
            clip.length = 24000;
            clip.gain_env = {{0, -3.0f}, {1000, 0.0f}};
            playlist.clips.push_back(clip);
            f.clips.push_back(clip.id);
        }
    }
    return cache.emplace(tracks, std::move(f)).first->second;
}

Json rating(model::ClipId clip, int value) {
    Json p = Json::object();
    p["clips"] = Json::array({clip.value});
    p["rating"] = value;
    return p;
}

Engine::CopyMode mode_of(const benchmark::State& state) {
    return state.range(1) == 0 ? Engine::CopyMode::Share : Engine::CopyMode::Deep;
}

void BM_Command(benchmark::State& state) {
    const auto& f = fixture(static_cast<int>(state.range(0)));
    Engine engine(f.session, mode_of(state));
    int value = 0;
    for (auto _ : state) {
        auto r = engine.execute("clip.rating", rating(f.clips[0], (value++ % 5) + 1));
        benchmark::DoNotOptimize(r);
    }
}

// Undo (or redo) alone, timed by hand; the command that makes the step is not timed.
void undo_redo(benchmark::State& state, bool redo) {
    const auto& f = fixture(static_cast<int>(state.range(0)));
    Engine engine(f.session, mode_of(state));
    int value = 0;
    for (auto _ : state) {
        (void)engine.execute("clip.rating", rating(f.clips[0], (value++ % 5) + 1));
        if (redo) (void)engine.undo();
        const auto t0 = std::chrono::steady_clock::now();
        const bool ok = redo ? engine.redo() : engine.undo();
        const auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(ok);
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        if (!redo) (void)engine.redo();
    }
}
void BM_Undo(benchmark::State& state) { undo_redo(state, false); }
void BM_Redo(benchmark::State& state) { undo_redo(state, true); }

void sizes(benchmark::internal::Benchmark* b) {
    for (int tracks : {1, 100, 500}) b->Args({tracks, 0});
    b->ArgNames({"tracks", "deep"});
}
void sizes_and_reference(benchmark::internal::Benchmark* b) {
    sizes(b);
    for (int tracks : {1, 100, 500}) b->Args({tracks, 1});
}

BENCHMARK(BM_Command)->Apply(sizes_and_reference)->Unit(benchmark::kMicrosecond);
// Undo and redo swap snapshots in both engines, so only the sharing one is timed;
// a fixed count keeps the untimed commands around them from taking minutes.
BENCHMARK(BM_Undo)->Apply(sizes)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Redo)->Apply(sizes)->UseManualTime()->Iterations(20000)->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration for the table printed at the end.
class Collect : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            if (r.run_type == Run::RT_Iteration) times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

// Bytes the undo history keeps after 200 single-clip edits spread over the session.
double undo_megabytes(int tracks, Engine::CopyMode mode) {
    const auto& f = fixture(tracks);
    Engine engine(f.session, mode);
    const std::int64_t before = g_live.load();
    for (int i = 0; i < 200; ++i) {
        const auto clip = f.clips[(static_cast<std::size_t>(i) * 7919) % f.clips.size()];
        (void)engine.execute("clip.rating", rating(clip, i % 5 + 1));
    }
    const std::int64_t after = g_live.load();
    return static_cast<double>(after - before) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto t = [&](const char* what, int tracks, int deep) {
        const auto key = fmt::format("{}/tracks:{}/deep:{}", what, tracks, deep);
        for (const auto& [name, value] : reporter.times)
            if (name.rfind(key, 0) == 0) return value;
        return 0.0;
    };
    std::printf("\n%-8s %12s %12s %12s %14s\n", "tracks", "command us", "undo us", "redo us", "deep command us");
    for (int tracks : {1, 100, 500})
        std::printf("%-8d %12.2f %12.3f %12.3f %14.1f\n", tracks, t("BM_Command", tracks, 0), t("BM_Undo", tracks, 0),
                    t("BM_Redo", tracks, 0), t("BM_Command", tracks, 1));
    const double one = t("BM_Command", 1, 0);
    const double big = t("BM_Command", 500, 0);
    if (one > 0) std::printf("500-track / 1-track command cost: %.2fx (goal: within 2x)\n", big / one);
    if (big > 0) std::printf("deep-copy / sharing command cost at 500 tracks: %.0fx\n", t("BM_Command", 500, 1) / big);
    const double mb = undo_megabytes(500, Engine::CopyMode::Share);
    std::printf("200 undo steps of single-clip edits at 500 tracks keep %.2f MB beyond the session (goal: under 10 MB)\n",
                mb);
    std::printf("at 100 tracks: sharing %.2f MB, the deep-copying reference %.1f MB\n",
                undo_megabytes(100, Engine::CopyMode::Share), undo_megabytes(100, Engine::CopyMode::Deep));
    return 0;
}
