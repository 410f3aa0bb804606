#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "video/h264/picstate.h"
#include "video/h264/picture.h"

namespace {

using namespace quorvane::video::h264;

TEST(H264Picture, RowsAreWriteOnce) {
    auto frame = Frame::create(2, 3, 7, -4);
    EXPECT_EQ(frame->id(), 7u);
    EXPECT_EQ(frame->poc(), -4);
    EXPECT_EQ(frame->luma_width(), 32u);
    EXPECT_EQ(frame->chroma_height(), 24u);
    FrameRow a = FrameRow::grey(2);
    a.y.assign(a.y.size(), 10);
    FrameRow b = FrameRow::grey(2);
    b.y.assign(b.y.size(), 20);
    EXPECT_FALSE(frame->is_published(1));
    frame->publish(1, a);
    frame->publish(1, b);
    EXPECT_EQ(frame->row(1).y[0], 10);

    // A row read before it is published is grey and stays so.
    const FrameRow& grey = frame->row(2);
    EXPECT_EQ(grey.y, std::vector<std::uint8_t>(16 * 32, 128));
    EXPECT_EQ(grey.cb, std::vector<std::uint8_t>(8 * 16, 128));
    EXPECT_EQ(grey.mv[0], std::vector<std::uint32_t>(32, 0));
    EXPECT_EQ(grey.ref_idx[1], std::vector<std::int8_t>(8, -1));
    EXPECT_EQ(grey.ref_id[0], std::vector<std::int32_t>(8, -1));
    EXPECT_EQ(grey.intra, std::vector<std::uint8_t>(2, 1));
    frame->publish(2, a);
    EXPECT_EQ(frame->row(2).y[0], 128);
}

TEST(H264Picture, MakeRowCopiesPixelsAndMotion) {
    Planes planes = Planes::create(32, 32);
    EXPECT_EQ(planes.y[0], 0);
    EXPECT_EQ(planes.cb[0], 128);
    ASSERT_EQ(planes.cb.size(), 16u * 16u);
    for (std::size_t i = 0; i < planes.y.size(); ++i) planes.y[i] = static_cast<std::uint8_t>(i / 32);  // line number
    for (std::size_t i = 0; i < planes.cr.size(); ++i) planes.cr[i] = static_cast<std::uint8_t>(200 + i / 16);

    std::vector<MbState> states(4);
    // Row 1: macroblock 2 decoded as inter with list-0 references, macroblock 3 never decoded.
    MbState& inter = states[2];
    inter.slice = 0;
    inter.kind = kMbInter;
    inter.mv[0].fill(pack_mv(-3, 5));
    inter.ref_idx[0] = {0, 1, -1, 0};
    states[3].kind = kMbIntra4x4;  // ignored: not decoded
    states[3].mv[0].fill(pack_mv(9, 9));

    struct Ids {
        std::int32_t base;
    } ids{100};
    RefIdMap map{&ids, [](const void* ctx, const MbState&, int list, int ref_idx) {
                     return static_cast<const Ids*>(ctx)->base + 10 * list + ref_idx;
                 }};
    const FrameRow row = Frame::make_row(planes, 1, states, map);
    EXPECT_EQ(row.y[0], 16);              // line 16 of the picture
    EXPECT_EQ(row.y[15 * 32 + 31], 31);
    EXPECT_EQ(row.cr[0], 208);            // chroma line 8
    EXPECT_EQ(row.intra, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(mv_x(row.mv[0][0]), -3);
    EXPECT_EQ(mv_y(row.mv[0][15]), 5);
    EXPECT_EQ(row.mv[0][16], 0u);         // the undecoded macroblock has no motion
    EXPECT_EQ((std::vector<std::int8_t>(row.ref_idx[0].begin(), row.ref_idx[0].begin() + 4)),
              (std::vector<std::int8_t>{0, 1, -1, 0}));
    EXPECT_EQ((std::vector<std::int32_t>(row.ref_id[0].begin(), row.ref_id[0].end())),
              (std::vector<std::int32_t>{100, 101, -1, 100, -1, -1, -1, -1}));
    EXPECT_EQ(row.ref_id[1], std::vector<std::int32_t>(8, -1));

    const FrameRow none = Frame::make_row(planes, 1, states, RefIdMap::none());
    EXPECT_EQ(none.ref_id[0][0], -1);
    EXPECT_EQ(none.ref_idx[0][0], 0);
}

TEST(H264Picture, CopyCropped) {
    auto frame = Frame::create(7, 2, 1, 0);  // 112 x 32
    for (std::uint32_t r = 0; r < 2; ++r) {
        FrameRow row = FrameRow::grey(7);
        for (std::size_t i = 0; i < row.y.size(); ++i)
            row.y[i] = static_cast<std::uint8_t>((i % 112) + 0 * r);
        for (std::size_t i = 0; i < row.cb.size(); ++i) {
            row.cb[i] = static_cast<std::uint8_t>(i / 56 + 8 * r);  // chroma line number
            row.cr[i] = static_cast<std::uint8_t>(i % 56);          // chroma column
        }
        frame->publish(r, std::move(row));
    }
    const CroppedPlanes c = frame->copy_cropped(2, 4, 101, 23);
    ASSERT_EQ(c.y.size(), 101u * 23u);
    EXPECT_EQ(c.y[0], 2);
    EXPECT_EQ(c.y[100], 102);
    ASSERT_EQ(c.cb.size(), 51u * 12u);  // 101 - 50 = 51 columns, 23 - 11 = 12 lines
    EXPECT_EQ(c.cb[0], 2);              // chroma line 4 / 2 = 2
    EXPECT_EQ(c.cb[51 * 11], 13);       // chroma line 13 comes from the second row
    EXPECT_EQ(c.cr[0], 1);
    EXPECT_EQ(c.cr[50], 51);

    // Rows never published come out grey.
    auto empty = Frame::create(1, 1, 2, 0);
    const CroppedPlanes g = empty->copy_cropped(0, 0, 16, 16);
    EXPECT_EQ(g.y, std::vector<std::uint8_t>(256, 128));
    EXPECT_EQ(g.cr, std::vector<std::uint8_t>(64, 128));
}

// A 2x2-macroblock picture decoded in place: `fill` writes every sample, `finish` the macroblocks
// that complete (the others stay unfinished), then the final flush.
void decode_in_place(PicState& pic, std::uint8_t luma, std::uint8_t chroma, std::vector<std::uint32_t> finish) {
    pic.skip_deblock = true;
    std::fill(pic.planes.y.begin(), pic.planes.y.end(), luma);
    std::fill(pic.planes.cb.begin(), pic.planes.cb.end(), chroma);
    std::fill(pic.planes.cr.begin(), pic.planes.cr.end(), chroma);
    for (std::uint32_t a : finish) {
        pic.mbs[a].slice = 0;
        pic.mb_finished(a);
    }
    pic.flush_rows(true);
}

// Luma and chroma of macroblock (x, y) as the frame's rows show them, checked whole.
std::pair<int, int> mb_samples(const Frame& f, unsigned x, unsigned y) {
    const FrameRow& r = f.row(y);
    const std::uint8_t l = r.y_at[16 * x], c = r.cr_at[8 * x];
    for (unsigned line = 0; line < 16; ++line)
        for (unsigned i = 0; i < 16; ++i)
            if (r.y_at[line * f.luma_width() + 16 * x + i] != l) return {-1, -1};
    for (unsigned line = 0; line < 8; ++line)
        for (unsigned i = 0; i < 8; ++i) {
            const std::size_t at = line * f.chroma_width() + 8 * x + i;
            if (r.cb_at[at] != c || r.cr_at[at] != c) return {-1, -1};
        }
    return {l, c};
}

TEST(H264PicState, RowsReadTheirPlanesWhichAreReusedOnlyOnceTheirFrameIsGone) {
    auto pool = std::make_shared<PlanePool>();
    auto first = Frame::create(2, 2, 1, 0);
    PicState pic(first);
    pic.plane_pool = pool;
    decode_in_place(pic, 7, 9, {0, 1, 2, 3});
    const std::uint8_t* first_luma = pic.planes.y.data();
    EXPECT_EQ(first->row(1).y_at, first_luma + 16 * 32);  // published without a copy
    EXPECT_EQ(first->whole_planes(), nullptr);             // the planes are still being written
    pic.release_frame();
    ASSERT_NE(first->whole_planes(), nullptr);
    EXPECT_EQ(first->whole_planes()->y.data(), first_luma);

    // The next picture gets planes of its own; macroblock 3 never finishes and shows the first
    // picture's samples.
    auto second = Frame::create(2, 2, 2, 0);
    pic.reset(second);
    EXPECT_NE(pic.planes.y.data(), first_luma);
    decode_in_place(pic, 50, 60, {0, 1, 2});
    EXPECT_EQ(mb_samples(*second, 0, 1), std::make_pair(50, 60));
    EXPECT_EQ(mb_samples(*second, 1, 1), std::make_pair(7, 9));
    EXPECT_EQ(mb_samples(*first, 1, 1), std::make_pair(7, 9));
    pic.release_frame();

    // Once the first frame is gone its planes come back; nothing of its old content shows where
    // the third picture conceals from the second.
    first.reset();
    auto third = Frame::create(2, 2, 3, 0);
    pic.reset(third);
    EXPECT_EQ(pic.planes.y.data(), first_luma);
    decode_in_place(pic, 1, 2, {1});
    pic.release_frame();
    EXPECT_EQ(mb_samples(*third, 1, 0), std::make_pair(1, 2));
    EXPECT_EQ(mb_samples(*third, 0, 0), std::make_pair(50, 60));
    EXPECT_EQ(mb_samples(*third, 1, 1), std::make_pair(7, 9));
    // Concealment writes into the planes, so the picture is still read in place.
    EXPECT_NE(third->whole_planes(), nullptr);
}

}  // namespace
