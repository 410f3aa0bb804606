#pragma once
// File type recognition: by the leading bytes first, then by the file-name extension.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "audio-io/types.h"

namespace quorvane::audio_io {

// The format the leading bytes announce, or nothing. `after_tag` is for the
// function's own second look behind an ID3 tag; callers pass false.
std::optional<FileFormat> detect_by_magic(std::span<const std::uint8_t> bytes, bool after_tag = false);

// detect_by_magic, falling back to the extension (any case, leading dots ignored).
FileFormat detect_format(std::span<const std::uint8_t> bytes, std::string_view extension);

// The extension without leading dots, ASCII lower-cased.
std::string normalize_extension(std::string_view extension);

}  // namespace quorvane::audio_io
