#pragma once
// Conversion between interleaved PCM bytes and planar float, and the quantiser
// (with optional triangular dither) the integer writers share.
#include <atomic>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "audio-io/types.h"
#include "base/numeric.h"

namespace quorvane::base {
class ReadableFile;
}

namespace quorvane::audio_io::pcm {

// Planar float channels from interleaved sample bytes, as `layout` describes them.
// At most `frames` frames are read, fewer when `data` ends first. Once
// `cancel` is set the work stops within a block and answers an error.
std::expected<std::vector<std::vector<float>>, AudioError> deinterleave(std::span<const std::uint8_t> data,
                                                                        const PcmLayout& layout,
                                                                        std::uint16_t channels,
                                                                        std::uint64_t frames,
                                                                        const std::atomic<bool>* cancel = nullptr);

// Whether `deinterleave_file` takes this sample data: a layout with a fast
// converter, and enough samples that reading in blocks on several threads pays.
bool reads_in_blocks(const PcmLayout& layout, std::uint16_t channels, std::uint64_t frames);

// The same as `deinterleave` of the `len` bytes at `offset` in `file`, read in
// blocks straight into the conversion on several threads, so the file's
// sample bytes are never held whole. Only for layouts `reads_in_blocks`
// accepts. A failed read answers an error with the errno in `read_error`; a
// file cut short while being read answers an error too, and so does a set
// `cancel` (checked before every block read).
std::expected<std::vector<std::vector<float>>, AudioError> deinterleave_file(const base::ReadableFile& file,
                                                                             std::uint64_t offset, std::uint64_t len,
                                                                             const PcmLayout& layout,
                                                                             std::uint16_t channels,
                                                                             std::uint64_t frames, int& read_error,
                                                                             const std::atomic<bool>* cancel = nullptr);

// What every writer checks first: channels present, fewer than 65,536, a rate.
std::expected<void, AudioError> validate_buffer(const AudioBuffer& buffer);

// The buffer's frames as interleaved sample bytes of `format` at `dst`, which
// holds frames x channels x pcm_bytes(format) bytes: floats clamped to -1..1
// (NaN as 0), integers through a quantiser per channel.
void interleave(const AudioBuffer& buffer, PcmFormat format, bool dither, bool big_endian, std::uint8_t* dst);

// Float to integer conversion of one channel. Seeds are fixed so two encodes
// of the same buffer give identical bytes.
struct Quantizer {
    std::uint64_t state = 1;
    std::uint32_t bits = 16;
    bool dither = false;

    static std::vector<Quantizer> per_channel(std::uint32_t bits, bool dither, std::size_t channels);

    // The sample scaled to `bits`, rounded half away from zero and clipped.
    std::int32_t quantize(float sample) noexcept;

    // quantize() over a run of samples, in order.
    void quantize_block(const float* in, std::int32_t* out, std::size_t n) noexcept;
};

// Inline: it runs once per written sample.
inline std::int32_t Quantizer::quantize(float sample) noexcept {
    const std::uint32_t b = bits < 2 ? 2 : bits > 32 ? 32 : bits;
    const std::int64_t half = std::int64_t{1} << (b - 1);
    // Clamp to -1..1; NaN fails both tests and becomes 0.
    const float c = sample >= -1.0f ? (sample <= 1.0f ? sample : 1.0f) : (sample < -1.0f ? -1.0f : 0.0f);
    double v = static_cast<double>(c) * static_cast<double>(half);
    if (dither) {
        auto next = [this]() {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            return static_cast<double>((state * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53;
        };
        const double r1 = next();
        const double r2 = next();
        // Two roundings, in this order: r1 - r2 added at once rounds differently at 32 bits.
        v = v + r1 - r2;
    }
    if (!dither) {
        // v is a float times a power of two (at most 24 significant bits), so
        // adding a half is exact and truncation rounds halves away from zero.
        const std::int64_t r = base::saturate_integral(v + (v >= 0.0 ? 0.5 : -0.5));
        return static_cast<std::int32_t>(r < -half ? -half : r > half - 1 ? half - 1 : r);
    }
    // |v| < 2^31 + 2, so truncation is exact and in range; then halves go away from zero.
    const std::int64_t t = base::saturate_integral(v);
    const double f = v - static_cast<double>(t);
    const std::int64_t r = t + (f >= 0.5 ? 1 : 0) - (f <= -0.5 ? 1 : 0);
    return static_cast<std::int32_t>(r < -half ? -half : r > half - 1 ? half - 1 : r);
}

inline void Quantizer::quantize_block(const float* in, std::int32_t* out, std::size_t n) noexcept {
    if (dither) {
        for (std::size_t i = 0; i < n; ++i) out[i] = quantize(in[i]);
        return;
    }
    const std::uint32_t b = bits < 2 ? 2 : bits > 32 ? 32 : bits;
    const std::int64_t half_i = std::int64_t{1} << (b - 1);
    const double half = static_cast<double>(half_i);
    const double top = static_cast<double>(half_i - 1);
    for (std::size_t i = 0; i < n; ++i) {
        const float s = in[i];
        const float c = s >= -1.0f ? (s <= 1.0f ? s : 1.0f) : (s < -1.0f ? -1.0f : 0.0f);
        const double v = static_cast<double>(c) * half;
        // Exact: v has at most 24 significant bits. Clipping in double keeps the
        // truncation in range: -half - 0.5 truncates to -half.
        double r = v + (v >= 0.0 ? 0.5 : -0.5);
        r = r > top ? top : r;
        out[i] = static_cast<std::int32_t>(base::saturate_integral(r));
    }
}

}  // namespace quorvane::audio_io::pcm
