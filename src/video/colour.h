#pragma once
// Planar YCbCr to 8-bit RGBA and area-sampled RGBA reduction: integer arithmetic on byte buffers, shared by the
// H.264, ProRes and thumbnail paths of the movie layer.
#include <cstdint>
#include <span>
#include <vector>

namespace quorvane::video {

struct Matrix {
    // 16.16 fixed point.
    std::int32_t cr_to_r = 0;
    std::int32_t cb_to_g = 0;
    std::int32_t cr_to_g = 0;
    std::int32_t cb_to_b = 0;
    bool full_range = false;  // else luma 16..235, chroma 16..240

    static Matrix bt601(bool full_range);
    static Matrix bt709(bool full_range);
    // `code` is an H.273 matrix_coefficients value; unknown codes guess by picture height.
    static Matrix for_code(unsigned code, std::uint32_t height, bool full_range);
    bool operator==(const Matrix&) const = default;
};

// width × height RGBA pixels, rows without gaps. Positions beyond a short plane read as black luma (16) or
// neutral chroma.
std::vector<std::uint8_t> planar_to_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> luma,
                                         std::size_t luma_stride, std::span<const std::uint8_t> cb,
                                         std::span<const std::uint8_t> cr, std::size_t chroma_stride, unsigned x_sub,
                                         unsigned y_sub, const Matrix& matrix);

// Resizes an RGBA picture, averaging at most 4 × 4 samples of each source area. A source shorter than its
// stated size gives an all-zero result.
std::vector<std::uint8_t> scale_rgba(std::span<const std::uint8_t> src, std::uint32_t src_width, std::uint32_t src_height,
                                     std::uint32_t dst_width, std::uint32_t dst_height);

}  // namespace quorvane::video
