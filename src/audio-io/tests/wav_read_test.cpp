/*
 * Builds small WAV files, and one AIFF, byte by byte in memory and checks what the readers make of
 * them, with many headers that lie, are cut short or contradict each other. ByteBuilder lays out
 * chunks, fmt_body or fmt_ext_body fills the format chunk and riff wraps the result. Most tests go
 * through decode, whose result pairs the file's description with its samples; those about
 * structure alone call wav::parse, which yields a layout. One test installs a process-wide logger
 * and raises the log level, and neither is put back afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>

#include "audio-io/decode.h"
#include "audio-io/wav.h"
#include "byte_builder.h"
#include "log/log.h"

namespace quorvane::audio_io {
namespace {

using test::ByteBuilder;
using test::fmt_body;
using test::riff;
using Bytes = std::vector<std::uint8_t>;

// The cast to unsigned keeps the two's complement bits, so -16384 is stored as 0xC000, low byte
// first.
Bytes pcm16(std::initializer_list<std::int16_t> v) {
    ByteBuilder b;
    for (auto s : v) b.le16(static_cast<std::uint16_t>(s));
    return b.b;
}

// A failed decode is recorded without stopping, since a fatal assertion cannot be used in a
// function that returns a value. The empty vector returned then makes the caller's comparison fail
// as well.
std::vector<float> channel0(const Bytes& file) {
    auto r = decode(file, "wav");
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? r->second.channels.at(0) : std::vector<float>{};
}

TEST(WavRead, DataSizeZeroMeansTheRestInRiffButNothingInRf64) {
    // At 16-bit mono these bytes make 500 frames.
    const Bytes after(1000, 0x11);
    const Bytes body = ByteBuilder{}.chunk("fmt ", fmt_body(1, 1, 8000, 16)).code("data").le32(0).raw(after).b;
    auto r = decode(riff("RIFF", body), "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first.frames, 500u);

    auto r64 = decode(riff("RF64", body), "");
    ASSERT_TRUE(r64);
    // RF64 takes the zero at its word, but the channel is still there, only empty.
    EXPECT_EQ(r64->first.frames, 0u);
    EXPECT_EQ(r64->second.channels.size(), 1u);
}

TEST(WavRead, Rf64DataSizeComesFromDs64OrTheRestOfTheFile) {
    const Bytes samples = pcm16({1, 2, 3, 4, 5, 6});
    // The size given here is shorter than the 12 bytes of samples that follow, so the result shows
    // which of the two was used.
    const Bytes ds64 = ByteBuilder{}.le64(0).le64(8).le64(4).le32(0).b;  // riff size, data size 8 bytes, frames
    const Bytes with = riff("RF64", ByteBuilder{}
                                        .chunk("ds64", ds64)
                                        .chunk("fmt ", fmt_body(1, 1, 8000, 16))
                                        .code("data").le32(0xFFFFFFFF).raw(samples)
                                        .b);
    // 8 bytes are 4 frames of 16-bit mono; the last two samples stay unread.
    EXPECT_EQ(decode(with, "")->first.frames, 4u);
    const Bytes without = riff("RF64", ByteBuilder{}
                                           .chunk("fmt ", fmt_body(1, 1, 8000, 16))
                                           .code("data").le32(0xFFFFFFFF).raw(samples)
                                           .b);
    // With no ds64 to consult, the marker size means everything up to the end: 12 bytes, 6 frames.
    EXPECT_EQ(decode(without, "")->first.frames, 6u);
    // In a plain RIFF file FFFFFFFF is just a size larger than the file: clipped.
    const Bytes riff_lie = riff("RIFF", ByteBuilder{}
                                            .chunk("fmt ", fmt_body(1, 1, 8000, 16))
                                            .code("data").le32(0xFFFFFFFF).raw(samples)
                                            .b);
    EXPECT_EQ(decode(riff_lie, "")->first.frames, 6u);
}

TEST(WavRead, DataBeforeFmtAndTruncatedDataStillDecode) {
    // The data chunk cannot be interpreted when it is met, so its place has to be remembered until
    // fmt has been read. 16384 / 32768 gives 0.5.
    const Bytes data_first = riff("RIFF", ByteBuilder{}
                                              .chunk("data", pcm16({16384, -16384}))
                                              .chunk("fmt ", fmt_body(1, 1, 8000, 16))
                                              .b);
    EXPECT_EQ(channel0(data_first), (std::vector<float>{0.5f, -0.5f}));

    // Declares 100 bytes, holds 5: two whole frames and a stray byte.
    const Bytes truncated = riff("RIFF", ByteBuilder{}
                                             .chunk("fmt ", fmt_body(1, 1, 8000, 16))
                                             .code("data").le32(100).raw(pcm16({8192, 8192})).u8(7)
                                             .b);
    EXPECT_EQ(channel0(truncated), (std::vector<float>{0.25f, 0.25f}));
}

TEST(Decode, SampleDataStartingAtOrPastTheEndGivesEmptyChannels) {
    // The data chunk's header is the last thing in the file, or the SSND offset
    // points past the end: no sample bytes at all, yet every channel is there.
    struct Case {
        const char* name;
        Bytes file;
        std::size_t channels;
    };
    // An offset of 64 and a block size of 0, with nothing after them, so the sample start lies
    // beyond the file.
    const Bytes ssnd_far = ByteBuilder{}.be32(64).be32(0).b;
    // Declares 3 channels, 10 frames and 24 bits. The rate is an 80-bit extended float: exponent
    // 0x400E is 2 to the 15th, which makes the mantissa's top 16 bits, 0xAC44, the integer 44100.
    const Bytes comm = ByteBuilder{}.be16(3).be32(10).be16(24).raw(test::extended(0x400E, 0xAC44000000000000ull)).b;
    // Each file promises samples in its own way, through a zero size, a size of 600, 48 bytes in
    // ds64 or 10 frames in COMM, and holds none.
    const std::vector<Case> cases = {
        {"riff size 0", riff("RIFF", ByteBuilder{}.chunk("fmt ", fmt_body(1, 2, 8000, 16)).code("data").le32(0).b), 2},
        {"riff size beyond the end", riff("RIFF", ByteBuilder{}.chunk("fmt ", fmt_body(1, 6, 8000, 24)).code("data").le32(600).b), 6},
        {"rf64 from ds64", riff("RF64", ByteBuilder{}
                                            .chunk("ds64", ByteBuilder{}.le64(0).le64(48).le64(0).le32(0).b)
                                            .chunk("fmt ", fmt_body(3, 4, 8000, 32))
                                            .code("data").le32(0xFFFFFFFF).b),
         4},
        {"aiff offset past the end",
         ByteBuilder{}.code("FORM").be32(4 + 8 + 18 + 8 + 8).code("AIFF").chunk_be("COMM", comm).chunk_be("SSND", ssnd_far).b, 3},
    };
    for (const auto& c : cases) {
        auto r = decode(c.file, "");
        ASSERT_TRUE(r) << c.name << ": " << r.error().message();
        // Frames are counted from the bytes present, so the AIFF case gives 0 and not the 10 it
        // declares.
        EXPECT_EQ(r->first.frames, 0u) << c.name;
        EXPECT_EQ(r->first.channels, c.channels) << c.name;
        // This must stop the test on a mismatch, or the loop below could pass over too few
        // channels.
        ASSERT_EQ(r->second.channels.size(), c.channels) << c.name;
        for (const auto& ch : r->second.channels) EXPECT_TRUE(ch.empty()) << c.name;
    }
}

TEST(WavRead, ExtensibleValidBitsChooseTheKind) {
    // 32-bit containers holding 24 valid bits.
    const Bytes f24 = riff("RIFF", ByteBuilder{}
                                       .chunk("fmt ", test::fmt_ext_body(1, 1, 48000, 32, 24, 0x4))
                                       .chunk("data", ByteBuilder{}.le32(0x40000000).le32(0xC0000000).b)
                                       .b);
    auto r = decode(f24, "");
    ASSERT_TRUE(r);
    // The kind follows the valid bits, while the samples are still read and scaled as 4-byte
    // containers: 0x40000000 / 2^31 is 0.5. Scaling by 24 bits would give 128.
    EXPECT_EQ(r->first.sample_kind, SampleKind::Int24);
    EXPECT_EQ(r->second.channels[0], (std::vector<float>{0.5f, -0.5f}));

    const Bytes f12 = riff("RIFF", ByteBuilder{}
                                       .chunk("fmt ", test::fmt_ext_body(1, 1, 48000, 16, 12, 0x4))
                                       .chunk("data", pcm16({0x10, -0x10}))
                                       .b);
    // 12 valid bits have no kind of their own here and are reported as the 16-bit container.
    EXPECT_EQ(decode(f12, "")->first.sample_kind, SampleKind::Int16);

    const Bytes fl = riff("RIFF", ByteBuilder{}
                                      .chunk("fmt ", test::fmt_ext_body(3, 2, 48000, 32, 32, 0x3))
                                      .chunk("data", ByteBuilder{}.le32(0x3F000000).le32(0xBF800000).b)
                                      .b);
    auto rf = decode(fl, "");
    ASSERT_TRUE(rf);
    EXPECT_EQ(rf->first.sample_kind, SampleKind::Float32);
    // The two words are one stereo frame, 0x3F000000 being 0.5 and 0xBF800000 being -1.0, so each
    // channel gets one sample.
    EXPECT_EQ(rf->second.channels[0][0], 0.5f);
    EXPECT_EQ(rf->second.channels[1][0], -1.0f);
}

TEST(WavRead, EightBitIsOffsetBinary) {
    const Bytes file = riff("RIFF", ByteBuilder{}
                                        .chunk("fmt ", fmt_body(1, 1, 8000, 8))
                                        .chunk("data", Bytes{0x80, 0xFF, 0x00})
                                        .b);
    auto r = decode(file, "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first.sample_kind, SampleKind::Int8);
    // 128 is silence: each byte becomes (b - 128) / 128, which reaches -1 but stops short of +1.
    EXPECT_EQ(r->second.channels[0], (std::vector<float>{0.0f, 127.0f / 128.0f, -1.0f}));
}

TEST(WavRead, SampleConversionsOfEveryContainer) {
    struct Case {
        const char* name;
        std::uint16_t tag, bits;
        Bytes data;
        // Compared exactly, so non-finite input must come out as a plain 0; a NaN left in the
        // output would equal nothing.
        std::vector<float> expected;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ByteBuilder f32;
    for (float v : {0.25f, nan, inf, -inf}) f32.le32(std::bit_cast<std::uint32_t>(v));
    ByteBuilder f64;
    // 1e300 is finite as a double but beyond the range of a float. It has to read as 0, like the
    // infinities, and not turn into one.
    for (double v : {-0.125, 1e300, std::numeric_limits<double>::quiet_NaN()}) f64.le64(std::bit_cast<std::uint64_t>(v));
    // Integers are divided by the full scale of their container. Bytes 00 00 80 are -8388608 and
    // give -1, and the 20-bit sample 00 00 40 is 0x400000 / 2^23, or 0.5. At 32 bits, 0x7FFFFFFF
    // has more digits than a float can hold and rounds up to exactly 1.
    const std::vector<Case> cases = {
        {"24-bit", 1, 24, {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00},
         {-1.0f, 8388607.0f / 8388608.0f, 1.0f / 8388608.0f}},
        {"32-bit", 1, 32, ByteBuilder{}.le32(0x80000000).le32(0x7FFFFFFF).le32(1).b,
         {-1.0f, 1.0f, static_cast<float>(1.0 / 2147483648.0)}},
        {"20-bit in 3 bytes", 1, 20, {0x00, 0x00, 0x40}, {0.5f}},
        {"float NaN and infinities", 3, 32, f32.b, {0.25f, 0.0f, 0.0f, 0.0f}},
        {"double", 3, 64, f64.b, {-0.125f, 0.0f, 0.0f}},
    };
    for (const auto& c : cases) {
        const Bytes file = riff("RIFF", ByteBuilder{}.chunk("fmt ", fmt_body(c.tag, 1, 8000, c.bits)).chunk("data", c.data).b);
        EXPECT_EQ(channel0(file), c.expected) << c.name;
    }
}

TEST(WavRead, BextNeedsAtLeast346Bytes) {
    auto file_with_bext = [](const Bytes& bext) {
        return riff("RIFF", ByteBuilder{}
                                .chunk("bext", bext)
                                .chunk("fmt ", fmt_body(1, 1, 8000, 16))
                                .chunk("data", pcm16({0}))
                                .b);
    };
    // One byte short of the fixed fields: the chunk is ignored and the file still decodes.
    auto r = decode(file_with_bext(Bytes(345, 'a')), "");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->first.bwf);

    ByteBuilder full;
    // The fields are 256, 32, 32, 10, 8 and 8 bytes long, 346 in total. This one is filled to its
    // last byte with no terminator, so the reader has to stop at the field's width.
    full.raw(Bytes(256, 'd'));
    // Zeros pad the 6 letters to the field's 32 bytes; the next line does the same for 5
    // characters.
    full.code("Origin").zeros(26);
    full.code("Ref  ").zeros(27);
    full.code("2024-01-02");
    full.code("10:11:12");
    // Counts samples, not seconds: five hours at 48 kHz.
    full.le64(48000ull * 3600 * 5);
    // Brings the chunk to 602 bytes, the length of its fixed part.
    full.zeros(602 - 346);
    auto r2 = decode(file_with_bext(full.b), "");
    ASSERT_TRUE(r2);
    ASSERT_TRUE(r2->first.bwf);
    EXPECT_EQ(r2->first.bwf->description, std::string(256, 'd'));
    EXPECT_EQ(r2->first.bwf->originator, "Origin");
    EXPECT_EQ(r2->first.bwf->originator_reference, "Ref");  // trailing blanks go
    EXPECT_EQ(r2->first.bwf->origination_date, "2024-01-02");
    EXPECT_EQ(r2->first.bwf->origination_time, "10:11:12");
    EXPECT_EQ(r2->first.bwf->time_reference, 48000ull * 3600 * 5);
}

TEST(WavRead, FixedStrReplacesBadUtf8) {
    const Bytes field = {'a', 0xC3, 0xA9, 0xFF, 'b', ' ', ' ', 0, 'z'};
    // The valid pair C3 A9 is kept, FF becomes U+FFFD (EF BF BD), the blanks are trimmed and the
    // text ends at the zero, before the z. The literal is split because b is a hex digit and would
    // be read as part of the escape before it.
    EXPECT_EQ(wav::fixed_str(field), "a\xC3\xA9\xEF\xBF\xBD" "b");
    const Bytes cut = {'x', 0xE2, 0x82};  // a character cut at the field's end
    // The two bytes left of a three-byte character become one replacement, not two.
    EXPECT_EQ(wav::fixed_str(cut), "x\xEF\xBF\xBD");
}

TEST(WavRead, StructureErrorsGiveTheirMessages) {
    struct Case {
        const char* name;
        Bytes file;
        AudioError expected;
    };
    // A valid data chunk shared by most cases, so that the fault named in each is the one
    // reported.
    const Bytes data = ByteBuilder{}.chunk("data", pcm16({0})).b;
    // The expected errors also fix the order of the checks. The rate is tested before the tag, so
    // a format that is not decoded here still fails on 800000. A fmt chunk claiming more bytes
    // than the file holds counts as absent, and that is reported ahead of the missing data chunk.
    const std::vector<Case> cases = {
        {"short fmt", riff("RIFF", ByteBuilder{}.chunk("fmt ", Bytes(13, 0)).raw(data).b),
         AudioError::malformed("fmt chunk too short")},
        {"short extensible", riff("RIFF", ByteBuilder{}.chunk("fmt ", ByteBuilder{}.raw(fmt_body(0xFFFE, 1, 8000, 16)).le16(0).b).raw(data).b),
         AudioError::malformed("WAVE_FORMAT_EXTENSIBLE fmt chunk too short")},
        {"no fmt", riff("RIFF", data), AudioError::malformed("WAV has no fmt chunk")},
        {"zero channels", riff("RIFF", ByteBuilder{}.chunk("fmt ", fmt_body(1, 0, 8000, 16)).raw(data).b),
         AudioError::malformed("WAV declares zero channels")},
        {"zero rate", riff("RIFF", ByteBuilder{}.chunk("fmt ", fmt_body(1, 1, 0, 16)).raw(data).b),
         AudioError::malformed("WAV declares a zero sample rate")},
        // Above the highest session rate: even a long file would convert to
        // almost nothing, a short one to no frame at all.
        {"rate above 768 kHz", riff("RIFF", ByteBuilder{}.chunk("fmt ", fmt_body(1, 1, 768001, 16)).raw(data).b),
         AudioError::malformed("WAV sample rate 768001 out of range")},
        {"largest rate", riff("RIFF", ByteBuilder{}.chunk("fmt ", fmt_body(1, 1, 4294967295u, 16)).raw(data).b),
         AudioError::malformed("WAV sample rate 4294967295 out of range")},
        {"undecoded tag at a high rate", riff("RIFF", ByteBuilder{}.chunk("fmt ", fmt_body(2, 1, 800000, 4)).raw(data).b),
         AudioError::malformed("WAV sample rate 800000 out of range")},
        {"33-bit integers", riff("RIFF", ByteBuilder{}.chunk("fmt ", fmt_body(1, 1, 8000, 33)).raw(data).b),
         AudioError::unsupported("WAV format 1 with 33 bits per sample")},
        {"0-bit integers", riff("RIFF", ByteBuilder{}.chunk("fmt ", fmt_body(1, 1, 8000, 0)).raw(data).b),
         AudioError::unsupported("WAV format 1 with 0 bits per sample")},
        {"24-bit float", riff("RIFF", ByteBuilder{}.chunk("fmt ", fmt_body(3, 1, 8000, 24)).raw(data).b),
         AudioError::unsupported("WAV format 3 with 24 bits per sample")},
        {"no data", riff("RIFF", ByteBuilder{}.chunk("fmt ", fmt_body(1, 1, 8000, 16)).b),
         AudioError::malformed("WAV has no data chunk")},
        {"fmt lying about its size", riff("RIFF", ByteBuilder{}.code("fmt ").le32(1000).raw(fmt_body(1, 1, 8000, 16)).b),
         AudioError::malformed("WAV has no fmt chunk")},
    };
    for (const auto& c : cases) {
        auto r = decode(c.file, "wav");
        ASSERT_FALSE(r) << c.name;
        // Equality compares the error itself; the message is printed only on a mismatch.
        EXPECT_EQ(r.error(), c.expected) << c.name << ": " << r.error().message();
    }
    // The highest session rate itself reads.
    auto highest = decode(riff("RIFF", ByteBuilder{}.chunk("fmt ", fmt_body(1, 1, 768000, 16)).raw(data).b), "wav");
    ASSERT_TRUE(highest) << highest.error().message();
    EXPECT_EQ(highest->first.sample_rate, 768000u);
    // The RIFF tag alone is not enough: the form type after the size has to be WAVE.
    auto not_wave = wav::parse(ByteBuilder{}.code("RIFF").le32(4).code("AVI ").b);
    ASSERT_FALSE(not_wave);
    EXPECT_EQ(not_wave.error().detail, "not a RIFF/RF64 WAVE file");
}

// Keeps what the library logs, for the tests that check a record.
struct CapturingLogger : log::Logger {
    // Level, target and finished text of each record, in the order logged.
    std::vector<std::tuple<log::Level, std::string, std::string>> records;
    // Accepts everything, which leaves the maximum level as the filter.
    bool enabled(log::Level, std::string_view) const noexcept override { return true; }
    // The text is formatted during the call, because fmt's argument lists refer to the caller's
    // values and may not outlive it. The target is copied into a string for the same reason.
    void log(const log::Record& r) noexcept override {
        records.emplace_back(r.level, std::string(r.target), fmt::vformat(r.format, r.args));
    }
    void flush() noexcept override {}
};

TEST(WavRead, DisagreeingBlockAlignIsLoggedAndComputed) {
    // Static because the logger stays installed when the test ends, so its address must remain
    // valid for whatever logs later.
    static CapturingLogger capture;
    // The test can run more than once in a process, for instance under --gtest_repeat, and then
    // the logger is already in place.
    if (log::logger() != &capture) {
        ASSERT_TRUE(log::set_logger(&capture));
    }
    // The record under test is logged at Debug, so a stricter maximum would hide it.
    log::set_max_level(log::LevelFilter::Debug);
    // Once installed, the logger also collects from other tests, and the count below has to start
    // from zero.
    capture.records.clear();
    Bytes fmt = fmt_body(1, 2, 8000, 16);
    // Byte 12 is the low half of the little-endian field, and the high half is already zero.
    fmt[12] = 3;  // block align 3 instead of 4
    auto r = decode(riff("RIFF", ByteBuilder{}.chunk("fmt ", fmt).chunk("data", pcm16({16384, -16384, 8192, -8192})).b), "");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->first.frames, 2u);
    // The 8 data bytes make two whole frames whether a frame is 3 or 4 bytes, so the frame count
    // alone proves little. These samples do: the second of each pair, -16384 and -8192, is found
    // only with a step of 4.
    EXPECT_EQ(r->second.channels[1], (std::vector<float>{-0.5f, -0.25f}));
    ASSERT_EQ(capture.records.size(), 1u);
    EXPECT_EQ(std::get<0>(capture.records[0]), log::Level::Debug);
    EXPECT_EQ(std::get<1>(capture.records[0]), "quorvane_audio_io::wav");
    EXPECT_EQ(std::get<2>(capture.records[0]), "WAV block_align 3 disagrees with computed 4; using computed");
}

TEST(WavRead, UnknownTagIsHandedOnWithItsBext) {
    const Bytes file = riff("RIFF", ByteBuilder{}
                                        .chunk("bext", ByteBuilder{}.code("desc").zeros(598).b)
                                        .chunk("fmt ", fmt_body(0x55, 1, 8000, 0))
                                        .b);
    auto p = wav::parse(file);
    ASSERT_TRUE(p);
    // Success without a layout means the file is a WAV whose samples this parser does not read.
    // The bits per sample of 0 and the absent data chunk are no error for such a tag.
    EXPECT_FALSE(p->layout);
    ASSERT_TRUE(p->bwf);
    // The text ends at the first zero, and the chunk's 4 + 598 bytes make the full 602.
    EXPECT_EQ(p->bwf->description, "desc");
}

TEST(WavRead, WildChunkSizesNeverReadOutOfBounds) {
    // Every possible truncation of a valid file either decodes or fails cleanly.
    ByteBuilder bext;
    bext.raw(Bytes(602, 'x'));
    const Bytes file = riff("RIFF", ByteBuilder{}
                                        .chunk("bext", bext.b)
                                        .chunk("fmt ", test::fmt_ext_body(1, 2, 8000, 24, 24, 0x3))
                                        .chunk("data", Bytes(60, 0x42))
                                        .b);
    // Starts with an empty file and ends with the complete one, so cuts fall inside chunk headers
    // as well as bodies.
    for (std::size_t n = 0; n <= file.size(); ++n) {
        // A copy of just the prefix, not a view into the whole file: a read past n then leaves the
        // vector, where a memory checker can notice it.
        const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(n));
        auto r = wav::parse(cut);
        // A cut may be refused or give no layout, and both are accepted.
        if (r && r->layout) {
            // The data range has to be clipped to what is there. A cut inside the samples still
            // carries the header's 60 bytes, which would reach past n.
            EXPECT_LE(r->layout->data_offset + r->layout->data_len, n);
        }
    }
}

}  // namespace
}  // namespace quorvane::audio_io
