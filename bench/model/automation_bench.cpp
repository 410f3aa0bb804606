// AutomationLane::value_at, which the mix engine calls while rendering, against
// the same lookup written out plainly: std::upper_bound over the points and a
// linear ramp between the two around the position. Each run makes 10,000,000
// lookups on a lane of 100,000 points; runs of the two are interleaved and the
// ratio of their medians printed (goal: within 1.2x).
// Times are the measuring thread's CPU time, so waiting for a core on a busy
// machine is not counted.
#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "model/automation.h"

namespace {

namespace qb = quorvane::bench;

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

volatile float g_sink = 0;

double run_value_at(const AutomationLane& lane) {
    const auto& at = positions();
    const std::size_t mask = at.size() - 1;
    const double t0 = qb::thread_cpu_now();
    float sum = 0.0f;
    for (std::size_t i = 0; i < kLookups; ++i) sum += lane.value_at(at[i & mask], 0.0f);
    const double dt = qb::thread_cpu_now() - t0;
    g_sink = sum;
    return dt;
}

double run_plain(const AutomationPoints& pts) {
    const auto& at = positions();
    const std::size_t mask = at.size() - 1;
    const double t0 = qb::thread_cpu_now();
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
    const double dt = qb::thread_cpu_now() - t0;
    g_sink = sum;
    return dt;
}

}  // namespace

int main() {
    qb::print_load();
    std::printf("times: CPU time of the measuring thread (all work here runs in it)\n");
    AutomationLane lane;
    lane.param = AutoParam::Pan{0};
    lane.points = points();
    const AutomationPoints plain = points();
    const auto r = qb::interleave({{"value_at", [&] { return run_value_at(lane); }},
                                   {"plain", [&] { return run_plain(plain); }}});
    if (!r) return 1;
    qb::print_comparison("10,000,000 automation lookups on a lane of 100,000 points",
                         {"ours (AutomationLane::value_at)", (*r)[0]}, {"plain upper_bound + ramp", (*r)[1]},
                         qb::Goal::at_most(1.2));
    return 0;
}
