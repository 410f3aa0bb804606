#pragma once
// Conversion between interleaved PCM bytes and planar float, and the quantiser
// (with optional triangular dither) the integer writers share.
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "audio-io/types.h"

namespace quorvane::audio_io::pcm {

// Planar float channels from interleaved sample bytes, as `layout` describes them.
// At most `frames` frames are read, fewer when `data` ends first.
std::expected<std::vector<std::vector<float>>, AudioError> deinterleave(std::span<const std::uint8_t> data,
                                                                        const PcmLayout& layout,
                                                                        std::uint16_t channels,
                                                                        std::uint64_t frames);

// What every writer checks first: channels present, fewer than 65,536, a rate.
std::expected<void, AudioError> validate_buffer(const AudioBuffer& buffer);

// Float to integer conversion of one channel. Seeds are fixed so two encodes
// of the same buffer give identical bytes.
struct Quantizer {
    std::uint64_t state = 1;
    std::uint32_t bits = 16;
    bool dither = false;

    static std::vector<Quantizer> per_channel(std::uint32_t bits, bool dither, std::size_t channels);

    // The sample scaled to `bits`, rounded half away from zero and clipped.
    std::int32_t quantize(float sample) noexcept;
};

}  // namespace quorvane::audio_io::pcm
