/*
 * Writes H.264 slice headers bit by bit, parses them and checks the resulting fields or the exact
 * error text; it also checks picture order count arithmetic and the macroblock type tables. For
 * the header tests, Env parses an SPS and a PPS into lookup tables, start() writes the fields
 * common to non-IDR slices, and the test appends the rest in syntax order. Which fields must be
 * written depends on the slice type, the NAL arguments and the parameter sets, so one field too
 * many or too few shifts whatever follows. The later tests need no bit strings: they fill the
 * structures directly and compare results worked out by hand.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "h264_syntax_writer.h"
#include "video/h264/mbtypes.h"
#include "video/h264/slice.h"

namespace {

using namespace quorvane::video::h264;
using quorvane::video::test::BitWriter;
using quorvane::video::test::PpsFields;
using quorvane::video::test::SpsFields;
using quorvane::video::test::write_pps;
using quorvane::video::test::write_sps;

// Parameter sets for the slice tests: SPS 0 (frame_num 4 bits, POC type 0 with 6-bit lsb) and
// PPS 0 built from the given fields.
struct Env {
    // Both tables are indexed by parameter set id, and a slot without a set holds a null pointer,
    // which the parser reports as a missing parameter set.
    SpsTable sps{};
    PpsTable pps{};
    // The SPS has to be stored before the PPS is parsed, because Pps::parse takes the SPS table.
    // The checks here are EXPECT rather than ASSERT because a constructor cannot use gtest's fatal
    // assertions.
    Env(const SpsFields& sf = SpsFields{}, const PpsFields& pf = PpsFields{}) {
        auto s = Sps::parse(write_sps(sf));
        EXPECT_TRUE(s.has_value());
        sps[sf.sps_id] = std::make_shared<const Sps>(*s);
        auto p = Pps::parse(write_pps(pf), sps);
        EXPECT_TRUE(p.has_value()) << p.error().message();
        pps[pf.pps_id] = std::make_shared<const Pps>(*p);
    }
    // nal_ref_idc and nal_unit_type come from the NAL header, not from the slice bits, so they are
    // passed separately. The defaults describe a non-IDR reference slice, which is why most bit
    // strings below include the adaptive marking flag.
    std::expected<SliceHeader, Error> parse(const BitWriter& w, std::uint8_t ref_idc = 1,
                                            std::uint8_t nal_type = 1) const {
        ParamLookup lookup{sps, pps};
        return SliceHeader::parse(w.data(), ref_idc, nal_type, lookup);
    }
    // Folds success and failure into one string, so a table of cases can compare accepted and
    // refused input with the same EXPECT_EQ.
    std::string text(const BitWriter& w, std::uint8_t ref_idc = 1, std::uint8_t nal_type = 1) const {
        auto h = parse(w, ref_idc, nal_type);
        return h ? std::string("parsed") : h.error().message();
    }
};

// The start of a non-IDR slice under Env's default SPS: first_mb, type, PPS 0, frame_num, lsb.
BitWriter start(std::uint64_t slice_type, std::uint64_t frame_num = 1, std::uint64_t lsb = 2) {
    // The widths 4 and 6 must agree with the SPS that Env builds. A test with another POC type
    // cannot use this helper, since the lsb field is then absent, and writes its own beginning.
    BitWriter w;
    w.ue(0).ue(slice_type).ue(0).bits(frame_num, 4).bits(lsb, 6);
    return w;
}

TEST(H264SliceHeader, IdrIntraSlice) {
    const Env env;
    BitWriter w;
    w.ue(5).ue(7).ue(0).bits(0, 4).ue(3).bits(0, 6);  // first_mb 5, type 7 (I), frame 0, idr_pic_id 3
    w.flag(true).flag(false);                          // no_output_of_prior_pics, long_term_reference
    w.se(-4);                                          // slice_qp_delta
    // Filter idc 0 is followed by the two offsets, here at both ends of their range, -6 and 6.
    w.ue(0).se(-6).se(6);                              // deblocking
    // Taken before the trailing bits are added, because header_bits must count the header alone;
    // slice data would start at this position.
    const std::uint64_t header_end = w.size_bits();
    w.trailing();
    // Built here instead of through env.parse so that the test can look at it afterwards: a
    // successful parse leaves in it the very PPS and SPS objects held by the tables.
    ParamLookup lookup{env.sps, env.pps};
    auto h = SliceHeader::parse(w.data(), 3, 5, lookup);
    ASSERT_TRUE(h.has_value()) << h.error().message();
    EXPECT_EQ(h->first_mb_in_slice, 5u);
    EXPECT_EQ(h->slice_type_coded, 7u);
    EXPECT_EQ(h->slice_type, kSliceI);
    EXPECT_TRUE(h->idr);
    EXPECT_EQ(h->idr_pic_id, 3u);
    EXPECT_TRUE(h->no_output_of_prior_pics_flag);
    EXPECT_EQ(h->slice_qp_delta, -4);
    EXPECT_EQ(h->slice_alpha_c0_offset_div2, -6);
    EXPECT_EQ(h->slice_beta_offset_div2, 6);
    EXPECT_EQ(h->num_ref_idx_l0_active, 0u);
    EXPECT_EQ(h->header_bits, header_end);
    EXPECT_EQ(h->nal_ref_idc, 3);
    EXPECT_EQ(lookup.pps, env.pps[0]);
    EXPECT_EQ(lookup.sps, env.sps[0]);
}

TEST(H264SliceHeader, TypeAndParameterSetChecks) {
    const Env env;
    {
        BitWriter w;
        // Slice types run from 0 to 9. This string and the next two stop at the refused value, so
        // the check has to come before any later field is read.
        w.ue(0).ue(10);
        EXPECT_EQ(env.text(w), "invalid bitstream: slice_type out of range");
    }
    {
        BitWriter w;
        w.ue(0).ue(2).ue(256);
        EXPECT_EQ(env.text(w), "invalid bitstream: pic_parameter_set_id out of range");
    }
    {
        BitWriter w;
        // Id 3 is within the range 0 to 255, but its slot is empty, which gives a different error
        // from an id out of range.
        w.ue(0).ue(2).ue(3);
        EXPECT_EQ(env.text(w), "missing parameter set: PPS 3");
    }
    {  // The PPS's SPS has been removed since.
        // The PPS was parsed while its SPS existed and stays in its slot. The SPS is looked up
        // again for each slice, so removing it later must produce an error and not a null
        // dereference.
        Env gone;
        gone.sps[0].reset();
        BitWriter w;
        w.ue(0).ue(2).ue(0);
        EXPECT_EQ(gone.text(w), "missing parameter set: SPS 0");
    }
    {
        BitWriter w;
        // The bits so far are 1 + 3 + 1, and three more make exactly one byte, so no padding can
        // stand in for the missing fourth bit of frame_num.
        w.ue(0).ue(2).ue(0).bits(1, 3);  // cut inside frame_num
        EXPECT_EQ(env.text(w), "bitstream error: unexpected end of bitstream");
    }
}

TEST(H264SliceHeader, RefIdxCounts) {
    PpsFields pf;
    pf.l1_minus1 = 20;  // fine for B slices that override it, not for P slices
    const Env env(SpsFields{}, pf);
    {
        // The l1 default is checked even though a P slice has no list 1.
        BitWriter w = start(0);
        w.flag(false);  // no override: l1 default 21 > 16
        EXPECT_EQ(env.text(w), "invalid bitstream: num_ref_idx_active out of range");
    }
    {
        // In a P slice the override replaces the l0 count alone, so 16 is accepted for l0 and the
        // l1 default of 21 is still refused.
        BitWriter w = start(0);
        w.flag(true).ue(15);  // override l0 = 16; l1 still the default 21
        EXPECT_EQ(env.text(w), "invalid bitstream: num_ref_idx_active out of range");
    }
    const Env ok;
    {
        BitWriter w = start(1);
        w.flag(true);             // direct_spatial_mv_pred_flag
        // Counts are coded minus one: 15 gives 16, the largest accepted here, and 2 gives 3.
        w.flag(true).ue(15).ue(2);
        // A B slice has one modification flag for each of its two lists; a P slice has just the
        // first.
        w.flag(false).flag(false);
        w.flag(false);            // adaptive marking
        // Filter idc 1 turns deblocking off and no offsets follow it, which makes ue(1) a short
        // way to end a header in these tests.
        w.se(0).ue(1);
        auto h = ok.parse(w);
        ASSERT_TRUE(h.has_value()) << h.error().message();
        EXPECT_EQ(h->num_ref_idx_l0_active, 16u);
        EXPECT_EQ(h->num_ref_idx_l1_active, 3u);
        EXPECT_TRUE(h->direct_spatial_mv_pred_flag);
        EXPECT_EQ(h->disable_deblocking_filter_idc, 1u);
    }
    {
        BitWriter w = start(1);
        w.flag(false).flag(true).ue(16).ue(0);
        EXPECT_EQ(ok.text(w), "invalid bitstream: num_ref_idx_active out of range");
    }
    {  // A P slice keeps l1 at 0.
        BitWriter w = start(5);
        w.flag(false).flag(false).flag(false).se(0).ue(1);
        auto h = ok.parse(w);
        ASSERT_TRUE(h.has_value());
        EXPECT_EQ(h->slice_type, kSliceP);
        EXPECT_EQ(h->num_ref_idx_l0_active, 1u);
        EXPECT_EQ(h->num_ref_idx_l1_active, 0u);
    }
}

// A P slice with `pairs` list-0 modification pairs; `terminate` writes the closing idc 3.
BitWriter p_slice_with_mods(int pairs) {
    // Pair i has idc i % 3 and value i, so an entry can be told from its neighbours: entry 65 is
    // {2, 65} and entry 64 is {1, 64}.
    BitWriter w = start(0);
    w.flag(false).flag(true);
    for (int i = 0; i < pairs; ++i) w.ue(static_cast<std::uint64_t>(i % 3)).ue(static_cast<std::uint64_t>(i));
    w.ue(3);
    w.flag(false).se(0).ue(1);
    return w;
}

// The limit is 66 pairs for one list. The closing idc 3 does not count towards it and is not
// stored.
TEST(H264SliceHeader, ListModifications) {
    const Env env;
    auto h = env.parse(p_slice_with_mods(66));
    ASSERT_TRUE(h.has_value()) << h.error().message();
    ASSERT_EQ(h->ref_pic_list_mods[0].size(), 66u);
    EXPECT_EQ(h->ref_pic_list_mods[0][65], (RefPicListMod{2, 65}));
    EXPECT_EQ(h->ref_pic_list_mods[0][64], (RefPicListMod{1, 64}));
    EXPECT_TRUE(h->ref_pic_list_mods[1].empty());
    EXPECT_EQ(env.text(p_slice_with_mods(67)), "invalid bitstream: too many ref_pic_list_modification entries");

    BitWriter bad = start(0);
    bad.flag(false).flag(true).ue(6).ue(0);
    EXPECT_EQ(env.text(bad), "invalid bitstream: modification_of_pic_nums_idc out of range");

    BitWriter mvc = start(0);  // idc 4 and 5 are read like 0 and 1
    mvc.flag(false).flag(true).ue(4).ue(7).ue(5).ue(8).ue(3).flag(false).se(0).ue(1);
    auto m = env.parse(mvc);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->ref_pic_list_mods[0].size(), 2u);
    EXPECT_EQ(m->ref_pic_list_mods[0][1], (RefPicListMod{5, 8}));
}

// The expected entries show which slot takes which operand: operations 1 and 3 fill the second, 2
// the third, 3 and 6 the fourth, and 4 the fifth. Slots an operation does not use stay 0, and
// values are stored as read.
TEST(H264SliceHeader, MarkingOperations) {
    const Env env;
    {
        BitWriter w = start(0);
        w.flag(false).flag(false);
        w.flag(true);
        w.ue(1).ue(4);        // op 1
        w.ue(2).ue(5);        // op 2
        w.ue(3).ue(6).ue(7);  // op 3
        w.ue(4).ue(8);        // op 4
        w.ue(6).ue(9);        // op 6
        w.ue(5);              // op 5
        // Operation 0 ends the list and is not stored, so seven coded operations leave six
        // entries.
        w.ue(0);
        w.se(0).ue(1);
        auto h = env.parse(w);
        ASSERT_TRUE(h.has_value()) << h.error().message();
        ASSERT_EQ(h->mmcos.size(), 6u);
        EXPECT_EQ(h->mmcos[0], (Mmco{1, 4, 0, 0, 0}));
        EXPECT_EQ(h->mmcos[1], (Mmco{2, 0, 5, 0, 0}));
        EXPECT_EQ(h->mmcos[2], (Mmco{3, 6, 0, 7, 0}));
        EXPECT_EQ(h->mmcos[3], (Mmco{4, 0, 0, 0, 8}));
        EXPECT_EQ(h->mmcos[4], (Mmco{6, 0, 0, 9, 0}));
        EXPECT_EQ(h->mmcos[5], (Mmco{5, 0, 0, 0, 0}));
        EXPECT_TRUE(h->has_mmco5());
    }
    {
        BitWriter w = start(0);
        w.flag(false).flag(false).flag(true).ue(7);
        EXPECT_EQ(env.text(w), "invalid bitstream: memory_management_control_operation out of range");
    }
    // As with list modifications, 66 entries are accepted and the next one is refused; the closing
    // 0 does not count.
    for (int count : {66, 67}) {
        BitWriter w = start(0);
        w.flag(false).flag(false).flag(true);
        for (int i = 0; i < count; ++i) w.ue(1).ue(0);
        w.ue(0).se(0).ue(1);
        EXPECT_EQ(env.text(w), count == 66 ? "parsed" : "invalid bitstream: too many MMCOs") << count;
    }
    {  // A non-reference slice carries no marking syntax.
        // With nal_ref_idc 0 the slice goes straight from the modification flag to slice_qp_delta.
        // If a marking flag were read, it would swallow the single bit of se(0), which is a 1, and
        // the header length would no longer match.
        BitWriter w = start(0);
        w.flag(false).flag(false).se(0).ue(1);
        auto h = env.parse(w, 0);
        ASSERT_TRUE(h.has_value());
        EXPECT_FALSE(h->adaptive_ref_pic_marking_mode_flag);
        EXPECT_EQ(h->header_bits, w.size_bits());
    }
}

TEST(H264SliceHeader, QpAndDeblockingRanges) {
    PpsFields pf;
    // The slice QP is 26 + qp_minus26 + slice_qp_delta. With a base of 26, deltas -26 and 25 reach
    // the limits 0 and 51, and one step further in either direction is refused.
    pf.qp_minus26 = 0;
    const Env env(SpsFields{}, pf);
    struct Case {
        std::int64_t qp_delta;
        const char* result;
    };
    for (const Case& c : {Case{-26, "parsed"}, Case{25, "parsed"}, Case{26, "invalid bitstream: slice QP 52 out of range"},
                          Case{-27, "invalid bitstream: slice QP -1 out of range"}}) {
        BitWriter w = start(2);
        w.flag(false).se(c.qp_delta).ue(1);
        EXPECT_EQ(env.text(w), c.result) << c.qp_delta;
    }
    struct Deblock {
        std::uint64_t idc;
        std::int64_t alpha, beta;
        const char* result;
    };
    // Each offset is checked on its own against -6 to 6, in the halved units of the bitstream. Idc
    // 2 carries offsets just as idc 0 does.
    for (const Deblock& d : {Deblock{3, 0, 0, "invalid bitstream: disable_deblocking_filter_idc out of range"},
                             Deblock{2, 7, 0, "invalid bitstream: deblocking offsets out of range"},
                             Deblock{0, 0, -7, "invalid bitstream: deblocking offsets out of range"},
                             Deblock{2, 6, -6, "parsed"}}) {
        BitWriter w = start(2);
        w.flag(false).se(0).ue(d.idc).se(d.alpha).se(d.beta);
        EXPECT_EQ(env.text(w), d.result) << d.idc << " " << d.alpha << " " << d.beta;
    }
}

TEST(H264SliceHeader, CabacInitIdc) {
    PpsFields pf;
    pf.cabac = true;
    const Env env(SpsFields{}, pf);
    // cabac_init_idc stands after the marking flag and before slice_qp_delta, and its range is 0
    // to 2.
    for (std::uint64_t idc : {2u, 3u}) {
        BitWriter w = start(0);
        w.flag(false).flag(false).flag(false).ue(idc).se(0).ue(1);
        EXPECT_EQ(env.text(w), idc == 2 ? "parsed" : "invalid bitstream: cabac_init_idc out of range");
    }
    BitWriter intra = start(2);  // I slices carry no cabac_init_idc
    intra.flag(false).se(0).ue(1);
    EXPECT_EQ(env.text(intra), "parsed");
}

TEST(H264SliceHeader, WeightTables) {
    PpsFields pf;
    pf.weighted_pred = true;
    pf.weighted_bipred = 1;
    // Two active l0 references by default, so the P slice below must carry two l0 entries.
    pf.l0_minus1 = 1;
    const Env env(SpsFields{}, pf);
    {
        BitWriter w = start(0);
        w.flag(false).flag(false);
        w.ue(5).ue(3);                              // denominators
        w.flag(true).se(-128).se(127).flag(false);  // entry 0: luma only
        // The bits give weight and offset for one chroma component and then for the other, while
        // WeightEntry groups both weights before both offsets: 4, -2, 9, 1 becomes {4, 9, -2, 1,
        // ...}.
        w.flag(false).flag(true).se(4).se(-2).se(9).se(1);  // entry 1: chroma only
        w.flag(false).se(0).ue(1);
        auto h = env.parse(w);
        ASSERT_TRUE(h.has_value()) << h.error().message();
        ASSERT_TRUE(h->pred_weight_table.has_value());
        const PredWeightTable& t = *h->pred_weight_table;
        EXPECT_EQ(t.luma_log2_weight_denom, 5u);
        EXPECT_EQ(t.chroma_log2_weight_denom, 3u);
        ASSERT_EQ(t.entries[0].size(), 2u);
        // A part whose flag is off gets weight 2^denominator and offset 0, which leaves the
        // prediction unchanged: 2^3 = 8 for chroma here, and 2^5 = 32 for luma in the next entry.
        EXPECT_EQ(t.entries[0][0], (WeightEntry{8, 8, 0, 0, -128, 127, true, false}));
        EXPECT_EQ(t.entries[0][1], (WeightEntry{4, 9, -2, 1, 32, 0, false, true}));
        EXPECT_TRUE(t.entries[1].empty());
    }
    struct Bad {
        std::function<void(BitWriter&)> body;
        const char* result;
    };
    // Denominators go up to 7, weights and offsets from -128 to 127. A bad offset is reported with
    // the same message as a bad weight; the chroma case has its bad value in the last offset.
    const Bad bad[] = {
        {[](BitWriter& w) { w.ue(8); }, "invalid bitstream: luma_log2_weight_denom out of range"},
        {[](BitWriter& w) { w.ue(0).ue(8); }, "invalid bitstream: chroma_log2_weight_denom out of range"},
        {[](BitWriter& w) { w.ue(0).ue(0).flag(true).se(128).se(0); }, "invalid bitstream: luma weight out of range"},
        {[](BitWriter& w) { w.ue(0).ue(0).flag(true).se(0).se(-129); }, "invalid bitstream: luma weight out of range"},
        {[](BitWriter& w) { w.ue(0).ue(0).flag(false).flag(true).se(0).se(0).se(0).se(200); },
         "invalid bitstream: chroma weight out of range"},
    };
    for (const Bad& b : bad) {
        BitWriter w = start(0);
        w.flag(false).flag(false);
        b.body(w);
        EXPECT_EQ(env.text(w), b.result);
    }
    {  // B slices with weighted_bipred_idc 1 carry tables for both lists.
        BitWriter w = start(1);
        // The override gives one l0 and two l1 references in place of the PPS default of two for
        // l0, so one l0 entry and then two l1 entries must follow.
        w.flag(false).flag(true).ue(0).ue(1).flag(false).flag(false);
        // With denominator 0 the default weight is 2^0 = 1, which is what l1[1] must report.
        w.ue(0).ue(0);
        w.flag(false).flag(false);                       // l0[0]
        w.flag(true).se(3).se(4).flag(false);            // l1[0]
        w.flag(false).flag(false);                       // l1[1]
        w.flag(false).se(0).ue(1);
        auto h = env.parse(w);
        ASSERT_TRUE(h.has_value()) << h.error().message();
        ASSERT_EQ(h->pred_weight_table->entries[1].size(), 2u);
        EXPECT_EQ(h->pred_weight_table->entries[1][0].luma_weight, 3);
        EXPECT_EQ(h->pred_weight_table->entries[1][1].luma_weight, 1);
    }
}

// One PPS switches on both the additional POC delta and redundant_pic_cnt. Under POC type 1 that
// yields two deltas and no lsb; under type 0, a 6-bit lsb and a bottom field delta.
TEST(H264SliceHeader, OptionalPocAndRedundantFields) {
    SpsFields sf;
    sf.poc_type = 1;
    sf.offset_for_ref_frame = {2};
    PpsFields pf;
    pf.bottom_field_poc = true;
    pf.redundant_pic_cnt = true;
    const Env env(sf, pf);
    BitWriter w;
    w.ue(0).ue(2).ue(0).bits(3, 4).se(-5).se(7).ue(2);  // delta[0], delta[1], redundant_pic_cnt
    w.flag(false).se(0).ue(1);
    auto h = env.parse(w);
    ASSERT_TRUE(h.has_value()) << h.error().message();
    EXPECT_EQ(h->delta_pic_order_cnt[0], -5);
    EXPECT_EQ(h->delta_pic_order_cnt[1], 7);
    EXPECT_EQ(h->redundant_pic_cnt, 2u);

    const Env type0(SpsFields{}, pf);
    BitWriter w0;
    w0.ue(0).ue(2).ue(0).bits(3, 4).bits(9, 6).se(-1).ue(0).flag(false).se(0).ue(1);
    auto h0 = type0.parse(w0);
    ASSERT_TRUE(h0.has_value()) << h0.error().message();
    EXPECT_EQ(h0->pic_order_cnt_lsb, 9u);
    EXPECT_EQ(h0->delta_pic_order_cnt_bottom, -1);
}

// slice_group_change_cycle is the last header field, and its width depends on the picture size and
// the change rate. The rate here is 1, so the width is Ceil(Log2(99 / 1 + 1)) = 7 bits.
TEST(H264SliceHeader, SliceGroupChangeCycle) {
    SpsFields sf;
    sf.width_minus1 = 10;  // 11 x 9 = 99 map units: 7 significant bits
    sf.height_minus1 = 8;
    PpsFields pf;
    pf.slice_groups_minus1 = 1;
    // Map type 4, the direction flag, then the change rate minus one. Types 3 to 5 are the ones
    // for which a slice carries the cycle field.
    pf.slice_groups = [](BitWriter& w) { w.ue(4).flag(false).ue(0); };
    const Env env(sf, pf);
    BitWriter w = start(2);
    w.flag(false).se(0).ue(1).bits(77, 7);
    auto h = env.parse(w);
    ASSERT_TRUE(h.has_value()) << h.error().message();
    EXPECT_EQ(h->slice_group_change_cycle, 77u);
    EXPECT_EQ(h->header_bits, w.size_bits());
}

// --- Picture order count ----------------------------------------------------------------------

Sps sps_for_poc(std::uint32_t type, std::uint32_t log2_lsb = 4) {
    // Filled directly, without parsing. With 4 bits each, frame_num and by default the lsb both
    // wrap at 16, which keeps the sums below easy to follow.
    Sps s;
    s.pic_order_cnt_type = type;
    s.log2_max_frame_num = 4;
    s.log2_max_pic_order_cnt_lsb = log2_lsb;
    return s;
}

SliceHeader header(std::uint32_t frame_num, std::uint8_t ref_idc, bool idr = false, std::uint32_t lsb = 0) {
    SliceHeader h;
    h.frame_num = frame_num;
    h.nal_ref_idc = ref_idc;
    h.idr = idr;
    h.pic_order_cnt_lsb = lsb;
    return h;
}

// PocResult holds top, bottom, MSB and FrameNumOffset in that order. The lsb falls from 14 to 2,
// at least half of 16, so it has wrapped: MSB 32 + 16 = 48 and top 48 + 2 = 50. compute leaves st
// as it was, so the later calls still start from MSB 32.
TEST(H264Poc, Type0MsbWrap) {
    const Sps sps = sps_for_poc(0, 4);
    PocState st;
    st.prev_pic_order_cnt_msb = 32;
    st.prev_pic_order_cnt_lsb = 14;
    EXPECT_EQ(PocState::compute(st, header(1, 1, false, 2), sps), (PocResult{50, 50, 48, 0}));
    // Backwards across the wrap.
    st.prev_pic_order_cnt_lsb = 2;
    // The lsb rises from 2 to 14, more than half the range, so the picture belongs to the previous
    // cycle: 32 - 16 = 16.
    EXPECT_EQ(PocState::compute(st, header(1, 1, false, 14), sps).pic_order_cnt_msb, 16);
    // Within half the range the MSB stays.
    EXPECT_EQ(PocState::compute(st, header(1, 1, false, 9), sps).top_field_order_cnt, 41);
    // An IDR ignores the previous values; the bottom field adds its delta.
    SliceHeader idr = header(0, 3, true, 6);
    idr.delta_pic_order_cnt_bottom = -3;
    EXPECT_EQ(PocState::compute(st, idr, sps), (PocResult{6, 3, 0, 0}));
}

TEST(H264Poc, Type1Cycle) {
    Sps sps = sps_for_poc(1);
    sps.offset_for_ref_frame.push_back(2);
    sps.offset_for_ref_frame.push_back(4);
    sps.offset_for_non_ref_pic = -1;
    sps.offset_for_top_to_bottom_field = 3;
    PocState st;
    // Reference frame_num 3: absFrameNum 3, one cycle (6) plus the first offset (2) = 8.
    EXPECT_EQ(PocState::compute(st, header(3, 1), sps), (PocResult{8, 11, 0, 0}));
    // Non-reference frame_num 3: absFrameNum 2 -> 2 + 4 = 6, minus 1.
    EXPECT_EQ(PocState::compute(st, header(3, 0), sps).top_field_order_cnt, 5);
    // frame_num wrapped: FrameNumOffset grows by MaxFrameNum (16).
    st.prev_frame_num = 15;
    st.prev_frame_num_offset = 16;
    const PocResult wrapped = PocState::compute(st, header(1, 1), sps);
    EXPECT_EQ(wrapped.frame_num_offset, 32);
    EXPECT_EQ(wrapped.top_field_order_cnt, 16 * 6 + 2);  // absFrameNum 33: 16 cycles, position 0
    // Huge offsets wrap modulo 2^32 instead of overflowing.
    sps.offset_for_ref_frame[0] = INT32_MAX;
    sps.offset_for_ref_frame[1] = INT32_MAX;
    // prev_frame_num is still 15, so the offset grows by 16 to INT32_MAX - 4 and absFrameNum is
    // 2147483644: 1073741821 full cycles, then both offsets. Two offsets of INT32_MAX add up to -2
    // modulo 2^32, so the result is -2 * 1073741821 - 2 = -2147483644.
    st.prev_frame_num_offset = INT32_MAX - 20;
    const PocResult huge = PocState::compute(st, header(1, 1), sps);
    EXPECT_EQ(huge.frame_num_offset, INT32_MAX - 4);
    EXPECT_EQ(huge.top_field_order_cnt, -2147483644);
}

// Type 2 doubles FrameNumOffset + frame_num and takes 1 off for a non-reference picture: 2 * 4 - 1
// = 7 against 8. In the last case frame_num fell from 14 to 2, so the offset becomes 32 and the
// result 2 * (32 + 2) = 68.
TEST(H264Poc, Type2) {
    const Sps sps = sps_for_poc(2);
    PocState st;
    EXPECT_EQ(PocState::compute(st, header(4, 0), sps).top_field_order_cnt, 7);
    EXPECT_EQ(PocState::compute(st, header(4, 1), sps), (PocResult{8, 8, 0, 0}));
    EXPECT_EQ(PocState::compute(st, header(0, 1, true), sps), (PocResult{0, 0, 0, 0}));
    st.prev_frame_num = 14;
    st.prev_frame_num_offset = 16;
    EXPECT_EQ(PocState::compute(st, header(2, 1), sps), (PocResult{68, 68, 0, 32}));
}

// --- Macroblock types -------------------------------------------------------------------------

TEST(H264MbTypes, Intra) {
    // Types 1 to 24 pack three values: the mode is (v - 1) % 4, the chroma part (v - 1) / 4 % 3,
    // and luma is 15 from 13 on. cbp is luma + 16 * chroma, so 24 gives mode 3 and 15 + 32 = 47.
    EXPECT_EQ(intra_mb_type(0)->kind, kMbIntra4x4);
    const auto t1 = intra_mb_type(1).value();
    EXPECT_EQ(t1.kind, kMbIntra16x16);
    EXPECT_EQ(t1.i16_mode, 0);
    EXPECT_EQ(t1.cbp, 0);
    const auto t12 = intra_mb_type(12).value();  // mode 3, chroma 2, luma 0
    EXPECT_EQ(t12.i16_mode, 3);
    EXPECT_EQ(t12.cbp, 32);
    const auto t13 = intra_mb_type(13).value();  // mode 0, chroma 0, luma 15
    EXPECT_EQ(t13.cbp, 15);
    const auto t24 = intra_mb_type(24).value();
    EXPECT_EQ(t24.i16_mode, 3);
    EXPECT_EQ(t24.cbp, 47);
    EXPECT_EQ(intra_mb_type(25)->kind, kMbIPcm);
    EXPECT_FALSE(intra_mb_type(26).has_value());
}

// Prediction values work as bits: 1 is list 0, 2 is list 1 and 3 is both. Shape 0 is 16x16, 1 is
// 16x8, 2 is 8x16 and 3 is 8x8.
TEST(H264MbTypes, B) {
    const auto direct = b_mb_type(0).value();
    EXPECT_EQ(direct.kind, kMbBDirect16x16);
    EXPECT_EQ(direct.pred, (std::array<std::uint8_t, 2>{kPredBi, kPredBi}));
    for (std::uint32_t v = 1; v <= 3; ++v) {
        const auto t = b_mb_type(v).value();
        EXPECT_EQ(t.shape, 0);
        EXPECT_EQ(t.pred[0], v);
        EXPECT_EQ(t.pred[1], v);
    }
    struct Case {
        std::uint32_t v;
        std::uint8_t shape, p0, p1;
    };
    // From 4 to 21 even values are 16x8 and odd ones 8x16. p0 and p1 belong to the first and
    // second partition, so 8 and 11 also catch a swapped order.
    for (const Case& c : {Case{4, 1, 1, 1}, Case{5, 2, 1, 1}, Case{8, 1, 1, 2}, Case{11, 2, 2, 1}, Case{13, 2, 1, 3},
                          Case{14, 1, 2, 3}, Case{17, 2, 3, 1}, Case{19, 2, 3, 2}, Case{21, 2, 3, 3}}) {
        const auto t = b_mb_type(c.v).value();
        EXPECT_EQ(t.kind, kMbInter) << c.v;
        EXPECT_EQ(t.shape, c.shape) << c.v;
        EXPECT_EQ(t.pred[0], c.p0) << c.v;
        EXPECT_EQ(t.pred[1], c.p1) << c.v;
    }
    EXPECT_EQ(b_mb_type(22)->shape, 3);
    EXPECT_FALSE(b_mb_type(23).has_value());
}

}  // namespace
