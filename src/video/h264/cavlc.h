#pragma once
// CAVLC code tables and the decoding of one residual block (coeff_token, levels, total_zeros,
// run_before). The tables are built once per process from the generated code lists.
#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>

#include "video/h264/bitstream.h"
#include "video/h264/error.h"
#include "video/h264/tables.h"

namespace quorvane::video::h264::cavlc {

// Lookup by (leading zeros 0..16, the five bits after the first one): length * 256 + symbol,
// 0 where no code word starts.
class VlcTable {
public:
    static constexpr std::size_t kRows = 17;
    static constexpr std::size_t kSize = kRows * 32;

    // Fails with a text when a code's suffix after its first one is longer than five bits or
    // when the codes are not prefix-free (two codes would claim one entry).
    static std::expected<VlcTable, std::string> build(std::span<const std::pair<tables::VlcCode, std::uint8_t>> codes);

    // One code word: the symbol, "invalid VLC code", or the end-of-data error.
    std::expected<std::uint8_t, Error> decode(bitstream::BitReader& r) const noexcept;

    std::uint16_t entry(std::size_t i) const noexcept { return entries_[i]; }

private:
    std::array<std::uint16_t, kSize> entries_{};
};

struct Tables {
    std::array<VlcTable, 6> coeff_token;        // nC 0-1, 2-3, 4-7, >= 8, -1, -2
    std::array<VlcTable, 15> total_zeros_4x4;   // tzVlcIndex 1..15
    std::array<VlcTable, 3> total_zeros_dc420;  // tzVlcIndex 1..3
    std::array<VlcTable, 7> total_zeros_dc422;  // tzVlcIndex 1..7
    std::array<VlcTable, 7> run_before;         // zerosLeft 1..6, > 6
};

// The process-wide tables, built on the first call.
const Tables& tables();

// residual_block_cavlc() into coeffs[start..end]; returns TotalCoeff. Only positions that receive
// a level are written. `coeffs` must have more than `end` entries.
std::expected<std::uint8_t, Error> residual_block(bitstream::BitReader& r, std::span<std::int32_t> coeffs,
                                                  unsigned start, unsigned end, unsigned max_num_coeff,
                                                  std::int32_t nc);

}  // namespace quorvane::video::h264::cavlc
