#pragma once
// WAV (RIFF, RF64, BW64, Broadcast WAV) reading of the sample layout and writing.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio-io/types.h"

namespace quorvane::audio_io::wav {

// What parse found. An empty `layout` means the file is valid but stores its
// samples in an encoding this reader does not convert (the decoder takes it);
// `bwf` is filled in either case.
struct Parsed {
    std::optional<PcmLayout> layout;
    std::optional<BwfInfo> bwf;
};

std::expected<Parsed, AudioError> parse(std::span<const std::uint8_t> bytes);

// A fixed-width `bext` text field: up to the first zero byte, lossy UTF-8,
// trailing white space removed.
std::string fixed_str(std::span<const std::uint8_t> field);

// The widest sample frame a WAV file can declare: its block size is a
// 16-bit field.
inline constexpr std::uint32_t kMaxBlockAlign = 65535;
// The most channels a WAV file of `format` samples holds.
constexpr std::uint32_t max_channels(PcmFormat format) noexcept { return kMaxBlockAlign / pcm_bytes(format); }

// Default speaker mask for a channel count (0 when there is none).
std::uint32_t default_channel_mask(std::uint32_t channels) noexcept;

// Every byte of a WAV file up to and including the `data` chunk header. Its
// length never depends on `frames`, so a streaming writer can rewrite it in place.
std::expected<std::vector<std::uint8_t>, AudioError> header(std::uint16_t channels, std::uint32_t sample_rate,
                                                            std::uint16_t bits, bool is_float,
                                                            const std::optional<BwfInfo>& bwf, bool has_mask,
                                                            std::uint32_t mask, std::uint64_t frames,
                                                            bool force_rf64);

// The whole file. RF64 is chosen when the size needs it or `force_rf64` is set.
std::expected<std::vector<std::uint8_t>, AudioError> encode(const AudioBuffer& buffer, PcmFormat pcm, bool dither,
                                                            const std::optional<BwfInfo>& bwf, bool force_rf64,
                                                            bool has_mask, std::uint32_t mask);

}  // namespace quorvane::audio_io::wav
