#pragma once
// The entry point for writing audio files: complete file bytes in memory.
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "audio-io/types.h"

namespace quorvane::audio_io {

struct EncodeOptions {
    std::optional<BwfInfo> bwf;  // WAV only
    bool dither = false;
    PcmFormat pcm = PcmFormat::Int24;
    FileFormat format = FileFormat::Wav;
};

// WAV (RF64 when the size needs it), AIFF or FLAC; other formats are refused.
std::expected<std::vector<std::uint8_t>, AudioError> encode(const AudioBuffer& buffer, const EncodeOptions& options);

// The writable format of a file-name extension ("wav", "bwf", "wave", "aif", "aiff", "flac"), if any.
std::optional<FileFormat> encode_format_for(std::string_view extension);

}  // namespace quorvane::audio_io
