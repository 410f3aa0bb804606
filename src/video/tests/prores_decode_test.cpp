// The pieces of the ProRes decoder on hand-made input (code words, blocks, alpha runs), and its error paths
// on small ffmpeg frames patched byte by byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "support/alloc_counter.h"
#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "video/prores/decode.h"
#include "video/prores/header.h"
#include "video/prores/tables.h"

namespace {

using namespace quorvane::video::prores;
using quorvane::test::have_tool;
using quorvane::test::read_bytes;
using quorvane::test::read_text;
using quorvane::test::run_tool_to_files;
using quorvane::test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// --- slice widths -------------------------------------------------------------------------------------------

TEST(ProResSliceWidths, WholeSlicesThenPowersOfTwo) {
    struct Case {
        std::uint32_t mb_width;
        unsigned log2;
        std::vector<std::uint8_t> widths;
    };
    // Whole slices come first, then the remainder splits into its binary parts, largest first: 45
    // is five slices of 8 with 5 left over, giving 4 and 1. A width below one whole slice, such as
    // 3 against 8, is nothing but remainder: 2 and 1.
    const Case cases[] = {
        {45, 3, {8, 8, 8, 8, 8, 4, 1}},
        {120, 3, std::vector<std::uint8_t>(15, 8)},
        {7, 2, {4, 2, 1}},
        {3, 3, {2, 1}},
        {1, 3, {1}},
        {5, 0, {1, 1, 1, 1, 1}},
        {6, 1, {2, 2, 2}},
    };
    for (const Case& c : cases) EXPECT_EQ(row_slice_widths(c.mb_width, c.log2), c.widths) << c.mb_width << "/" << c.log2;
}

// --- conversion ---------------------------------------------------------------------------------------------

TEST(ProResConversion, RangesPerDepth) {
    struct Case {
        unsigned bits;
        float scale, offset;
        int lowest, highest;
    };
    // The scale is 2^(bits - 12), so 10 bits gives 0.25. The offset is half the range plus 0.5,
    // and that half turns truncation into rounding for positive values. The highest sample mirrors
    // the lowest: 1023 - 4 = 1019 at 10 bits, 255 - 1 = 254 at 8. These floats are exact in
    // binary, so plain equality is enough.
    const Case cases[] = {
        {8, 1.0f / 16, 128.5f, 1, 254},   {9, 0.125f, 256.5f, 1, 510},       {10, 0.25f, 512.5f, 4, 1019},
        {12, 1.0f, 2048.5f, 4, 4091},     {16, 16.0f, 32768.5f, 4, 65531},
    };
    for (const Case& c : cases) {
        const Conversion cv = Conversion::for_depth(c.bits);
        EXPECT_EQ(cv.scale, c.scale) << c.bits;
        EXPECT_EQ(cv.offset, c.offset) << c.bits;
        EXPECT_EQ(cv.lowest, c.lowest) << c.bits;
        EXPECT_EQ(cv.highest, c.highest) << c.bits;
    }
}

// --- inverse transform --------------------------------------------------------------------------------------

void reference_idct(const float* in, double* out) {
    // One factor of the orthonormal 8-point cosine basis for frequency k at sample n. The separate
    // weight for k = 0 keeps the transform orthonormal, so a lone DC of 800 comes out as 800 / 8 =
    // 100 in each sample.
    const auto basis = [](int k, int n) {
        const double f = k == 0 ? 1.0 / std::sqrt(8.0) : 0.5;
        return f * std::cos((2 * n + 1) * k * std::numbers::pi / 16);
    };
    // Sums the 64 weighted products for each output sample directly, in double and without
    // splitting into passes, so it shares neither shortcuts nor float rounding with the transform
    // under test. Rows are the vertical frequency v, columns the horizontal frequency u.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            double s = 0;
            for (int v = 0; v < 8; ++v)
                for (int u = 0; u < 8; ++u) s += in[v * 8 + u] * basis(u, x) * basis(v, y);
            out[y * 8 + x] = s;
        }
}

TEST(ProResIdct, MatchesTheDefinition) {
    // The fixed seed repeats the same blocks from run to run, so a failing trial number can be
    // reproduced.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coef(-2000.0f, 2000.0f);
    std::bernoulli_distribution keep(0.3);
    for (int trial = 0; trial < 200; ++trial) {
        float block[64] = {};
        // Sparse blocks reach the zero-row shortcuts, dense ones the full passes.
        for (int i = 0; i < 64; ++i)
            if (trial % 2 == 0 || keep(rng)) block[i] = coef(rng);
        // Trials divisible by five keep at most the first row of coefficients. Even ones such as
        // 10 have that row full, odd ones such as 5 have it sparse.
        if (trial % 5 == 0)
            for (int i = 8; i < 64; ++i) block[i] = 0;  // first row only
        double want[64];
        // The reference has to run first, because idct8x8 overwrites its input with the result.
        reference_idct(block, want);
        idct8x8(block);
        // The tolerance has a fixed part for samples near zero and a relative part for
        // single-precision error in large ones: a sample of 1000 may be off by 0.002 + 0.02 =
        // 0.022.
        for (int i = 0; i < 64; ++i) ASSERT_NEAR(block[i], want[i], 2e-3 + 2e-5 * std::abs(want[i])) << trial << "/" << i;
    }
}

TEST(ProResIdct, DcOnlyAndEmptyBlocks) {
    float block[64] = {};
    block[0] = 800.0f;
    idct8x8(block);
    // The DC is scaled once per pass, horizontal and vertical. The comparison below is exact, so
    // this product must keep the same constant and the same two float multiplications; writing
    // 100.0f instead would not match to the last bit.
    const float v = 800.0f * 0.35355338f * 0.35355338f;
    for (float s : block) EXPECT_EQ(s, v);
    float zero[64] = {};
    idct8x8(zero);
    for (float s : zero) EXPECT_EQ(s, 0.0f);
}

// --- block output -------------------------------------------------------------------------------------------

TEST(ProResPutBlock, ClipsAtTheRightEdgeAndTheBandEnd) {
    float block[64];
    for (int i = 0; i < 64; ++i) block[i] = float(i * 4);  // sample = 512 + i at 10 bits
    const Conversion cv = Conversion::for_depth(10);
    // 1917 luma samples wide: the block at 1912 writes 5 columns; 959-wide chroma: the block at 952 writes 7.
    for (const std::uint32_t width : {1917u, 959u}) {
        // Rounds down to the start of the last, partial block: 1917 % 8 = 5 gives 1912, and 959 %
        // 8 = 7 gives 952.
        const std::uint32_t x = width - width % 8;
        // The plane is filled with 7, a value the block cannot produce since its samples run from
        // 512 to 575. The one extra element stands guard after the last line.
        std::vector<std::uint16_t> plane(std::size_t{width} * 8 + 1, 7);
        put_block(block, plane.data(), width, x, 0, 8, 1, 0, cv);
        for (std::uint32_t j = 0; j < 8; ++j)
            for (std::uint32_t i = 0; i < 8; ++i) {
                const std::size_t at = std::size_t{j} * width + x + i;
                // Columns past the width have no sample of their own: with the stride equal to the
                // width, their index falls on the next line. The checks after this loop cover
                // those places.
                if (x + i < width) {
                    EXPECT_EQ(plane[at], 512 + j * 8 + i) << width << " " << i << "," << j;
                }
            }
        for (std::uint32_t j = 0; j < 8; ++j) EXPECT_EQ(plane[std::size_t{j} * width], 7) << "wrapped into line " << j;
        EXPECT_EQ(plane.back(), 7);  // nothing beyond the last line
        EXPECT_EQ(plane[x - 1], 7);
    }
    // A band of 3 lines takes 3 block lines; a block at or beyond the width writes nothing.
    std::vector<std::uint16_t> band(16 * 8, 7);
    // The arguments after the plane are its width, the block's x and y, the lines in the band, the
    // number of pictures and the parity. Here the block sits in the right half and the band ends
    // after 3 lines.
    put_block(block, band.data(), 16, 8, 0, 3, 1, 0, cv);
    // x = 16 equals the width. If the block were written anyway, its samples would land in columns
    // 0 to 7 of the following lines, where the loop below expects 7.
    put_block(block, band.data(), 16, 16, 0, 8, 1, 0, cv);
    for (std::uint32_t j = 0; j < 8; ++j)
        for (std::uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(band[j * 16 + i], (j < 3 && i >= 8) ? 512 + j * 8 + (i - 8) : 7) << i << "," << j;
}

TEST(ProResPutBlock, FieldLinesInterleave) {
    float block[64];
    // Each block line holds a single value, so a band line tells which block line reached it.
    for (int i = 0; i < 64; ++i) block[i] = float((i / 8) * 4);  // line j -> 512 + j
    const Conversion cv = Conversion::for_depth(10);
    std::vector<std::uint16_t> band(8 * 32, 0);
    // The second field's lower block: y = 8, parity 1, two pictures -> band lines 17, 19, ..., 31.
    put_block(block, band.data(), 8, 0, 8, 32, 2, 1, cv);
    for (std::uint32_t line = 0; line < 32; ++line) {
        const bool written = line >= 17 && line % 2 == 1;
        EXPECT_EQ(band[line * 8], written ? 512 + (line - 17) / 2 : 0) << line;
    }
}

TEST(ProResPutBlock, ClampsAndSaturates) {
    float block[64] = {};
    // Converting a float this large to an integer is undefined in C++, so the limits have to be
    // applied in a way that does not depend on such a conversion.
    block[0] = 1e30f;    // far beyond any integer
    block[1] = -1e30f;
    block[2] = 2050.0f;  // 512.5 + 512.5 = 1025 -> 1019
    // -2049 * 0.25 + 512.5 = 0.25, which truncates to 0 and is then lifted to the lowest 10-bit
    // sample, 4.
    block[3] = -2049.0f;
    block[4] = 1.9f;     // 512.5 + 0.475 -> truncated to 512
    for (const unsigned bits : {8u, 10u, 16u}) {
        const Conversion cv = Conversion::for_depth(bits);
        // Room for one line, matching the band of 1 passed below, so the other seven block lines
        // must not be written.
        std::vector<std::uint16_t> out(8, 0);
        put_block(block, out.data(), 8, 0, 0, 1, 1, 0, cv);
        EXPECT_EQ(out[0], cv.highest) << bits;
        EXPECT_EQ(out[1], cv.lowest) << bits;
        if (bits == 10) {
            EXPECT_EQ(out[2], 1019);
            EXPECT_EQ(out[3], 4);
            EXPECT_EQ(out[4], 512);
        }
    }
}

// --- coefficients -------------------------------------------------------------------------------------------

class BitWriter {
public:
    // Writes the low n bits of v, highest first. With n = 0 it writes nothing, which code() relies
    // on for a codebook whose rice is 0, and put(0, n) gives a run of n zeros. n must not exceed
    // 64, or the shift is undefined.
    void put(std::uint64_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) bit((v >> i) & 1);
    }
    void bit(unsigned b) {
        // A new zero byte starts on each multiple of eight bits and fills from its top bit, so the
        // unused low bits of the last byte read as zero padding.
        if (n_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= std::uint8_t(0x80 >> (n_ % 8));
        ++n_;
    }
    // A code word of `cb` for `v`, written the way an encoder does.
    void code(const tables::Codebook& cb, std::uint64_t v) {
        // Values below this limit take the short form: v >> rice zeros, a one, then the low rice
        // bits. With switch_q 1 and rice 2 the limit is 8, and 5 becomes one zero, a one and the
        // bits 01.
        const std::uint64_t rice_limit = std::uint64_t{cb.switch_q + 1u} << cb.rice;
        if (v < rice_limit) {
            put(0, unsigned(v >> cb.rice));
            bit(1);
            put(v & ((1u << cb.rice) - 1), cb.rice);
            return;
        }
        // The long form adds 2^exp so that x has at least exp + 1 bits, and its own top one ends
        // the zero run. With switch_q 1, rice 2 and exp 3, v = 8 gives x = 8: two zeros, then
        // 1000. v = 20 gives x = 20: three zeros, then 10100. The shortest long run is thus one
        // zero more than the longest short one, which is how a reader tells the forms apart.
        const std::uint64_t x = v - rice_limit + (std::uint64_t{1} << cb.exp);
        const unsigned len = 64 - unsigned(std::countl_zero(x));
        const unsigned q = len - cb.exp - 1 + cb.switch_q + 1;
        put(0, q);
        put(x, len);
    }
    Bytes bytes() const { return bytes_; }

private:
    Bytes bytes_;
    // Counts bits, not bytes; its remainder by 8 is the next free position in the last byte.
    unsigned n_ = 0;
};

// Folds signed values onto unsigned codes, with the non-negative ones even and the negative ones
// odd: 0, -1, 1, -2 become 0, 1, 2, 3, and -3 becomes 5.
std::uint64_t signed_code(std::int64_t s) { return s >= 0 ? std::uint64_t(2 * s) : std::uint64_t(-2 * s - 1); }

TEST(ProResComponent, DcPredictionAcPlacementAndPadding) {
    float dq[64];
    // Weights that differ at every position reveal a coefficient multiplied by the wrong entry.
    for (int i = 0; i < 64; ++i) dq[i] = float(i + 1);
    BitWriter w;
    w.code(tables::kFirstDcCodebook, signed_code(-3));  // block 0 DC -3
    // The second DC starts from entry 5; after that the entry is the previous code, so code 3 here
    // selects kDcCodebook[3] next. The difference is (code + 1) / 2, and an odd code flips the
    // running sign.
    w.code(tables::kDcCodebook[5], 3);                  // odd: sign turns negative, difference 2 -> -5
    w.code(tables::kDcCodebook[3], 2);                  // even: difference 1 keeps the sign -> -6
    w.code(tables::kDcCodebook[2], 0);                  // zero: -6, sign back to positive
    // This step shows the reset made by the zero before it. From a positive sign the flip
    // subtracts 1 and gives -7; had the sign stayed negative, the flip would have added 1 and
    // given -5.
    w.code(tables::kDcCodebook[0], 1);                  // odd: flips to negative -> -7
    for (int b = 5; b < 8; ++b) w.code(tables::kDcCodebook[b == 5 ? 1 : 0], 0);
    // AC over 8 blocks (log2 3): the position starts at 7.
    w.code(tables::kRunCodebook[4], 0);    // position 8: block 0, scan index 1
    // The level code is one less than the level. The codebooks adapt to what was just read: the
    // following run uses entry 0 after a run of 0, and the following level uses entry 5 after a
    // level of 5.
    w.code(tables::kLevelCodebook[2], 4);  // level 5
    w.bit(1);                              // negative
    // Coefficients of the eight blocks are interleaved, so the low three bits of a position pick
    // the block and the rest the scan index. A run of 13 skips from 8 to 8 + 13 + 1 = 22, which is
    // 2 * 8 + 6.
    w.code(tables::kRunCodebook[0], 13);   // position 22: block 6, scan index 2
    w.code(tables::kLevelCodebook[5], 0);  // level 1
    w.bit(0);
    w.put(0, 20);                          // zero padding ends the component
    const Bytes data = w.bytes();
    // Filled with 99 so that a coefficient the decoder fails to clear is counted below.
    std::vector<float> blocks(8 * 64, 99.0f);
    ASSERT_TRUE(decode_component(data.data(), data.size(), 3, tables::kScanProgressive, dq, blocks.data(), 8));
    const float dcs[8] = {-3, -5, -6, -6, -7, -7, -7, -7};
    for (int b = 0; b < 8; ++b) EXPECT_EQ(blocks[b * 64], dcs[b] * dq[0]) << b;
    const int r1 = tables::kScanProgressive[1];
    const int r2 = tables::kScanProgressive[2];
    EXPECT_EQ(blocks[r1], -5.0f * dq[r1]);
    EXPECT_EQ(blocks[6 * 64 + r2], 1.0f * dq[r2]);
    int nonzero = 0;
    for (float v : blocks) nonzero += v != 0.0f;
    EXPECT_EQ(nonzero, 10);  // eight DCs and two AC coefficients; nothing stale survives
}

TEST(ProResComponent, DcClampsAtTwoToTheTwentyFour) {
    const float dq[64] = {1.0f};
    BitWriter w;
    w.code(tables::kFirstDcCodebook, signed_code((1 << 24) - 1));
    // An even code keeps the positive sign, so the sum would be 2^24 + 4. The code after it uses
    // entry 6, although the code just written was 10.
    w.code(tables::kDcCodebook[5], 10);  // +5 -> beyond 2^24
    // The clamp has to act on the running prediction and not just on the stored block: from the
    // clamped 2^24 this gives 2^24 - 1, from an unclamped sum it would give 2^24 + 3.
    w.code(tables::kDcCodebook[6], 1);   // sign flips: -1 from the clamped value
    w.code(tables::kDcCodebook[1], 0);
    w.put(0, 40);  // padding below 57 bits ends the component
    const Bytes data = w.bytes();
    float blocks[4 * 64];
    ASSERT_TRUE(decode_component(data.data(), data.size(), 2, tables::kScanProgressive, dq, blocks, 4));
    EXPECT_EQ(blocks[0], float((1 << 24) - 1));
    EXPECT_EQ(blocks[64], float(1 << 24));
    EXPECT_EQ(blocks[128], float((1 << 24) - 1));
}

TEST(ProResComponent, DamageFails) {
    const float dq[64] = {1.0f};
    float blocks[2 * 64];
    // Empty.
    EXPECT_FALSE(decode_component(nullptr, 0, 1, tables::kScanProgressive, dq, blocks, 2));
    // A run past the last coefficient of the slice's blocks.
    BitWriter far;
    far.code(tables::kFirstDcCodebook, 0);
    far.code(tables::kDcCodebook[5], 0);
    // With two blocks the position starts at 1 and moves by the run plus one, so 126 lands on 128,
    // one past the last valid position of 127.
    far.code(tables::kRunCodebook[4], 126);  // 1 + 127 = 128 = 64 * 2
    far.code(tables::kLevelCodebook[2], 0);
    far.bit(0);
    Bytes d = far.bytes();
    EXPECT_FALSE(decode_component(d.data(), d.size(), 1, tables::kScanProgressive, dq, blocks, 2));
    // The same code words with one run less fit.
    BitWriter near;
    near.code(tables::kFirstDcCodebook, 0);
    near.code(tables::kDcCodebook[5], 0);
    // 1 + 125 + 1 = 127, the last scan index of the second block. Together with the case above
    // this pins the limit from both sides.
    near.code(tables::kRunCodebook[4], 125);
    near.code(tables::kLevelCodebook[2], 0);
    near.bit(0);
    d = near.bytes();
    EXPECT_TRUE(decode_component(d.data(), d.size(), 1, tables::kScanProgressive, dq, blocks, 2));
    // A code word cut by the end of the data reads zeros past it and is caught as an over-read.
    BitWriter cut;
    cut.code(tables::kFirstDcCodebook, 40000);
    d = cut.bytes();
    d.resize(1);
    EXPECT_FALSE(decode_component(d.data(), d.size(), 1, tables::kScanProgressive, dq, blocks, 2));
    // 60 zero bits then a one: no code word is that long.
    BitWriter lng;
    lng.put(0, 60);
    lng.bit(1);
    // Brings the total to 64 bits, so the data is eight full bytes and the long prefix ends inside
    // it.
    lng.put(0, 3);
    d = lng.bytes();
    EXPECT_FALSE(decode_component(d.data(), d.size(), 1, tables::kScanProgressive, dq, blocks, 2));
}

// --- alpha --------------------------------------------------------------------------------------------------

TEST(ProResAlpha, RunsDifferencesAndEarlyEnd) {
    BitWriter w;
    // A one announces a full-width difference, a zero a short one. The running value starts with
    // its bits all set, 255 here and 65535 for 16-bit alpha.
    w.bit(1);
    w.put(0x10, 8);  // 255 + 16 wraps to 15
    w.bit(0);        // a run follows
    w.put(3, 4);     // three more of 15
    w.bit(0);
    // In a short code the lowest bit is the sign and (code + 2) / 2 the size, so 3 means -2. The
    // 19 bits written leave five zero bits in the last byte, which must not turn into another
    // value.
    w.put(3, 4);     // short code 3: -2 -> 13
    // The data ends here: the rest of the slice keeps 13.
    const Bytes data = w.bytes();
    std::vector<std::uint16_t> out(256, 0);
    ASSERT_TRUE(decode_alpha(data.data(), data.size(), 1, 1, out.data()));
    for (int i = 0; i < 256; ++i) EXPECT_EQ(out[i], i < 4 ? 15 : 13) << i;

    BitWriter w16;
    w16.bit(0);
    w16.put(4, 7);   // +3 -> 65535 + 3 wraps to 2
    w16.bit(1);      // another value follows
    w16.bit(1);
    w16.put(1000, 16);
    w16.bit(0);
    w16.put(0, 4);
    // Four zero bits in the run field switch to this 11-bit length. Two samples are already
    // written, so just 510 of the 600 fit; the buffer holds exactly 512, and a run that is not cut
    // would write past it.
    w16.put(600, 11);  // a long run, cut at the slice end
    const Bytes d16 = w16.bytes();
    std::vector<std::uint16_t> o16(512, 0);
    ASSERT_TRUE(decode_alpha(d16.data(), d16.size(), 2, 2, o16.data()));
    EXPECT_EQ(o16[0], 2);
    for (int i = 1; i < 512; ++i) ASSERT_EQ(o16[i], 1002) << i;
}

TEST(ProResAlpha, ConversionToEveryDepth) {
    const std::uint16_t in8[] = {0, 1, 64, 128, 255};
    const std::uint16_t in16[] = {0, 1, 0x8000, 0xFFFF, 0x1234};
    for (unsigned bits = 8; bits <= 16; ++bits) {
        std::uint16_t out[5];
        convert_alpha(in8, out, 5, 1, bits);
        for (int i = 0; i < 5; ++i) {
            // Bit replication: the top bits of the value fill the low bits.
            const std::uint32_t v = in8[i];
            // The ideal full-range scaling, rounded. Replicating bits can differ slightly from it
            // at depths between 8 and 16, hence the tolerance of one; the depths with a simple
            // closed form are checked exactly.
            const std::uint32_t r = std::uint32_t(std::llround(double(v) * double((1u << bits) - 1) / 255.0));
            EXPECT_NEAR(double(out[i]), double(r), 1.0) << bits << " " << v;
            if (bits == 8) {
                EXPECT_EQ(out[i], v);
            } else if (bits == 10) {
                // The value shifted up by two with its top two bits below: 128 becomes 512 + 2 =
                // 514, and 255 becomes 1023, so full opacity stays full.
                EXPECT_EQ(out[i], 4 * v + v / 64);
            } else if (bits == 16) {
                EXPECT_EQ(out[i], 257 * v);
            }
        }
        convert_alpha(in16, out, 5, 2, bits);
        // 16-bit alpha is narrowed by dropping low bits, without rounding: 0x1234 becomes 0x12 at
        // 8 bits and stays unchanged at 16.
        for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], in16[i] >> (16 - bits)) << bits;
    }
}

// --- frames -------------------------------------------------------------------------------------------------

// A small frame of ffmpeg's encoder, made once per set of options.
Bytes ffmpeg_frame(const std::string& size, const std::vector<std::string>& codec, const std::string& pix_fmt) {
    // A fatal gtest assertion needs a function returning void, so failures here are recorded and
    // an empty buffer returned. Callers have to check for empty before they index into the frame.
    EXPECT_TRUE(have_tool("ffmpeg"));
    TempDir dir("quorvane-prores-unit");
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + size + ":rate=25,format=" + pix_fmt, "-frames:v", "1",
                                     "-map", "0:v", "-c:v"};
    // The codec list follows "-c:v" directly, so its first element must be the encoder's name and
    // the rest its options.
    argv.insert(argv.end(), codec.begin(), codec.end());
    // The data format writes the bare packet without a container, so byte 0 of the file is the
    // first byte of the frame.
    argv.insert(argv.end(), {"-f", "data", (dir / "f.bin").string()});
    const int rc = run_tool_to_files(argv, {}, dir / "err");
    EXPECT_EQ(rc, 0) << read_text(dir / "err");
    return rc == 0 ? read_bytes(dir / "f.bin") : Bytes{};
}

// Encoded on first use and then shared by the tests of this process, an empty result included.
// Tests that patch it must work on a copy.
const Bytes& progressive_frame() {  // 64x48: rows of one 4-macroblock slice, three rows
    static const Bytes f = ffmpeg_frame("64x48", {"prores_ks", "-profile:v", "3", "-mbs_per_slice", "8"}, "yuv422p10le");
    return f;
}
const Bytes& interlaced_frame() {  // 64x64 in two fields of two rows each
    static const Bytes f = ffmpeg_frame(
        "64x64", {"prores_ks", "-profile:v", "3", "-mbs_per_slice", "8", "-flags", "+ildct", "-top", "0"}, "yuv422p10le");
    return f;
}
const Bytes& alpha_frame() {
    static const Bytes f =
        ffmpeg_frame("48x32", {"prores_ks", "-profile:v", "4", "-alpha_bits", "8"}, "yuva444p10le");
    return f;
}

std::uint32_t be32_at(const Bytes& b, std::size_t p) {
    return (std::uint32_t(b[p]) << 24) | (std::uint32_t(b[p + 1]) << 16) | (std::uint32_t(b[p + 2]) << 8) | b[p + 3];
}
void put16(Bytes& b, std::size_t p, std::uint32_t v) {
    b[p] = std::uint8_t(v >> 8);
    b[p + 1] = std::uint8_t(v);
}
void put32(Bytes& b, std::size_t p, std::uint32_t v) {
    put16(b, p, v >> 16);
    put16(b, p + 2, v & 0xFFFF);
}
// The frame header follows eight bytes of frame size and identifier and starts with its own 16-bit
// size, so a header of 148 bytes puts the first picture at 156.
std::size_t picture_at(const Bytes& f) { return 8 + ((std::size_t(f[8]) << 8) | f[9]); }
// The upper five bits of the picture's first byte are its header size in bytes: 0x40 means 8. The
// slice index follows that header directly.
std::size_t slice_index_at(const Bytes& f, std::size_t pic) { return pic + (f[pic] >> 3); }
// The index has a 16-bit size per slice, with the slice data right behind it. The caller has to
// pass the picture's true slice count, or the result points into the wrong place.
std::size_t first_slice_at(const Bytes& f, std::size_t pic, std::size_t slices) {
    return slice_index_at(f, pic) + 2 * slices;
}

TEST(ProResFrame, BottomFieldFirstFillsTheOddLinesFirst) {
    const Bytes& f = interlaced_frame();
    ASSERT_FALSE(f.empty());
    auto frame = decode_frame_with(f, {});
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->interlace_mode, 2);
    // Requantise the first picture's first slice: the odd lines change, the even lines do not.
    Bytes patched = f;
    const std::size_t pic = picture_at(f);
    // Each field of the 64x64 frame has 32 lines, so two rows of one slice and two index entries.
    const std::size_t s0 = first_slice_at(f, pic, 2);
    patched[s0 + 1] = std::uint8_t(patched[s0 + 1] + 3);
    auto other = decode_frame_with(patched, {});
    ASSERT_TRUE(other) << other.error().message();
    bool odd_changed = false;
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            const bool same = frame->luma[y * 64 + x] == other->luma[y * 64 + x];
            if (y % 2 == 0) {
                ASSERT_TRUE(same) << x << "," << y;
            }
            odd_changed |= !same;
        }
    EXPECT_TRUE(odd_changed);
}

TEST(ProResFrame, PartialWidthHasItsOwnChromaWidth) {
    const Bytes base = ffmpeg_frame("1916x32", {"prores_ks", "-profile:v", "3"}, "yuv422p10le");
    ASSERT_FALSE(base.empty());
    auto narrow = decode_frame_with(base, {});
    ASSERT_TRUE(narrow) << narrow.error().message();
    Bytes wide = base;
    // Bytes 16 and 17 hold the width. 1916 and 1917 both round up to 120 macroblocks, so the
    // slices stay valid, while the chroma width goes from 958 to 959.
    put16(wide, 16, 1917);  // still 120 macroblocks
    auto frame = decode_frame_with(wide, {});
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->chroma_width(), 959u);
    ASSERT_EQ(frame->luma.size(), 1917u * 32);
    ASSERT_EQ(frame->cb.size(), 959u * 32);
    for (std::uint32_t y = 0; y < 32; ++y) {
        // The two frames have different strides, so lines are matched by their own widths. The
        // extra last column has no counterpart in the narrow frame and is left out.
        for (std::uint32_t x = 0; x < 1916; ++x) ASSERT_EQ(frame->luma[y * 1917 + x], narrow->luma[y * 1916 + x]);
        for (std::uint32_t x = 0; x < 958; ++x) ASSERT_EQ(frame->cr[y * 959 + x], narrow->cr[y * 958 + x]);
    }
}

TEST(ProResFrame, DepthRequests) {
    const Bytes& f = progressive_frame();
    ASSERT_FALSE(f.empty());
    // Values on both sides of the range 8 to 16. Zero is refused too: the default depth is chosen
    // by leaving the option out, not by passing 0.
    for (const std::uint8_t bad : {0, 7, 17, 255}) {
        auto r = decode_frame_with(f, DecodeOptions{bad});
        ASSERT_FALSE(r) << int(bad);
        EXPECT_EQ(r.error().message(), "unsupported ProRes feature: output bit depth");
    }
    auto deep = decode_frame_with(f, DecodeOptions{16});
    auto ten = decode_frame_with(f, {});
    ASSERT_TRUE(deep && ten);
    EXPECT_EQ(deep->bit_depth, 16);
    EXPECT_EQ(ten->bit_depth, 10);
    // 16 bits is 64 times the 10-bit scale, and truncation accounts for less than one step. This
    // holds just for samples away from the limits: the highest 16-bit sample is 65531 / 64, about
    // 1023.9, against 1019 at 10 bits.
    for (std::size_t i = 0; i < ten->luma.size(); ++i) ASSERT_NEAR(deep->luma[i] / 64.0, ten->luma[i], 1.0) << i;
    const Bytes& a = alpha_frame();
    ASSERT_FALSE(a.empty());
    auto twelve = decode_frame_with(a, {});
    ASSERT_TRUE(twelve) << twelve.error().message();
    EXPECT_EQ(twelve->bit_depth, 12);
    EXPECT_TRUE(twelve->alpha.has_value());
}

TEST(ProResFrame, StoredSliceCountZeroIsAccepted) {
    const Bytes& f = progressive_frame();
    ASSERT_FALSE(f.empty());
    Bytes zero = f;
    const std::size_t pic = picture_at(f);
    // A stored count of zero makes the decoder rely on the count from the frame's geometry. A
    // wrong count that is not zero is refused, as the wrong_slice_count patch shows.
    put16(zero, pic + 5, 0);
    auto a = decode_frame_with(f, {});
    auto b = decode_frame_with(zero, {});
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->luma, b->luma);
    EXPECT_EQ(a->cr, b->cr);
}

struct Patch {
    const char* name;
    // A function and not the bytes, so that the encoder runs inside a test and not while the
    // static table is being initialised.
    const Bytes& (*frame)();
    void (*apply)(Bytes&);
    const char* message;
};

// gtest finds this through the argument's namespace and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const Patch& p, std::ostream* os) { *os << p.name; }

class ProResBadFrame : public ::testing::TestWithParam<Patch> {};

TEST_P(ProResBadFrame, GivesItsError) {
    const Patch& p = GetParam();
    Bytes f = p.frame();
    ASSERT_FALSE(f.empty());
    // The unpatched frame must decode first, so that the error below can be put down to the patch.
    ASSERT_TRUE(decode_frame_with(f, {}));
    p.apply(f);
    auto r = decode_frame_with(f, {});
    ASSERT_FALSE(r) << p.name;
    EXPECT_EQ(r.error().message(), p.message);
}

const Patch kPatches[] = {
    {"picture_header_below_8", progressive_frame, [](Bytes& f) { f[picture_at(f)] = 7 << 3; },
     "invalid ProRes data: bad picture header size"},
    {"picture_header_beyond_frame", progressive_frame,
     [](Bytes& f) {
         const std::size_t pic = picture_at(f);
         f.resize(pic + 10);
         // The stored frame size has to follow the cut, or the mismatch would be reported before
         // the picture header is looked at. Ten bytes are left for a header that claims 31.
         put32(f, 0, std::uint32_t(f.size()));
         f[pic] = 31 << 3;
     },
     "invalid ProRes data: bad picture header size"},
    {"fewer_than_8_bytes_for_a_picture", progressive_frame,
     [](Bytes& f) {
         f.resize(picture_at(f) + 7);
         put32(f, 0, std::uint32_t(f.size()));
     },
     "truncated ProRes data"},
    {"picture_beyond_frame", progressive_frame,
     [](Bytes& f) { put32(f, picture_at(f) + 1, be32_at(f, picture_at(f) + 1) + 1); }, "truncated ProRes data"},
    {"wrong_slice_count", progressive_frame, [](Bytes& f) { put16(f, picture_at(f) + 5, 4); },
     "invalid ProRes data: slice count does not match frame geometry"},
    {"slice_of_5_bytes", progressive_frame, [](Bytes& f) { put16(f, slice_index_at(f, picture_at(f)) + 2, 5); },
     "truncated ProRes data"},
    {"slice_beyond_picture", progressive_frame,
     [](Bytes& f) { put16(f, slice_index_at(f, picture_at(f)) + 4, 0xFFFF); }, "truncated ProRes data"},
    {"slice_index_beyond_picture", progressive_frame,
     [](Bytes& f) {
         // The picture claims to end inside its own slice index.
         put32(f, picture_at(f) + 1, std::uint32_t(slice_index_at(f, picture_at(f)) - picture_at(f) + 2));
     },
     "truncated ProRes data"},
    {"coded_sizes_beyond_slice", progressive_frame,
     [](Bytes& f) { put16(f, first_slice_at(f, picture_at(f), 3) + 2, 0xFFFF); }, "corrupt slice 0 in picture 0"},
    {"short_slice_header", progressive_frame,
     [](Bytes& f) {
         const std::size_t s = first_slice_at(f, picture_at(f), 3);
         // Replaces the header size in the upper five bits and keeps the lower three as they were.
         f[s] = std::uint8_t((5 << 3) | (f[s] & 7));
     },
     "corrupt slice 0 in picture 0"},
    {"slice_header_beyond_slice", progressive_frame,
     [](Bytes& f) {
         const std::size_t pic = picture_at(f);
         const std::size_t idx = slice_index_at(f, pic);
         // The index entries of slices 0 and 1 lead to slice 2. The patch changes the entry of
         // slice 2 alone, so this position stays right, and a 31-byte header then faces a 30-byte
         // slice.
         const std::size_t s2 = first_slice_at(f, pic, 3) + ((std::size_t(f[idx]) << 8) | f[idx + 1]) +
                                ((std::size_t(f[idx + 2]) << 8) | f[idx + 3]);
         f[s2] = 31 << 3;
         // Slice 2 keeps its size only when that is below the header it claims.
         put16(f, idx + 4, 30);
     },
     "corrupt slice 2 in picture 0"},
    {"alpha_slice_header_below_8", alpha_frame,
     [](Bytes& f) {
         const std::size_t pic = picture_at(f);
         const std::size_t s = first_slice_at(f, pic, 4);  // 3 macroblocks: slices of 2 and 1, two rows
         // Six bytes are too few for a slice header once the frame carries alpha.
         f[s] = std::uint8_t((6 << 3) | (f[s] & 7));
     },
     "corrupt slice 0 in picture 0"},
    {"damage_in_second_field", interlaced_frame,
     [](Bytes& f) {
         // The second field's picture starts where the first ends, found from the 32-bit picture
         // size one byte into its header. Slices are numbered from 0 again in each picture, as the
         // message shows.
         const std::size_t second = picture_at(f) + be32_at(f, picture_at(f) + 1);
         put16(f, first_slice_at(f, second, 2) + 2, 0xFFFF);
     },
     "corrupt slice 0 in picture 1"},
    {"side_above_16384", progressive_frame, [](Bytes& f) { put16(f, 16, 16385); },
     "unsupported ProRes feature: frame size"},
    {"huge_frame", progressive_frame,
     [](Bytes& f) {
         // Both sides at the largest value the fields can hold. Their product, 4,294,836,225,
         // barely fits in 32 bits, so a size in bytes would not.
         put16(f, 16, 65535);
         put16(f, 18, 65535);
     },
     "unsupported ProRes feature: frame size"},
    {"frame_header_error_unchanged", progressive_frame, [](Bytes& f) { f[4] = 'x'; },
     "invalid ProRes data: missing 'icpf' frame identifier"},
};

// The patch names become part of the test names, so they have to be unique and made of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Patches, ProResBadFrame, ::testing::ValuesIn(kPatches),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProResFrame, FailuresLeaveTheFrameAsPromised) {
    const Bytes& f = progressive_frame();
    const Bytes& a = alpha_frame();
    ASSERT_FALSE(f.empty());
    ASSERT_FALSE(a.empty());
    Frame frame;
    // Starts from a 48x32 frame with alpha, so that a size or alpha plane taken over from the
    // 64x48 frame by a failed call would show.
    ASSERT_TRUE(decode_frame_into(a, {}, frame));
    const Frame before = frame;
    // Refused before any plane is touched: unchanged.
    Bytes header_fault = f;
    put16(header_fault, picture_at(f) + 5, 4);
    ASSERT_FALSE(decode_frame_into(header_fault, {}, frame));
    EXPECT_EQ(frame.luma, before.luma);
    EXPECT_EQ(frame.alpha, before.alpha);
    EXPECT_EQ(frame.width, before.width);
    // Failed inside a slice: empty planes, no alpha, the old description kept.
    Bytes slice_fault = f;
    put16(slice_fault, first_slice_at(f, picture_at(f), 3) + 2, 0xFFFF);
    ASSERT_FALSE(decode_frame_into(slice_fault, {}, frame));
    EXPECT_TRUE(frame.luma.empty() && frame.cb.empty() && frame.cr.empty());
    EXPECT_FALSE(frame.alpha.has_value());
    // A frame without alpha drops an old alpha plane.
    ASSERT_TRUE(decode_frame_into(a, {}, frame));
    ASSERT_TRUE(decode_frame_into(f, {}, frame));
    EXPECT_FALSE(frame.alpha.has_value());
    EXPECT_EQ(frame.width, 64u);
}

TEST(ProResFrame, AllocationFailureIsAnError) {
    const Bytes base = ffmpeg_frame("1920x64", {"prores_ks", "-profile:v", "0"}, "yuv422p10le");
    ASSERT_FALSE(base.empty());
    // Set up after the encoded frame is in memory, so that it affects the decode and not the
    // reading of the file. The luma plane needs 1920 * 64 * 2 = 245,760 bytes, well above this
    // limit.
    quorvane::test::RefuseAllocationsFrom refuse(100000);
    auto r = decode_frame_with(base, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsupported ProRes feature: frame size");
}

TEST(ProResFrame, NoAllocationPerSliceAndPlanesReused) {
    // One slice per macroblock (240 slices) against one slice per 8 (30): the same count of allocations.
    const Bytes many = ffmpeg_frame("320x192", {"prores_ks", "-profile:v", "3", "-mbs_per_slice", "1"}, "yuv422p10le");
    const Bytes few = ffmpeg_frame("320x192", {"prores_ks", "-profile:v", "3", "-mbs_per_slice", "8"}, "yuv422p10le");
    ASSERT_FALSE(many.empty());
    ASSERT_FALSE(few.empty());
    Frame frame;
    // This first decode sizes the buffers and is not counted. Both inputs have the same
    // dimensions, so the planes can be kept from here on.
    ASSERT_TRUE(decode_frame_into(many, {}, frame));
    const auto* luma = frame.luma.data();
    const auto* cr = frame.cr.data();
    std::size_t counts[2];
    for (int i = 0; i < 2; ++i) {
        const std::size_t before = quorvane::test::allocations_on_this_thread();
        ASSERT_TRUE(decode_frame_into(i == 0 ? many : few, {}, frame));
        counts[i] = quorvane::test::allocations_on_this_thread() - before;
    }
    // Rows of 20 single-macroblock slices and rows of 8, 8 and 4 must cost the same, so an
    // allocation made per slice would show as a difference.
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_LE(counts[0], 8u);
    // An unchanged data pointer shows that the plane's storage was written again and not replaced.
    EXPECT_EQ(frame.luma.data(), luma);
    EXPECT_EQ(frame.cr.data(), cr);
}

}  // namespace
