#include <gtest/gtest.h>

#include <vector>

#include "video/h264/dpb.h"

namespace {

using namespace quorvane::video::h264;

std::uint32_t next_id = 1;

DpbEntry entry(std::int32_t poc, std::uint32_t frame_num, std::uint8_t marking, bool waiting = false,
               std::uint32_t long_term_idx = 0) {
    DpbEntry e;
    e.frame = Frame::create(1, 1, next_id++, poc);
    e.poc = poc;
    e.frame_num = frame_num;
    e.marking = marking;
    e.waiting_for_output = waiting;
    e.long_term_frame_idx = long_term_idx;
    return e;
}

SliceHeader slice(std::uint8_t type, std::uint32_t frame_num, std::uint32_t l0, std::uint32_t l1 = 0) {
    SliceHeader h;
    h.slice_type = type;
    h.frame_num = frame_num;
    h.num_ref_idx_l0_active = l0;
    h.num_ref_idx_l1_active = l1;
    return h;
}

std::vector<std::int32_t> pocs(const std::vector<RefPic>& list) {
    std::vector<std::int32_t> out;
    for (const RefPic& r : list) out.push_back(r.frame->poc());
    return out;
}

TEST(H264Dpb, BumpOrderAndPrune) {
    Dpb dpb;
    dpb.entries = {entry(8, 0, kUnused, true), entry(4, 1, kShortTerm, true), entry(4, 2, kUnused, true),
                   entry(2, 3, kShortTerm, false)};
    const Frame* first_four = dpb.entries[1].frame.get();
    std::vector<Output> out;
    ASSERT_TRUE(dpb.bump(out));
    ASSERT_TRUE(dpb.bump(out));
    ASSERT_TRUE(dpb.bump(out));
    EXPECT_FALSE(dpb.bump(out));
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0].poc, 4);
    EXPECT_EQ(out[0].frame.get(), first_four);  // equal POCs leave in insertion order
    EXPECT_EQ(out[1].poc, 4);
    EXPECT_EQ(out[2].poc, 8);
    // Output non-references are gone; references stay.
    ASSERT_EQ(dpb.entries.size(), 2u);
    EXPECT_EQ(dpb.entries[0].poc, 4);
    EXPECT_EQ(dpb.entries[1].poc, 2);
}

TEST(H264Dpb, SlidingWindow) {
    for (std::uint32_t max_refs : {0u, 1u}) {
        Dpb dpb;
        dpb.entries = {entry(0, 0, kShortTerm, true)};
        dpb.sliding_window(1, 16, max_refs);
        ASSERT_EQ(dpb.entries.size(), 1u) << max_refs;  // still waiting for output
        EXPECT_EQ(dpb.entries[0].marking, kUnused);
    }
    // Oldest by FrameNumWrap goes first, across a frame_num wrap, until one slot is free for the
    // current picture; long-term entries count but stay.
    Dpb dpb;
    dpb.entries = {entry(0, 1, kShortTerm), entry(0, 14, kShortTerm), entry(0, 15, kShortTerm),
                   entry(0, 7, kLongTerm)};
    dpb.sliding_window(2, 16, 4);
    ASSERT_EQ(dpb.entries.size(), 3u);
    EXPECT_EQ(dpb.entries[0].frame_num, 1u);
    EXPECT_EQ(dpb.entries[1].frame_num, 15u);
    EXPECT_EQ(dpb.entries[2].marking, kLongTerm);
    dpb.sliding_window(2, 16, 3);
    ASSERT_EQ(dpb.entries.size(), 2u);
    EXPECT_EQ(dpb.entries[0].frame_num, 1u);
    // Only long-term entries left over the limit: nothing more to drop.
    Dpb lt;
    lt.entries = {entry(0, 0, kLongTerm), entry(0, 1, kLongTerm)};
    lt.sliding_window(3, 16, 1);
    EXPECT_EQ(lt.entries.size(), 2u);
}

TEST(H264Dpb, MarkingOperations) {
    Dpb dpb;
    dpb.entries = {entry(0, 3, kShortTerm), entry(2, 4, kShortTerm), entry(4, 5, kShortTerm),
                   entry(6, 0, kLongTerm, false, 0), entry(8, 1, kLongTerm, false, 2)};
    // Current frame_num 6: op 1 with difference 0 drops PicNum 5; op 3 turns PicNum 4 into long-term 2,
    // replacing the old long-term 2.
    const Mmco ops[] = {{1, 0, 0, 0, 0}, {3, 1, 0, 2, 0}};
    const MarkingResult r = dpb.apply_mmcos(ops, 6, 16);
    EXPECT_FALSE(r.mmco5);
    ASSERT_EQ(dpb.entries.size(), 3u);
    EXPECT_EQ(dpb.entries[0].frame_num, 3u);
    EXPECT_EQ(dpb.entries[1].frame_num, 4u);
    EXPECT_EQ(dpb.entries[1].marking, kLongTerm);
    EXPECT_EQ(dpb.entries[1].long_term_frame_idx, 2u);
    EXPECT_EQ(dpb.entries[2].long_term_frame_idx, 0u);

    const Mmco op2[] = {{2, 0, 2, 0, 0}};
    dpb.apply_mmcos(op2, 6, 16);
    EXPECT_EQ(dpb.entries.size(), 2u);

    dpb.entries.push_back(entry(10, 9, kLongTerm, false, 3));
    const Mmco op4[] = {{4, 0, 0, 0, 2}};  // limit 1: index 3 goes
    dpb.apply_mmcos(op4, 6, 16);
    EXPECT_EQ(dpb.max_long_term_frame_idx, std::optional<std::uint32_t>(1));
    EXPECT_EQ(dpb.entries.size(), 2u);
    const Mmco op4_zero[] = {{4, 0, 0, 0, 0}};
    dpb.apply_mmcos(op4_zero, 6, 16);
    EXPECT_FALSE(dpb.max_long_term_frame_idx.has_value());
    ASSERT_EQ(dpb.entries.size(), 1u);
    EXPECT_EQ(dpb.entries[0].marking, kShortTerm);

    dpb.entries.push_back(entry(12, 0, kLongTerm, true, 5));
    const Mmco op6[] = {{6, 0, 0, 5, 0}};
    const MarkingResult r6 = dpb.apply_mmcos(op6, 6, 16);
    EXPECT_EQ(r6.long_term_idx, std::optional<std::uint32_t>(5));
    ASSERT_EQ(dpb.entries.size(), 2u);  // unmarked but still waiting for output
    EXPECT_EQ(dpb.entries[1].marking, kUnused);

    dpb.max_long_term_frame_idx = 4;
    const Mmco op5[] = {{5, 0, 0, 0, 0}};
    EXPECT_TRUE(dpb.apply_mmcos(op5, 6, 16).mmco5);
    EXPECT_FALSE(dpb.max_long_term_frame_idx.has_value());
    ASSERT_EQ(dpb.entries.size(), 1u);  // only the waiting one is left
    EXPECT_TRUE(dpb.entries[0].waiting_for_output);
}

TEST(H264RefLists, PInitialOrder) {
    // Current frame_num 1 after a wrap: PicNums 0, -1 (15), -2 (14); long-term by index after them.
    const std::vector<DpbEntry> entries = {entry(10, 14, kShortTerm), entry(20, 0, kShortTerm),
                                           entry(30, 7, kLongTerm, false, 4), entry(40, 15, kShortTerm),
                                           entry(50, 9, kLongTerm, false, 1)};
    auto lists = Dpb::build_ref_lists(entries, slice(kSliceP, 1, 5), 60, 16);
    ASSERT_TRUE(lists.has_value());
    EXPECT_EQ(pocs((*lists)[0]), (std::vector<std::int32_t>{20, 40, 10, 50, 30}));
    EXPECT_FALSE((*lists)[0][2].long_term);
    EXPECT_TRUE((*lists)[0][3].long_term);
    EXPECT_TRUE((*lists)[1].empty());
    // Cut to the active count.
    auto two = Dpb::build_ref_lists(entries, slice(kSliceP, 1, 2), 60, 16);
    EXPECT_EQ(pocs((*two)[0]), (std::vector<std::int32_t>{20, 40}));
    // I slices have no lists.
    auto intra = Dpb::build_ref_lists(entries, slice(kSliceI, 1, 0), 60, 16);
    EXPECT_TRUE((*intra)[0].empty());
    EXPECT_TRUE((*intra)[1].empty());
}

TEST(H264RefLists, BInitialOrder) {
    {
        const std::vector<DpbEntry> entries = {entry(6, 1, kShortTerm), entry(2, 0, kShortTerm),
                                               entry(4, 2, kShortTerm)};  // POC 4 equals the current POC
        auto lists = Dpb::build_ref_lists(entries, slice(kSliceB, 3, 2, 2), 4, 16);
        ASSERT_TRUE(lists.has_value());
        EXPECT_EQ(pocs((*lists)[0]), (std::vector<std::int32_t>{2, 6}));
        EXPECT_EQ(pocs((*lists)[1]), (std::vector<std::int32_t>{6, 2}));
    }
    {
        const std::vector<DpbEntry> entries = {entry(2, 0, kShortTerm)};
        auto lists = Dpb::build_ref_lists(entries, slice(kSliceB, 1, 1, 1), 4, 16);
        EXPECT_EQ(pocs((*lists)[0]), (std::vector<std::int32_t>{2}));
        EXPECT_EQ(pocs((*lists)[1]), (std::vector<std::int32_t>{2}));
    }
    {  // All references before the current picture: identical lists, so list 1 swaps its first two.
        const std::vector<DpbEntry> entries = {entry(2, 0, kShortTerm), entry(6, 1, kShortTerm),
                                               entry(4, 2, kShortTerm)};
        auto lists = Dpb::build_ref_lists(entries, slice(kSliceB, 3, 3, 3), 8, 16);
        EXPECT_EQ(pocs((*lists)[0]), (std::vector<std::int32_t>{6, 4, 2}));
        EXPECT_EQ(pocs((*lists)[1]), (std::vector<std::int32_t>{4, 6, 2}));
    }
    {  // Long-term references close both lists.
        const std::vector<DpbEntry> entries = {entry(8, 2, kLongTerm, false, 1), entry(2, 0, kShortTerm),
                                               entry(6, 1, kShortTerm)};
        auto lists = Dpb::build_ref_lists(entries, slice(kSliceB, 3, 3, 3), 4, 16);
        EXPECT_EQ(pocs((*lists)[0]), (std::vector<std::int32_t>{2, 6, 8}));
        EXPECT_EQ(pocs((*lists)[1]), (std::vector<std::int32_t>{6, 2, 8}));
    }
}

TEST(H264RefLists, FillRules) {
    {  // One reference, three active slots.
        const std::vector<DpbEntry> entries = {entry(0, 0, kShortTerm)};
        auto lists = Dpb::build_ref_lists(entries, slice(kSliceP, 1, 3), 2, 16);
        ASSERT_EQ((*lists)[0].size(), 3u);
        for (const RefPic& r : (*lists)[0]) EXPECT_EQ(r.frame, entries[0].frame);
    }
    {  // Only a non-reference picture waiting for output: predict from it.
        const std::vector<DpbEntry> entries = {entry(0, 0, kShortTerm), entry(4, 1, kUnused, true)};
        std::vector<DpbEntry> only_waiting = {entries[1]};
        auto lists = Dpb::build_ref_lists(only_waiting, slice(kSliceP, 2, 2), 6, 16);
        ASSERT_EQ((*lists)[0].size(), 2u);
        EXPECT_EQ((*lists)[0][0].frame, entries[1].frame);
        EXPECT_FALSE((*lists)[0][0].long_term);
    }
    {  // An empty buffer gives an empty list, which the caller refuses.
        auto lists = Dpb::build_ref_lists({}, slice(kSliceP, 2, 2), 6, 16);
        EXPECT_TRUE((*lists)[0].empty());
    }
}

TEST(H264RefLists, Modification) {
    const std::vector<DpbEntry> entries = {entry(0, 2, kShortTerm), entry(1, 3, kShortTerm), entry(2, 4, kShortTerm),
                                           entry(3, 5, kLongTerm, false, 0)};
    {  // Initial (4, 3, 2, LT0) for CurrPicNum 5; idc 0 with difference 1 picks PicNum 3.
        SliceHeader h = slice(kSliceP, 5, 4);
        h.ref_pic_list_mods[0].push_back({0, 1});
        auto lists = Dpb::build_ref_lists(entries, h, 10, 16);
        EXPECT_EQ(pocs((*lists)[0]), (std::vector<std::int32_t>{1, 2, 0, 3}));
    }
    {  // idc 0, abs_diff_pic_num_minus1 0: PicNum 4 (already first) moves to index 0, its duplicate goes.
        SliceHeader h = slice(kSliceP, 5, 4);
        h.ref_pic_list_mods[0].push_back({0, 0});
        auto lists = Dpb::build_ref_lists(entries, h, 10, 16);
        EXPECT_EQ(pocs((*lists)[0]), (std::vector<std::int32_t>{2, 1, 0, 3}));
    }
    {  // Long-term first, then picNumPred continues from CurrPicNum: idc 1 with 1 past a wrap.
        SliceHeader h = slice(kSliceP, 5, 3);
        h.ref_pic_list_mods[0].push_back({2, 0});
        h.ref_pic_list_mods[0].push_back({0, 2});  // 5 - 3 = PicNum 2
        auto lists = Dpb::build_ref_lists(entries, h, 10, 16);
        EXPECT_EQ(pocs((*lists)[0]), (std::vector<std::int32_t>{3, 0, 2}));
        EXPECT_TRUE((*lists)[0][0].long_term);
    }
    {  // A picture that is not there leaves its slot to the fill rule.
        SliceHeader h = slice(kSliceP, 5, 2);
        h.ref_pic_list_mods[0].push_back({0, 8});
        auto lists = Dpb::build_ref_lists(entries, h, 10, 16);
        EXPECT_EQ(pocs((*lists)[0]), (std::vector<std::int32_t>{2, 1}));
    }
    {  // More operations than active slots.
        SliceHeader h = slice(kSliceP, 5, 1);
        h.ref_pic_list_mods[0].push_back({0, 0});
        h.ref_pic_list_mods[0].push_back({0, 0});
        auto lists = Dpb::build_ref_lists(entries, h, 10, 16);
        ASSERT_FALSE(lists.has_value());
        EXPECT_EQ(lists.error().message(), "invalid bitstream: too many ref_pic_list_modification entries");
    }
    {  // idc 1 wraps past MaxFrameNum: 5 + 11 = 16 -> 0 -> PicNum 0 - 16 = -16 (no such picture),
       // then 0 + 2 = 2 -> PicNum 2.
        SliceHeader h = slice(kSliceP, 5, 2);
        h.ref_pic_list_mods[0].push_back({1, 10});
        h.ref_pic_list_mods[0].push_back({1, 1});
        auto lists = Dpb::build_ref_lists(entries, h, 10, 16);
        EXPECT_EQ(pocs((*lists)[0]), (std::vector<std::int32_t>{2, 0}));
    }
    {  // Ignored idc 4 keeps refIdx where it is.
        SliceHeader h = slice(kSliceP, 5, 2);
        h.ref_pic_list_mods[0].push_back({4, 0});
        h.ref_pic_list_mods[0].push_back({0, 2});
        auto lists = Dpb::build_ref_lists(entries, h, 10, 16);
        EXPECT_EQ(pocs((*lists)[0]), (std::vector<std::int32_t>{0, 2}));
    }
}

}  // namespace

namespace {

using namespace quorvane::video::h264;

TEST(H264Dpb, FrameNumGap) {
    {  // 3 -> 6 with MaxFrameNum 16: gap entries for 4 and 5, short-term, never waiting.
        Dpb dpb;
        dpb.entries = {entry(0, 2, kShortTerm), entry(2, 3, kShortTerm, true)};
        EXPECT_EQ(dpb.fill_frame_num_gap(4, 6, 16, 4), 2u);
        ASSERT_EQ(dpb.entries.size(), 4u);
        EXPECT_EQ(dpb.entries[2].frame_num, 4u);
        EXPECT_EQ(dpb.entries[3].frame_num, 5u);
        EXPECT_TRUE(dpb.entries[3].gap);
        EXPECT_EQ(dpb.entries[3].marking, kShortTerm);
        EXPECT_FALSE(dpb.entries[3].waiting_for_output);
        EXPECT_EQ(dpb.entries[3].frame, nullptr);  // built by the caller
    }
    {  // A gap of nearly MaxFrameNum leaves only what the window keeps: no flood of entries.
        Dpb dpb;
        dpb.entries = {entry(0, 10, kShortTerm), entry(2, 11, kShortTerm, true), entry(4, 0, kLongTerm)};
        EXPECT_EQ(dpb.fill_frame_num_gap(12, 11, 65536, 3), 65535u);
        ASSERT_EQ(dpb.entries.size(), 4u);  // the waiting picture, the long-term one and two gap frames
        EXPECT_EQ(dpb.entries[0].poc, 2);
        EXPECT_EQ(dpb.entries[0].marking, kUnused);
        EXPECT_EQ(dpb.entries[1].marking, kLongTerm);
        EXPECT_EQ(dpb.entries[2].frame_num, 9u);
        EXPECT_EQ(dpb.entries[3].frame_num, 10u);
    }
}

}  // namespace
