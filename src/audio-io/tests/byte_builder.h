/*
 * Builds byte images of audio files for the tests. ByteBuilder appends to one growing vector, and
 * its methods return the builder itself, so a file is written as a chain in the order of its
 * bytes. The free functions use such chains for common chunk bodies and the RIFF wrapper. The
 * chunk methods write true sizes; a test that needs a false one writes the header with `code` and
 * an integer method instead.
 */
#pragma once
// Test support: building small RIFF/AIFF files byte by byte, lies included.
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace quorvane::audio_io::test {

struct ByteBuilder {
    // Chains end by copying this out of a temporary builder; a reference to it would dangle after
    // the statement.
    std::vector<std::uint8_t> b;

    ByteBuilder& code(std::string_view c) {
        b.insert(b.end(), c.begin(), c.end());
        return *this;
    }
    ByteBuilder& u8(std::uint8_t v) {
        b.push_back(v);
        return *this;
    }
    ByteBuilder& bytes(std::initializer_list<std::uint8_t> v) {
        b.insert(b.end(), v);
        return *this;
    }
    ByteBuilder& raw(const std::vector<std::uint8_t>& v) {
        b.insert(b.end(), v.begin(), v.end());
        return *this;
    }
    ByteBuilder& zeros(std::size_t n) {
        b.insert(b.end(), n, 0);
        return *this;
    }
    // Wider integers are split into halves down to `u8`, low half first here and high half first
    // in the be versions.
    ByteBuilder& le16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
    ByteBuilder& le32(std::uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
    ByteBuilder& le64(std::uint64_t v) { return le32(static_cast<std::uint32_t>(v)).le32(v >> 32); }
    ByteBuilder& be16(std::uint16_t v) { return u8(v >> 8).u8(v & 0xFF); }
    ByteBuilder& be32(std::uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
    ByteBuilder& be64(std::uint64_t v) { return be32(v >> 32).be32(static_cast<std::uint32_t>(v)); }

    // A little-endian chunk with its true size and pad byte.
    ByteBuilder& chunk(std::string_view id, const std::vector<std::uint8_t>& body) {
        code(id).le32(static_cast<std::uint32_t>(body.size())).raw(body);
        if (body.size() & 1) u8(0);
        return *this;
    }
    // As `chunk`, with a big-endian size. The size leaves out the pad byte: a 3-byte body stores 3
    // but takes 4 bytes.
    ByteBuilder& chunk_be(std::string_view id, const std::vector<std::uint8_t>& body) {
        code(id).be32(static_cast<std::uint32_t>(body.size())).raw(body);
        if (body.size() & 1) u8(0);
        return *this;
    }
};

// The body of a plain `fmt ` chunk.
inline std::vector<std::uint8_t> fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                          std::uint16_t bits) {
    // Bits are rounded up to whole bytes: 12 bits in stereo give 19 / 8 = 2 bytes per sample and 4
    // per frame.
    const std::uint16_t align = static_cast<std::uint16_t>((bits + 7) / 8 * channels);
    return ByteBuilder{}.le16(tag).le16(channels).le32(rate).le32(rate * align).le16(align).le16(bits).b;
}

// The body of an extensible `fmt ` chunk.
inline std::vector<std::uint8_t> fmt_ext_body(std::uint16_t sub_tag, std::uint16_t channels, std::uint32_t rate,
                                              std::uint16_t container_bits, std::uint16_t valid_bits,
                                              std::uint32_t mask) {
    const std::uint16_t align = static_cast<std::uint16_t>(container_bits / 8 * channels);
    // The 22 counts the bytes after it: 2 for the valid bits, 4 for the mask, 2 for the sub tag
    // and the 14 fixed ones.
    return ByteBuilder{}
        .le16(0xFFFE).le16(channels).le32(rate).le32(rate * align).le16(align).le16(container_bits)
        .le16(22).le16(valid_bits).le32(mask).le16(sub_tag)
        .bytes({0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
        .b;
}

// "RIFF" + size + "WAVE" + the given chunks (the RIFF size is computed).
inline std::vector<std::uint8_t> riff(std::string_view magic, const std::vector<std::uint8_t>& chunks) {
    return ByteBuilder{}.code(magic).le32(static_cast<std::uint32_t>(chunks.size() + 4)).code("WAVE").raw(chunks).b;
}

// An 80-bit extended number of an integral rate (the AIFF COMM field).
inline std::vector<std::uint8_t> extended(std::uint16_t sign_exp, std::uint64_t mantissa) {
    // The mantissa's top bit is the integer bit. Exponent 0x400E is 15 above the bias 0x3FFF, so a
    // mantissa of 0xAC44 shifted left by 48 reads as 44100.
    return ByteBuilder{}.be16(sign_exp).be64(mantissa).b;
}

}  // namespace quorvane::audio_io::test
