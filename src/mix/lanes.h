#pragma once
// Four samples at a time through the compiler's vector types, for the
// engine's per-sample loops (the build does not vectorise loops itself).
// Every lane does exactly the scalar arithmetic in the same order, so results
// match a plain loop bit for bit.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quorvane::mix::lanes {

using F4 = float __attribute__((vector_size(16)));
using I4 = std::int32_t __attribute__((vector_size(16)));

inline F4 load(const float* p) noexcept {
    F4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float* p, F4 v) noexcept { std::memcpy(p, &v, sizeof v); }

inline F4 splat(float x) noexcept { return F4{x, x, x, x}; }

// The indices i .. i + 3 as floats (exact below 2^24).
inline F4 ramp(std::size_t i) noexcept {
    const float f = static_cast<float>(i);
    return F4{f, f + 1.0f, f + 2.0f, f + 3.0f};
}

// The largest finite |x| of the first n samples, 0 when there is none.
inline float finite_peak(const float* p, std::size_t n) noexcept {
    const F4 inf = splat(__builtin_inff());
    const F4 zero = splat(0.0f);
    F4 best = zero;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const F4 a = reinterpret_cast<F4>(reinterpret_cast<I4>(load(p + i)) & 0x7fffffff);
        const F4 finite = a < inf ? a : zero;
        best = best < finite ? finite : best;
    }
    float peak = 0.0f;
    for (int k = 0; k < 4; ++k) peak = best[k] > peak ? best[k] : peak;
    for (; i < n; ++i) {
        const float a = __builtin_fabsf(p[i]);
        if (a < __builtin_inff() && a > peak) peak = a;
    }
    return peak;
}

}  // namespace quorvane::mix::lanes
