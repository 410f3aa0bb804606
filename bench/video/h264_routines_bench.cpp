// Each H.264 routine with a fast path beside its plain reference, on the same inputs: the walk
// over the routine table shows what every fast path buys. Inputs are typical of real streams
// (sparse coefficients, a DC-only block, every prediction mode, edges that do get filtered).
// Every fast path and reference is one side, all run interleaved, timed by this thread's CPU
// clock in batches of calls; goal: no fast path slower than its reference.
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/support/compare.h"
#include "video/h264/routines.h"

namespace {

using namespace quorvane::video::h264;
namespace qb = quorvane::bench;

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

// One call of the routine's fast path or reference, cycling through the inputs; the pixels are put
// back after each call so every call sees the same input.
qb::Run side(const routines::Routine& r, bool fast) {
    struct Work {
        std::vector<routines::Args> inputs, args;
        std::size_t next = 0;
    };
    auto w = std::make_shared<Work>();
    w->inputs = inputs_for(r);
    w->args = w->inputs;
    const auto fn = fast ? r.fast : r.reference;
    return qb::batched([w, fn] {
        routines::Args& a = w->args[w->next];
        fn(a);
        asm volatile("" : : "r"(a.pixels.data()) : "memory");  // the output counts as read
        a.pixels = w->inputs[w->next].pixels;
        w->next = (w->next + 1) % w->args.size();
    });
}

}  // namespace

int main() {
    qb::print_load();
    std::printf("times by this thread's CPU clock\n");
    std::vector<std::pair<std::string, qb::Run>> sides;
    for (const routines::Routine& r : routines::table()) {
        sides.emplace_back(std::string(r.name) + "/fast", side(r, true));
        sides.emplace_back(std::string(r.name) + "/reference", side(r, false));
    }
    const auto spreads = qb::interleave(sides);
    if (!spreads) return 1;
    for (std::size_t i = 0; i < routines::table().size(); ++i) {
        const std::string name = routines::table()[i].name;
        qb::print_comparison(name + ": reference time / fast time, one call", {"reference", (*spreads)[2 * i + 1]},
                             {"fast", (*spreads)[2 * i]}, qb::Goal::at_least(1.0));
    }
    return 0;
}
