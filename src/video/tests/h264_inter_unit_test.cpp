// Inter prediction pieces on their own: the interpolation and weighting arithmetic on hand-made
// windows, the slice's implicit and temporal-direct tables, colocated motion, and reference
// windows far outside the picture or in a reference of another size.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "video/h264/inter.h"
#include "video/h264/picstate.h"
#include "video/h264/picture.h"
#include "video/h264/slicedec.h"
#include "video/h264/transform.h"

namespace {

using namespace quorvane::video::h264;

TEST(H264InterArithmetic, LumaPositionsOnHandMadeWindows) {
    // Flat windows give the flat value at every position.
    for (std::uint8_t v : {std::uint8_t{0}, std::uint8_t{77}, std::uint8_t{255}}) {
        std::array<std::uint8_t, 24 * 21> win;
        win.fill(v);
        for (unsigned pos = 0; pos < 16; ++pos) {
            std::array<std::uint8_t, 256> out{};
            inter::mc_luma_win(win, 24, pos % 4, pos / 4, 16, 16, out, 16);
            for (std::uint8_t s : out) ASSERT_EQ(s, v) << "position " << pos;
        }
    }
    // One bright sample at G of block sample (0, 0): the intermediates around it are negative and
    // clip to 0, and j comes from unrounded intermediates (20 * 20 * 255 / 1024 rounds to 100;
    // rounding b first would give 20 * 159 * 20 / 1024 = 62).
    std::array<std::uint8_t, 24 * 21> win{};
    win[2 * 24 + 2] = 255;
    auto at00 = [&](unsigned xf, unsigned yf) {
        std::array<std::uint8_t, 16> out{};
        inter::mc_luma_win(win, 24, xf, yf, 4, 4, out, 4);
        return out;
    };
    EXPECT_EQ(at00(0, 0)[0], 255);
    EXPECT_EQ(at00(2, 0)[0], 159);           // b = (20 * 255 + 16) >> 5
    EXPECT_EQ(at00(1, 0)[0], 207);           // (G + b + 1) >> 1
    EXPECT_EQ(at00(3, 0)[0], 80);            // (H + b + 1) >> 1 with H = 0
    EXPECT_EQ(at00(2, 0)[1], 0);             // b1 = -5 * 255 clips to 0
    EXPECT_EQ(at00(2, 2)[0], 100);           // j
    EXPECT_EQ(at00(2, 1)[0], (159 + 100 + 1) >> 1);
    EXPECT_EQ(at00(1, 1)[0], 159);           // e = (b + h + 1) >> 1, both 159
    // Integer positions copy the window's interior byte for byte.
    std::array<std::uint8_t, 24 * 21> ramp;
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i * 7);
    std::array<std::uint8_t, 16 * 16> copy{};
    inter::mc_luma_win(ramp, 24, 0, 0, 16, 16, copy, 16);
    for (unsigned y = 0; y < 16; ++y)
        for (unsigned x = 0; x < 16; ++x) ASSERT_EQ(copy[16 * y + x], ramp[24 * (y + 2) + x + 2]);
}

TEST(H264InterArithmetic, ChromaBilinear) {
    std::array<std::uint8_t, 16 * 9> win{};
    win[0] = 64;   // A
    win[1] = 128;  // B
    win[16] = 0;   // C
    win[17] = 255; // D
    std::array<std::uint8_t, 4> out{};
    inter::mc_chroma_win(win, 16, 3, 5, 1, 1, out, 4);
    EXPECT_EQ(out[0], ((5 * 3 * 64) + (3 * 3 * 128) + (5 * 5 * 0) + (3 * 5 * 255) + 32) >> 6);
    inter::mc_chroma_win(win, 16, 0, 0, 2, 1, out, 4);
    EXPECT_EQ(out[0], 64);
    EXPECT_EQ(out[1], 128);
}

TEST(H264InterArithmetic, WeightedStoreRows) {
    struct Case {
        const char* what;
        bool l0, l1;
        inter::SampleWeights w;
        std::uint8_t p0, p1;
        int expected;  // -1: nothing written
    };
    const Case cases[] = {
        {"no prediction", false, false, {true, 5, 1, 1, 0, 0}, 10, 11, -1},
        {"average rounds up", true, true, {}, 10, 11, 11},
        {"list 1 copy", false, true, {}, 10, 11, 11},
        {"logWD 0 has no rounding term", true, false, {true, 0, 3, 0, -1, 0}, 10, 0, 29},
        {"unit weight is identity", true, false, {true, 6, 64, 0, 0, 0}, 123, 0, 123},
        {"single list rounds", true, false, {true, 2, 3, 0, 0, 0}, 3, 0, (9 + 2) >> 2},
        {"negative offset clips to 0", true, false, {true, 1, 2, 0, -100, 0}, 50, 0, 0},
        {"large weight clips to 255", false, true, {true, 1, 0, 127, 0, 10}, 0, 200, 255},
        {"equal implicit weights are the average", true, true, {true, 5, 32, 32, 0, 0}, 10, 11, 11},
        {"bi offsets round half up", true, true, {true, 1, 2, 2, 1, 2}, 10, 20, ((20 + 40 + 2) >> 2) + 2},
        // Shift counts are taken modulo 32: logWD 33 shifts like 1.
        {"logWD 33 shifts by 1", true, false, {true, 33, 2, 0, 0, 0}, 9, 0, (18 + 1) >> 1},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 16> p0{}, p1{};
        p0.fill(c.p0);
        p1.fill(c.p1);
        std::array<std::uint8_t, 16> dst;
        dst.fill(7);
        inter::weighted_store(dst, 4, c.l0 ? std::span<const std::uint8_t>(p0) : std::span<const std::uint8_t>{},
                              c.l1 ? std::span<const std::uint8_t>(p1) : std::span<const std::uint8_t>{}, 4, 4, 4, c.w);
        for (std::uint8_t s : dst) ASSERT_EQ(int{s}, c.expected < 0 ? 7 : c.expected) << c.what;
    }
}

// A slice decoder over a one-row picture with the given lists.
struct SliceFixture {
    Sps sps;
    Pps pps;
    SliceHeader header;
    RefLists lists;
    transform::LevelScale scale{ScalingMatrices::flat()};
    std::unique_ptr<PicState> pic;
    std::unique_ptr<SliceDecoder> dec;

    SliceFixture(std::uint8_t slice_type, std::int32_t poc, std::uint32_t mb_width = 1) {
        header.slice_type = slice_type;
        sps.direct_8x8_inference_flag = true;
        pic = std::make_unique<PicState>(Frame::create(mb_width, 1, 99, poc));
    }
    SliceDecoder& make() {
        dec = std::make_unique<SliceDecoder>(header, pps, sps, *pic, lists, scale);
        return *dec;
    }
};

RefPic ref(std::uint32_t id, std::int32_t poc, bool long_term = false, std::uint32_t mb_width = 1) {
    return RefPic{Frame::create(mb_width, 1, id, poc), long_term};
}

TEST(H264InterSliceTables, ImplicitWeightsAtTheLimits) {
    struct Case {
        std::int32_t poc, poc0, poc1;
        bool long_term;
        std::array<std::int32_t, 2> expected;
    };
    const Case cases[] = {
        {4, 0, 8, false, {32, 32}},    // halfway: DistScaleFactor 128, s = 32
        {2, 0, 8, false, {48, 16}},
        {2, 0, 1, false, {-64, 128}},  // DistScaleFactor 512: s = 128, the largest kept
        {3, 0, 1, false, {32, 32}},    // s = 192: beyond
        {-1, 0, 1, false, {128, -64}}, // DistScaleFactor -256: s = -64, the smallest kept
        {-2, 0, 1, false, {32, 32}},   // s = -128: beyond
        {4, 8, 8, false, {32, 32}},    // equal order counts
        {4, 0, 8, true, {32, 32}},     // a long-term entry
    };
    for (const Case& c : cases) {
        SliceFixture f(kSliceB, c.poc);
        f.pps.weighted_bipred_idc = 2;
        f.lists[0] = {ref(1, c.poc0, c.long_term)};
        f.lists[1] = {ref(2, c.poc1)};
        const SliceDecoder& d = f.make();
        ASSERT_EQ(d.weights().weight_mode, 2);
        ASSERT_EQ(d.weights().implicit.size(), 1u);
        EXPECT_EQ(d.weights().implicit[0], c.expected) << c.poc << " " << c.poc0 << " " << c.poc1;
    }
}

// Temporal direct from a colocated macroblock with vector (8, -4) referring to list 0 entry 0.
TEST(H264InterDirect, TemporalFromColocatedMotion) {
    struct Case {
        const char* what;
        std::int32_t poc0;
        bool long_term;
        std::uint32_t col_width;  // macroblocks of the colocated frame
        bool col_intra;
        std::array<std::int16_t, 4> expected;  // L0 x, y, L1 x, y
    };
    const Case cases[] = {
        {"scaled", 0, false, 1, false, {4, -2, -4, 2}},
        {"long-term list 0 picture", 0, true, 1, false, {8, -4, 0, 0}},
        {"list 0 picture at the colocated order count", 8, false, 1, false, {8, -4, 0, 0}},
        {"colocated frame of another width", 0, false, 2, false, {0, 0, 0, 0}},
        {"intra colocated macroblock", 0, false, 1, true, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SliceFixture f(kSliceB, 4);
        f.header.direct_spatial_mv_pred_flag = false;
        f.lists[0] = {ref(3, c.poc0, c.long_term)};
        auto col = Frame::create(c.col_width, 1, 4, 8);
        std::vector<MbState> states(c.col_width);
        for (MbState& m : states) {
            m.slice = 0;
            m.kind = c.col_intra ? kMbIntra16x16 : kMbInter;
            if (!c.col_intra) {
                m.ref_idx[0] = {0, 0, 0, 0};
                m.mv[0].fill(pack_mv(8, -4));
            }
        }
        const Planes planes = Planes::create(16 * c.col_width, 16);
        const RefIdMap to_three{nullptr, [](const void*, const MbState&, int, int) { return 3; }};
        col->publish(0, Frame::make_row(planes, 0, states, to_three));
        f.lists[1] = {RefPic{col, false}};
        SliceDecoder& d = f.make();
        d.start_mb(0);
        d.mb_type().kind = kMbBDirect16x16;
        d.derive_direct(15);
        const MbState& m = d.mb();
        const std::array<std::int16_t, 4> got{mv_x(m.mv[0][5]), mv_y(m.mv[0][5]), mv_x(m.mv[1][5]), mv_y(m.mv[1][5])};
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_EQ(m.ref_idx[0][1], 0) << c.what;
        EXPECT_EQ(m.ref_idx[1][1], 0) << c.what;
        EXPECT_EQ(m.direct_mask, 15) << c.what;
    }
}

TEST(H264InterDirect, SpatialWithoutNeighboursUsesIndexZeroAndNoMotion) {
    SliceFixture f(kSliceB, 4);
    f.header.direct_spatial_mv_pred_flag = true;
    f.lists[0] = {ref(3, 0)};
    f.lists[1] = {ref(4, 8)};
    SliceDecoder& d = f.make();
    d.start_mb(0);
    d.mb_type().kind = kMbBDirect16x16;
    d.derive_direct(15);
    for (unsigned l = 0; l < 2; ++l) {
        EXPECT_EQ(d.mb().ref_idx[l], (std::array<std::int8_t, 4>{0, 0, 0, 0}));
        for (std::uint32_t v : d.mb().mv[l]) EXPECT_EQ(v, 0u);
    }
}

// A reference frame of known content: luma sample (x, y) = (3x + 5y) mod 256, chroma likewise.
std::shared_ptr<Frame> ramp_frame(std::uint32_t mbw, std::uint32_t mbh) {
    auto f = Frame::create(mbw, mbh, 1, 0);
    Planes p = Planes::create(16 * mbw, 16 * mbh);
    for (std::uint32_t y = 0; y < p.height; ++y)
        for (std::uint32_t x = 0; x < p.width; ++x) p.y[y * p.width + x] = static_cast<std::uint8_t>((3 * x + 5 * y) % 256);
    for (std::uint32_t y = 0; y < p.height / 2; ++y)
        for (std::uint32_t x = 0; x < p.chroma_width; ++x) {
            p.cb[y * p.chroma_width + x] = static_cast<std::uint8_t>((7 * x + y) % 256);
            p.cr[y * p.chroma_width + x] = static_cast<std::uint8_t>((x + 9 * y) % 256);
        }
    const std::vector<MbState> states(std::size_t{mbw} * mbh);
    for (std::uint32_t r = 0; r < mbh; ++r) f->publish(r, Frame::make_row(p, r, states, RefIdMap::none()));
    return f;
}

TEST(H264InterPredictBlock, FarVectorsReadTheReplicatedEdge) {
    const auto frame = ramp_frame(2, 2);  // 32 x 32
    const int w = 32, h = 32;
    struct Case {
        std::int16_t mvx, mvy;
        int luma_x, luma_y;  // the reference sample every predicted sample equals (-1: that axis varies)
    };
    const Case cases[] = {
        {-8000, 0, 0, -1}, {8000, 0, w - 1, -1}, {0, -8000, -1, 0}, {0, 8000, -1, h - 1},
        {-32768, -32768, 0, 0}, {32767, 32767, w - 1, h - 1},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 256> y{};
        std::array<std::uint8_t, 64> cb{}, cr{};
        slicedec::predict_block(*frame, pack_mv(c.mvx, c.mvy), 8, 8, 16, 16, y, 16, cb, cr, 8);
        for (unsigned j = 0; j < 16; ++j)
            for (unsigned i = 0; i < 16; ++i) {
                // Whole-sample vectors: the block's own column or row where that axis stays inside.
                const int rx = c.luma_x >= 0 ? c.luma_x : 8 + static_cast<int>(i) + c.mvx / 4;
                const int ry = c.luma_y >= 0 ? c.luma_y : 8 + static_cast<int>(j) + c.mvy / 4;
                if (c.luma_x < 0 || c.luma_y < 0) {
                    if (c.mvx % 4 != 0 || c.mvy % 4 != 0) continue;
                }
                ASSERT_EQ(y[16 * j + i], (3 * rx + 5 * ry) % 256) << c.mvx << "," << c.mvy << " at " << i << "," << j;
            }
    }
}

TEST(H264InterPredictBlock, ASmallerReferenceIsClampedToItsOwnSize) {
    // The current picture is larger than the 16x16 reference: a block at (48, 32) reads the
    // reference's last row and column only.
    const auto frame = ramp_frame(1, 1);
    std::array<std::uint8_t, 256> y{};
    std::array<std::uint8_t, 64> cb{}, cr{};
    slicedec::predict_block(*frame, pack_mv(0, 0), 48, 32, 16, 16, y, 16, cb, cr, 8);
    for (std::uint8_t s : y) ASSERT_EQ(s, (3 * 15 + 5 * 15) % 256);
    for (std::uint8_t s : cb) ASSERT_EQ(s, (7 * 7 + 7) % 256);
    for (std::uint8_t s : cr) ASSERT_EQ(s, (7 + 9 * 7) % 256);
}

}  // namespace
