#pragma once
// AIFF and AIFF-C reading of the sample layout and writing.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "audio-io/types.h"

namespace quorvane::audio_io::aiff {

// A layout, or nothing when the file is valid but its compression type is one
// this reader does not convert (the decoder takes it).
std::expected<std::optional<PcmLayout>, AudioError> parse(std::span<const std::uint8_t> bytes);

// AIFF for the integer formats, AIFF-C ("fl32") for Float32.
std::expected<std::vector<std::uint8_t>, AudioError> encode(const AudioBuffer& buffer, PcmFormat pcm, bool dither);

}  // namespace quorvane::audio_io::aiff
