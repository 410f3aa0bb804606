#pragma once
// Levels in dB and gains from dB four samples at a time, for detectors that
// need one of each per sample: polynomial log2 and exp2 instead of a libm call
// per sample, and an LFO's sine and cosine. Errors against libm (checked by the
// tests): a level within 3e-7 of max(1, |level|) dB, a gain within a relative
// 2e-6 (1.3e-5 dB), a sine or cosine within 3e-7 and never beyond [-1, 1].
#include <cstdint>
#include <limits>

#include "dsp/simd4.h"

namespace quorvane::dsp::fast {

using simd::V4;
using simd::V4i;

// a where the mask is set, else b. Like the other templates here, for four
// or eight lanes, and always inlined, so an eight-lane vector never crosses a
// call.
template <class F, class M>
[[gnu::always_inline]] inline F select(M mask, F a, F b) noexcept {
    return reinterpret_cast<F>((reinterpret_cast<M>(a) & mask) | (reinterpret_cast<M>(b) & ~mask));
}

// ln(x) for positive normal x: x = 2^e * f with f in [sqrt(1/2), sqrt(2)), then
// ln f = 2 atanh(t), t = (f - 1) / (f + 1), |t| <= 0.172, as an odd series.
inline V4 ln_normal(V4 x, V4& e_out) noexcept {
    const V4i bits = reinterpret_cast<V4i>(x);
    V4i e = ((bits >> 23) & 0xff) - 127;
    V4 f = reinterpret_cast<V4>((bits & 0x007fffff) | 0x3f800000);
    const V4i big = f > 1.41421356f;
    f = select(big, f * 0.5f, f);
    e = e - big;  // true is -1
    const V4 t = (f - 1.0f) / (f + 1.0f);
    const V4 t2 = t * t;
    const V4 series = 1.0f + t2 * (0.33333334f + t2 * (0.2f + t2 * (0.14285715f + t2 * 0.11111111f)));
    e_out = __builtin_convertvector(e, V4);
    return 2.0f * t * series;
}

// max(20 log10 |a|, floor_db) per lane, with a NaN giving floor_db and an
// infinity the largest float (a level detector's rules).
inline V4 level_db(V4 a, float floor_db) noexcept {
    const V4 m = simd::v_abs(a);
    V4 e;
    const V4 ln = ln_normal(m, e);
    V4 db = 6.0205999f * e + 8.6858896f * ln;
    // Below 1e-8 (zero and subnormals included) the level is under any floor used here.
    db = select(m >= 1e-8f, db, V4{} + floor_db);
    db = select(db > floor_db, db, V4{} + floor_db);
    db = select(m <= std::numeric_limits<float>::max(), db, V4{} + std::numeric_limits<float>::max());
    return select(m == m, db, V4{} + floor_db);
}

// 2^x for x in [-126, 127]: 2^round(x) in the exponent bits times a degree-6
// polynomial for 2^r, |r| <= 0.5.
inline V4 exp2_ranged(V4 x) noexcept {
    const V4i n = __builtin_convertvector(x + select(x >= 0.0f, V4{} + 0.5f, V4{} - 0.5f), V4i);
    const V4 r = x - __builtin_convertvector(n, V4);
    const V4 p =
        1.0f + r * (0.69314718f +
                    r * (0.24022650f + r * (0.055504109f + r * (0.0096181291f + r * (0.0013333558f + r * 0.00015403530f)))));
    const V4i scale = (n + 127) << 23;
    return p * reinterpret_cast<V4>(scale);
}

// The gain of a reduction of r dB: 10^(min(-r, 200) / 20) when r < 144, else 0
// (a NaN included).
inline V4 reduction_gain(V4 r) noexcept {
    V4 x = -r;
    x = select(x < 200.0f, x, V4{} + 200.0f);
    const V4 g = exp2_ranged(x * 0.16609640f);  // log2(10) / 20
    return select(r < 144.0f, g, V4{});
}

// sin(2 pi p) and cos(2 pi p) for phases p in [0, 1]: p = q / 4 + y with q a
// whole quarter and |y| <= 1/8, Taylor series to the 11th and 12th power of
// 2 pi y (truncation under 2e-9), then the quarter turn.
// Four or eight lanes (the same arithmetic in each).
template <class F>
[[gnu::always_inline]] inline void sin_cos_turns(F p, F& sin_out, F& cos_out) noexcept {
    using I = decltype(p < p);
    const I q = __builtin_convertvector(p * 4.0f + 0.5f, I);
    const F x = (p - __builtin_convertvector(q, F) * 0.25f) * 6.28318531f;
    const F x2 = x * x;
    const F s = x * (1.0f + x2 * (-1.6666667e-1f + x2 * (8.3333333e-3f + x2 * (-1.9841270e-4f +
                                                                                 x2 * (2.7557319e-6f - x2 * 2.5052108e-8f)))));
    const F c = 1.0f + x2 * (-0.5f + x2 * (4.1666667e-2f + x2 * (-1.3888889e-3f +
                                                                   x2 * (2.4801587e-5f + x2 * (-2.7557319e-7f + x2 * 2.0876757e-9f)))));
    const I odd = (q & 1) != 0;      // a quarter or three: sine and cosine swap
    const I flip_s = (q & 2) != 0;   // a half or three quarters: the sine's sign flips
    const I flip_c = ((q + 1) & 2) != 0;
    F sv = select(odd, c, s), cv = select(odd, s, c);
    sv = select(flip_s, -sv, sv);
    cv = select(flip_c, -cv, cv);
    sin_out = select(sv > 1.0f, F{} + 1.0f, select(sv < -1.0f, F{} - 1.0f, sv));
    cos_out = select(cv > 1.0f, F{} + 1.0f, select(cv < -1.0f, F{} - 1.0f, cv));
}

}  // namespace quorvane::dsp::fast
