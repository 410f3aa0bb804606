/*
 * Holds the quantiser, the WAV and AIFF writers and the format dispatch to exact codes, header
 * bytes and error values. Small buffers of chosen samples are encoded in memory; WAV fields are
 * then located with find_chunk and read at fixed offsets. Several tests also pass the bytes to
 * decode, so writer and reader must agree with each other. A Quantizer carries its generator state
 * from sample to sample, so the dither tests compare objects that start from equal states and take
 * the same samples in the same order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "audio-io/aiff.h"
#include "audio-io/decode.h"
#include "audio-io/encode.h"
#include "audio-io/pcm.h"
#include "audio-io/wav.h"
#include "base/bytes.h"

namespace quorvane::audio_io {
namespace {

using Bytes = std::vector<std::uint8_t>;
using base::le16;
using base::le32;

// Planar input, one inner vector per channel. Lengths may differ and the rate may be 0, which the
// shortest-channel and refusal tests rely on.
AudioBuffer buffer(std::vector<std::vector<float>> ch, std::uint32_t rate = 48000) { return {std::move(ch), rate}; }

// Offset of a chunk id in a RIFF file (walking real chunk headers), or npos.
std::size_t find_chunk(const Bytes& f, std::string_view id) {
    // Skips the 12 bytes of form id, size and "WAVE". The id passed in must have four characters,
    // so "fmt " needs its trailing blank.
    std::size_t pos = 12;
    while (pos + 8 <= f.size()) {
        if (std::memcmp(f.data() + pos, id.data(), 4) == 0) return pos;
        const std::uint32_t size = le32(f.data() + pos + 4);
        // In RF64 files this size is a placeholder, not a distance, so nothing behind the data can
        // be reached from here. A search for "data" itself has already returned above.
        if (std::memcmp(f.data() + pos, "data", 4) == 0 && size == 0xFFFFFFFF) break;
        // Odd bodies carry a pad byte the size does not count: a size of 9 moves on by 8 + 9 + 1 =
        // 18.
        pos += 8 + size + (size & 1);
    }
    return std::string::npos;
}

TEST(Quantizer, RoundsHalvesAwayFromZeroAndClips) {
    auto q = pcm::Quantizer::per_channel(16, false, 1).at(0);
    // Samples are scaled by 32768 before rounding. 1.0 would be 32768 and clips to 32767, while
    // -1.0 fits exactly. 0.5 / 32768 is the case that rules out rounding halves to even, which
    // would give 0. NaN becomes silence.
    const std::vector<std::pair<float, std::int32_t>> cases = {
        {1.0f, 32767}, {-1.0f, -32768}, {0.5f, 16384}, {1.5f / 32768, 2}, {-1.5f / 32768, -2},
        {0.5f / 32768, 1}, {2.0f, 32767}, {-7.0f, -32768}, {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 32767}, {0.0f, 0},
    };
    for (const auto& [x, want] : cases) EXPECT_EQ(q.quantize(x), want) << x;
    auto q32 = pcm::Quantizer::per_channel(32, false, 1).at(0);
    EXPECT_EQ(q32.quantize(1.0f), 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, so the plain negative
    // literal would have a wider type.
    EXPECT_EQ(q32.quantize(-1.0f), -2147483647 - 1);
    // Bit depths outside 2..32 are clamped, not refused: 1 becomes 2 and 40 becomes 32.
    EXPECT_EQ(pcm::Quantizer::per_channel(1, false, 1)[0].bits, 2u);
    EXPECT_EQ(pcm::Quantizer::per_channel(40, false, 1)[0].bits, 32u);
}

TEST(Quantizer, DitherNoiseIsAddedThenSubtractedInThatOrder) {
    // v + r1 - r2 is rounded after each step; adding the difference r1 - r2 in
    // one step rounds differently when the sum lands next to a half at 32 bits.
    // Each case is a generator state and a sample where the two orders disagree.
    struct Case {
        std::uint64_t state;
        float sample;
        std::int32_t expected;
    };
    // Hex float literals give the samples exactly. Scaled by 2^31 the first is -1480199680, which
    // is also the expected code, while the second is 1928243200 and must come out one higher.
    const std::vector<Case> cases = {
        {0x27e93e88b3b08ce5ull, -0x1.60e838p-1f, -1480199680},
        {0xa0ce0500b6349721ull, 0x1.cbbaap-1f, 1928243201},
        {0xb9b2e5a3afcf4095ull, -0x1.8a8648p-1f, -1654755840},
        {0x99a3206394288f0aull, 0x1.70a7a2p-2f, 773125184},
    };
    for (const auto& c : cases) {
        pcm::Quantizer q{c.state, 32, true};
        EXPECT_EQ(q.quantize(c.sample), c.expected) << std::hex << c.state;
        // A fresh object with the same state, since quantising with dither moves the first one on.
        // The block path must keep the same order of steps.
        pcm::Quantizer b{c.state, 32, true};
        std::int32_t out = 0;
        b.quantize_block(&c.sample, &out, 1);
        EXPECT_EQ(out, c.expected) << std::hex << c.state;
    }
}

// quantize_block must be interchangeable with a loop over quantize, for ordinary samples as well
// as clipped, infinite, NaN and tiny ones.
TEST(Quantizer, BlockQuantisingEqualsOneByOne) {
    std::vector<float> in = {0.0f, 1.0f, -1.0f, 0.5f, -0.5f, 2.0f, -3.0f, std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                             1e-30f, -1e-30f, 0.99999994f, -0.99999994f};
    for (int i = -40; i <= 40; ++i) {
        // For i = 1 this is 1.5 steps at 16 bits, exactly between two codes, where a different
        // rounding rule would show.
        in.push_back(static_cast<float>((i + 0.5) / 32768.0));      // halves at 16 bits
        in.push_back(static_cast<float>((i + 0.5) / 8388608.0));    // halves at 24 bits
        in.push_back(static_cast<float>(i * 0.0123456789));
    }
    // 2 and 32 are the ends of the accepted range.
    for (std::uint32_t bits : {2u, 8u, 16u, 24u, 32u}) {
        for (bool dither : {false, true}) {
            auto one = pcm::Quantizer::per_channel(bits, dither, 1).at(0);
            // Copied before any sample is taken, so both start from the same state.
            auto block = one;
            std::vector<std::int32_t> want, got(in.size());
            for (float x : in) want.push_back(one.quantize(x));
            block.quantize_block(in.data(), got.data(), in.size());
            EXPECT_EQ(got, want) << bits << " bits, dither " << dither;
            // Equal states at the end mean a stream may be split between the two ways of
            // quantising without changing later samples.
            EXPECT_EQ(block.state, one.state);
        }
    }
}

TEST(Quantizer, DitherIsSmallDeterministicAndPerChannel) {
    // Two sets built alike; b repeats a's sequence only if the seeds depend on nothing but the
    // arguments.
    auto a = pcm::Quantizer::per_channel(16, true, 2);
    auto b = pcm::Quantizer::per_channel(16, true, 2);
    std::vector<std::int32_t> ch0, ch1;
    int nonzero = 0;
    for (int i = 0; i < 4000; ++i) {
        // With silence as input, any code other than 0 comes from the dither alone, which may move
        // it by one step at most.
        const std::int32_t v0 = a[0].quantize(0.0f);
        const std::int32_t v1 = a[1].quantize(0.0f);
        EXPECT_GE(v0, -1);
        EXPECT_LE(v0, 1);
        nonzero += v0 != 0;
        EXPECT_EQ(v0, b[0].quantize(0.0f));
        EXPECT_EQ(v1, b[1].quantize(0.0f));
        ch0.push_back(v0);
        ch1.push_back(v1);
    }
    // A loose lower bound, over 100 of 4000, which shows that the noise is present without fixing
    // its distribution.
    EXPECT_GT(nonzero, 100);
    // Channels sharing a seed would get identical noise.
    EXPECT_NE(ch0, ch1);
    // The first seed, computed by hand from the fixed constants.
    EXPECT_EQ(pcm::Quantizer::per_channel(16, true, 1)[0].state, 0xD1B54A32D192ED03ull ^ 0x9E3779B97F4A7C15ull);
}

TEST(WavWrite, DataSizesPadAndRiffSize) {
    // Three mono samples make 6 bytes at 16 bits, which is even, but 9 at 24 bits, which needs a
    // pad.
    auto f16 = wav::encode(buffer({{0.1f, 0.2f, 0.3f}}), PcmFormat::Int16, false, std::nullopt, false, false, 0);
    ASSERT_TRUE(f16);
    const std::size_t d16 = find_chunk(*f16, "data");
    EXPECT_EQ(le32(f16->data() + d16 + 4), 6u);
    EXPECT_EQ(f16->size(), d16 + 8 + 6);

    auto f24 = wav::encode(buffer({{0.1f, 0.2f, 0.3f}}), PcmFormat::Int24, false, std::nullopt, false, false, 0);
    ASSERT_TRUE(f24);
    const std::size_t d24 = find_chunk(*f24, "data");
    // The chunk size leaves the pad out, while the RIFF size checked below includes it.
    EXPECT_EQ(le32(f24->data() + d24 + 4), 9u);
    EXPECT_EQ(f24->size(), d24 + 8 + 10);  // 9 data bytes and a pad byte
    EXPECT_EQ(f24->back(), 0);
    EXPECT_EQ(le32(f24->data() + 4), f24->size() - 8);  // the RIFF size counts the pad
}

TEST(WavWrite, FmtFormAndChannelMask) {
    struct Case {
        const char* name;
        std::size_t channels;
        PcmFormat pcm;
        bool has_mask;
        std::uint32_t mask;
        // 16 is the plain form, 40 the extensible one.
        std::uint32_t fmt_size;
        std::uint32_t want_mask;  // for the extensible form
    };
    // The plain form is kept for at most 16 bits and two channels, unless a mask other than the
    // default is given: stereo with 0x3 stays at 16 bytes, with 0x30 it grows to 40. Without a
    // given mask, 10 channels get the ten lowest bits, 0x3FF, and 20 channels get 0.
    const std::vector<Case> cases = {
        {"stereo 16 default mask", 2, PcmFormat::Int16, true, 0x3, 16, 0},
        {"stereo 16 no mask", 2, PcmFormat::Int16, false, 0, 16, 0},
        {"stereo 16 other mask", 2, PcmFormat::Int16, true, 0x30, 40, 0x30},
        {"mono 24", 1, PcmFormat::Int24, false, 0, 40, 0x4},
        {"mono float", 1, PcmFormat::Float32, false, 0, 40, 0x4},
        {"quad 16", 4, PcmFormat::Int16, false, 0, 40, 0x33},
        {"5.1 24", 6, PcmFormat::Int24, false, 0, 40, 0x3F},
        {"7.1 24", 8, PcmFormat::Int24, false, 0, 40, 0x63F},
        {"10 channels", 10, PcmFormat::Int24, false, 0, 40, 0x3FF},
        {"12 channels", 12, PcmFormat::Int24, false, 0, 40, 0x2D63F},
        {"20 channels", 20, PcmFormat::Int24, false, 0, 40, 0},
    };
    for (const auto& c : cases) {
        AudioBuffer b = buffer(std::vector<std::vector<float>>(c.channels, std::vector<float>(4, 0.25f)));
        auto f = wav::encode(b, c.pcm, false, std::nullopt, false, c.has_mask, c.mask);
        ASSERT_TRUE(f) << c.name;
        const std::size_t fmt = find_chunk(*f, "fmt ");
        ASSERT_NE(fmt, std::string::npos) << c.name;
        EXPECT_EQ(le32(f->data() + fmt + 4), c.fmt_size) << c.name;
        // Offsets count from the chunk body: the mask is at 20 and the real format code at 24,
        // because the tag at 0 only says "extensible".
        if (c.fmt_size == 40) {
            EXPECT_EQ(le16(f->data() + fmt + 8), 0xFFFE) << c.name;
            EXPECT_EQ(le32(f->data() + fmt + 8 + 20), c.want_mask) << c.name;
            EXPECT_EQ(le16(f->data() + fmt + 8 + 24), c.pcm == PcmFormat::Float32 ? 3 : 1) << c.name;
        }
        // The fact chunk belongs to float files alone.
        const bool has_fact = find_chunk(*f, "fact") != std::string::npos;
        EXPECT_EQ(has_fact, c.pcm == PcmFormat::Float32) << c.name;
        // What we write, we read back.
        auto back = decode(*f, "wav");
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(back->first.channels, c.channels);
        EXPECT_EQ(back->first.frames, 4u);
    }
}

TEST(WavWrite, HeaderLengthsAndFactValue) {
    auto h = wav::header(1, 48000, 32, true, std::nullopt, false, 0, 12345, false);
    ASSERT_TRUE(h);
    // 12 for the form, 36 for the JUNK chunk, 48 for the extensible fmt, 12 for fact and 8 for the
    // data chunk's header.
    EXPECT_EQ(h->size(), 116u);
    const std::size_t fact = find_chunk(*h, "fact");
    ASSERT_NE(fact, std::string::npos);
    EXPECT_EQ(le32(h->data() + fact + 8), 12345u);
    auto s16 = wav::header(2, 44100, 16, false, std::nullopt, false, 0, 0, false);
    ASSERT_TRUE(s16);
    // Without fact and with the plain 24-byte fmt chunk: 12 + 36 + 24 + 8.
    EXPECT_EQ(s16->size(), 80u);
    auto bw = wav::header(2, 44100, 16, false, BwfInfo{}, false, 0, 0, false);
    // A bext chunk adds 602 bytes of body and its 8-byte header, even when all its fields are
    // empty.
    EXPECT_EQ(bw->size(), 80u + 610u);
    // The header's length never depends on the frame count, RF64 or not.
    auto big = wav::header(2, 44100, 16, false, std::nullopt, false, 0, 2'000'000'000ull, false);
    // Two billion frames of 4 bytes are 8 GB, beyond a 32-bit size, so RF64 is chosen without
    // being forced.
    ASSERT_TRUE(big);
    EXPECT_EQ(big->size(), 80u);
    EXPECT_EQ(std::string(big->begin(), big->begin() + 4), "RF64");
    EXPECT_EQ(std::string(s16->begin(), s16->begin() + 4), "RIFF");
}

TEST(WavWrite, RefusesImpossibleHeaders) {
    struct Case {
        const char* name;
        std::expected<Bytes, AudioError> result;
        AudioError expected;
    };
    // 40000 channels of 2 bytes make a block of 80000, more than the 16-bit block align field can
    // hold. 2^62 frames of 8 bytes overflow 64 bits. The last two cases go through encode, which
    // reports a bad buffer in its own words.
    const std::vector<Case> cases = {
        {"no channels", wav::header(0, 48000, 16, false, std::nullopt, false, 0, 0, false),
         AudioError::encode("a WAV needs channels and a sample rate")},
        {"no rate", wav::header(2, 0, 16, false, std::nullopt, false, 0, 0, false),
         AudioError::encode("a WAV needs channels and a sample rate")},
        {"block too big", wav::header(40000, 48000, 16, false, std::nullopt, false, 0, 0, false),
         AudioError::encode("too many channels for WAV")},
        {"data overflow", wav::header(2, 48000, 32, false, std::nullopt, false, 0, 1ull << 62, false),
         AudioError::too_large("data size overflow")},
        {"empty buffer", wav::encode(AudioBuffer{{}, 48000}, PcmFormat::Int16, false, std::nullopt, false, false, 0),
         AudioError::encode("buffer has no channels")},
        {"zero rate buffer", wav::encode(buffer({{0.0f}}, 0), PcmFormat::Int16, false, std::nullopt, false, false, 0),
         AudioError::encode("sample rate is 0")},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result) << c.name;
        EXPECT_EQ(c.result.error(), c.expected) << c.name;
    }
}

TEST(WavWrite, BextFieldsAreCutAndPadded) {
    BwfInfo info;
    // Longer than the 256-byte field, so 44 characters must be dropped.
    info.description = std::string(300, 'D');
    info.originator = "";
    info.originator_reference = "REF";
    info.origination_date = "2024-12-31";
    info.origination_time = "23:59:59";
    // Has a bit above the lower 32, so swapped or lost halves would show.
    info.time_reference = 0x0000000123456789ull;
    auto f = wav::encode(buffer({{0.0f}}), PcmFormat::Int16, false, info, false, false, 0);
    ASSERT_TRUE(f);
    const std::size_t bext = find_chunk(*f, "bext");
    ASSERT_NE(bext, std::string::npos);
    const std::uint8_t* b = f->data() + bext + 8;
    EXPECT_EQ(le32(f->data() + bext + 4), 602u);
    EXPECT_EQ(std::string(b, b + 256), std::string(256, 'D'));
    EXPECT_EQ(std::vector<std::uint8_t>(b + 256, b + 288), std::vector<std::uint8_t>(32, 0));
    // The time reference follows 256 + 32 + 32 + 10 + 8 = 338 bytes of text, low word first.
    EXPECT_EQ(le32(b + 338), 0x23456789u);
    EXPECT_EQ(le32(b + 342), 0x1u);
    EXPECT_EQ(le16(b + 346), 1u);
    auto back = decode(*f, "wav");
    ASSERT_TRUE(back && back->first.bwf);
    EXPECT_EQ(back->first.bwf->description, std::string(256, 'D'));
    EXPECT_EQ(back->first.bwf->originator_reference, "REF");
    EXPECT_EQ(back->first.bwf->time_reference, info.time_reference);
}

TEST(WavWrite, RoundTripsEveryFormatWithClippingAndNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The second channel has one sample more; its 9.0 must not reach the file.
    const AudioBuffer b = buffer({{0.5f, -0.25f, 1.5f, nan, -2.0f}, {0.125f, 0.0f, -1.0f, 0.75f, 0.0f, 9.0f}});
    // What every format must give back, Float32 included: overshoots held to full scale and NaN
    // turned into 0.
    const std::vector<float> want0 = {0.5f, -0.25f, 1.0f, 0.0f, -1.0f};
    for (PcmFormat pcm : {PcmFormat::Int16, PcmFormat::Int24, PcmFormat::Int32, PcmFormat::Float32}) {
        auto f = wav::encode(b, pcm, false, std::nullopt, false, false, 0);
        ASSERT_TRUE(f);
        auto back = decode(*f, "wav");
        ASSERT_TRUE(back);
        EXPECT_EQ(back->first.frames, 5u);  // cut to the shortest channel
        // The tolerance is one 16-bit step because 1.0 is stored as 32767 and comes back as 32767
        // / 32768.
        for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(back->second.channels[0][i], want0[i], 1.0 / 32768) << i;
        EXPECT_EQ(back->second.channels[1][3], 0.75f);
    }
}

TEST(AiffWrite, LayoutRateBytesAndRoundTrip) {
    auto f = aiff::encode(buffer({{0.5f, -0.5f, 0.25f}}, 44100), PcmFormat::Int24, false);
    ASSERT_TRUE(f);
    const Bytes want_rate = {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0};
    // The rate takes 10 bytes, after the 12-byte form header, the first chunk's 8-byte header and
    // 8 bytes of its body.
    EXPECT_EQ(Bytes(f->begin() + 12 + 8 + 8, f->begin() + 12 + 8 + 18), want_rate);
    EXPECT_EQ(std::string(f->begin() + 8, f->begin() + 12), "AIFF");
    EXPECT_EQ(base::be32(f->data() + 4), f->size() - 8);
    EXPECT_EQ(f->size() % 2, 0u);  // 9 data bytes are padded
    auto back = decode(*f, "aiff");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->first.sample_rate, 44100u);
    // Exact equality works because these values are whole numbers of 24-bit steps.
    EXPECT_EQ(back->second.channels[0], (std::vector<float>{0.5f, -0.5f, 0.25f}));

    auto fl = aiff::encode(buffer({{0.5f, -0.75f}}, 96000), PcmFormat::Float32, false);
    ASSERT_TRUE(fl);
    // Float samples need the AIFC form; the integer file above stays plain AIFF.
    EXPECT_EQ(std::string(fl->begin() + 8, fl->begin() + 12), "AIFC");
    auto fb = decode(*fl, "aiff");
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->first.sample_kind, SampleKind::Float32);
    EXPECT_EQ(fb->first.sample_rate, 96000u);
    EXPECT_EQ(fb->second.channels[0], (std::vector<float>{0.5f, -0.75f}));
}

TEST(AiffWrite, Refusals) {
    // One channel more than a signed 16-bit count can hold. The channels are empty, so only their
    // number can cause the refusal.
    auto many = aiff::encode(buffer(std::vector<std::vector<float>>(32768, std::vector<float>{})), PcmFormat::Int16, false);
    ASSERT_FALSE(many);
    EXPECT_EQ(many.error(), AudioError::encode("too many channels for AIFF"));
    auto none = aiff::encode(AudioBuffer{{}, 44100}, PcmFormat::Int16, false);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), AudioError::encode("buffer has no channels"));
}

TEST(Encode, DispatchesAndNamesWritableExtensions) {
    const AudioBuffer b = buffer({{0.1f, 0.2f}});
    auto mp3 = encode(b, EncodeOptions{std::nullopt, false, PcmFormat::Int16, FileFormat::Mp3});
    ASSERT_FALSE(mp3);
    EXPECT_EQ(mp3.error(), AudioError::unsupported("encoding Mp3 is not supported"));
    auto w = encode(b, EncodeOptions{BwfInfo{"d", "o", "r", "2024-01-01", "00:00:00", 5}, false, PcmFormat::Int16, FileFormat::Wav});
    ASSERT_TRUE(w);
    // Shows that the metadata in the options reaches the bext chunk.
    EXPECT_EQ(decode(*w, "wav")->first.bwf->time_reference, 5u);
    auto a = encode(b, EncodeOptions{std::nullopt, false, PcmFormat::Int16, FileFormat::Aiff});
    ASSERT_TRUE(a);
    // With no extension given, the format has to be found from the bytes.
    EXPECT_EQ(decode(*a, "")->first.format, FileFormat::Aiff);
    auto fl = encode(b, EncodeOptions{std::nullopt, false, PcmFormat::Int16, FileFormat::Flac});
    ASSERT_TRUE(fl);
    EXPECT_EQ(std::string(fl->begin(), fl->begin() + 4), "fLaC");

    // Case and a leading dot do not matter. "aifc" and "rf64" give no format even though the
    // writers can produce both forms: the choice follows from the samples and the size, not from
    // the name.
    const std::vector<std::pair<const char*, std::optional<FileFormat>>> ext = {
        {".WAV", FileFormat::Wav}, {"bwf", FileFormat::Wav},  {"wave", FileFormat::Wav}, {"aif", FileFormat::Aiff},
        {"AIFF", FileFormat::Aiff}, {"flac", FileFormat::Flac}, {"aifc", std::nullopt},  {"rf64", std::nullopt},
        {"", std::nullopt},         {"mp3", std::nullopt},
    };
    for (const auto& [e, f] : ext) EXPECT_EQ(encode_format_for(e), f) << e;
}

}  // namespace
}  // namespace quorvane::audio_io
