// Cut and paste of one range across every track, undone again, on 1 track of
// 100 clips and on 100 tracks of 100 clips (10,000 clips), for the sharing
// engine and for a reference engine that deep-copies snapshots; the cost is
// printed per clip the edit touches.
//
// Goal: the cost follows the clips touched, not the session: the per-clip cost
// on 100 tracks stays near the per-clip cost on 1 track.
#include <cstdio>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "model/session.h"

namespace {

using quorvane::engine::Engine;
namespace model = quorvane::model;
using Json = nlohmann::json;

constexpr int kClipsPerTrack = 100;
// Clips of 1000 samples every 2000: the range meets six clips on each track,
// cutting into two of them.
constexpr std::int64_t kStart = 50'500;
constexpr std::int64_t kEnd = 60'500;

const model::Session& session_of(int tracks) {
    static std::map<int, model::Session> cache;
    auto it = cache.find(tracks);
    if (it != cache.end()) return it->second;
    model::Session s = model::Session::make_default();
    for (int t = 0; t < tracks; ++t) {
        s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
        auto& playlist = *s.tracks.back().mut().active_mut();
        for (int c = 0; c < kClipsPerTrack; ++c) {
            model::Clip clip;
            clip.id = model::ClipId{s.alloc_id()};
            clip.name = "take " + std::to_string(c);
            clip.start = static_cast<std::int64_t>(c) * 2000;
            clip.length = 1000;
            clip.content = model::AudioContent{model::SourceId{1}, clip.start};
            clip.gain_env = {{0, -3.0f}, {500, 0.0f}};
            playlist.clips.push_back(clip);
        }
    }
    for (const auto& t : s.tracks) s.edit.selected_tracks.push_back(t->id);
    s.edit.selection = {kStart, kEnd};
    return cache.emplace(tracks, std::move(s)).first->second;
}

void BM_CutPaste(benchmark::State& state) {
    const int tracks = static_cast<int>(state.range(0));
    Engine engine(session_of(tracks), state.range(1) == 0 ? Engine::CopyMode::Share : Engine::CopyMode::Deep);
    const Json none = Json::object();
    Json at = Json::object();
    at["at"] = kStart;
    std::int64_t touched = 0;
    for (auto _ : state) {
        auto cut = engine.execute("edit.cut", none);
        auto paste = engine.execute("edit.paste", at);
        if (!cut || !paste) {
            state.SkipWithError("the edit failed");
            break;
        }
        touched = (*cut)["clips"].get<std::int64_t>() + (*paste)["pasted"].get<std::int64_t>();
        engine.undo();
        engine.undo();
    }
    state.counters["clips_touched"] = static_cast<double>(touched);
    state.counters["per_clip"] = benchmark::Counter(static_cast<double>(touched),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

BENCHMARK(BM_CutPaste)
    ->Args({1, 0})
    ->Args({100, 0})
    ->Args({1, 1})
    ->Args({100, 1})
    ->ArgNames({"tracks", "deep"})
    ->Unit(benchmark::kMicrosecond);

// Keeps each run's time per iteration and clips touched for the table at the end.
class Collect : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            auto clips = r.counters.find("clips_touched");
            times[r.benchmark_name()] = {r.GetAdjustedRealTime(), clips == r.counters.end() ? 0.0 : clips->second.value};
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, std::pair<double, double>> times;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Microseconds per clip touched.
    auto per_clip = [&](int tracks, int deep) {
        const auto key = fmt::format("BM_CutPaste/tracks:{}/deep:{}", tracks, deep);
        for (const auto& [name, v] : reporter.times)
            if (name.rfind(key, 0) == 0 && v.second > 0) return v.first / v.second;
        return 0.0;
    };
    std::printf("\n%-8s %8s %18s %22s\n", "tracks", "clips", "us per clip touched", "deep-copy us per clip");
    for (int tracks : {1, 100})
        std::printf("%-8d %8d %18.3f %22.3f\n", tracks, tracks * kClipsPerTrack, per_clip(tracks, 0),
                    per_clip(tracks, 1));
    if (per_clip(1, 0) > 0)
        std::printf("per-clip cost, 100 tracks / 1 track: %.2fx (goal: near 1x, following the clips touched)\n",
                    per_clip(100, 0) / per_clip(1, 0));
    return 0;
}
