// Intra prediction, mode derivation, the loop filter and row publishing on small hand-set
// pictures: neighbour availability, modes across 4x4 and 8x8 neighbours, boundary strengths,
// filter thresholds and the order in which rows are filtered and published.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "video/h264/deblock.h"
#include "video/h264/intra.h"
#include "video/h264/picstate.h"
#include "video/h264/slicedec.h"
#include "video/h264/tables.h"

namespace {

using namespace quorvane::video::h264;

// A picture of w x h macroblocks with one slice decoder on it (slice index 0).
struct Fixture {
    Fixture(std::uint32_t w, std::uint32_t h, bool constrained = false)
        : pic(Frame::create(w, h, 1, 0)), scale(ScalingMatrices::flat()) {
        // The flag is set before the decoder is built, so the decoder sees the final parameter set
        // whichever way it takes it in.
        pps.constrained_intra_pred_flag = constrained;
        dec = std::make_unique<SliceDecoder>(header, pps, sps, pic, lists, scale);
    }
    // Replaces the whole entry with a fresh one before marking it as decoded in slice 0, so modes
    // or a QP stored earlier are lost. Change further fields through the returned reference, after
    // this call. Entries that were never set stand for macroblocks not decoded yet.
    MbState& set(std::uint32_t addr, std::uint8_t kind) {
        MbState& m = pic.mbs[addr];
        m = MbState{};
        m.slice = 0;
        m.kind = kind;
        return m;
    }
    SliceHeader header;
    Pps pps;
    Sps sps;
    PicState pic;
    RefLists lists;
    transform::LevelScale scale;
    // Declared last, so it is destroyed first, while the picture, headers and lists it was built
    // from still exist. It works on the live `pic`: tests change `pic.mbs` after construction and
    // the decoder sees the change.
    std::unique_ptr<SliceDecoder> dec;
};

TEST(H264Intra, TopRightAvailabilityOfTheFourByFourBlocks) {
    for (bool top_right_decoded : {true, false}) {
        Fixture f(3, 2);
        // Macroblock 4 sits at (1, 1) in this 3 x 2 picture, so its neighbours are 3 on the left,
        // 0 at the top left, 1 above and 2 at the top right. Only 2 varies between the two passes.
        for (std::uint32_t a : {0u, 1u, 3u}) f.set(a, kMbIntra4x4);
        if (top_right_decoded) f.set(2, kMbIntra4x4);
        f.dec->start_mb(4);
        EXPECT_TRUE(f.dec->luma_avail4(1, 0).top_right);  // from the top macroblock
        EXPECT_EQ(f.dec->luma_avail4(3, 0).top_right, top_right_decoded);  // from the top-right macroblock
        // The top right of block (3, 1) lies in macroblock 5, to the right, which comes later in
        // decoding order. The answer is therefore the same whether or not macroblock 2 is there.
        EXPECT_FALSE(f.dec->luma_avail4(3, 1).top_right);
        EXPECT_TRUE(f.dec->luma_avail4(0, 1).top_right);   // block (1, 0) is decoded before (0, 1)
        EXPECT_FALSE(f.dec->luma_avail4(1, 1).top_right);  // block (2, 0) comes after (1, 1)
        EXPECT_TRUE(f.dec->luma_avail4(2, 2).top_right);
        EXPECT_TRUE(f.dec->luma_avail4(1, 2).top_right);   // block (2, 1) is decoded before (1, 2)
        EXPECT_FALSE(f.dec->luma_avail4(1, 3).top_right);  // block (2, 2) comes after (1, 3)
    }
    // A missing top-right repeats the last top sample.
    std::array<std::uint8_t, 16 * 8> plane{};
    for (std::size_t x = 0; x < 16; ++x) plane[x] = static_cast<std::uint8_t>(10 + x);
    // The block is at x = 4, y = 1, so its top row is samples 4 to 7 of row 0, with values 14 to
    // 17. The plane does hold 18 to 21 further right, but the last flag marks them unavailable, so
    // 17 fills the other four places.
    const auto e = intra::load_edge(plane.data(), 16, 4, 1, 4, {true, true, true, false});
    EXPECT_EQ((std::array<std::int32_t, 8>{e.top[0], e.top[1], e.top[2], e.top[3], e.top[4], e.top[5], e.top[6], e.top[7]}),
              (std::array<std::int32_t, 8>{14, 15, 16, 17, 17, 17, 17, 17}));
}

TEST(H264Intra, ModesFromFourByFourAndEightByEightNeighbours) {
    Fixture f(2, 2);
    MbState& top = f.set(1, kMbIntra4x4);
    const std::uint8_t top_bottom_row[4] = {8, 1, 6, 0};
    // Modes are stored in raster order, four per row, so entries 12 to 15 are the bottom row that
    // touches macroblock 3 below.
    for (int x = 0; x < 4; ++x) top.intra_modes[static_cast<std::size_t>(12 + x)] = top_bottom_row[x];
    MbState& left = f.set(2, kMbIntra8x8);
    // Quadrant 1 of the left macroblock gets mode 5 and quadrant 3 gets mode 7. These are the two
    // that touch macroblock 3.
    for (std::size_t i : {2u, 3u, 6u, 7u}) left.intra_modes[i] = 5;
    for (std::size_t i : {10u, 11u, 14u, 15u}) left.intra_modes[i] = 7;
    f.dec->start_mb(3);
    f.dec->mb().kind = kMbIntra4x4;
    // The value 255 stands for "use the predicted mode", so the result shows the prediction alone.
    f.dec->intra_syntax().fill(255);
    f.dec->derive_intra_modes(false);
    // Each block takes the smaller of its left and top modes. Row 0 gives min(5, 8) = 5, min(5, 1)
    // = 1, min(1, 6) = 1 and min(1, 0) = 0. In row 2 the left neighbour offers 7, but the 5 from
    // the row above wins.
    const std::array<std::uint8_t, 16> expected{5, 1, 1, 0, 5, 1, 1, 0, 5, 1, 1, 0, 5, 1, 1, 0};
    EXPECT_EQ(f.dec->mb().intra_modes, expected);

    // An Intra 8x8 macroblock predicts from the same neighbours and fills its quadrants.
    f.dec->start_mb(3);
    f.dec->mb().kind = kMbIntra8x8;
    f.dec->intra_syntax().fill(255);
    f.dec->intra_syntax()[1] = 0;  // quadrant 1: remaining mode 0 below the predicted 1
    f.dec->derive_intra_modes(true);
    // Quadrant 0 is min(5, 8) = 5, which shows that the 4x4 neighbour above offers its column 0
    // mode and not the 1 in column 1. Quadrant 2 is min(7, 5) = 5, and quadrant 3 takes the 0 from
    // quadrant 1 above it.
    const std::array<std::uint8_t, 16> expected8{5, 5, 0, 0, 5, 5, 0, 0, 5, 5, 0, 0, 5, 5, 0, 0};
    EXPECT_EQ(f.dec->mb().intra_modes, expected8);
}

TEST(H264Intra, PredictedModeRules) {
    struct Case {
        const char* what;
        bool constrained;
        std::uint8_t left_kind;  // kMbNone: left macroblock not decoded
        std::uint8_t top_kind;
        // Remaining mode for block (0, 0), or 255 to take the prediction. A remaining mode below
        // the prediction is used as it is, and one equal or above is raised by 1, since the
        // predicted mode itself never needs to be sent that way.
        std::uint8_t syntax;
        std::uint8_t expected;  // mode of block (0, 0)
    };
    const std::vector<Case> cases = {
        {"no neighbours: predicted 2, remaining 1 stays", false, kMbNone, kMbNone, 1, 1},
        {"no neighbours: remaining 2 becomes 3", false, kMbNone, kMbNone, 2, 3},
        {"I_PCM and Intra 16x16 neighbours offer 2", false, kMbIPcm, kMbIntra16x16, 255, 2},
        {"inter left, unconstrained: offers 2, min with top 0", false, kMbInter, kMbIntra4x4, 255, 0},
        {"inter left, constrained: unavailable, predicted 2", true, kMbInter, kMbIntra4x4, 255, 2},
    };
    for (const Case& c : cases) {
        Fixture f(2, 2, c.constrained);
        // Stored modes are all 0, so an expected 2 cannot come from them: it has to come from the
        // rule for the neighbour's kind or for a missing neighbour. In the constrained case the
        // top would offer 0, yet the unavailable left forces 2.
        if (c.top_kind != kMbNone) f.set(1, c.top_kind).intra_modes.fill(0);
        if (c.left_kind != kMbNone) f.set(2, c.left_kind).intra_modes.fill(0);
        f.dec->start_mb(3);
        f.dec->mb().kind = kMbIntra4x4;
        f.dec->intra_syntax().fill(255);
        f.dec->intra_syntax()[0] = c.syntax;
        f.dec->derive_intra_modes(false);
        EXPECT_EQ(f.dec->mb().intra_modes[0], c.expected) << c.what;
    }
}

TEST(H264Intra, MissingNeighboursReadAsTheirDefaults) {
    std::array<std::uint8_t, 32 * 32> plane;
    plane.fill(77);
    // Intra 8x8 with only the corner: the corner stays unfiltered, every other edge sample is 128.
    const intra::IntraAvail corner_only{false, false, true, false};
    // The filter needs the same availability flags as the load, because the 128 written for
    // missing samples looks like real data by then.
    const auto e = intra::filter_edge8(intra::load_edge(plane.data(), 32, 8, 8, 8, corner_only), corner_only);
    EXPECT_EQ(e.top_left, 77);
    EXPECT_EQ(e.top[0], 128);
    EXPECT_EQ(e.left[7], 128);
    // DC without neighbours is 128; vertical 16x16 without a top row reads zeros.
    intra::pred_nxn(2, intra::EdgeSamples{}, 4, {}, plane.data(), 32);
    EXPECT_EQ(plane[0], 128);
    // Mode 0 is vertical here, while for the chroma call below mode 0 is DC. The block spans
    // samples 8 to 23 both ways, so the two checks read its first and last corner, which held 77
    // before.
    intra::pred16x16(plane.data(), 32, 8, 8, 0, {});
    EXPECT_EQ(plane[8 * 32 + 8], 0);
    EXPECT_EQ(plane[23 * 32 + 23], 0);
    intra::pred_chroma(plane.data(), 32, 8, 8, 0, {});
    EXPECT_EQ(plane[15 * 32 + 15], 128);
}

// Two macroblocks side by side with a luma step of `step` at x = 16 and a chroma step at x = 8.
struct EdgePicture {
    // A 2 x 1 picture has a 32 x 16 luma plane and 16 x 8 chroma planes, so the macroblock
    // boundary falls at x = 16 and x = 8. Columns are constant from top to bottom, so horizontal
    // edges have no step to smooth.
    explicit EdgePicture(int step) : pic(Frame::create(2, 1, 1, 0)) {
        for (std::size_t y = 0; y < 16; ++y)
            for (std::size_t x = 0; x < 32; ++x) pic.planes.y[y * 32 + x] = static_cast<std::uint8_t>(x < 16 ? 100 : 100 + step);
        for (std::size_t y = 0; y < 8; ++y)
            for (std::size_t x = 0; x < 16; ++x) {
                pic.planes.cb[y * 16 + x] = static_cast<std::uint8_t>(x < 8 ? 100 : 100 + step);
                pic.planes.cr[y * 16 + x] = static_cast<std::uint8_t>(x < 8 ? 100 : 100 + step);
            }
        // Two slice entries exist from the start, but both macroblocks begin in slice 0. A test
        // makes the boundary a slice edge by moving macroblock 1 to slice 1.
        pic.slices.push_back(SliceInfo{});
        pic.slices.push_back(SliceInfo{});
        for (MbState& m : pic.mbs) {
            m.slice = 0;
            m.kind = kMbIntra4x4;
        }
    }
    // The chroma QPs are given directly and not derived from luma, so Cb and Cr can fall on
    // different sides of the filter threshold.
    void qp(std::uint32_t addr, std::uint8_t luma, std::uint8_t cb, std::uint8_t cr) {
        pic.mbs[addr].qp = luma;
        pic.mbs[addr].qp_cb = cb;
        pic.mbs[addr].qp_cr = cr;
    }
    PicState pic;
};

TEST(H264Deblock, MacroblockEdgeThresholdsAndSliceRules) {
    struct Case {
        const char* what;
        std::uint8_t left_qp, cur_qp;
        std::uint8_t left_kind;
        std::uint32_t idc;
        bool other_slice;
        bool filtered;
    };
    const std::vector<Case> cases = {
        {"QP 30 intra edge", 30, 30, kMbIntra4x4, 0, false, true},
        {"QP 10 on both sides: qPav below 16", 10, 10, kMbIntra4x4, 0, false, false},
        {"disable_deblocking_filter_idc 1", 30, 30, kMbIntra4x4, 1, false, false},
        {"idc 2 across slices", 30, 30, kMbIntra4x4, 2, true, false},
        {"idc 0 across slices", 30, 30, kMbIntra4x4, 0, true, true},
        {"I_PCM counts QP 0: (0 + 32 + 1) >> 1 = 16", 40, 32, kMbIPcm, 0, false, true},
        {"I_PCM counts QP 0: (0 + 30 + 1) >> 1 = 15", 40, 30, kMbIPcm, 0, false, false},
    };
    for (const Case& c : cases) {
        // A step of 2 is below the lowest non-zero alpha, 4 at index 16, so filtering depends on
        // the average QP alone. Below index 16 alpha is 0 and no step passes.
        EdgePicture e(2);
        e.qp(0, c.left_qp, c.left_qp, c.left_qp);
        e.qp(1, c.cur_qp, c.cur_qp, c.cur_qp);
        // The I_PCM cases keep a stored QP of 40 on the left. If that were used, the averages
        // would be 36 and 35 and both edges would be filtered, so the 15 case shows that it is
        // ignored.
        e.pic.mbs[0].kind = c.left_kind;
        e.pic.slices[1].deblock_idc = c.idc;
        e.pic.slices[0].deblock_idc = c.idc;
        if (c.other_slice) e.pic.mbs[1].slice = 1;
        const std::vector<std::uint8_t> before = e.pic.planes.y;
        deblock::deblock_mb(e.pic, 1, 2);
        EXPECT_EQ(e.pic.planes.y[15] != 100 || e.pic.planes.y[16] != 102, c.filtered) << c.what;
        if (c.idc == 1) {
            EXPECT_EQ(e.pic.planes.y, before) << c.what;
        }
    }
}

TEST(H264Deblock, IdcTwoKeepsInternalEdgesAndChromaUsesItsOwnQp) {
    EdgePicture e(2);
    e.qp(0, 30, 30, 10);
    e.qp(1, 30, 30, 10);
    e.pic.mbs[1].slice = 1;
    // Only the slice of the macroblock being filtered asks for idc 2. Slice 0, on the other side
    // of the edge, keeps its default.
    e.pic.slices[1].deblock_idc = 2;
    // A step on the internal edge x = 20 of the second macroblock.
    for (std::size_t y = 0; y < 16; ++y)
        for (std::size_t x = 20; x < 32; ++x) e.pic.planes.y[y * 32 + x] = 104;
    deblock::deblock_mb(e.pic, 1, 2);
    EXPECT_EQ(e.pic.planes.y[15], 100);  // slice edge untouched
    EXPECT_NE(e.pic.planes.y[19], 102);  // internal edge filtered
    // Chroma: the edge towards the other slice is skipped too; within one slice Cb (QPc 30) is
    // filtered and Cr (QPc 10) is not.
    EXPECT_EQ(e.pic.planes.cb[7], 100);
    // Both macroblocks stay in slice 0 here, so the boundary is open to filtering and only the QP
    // separates Cb from Cr.
    EdgePicture same(2);
    same.qp(0, 30, 30, 10);
    same.qp(1, 30, 30, 10);
    deblock::deblock_mb(same.pic, 1, 2);
    EXPECT_NE(same.pic.planes.cb[7], 100);
    EXPECT_EQ(same.pic.planes.cr[7], 100);
}

TEST(H264Deblock, InternalEdgesOfIntraMacroblocksFollowTheTransformSize) {
    for (bool t8 : {false, true}) {
        EdgePicture e(0);
        e.qp(0, 30, 30, 30);
        e.qp(1, 30, 30, 30);
        e.pic.mbs[1].transform_8x8 = t8 ? 1 : 0;
        e.pic.mbs[1].kind = t8 ? kMbIntra8x8 : kMbIntra4x4;
        for (std::size_t y = 0; y < 16; ++y) {
            for (std::size_t x = 20; x < 24; ++x) e.pic.planes.y[y * 32 + x] = 102;  // step at x = 4 of the macroblock
            for (std::size_t x = 24; x < 32; ++x) e.pic.planes.y[y * 32 + x] = 104;  // step at x = 8
        }
        deblock::deblock_mb(e.pic, 1, 2);
        // Sample 19 is the last one before the x = 20 edge. Seen from the x = 24 edge it is five
        // samples away, beyond the three per side that the filter can change, so only the 4x4
        // transform edge can alter it.
        EXPECT_EQ(e.pic.planes.y[19] != 100, !t8) << "x = 4 edge, 8x8 transform " << t8;
        EXPECT_NE(e.pic.planes.y[23], 102) << "x = 8 edge, 8x8 transform " << t8;
    }
}

TEST(H264Deblock, MotionBoundaryStrength) {
    using deblock::BlockMotion;
    constexpr std::uint32_t A = 7, B = 9, kNone = 0xFFFFFFFFu;
    // A block with one reference carries kNone as its second picture id and a count of 1, so the
    // zero second vector has no meaning.
    auto one = [](std::uint32_t id, std::int16_t x, std::int16_t y) { return BlockMotion{id, kNone, pack_mv(x, y), 0, 1}; };
    auto bi = [](std::uint32_t i0, std::uint32_t i1, std::uint32_t m0, std::uint32_t m1) { return BlockMotion{i0, i1, m0, m1, 2}; };
    struct Case {
        const char* what;
        BlockMotion p, q;
        unsigned bs;
    };
    // A vector difference of 4 in a component, one full sample, gives strength 1. Vectors are
    // paired by picture, not by list: in the unswapped case picture A has (1, 0) against (8, 8),
    // which is too far. With the same picture in both lists one good pairing is enough. In the
    // last case the straight pairing differs by 4 and 8, and the crossed one by 0 and 4, so both
    // fail.
    const std::vector<Case> cases = {
        {"same picture, vectors 4 apart", one(A, 0, 0), one(A, 4, 0), 1},
        {"same picture, vectors within 3", one(A, 0, 0), one(A, 3, -3), 0},
        {"different pictures", one(A, 0, 0), one(B, 0, 0), 1},
        {"one list against two", one(A, 0, 0), bi(A, B, 0, 0), 1},
        {"swapped bi-prediction with swapped vectors", bi(A, B, pack_mv(1, 0), pack_mv(8, 8)),
         bi(B, A, pack_mv(8, 8), pack_mv(1, 0)), 0},
        {"swapped bi-prediction, vectors not swapped", bi(A, B, pack_mv(1, 0), pack_mv(8, 8)),
         bi(B, A, pack_mv(1, 0), pack_mv(8, 8)), 1},
        {"both lists the same picture: either pairing", bi(A, A, pack_mv(0, 0), pack_mv(8, 0)),
         bi(A, A, pack_mv(8, 0), pack_mv(0, 0)), 0},
        {"both lists the same picture: neither pairing", bi(A, A, pack_mv(0, 0), pack_mv(8, 0)),
         bi(A, A, pack_mv(4, 0), pack_mv(0, 0)), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(deblock::motion_bs(c.p, c.q), c.bs) << c.what;

    // Indices beyond the slice's lists read as one and the same picture.
    MbState m;
    // One index per 8x8 quadrant against a list of two pictures: 0 is valid, 3 and 5 are past the
    // end, and -1 means unused.
    m.ref_idx[0] = {0, 3, -1, 5};
    SliceInfo s;
    s.ids0 = {11, 12};
    const auto ids = deblock::ref_ids8(m, s);
    // The low 32 bits hold the list 0 picture and the high 32 bits the list 1 picture, here
    // unused. An index past the end gets a value of its own, 0xFFFFFFFE, so it cannot be mistaken
    // for an unused list.
    EXPECT_EQ(ids[0], 11u | (std::uint64_t{0xFFFFFFFFu} << 32));
    EXPECT_EQ(static_cast<std::uint32_t>(ids[1]), 0xFFFFFFFEu);
    EXPECT_EQ(static_cast<std::uint32_t>(ids[2]), 0xFFFFFFFFu);
    EXPECT_EQ(ids[1], ids[3]);
}

TEST(H264PicState, RowsAreFilteredAndPublishedOneRowBehind) {
    Fixture f(2, 3);
    PicState& p = f.pic;
    auto finish_row = [&](std::uint32_t row) {
        for (std::uint32_t x = 0; x < 2; ++x) {
            f.set(row * 2 + x, kMbIntra16x16);
            p.mb_finished(row * 2 + x);
        }
    };
    finish_row(1);  // out of order: row 0 is not complete yet
    // The count covers complete rows without a gap from the top, so row 1 adds nothing until row 0
    // is done. Then it jumps straight to 2.
    EXPECT_EQ(p.rows_complete, 0u);
    finish_row(0);
    EXPECT_EQ(p.rows_complete, 2u);
    // Row 0 is filtered only once row 1 is complete, as intra prediction in row 1 needs the
    // unfiltered samples above it. Row 0 is still not published, because filtering the top edge of
    // row 1 will change its bottom lines.
    EXPECT_EQ(p.rows_deblocked, 1u);
    EXPECT_EQ(p.rows_published, 0u);
    EXPECT_FALSE(p.frame->is_published(0));
    finish_row(2);
    EXPECT_EQ(p.rows_deblocked, 2u);
    EXPECT_EQ(p.rows_published, 1u);
    EXPECT_TRUE(p.frame->is_published(0));
    // The last row has no row below to release it, so the final flush has to filter it and publish
    // what is left.
    p.flush_rows(true);
    EXPECT_EQ(p.rows_published, 3u);
    EXPECT_TRUE(p.frame->is_published(2));
}

TEST(H264PicState, OneRowPicturesWaitForTheFinalFlushAndSkippingKeepsSamples) {
    for (bool skip : {false, true}) {
        Fixture f(2, 1);
        f.pic.skip_deblock = skip;
        for (std::size_t y = 0; y < 16; ++y)
            for (std::size_t x = 16; x < 32; ++x) f.pic.planes.y[y * 32 + x] = 4;
        for (std::uint32_t a = 0; a < 2; ++a) {
            // The QP must be in place before `mb_finished`, which may start the filtering that
            // reads it. At QP 40 the step from 0 to 4 at x = 16 is well within the thresholds.
            f.set(a, kMbIntra16x16).qp = 40;
            f.pic.mb_finished(a);
        }
        EXPECT_FALSE(f.pic.frame->is_published(0));
        f.pic.flush_rows(true);
        ASSERT_TRUE(f.pic.frame->is_published(0));
        // Reads through the published frame, as a consumer would. Sample 15 keeps its 0 only when
        // the filter was skipped, while publishing happens in both passes.
        EXPECT_EQ(f.pic.frame->row(0).y_at[15] == 0, skip) << "skip " << skip;
    }
}

TEST(H264PicState, AResetStateOffersNoNeighbours) {
    Fixture f(2, 1);
    f.set(0, kMbIntra4x4);
    // The old entry for macroblock 0 says slice 0, the same index the new picture's first slice
    // gets. If the reset left it in place, it would pass as a decoded left neighbour of macroblock
    // 1.
    f.pic.reset(Frame::create(2, 1, 2, 0));
    f.pic.slices.push_back(SliceInfo{});  // the new picture's first slice is index 0 again
    f.dec->start_mb(1);
    EXPECT_FALSE(f.dec->left().avail);
    EXPECT_FALSE(f.dec->luma_avail4(0, 0).left);
}

}  // namespace
