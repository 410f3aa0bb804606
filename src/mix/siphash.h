#pragma once
// SipHash-1-3, fed incrementally: the engine's structure fingerprint hashes a
// few hundred bytes per track every block, so words go straight into the state
// without an intermediate buffer.
#include <cstddef>
#include <cstdint>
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

}  // namespace quorvane::mix
