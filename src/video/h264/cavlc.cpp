/*
 * Reads one block of H.264 CAVLC coefficients from a bit reader and writes the levels to their
 * scan positions. On first use the code lists are expanded into direct lookup tables, which later
 * calls share unchanged. residual_block decodes the coefficient count, then the levels from the
 * highest position down, then the zeros in total and between levels. Later steps choose their
 * table or bit length from earlier results, so the order of reads is fixed. Bad codes and short
 * data come back as errors.
 */
#include "video/h264/cavlc.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>

namespace quorvane::video::h264::cavlc {

namespace {

std::string code_text(tables::VlcCode c) {
    std::string s;
    for (int i = c.len - 1; i >= 0; --i) s.push_back(((c.bits >> i) & 1) ? '1' : '0');
    return s;
}

using CodeList = std::vector<std::pair<tables::VlcCode, std::uint8_t>>;

VlcTable must_build(const CodeList& codes) {
    auto t = VlcTable::build(codes);
    // The generated tables are fixed; a failure here is a broken build, not bad input.
    if (!t) throw std::logic_error(t.error());
    return *t;
}

Tables build_tables() {
    Tables t;
    for (int col = 0; col < 6; ++col) {
        CodeList codes;
        for (const tables::CoeffTokenRow& row : tables::kCoeffToken) {
            const tables::VlcCode c = row.codes[col];
            if (c.len == 0) continue;
            // Packs both counts into one byte: 3 trailing ones with 5 coefficients give 3 * 32 + 5
            // = 101, which residual_block splits again with / 32 and % 32.
            codes.emplace_back(c, static_cast<std::uint8_t>(row.trailing_ones * 32 + row.total_coeff));
        }
        t.coeff_token[static_cast<std::size_t>(col)] = must_build(codes);
    }
    auto from_rows = [](const auto& row) {
        CodeList codes;
        for (std::size_t v = 0; v < std::size(row); ++v)
            if (row[v].len != 0) codes.emplace_back(row[v], static_cast<std::uint8_t>(v));
        return must_build(codes);
    };
    for (std::size_t i = 0; i < 15; ++i) t.total_zeros_4x4[i] = from_rows(tables::kTotalZeros4x4[i]);
    for (std::size_t i = 0; i < 3; ++i) t.total_zeros_dc420[i] = from_rows(tables::kTotalZerosChromaDc2x2[i]);
    for (std::size_t i = 0; i < 7; ++i) t.total_zeros_dc422[i] = from_rows(tables::kTotalZerosChromaDc2x4[i]);
    for (std::size_t i = 0; i < 7; ++i) t.run_before[i] = from_rows(tables::kRunBefore[i]);
    return t;
}

// Table lookup shared by every code word: one peek, one leading-zero count, one load.
inline std::expected<std::uint8_t, Error> lookup(const VlcTable& t, bitstream::BitReader& r) noexcept {
    // For a code 00101, z is 2 and the column is 01xxx: the x bits belong to whatever follows the
    // code, and build has filled all those entries alike.
    const std::uint32_t w = r.peek(32);
    unsigned z = static_cast<unsigned>(std::countl_zero(w));
    unsigned column = 0;
    if (z >= 16) {
        z = 16;
    } else {
        // The shift moves the zeros and the first one above bit 31 and the mask cuts them off,
        // leaving the next five bits.
        column = static_cast<unsigned>((std::uint64_t{w} << (z + 1)) >> 27) & 31u;
    }
    const std::uint16_t e = t.entry(z * 32 + column);
    if (e == 0) return invalid("invalid VLC code");
    const unsigned len = e >> 8;
    // The matched length is checked against what is left before skipping, so a code cut off by the
    // end of data consumes nothing.
    if (r.bits_left() < len) return bit_error(bitstream::BitError::EndOfData);
    (void)r.skip(len);
    return static_cast<std::uint8_t>(e & 0xFF);
}

}  // namespace

std::expected<VlcTable, std::string> VlcTable::build(std::span<const std::pair<tables::VlcCode, std::uint8_t>> codes) {
    VlcTable t;
    auto claim = [&](std::size_t i, std::uint16_t v) -> bool {
        if (t.entries_[i] != 0) return false;
        t.entries_[i] = v;
        return true;
    };
    for (const auto& [code, symbol] : codes) {
        const unsigned len = code.len;
        if (len == 0) continue;
        const std::uint16_t value = static_cast<std::uint16_t>(len * 256 + symbol);
        unsigned z = 0;
        while (z < len && ((code.bits >> (len - 1 - z)) & 1) == 0) ++z;
        // An all-zero code has no first one to index by, so it takes whole rows from its length
        // on: 000 claims rows 3 to 16.
        if (z == len) {
            if (len > 16) continue;
            for (unsigned row = len; row < kRows; ++row)
                for (unsigned col = 0; col < 32; ++col)
                    if (!claim(row * 32 + col, value))
                        return std::unexpected(fmt::format("codes overlap at {}", code_text(code)));
            continue;
        }
        const unsigned s = len - z - 1;
        if (s > 5) return std::unexpected(fmt::format("suffix too long in {}", code_text(code)));
        const unsigned suffix = code.bits & ((1u << s) - 1);
        // Left-aligns the suffix in the five column bits: 00101 has z = 2, s = 2 and suffix 1, so
        // first is 8 and entries 72 to 79 get this value.
        const unsigned first = suffix << (5 - s);
        for (unsigned k = 0; k < (1u << (5 - s)); ++k)
            if (!claim(z * 32 + first + k, value))
                return std::unexpected(fmt::format("codes overlap at {}", code_text(code)));
    }
    return t;
}

std::expected<std::uint8_t, Error> VlcTable::decode(bitstream::BitReader& r) const noexcept {
    return lookup(*this, r);
}

const Tables& tables() {
    static const Tables t = build_tables();
    return t;
}

std::expected<std::uint8_t, Error> residual_block(bitstream::BitReader& r, std::span<std::int32_t> coeffs,
                                                  unsigned start, unsigned end, unsigned max_num_coeff,
                                                  std::int32_t nc) {
    const Tables& t = tables();
    std::size_t column = 3;
    if (nc == -2) column = 5;
    else if (nc == -1) column = 4;
    else if (nc >= 0 && nc < 2) column = 0;
    else if (nc >= 2 && nc < 4) column = 1;
    else if (nc >= 4 && nc < 8) column = 2;
    auto token = lookup(t.coeff_token[column], r);
    if (!token) return std::unexpected(token.error());
    const unsigned total_coeff = *token % 32;
    const unsigned trailing_ones = *token / 32;
    if (total_coeff == 0) return std::uint8_t{0};
    if (total_coeff > max_num_coeff) return invalid("TotalCoeff exceeds maxNumCoeff");

    std::array<std::int32_t, 16> levels{};
    unsigned suffix_length = (total_coeff > 10 && trailing_ones < 3) ? 1 : 0;
    for (unsigned i = 0; i < total_coeff; ++i) {
        if (i < trailing_ones) {
            H264_READ(sign, r.read_flag());
            levels[i] = sign ? -1 : 1;
            continue;
        }
        const std::uint32_t w = r.peek(32);
        // Rejects 26 or more leading zeros, so level_prefix is at most 25 and suffix_size at most
        // 22.
        if ((w >> 6) == 0) return invalid("level_prefix too large");
        const unsigned level_prefix = static_cast<unsigned>(std::countl_zero(w));
        if (r.bits_left() < level_prefix + 1) return bit_error(bitstream::BitError::EndOfData);
        (void)r.skip(level_prefix + 1);
        unsigned suffix_size = suffix_length;
        if (level_prefix == 14 && suffix_length == 0) suffix_size = 4;
        else if (level_prefix >= 15) suffix_size = level_prefix - 3;
        std::int32_t level_suffix = 0;
        if (suffix_size > 0) {
            H264_READ(s, r.read_bits(suffix_size));
            level_suffix = static_cast<std::int32_t>(s);
        }
        // level_prefix <= 25 keeps levelCode below 2^24.
        std::int32_t level_code =
            static_cast<std::int32_t>(std::min(15u, level_prefix) << suffix_length) + level_suffix;
        if (level_prefix >= 15 && suffix_length == 0) level_code += 15;
        if (level_prefix >= 16) level_code += (1 << (level_prefix - 3)) - 4096;
        // With fewer than three trailing ones this level cannot be 1 or -1, or it would have been
        // counted among them. The code therefore starts two higher: 0 becomes 2, which is level 2.
        if (i == trailing_ones && trailing_ones < 3) level_code += 2;
        // Even codes are positive and odd ones negative: 0, 1, 2, 3 give 1, -1, 2, -2.
        const std::int32_t level = (level_code % 2 == 0) ? (level_code + 2) >> 1 : (-level_code - 1) >> 1;
        levels[i] = level;
        if (suffix_length == 0) suffix_length = 1;
        const std::int32_t magnitude = level < 0 ? -level : level;
        // Runs right after the step from 0 to 1, so a first level of 4, being above 3 << 0, leaves
        // suffix_length at 2.
        if (magnitude > (3 << (suffix_length - 1)) && suffix_length < 6) ++suffix_length;
    }

    const unsigned span = end - start + 1;
    unsigned total_zeros = 0;
    if (total_coeff < span) {
        const VlcTable* tz = nullptr;
        if (max_num_coeff == 4) tz = &t.total_zeros_dc420[total_coeff - 1];
        else if (max_num_coeff == 8) tz = &t.total_zeros_dc422[total_coeff - 1];
        else tz = &t.total_zeros_4x4[total_coeff - 1];
        auto v = lookup(*tz, r);
        if (!v) return std::unexpected(v.error());
        total_zeros = *v;
        if (total_zeros + total_coeff > span) return invalid("total_zeros out of range");
    }

    unsigned zeros_left = total_zeros;
    // pos equals start plus the coefficients still to come after this one plus zeros_left. With
    // start 0, 3 coefficients and 2 zeros it begins at 4, and runs of 1 and 0 give positions 4, 2,
    // 1.
    unsigned pos = start + total_coeff + total_zeros - 1;
    for (unsigned i = 0; i < total_coeff; ++i) {
        coeffs[pos] = levels[i];
        // The last coefficient has no run_before in the stream; the zeros still left lie below it.
        if (i + 1 == total_coeff) break;
        if (zeros_left > 0) {
            auto run = lookup(t.run_before[std::min(zeros_left, 7u) - 1], r);
            // Levels placed before such an error stay in coeffs.
            if (!run) return std::unexpected(run.error());
            if (*run > zeros_left) return invalid("run_before out of range");
            zeros_left -= *run;
            pos -= *run + 1u;
        } else {
            pos -= 1;
        }
    }
    return static_cast<std::uint8_t>(total_coeff);
}

}  // namespace quorvane::video::h264::cavlc
