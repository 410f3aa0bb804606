#pragma once
// Eight 8-bit samples at a time in 16-bit lanes, through GNU vector types (g++ and clang both
// compile them; SSE2 is enough for every operation used).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include <emmintrin.h>

namespace quorvane::video::h264::lanes {

using U8x8 = std::uint8_t __attribute__((vector_size(8)));
using U8x16 = std::uint8_t __attribute__((vector_size(16)));
using I16x8 = std::int16_t __attribute__((vector_size(16)));
using I32x8 = std::int32_t __attribute__((vector_size(32)));

inline I16x8 load8(const std::uint8_t* p) noexcept {
    U8x8 v;
    std::memcpy(&v, p, 8);
    return __builtin_convertvector(v, I16x8);
}

inline I16x8 min8(I16x8 a, I16x8 b) noexcept {
    const I16x8 m = a < b;
    return (a & m) | (b & ~m);
}

inline I16x8 max8(I16x8 a, I16x8 b) noexcept {
    const I16x8 m = a > b;
    return (a & m) | (b & ~m);
}

inline I16x8 abs8(I16x8 a) noexcept { return max8(a, -a); }

// Lanes where `m` is set take `a`, the others `b`.
inline I16x8 select8(I16x8 m, I16x8 a, I16x8 b) noexcept { return (a & m) | (b & ~m); }

inline I16x8 clip8(I16x8 v) noexcept {
    const I16x8 zero{};
    return min8(max8(v, zero), zero + 255);
}

// Stores the lanes clipped to 0..255.
inline void store8(std::uint8_t* p, I16x8 v) noexcept {
    const U8x8 out = __builtin_convertvector(clip8(v), U8x8);
    std::memcpy(p, &out, 8);
}

// Zeroes a small trivially copyable object with plain 16-byte stores: for the per-macroblock
// syntax arrays the compiler otherwise emits a string store, whose start-up costs more than
// the stores themselves.
template <class T>
inline void clear(T& object) noexcept {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 16 == 0);
    auto* p = reinterpret_cast<unsigned char*>(&object);
    [p]<std::size_t... I>(std::index_sequence<I...>) {
        (_mm_storeu_si128(reinterpret_cast<__m128i*>(p + 16 * I), _mm_setzero_si128()), ...);
    }(std::make_index_sequence<sizeof(T) / 16>{});
}

}  // namespace quorvane::video::h264::lanes
