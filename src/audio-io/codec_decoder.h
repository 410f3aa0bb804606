#pragma once
// Decoding of every format the own readers do not handle, through FFmpeg.
// FFmpeg sees only an in-memory source and a whitelist of audio demuxers, so a
// crafted file cannot make it open other files or URLs. Not for real-time threads.
#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>

#include "audio-io/types.h"

namespace quorvane::audio_io {

// `hint` is a file-name extension used for probing; `format` is what was
// detected so far (`Other` lets the codec decide). Once `cancel` is set the
// decode stops before the next packet and answers an error.
std::expected<std::pair<AudioInfo, AudioBuffer>, AudioError> decode_with_codecs(
    std::span<const std::uint8_t> bytes, std::string_view hint, FileFormat format,
    const std::atomic<bool>* cancel = nullptr);

// The demuxers FFmpeg may use, as its comma-separated list.
std::string_view codec_demuxer_whitelist() noexcept;

}  // namespace quorvane::audio_io
