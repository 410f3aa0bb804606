#pragma once
// The frame header in front of every ProRes sample.
#include <array>
#include <cstdint>
#include <span>

#include "video/prores/error.h"

namespace quorvane::video::prores {

struct FrameHeader {
    std::uint32_t data_offset = 0;  // where the picture data begins: header size + 8
    std::array<std::uint8_t, 64> luma_matrix{};
    std::array<std::uint8_t, 64> chroma_matrix{};
    std::array<std::uint8_t, 4> encoder{};
    std::uint16_t header_size = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::uint8_t bitstream_version = 0;
    std::uint8_t aspect_ratio = 0;
    std::uint8_t frame_rate_code = 0;
    std::uint8_t colour_primaries = 0;
    std::uint8_t transfer_characteristic = 0;
    std::uint8_t matrix_coefficients = 0;
    std::uint8_t interlace_mode = 0;  // 0 progressive, 1 and 2 interlaced field orders
    std::uint8_t alpha_type = 0;      // 0 none, 1 and 2 with alpha
    bool chroma_444 = false;          // else 4:2:2
    bool luma_matrix_loaded = false;
    bool chroma_matrix_loaded = false;
    std::uint32_t frame_size = 0;

    static Result<FrameHeader> parse(std::span<const std::uint8_t> data);
};

}  // namespace quorvane::video::prores

#include <vector>

namespace quorvane::video::prores {

// The widths, in macroblocks, of the slices of one macroblock row: whole slices of 2^log2_slice_mbs, then the
// remainder in decreasing powers of two.
std::vector<std::uint8_t> row_slice_widths(std::uint32_t mb_width, unsigned log2_slice_mbs);

}  // namespace quorvane::video::prores
