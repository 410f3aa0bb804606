#pragma once
// One JPEG picture (a Motion JPEG sample) to 8-bit RGBA, whatever its colour type.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace quorvane::video {

struct RgbaImage {
    std::vector<std::uint8_t> rgba;  // rows without gaps
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

struct JpegError {
    enum class Kind : std::uint8_t { TooLarge, Codec };
    Kind kind = Kind::Codec;
    std::string text;  // the image codec's own message, for Codec
};

// Pictures above `max_pixels` are refused from the header, before any picture memory is taken.
std::expected<RgbaImage, JpegError> decode_jpeg_rgba(std::span<const std::uint8_t> data, std::uint64_t max_pixels);

}  // namespace quorvane::video
