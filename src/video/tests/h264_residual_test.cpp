// CAVLC residual blocks, level scaling and the inverse transforms, on hand-built bit strings and
// coefficient blocks.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>
#include <vector>

#include "h264_bit_writer.h"
#include "video/h264/cavlc.h"
#include "video/h264/params.h"
#include "video/h264/tables.h"
#include "video/h264/transform.h"

namespace {

using namespace quorvane::video;
using namespace quorvane::video::h264;
using quorvane::video::test::BitWriter;

// Emits the code most significant bit first and takes the length from c.len, so leading zeros
// survive: {1, 2} gives "01".
std::string bits_of(tables::VlcCode c) {
    std::string s;
    for (int i = c.len - 1; i >= 0; --i) s.push_back(((c.bits >> i) & 1) ? '1' : '0');
    return s;
}

// The coeff_token code of (TrailingOnes, TotalCoeff) in nC column `col`.
std::string token(unsigned t1, unsigned tc, unsigned col) {
    // A missing row is reported without a fatal assertion, which a function returning a value
    // cannot use; the empty string lets the test run on.
    for (const auto& row : tables::kCoeffToken)
        if (row.trailing_ones == t1 && row.total_coeff == tc) return bits_of(row.codes[col]);
    ADD_FAILURE() << "no coeff_token row " << t1 << "/" << tc;
    return {};
}

TEST(H264Vlc, BuildRefusesCodesThatAreNotPrefixFreeOrTooLong) {
    using Code = std::pair<tables::VlcCode, std::uint8_t>;
    const std::vector<Code> overlap = {{{1, 1}, 0}, {{3, 2}, 1}};  // "1" is a prefix of "11"
    EXPECT_EQ(cavlc::VlcTable::build(overlap).error(), "codes overlap at 11");
    const std::vector<Code> long_suffix = {{{0x41, 7}, 0}};  // 1000001: six bits after the first one
    EXPECT_EQ(cavlc::VlcTable::build(long_suffix).error(), "suffix too long in 1000001");
    const std::vector<Code> fine = {{{1, 1}, 5}, {{1, 2}, 6}, {{0, 2}, 7}};
    auto t = cavlc::VlcTable::build(fine);
    ASSERT_TRUE(t);
    BitWriter w;
    w.str("1" "01" "00");
    bitstream::BitReader r(w.data());
    EXPECT_EQ(*t->decode(r), 5);
    EXPECT_EQ(*t->decode(r), 6);
    EXPECT_EQ(*t->decode(r), 7);
    EXPECT_EQ(r.position(), 5u);
}

// nc selects the coeff_token table, with -1 for chroma DC. levels lists just the positions the
// block should write; the others must keep their fill value.
struct BlockCase {
    const char* what;
    std::string bits;
    std::int32_t nc;
    unsigned start, end, max;
    int total;                     // -1: an error is expected
    std::string error;
    std::vector<std::pair<unsigned, std::int32_t>> levels;  // index, value
};

TEST(H264Cavlc, ResidualBlocks) {
    // kTotalZeros4x4 is indexed by TotalCoeff - 1, then total_zeros, so [1][7] means two
    // coefficients with seven zeros. Row 6 of kRunBefore serves seven or more zeros left, so
    // [6][8] is a run of eight.
    const std::string tz1_zero = bits_of(tables::kTotalZeros4x4[0][0]);
    const std::string tz1_fifteen = bits_of(tables::kTotalZeros4x4[0][15]);
    const std::string tz2_seven = bits_of(tables::kTotalZeros4x4[1][7]);
    const std::string run7_eight = bits_of(tables::kRunBefore[6][8]);
    const std::string prefix14 = std::string(14, '0') + "1";
    const std::string prefix15 = std::string(15, '0') + "1";
    const std::string prefix25 = std::string(25, '0') + "1";
    // Prefix 14 with suffix 5 gives levelCode 14 + 5 + 2 = 21, the 2 because fewer than three
    // trailing ones were sent; odd codes are negative, so (-21 - 1) / 2 = -11. Prefix 15 gives 15
    // + 5 + 15 + 2 = 37, hence -19. Prefix 25 has a 22-bit suffix and adds 2^22 - 4096, so
    // 4190240, which is even and gives (4190240 + 2) / 2 = 2095121.
    const std::vector<BlockCase> cases = {
        {"empty block", "1", 0, 0, 15, 16, 0, "", {}},
        {"one trailing one", "01" "1" "1", 0, 0, 15, 16, 1, "", {{0, -1}}},
        {"nC 8, TotalCoeff 0", "000011", 8, 0, 15, 16, 0, "", {}},
        {"nC 8, unassigned code", "000010", 8, 0, 15, 16, -1, "invalid bitstream: invalid VLC code", {}},
        {"chroma DC with four coefficients reads no total_zeros", token(3, 4, 4) + "010" + "1", -1, 0, 3, 4, 4, "",
         {{3, 1}, {2, -1}, {1, 1}, {0, 1}}},
        {"level_prefix 14 with suffixLength 0 reads four bits", token(0, 1, 0) + prefix14 + "0101" + tz1_zero, 0, 0,
         15, 16, 1, "", {{0, -11}}},
        {"level_prefix 15 reads twelve bits and adds 15", token(0, 1, 0) + prefix15 + "000000000101" + tz1_zero, 0,
         0, 15, 16, 1, "", {{0, -19}}},
        {"level_prefix 25 is accepted", token(0, 1, 0) + prefix25 + std::string(22, '0') + tz1_zero, 0, 0, 15, 16, 1,
         "", {{0, 2095121}}},
        {"level_prefix 26 is refused", token(0, 1, 0) + std::string(26, '0') + "1", 0, 0, 15, 16, -1,
         "invalid bitstream: level_prefix too large", {}},
        {"total_zeros beyond the block", "01" "0" + tz1_fifteen, 0, 1, 15, 15, -1,
         "invalid bitstream: total_zeros out of range", {}},
        {"run_before beyond the zeros left", token(2, 2, 0) + "00" + tz2_seven + run7_eight, 0, 0, 15, 16, -1,
         "invalid bitstream: run_before out of range", {}},
        {"TotalCoeff above maxNumCoeff", token(0, 16, 0), 0, 1, 15, 15, -1,
         "invalid bitstream: TotalCoeff exceeds maxNumCoeff", {}},
        {"one bit short", token(0, 1, 0) + prefix14 + "010", 0, 0, 15, 16, -1,
         "bitstream error: unexpected end of bitstream", {}},
    };
    for (const BlockCase& c : cases) {
        SCOPED_TRACE(c.what);
        const std::uint64_t written = c.bits.size();
        std::array<std::int32_t, 16> coeffs;
        // 77 marks positions that were not written. residual_block stores just the nonzero levels,
        // so a caller that wants zeros elsewhere must clear the array first.
        coeffs.fill(77);
        // Leading padding puts the block's last bit on the last bit of the data, so every case
        // also shows that a block may end exactly there.
        BitWriter aligned;
        // The outer modulo turns a pad of 8 into 0 when the case already fills whole bytes. With
        // trailing padding instead, the "one bit short" case would read a pad bit and not run out
        // of data.
        for (std::uint64_t i = 0; i < (8 - written % 8) % 8; ++i) aligned.bit(false);
        const std::uint64_t lead = aligned.size_bits();
        aligned.str(c.bits);
        bitstream::BitReader ar(aligned.data());
        ASSERT_TRUE(ar.skip(lead));
        auto t = cavlc::residual_block(ar, coeffs, c.start, c.end, c.max, c.nc);
        if (c.total < 0) {
            ASSERT_FALSE(t);
            EXPECT_EQ(t.error().message(), c.error);
            continue;
        }
        ASSERT_TRUE(t) << t.error().message();
        EXPECT_EQ(*t, c.total);
        EXPECT_EQ(ar.position(), lead + written);
        std::array<std::int32_t, 16> expected;
        expected.fill(77);
        for (auto [i, v] : c.levels) expected[i] = v;
        EXPECT_EQ(coeffs, expected);
    }
}

TEST(H264Transform, LevelScaleFromFlatMatrices) {
    const transform::LevelScale s(ScalingMatrices::flat());
    for (unsigned list = 0; list < 6; ++list) {
        // A flat matrix weighs 16 everywhere, so these are 16 times the factor for the qP
        // remainder: 16 * 10 for 4x4 and 16 * 20 for 8x8 at remainder 0.
        EXPECT_EQ(s.l4(list, 0)[0], 160) << list;
        EXPECT_EQ(s.l8(list, 0)[0], 320) << list;
        EXPECT_EQ(s.l4(list, 5)[0], 16 * 18) << list;
    }
}

TEST(H264Transform, LumaDcScalingAroundQp36) {
    struct Case {
        unsigned qp;
        std::int32_t expected;  // of a lone DC level 1 scaled by 10 (Hadamard gives 1 everywhere)
    };
    // The scale stays 10 while qP sets the shift, qP / 6 - 6: none at 36, one left at 42, and a
    // rounded right shift below 36, so 35 gives 11 >> 1 = 5 and 0 gives 42 >> 6 = 0.
    for (const Case c : {Case{36, 10}, Case{35, (10 + 1) >> 1}, Case{0, (10 + 32) >> 6}, Case{42, 20}}) {
        std::array<std::int32_t, 16> dc{};
        dc[0] = 1;
        transform::luma_dc_dequant(dc, c.qp, 10);
        for (std::int32_t v : dc) EXPECT_EQ(v, c.expected) << "qP " << c.qp;
    }
}

TEST(H264Transform, Idct4RoundingClippingAndShortDestinations) {
    struct Case {
        std::int32_t dc;
        std::uint8_t sample, expected;
    };
    // A lone DC adds (dc + 32) >> 6 to each sample: 32 rounds to 1 and 31 to 0, while -1280 and
    // 1280 add -20 and 20 and reach the clip limits.
    for (const Case c : {Case{64, 10, 11}, Case{32, 10, 11}, Case{31, 10, 10}, Case{-64 * 20, 5, 0},
                         Case{64 * 20, 250, 255}}) {
        std::array<std::int32_t, 16> coeffs{};
        coeffs[0] = c.dc;
        std::array<std::uint8_t, 16> block;
        block.fill(c.sample);
        transform::idct4_add(coeffs, block, 4);
        for (std::uint8_t v : block) EXPECT_EQ(v, c.expected) << "dc " << c.dc;
    }
    // Rows that do not fit the destination are left alone.
    std::array<std::int32_t, 16> coeffs{};
    coeffs[0] = 64;
    coeffs[1] = 64;
    // Bytes 8 and 9 exist but belong to row 2, and a row that fits only in part is not written at
    // all.
    std::array<std::uint8_t, 10> dst{};
    transform::idct4_add(coeffs, dst, 4);  // rows 0 and 1 fit (8 bytes), row 2 needs 12
    EXPECT_NE(dst[0], 0);
    EXPECT_EQ(dst[8], 0);
    EXPECT_EQ(dst[9], 0);
}

// In scale_level the last two arguments make a left shift of 8 - 4 = 4: 2095121 * 6375 * 16 =
// 213702342000, and taking off 50 * 2^32 leaves -1046022800.
TEST(H264Transform, CraftedLevelsWrapAt32Bits) {
    // The largest level a block can carry (level_prefix 25) times the largest scale, at qP 51:
    // the product and the shift wrap modulo 2^32 (the sanitizer build shows no overflow).
    EXPECT_EQ(transform::scale_level(2095121, 25 * 255, 8, 4), -1046022800);
    std::array<std::int32_t, 16> dc{};
    // The lone DC reaches each output unchanged, then becomes (2^31 - 1) * 6375 shifted left by 51
    // / 6 - 6 = 2. The 2^31 part vanishes modulo 2^32, leaving -6375 * 4 = -25500.
    dc[0] = INT32_MAX;
    transform::luma_dc_dequant(dc, 51, 25 * 255);
    for (std::int32_t v : dc) EXPECT_EQ(v, -25500);
    // Transforms of extreme blocks stay defined and write only their block.
    std::array<std::int32_t, 64> big;
    big.fill(INT32_MAX);
    std::array<std::uint8_t, 72> dst{};
    // The last 8 of the 72 bytes are a guard: both calls get a span of the first 64, so a changed
    // 9 means a write past it.
    dst.fill(9);
    transform::idct8_add(big, std::span<std::uint8_t>(dst).first(64), 8);
    transform::idct4_add(std::span<const std::int32_t, 16>(big.data(), 16), std::span<std::uint8_t>(dst).first(64), 8);
    for (std::size_t i = 64; i < dst.size(); ++i) EXPECT_EQ(dst[i], 9);
}

}  // namespace
