#pragma once
// Saturating number conversions shared by every library. Raw float->int casts and
// signed overflow are undefined behaviour, so all such conversions go through here.
#include <cmath>
#include <cstdint>
#include <limits>

namespace quorvane::base {

using i128 = __int128;

inline constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// An already-integral double to i64, saturating at the limits; NaN gives 0.
inline std::int64_t saturate_integral(double v) noexcept {
    if (std::isnan(v)) return 0;
    // 2^63 is exactly representable; anything at or above it saturates.
    if (v >= 9223372036854775808.0) return kI64Max;
    if (v <= -9223372036854775808.0) return kI64Min;
    return static_cast<std::int64_t>(v);
}

// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3), saturating, NaN -> 0.
inline std::int64_t saturating_round(double v) noexcept { return saturate_integral(std::round(v)); }

// Towards negative infinity, saturating, NaN -> 0.
inline std::int64_t saturating_floor(double v) noexcept { return saturate_integral(std::floor(v)); }

// Towards zero, saturating, NaN -> 0.
inline std::int64_t saturating_trunc(double v) noexcept { return saturate_integral(std::trunc(v)); }

// Generic saturating conversion of a double to any integer type (rounded half away from zero).
template <class Int>
inline Int saturating_round_to(double v) noexcept {
    static_assert(std::numeric_limits<Int>::is_integer);
    if (std::isnan(v)) return 0;
    const double r = std::round(v);
    if (r >= static_cast<double>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
    if (r <= static_cast<double>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
    return static_cast<Int>(r);
}

inline std::int64_t sat_add(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kI64Max : kI64Min;
    return r;
}

inline std::int64_t sat_sub(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t r;
    if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? kI64Max : kI64Min;
    return r;
}

// Computed in 128 bits: g++ 12 at -O2 miscompiles __builtin_mul_overflow when the
// first operand is known to be INT64_MIN after an overflowing sat_sub (it returned
// 0 for sat_mul(sat_sub(INT64_MIN, 1), 3840)).
inline std::int64_t sat_mul(std::int64_t a, std::int64_t b) noexcept {
    const i128 r = static_cast<i128>(a) * static_cast<i128>(b);
    if (r > static_cast<i128>(kI64Max)) return kI64Max;
    if (r < static_cast<i128>(kI64Min)) return kI64Min;
    return static_cast<std::int64_t>(r);
}

inline std::uint64_t sat_add_u64(std::uint64_t a, std::uint64_t b) noexcept {
    std::uint64_t r;
    if (__builtin_add_overflow(a, b, &r)) return std::numeric_limits<std::uint64_t>::max();
    return r;
}

// Narrows an exact 128-bit result to i64; a result that does not fit gives 0
// (the rule for exact sample<->frame conversions).
inline std::int64_t narrow_i128(i128 v) noexcept {
    if (v > static_cast<i128>(kI64Max) || v < static_cast<i128>(kI64Min)) return 0;
    return static_cast<std::int64_t>(v);
}

// Narrows a 128-bit value to i64, saturating at the limits.
inline std::int64_t saturate_i128(i128 v) noexcept {
    if (v > static_cast<i128>(kI64Max)) return kI64Max;
    if (v < static_cast<i128>(kI64Min)) return kI64Min;
    return static_cast<std::int64_t>(v);
}

}  // namespace quorvane::base
