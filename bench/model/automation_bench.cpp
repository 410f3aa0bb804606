// AutomationLane::value_at, which the mix engine calls while rendering, against
// the same lookup written out plainly: std::upper_bound over the points and a
// linear ramp between the two around the position. Each iteration makes
// 10,000,000 lookups on a lane of 100,000 points; the ratio of the two is
// printed at the end (goal: within 1.2x).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "model/automation.h"

namespace {

using quorvane::model::AutomationLane;
using quorvane::model::AutomationPoint;
using quorvane::model::AutomationPoints;
using quorvane::model::AutoParam;

constexpr std::size_t kPoints = 100'000;
constexpr std::size_t kLookups = 10'000'000;
constexpr std::int64_t kSpacing = 480;  // 10 ms at 48 kHz

AutomationPoints make_points() {
    std::mt19937 rng(11);
    AutomationPoints points;
    points.reserve(kPoints);
    for (std::size_t i = 0; i < kPoints; ++i) {
        const auto jitter = static_cast<std::int64_t>(rng() % kSpacing);
        points.push_back({static_cast<std::int64_t>(i) * kSpacing * 2 + jitter,
                          static_cast<float>(rng() % 1000) / 1000.0f - 0.5f});
    }
    return points;
}

// Positions spread over the whole lane and a little beyond both ends; the same
// sequence for both loops.
std::vector<std::int64_t> make_positions() {
    std::mt19937_64 rng(5);
    const std::int64_t span = static_cast<std::int64_t>(kPoints) * kSpacing * 2;
    std::vector<std::int64_t> at(1 << 16);
    for (auto& a : at) a = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(span + 2000)) - 1000;
    return at;
}

const AutomationPoints& points() {
    static const AutomationPoints p = make_points();
    return p;
}

const std::vector<std::int64_t>& positions() {
    static const std::vector<std::int64_t> p = make_positions();
    return p;
}

void BM_ValueAt(benchmark::State& state) {
    AutomationLane lane;
    lane.param = AutoParam::Pan{0};
    lane.points = points();
    const auto& at = positions();
    const std::size_t mask = at.size() - 1;
    for (auto _ : state) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < kLookups; ++i) sum += lane.value_at(at[i & mask], 0.0f);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLookups));
}
BENCHMARK(BM_ValueAt)->Unit(benchmark::kMillisecond);

void BM_PlainUpperBound(benchmark::State& state) {
    const AutomationPoints pts = points();
    const auto& at = positions();
    const std::size_t mask = at.size() - 1;
    for (auto _ : state) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < kLookups; ++i) {
            const std::int64_t a = at[i & mask];
            const auto next = std::upper_bound(pts.begin(), pts.end(), a,
                                               [](std::int64_t x, const AutomationPoint& p) { return x < p.at; });
            float v;
            if (next == pts.begin()) {
                v = pts.front().value;
            } else if (next == pts.end()) {
                v = pts.back().value;
            } else {
                const AutomationPoint& prev = *(next - 1);
                const float ratio = static_cast<float>(a - prev.at) / static_cast<float>(next->at - prev.at);
                v = prev.value + ratio * (next->value - prev.value);
            }
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kLookups));
}
BENCHMARK(BM_PlainUpperBound)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's real time per iteration so the ratio can be printed;
// with repetitions, the median.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            const std::string& name = r.run_name.function_name;
            if (r.run_type == Run::RT_Aggregate) {
                if (r.aggregate_name == "median") {
                    times_[name] = r.GetAdjustedRealTime();
                    medians_[name] = true;
                }
            } else if (!medians_[name]) {
                times_[name] = r.GetAdjustedRealTime();
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double time(const std::string& name) const {
        const auto it = times_.find(name);
        return it == times_.end() ? 0.0 : it->second;
    }

private:
    std::map<std::string, double> times_;
    std::map<std::string, bool> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double lane = reporter.time("BM_ValueAt");
    const double plain = reporter.time("BM_PlainUpperBound");
    if (lane > 0 && plain > 0) {
        std::printf("value_at / plain upper_bound, %zu lookups on %zu points: %.2fx (%.1f ms vs %.1f ms; goal within 1.2x)\n",
                    kLookups, kPoints, lane / plain, lane, plain);
    }
    benchmark::Shutdown();
    return 0;
}
