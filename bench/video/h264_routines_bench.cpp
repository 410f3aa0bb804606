// Each H.264 routine with a fast path beside its plain reference, on the same inputs: the walk
// over the routine table shows what every fast path buys. Inputs are typical of real streams
// (sparse coefficients, a DC-only block, every prediction mode, edges that do get filtered).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "video/h264/routines.h"

namespace {

using namespace quorvane::video::h264;

// A small set of inputs per routine, cycled through so one input's branch pattern does not dominate.
std::vector<routines::Args> inputs_for(const routines::Routine& r) {
    std::mt19937 rng(7);
    auto u = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<routines::Args> out;
    for (unsigned i = 0; i < 16; ++i) {
        routines::Args a;
        a.mode = i % r.modes;
        for (auto& p : a.pixels) p = static_cast<std::uint8_t>(u(60, 70));
        switch (r.inputs) {
            case routines::Inputs::Transform:
                if (i % 2 == 0) a.coeffs[0] = u(-500, 500);
                else
                    for (unsigned k = 0; k < 6; ++k) a.coeffs[static_cast<std::size_t>(u(0, 15))] = u(-300, 300);
                break;
            case routines::Inputs::Intra:
                a.avail = {true, true, true, true};
                break;
            case routines::Inputs::Edge:
                a.bs = {static_cast<std::uint8_t>(i % 5), 2, 3, 4};
                a.index_a = 30;
                a.index_b = 30;
                break;
            case routines::Inputs::Window:
                for (auto& p : a.window) p = static_cast<std::uint8_t>(u(40, 200));
                break;
            case routines::Inputs::Weighted:
                for (auto* buf : {&a.pred0, &a.pred1})
                    for (auto& p : *buf) p = static_cast<std::uint8_t>(u(40, 200));
                a.weights = {true, 5, u(20, 60), u(20, 60), u(-10, 10), u(-10, 10)};
                break;
        }
        // Routines with many modes (positions times sizes) are sampled across them.
        if (r.modes > 16) a.mode = static_cast<unsigned>(u(0, static_cast<int>(r.modes) - 1));
        out.push_back(a);
    }
    return out;
}

void run(benchmark::State& state, const routines::Routine& r, bool fast) {
    const std::vector<routines::Args> inputs = inputs_for(r);
    std::vector<routines::Args> work = inputs;
    std::size_t i = 0;
    for (auto _ : state) {
        routines::Args& a = work[i];
        (fast ? r.fast : r.reference)(a);
        benchmark::DoNotOptimize(a.pixels.data());
        a.pixels = inputs[i].pixels;
        i = (i + 1) % work.size();
    }
}

const bool registered = [] {
    for (const routines::Routine& r : routines::table()) {
        benchmark::RegisterBenchmark((std::string(r.name) + "/fast").c_str(), [&r](benchmark::State& s) { run(s, r, true); });
        benchmark::RegisterBenchmark((std::string(r.name) + "/reference").c_str(), [&r](benchmark::State& s) { run(s, r, false); });
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
