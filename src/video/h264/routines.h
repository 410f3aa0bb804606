#pragma once
// The routines of the H.264 decoder that have a fast path, each beside its plain reference, with
// one calling convention so that the routine harness (tests) and the benchmarks (bench/video)
// can walk one table.
#include <array>
#include <cstdint>
#include <span>

#include "video/h264/inter.h"
#include "video/h264/intra.h"

namespace quorvane::video::h264::routines {

// Everything one call reads and writes: a 32x32 sample area whose block or edge lies at (8, 8)
// or (16, 16), coefficients, and the parameters of the routines that take them.
struct Args {
    static constexpr std::size_t kStride = 32;
    std::array<std::uint8_t, kStride * kStride> pixels{};
    std::array<std::int32_t, 64> coeffs{};
    unsigned mode = 0;
    intra::IntraAvail avail;
    std::array<std::uint8_t, 4> bs{};
    unsigned index_a = 0;
    unsigned index_b = 0;
    // Inter prediction: a reference window (stride kStride) and two prediction blocks (stride 16).
    std::array<std::uint8_t, kStride * kStride> window{};
    std::array<std::uint8_t, 256> pred0{};
    std::array<std::uint8_t, 256> pred1{};
    inter::SampleWeights weights;
};

// Window: interpolation from `window` into the pixels at (8, 8); Weighted: a store of the
// predictions into the pixels at (8, 8).
enum class Inputs : std::uint8_t { Transform, Intra, Edge, Window, Weighted };

struct Routine {
    const char* name;
    void (*fast)(Args&);
    void (*reference)(Args&);
    Inputs inputs;
    unsigned modes;  // Args::mode runs through 0 .. modes - 1
};

std::span<const Routine> table();

}  // namespace quorvane::video::h264::routines
