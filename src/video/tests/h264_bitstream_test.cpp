#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "video/h264/bitstream.h"
#include "video/h264/error.h"
#include "h264_bit_writer.h"

namespace {

using namespace quorvane::video::bitstream;
using quorvane::video::test::BitWriter;
using V = std::vector<std::uint8_t>;

std::vector<V> as_vectors(const std::vector<Bytes>& units) {
    std::vector<V> out;
    for (Bytes u : units) out.emplace_back(u.begin(), u.end());
    return out;
}

TEST(H264BitReader, ExpGolombCodes) {
    struct Case {
        const char* bits;
        std::uint32_t ue;
        std::int32_t se;
    };
    const Case cases[] = {{"1", 0, 0}, {"010", 1, 1}, {"011", 2, -1}, {"00100", 3, 2}, {"00101", 4, -2},
                          {"0001000", 7, 4}, {"000010000", 15, 8}};
    for (const Case& c : cases) {
        BitWriter w;
        w.str(c.bits);
        BitReader ue_reader(w.data());
        auto ue = ue_reader.read_ue();
        ASSERT_TRUE(ue.has_value()) << c.bits;
        EXPECT_EQ(*ue, c.ue) << c.bits;
        EXPECT_EQ(ue_reader.position(), std::string_view(c.bits).size()) << c.bits;
        BitReader se_reader(w.data());
        auto se = se_reader.read_se();
        ASSERT_TRUE(se.has_value()) << c.bits;
        EXPECT_EQ(*se, c.se) << c.bits;
    }
}

TEST(H264BitReader, ExpGolombLimits) {
    {  // 32 zeros, a one, 32 zeros: the largest code.
        BitWriter w;
        w.bits(0, 32).bit(true).bits(0, 32);
        BitReader r(w.data());
        auto v = r.read_ue();
        ASSERT_TRUE(v.has_value());
        EXPECT_EQ(*v, 4294967295u);
        // Its signed form (2^31) does not fit.
        BitReader s(w.data());
        EXPECT_EQ(s.read_se().error(), BitError::InvalidExpGolomb);
    }
    {  // Any non-zero 32-bit suffix overflows.
        BitWriter w;
        w.bits(0, 32).bit(true).bits(1, 32);
        BitReader r(w.data());
        EXPECT_EQ(r.read_ue().error(), BitError::InvalidExpGolomb);
    }
    {  // 33 leading zeros.
        BitWriter w;
        w.bits(0, 33).bit(true).bits(0, 40);
        BitReader r(w.data());
        EXPECT_EQ(r.read_ue().error(), BitError::InvalidExpGolomb);
    }
    {  // The prefix or suffix running out is end of data, not an invalid code.
        BitWriter w;
        w.str("0000");
        BitReader r(w.data());
        EXPECT_EQ(r.read_ue().error(), BitError::EndOfData);
        BitWriter w2;
        w2.str("0001");
        BitReader r2(w2.data());  // 3 zeros need 3 suffix bits; only 4 bits remain in the byte
        EXPECT_TRUE(r2.read_ue().has_value());
        const V one = {0x01};  // 7 zeros then a one, suffix missing
        BitReader r3(one);
        EXPECT_EQ(r3.read_ue().error(), BitError::EndOfData);
    }
}

TEST(H264BitReader, FixedReadsPeekAndEnd) {
    const V data = {0xA5, 0x3C, 0xFF, 0x01, 0x80};
    BitReader r(data);
    EXPECT_EQ(r.read_bits_u64(0).value(), 0u);
    EXPECT_EQ(r.position(), 0u);
    EXPECT_EQ(r.peek(12), 0xA53u);
    EXPECT_EQ(r.read_bits(4).value(), 0xAu);
    EXPECT_EQ(r.peek(32), 0x53CFF018u);
    EXPECT_EQ(r.read_bits_u64(36).value(), 0x53CFF0180ull);
    EXPECT_EQ(r.bits_left(), 0u);
    EXPECT_EQ(r.read_flag().error(), BitError::EndOfData);

    // A read longer than what is left fails and leaves the position alone.
    BitReader r2(data);
    ASSERT_TRUE(r2.read_bits(30).has_value());
    EXPECT_EQ(r2.read_bits(11).error(), BitError::EndOfData);
    EXPECT_EQ(r2.position(), 30u);

    // 64-bit reads come in two parts.
    const V eight = {1, 2, 3, 4, 5, 6, 7, 8};
    BitReader r3(eight);
    EXPECT_EQ(r3.read_bits_u64(64).value(), 0x0102030405060708ull);
}

TEST(H264BitReader, LastBitThenEnd) {
    const V data = {0x01};
    BitReader r(data);
    ASSERT_TRUE(r.skip(7).has_value());
    EXPECT_EQ(r.peek(8), 0x80u);  // the bit, then zeros for the bytes past the end
    EXPECT_EQ(r.read_flag().value(), true);
    EXPECT_EQ(r.read_flag().error(), BitError::EndOfData);
    EXPECT_EQ(r.skip(1).error(), BitError::EndOfData);
}

TEST(H264BitReader, MoreRbspData) {
    // 1 bit of payload, then the stop bit, then alignment and a trailing zero byte.
    const V data = {0b1100'0000, 0x00};
    BitReader r(data);
    EXPECT_TRUE(r.more_rbsp_data());
    ASSERT_TRUE(r.read_flag().has_value());
    EXPECT_FALSE(r.more_rbsp_data());
    const V zeros = {0, 0};
    EXPECT_FALSE(BitReader(zeros).more_rbsp_data());
}

TEST(H264BitReader, ErrorDisplay) {
    EXPECT_EQ(to_string(BitError::EndOfData), "unexpected end of bitstream");
    EXPECT_EQ(to_string(BitError::InvalidExpGolomb), "invalid Exp-Golomb code");
}

TEST(H264NalSplit, AnnexB) {
    struct Case {
        V in;
        std::vector<V> out;
    };
    const Case cases[] = {
        {{0, 0, 0, 1, 0xAA, 0, 0, 1, 0xBB, 0}, {{0xAA}, {0xBB}}},
        {{0, 0, 1, 0, 0, 1, 0xCC}, {{0xCC}}},
        {{0xAA, 0xBB, 0xCC}, {}},
        {{0, 0, 1, 0xAA, 0, 0, 1}, {{0xAA}}},
        {{0, 1}, {}},
        {{0x11, 0, 0, 1, 0x65, 0x88, 0, 0, 0, 0, 1, 0x41}, {{0x65, 0x88}, {0x41}}},
        {{0, 0, 1, 0, 0, 0, 0, 0, 1, 0x09, 0x10}, {{0x09, 0x10}}},  // an all-zero unit is dropped
    };
    for (const Case& c : cases) EXPECT_EQ(as_vectors(annexb_nals(c.in)), c.out);
}

TEST(H264NalSplit, LengthPrefixed) {
    {
        const V in = {0, 0, 0, 2, 0xAA, 0xBB};
        auto r = length_prefixed_nals(in, 4);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(as_vectors(*r), (std::vector<V>{{0xAA, 0xBB}}));
    }
    {
        const V in = {0, 0, 0, 0};
        auto r = length_prefixed_nals(in, 4);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(as_vectors(*r), (std::vector<V>{V{}}));
    }
    {
        const V in = {0, 2, 0xAA, 0xBB, 0, 1, 0xCC};
        auto r = length_prefixed_nals(in, 2);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(as_vectors(*r), (std::vector<V>{{0xAA, 0xBB}, {0xCC}}));
    }
    const V failing[] = {
        {0, 0, 0, 3, 0xAA, 0xBB},     // unit runs past the end
        {0, 0, 0, 1, 0xAA, 0x00},     // a stray byte after a valid unit
        {0, 0},                       // length field cut off
    };
    for (const V& in : failing) EXPECT_EQ(length_prefixed_nals(in, 4).error(), BitError::EndOfData);
    EXPECT_TRUE(length_prefixed_nals(V{}, 4).value().empty());
    const V one_byte = {1, 0xAA, 2, 0xBB, 0xCC};
    EXPECT_EQ(as_vectors(length_prefixed_nals(one_byte, 1).value()), (std::vector<V>{{0xAA}, {0xBB, 0xCC}}));
}

TEST(H264NalSplit, Unescape) {
    struct Case {
        V in;
        V out;
    };
    const Case cases[] = {
        {{0, 0, 3, 1}, {0, 0, 1}},
        {{0, 0, 3, 3}, {0, 0, 3}},
        {{0, 0, 0, 3}, {0, 0, 0}},
        {{0xAB, 0, 0, 3}, {0xAB, 0, 0}},
        {{0, 0, 3, 0xFF}, {0, 0, 0xFF}},       // the byte after a dropped 03 is not checked
        {{0, 3, 0, 0, 3, 0, 0, 3}, {0, 3, 0, 0, 0, 0}},  // the count restarts after a dropped byte
        {{0, 0, 3, 0, 0, 3}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) EXPECT_EQ(unescape_rbsp(c.in), c.out);

    // The caller-kept form reuses its buffer.
    std::vector<std::uint8_t> out;
    out.reserve(64);
    const auto* before = out.data();
    unescape_rbsp(V{1, 2, 0, 0, 3, 4}, out);
    EXPECT_EQ(out, (V{1, 2, 0, 0, 4}));
    EXPECT_EQ(out.data(), before);
}

}  // namespace
