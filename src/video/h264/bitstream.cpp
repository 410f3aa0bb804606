/*
 * Splits H.264 streams into NAL units, strips their escape bytes, and reads bit fields and
 * Exp-Golomb codes. A stream is first cut by annexb_nals or length_prefixed_nals, depending on its
 * framing; each unit then goes through unescape_rbsp before a BitReader parses it, because the
 * reader does not remove escape bytes itself. The splitters return subspans of the input, so the
 * input's bytes must outlive them. The overloads that fill an out vector clear it first, which
 * lets a caller reuse its storage.
 */
#include "video/h264/bitstream.h"

#include <bit>

namespace quorvane::video::bitstream {

std::string_view to_string(BitError e) noexcept {
    switch (e) {
        case BitError::EndOfData: return "unexpected end of bitstream";
        case BitError::InvalidExpGolomb: return "invalid Exp-Golomb code";
    }
    return "unexpected end of bitstream";
}

std::uint32_t BitReader::peek(unsigned n) const noexcept {
    if (n == 0) return 0;
    if (n > 32) n = 32;
    const std::uint64_t byte = pos_ >> 3;
    std::uint64_t window = 0;
    // Five bytes are needed because 32 bits starting at bit 7 of a byte span 39 bits. Bytes past
    // the end read as zero, so callers that consume bits must check bits_left() themselves.
    for (std::uint64_t i = 0; i < 5; ++i) {
        const std::uint64_t at = byte + i;
        window = (window << 8) | (at < data_.size() ? data_[at] : 0u);
    }
    // 40-bit window; drop the bits already consumed in the first byte, then keep the top n.
    window = (window << (pos_ & 7)) & 0xFFFFFFFFFFull;
    return static_cast<std::uint32_t>(window >> (40 - n));
}

std::expected<std::uint32_t, BitError> BitReader::read_bits(unsigned n) noexcept {
    if (n > 32) n = 32;
    // Checked before peek, whose zero padding would otherwise pass for data; on failure the
    // position stays put.
    if (bits_left() < n) return std::unexpected(BitError::EndOfData);
    const std::uint32_t v = peek(n);
    pos_ += n;
    return v;
}

std::expected<std::uint64_t, BitError> BitReader::read_bits_u64(unsigned n) noexcept {
    if (n > 64) n = 64;
    if (n <= 32) {
        auto v = read_bits(n);
        if (!v) return std::unexpected(v.error());
        return *v;
    }
    // The upper n - 32 bits come first in the stream. If the lower half then runs out, the upper
    // bits stay consumed.
    auto high = read_bits(n - 32);
    if (!high) return std::unexpected(high.error());
    auto low = read_bits(32);
    if (!low) return std::unexpected(low.error());
    return (std::uint64_t{*high} << 32) | *low;
}

std::expected<bool, BitError> BitReader::read_flag() noexcept {
    if (bits_left() == 0) return std::unexpected(BitError::EndOfData);
    const bool bit = peek(1) != 0;
    pos_ += 1;
    return bit;
}

// Reads an unsigned Exp-Golomb code: a run of zeros, a 1, then as many suffix bits as there were
// zeros. Bits 00101 have two zeros and suffix 01, giving 4 - 1 + 1 = 4. After an error, bits
// already read stay consumed.
std::expected<std::uint32_t, BitError> BitReader::read_ue() noexcept {
    unsigned zeros = 0;
    // Fast path: the whole prefix sits in the next 32 bits and inside the data.
    const std::uint32_t w = peek(32);
    const std::uint64_t left = bits_left();
    if (w != 0 && static_cast<std::uint64_t>(std::countl_zero(w)) + 1 <= left) {
        zeros = static_cast<unsigned>(std::countl_zero(w));
        pos_ += zeros + 1;
    } else {
        // Reached when the next 32 bits are all zero, either from a very long prefix or from the
        // padding past the end; going bit by bit tells the two apart.
        for (;;) {
            if (bits_left() == 0) return std::unexpected(BitError::EndOfData);
            const bool bit = peek(1) != 0;
            pos_ += 1;
            if (bit) break;
            ++zeros;
            if (zeros > 32) return std::unexpected(BitError::InvalidExpGolomb);
        }
    }
    if (zeros == 0) return 0u;
    auto suffix = read_bits(zeros);
    if (!suffix) return std::unexpected(suffix.error());
    // Computed in 64 bits because 32 zeros already give 2^32 - 1, which fits only with a zero
    // suffix.
    const std::uint64_t code = (std::uint64_t{1} << zeros) - 1 + *suffix;
    if (code > 0xFFFFFFFFull) return std::unexpected(BitError::InvalidExpGolomb);
    return static_cast<std::uint32_t>(code);
}

std::expected<std::int32_t, BitError> BitReader::read_se() noexcept {
    auto code = read_ue();
    if (!code) return std::unexpected(code.error());
    const std::uint32_t k = *code;
    // k + 1 would wrap to 0 here, and the true result, 2^31, does not fit a signed 32-bit value.
    if (k == 0xFFFFFFFFu) return std::unexpected(BitError::InvalidExpGolomb);
    // Odd codes are positive and even ones zero or negative: 1, 2, 3, 4 become 1, -1, 2, -2.
    if (k & 1u) return static_cast<std::int32_t>((k + 1) / 2);
    return -static_cast<std::int32_t>(k / 2);
}

std::expected<void, BitError> BitReader::skip(std::uint64_t n) noexcept {
    if (bits_left() < n) return std::unexpected(BitError::EndOfData);
    pos_ += n;
    return {};
}

// Finds the stop bit, the lowest set bit of the last nonzero byte, and reports whether the
// position is still before it. If the third byte is the last and holds 0x80, the stop bit is bit
// 16, so a reader at 16 has no more data.
bool BitReader::more_rbsp_data() const noexcept {
    std::size_t i = data_.size();
    while (i > 0 && data_[i - 1] == 0) --i;
    if (i == 0) return false;
    const std::uint8_t last = data_[i - 1];
    const std::uint64_t stop_bit =
        std::uint64_t{i - 1} * 8 + 7 - static_cast<std::uint64_t>(std::countr_zero(last));
    return pos_ < stop_bit;
}

void annexb_nals(Bytes data, std::vector<Bytes>& out) {
    out.clear();
    const std::size_t n = data.size();
    if (n < 3) return;
    std::size_t start = 0;
    bool in_unit = false;
    auto finish = [&](std::size_t end) {
        // Trailing zeros belong to the next start code (or are padding); an all-zero unit is dropped.
        while (end > start && data[end - 1] == 0) --end;
        if (end > start) out.push_back(data.subspan(start, end - start));
    };
    std::size_t i = 0;
    while (i + 3 <= n) {
        // The three-byte code also matches inside 00 00 00 01; the extra zero is trimmed by
        // finish() or lies before the first unit. Bytes ahead of the first start code are ignored.
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (in_unit) finish(i);
            start = i + 3;
            in_unit = true;
            i += 3;
        } else {
            ++i;
        }
    }
    if (in_unit) finish(n);
}

std::vector<Bytes> annexb_nals(Bytes data) {
    std::vector<Bytes> out;
    annexb_nals(data, out);
    return out;
}

std::expected<void, BitError> length_prefixed_nals(Bytes data, unsigned length_size,
                                                   std::vector<Bytes>& out) {
    out.clear();
    if (length_size < 1 || length_size > 4) return std::unexpected(BitError::EndOfData);
    std::size_t o = 0;
    const std::size_t n = data.size();
    while (o < n) {
        if (n - o < length_size) {
            out.clear();
            return std::unexpected(BitError::EndOfData);
        }
        std::uint64_t len = 0;
        for (unsigned k = 0; k < length_size; ++k) len = (len << 8) | data[o + k];
        o += length_size;
        // Comparing with the bytes left, not adding len to o, avoids overflow. Any bad length
        // empties the list, so callers get all the units or none; a length of 0 yields an empty
        // unit.
        if (len > n - o) {
            out.clear();
            return std::unexpected(BitError::EndOfData);
        }
        out.push_back(data.subspan(o, static_cast<std::size_t>(len)));
        o += static_cast<std::size_t>(len);
    }
    return {};
}

std::expected<std::vector<Bytes>, BitError> length_prefixed_nals(Bytes data, unsigned length_size) {
    std::vector<Bytes> out;
    auto r = length_prefixed_nals(data, length_size, out);
    if (!r) return std::unexpected(r.error());
    return out;
}

// Drops each 3 that follows two zeros, so 00 00 03 01 becomes 00 00 01. The payload must not view
// out's own storage, which is cleared first.
void unescape_rbsp(Bytes payload, std::vector<std::uint8_t>& out) {
    out.clear();
    out.reserve(payload.size());
    unsigned zeros = 0;
    for (const std::uint8_t b : payload) {
        if (b == 3 && zeros >= 2) {
            // The count restarts after a dropped byte, so 00 00 03 00 00 03 loses both threes and
            // leaves four zeros.
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
}

std::vector<std::uint8_t> unescape_rbsp(Bytes payload) {
    std::vector<std::uint8_t> out;
    unescape_rbsp(payload, out);
    return out;
}

}  // namespace quorvane::video::bitstream
