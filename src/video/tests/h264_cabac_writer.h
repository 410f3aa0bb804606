#pragma once
// Test helper: the arithmetic encoder of CABAC (register form of the standard's encoder: low,
// range, outstanding bits), with its own context variables kept as (pStateIdx, valMPS) pairs,
// so the decoder's bins, states and byte positions can be checked against what was written.
#include <array>
#include <cstdint>
#include <vector>

#include "video/h264/tables.h"

namespace quorvane::video::test {

class CabacWriter {
public:
    // Context variables for SliceQPY `qp` and initialisation table `table` (3 for I slices).
    CabacWriter(int qp, unsigned table) {
        qp = qp < 0 ? 0 : qp > 51 ? 51 : qp;
        for (unsigned k = 0; k < 1024; ++k) {
            const int m = h264::tables::kCabacInitMn[table][k][0], n = h264::tables::kCabacInitMn[table][k][1];
            int pre = ((m * qp) >> 4) + n;
            pre = pre < 1 ? 1 : pre > 126 ? 126 : pre;
            state_[k] = static_cast<std::uint8_t>(pre <= 63 ? 63 - pre : pre - 64);
            mps_[k] = static_cast<std::uint8_t>(pre <= 63 ? 0 : 1);
        }
    }

    // Bytes before the arithmetic data (a slice header, say), already whole bytes.
    void raw_byte(std::uint8_t b) {
        for (int i = 7; i >= 0; --i) write_bit((b >> i) & 1);
    }

    void decision(unsigned ctx, int bin) {
        const unsigned p = state_[ctx];
        const std::uint32_t lps = h264::tables::kRangeTabLps[p][(range_ >> 6) & 3];
        range_ -= lps;
        if (bin != mps_[ctx]) {
            low_ += range_;
            range_ = lps;
            if (p == 0) mps_[ctx] = static_cast<std::uint8_t>(1 - mps_[ctx]);
            state_[ctx] = h264::tables::kTransIdxLps[p];
        } else {
            state_[ctx] = h264::tables::kTransIdxMps[p];
        }
        renormalise();
    }

    void bypass(int bin) {
        low_ <<= 1;
        if (bin) low_ += range_;
        if (low_ >= 1024) {
            put_bit(1);
            low_ -= 1024;
        } else if (low_ < 512) {
            put_bit(0);
        } else {
            low_ -= 512;
            ++outstanding_;
        }
    }

    // A terminate bin of 1 flushes the encoder; its last written bit is the stop bit.
    void terminate(int bin) {
        range_ -= 2;
        if (bin) {
            low_ += range_;
            range_ = 2;
            renormalise();
            put_bit((low_ >> 9) & 1);
            write_bit(((low_ >> 8) & 1));
            write_bit(1);
        } else {
            renormalise();
        }
    }

    // Zero bits up to the next byte boundary (after a flush).
    void align_zero() {
        while (nbits_ % 8 != 0) write_bit(0);
    }

    // Starts the engine again after raw bytes (I_PCM samples); contexts carry on.
    void restart() {
        low_ = 0;
        range_ = 510;
        outstanding_ = 0;
        first_ = true;
    }

    // Packed as the decoder keeps it: pStateIdx * 2 + valMPS.
    std::uint8_t packed_state(unsigned ctx) const { return static_cast<std::uint8_t>(2 * state_[ctx] + mps_[ctx]); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::uint64_t size_bits() const { return nbits_; }

private:
    void write_bit(int b) {
        if (nbits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() = static_cast<std::uint8_t>(bytes_.back() | (0x80u >> (nbits_ % 8)));
        ++nbits_;
    }

    void put_bit(int b) {
        if (first_) first_ = false;
        else write_bit(b);
        for (; outstanding_ > 0; --outstanding_) write_bit(1 - b);
    }

    void renormalise() {
        while (range_ < 256) {
            if (low_ < 256) {
                put_bit(0);
            } else if (low_ >= 512) {
                low_ -= 512;
                put_bit(1);
            } else {
                low_ -= 256;
                ++outstanding_;
            }
            range_ <<= 1;
            low_ <<= 1;
        }
    }

    std::array<std::uint8_t, 1024> state_{};
    std::array<std::uint8_t, 1024> mps_{};
    std::vector<std::uint8_t> bytes_;
    std::uint64_t nbits_ = 0;
    std::uint32_t low_ = 0;
    std::uint32_t range_ = 510;
    std::uint32_t outstanding_ = 0;
    bool first_ = true;
};

}  // namespace quorvane::video::test
