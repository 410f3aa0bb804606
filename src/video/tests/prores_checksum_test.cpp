// Whole decoded frames against checksums of a known-good decode: any change to the entropy decoder, the
// transform or the sample output that moves a single sample by one shows here. The frames are small ffmpeg
// encodes kept beside this file (4:2:2 with partial macroblocks and a short last band, 4:4:4 interlaced with
// 16-bit alpha, 4:4:4 with 8-bit alpha and narrow slices); each is also decoded with every slice's
// quantisation index raised, which drives the coefficients far past the sample range so the clamping and
// saturating paths are covered as well.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "video/prores/decode.h"

namespace {

using namespace quorvane::video::prores;
using Bytes = std::vector<std::uint8_t>;

Bytes fixture(const std::string& name) {
    return quorvane::test::read_bytes(std::string(QUORVANE_SOURCE_DIR) + "/src/video/tests/data/" + name);
}

std::uint32_t be(const Bytes& b, std::size_t p, unsigned n) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = (v << 8) | b[p + i];
    return v;
}

// Sets the quantisation index of every slice of every picture.
Bytes requantised(Bytes f, std::uint8_t q) {
    std::size_t pic = 8 + be(f, 8, 2);
    const unsigned pictures = ((f[20] >> 2) & 3) != 0 ? 2 : 1;
    for (unsigned n = 0; n < pictures; ++n) {
        const std::size_t slices = be(f, pic + 5, 2);
        std::size_t at = pic + (f[pic] >> 3) + 2 * slices;
        for (std::size_t s = 0; s < slices; ++s) {
            f[at + 1] = q;
            at += be(f, pic + (f[pic] >> 3) + 2 * s, 2);
        }
        pic += be(f, pic + 1, 4);
    }
    return f;
}

// FNV-1a over every plane's samples, alpha included, and the frame's size and depth.
std::uint64_t checksum(const Frame& frame) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    const auto mix = [&h](std::uint32_t v) {
        for (unsigned i = 0; i < 4; ++i) {
            h ^= (v >> (8 * i)) & 0xFF;
            h *= 0x100000001b3ull;
        }
    };
    mix(frame.width);
    mix(frame.height);
    mix(frame.bit_depth);
    for (const auto* plane : {&frame.luma, &frame.cb, &frame.cr})
        for (std::uint16_t s : *plane) mix(s);
    if (frame.alpha)
        for (std::uint16_t s : *frame.alpha) mix(s);
    return h;
}

struct Case {
    const char* file;
    std::optional<std::uint8_t> quant;  // none: as encoded
    std::optional<std::uint8_t> bits;   // none: the decoder's default depth
    std::uint64_t want;
};

TEST(ProResChecksum, FramesDecodeToTheKnownSamples) {
    const Case cases[] = {
        {"prores_hq_232x72.bin", std::nullopt, std::nullopt, 0x574a01d46501e353ull},
        {"prores_hq_232x72.bin", std::nullopt, 8, 0xd935f76999df8f94ull},
        {"prores_hq_232x72.bin", std::nullopt, 16, 0x38a4fee327159651ull},
        {"prores_hq_232x72.bin", 255, std::nullopt, 0xf004ef6fe29aeee9ull},
        {"prores_hq_232x72.bin", 140, 8, 0xb29b16300bc881e4ull},
        {"prores_4444_alpha16_bff_80x56.bin", std::nullopt, std::nullopt, 0x16cb7f809b9d9f2eull},
        {"prores_4444_alpha16_bff_80x56.bin", std::nullopt, 9, 0x679403424d91dfeull},
        {"prores_4444_alpha16_bff_80x56.bin", 255, 16, 0x6717aedf5d0b8b04ull},
        {"prores_4444xq_alpha8_72x40.bin", std::nullopt, std::nullopt, 0xd4e017c2ffd31439ull},
        {"prores_4444xq_alpha8_72x40.bin", std::nullopt, 10, 0xaf7df566a1b3ce98ull},
        {"prores_4444xq_alpha8_72x40.bin", 200, 12, 0x2d7e965b86459890ull},
    };
    Frame reused;  // decoded into again and again, as the movie does
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " quant " + std::to_string(c.quant.value_or(0)) + " bits " +
                     std::to_string(c.bits.value_or(0)));
        Bytes data = fixture(c.file);
        ASSERT_GT(data.size(), 100u);
        if (c.quant) data = requantised(std::move(data), *c.quant);
        auto fresh = decode_frame_with(data, DecodeOptions{c.bits});
        ASSERT_TRUE(fresh) << fresh.error().message();
        ASSERT_TRUE(decode_frame_into(data, DecodeOptions{c.bits}, reused));
        EXPECT_EQ(checksum(*fresh), c.want) << std::hex << checksum(*fresh);
        EXPECT_EQ(checksum(reused), c.want);
        if (c.quant) {
            // The raised quantiser must reach the clamp, or the case covers nothing the plain one does not.
            const Conversion cv = Conversion::for_depth(fresh->bit_depth);
            std::size_t clamped = 0;
            for (std::uint16_t s : fresh->luma) clamped += s == cv.lowest || s == cv.highest;
            EXPECT_GT(clamped, fresh->luma.size() / 100);
        }
    }
}

}  // namespace
