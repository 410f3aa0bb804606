/*
 * Converts between unsigned integers and their bytes by shifting one byte at a time, so the result
 * depends neither on the host's byte order nor on the pointer's alignment. The 64-bit readers join
 * two 32-bit reads.
 */
#pragma once
// Fixed-width numbers assembled from and stored into bytes in either byte
// order. Callers check bounds first; these only move bytes.
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace quorvane::base {

using Bytes = std::span<const std::uint8_t>;

inline constexpr std::uint16_t le16(const std::uint8_t* p) noexcept {
    // The bytes 34 12 give 0x1234.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline constexpr std::uint32_t le32(const std::uint8_t* p) noexcept {
    // Each byte is widened before its shift: promoted to a signed int, a top byte of 0x80 or more
    // would not fit after moving up 24 bits.
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}
inline constexpr std::uint64_t le64(const std::uint8_t* p) noexcept {
    // The high half must be 64 bits wide before the shift, since shifting a 32-bit value by 32 is
    // undefined.
    return std::uint64_t{le32(p)} | (std::uint64_t{le32(p + 4)} << 32);
}
inline constexpr std::uint16_t be16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}
inline constexpr std::uint32_t be24(const std::uint8_t* p) noexcept {
    // No sign is extended: FF FF FE gives 16777214, not -2.
    return (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
}
inline constexpr std::uint32_t be32(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
inline constexpr std::uint64_t be64(const std::uint8_t* p) noexcept {
    return (std::uint64_t{be32(p)} << 32) | be32(p + 4);
}

inline constexpr void put_be16(std::uint8_t* p, std::uint16_t v) noexcept {
    // The cast keeps the low eight bits, so 0x1234 is stored as 12 34.
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}
inline constexpr void put_be32(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}
inline constexpr void put_le16(std::uint8_t* p, std::uint16_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline constexpr void put_le32(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

// True when the four bytes at `p` spell `code`.
inline bool is_code(const std::uint8_t* p, std::string_view code) noexcept {
    // The length test comes first, so a code shorter than four characters is never read past its
    // end.
    return code.size() == 4 && std::memcmp(p, code.data(), 4) == 0;
}

}  // namespace quorvane::base
