/*
 * Checks the AIFF and AIFF-C reader against files built in memory byte by byte. The helpers nest:
 * `comm` and `ssnd` make chunk bodies, ByteBuilder puts ids and sizes around them, and `form`
 * wraps the chunks into a whole file. Most tests pass that file to `decode` and look at both
 * halves of its answer, the file's description and the audio buffer; a few call `aiff::parse`
 * directly. The larger tests loop over tables of cases and add the case name to their messages, so
 * a failure can be traced to its row.
 */
#include <gtest/gtest.h>

#include "audio-io/aiff.h"
#include "audio-io/decode.h"
#include "byte_builder.h"

namespace quorvane::audio_io {
namespace {

using test::ByteBuilder;
using Bytes = std::vector<std::uint8_t>;

// 44100 as an 80-bit extended number.
const Bytes k44100 = test::extended(0x400E, 0xAC44000000000000ull);

// The channel count is signed so that a case can declare -2, which is stored as 0xFFFE. With the
// ten rate bytes the body comes to 18 bytes; AIFC cases append a four-character compression code
// to it.
Bytes comm(std::int16_t channels, std::uint32_t frames, std::uint16_t bits, const Bytes& rate = k44100) {
    return ByteBuilder{}.be16(static_cast<std::uint16_t>(channels)).be32(frames).be16(bits).raw(rate).b;
}

// The FORM size counts the type code and the chunks, hence the 4, but not the eight bytes of the
// FORM header itself.
Bytes form(std::string_view type, const Bytes& chunks) {
    return ByteBuilder{}.code("FORM").be32(static_cast<std::uint32_t>(chunks.size() + 4)).code(type).raw(chunks).b;
}

// The offset is written into the header and also filled with that many zero bytes, so a reader
// that ignored it would take the filler for samples. With offset 3, the 24-bit case would then
// give 0 instead of 0.25.
Bytes ssnd(const Bytes& data, std::uint32_t offset = 0) {
    return ByteBuilder{}.be32(offset).be32(0).zeros(offset).raw(data).b;
}

TEST(AiffRead, IntegerAndFloatSamples) {
    struct Case {
        const char* name;
        Bytes file;
        SampleKind kind;
        std::vector<float> expected;
    };
    // Integers are expected as value / 2^(bits-1): 0x80 is -128/128 = -1, and 0x200000/0x800000 is
    // 0.25. The second fl32 sample, 0x7FC00000, is a NaN and must come out as 0. In the last case
    // the data holds two frames, but COMM declares one.
    const std::vector<Case> cases = {
        {"8-bit is signed", form("AIFF", ByteBuilder{}.chunk_be("COMM", comm(1, 3, 8)).chunk_be("SSND", ssnd({0x80, 0x7F, 0x00})).b),
         SampleKind::Int8, {-1.0f, 127.0f / 128.0f, 0.0f}},
        {"16-bit big-endian", form("AIFF", ByteBuilder{}.chunk_be("COMM", comm(1, 2, 16)).chunk_be("SSND", ssnd({0x40, 0x00, 0xC0, 0x00})).b),
         SampleKind::Int16, {0.5f, -0.5f}},
        {"24-bit with an SSND offset", form("AIFF", ByteBuilder{}.chunk_be("COMM", comm(1, 1, 24)).chunk_be("SSND", ssnd({0x20, 0x00, 0x00}, 3)).b),
         SampleKind::Int24, {0.25f}},
        {"sowt little-endian", form("AIFC", ByteBuilder{}.chunk_be("COMM", ByteBuilder{}.raw(comm(1, 2, 16)).code("sowt").b)
                                                .chunk_be("SSND", ssnd({0x00, 0x40, 0x00, 0xC0})).b),
         SampleKind::Int16, {0.5f, -0.5f}},
        {"fl32", form("AIFC", ByteBuilder{}.chunk_be("COMM", ByteBuilder{}.raw(comm(1, 2, 32)).code("fl32").b)
                                  .chunk_be("SSND", ssnd({0x3F, 0x00, 0x00, 0x00, 0x7F, 0xC0, 0x00, 0x00})).b),
         SampleKind::Float32, {0.5f, 0.0f}},
        {"FL64", form("AIFC", ByteBuilder{}.chunk_be("COMM", ByteBuilder{}.raw(comm(1, 1, 64)).code("FL64").b)
                                  .chunk_be("SSND", ssnd(ByteBuilder{}.be64(std::bit_cast<std::uint64_t>(-0.75)).b)).b),
         SampleKind::Float64, {-0.75f}},
        {"frames capped by COMM", form("AIFF", ByteBuilder{}.chunk_be("COMM", comm(1, 1, 16)).chunk_be("SSND", ssnd({0x40, 0, 0x40, 0})).b),
         SampleKind::Int16, {0.5f}},
    };
    for (const auto& c : cases) {
        auto r = decode(c.file, "");
        // Stops the test on an error, because the lines below dereference the result.
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        EXPECT_EQ(r->first.format, FileFormat::Aiff) << c.name;
        EXPECT_EQ(r->first.sample_kind, c.kind) << c.name;
        EXPECT_EQ(r->first.sample_rate, 44100u) << c.name;
        EXPECT_FALSE(r->first.bwf);
        // Exact comparison works because each expected value is a binary fraction that a float
        // holds without rounding. Comparing whole vectors checks the number of frames too.
        EXPECT_EQ(r->second.channels.at(0), c.expected) << c.name;
    }
}

TEST(AiffRead, RatesAreRoundedAndRangeChecked) {
    // 44100.5 = 0xAC4480... with exponent 0x400E.
    const Bytes half = test::extended(0x400E, 0xAC44800000000000ull);
    // COMM alone is enough to test the rate, so these files have no SSND chunk and declare zero
    // frames.
    auto r = decode(form("AIFF", ByteBuilder{}.chunk_be("COMM", comm(1, 0, 16, half)).b), "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first.sample_rate, 44101u);
    // 0xBB800 has 20 bits, so the shift by 44 puts its highest bit at bit 63. The exponent 0x4012
    // stands for 2^19, which makes the value 768000, the highest rate accepted.
    auto highest = decode(form("AIFF", ByteBuilder{}.chunk_be("COMM", comm(1, 0, 16, test::extended(0x4012, 0xBB800ull << 44))).b), "");
    ASSERT_TRUE(highest) << highest.error().message();
    EXPECT_EQ(highest->first.sample_rate, 768000u);

    struct Case {
        const char* name;
        Bytes rate;
        std::string message;
    };
    // Range errors quote the rate as stored, before rounding, so the last case must say 0.5. An
    // exponent of all ones encodes no finite number and has a message without a value.
    const std::vector<Case> cases = {
        {"zero", test::extended(0, 0), "AIFF sample rate 0 out of range"},
        {"negative", test::extended(0xC00E, 0xAC44000000000000ull), "AIFF sample rate -44100 out of range"},
        {"too high", test::extended(0x4017, 20000000ull << 39), "AIFF sample rate 20000000 out of range"},
        // One above the highest session rate: 768001 = 0xBB801, 20 bits.
        {"above 768 kHz", test::extended(0x4012, 0xBB801ull << 44), "AIFF sample rate 768001 out of range"},
        {"infinite exponent", test::extended(0x7FFF, 0x8000000000000000ull), "invalid sample rate"},
        // Printed as plain decimals, never with an exponent.
        {"far too high", test::extended(0x4037, 0xB1A2BC2EC5000000ull), "AIFF sample rate 100000000000000000 out of range"},
        {"tiny", test::extended(0x3FEB, 0x8000000000000000ull), "AIFF sample rate 0.00000095367431640625 out of range"},
        {"half", test::extended(0x3FFE, 0x8000000000000000ull), "AIFF sample rate 0.5 out of range"},
    };
    for (const auto& c : cases) {
        auto e = decode(form("AIFF", ByteBuilder{}.chunk_be("COMM", comm(1, 0, 16, c.rate)).b), "");
        ASSERT_FALSE(e) << c.name;
        EXPECT_EQ(e.error(), AudioError::malformed(c.message)) << c.name << ": " << e.error().detail;
    }
}

// The frame count must follow the sample data present, not the 1000 frames COMM declares, while
// the three channels still exist.
TEST(AiffRead, WithoutSsndGivesChannelsWithoutFrames) {
    auto r = decode(form("AIFF", ByteBuilder{}.chunk_be("COMM", comm(3, 1000, 16)).b), "aiff");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->second.channels.size(), 3u);
    EXPECT_EQ(r->first.frames, 0u);
    EXPECT_EQ(r->first.channels, 3u);
}

TEST(AiffRead, StructureErrorsGiveTheirMessages) {
    struct Case {
        const char* name;
        Bytes file;
        AudioError expected;
    };
    // 17 bytes is one short of the plain 18-byte COMM. Those 18 bytes suffice for AIFF but not for
    // AIFC, which also needs the compression code. Sample sizes outside the range are reported as
    // unsupported, not as malformed.
    const std::vector<Case> cases = {
        {"short COMM", form("AIFF", ByteBuilder{}.chunk_be("COMM", Bytes(17, 0)).b), AudioError::malformed("COMM chunk too short")},
        {"AIFC COMM without compression", form("AIFC", ByteBuilder{}.chunk_be("COMM", comm(1, 0, 16)).b),
         AudioError::malformed("COMM chunk too short")},
        {"no COMM", form("AIFF", ByteBuilder{}.chunk_be("SSND", ssnd({1, 2})).b), AudioError::malformed("AIFF has no COMM chunk")},
        {"zero channels", form("AIFF", ByteBuilder{}.chunk_be("COMM", comm(0, 0, 16)).b),
         AudioError::malformed("AIFF declares zero or negative channels")},
        {"negative channels", form("AIFF", ByteBuilder{}.chunk_be("COMM", comm(-2, 0, 16)).b),
         AudioError::malformed("AIFF declares zero or negative channels")},
        {"0-bit samples", form("AIFF", ByteBuilder{}.chunk_be("COMM", comm(1, 0, 0)).b), AudioError::unsupported("AIFF sample size 0")},
        {"33-bit samples", form("AIFF", ByteBuilder{}.chunk_be("COMM", comm(1, 0, 33)).b), AudioError::unsupported("AIFF sample size 33")},
    };
    for (const auto& c : cases) {
        auto r = decode(c.file, "");
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.expected) << c.name << ": " << r.error().message();
    }
    // A well-formed FORM of another type; its size of 4 covers just the type code.
    auto bad = aiff::parse(ByteBuilder{}.code("FORM").be32(4).code("8SVX").b);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().detail, "not an AIFF/AIFF-C file");
}

TEST(AiffRead, OtherCompressionIsNotHandledHere) {
    const Bytes file = form("AIFC", ByteBuilder{}.chunk_be("COMM", ByteBuilder{}.raw(comm(1, 0, 16)).code("ima4").b).b);
    auto p = aiff::parse(file);
    // Two levels are checked: parsing succeeds, but the result inside is empty. An unhandled
    // compression is therefore told apart from a broken file, which answers an error.
    ASSERT_TRUE(p);
    EXPECT_FALSE(*p);
}

TEST(AiffRead, SsndLyingAboutItsSizeIsClipped) {
    // SSND is written by hand because `chunk_be` would store the true size. After its eight header
    // bytes five data bytes remain: 0x4000 and 0x2000 give 0.5 and 0.25, and the lone 0x10 is half
    // a sample and is dropped.
    const Bytes file = form("AIFF", ByteBuilder{}
                                        .chunk_be("COMM", comm(1, 100, 16))
                                        .code("SSND").be32(0xFFFFFFF0).be32(0).be32(0).raw({0x40, 0x00, 0x20, 0x00, 0x10})
                                        .b);
    auto r = decode(file, "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->second.channels[0], (std::vector<float>{0.5f, 0.25f}));
    // An offset beyond the end leaves no data.
    const Bytes far = form("AIFF", ByteBuilder{}.chunk_be("COMM", comm(1, 100, 16)).code("SSND").be32(8).be32(0xFFFFFF00).be32(0).b);
    auto r2 = decode(far, "");
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->first.frames, 0u);
}

}  // namespace
}  // namespace quorvane::audio_io
