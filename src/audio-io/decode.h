#pragma once
// The entry point for reading audio files held whole in memory.
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include "audio-io/types.h"

namespace quorvane::audio_io {

// Detects the format and decodes: WAV and AIFF through the own readers (with
// the decoder for encodings they do not convert), everything else through the decoder.
// `extension` is the file name's extension, lower-cased, without the dot.
std::expected<std::pair<AudioInfo, AudioBuffer>, AudioError> decode(std::span<const std::uint8_t> bytes,
                                                                   std::string_view extension);

}  // namespace quorvane::audio_io
