#pragma once
// SipHash-1-3, fed incrementally: the engine's structure fingerprint hashes a
// few hundred bytes per track every block, so words go straight into the state
// without an intermediate buffer, and everything is inline.
#include <cstddef>
#include <cstdint>
#include <bit>
#include <cstring>
#include <string_view>

namespace quorvane::mix {

class SipHash13 {
public:
    explicit SipHash13(std::uint64_t k0 = 0, std::uint64_t k1 = 0) noexcept;

    void bytes(const void* data, std::size_t n) noexcept;
    void u8(std::uint8_t v) noexcept { bytes(&v, 1); }
    // Eight little-endian bytes.
    void u64(std::uint64_t v) noexcept;
    // The text's bytes followed by 0xFF, so "ab" + "c" differs from "a" + "bc".
    void text(std::string_view s) noexcept;

    std::uint64_t finish() const noexcept;

private:
    void compress(std::uint64_t m) noexcept;

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;     // pending bytes, little-endian
    std::size_t tail_len_ = 0;   // 0..7
    std::uint64_t length_ = 0;   // total bytes fed
};

namespace siphash_detail {

inline std::uint64_t rotl(std::uint64_t x, int b) noexcept { return std::rotl(x, b); }

inline void round(std::uint64_t& v0, std::uint64_t& v1, std::uint64_t& v2, std::uint64_t& v3) noexcept {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
}

}  // namespace siphash_detail

inline SipHash13::SipHash13(std::uint64_t k0, std::uint64_t k1) noexcept
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL) {}

inline void SipHash13::compress(std::uint64_t m) noexcept {
    v3_ ^= m;
    siphash_detail::round(v0_, v1_, v2_, v3_);
    v0_ ^= m;
}

inline void SipHash13::u64(std::uint64_t v) noexcept {
    static_assert(std::endian::native == std::endian::little);
    length_ += 8;
    if (tail_len_ == 0) {
        compress(v);
        return;
    }
    // Aligned to the pending bytes: the low part completes the word.
    const int shift = static_cast<int>(tail_len_ * 8);
    compress(tail_ | (v << shift));
    tail_ = v >> (64 - shift);
}

inline void SipHash13::bytes(const void* data, std::size_t n) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    length_ += n;
    while (n > 0 && tail_len_ != 0) {
        tail_ |= static_cast<std::uint64_t>(*p++) << (tail_len_ * 8);
        --n;
        if (++tail_len_ == 8) {
            compress(tail_);
            tail_ = 0;
            tail_len_ = 0;
        }
    }
    while (n >= 8) {
        std::uint64_t m;
        std::memcpy(&m, p, 8);
        compress(m);
        p += 8;
        n -= 8;
    }
    while (n > 0) {
        tail_ |= static_cast<std::uint64_t>(*p++) << (tail_len_ * 8);
        ++tail_len_;
        --n;
    }
}

inline void SipHash13::text(std::string_view s) noexcept {
    bytes(s.data(), s.size());
    u8(0xFF);
}

inline std::uint64_t SipHash13::finish() const noexcept {
    std::uint64_t v0 = v0_, v1 = v1_, v2 = v2_, v3 = v3_;
    const std::uint64_t b = (length_ << 56) | tail_;
    v3 ^= b;
    siphash_detail::round(v0, v1, v2, v3);
    v0 ^= b;
    v2 ^= 0xff;
    siphash_detail::round(v0, v1, v2, v3);
    siphash_detail::round(v0, v1, v2, v3);
    siphash_detail::round(v0, v1, v2, v3);
    return v0 ^ v1 ^ v2 ^ v3;
}


}  // namespace quorvane::mix
