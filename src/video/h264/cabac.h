#pragma once
// The arithmetic decoder of CABAC slices: 1024 one-byte context variables and an engine whose
// offset register is kept as a 64-bit look-ahead window. Bits below the 9-bit offset window
// are already loaded; consuming bits only lowers `bits_`, so a refill (4 bytes) happens at most
// once per bin. The bin procedures are inline so that the syntax decoders make no call per bin.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "video/h264/error.h"
#include "video/h264/tables.h"

namespace quorvane::video::h264::cabac {

// The state after an MPS (entry 2s) and after an LPS (entry 2s + 1) of the packed state
// s = pStateIdx * 2 + valMPS.
extern const std::array<std::uint8_t, 256> kNextState;

class Cabac {
public:
    // `bit_pos` is the first bit of the arithmetic-coded data, already a multiple of 8; `table`
    // is 0..2 (cabac_init_idc) or 3 for I slices.
    static std::expected<Cabac, Error> create(std::span<const std::uint8_t> data, std::uint64_t bit_pos,
                                              std::int32_t slice_qp, unsigned table);

    int decode_decision(unsigned ctx) noexcept {
        const unsigned s = states_[ctx];
        const std::uint32_t lps = tables::kRangeTabLps[s >> 1][(range_ >> 6) & 3];
        const std::uint32_t mps = range_ - lps;
        int bin;
        if (value_ < (std::uint64_t{mps} << bits_)) {
            bin = static_cast<int>(s & 1);
            range_ = mps;
            states_[ctx] = kNextState[2 * s];
        } else {
            value_ -= std::uint64_t{mps} << bits_;
            range_ = lps;
            bin = static_cast<int>((s & 1) ^ 1);
            states_[ctx] = kNextState[2 * s + 1];
        }
        renormalise();
        return bin;
    }

    int decode_bypass() noexcept {
        if (bits_ == 0) refill();
        --bits_;
        const std::uint64_t scaled = std::uint64_t{range_} << bits_;
        if (value_ >= scaled) {
            value_ -= scaled;
            return 1;
        }
        return 0;
    }

    int decode_terminate() noexcept {
        range_ -= 2;
        if (value_ >= (std::uint64_t{range_} << bits_)) return 1;
        renormalise();
        return 0;
    }

    // The first whole byte after the bits the arithmetic decoder has consumed.
    std::uint64_t byte_position() const noexcept { return (pos_ * 8 - bits_ + 7) / 8; }

    // Starts the arithmetic decoder again at byte `at`; the context variables carry on.
    std::expected<void, Error> restart_engine(std::uint64_t at);

    std::span<const std::uint8_t> data() const noexcept { return data_; }
    // Index of the next byte to load; runs past the end of the data.
    std::uint64_t next_byte() const noexcept { return pos_; }
    std::uint32_t range() const noexcept { return range_; }
    std::uint32_t bits() const noexcept { return bits_; }
    std::uint64_t value() const noexcept { return value_; }
    std::uint8_t state(unsigned ctx) const noexcept { return states_[ctx]; }
    void set_state(unsigned ctx, std::uint8_t s) noexcept { states_[ctx] = s; }

private:
    explicit Cabac(std::span<const std::uint8_t> data) noexcept : data_(data) {}

    // 4 bytes big-endian at pos_; missing bytes read as zero.
    std::uint32_t load() noexcept {
        std::uint32_t w = 0;
        const std::size_t size = data_.size();
        if (pos_ + 4 <= size) {
            const std::uint8_t* p = data_.data() + pos_;
            w = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
        } else {
            for (unsigned i = 0; i < 4; ++i)
                if (pos_ + i < size) w |= std::uint32_t{data_[pos_ + i]} << (24 - 8 * i);
        }
        pos_ += 4;
        return w;
    }

    void refill() noexcept {
        value_ = (value_ << 32) | load();
        bits_ += 32;
    }

    void renormalise() noexcept {
        const auto shift = static_cast<std::uint32_t>(std::countl_zero(range_) - 23);
        range_ <<= shift;
        if (bits_ < shift) refill();
        bits_ -= shift;
    }

    std::span<const std::uint8_t> data_;
    std::uint64_t pos_ = 0;
    std::uint64_t value_ = 0;
    std::array<std::uint8_t, 1024> states_{};
    std::uint32_t range_ = 510;
    std::uint32_t bits_ = 0;
};

}  // namespace quorvane::video::h264::cabac
