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

// The registers of the arithmetic decoder. Kept apart from the context variables so that a hot
// loop can hold a copy in machine registers (stores to the one-byte context variables could
// otherwise alias them and force every bin through memory).
struct Engine {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint64_t pos = 0;
    std::uint64_t value = 0;
    std::uint32_t range = 510;
    std::uint32_t bits = 0;

    // Branch-free: whether a bin is the MPS is close to a coin toss for the branch predictor,
    // so both outcomes are computed and selected.
    int decision(std::uint8_t* states, unsigned ctx) noexcept {
        const unsigned s = states[ctx];
        const std::uint32_t lps = tables::kRangeTabLps[s >> 1][(range >> 6) & 3];
        const std::uint32_t mps = range - lps;
        const std::uint64_t scaled = std::uint64_t{mps} << bits;
        const unsigned is_lps = value >= scaled ? 1u : 0u;
        value -= scaled & (std::uint64_t{0} - is_lps);
        range = is_lps ? lps : mps;
        states[ctx] = kNextState[2 * s + is_lps];
        renormalise();
        return static_cast<int>((s & 1) ^ is_lps);
    }

    int bypass() noexcept {
        if (bits == 0) refill();
        --bits;
        const std::uint64_t scaled = std::uint64_t{range} << bits;
        if (value >= scaled) {
            value -= scaled;
            return 1;
        }
        return 0;
    }

    int terminate() noexcept {
        range -= 2;
        if (value >= (std::uint64_t{range} << bits)) return 1;
        renormalise();
        return 0;
    }

    // 4 bytes big-endian at pos; missing bytes read as zero.
    std::uint32_t load() noexcept {
        std::uint32_t w = 0;
        if (pos + 4 <= size) {
            const std::uint8_t* p = data + pos;
            w = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
        } else {
            for (unsigned i = 0; i < 4; ++i)
                if (pos + i < size) w |= std::uint32_t{data[pos + i]} << (24 - 8 * i);
        }
        pos += 4;
        return w;
    }

    void refill() noexcept {
        value = (value << 32) | load();
        bits += 32;
    }

    void renormalise() noexcept {
        const auto shift = static_cast<std::uint32_t>(std::countl_zero(range) - 23);
        range <<= shift;
        if (bits < shift) refill();
        bits -= shift;
    }
};

class Cabac {
public:
    // `bit_pos` is the first bit of the arithmetic-coded data, already a multiple of 8; `table`
    // is 0..2 (cabac_init_idc) or 3 for I slices.
    static std::expected<Cabac, Error> create(std::span<const std::uint8_t> data, std::uint64_t bit_pos,
                                              std::int32_t slice_qp, unsigned table);

    int decode_decision(unsigned ctx) noexcept { return e_.decision(states_.data(), ctx); }
    int decode_bypass() noexcept { return e_.bypass(); }
    int decode_terminate() noexcept { return e_.terminate(); }

    // A copy of the registers for a run of bins, written back when it ends (or on `store`).
    class Local {
    public:
        explicit Local(Cabac& c) noexcept : c_(c), e_(c.e_) {}
        ~Local() { c_.e_ = e_; }
        Local(const Local&) = delete;
        Local& operator=(const Local&) = delete;
        int decode_decision(unsigned ctx) noexcept { return e_.decision(c_.states_.data(), ctx); }
        int decode_bypass() noexcept { return e_.bypass(); }
        // Hands the registers back to the decoder, for a call that takes it whole.
        Cabac& store() noexcept {
            c_.e_ = e_;
            return c_;
        }
        void reload() noexcept { e_ = c_.e_; }

    private:
        Cabac& c_;
        Engine e_;
    };

    // The first whole byte after the bits the arithmetic decoder has consumed.
    std::uint64_t byte_position() const noexcept { return (e_.pos * 8 - e_.bits + 7) / 8; }

    // Starts the arithmetic decoder again at byte `at`; the context variables carry on.
    std::expected<void, Error> restart_engine(std::uint64_t at);

    std::span<const std::uint8_t> data() const noexcept { return data_; }
    // Index of the next byte to load; runs past the end of the data.
    std::uint64_t next_byte() const noexcept { return e_.pos; }
    std::uint32_t range() const noexcept { return e_.range; }
    std::uint32_t bits() const noexcept { return e_.bits; }
    std::uint64_t value() const noexcept { return e_.value; }
    std::uint8_t state(unsigned ctx) const noexcept { return states_[ctx]; }
    void set_state(unsigned ctx, std::uint8_t s) noexcept { states_[ctx] = s; }

private:
    explicit Cabac(std::span<const std::uint8_t> data) noexcept : data_(data) {
        e_.data = data.data();
        e_.size = data.size();
    }

    std::span<const std::uint8_t> data_;
    Engine e_;
    std::array<std::uint8_t, 1024> states_{};
};

}  // namespace quorvane::video::h264::cabac
