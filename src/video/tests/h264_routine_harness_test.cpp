// Every routine with a fast path against its plain reference, on random inputs and on extremes
// (samples 0 and 255, the largest coefficients, every mode, availability and boundary strength).
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <random>
#include <string>

#include <fmt/format.h>

#include "video/h264/routines.h"

namespace {

using namespace quorvane::video::h264;
using routines::Args;
using routines::Inputs;

class Inputs_ {
public:
    explicit Inputs_(std::uint32_t seed) : rng_(seed) {}
    int uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // Round `round` of the inputs of one kind: early rounds are extremes, the rest random.
    Args make(Inputs kind, unsigned round, unsigned mode) {
        Args a;
        a.mode = mode;
        const unsigned extreme = round < 8 ? round : 8;
        switch (kind) {
            case Inputs::Transform: {
                fill_pixels(a, extreme);
                if (extreme == 0) a.coeffs.fill(INT32_MAX);
                else if (extreme == 1) a.coeffs.fill(INT32_MIN);
                else if (extreme == 2) a.coeffs[0] = INT32_MAX;
                else if (extreme == 3) a.coeffs[0] = INT32_MIN;
                else if (extreme == 4 || round % 3 == 0) a.coeffs[0] = uniform(-(1 << 16), 1 << 16);  // DC only
                else
                    for (auto& c : a.coeffs) c = uniform(0, 3) == 0 ? uniform(-(1 << 12), 1 << 12) : 0;
                break;
            }
            case Inputs::Intra: {
                fill_pixels(a, extreme);
                const unsigned bits = round % 16;
                a.avail = {(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
                break;
            }
            case Inputs::Edge: {
                // Smooth sides with a step across the edge, so the filters have work to do.
                const int base = extreme == 0 ? 0 : extreme == 1 ? 255 : uniform(0, 255);
                const int step = uniform(-24, 24);
                const int noise = uniform(0, 6);
                for (std::size_t y = 0; y < Args::kStride; ++y)
                    for (std::size_t x = 0; x < Args::kStride; ++x) {
                        const bool far_side = x >= 16 || y >= 16;
                        const int v = base + (far_side ? step : 0) + uniform(-noise, noise);
                        a.pixels[y * Args::kStride + x] = static_cast<std::uint8_t>(std::clamp(v, 0, 255));
                    }
                for (unsigned k = 0; k < 4; ++k)
                    a.bs[k] = static_cast<std::uint8_t>(round < 5 ? round : uniform(0, 4));  // all-equal rounds first
                a.index_a = static_cast<unsigned>(round < 52 ? round : uniform(0, 51));
                a.index_b = static_cast<unsigned>(uniform(0, 51));
                break;
            }
            case Inputs::Window: {
                // Extremes: flat 0, flat 255, isolated bright samples among dark ones (negative
                // intermediates), then random samples.
                fill_pixels(a, extreme);
                for (auto& p : a.window)
                    p = static_cast<std::uint8_t>(extreme == 0   ? 0
                                                  : extreme == 1 ? 255
                                                  : extreme == 2 ? (uniform(0, 15) == 0 ? 255 : 0)
                                                                 : uniform(0, 255));
                break;
            }
            case Inputs::Weighted: {
                fill_pixels(a, extreme);
                for (auto* buf : {&a.pred0, &a.pred1})
                    for (auto& p : *buf) p = static_cast<std::uint8_t>(extreme == 0 ? 0 : extreme == 1 ? 255 : uniform(0, 255));
                // Denominators 0 (no rounding term), the stream range, and counts that only make
                // sense modulo 32; weights and offsets that push samples past both clip limits.
                static constexpr int kLogWd[] = {0, 1, 5, 7, 31, 32, 33, -1};
                a.weights.logWD = kLogWd[round % 8];
                a.weights.w0 = round % 5 == 0 ? (1 << (a.weights.logWD & 31)) : uniform(-128, 127);
                a.weights.w1 = uniform(-128, 127);
                a.weights.o0 = round % 5 == 0 ? 0 : uniform(-128, 127);
                a.weights.o1 = uniform(-128, 127);
                if (round % 15 == 0) {  // both weights the unit, no offsets: the plain average
                    a.weights.w1 = a.weights.w0;
                    a.weights.o1 = 0;
                }
                break;
            }
        }
        return a;
    }

private:
    void fill_pixels(Args& a, unsigned extreme) {
        for (auto& p : a.pixels)
            p = static_cast<std::uint8_t>(extreme == 0 ? 0 : extreme == 1 ? 255 : extreme == 2 ? (uniform(0, 1) * 255)
                                                                                             : uniform(0, 255));
    }
    std::mt19937 rng_;
};

// The first sample where fast and reference differ, or an empty text.
std::string run_pair(const routines::Routine& r, const Args& input) {
    Args fast = input;
    Args ref = input;
    r.fast(fast);
    r.reference(ref);
    for (std::size_t i = 0; i < fast.pixels.size(); ++i)
        if (fast.pixels[i] != ref.pixels[i])
            return fmt::format("{} mode {}: sample ({}, {}) fast {} reference {}", r.name, input.mode, i % Args::kStride,
                               i / Args::kStride, fast.pixels[i], ref.pixels[i]);
    return {};
}

TEST(H264RoutineHarness, FastPathsMatchTheirReferences) {
    Inputs_ inputs(20261213);
    ASSERT_GE(routines::table().size(), 8u);
    for (const routines::Routine& r : routines::table()) {
        unsigned changed = 0;  // calls that wrote anything, so the inputs are known to reach the routine's work
        for (unsigned mode = 0; mode < r.modes; ++mode)
            for (unsigned round = 0; round < 400; ++round) {
                const Args in = inputs.make(r.inputs, round, mode);
                const std::string diff = run_pair(r, in);
                ASSERT_EQ(diff, "") << "round " << round;
                Args out = in;
                r.fast(out);
                if (out.pixels != in.pixels) ++changed;
            }
        EXPECT_GT(changed, 100u * r.modes) << r.name;
    }
}

// The harness catches a fast path that drifts: a reference paired with a slightly different
// routine is reported at its first differing sample.
TEST(H264RoutineHarness, ReportsADifference) {
    const routines::Routine& idct = routines::table()[0];
    const routines::Routine broken{"idct4_add", idct.fast, [](Args& a) { a.pixels[8 * Args::kStride + 8] ^= 1; },
                                   Inputs::Transform, 1};
    Inputs_ inputs(1);
    EXPECT_NE(run_pair(broken, inputs.make(Inputs::Transform, 10, 0)), "");
}

}  // namespace
