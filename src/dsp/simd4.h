#pragma once
// Four floats in one SSE vector through the compiler's vector extension. Each
// lane does the same operation in the same order as the scalar code it
// replaces, so results stay bit-identical to it.
#include <cstdint>
#include <limits>

namespace quorvane::dsp::simd {

using V4 = float __attribute__((vector_size(16)));
using V4i = std::int32_t __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;

inline V4 v_abs(V4 v) noexcept { return reinterpret_cast<V4>(reinterpret_cast<V4i>(v) & 0x7fffffff); }

// flush_state per lane: a value that is not finite or not above 1e-25 in
// magnitude becomes 0.
inline V4 v_flush(V4 v) noexcept {
    const V4 a = v_abs(v);
    const V4i keep = (a > 1e-25f) & (a <= std::numeric_limits<float>::max());
    return reinterpret_cast<V4>(reinterpret_cast<V4i>(v) & keep);
}

// finite_or_zero per lane.
inline V4 v_finite(V4 v) noexcept {
    const V4i keep = v_abs(v) <= std::numeric_limits<float>::max();
    return reinterpret_cast<V4>(reinterpret_cast<V4i>(v) & keep);
}

}  // namespace quorvane::dsp::simd
