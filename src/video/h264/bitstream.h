#pragma once
// MSB-first bit reading, NAL unit splitting and emulation-prevention removal: the bitstream
// layer under the H.264 parameter-set and slice parsers (and the ProRes frame header).
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

namespace quorvane::video::bitstream {

enum class BitError : std::uint8_t {
    EndOfData,
    InvalidExpGolomb,
};

// "unexpected end of bitstream" / "invalid Exp-Golomb code".
std::string_view to_string(BitError e) noexcept;

using Bytes = std::span<const std::uint8_t>;

class BitReader {
public:
    BitReader() = default;
    explicit BitReader(Bytes data) noexcept : data_(data) {}

    Bytes data() const noexcept { return data_; }
    std::uint64_t position() const noexcept { return pos_; }
    std::uint64_t bits_left() const noexcept {
        const std::uint64_t total = std::uint64_t{data_.size()} * 8;
        return pos_ >= total ? 0 : total - pos_;
    }

    // The next n (0..32) bits, most significant first; bytes past the end read as zero.
    std::uint32_t peek(unsigned n) const noexcept;

    // n (0..64) bits; EndOfData leaves the position unchanged (for n > 32 the high part may
    // already be consumed when the low part fails).
    std::expected<std::uint64_t, BitError> read_bits_u64(unsigned n) noexcept;
    // The common u(n) with n <= 32.
    std::expected<std::uint32_t, BitError> read_bits(unsigned n) noexcept;
    std::expected<bool, BitError> read_flag() noexcept;
    std::expected<std::uint32_t, BitError> read_ue() noexcept;
    // se(v). The single code whose value (2^31) does not fit in 32 bits is InvalidExpGolomb.
    std::expected<std::int32_t, BitError> read_se() noexcept;
    // Advances n bits after checking that they are there.
    std::expected<void, BitError> skip(std::uint64_t n) noexcept;

    // True when the position lies before the rbsp_stop_one_bit of the data.
    bool more_rbsp_data() const noexcept;

private:
    Bytes data_{};
    std::uint64_t pos_ = 0;
};

// Annex B byte stream: the NAL units between start codes (ranges into `data`).
std::vector<Bytes> annexb_nals(Bytes data);
// The same into a caller-kept vector (cleared first), so steady-state splitting reuses its storage.
void annexb_nals(Bytes data, std::vector<Bytes>& out);

// NAL units each preceded by a big-endian length of `length_size` (1..4) bytes.
std::expected<std::vector<Bytes>, BitError> length_prefixed_nals(Bytes data, unsigned length_size);
// Caller-kept form; on failure `out` is left empty.
std::expected<void, BitError> length_prefixed_nals(Bytes data, unsigned length_size,
                                                   std::vector<Bytes>& out);

// Removes emulation prevention bytes (00 00 03 -> 00 00) from a NAL unit payload.
std::vector<std::uint8_t> unescape_rbsp(Bytes payload);
// Caller-kept form: `out` is overwritten and keeps its capacity between calls.
void unescape_rbsp(Bytes payload, std::vector<std::uint8_t>& out);

}  // namespace quorvane::video::bitstream
