#pragma once
// A small deterministic FLAC encoder: fixed 4096-frame blocks, independent
// channels, per channel the cheapest CONSTANT, VERBATIM or FIXED subframe.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "audio-io/types.h"

namespace quorvane::audio_io::flac {

// Most significant bit first.
class BitWriter {
public:
    // Appends the low `n` bits of `value` (n at most 32).
    void write(std::uint32_t value, unsigned n) {
        if (n == 0) return;
        const std::uint64_t v = n >= 32 ? value : (value & ((1u << n) - 1u));
        acc_ = (acc_ << n) | v;
        pending_ += n;
        if (pending_ >= 32) {
            pending_ -= 32;
            const auto w = static_cast<std::uint32_t>(acc_ >> pending_);
            if (len_ + 4 > bytes_.size()) grow();
            std::uint8_t* p = bytes_.data() + len_;
            p[0] = static_cast<std::uint8_t>(w >> 24);
            p[1] = static_cast<std::uint8_t>(w >> 16);
            p[2] = static_cast<std::uint8_t>(w >> 8);
            p[3] = static_cast<std::uint8_t>(w);
            len_ += 4;
        }
    }
    // Rice codes of u[0..n) with parameter k (at most 30): per value, u >> k
    // zero bits, a one bit and the low k bits.
    void write_rice_run(const std::uint32_t* u, std::size_t n, unsigned k);
    // Pads the last partial byte with zero bits and hands the bytes over.
    std::vector<std::uint8_t> into_bytes();

    // Pads to the next byte boundary with zero bits and shows the bytes.
    std::span<const std::uint8_t> padded_bytes();
    // The bytes written so far; only meaningful at a byte boundary.
    std::span<const std::uint8_t> aligned_bytes();
    bool byte_aligned() const noexcept { return (pending_ & 7u) == 0; }
    void clear() noexcept {
        len_ = 0;
        acc_ = 0;
        pending_ = 0;
    }
    void reserve(std::size_t n) {
        if (n > bytes_.size()) bytes_.resize(n);
    }

private:
    void flush_whole_bytes();
    void grow();

    // bytes_ is kept larger than what was written (len_) so a write never reallocates.
    std::vector<std::uint8_t> bytes_;
    std::size_t len_ = 0;
    std::uint64_t acc_ = 0;
    unsigned pending_ = 0;
};

struct RateCode {
    std::uint8_t code = 0;
    std::uint32_t extra = 0;
    std::uint8_t extra_bits = 0;  // 0, 8 or 16

    bool operator==(const RateCode&) const = default;
};

RateCode sample_rate_code(std::uint32_t rate) noexcept;

// The frame number in FLAC's UTF-8-like code.
std::vector<std::uint8_t> frame_number_bytes(std::uint64_t number);

std::uint8_t crc8(const std::uint8_t* data, std::size_t n) noexcept;
std::uint16_t crc16(const std::uint8_t* data, std::size_t n) noexcept;

std::expected<std::vector<std::uint8_t>, AudioError> encode(const AudioBuffer& buffer, PcmFormat pcm, bool dither);

}  // namespace quorvane::audio_io::flac
