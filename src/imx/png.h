#pragma once
// 8-bit RGBA PNG encoding and decoding through libpng.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "imx/input.h"

namespace quorvane::imx {

// "bad image size" when the image holds fewer than width × height pixels.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(const Image& image);

// Any PNG the codec reads, converted to 8-bit straight RGBA; images larger
// than `max_side` on a side are refused.
std::expected<Image, std::string> decode_png(std::span<const std::uint8_t> bytes, std::uint32_t max_side = 8192);

}  // namespace quorvane::imx
