#pragma once
// The entry point for reading audio files held whole in memory.
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

#include "audio-io/types.h"
#include "base/file.h"

namespace quorvane::audio_io {

// Detects the format and decodes: WAV and AIFF through the own readers (with
// the decoder for encodings they do not convert), everything else through the decoder.
// `extension` is the file name's extension, lower-cased, without the dot.
std::expected<std::pair<AudioInfo, AudioBuffer>, AudioError> decode(std::span<const std::uint8_t> bytes,
                                                                   std::string_view extension);

// Why a file could not be decoded: it could not be read (the caller adds the
// path), or its contents were refused.
using DecodeFileError = std::variant<base::FileError, AudioError>;

// Reads the regular file at `path` (at most `limit` bytes, checked as
// `base::read_regular_file` checks) and decodes it as `decode` decodes its
// bytes. A long WAV or AIFF file whose samples convert on the fast path is
// never held whole: its sample data is read in blocks straight into the
// conversion. The answer equals `decode` of the whole file's bytes. Once
// `cancel` is set (from any thread) the decoding stops within a block or a
// packet and answers an error that is not meant to be shown.
std::expected<std::pair<AudioInfo, AudioBuffer>, DecodeFileError> decode_file(
    const std::filesystem::path& path, std::string_view extension, std::uint64_t limit,
    const std::atomic<bool>* cancel = nullptr);

}  // namespace quorvane::audio_io
