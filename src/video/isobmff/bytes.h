#pragma once
// Box-level reading tools: four-character codes, a bounded big-endian cursor,
// box headers and an iterator over the boxes laid end to end in a payload.
// All work on bytes already in memory and never read outside their slice.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/bytes.h"
#include "base/try.h"
#include "video/isobmff/error.h"

namespace quorvane::video::isobmff {

using Bytes = std::span<const std::uint8_t>;

struct FourCc {
    std::array<std::uint8_t, 4> b{};

    constexpr FourCc() = default;
    constexpr explicit FourCc(std::array<std::uint8_t, 4> bytes) : b(bytes) {}
    // From a four-character literal: FourCc("avc1").
    constexpr FourCc(const char (&s)[5])
        : b{static_cast<std::uint8_t>(s[0]), static_cast<std::uint8_t>(s[1]), static_cast<std::uint8_t>(s[2]),
            static_cast<std::uint8_t>(s[3])} {}
    static constexpr FourCc from_bytes(const std::uint8_t* p) {
        return FourCc(std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]});
    }
    static constexpr FourCc from_u32(std::uint32_t v) {
        return FourCc(std::array<std::uint8_t, 4>{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                                                  static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
    }
    constexpr std::uint32_t as_u32() const {
        return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    }
    // 0xA9 becomes U+00A9, printable ASCII stays, every other byte becomes '?'.
    std::string to_string_lossy() const;
    constexpr bool operator==(const FourCc&) const = default;
};

// Bounded big-endian reading position over a borrowed slice. A failed read
// leaves the position unchanged and gives Truncated with the cursor's name.
class Cur {
public:
    Cur(Bytes data, const char* name) : data_(data), name_(name) {}

    Result<std::uint8_t> u8();
    Result<std::uint16_t> u16();
    Result<std::int16_t> i16();
    Result<std::uint32_t> u24();
    Result<std::uint32_t> u32();
    Result<std::int32_t> i32();
    Result<std::uint64_t> u64();
    Result<std::int64_t> i64();
    Result<double> f64();
    Result<FourCc> fourcc();
    // Version byte and 24-bit flags of a full box.
    Result<std::pair<std::uint8_t, std::uint32_t>> full_header();
    Result<Bytes> bytes(std::uint64_t n);
    Result<void> skip(std::uint64_t n);

    std::size_t pos() const { return pos_; }
    void set_pos(std::size_t p) { pos_ = p <= data_.size() ? p : data_.size(); }
    std::size_t remaining() const { return data_.size() - pos_; }
    Bytes rest() const { return data_.subspan(pos_); }
    Bytes data() const { return data_; }
    const char* name() const { return name_; }
    Error truncated() const { return Error::truncated(name_); }

private:
    bool has(std::uint64_t n) const { return n <= data_.size() - pos_; }
    std::uint64_t be(std::size_t n);  // assumes has(n)

    Bytes data_;
    const char* name_;
    std::size_t pos_ = 0;
};

struct BoxHeader {
    std::optional<std::uint64_t> size;  // none: the box runs to the end of its container
    std::uint64_t header_len = 8;
    FourCc fourcc;
    std::optional<std::array<std::uint8_t, 16>> uuid;
};

Result<BoxHeader> parse_box_header(Bytes bytes);

struct BoxItem {
    FourCc type;
    std::optional<std::array<std::uint8_t, 16>> uuid;
    Bytes payload;
};

// Iterates the child boxes of a payload. next() gives a box, an error, or
// nothing at the end; after an error it gives nothing.
class Boxes {
public:
    explicit Boxes(Bytes payload) : data_(payload) {}
    std::optional<Result<BoxItem>> next();

private:
    Bytes data_;
    std::size_t pos_ = 0;
    bool done_ = false;
};

}  // namespace quorvane::video::isobmff

template <>
struct std::hash<quorvane::video::isobmff::FourCc> {
    std::size_t operator()(const quorvane::video::isobmff::FourCc& f) const noexcept {
        return std::hash<std::uint32_t>{}(f.as_u32());
    }
};
