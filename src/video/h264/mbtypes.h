#pragma once
// mb_type of I and B slices mapped to macroblock types.
#include <cstdint>
#include <optional>

#include "video/h264/types.h"

namespace quorvane::video::h264 {

// I slices (and the intra part of P and B mb_type): none outside 0..25.
std::optional<MbType> intra_mb_type(std::uint32_t mb_type) noexcept;
// B slices: none outside 0..22.
std::optional<MbType> b_mb_type(std::uint32_t mb_type) noexcept;

}  // namespace quorvane::video::h264
