#pragma once
// Dequantisation tables and the inverse transforms of 8-bit H.264 residuals. Crafted streams can
// carry levels whose products leave 32 bits; all arithmetic here wraps explicitly at 32 bits so
// such input gives garbage samples, never undefined behaviour. Conforming streams never wrap.
#include <cstdint>
#include <span>
#include <vector>

#include "video/h264/params.h"

namespace quorvane::video::h264::transform {

// LevelScale8x8 (6 lists x 6 qP % 6 x 64) followed by LevelScale4x4 (6 x 6 x 16), raster order,
// lists in ScalingMatrices order.
class LevelScale {
public:
    explicit LevelScale(const ScalingMatrices& m);

    // The 16 factors of 4x4 list `list` (0 Intra Y, 1 Intra Cb, 2 Intra Cr, 3 Inter Y, 4 Inter Cb,
    // 5 Inter Cr) for qP % 6 = `m`.
    const std::int32_t* l4(unsigned list, unsigned m) const noexcept { return values_.data() + 2304 + list * 96 + m * 16; }
    // The 64 factors of 8x8 list `list` (0 Intra Y, 1 Inter Y, 2..5 chroma) for qP % 6 = `m`.
    const std::int32_t* l8(unsigned list, unsigned m) const noexcept { return values_.data() + list * 384 + m * 64; }
    std::span<const std::int32_t> values() const noexcept { return values_; }

private:
    std::vector<std::int32_t> values_;
};

// 32-bit wrapping arithmetic for values that crafted input can push past the signed range.
inline std::int32_t wrap_mul(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}
inline std::int32_t wrap_add(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
inline std::int32_t wrap_sub(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
inline std::int32_t wrap_shl(std::int32_t a, unsigned s) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) << s);
}

// Scales one level: (c * scale + 2^(shift_down - 1)) >> shift_down when qP / 6 < shift_down,
// else (c * scale) << (qP / 6 - shift_down). shift_down is 4 for 4x4 AC, 6 for 8x8.
inline std::int32_t scale_level(std::int32_t c, std::int32_t scale, unsigned qp_div6, unsigned shift_down) noexcept {
    const std::int32_t p = wrap_mul(c, scale);
    if (qp_div6 >= shift_down) return wrap_shl(p, qp_div6 - shift_down);
    const unsigned s = shift_down - qp_div6;
    return wrap_add(p, 1 << (s - 1)) >> s;
}

// Inverse Hadamard and scaling of the 16 Intra 16x16 DC levels (raster order of the blocks).
void luma_dc_dequant(std::span<std::int32_t, 16> dc, unsigned qp, std::int32_t scale) noexcept;
// Chroma DC of 4:2:0: the 2x2 Hadamard and scaling for QP'C.
void chroma_dc_dequant(std::span<std::int32_t, 4> dc, unsigned qpc, std::int32_t scale) noexcept;

// Adds the inverse transform of `coeffs` (raster) to the block at `dst`; rows n for which
// dst.size() < n * stride + width are skipped.
void idct4_add(std::span<const std::int32_t, 16> coeffs, std::span<std::uint8_t> dst, std::size_t stride) noexcept;
void idct8_add(std::span<const std::int32_t, 64> coeffs, std::span<std::uint8_t> dst, std::size_t stride) noexcept;

// Plain forms of the transforms, kept beside the fast ones for the routine harness.
namespace reference {
void idct4_add(std::span<const std::int32_t, 16> coeffs, std::span<std::uint8_t> dst, std::size_t stride) noexcept;
void idct8_add(std::span<const std::int32_t, 64> coeffs, std::span<std::uint8_t> dst, std::size_t stride) noexcept;
}  // namespace reference

}  // namespace quorvane::video::h264::transform
