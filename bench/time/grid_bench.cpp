// GridValue::lines for a quarter-note grid over a ten-minute view at 48 kHz
// (about 1200 lines), with a tempo map of one event and of 5,000 events. The
// goal is under 1 ms per call with 5,000 events; the ratio of the two is
// printed at the end. The uncached walk (the same lines through the public
// per-position operations) shows what the segment cache saves.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/numeric.h"
#include "time/grid.h"

namespace {

using namespace quorvane::time;

constexpr std::uint32_t kRate = 48000;
constexpr Position kView = 600LL * kRate;
const GridValue kQuarter{GridValue::Note{NoteValue::Quarter, false, false}};

TempoMap map_with(int events) {
    TempoMap m = TempoMap::session_default();
    std::mt19937 rng(1);
    // Spread over the ten minutes at about 120 bpm (1,152,000 ticks).
    const Tick spacing = 1152000 / events;
    for (int i = 1; i < events; ++i) {
        (void)m.set_tempo(i * spacing, 60.0 + static_cast<double>(rng() % 1200) / 10.0);
    }
    return m;
}

void BM_GridLines(benchmark::State& state) {
    const TempoMap m = map_with(static_cast<int>(state.range(0)));
    std::size_t lines = 0;
    for (auto _ : state) {
        const auto v = kQuarter.lines(0, kView, kRate, m, FrameRate::Fps25, 100000);
        lines = v.size();
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_GridLines)->Arg(1)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_GridLinesUncached(benchmark::State& state) {
    const TempoMap m = map_with(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<Position> out;
        Position f = kQuarter.line_at_or_before(0, kRate, m, FrameRate::Fps25);
        while (f < kView) {
            if (f >= 0) out.push_back(f);
            const Position g = quorvane::base::sat_add(f, kQuarter.step_samples(f, kRate, m, FrameRate::Fps25));
            Position h = kQuarter.line_at_or_before(g, kRate, m, FrameRate::Fps25);
            if (h <= f) h = g;
            if (h <= f) break;
            f = h;
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_GridLinesUncached)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Keeps each run's real time per iteration so the ratio can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const {
        const auto it = times_.find(name);
        return it == times_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double one = reporter.time("BM_GridLines/1");
    const double many = reporter.time("BM_GridLines/5000");
    const double uncached = reporter.time("BM_GridLinesUncached/5000");
    if (one > 0 && many > 0) {
        std::printf("grid lines, 5000 tempo events / 1 event: %.2fx (%.1f us vs %.1f us; goal under 1000 us)\n",
                    many / one, many, one);
    }
    if (uncached > 0 && many > 0) {
        std::printf("uncached walk / cached, 5000 events: %.1fx\n", uncached / many);
    }
    benchmark::Shutdown();
    return 0;
}
