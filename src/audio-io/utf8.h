#pragma once
// Lossy UTF-8 decoding for text fields of files we did not write.
#include <cstdint>
#include <span>
#include <string>

namespace quorvane::audio_io::detail {

// The bytes as UTF-8, each invalid sequence (maximal invalid subpart) replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace quorvane::audio_io::detail
