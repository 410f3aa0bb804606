#pragma once
// Test helper: writes MSB-first bit strings, Exp-Golomb codes and RBSP trailing bits so tests can
// build parameter sets and slice headers field by field.
#include <cstdint>
#include <string_view>
#include <vector>

namespace quorvane::video::test {

class BitWriter {
public:
    BitWriter& bits(std::uint64_t value, unsigned n) {
        for (unsigned i = n; i > 0; --i) bit(((value >> (i - 1)) & 1u) != 0);
        return *this;
    }
    BitWriter& bit(bool b) {
        if (nbits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (nbits_ % 8));
        ++nbits_;
        return *this;
    }
    BitWriter& flag(bool b) { return bit(b); }
    // A literal bit string such as "0010".
    BitWriter& str(std::string_view s) {
        for (char c : s) bit(c == '1');
        return *this;
    }
    BitWriter& ue(std::uint64_t v) {
        const std::uint64_t code = v + 1;
        unsigned len = 0;
        while ((code >> len) > 1) ++len;
        bits(0, len);
        return bits(code, len + 1);
    }
    BitWriter& se(std::int64_t v) {
        return ue(v > 0 ? static_cast<std::uint64_t>(2 * v - 1) : static_cast<std::uint64_t>(-2 * v));
    }
    BitWriter& byte(std::uint8_t b) { return bits(b, 8); }
    // rbsp_stop_one_bit and alignment zeros.
    BitWriter& trailing() {
        bit(true);
        while (nbits_ % 8 != 0) bit(false);
        return *this;
    }
    std::uint64_t size_bits() const { return nbits_; }
    const std::vector<std::uint8_t>& data() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::uint64_t nbits_ = 0;
};

}  // namespace quorvane::video::test
