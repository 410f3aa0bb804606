/*
 * Checks the FLAC encoder at two levels: bit packing, header codes and checksums against fixed
 * values, and whole files against the flac command-line tool. For a whole file, expect_lossless
 * stores the encoder's output as ours.flac, decodes it with the tool and compares the integers
 * with those of a fresh quantiser. The analyse function then lists the frames of that stored file,
 * so it has to run afterwards and on the same temporary directory. Test signals are generated from
 * fixed formulas, which makes the chosen subframe kinds repeatable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>
#include <fstream>
#include <sstream>

#include "audio-io/decode.h"
#include "audio-io/flac.h"
#include "audio-io/pcm.h"
#include "signal.h"
#include "tool_runner.h"

namespace quorvane::audio_io {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::run_tool;
using test::TempDir;

// The four writes add up to 3 + 32 + 1 + 4 = 40 bits, or five bytes. The first byte is 101
// followed by five ones, 0xBF; the last holds the three remaining ones, the zero and four ones,
// 0xEF. The 32-bit write starts in the middle of a byte, so it must carry across byte borders
// without losing high bits.
TEST(FlacBits, WriterPacksMostSignificantFirstAndPads) {
    flac::BitWriter w;
    w.write(0b101, 3);
    w.write(0xFFFFFFFFu, 32);
    w.write(0, 1);
    w.write(0x1FF, 4);  // only the low 4 bits count
    EXPECT_EQ(w.into_bytes(), (Bytes{0xBF, 0xFF, 0xFF, 0xFF, 0xEF}));
    flac::BitWriter e;
    EXPECT_TRUE(e.into_bytes().empty());
}

// Frame numbers use the UTF-8 scheme extended to seven bytes, and the table sits on the borders
// where the length grows: 127 takes one byte and 128 takes two. At 1 << 31 the lead byte 0xFE
// carries no number bits, and the six bytes after it hold six bits each.
TEST(FlacBits, FrameNumbersRateCodesAndCrcs) {
    const std::vector<std::pair<std::uint64_t, Bytes>> numbers = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0xC2, 0x80}},
        {2047, {0xDF, 0xBF}},
        {2048, {0xE0, 0xA0, 0x80}},
        {65535, {0xEF, 0xBF, 0xBF}},
        {65536, {0xF0, 0x90, 0x80, 0x80}},
        {(1u << 21) - 1, {0xF7, 0xBF, 0xBF, 0xBF}},
        {1u << 21, {0xF8, 0x88, 0x80, 0x80, 0x80}},
        {1u << 26, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
        {1ull << 31, {0xFE, 0x82, 0x80, 0x80, 0x80, 0x80, 0x80}},
    };
    for (const auto& [n, bytes] : numbers) EXPECT_EQ(flac::frame_number_bytes(n), bytes) << n;

    // Each code is the 4-bit header value, then the extra number stored and its width in bits.
    // Code 12 stores kHz in 8 bits, 13 stores Hz in 16 and 14 stores tens of Hz in 16. So 255000
    // still fits code 12, 256000 moves to code 14 as 25600, and 300001 fits none of them and gets
    // code 0, which sends the reader to STREAMINFO for the rate.
    const std::vector<std::pair<std::uint32_t, flac::RateCode>> rates = {
        {88200, {1, 0, 0}},   {176400, {2, 0, 0}},  {192000, {3, 0, 0}},     {8000, {4, 0, 0}},
        {16000, {5, 0, 0}},   {22050, {6, 0, 0}},   {24000, {7, 0, 0}},      {32000, {8, 0, 0}},
        {44100, {9, 0, 0}},   {48000, {10, 0, 0}},  {96000, {11, 0, 0}},     {50000, {12, 50, 8}},
        {255000, {12, 255, 8}}, {50001, {13, 50001, 16}}, {300000, {14, 30000, 16}}, {300001, {0, 0, 0}},
        {256000, {14, 25600, 16}},
    };
    for (const auto& [r, code] : rates) EXPECT_EQ(flac::sample_rate_code(r), code) << r;

    // These nine digits are the customary input for CRC check values. The results belong to
    // polynomials 0x07 and 0x8005, both started from zero and not bit-reversed, as FLAC uses them.
    const std::string check = "123456789";
    const auto* p = reinterpret_cast<const std::uint8_t*>(check.data());
    EXPECT_EQ(flac::crc8(p, check.size()), 0xF4);
    EXPECT_EQ(flac::crc16(p, check.size()), 0xFEE8);
}

TEST(FlacEncode, Refusals) {
    // The inputs lie just past the limits: nine channels against eight, and 655351 Hz against
    // 655350, which is the largest 16-bit value, 65535, counted in tens of Hz.
    const AudioBuffer nine{std::vector<std::vector<float>>(9, std::vector<float>(4)), 48000};
    const AudioBuffer fast{{std::vector<float>(4)}, 655351};
    const AudioBuffer ok{{std::vector<float>(4)}, 48000};
    struct Case {
        const char* name;
        std::expected<Bytes, AudioError> r;
        AudioError want;
    };
    const std::vector<Case> cases = {
        {"no channels", flac::encode(AudioBuffer{{}, 48000}, PcmFormat::Int16, false), AudioError::encode("buffer has no channels")},
        {"nine channels", flac::encode(nine, PcmFormat::Int16, false), AudioError::unsupported("FLAC supports at most 8 channels, got 9")},
        {"rate", flac::encode(fast, PcmFormat::Int16, false), AudioError::unsupported("FLAC sample rate 655351 exceeds 655350 Hz")},
        {"float", flac::encode(ok, PcmFormat::Float32, false), AudioError::unsupported("FLAC cannot store 32-bit float samples")},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.r) << c.name;
        EXPECT_EQ(c.r.error(), c.want) << c.name;
    }
    // One channel without samples is valid, unlike a buffer without channels. The size is 4 bytes
    // of marker, 4 of block header and 34 of STREAMINFO, with no audio frame after them.
    auto empty = flac::encode(AudioBuffer{{{}}, 48000}, PcmFormat::Int16, false);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 42u);  // "fLaC" and STREAMINFO only
}

// One frame of `flac -a` output.
struct Frame {
    int number = -1;
    int blocksize = 0;
    int sample_rate = 0;
    std::vector<std::string> types;       // per channel: CONSTANT, VERBATIM, FIXED
    std::vector<std::string> residuals;   // per channel for FIXED
};

std::vector<Frame> analyse(const TempDir& dir, const std::string& flac_path) {
    const std::string ana = (dir / "out.ana").string();
    const auto r = run_tool({"flac", "-s", "-a", "-f", "-o", ana, flac_path});
    // A plain EXPECT is used because a function that returns a value cannot use ASSERT. If the
    // tool fails, the returned list is likely empty, and callers check its size before they index
    // it.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::ifstream in(ana);
    std::vector<Frame> frames;
    std::string line;
    // Returns the text between "key=" and the next tab, or an empty string when the key is absent.
    // The first match counts, so asking for "type" works only because that field comes before
    // "residual_type" on the line. When no tab follows, the length becomes huge and substr stops
    // at the end of the line.
    auto field = [](const std::string& l, const std::string& key) {
        const auto p = l.find(key + "=");
        if (p == std::string::npos) return std::string();
        const auto s = p + key.size() + 1;
        return l.substr(s, l.find('\t', s) - s);
    };
    while (std::getline(in, line)) {
        if (line.rfind("frame=", 0) == 0) {
            Frame f;
            f.number = std::stoi(field(line, "frame"));
            f.blocksize = std::stoi(field(line, "blocksize"));
            f.sample_rate = std::stoi(field(line, "sample_rate"));
            // Frame lines start at the margin and subframe lines with a tab, so each subframe
            // belongs to the frame pushed last. Other lines are skipped.
            frames.push_back(f);
        } else if (line.find("\tsubframe=") == 0 && !frames.empty()) {
            frames.back().types.push_back(field(line, "type"));
            frames.back().residuals.push_back(field(line, "residual_type"));
        }
    }
    return frames;
}

// flac -t, then flac -d to raw integers compared with what our quantiser made.
void expect_lossless(const TempDir& dir, const Bytes& file, const AudioBuffer& src, PcmFormat pcm, bool dither) {
    const std::string path = (dir / "ours.flac").string();
    test::write_file(path, file);
    const auto t = run_tool({"flac", "-s", "-t", path});
    ASSERT_EQ(t.exit_code, 0) << t.err;
    const std::string raw = (dir / "back.raw").string();
    const auto d = run_tool({"flac", "-s", "-d", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                             "-o", raw, path});
    ASSERT_EQ(d.exit_code, 0) << d.err;
    const Bytes back = test::read_bytes(raw);
    const unsigned bytes = pcm_bytes(pcm);
    const std::size_t nch = src.channels.size();
    ASSERT_EQ(back.size(), src.frames() * nch * bytes);
    // The expected integers come from new quantisers, one per channel, fed in sample order. With
    // dither on, the comparison can succeed only if the encoder's quantisers go through the same
    // sequence.
    auto q = pcm::Quantizer::per_channel(pcm_bits(pcm), dither, nch);
    std::size_t mismatches = 0;
    const std::uint8_t* p = back.data();
    for (std::size_t i = 0; i < src.frames(); ++i)
        for (std::size_t c = 0; c < nch; ++c) {
            std::uint32_t w = 0;
            for (unsigned k = 0; k < bytes; ++k) w |= static_cast<std::uint32_t>(*p++) << (8 * k);
            // Moves the sample's sign bit to bit 31 so that the arithmetic shift back extends it.
            // For 24 bits, 0xFFFFFF becomes 0xFFFFFF00 and then -1. With four bytes the shift is 0
            // and the value stays as it is.
            w <<= 32 - 8 * bytes;
            const std::int32_t got = static_cast<std::int32_t>(w) >> (32 - 8 * bytes);
            mismatches += got != q[c].quantize(src.channels[c][i]);
        }
    EXPECT_EQ(mismatches, 0u);
}

AudioBuffer noise(std::size_t channels, std::size_t frames, float amplitude, std::uint32_t rate = 48000) {
    AudioBuffer b{std::vector<std::vector<float>>(channels, std::vector<float>(frames)), rate};
    std::uint64_t s = 12345;
    for (auto& ch : b.channels)
        for (float& v : ch) {
            // A linear congruential step; unsigned overflow wraps, which the generator depends on.
            // The upper 53 bits fit a double exactly, and scaling by 2^-52 and subtracting 1 maps
            // them to the range from -1 to 1.
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            v = amplitude * static_cast<float>(static_cast<double>(s >> 11) * 0x1.0p-52 - 1.0);
        }
    return b;
}

// The channel index is added as a phase in radians, so the channels differ and a mix-up between
// them would show.
AudioBuffer sine(std::size_t channels, std::size_t frames, double freq, std::uint32_t rate = 48000) {
    AudioBuffer b{std::vector<std::vector<float>>(channels, std::vector<float>(frames)), rate};
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            b.channels[c][i] = static_cast<float>(0.6 * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate + c));
    return b;
}

TEST(FlacEncode, BlocksFrameNumbersAndLosslessRoundTrip) {
    ASSERT_TRUE(test::have_tool("flac"));
    TempDir dir;
    const AudioBuffer src = test::music_like(2, 44100, 10000.0 / 44100.0);
    ASSERT_EQ(src.frames(), 10000u);
    auto f = flac::encode(src, PcmFormat::Int16, false);
    ASSERT_TRUE(f);
    // STREAMINFO block sizes both 4096.
    EXPECT_EQ((*f)[8], 0x10);
    EXPECT_EQ((*f)[9], 0x00);
    EXPECT_EQ((*f)[10], 0x10);
    EXPECT_EQ((*f)[11], 0x00);
    // An ASSERT inside the helper returns only from the helper, so this wrapper is needed to stop
    // the test itself. The call also writes the ours.flac that analyse reads next.
    ASSERT_NO_FATAL_FAILURE(expect_lossless(dir, *f, src, PcmFormat::Int16, false));
    const auto frames = analyse(dir, (dir / "ours.flac").string());
    ASSERT_EQ(frames.size(), 3u);
    // 10000 frames split into 4096 + 4096 + 1808, and frames are numbered from 0.
    const int sizes[] = {4096, 4096, 1808};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].number, i);
        EXPECT_EQ(frames[i].blocksize, sizes[i]);
        EXPECT_EQ(frames[i].sample_rate, 44100);
    }
}

TEST(FlacEncode, SubframeKindsFollowTheSignal) {
    ASSERT_TRUE(test::have_tool("flac"));
    struct Case {
        const char* name;
        AudioBuffer src;
        PcmFormat pcm;
        std::string type;      // expected in every subframe but the last frame's when `last_type` is set
        std::string last_type;
        std::string residual;  // expected residual coding of FIXED subframes ("" = not checked)
    };
    std::vector<Case> cases;
    cases.push_back({"silence", AudioBuffer{std::vector<std::vector<float>>(3, std::vector<float>(9000)), 48000},
                     PcmFormat::Int24, "CONSTANT", "", ""});
    // 4097 frames leave a single sample for the second block, and a block of one sample is
    // trivially constant.
    cases.push_back({"one-frame last block", sine(2, 4097, 440), PcmFormat::Int16, "FIXED", "CONSTANT", "RICE"});
    cases.push_back({"full-scale noise", noise(2, 8192, 1.0f), PcmFormat::Int16, "VERBATIM", "", ""});
    cases.push_back({"slow sine", sine(1, 8192, 100), PcmFormat::Int16, "FIXED", "", "RICE"});
    // At 24 bits, an amplitude of 1/16 is about 524288, or 2^19. White noise gains nothing from
    // prediction, so the Rice parameter ends up far above 14, the largest that the 4-bit RICE form
    // can hold, and the 5-bit RICE2 form is needed.
    cases.push_back({"quiet noise at 24 bits", noise(1, 8192, 1.0f / 16), PcmFormat::Int24, "FIXED", "", "RICE2"});
    // Rice codes whose unary part is longer than one 32-bit write.
    AudioBuffer clicks{std::vector<std::vector<float>>(2, std::vector<float>(8192)), 48000};
    // Each channel gets one nonzero sample in each of the two 4096-sample blocks, so no subframe
    // can be CONSTANT. Sample 5000, for example, is position 904 of the second block. A lone
    // full-scale click among zeros wants a small Rice parameter and so has a very long unary part.
    clicks.channels[0][100] = 1.0f;
    clicks.channels[0][4096 + 3000] = -1.0f;
    clicks.channels[1][5000] = 0.5f;
    clicks.channels[1][0] = 0.001f;
    cases.push_back({"clicks in silence", clicks, PcmFormat::Int24, "FIXED", "", ""});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto f = flac::encode(c.src, c.pcm, false);
        ASSERT_TRUE(f);
        ASSERT_NO_FATAL_FAILURE(expect_lossless(dir, *f, c.src, c.pcm, false));
        const auto frames = analyse(dir, (dir / "ours.flac").string());
        ASSERT_FALSE(frames.empty());
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const bool last = i + 1 == frames.size();
            ASSERT_EQ(frames[i].types.size(), c.src.channels.size());
            for (std::size_t ch = 0; ch < frames[i].types.size(); ++ch) {
                const std::string want = last && !c.last_type.empty() ? c.last_type : c.type;
                EXPECT_EQ(frames[i].types[ch], want) << "frame " << i << " channel " << ch;
                if (frames[i].types[ch] == "FIXED" && !c.residual.empty()) {
                    EXPECT_EQ(frames[i].residuals[ch], c.residual) << "frame " << i;
                }
            }
        }
    }
}

TEST(FlacEncode, RatesDepthsAndChannelCountsDecode) {
    ASSERT_TRUE(test::have_tool("flac"));
    struct Case {
        std::uint32_t rate;
        std::size_t channels;
        PcmFormat pcm;
        bool dither;
    };
    // The rates cover the different header codings: 44100 has a code of its own, 50000 is stored
    // in kHz, 50001 in Hz, 300000 in tens of Hz, and 300001 only in STREAMINFO. Dither is tried
    // with eight and six channels.
    const std::vector<Case> cases = {
        {44100, 1, PcmFormat::Int16, false}, {50000, 2, PcmFormat::Int16, false}, {50001, 2, PcmFormat::Int24, false},
        {300000, 1, PcmFormat::Int16, false}, {300001, 1, PcmFormat::Int16, false}, {8000, 8, PcmFormat::Int24, true},
        {96000, 2, PcmFormat::Int32, false},  {48000, 6, PcmFormat::Int16, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << pcm_bits(c.pcm) << " bits");
        TempDir dir;
        AudioBuffer src = test::music_like(c.channels, c.rate, 5000.0 / c.rate);
        auto f = flac::encode(src, c.pcm, c.dither);
        ASSERT_TRUE(f);
        ASSERT_NO_FATAL_FAILURE(expect_lossless(dir, *f, src, c.pcm, c.dither));
        const auto frames = analyse(dir, (dir / "ours.flac").string());
        ASSERT_FALSE(frames.empty());
        // For 300001 Hz the frame header holds code 0, so the tool can report the right rate only
        // by taking it from STREAMINFO.
        EXPECT_EQ(frames[0].sample_rate, static_cast<int>(c.rate));
        if (c.pcm == PcmFormat::Int32) {
            // Sample-size code 0 in the frame header (bits 1..3 of byte 3), 32 bits in STREAMINFO.
            EXPECT_EQ(((*f)[42 + 3] >> 1) & 7, 0);
            // The field holds the depth minus one in five bits split over two bytes: the lowest
            // bit of body byte 12 and the top four of byte 13. For 32 bits that is 1 and 15, so 16
            // + 15 + 1 = 32.
            EXPECT_EQ((((*f)[8 + 12] & 1) << 4 | (*f)[8 + 13] >> 4) + 1, 32);
        }
    }
}

// Dither has to start from the same state on every encode, so that equal input gives equal files.
// The undithered encode must differ, or the first comparison would prove nothing about dither.
TEST(FlacEncode, DitheredEncodesAreIdentical) {
    const AudioBuffer src = test::music_like(2, 48000, 0.3);
    auto a = flac::encode(src, PcmFormat::Int16, true);
    auto b = flac::encode(src, PcmFormat::Int16, true);
    auto plain = flac::encode(src, PcmFormat::Int16, false);
    ASSERT_TRUE(a && b && plain);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *plain);
}

}  // namespace
}  // namespace quorvane::audio_io
