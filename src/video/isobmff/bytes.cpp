/*
 * Turns raw big-endian bytes into integers, four-character codes and boxes for the parsers built
 * on top. The public reads of Cur check the remaining length and then advance, so callers chain
 * them and stop at the first error. Boxes::next walks sibling boxes: it hands a short window to
 * parse_box_header, checks the declared size against what is left and returns a payload view. That
 * view still points into the caller's memory, so the source bytes must outlive it.
 */
#include "video/isobmff/bytes.h"

#include <fmt/format.h>

#include <bit>
#include <cstring>

namespace quorvane::video::isobmff {

std::string FourCc::to_string_lossy() const {
    std::string s;
    // The longest result is four 0xA9 bytes, each growing to two bytes of UTF-8.
    s.reserve(8);
    for (std::uint8_t c : b) {
        if (c == 0xA9) {
            s += "\xC2\xA9";
        } else if (c >= 0x20 && c <= 0x7E) {
            s += static_cast<char>(c);
        } else {
            s += '?';
        }
    }
    return s;
}

std::uint64_t Cur::be(std::size_t n) {
    std::uint64_t v = 0;
    // Earlier bytes move up by eight bits at each step: 01 02 gives 0x0102, or 258. More than
    // eight bytes would push the first ones out of the result.
    for (std::size_t i = 0; i < n; ++i) v = (v << 8) | data_[pos_ + i];
    pos_ += n;
    return v;
}

Result<std::uint8_t> Cur::u8() {
    if (!has(1)) return std::unexpected(truncated());
    return static_cast<std::uint8_t>(be(1));
}
Result<std::uint16_t> Cur::u16() {
    if (!has(2)) return std::unexpected(truncated());
    return static_cast<std::uint16_t>(be(2));
}
Result<std::int16_t> Cur::i16() {
    if (!has(2)) return std::unexpected(truncated());
    // Going through the unsigned type of the same width makes the top bit the sign: FF FE gives
    // -2.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(be(2)));
}
Result<std::uint32_t> Cur::u24() {
    if (!has(3)) return std::unexpected(truncated());
    return static_cast<std::uint32_t>(be(3));
}
Result<std::uint32_t> Cur::u32() {
    if (!has(4)) return std::unexpected(truncated());
    return static_cast<std::uint32_t>(be(4));
}
Result<std::int32_t> Cur::i32() {
    if (!has(4)) return std::unexpected(truncated());
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(be(4)));
}
Result<std::uint64_t> Cur::u64() {
    if (!has(8)) return std::unexpected(truncated());
    return be(8);
}
Result<std::int64_t> Cur::i64() {
    if (!has(8)) return std::unexpected(truncated());
    return static_cast<std::int64_t>(be(8));
}
Result<double> Cur::f64() {
    if (!has(8)) return std::unexpected(truncated());
    return std::bit_cast<double>(be(8));
}
Result<FourCc> Cur::fourcc() {
    if (!has(4)) return std::unexpected(truncated());
    FourCc f;
    std::memcpy(f.b.data(), data_.data() + pos_, 4);
    pos_ += 4;
    return f;
}
Result<std::pair<std::uint8_t, std::uint32_t>> Cur::full_header() {
    if (!has(4)) return std::unexpected(truncated());
    const std::uint32_t v = static_cast<std::uint32_t>(be(4));
    return std::pair<std::uint8_t, std::uint32_t>{static_cast<std::uint8_t>(v >> 24), v & 0xFFFFFF};
}
Result<Bytes> Cur::bytes(std::uint64_t n) {
    // has compares n with what is left instead of adding it to pos_, so a huge n cannot wrap. Once
    // it holds, the casts to size_t lose nothing.
    if (!has(n)) return std::unexpected(truncated());
    Bytes r = data_.subspan(pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return r;
}
Result<void> Cur::skip(std::uint64_t n) {
    if (!has(n)) return std::unexpected(truncated());
    pos_ += static_cast<std::size_t>(n);
    return {};
}

Result<BoxHeader> parse_box_header(Bytes bytes) {
    if (bytes.size() < 8) return std::unexpected(Error::truncated("box header"));
    BoxHeader h;
    const std::uint32_t size32 = base::be32(bytes.data());
    std::memcpy(h.fourcc.b.data(), bytes.data() + 4, 4);
    // The value 1 marks a 64-bit size after the type, making the header 16 bytes. The value 0
    // leaves h.size unset for the caller to resolve.
    if (size32 == 1) {
        if (bytes.size() < 16) return std::unexpected(Error::truncated("box header"));
        h.size = base::be64(bytes.data() + 8);
        h.header_len = 16;
    } else if (size32 != 0) {
        h.size = size32;
    }
    // header_len is 8 or 16 at this point, so a uuid box ends up with a header of 24 or 32 bytes.
    if (h.fourcc == FourCc("uuid")) {
        if (bytes.size() < h.header_len + 16) return std::unexpected(Error::truncated("box header"));
        std::array<std::uint8_t, 16> u{};
        std::memcpy(u.data(), bytes.data() + h.header_len, 16);
        h.uuid = u;
        h.header_len += 16;
    }
    // Keeps size - header_len in Boxes::next from wrapping below zero.
    if (h.size && *h.size < h.header_len)
        return std::unexpected(Error::invalid(
            fmt::format("box '{}' size {} smaller than its header", h.fourcc.to_string_lossy(), *h.size)));
    return h;
}

std::optional<Result<BoxItem>> Boxes::next() {
    if (done_) return std::nullopt;
    const std::size_t left = data_.size() - pos_;
    if (left == 0) {
        done_ = true;
        return std::nullopt;
    }
    // Up to seven zero bytes after the last box count as padding and end the walk quietly; a
    // nonzero byte among them is an error.
    if (left < 8) {
        done_ = true;
        for (std::size_t i = pos_; i < data_.size(); ++i)
            if (data_[i] != 0) return Result<BoxItem>(std::unexpected(Error::truncated("box header")));
        return std::nullopt;
    }
    // The longest header is 32 bytes: 8, plus 8 for a 64-bit size, plus 16 for a uuid.
    auto h = parse_box_header(data_.subspan(pos_, left < 32 ? left : 32));
    if (!h) {
        done_ = true;
        return Result<BoxItem>(std::unexpected(std::move(h.error())));
    }
    const std::uint64_t size = h->size ? *h->size : left;
    if (size > left) {
        done_ = true;
        return Result<BoxItem>(std::unexpected(Error::invalid(fmt::format(
            "box '{}' size {} exceeds its container ({} bytes left)", h->fourcc.to_string_lossy(), size, left))));
    }
    BoxItem item{h->fourcc, h->uuid,
                 data_.subspan(pos_ + static_cast<std::size_t>(h->header_len),
                               static_cast<std::size_t>(size - h->header_len))};
    // size is at least the header length, so each returned box moves the position on by 8 or more.
    pos_ += static_cast<std::size_t>(size);
    return Result<BoxItem>(std::move(item));
}

}  // namespace quorvane::video::isobmff
