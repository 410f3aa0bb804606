#pragma once
// 8-bit RGBA PNG encoding through libpng.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "imx/input.h"

namespace quorvane::imx {

// "bad image size" when the image holds fewer than width × height pixels.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(const Image& image);

}  // namespace quorvane::imx
