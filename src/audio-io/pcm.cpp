#include "audio-io/pcm.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

#include "time/numeric.h"

namespace quorvane::audio_io::pcm {

namespace {

constexpr float kInv31 = 1.0f / 2147483648.0f;

inline float finite_or_zero(float v) noexcept { return std::isfinite(v) ? v : 0.0f; }

// Integer samples of B bytes, little-endian, signed (or offset binary when U).
// The top of a 32-bit word times 2^-31: exact in float up to 24 bits, and for
// 32 bits the single rounding of the int-to-float step equals rounding x / 2^31.
template <int B, bool U>
void convert_le_int(const std::uint8_t* src, std::size_t n, std::size_t nch, float* const* dst) {
    const std::size_t stride = nch * B;
    for (std::size_t c = 0; c < nch; ++c) {
        const std::uint8_t* p = src + c * B;
        float* out = dst[c];
        for (std::size_t i = 0; i < n; ++i, p += stride) {
            std::uint32_t w;
            if constexpr (B == 1) {
                w = static_cast<std::uint32_t>(p[0]) << 24;
            } else if constexpr (B == 2) {
                w = (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 24);
            } else if constexpr (B == 3) {
                w = (static_cast<std::uint32_t>(p[0]) << 8) | (static_cast<std::uint32_t>(p[1]) << 16) |
                    (static_cast<std::uint32_t>(p[2]) << 24);
            } else {
                std::memcpy(&w, p, 4);
                if constexpr (std::endian::native == std::endian::big) w = std::byteswap(w);
            }
            if constexpr (U) w ^= 0x80000000u;
            out[i] = static_cast<float>(static_cast<std::int32_t>(w)) * kInv31;
        }
    }
}

// The general path: any byte order, 1..4 byte integers or 4/8 byte floats.
float convert_one(const std::uint8_t* p, const PcmLayout& l) noexcept {
    const std::uint32_t b = l.bytes_per_sample;
    if (l.is_float) {
        if (b == 4) {
            std::uint32_t w = l.big_endian ? (std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 |
                                              std::uint32_t(p[2]) << 8 | p[3])
                                           : (std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 |
                                              std::uint32_t(p[1]) << 8 | p[0]);
            return finite_or_zero(std::bit_cast<float>(w));
        }
        if (b == 8) {
            std::uint64_t w = 0;
            for (int i = 0; i < 8; ++i) w = (w << 8) | p[l.big_endian ? i : 7 - i];
            return finite_or_zero(static_cast<float>(std::bit_cast<double>(w)));
        }
        return 0.0f;
    }
    if (b < 1 || b > 4) return 0.0f;
    std::uint32_t w = 0;
    for (std::uint32_t i = 0; i < b; ++i) w = (w << 8) | p[l.big_endian ? i : b - 1 - i];
    if (l.is_unsigned) w ^= 1u << (8 * b - 1);
    w <<= 32 - 8 * b;
    return static_cast<float>(static_cast<double>(static_cast<std::int32_t>(w)) * (1.0 / 2147483648.0));
}

}  // namespace

std::expected<std::vector<std::vector<float>>, AudioError> deinterleave(std::span<const std::uint8_t> data,
                                                                        const PcmLayout& layout,
                                                                        std::uint16_t channels,
                                                                        std::uint64_t frames) {
    const std::uint64_t frame_size = static_cast<std::uint64_t>(layout.bytes_per_sample) * channels;
    if (frame_size == 0) return std::unexpected(AudioError::malformed("zero-sized sample frame"));
    const std::uint64_t n = std::min<std::uint64_t>(data.size() / frame_size, frames);
    std::uint64_t total = 0;
    if (__builtin_mul_overflow(n, static_cast<std::uint64_t>(channels), &total))
        return std::unexpected(AudioError::too_large("sample count overflows"));
    if (total > kMaxDecodeSamples)
        return std::unexpected(AudioError::too_large(
            fmt::format("{} samples exceeds the {}-sample decode limit", total, kMaxDecodeSamples)));

    std::vector<std::vector<float>> out(channels);
    std::vector<float*> dst(channels);
    for (std::size_t c = 0; c < channels; ++c) {
        out[c].resize(static_cast<std::size_t>(n));
        dst[c] = out[c].data();
    }
    const std::uint8_t* src = data.data();
    const std::size_t nn = static_cast<std::size_t>(n);
    const bool le_int = !layout.is_float && !layout.big_endian;
    if (le_int && layout.bytes_per_sample == 1) {
        if (layout.is_unsigned) convert_le_int<1, true>(src, nn, channels, dst.data());
        else convert_le_int<1, false>(src, nn, channels, dst.data());
    } else if (le_int && !layout.is_unsigned && layout.bytes_per_sample == 2) {
        convert_le_int<2, false>(src, nn, channels, dst.data());
    } else if (le_int && !layout.is_unsigned && layout.bytes_per_sample == 3) {
        convert_le_int<3, false>(src, nn, channels, dst.data());
    } else if (le_int && !layout.is_unsigned && layout.bytes_per_sample == 4) {
        convert_le_int<4, false>(src, nn, channels, dst.data());
    } else {
        const std::size_t b = layout.bytes_per_sample;
        for (std::size_t i = 0; i < nn; ++i) {
            const std::uint8_t* f = src + i * frame_size;
            for (std::size_t c = 0; c < channels; ++c) dst[c][i] = convert_one(f + c * b, layout);
        }
    }
    return out;
}

std::expected<void, AudioError> validate_buffer(const AudioBuffer& buffer) {
    if (buffer.channels.empty()) return std::unexpected(AudioError::encode("buffer has no channels"));
    if (buffer.channels.size() >= 65536) return std::unexpected(AudioError::encode("too many channels"));
    if (buffer.sample_rate == 0) return std::unexpected(AudioError::encode("sample rate is 0"));
    return {};
}

std::vector<Quantizer> Quantizer::per_channel(std::uint32_t bits, bool dither, std::size_t channels) {
    std::vector<Quantizer> q(channels);
    const std::uint32_t b = std::clamp<std::uint32_t>(bits, 2, 32);
    for (std::size_t k = 0; k < channels; ++k) {
        std::uint64_t s = (static_cast<std::uint64_t>(k) + 1) * 0xD1B54A32D192ED03ULL;
        s ^= 0x9E3779B97F4A7C15ULL;
        q[k] = Quantizer{s == 0 ? 1 : s, b, dither};
    }
    return q;
}

std::int32_t Quantizer::quantize(float sample) noexcept {
    double v = std::isnan(sample) ? 0.0 : static_cast<double>(std::clamp(sample, -1.0f, 1.0f));
    const std::uint32_t b = std::clamp<std::uint32_t>(bits, 2, 32);
    const double scale = std::ldexp(1.0, static_cast<int>(b) - 1);
    v *= scale;
    if (dither) {
        auto next = [this]() {
            state ^= state >> 12;
            state ^= state << 25;
            state ^= state >> 27;
            return static_cast<double>((state * 0x2545F4914F6CDD1DULL) >> 11) * 0x1.0p-53;
        };
        const double r1 = next();
        const double r2 = next();
        v += r1 - r2;
    }
    const std::int64_t r = time::saturating_round(v);
    const std::int64_t half = std::int64_t{1} << (b - 1);
    const std::int64_t lo = -half;
    const std::int64_t hi = half - 1;
    return static_cast<std::int32_t>(std::clamp(r, lo, hi));
}

}  // namespace quorvane::audio_io::pcm
