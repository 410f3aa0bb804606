/*
 * Checks that hand-written H.264 sequence and picture parameter sets parse to the expected fields
 * or fail with the exact expected message. A test changes a few entries of SpsFields or PpsFields,
 * lets write_sps or write_pps turn them into bytes, and hands these to Sps::parse or Pps::parse;
 * the scaling list tests feed parse_scaling_lists directly through a BitReader. Parsing and
 * support are separate steps: a stream can parse and still be refused by check_supported. PPS
 * parsing also needs a table of already parsed SPSs, which PpsEnv builds first. Many cases check a
 * field that comes late in the syntax, since one misread bit earlier would shift it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>

#include "h264_syntax_writer.h"
#include "video/h264/params.h"
#include "video/h264/tables.h"

namespace {

using namespace quorvane::video::h264;
using quorvane::video::bitstream::BitError;
using quorvane::video::bitstream::BitReader;
using quorvane::video::test::BitWriter;
using quorvane::video::test::PpsFields;
using quorvane::video::test::SpsFields;
using quorvane::video::test::write_pps;
using quorvane::video::test::write_sps;

// Turns a plain C array table into a std::array, because the lists in ZzLists are std::arrays and
// EXPECT_EQ needs two operands it can compare by value. N is deduced, so the same helper serves
// the 16-entry and the 64-entry tables.
template <std::size_t N>
std::array<std::uint8_t, N> arr(const std::uint8_t (&t)[N]) {
    std::array<std::uint8_t, N> a{};
    std::copy(std::begin(t), std::end(t), a.begin());
    return a;
}

// Gives the success case a text of its own, "parsed", so that a table of cases can hold a single
// expected string for both accepted and refused input.
std::string error_text(const SpsFields& f) {
    auto s = Sps::parse(write_sps(f));
    return s ? std::string("parsed") : s.error().message();
}

// Uses EXPECT rather than ASSERT because ASSERT returns without a value and so works only in void
// functions. After a failed parse the caller carries on with a default Sps, so later expectations
// may fail as a consequence of the first.
Sps parse_ok(const SpsFields& f) {
    auto s = Sps::parse(write_sps(f));
    EXPECT_TRUE(s.has_value()) << s.error().message();
    return s.value_or(Sps{});
}

// A list coded with explicit deltas; `first_flag` is its present flag.
void code_list(BitWriter& w, const std::vector<int>& deltas) {
    // The deltas must complete the list: either one for each entry, or fewer with a last one that
    // brings the running value to 0. Otherwise the parser takes the bits that follow as more
    // deltas.
    w.flag(true);
    for (int d : deltas) w.se(d);
}

// --- Errors ---------------------------------------------------------------------------------

TEST(H264Error, DisplayTexts) {
    // The text is a prefix chosen by the kind of error, followed by the detail. Other tests
    // compare whole messages, so a change of wording here breaks them too.
    EXPECT_EQ(Error::missing_parameter_set("PPS 3").message(), "missing parameter set: PPS 3");
    EXPECT_EQ(Error::invalid("slice_type out of range").message(), "invalid bitstream: slice_type out of range");
    EXPECT_EQ(Error::unsupported("field pictures").message(), "unsupported: field pictures");
    EXPECT_EQ(Error::bitstream(BitError::EndOfData).message(), "bitstream error: unexpected end of bitstream");
    EXPECT_EQ(Error::bitstream(BitError::InvalidExpGolomb).message(), "bitstream error: invalid Exp-Golomb code");
    // The free functions wrap the error in a failed result, which is why the kind and the detail
    // are reached through error().
    EXPECT_EQ(invalid("x").error().kind(), Error::Kind::Invalid);
    EXPECT_EQ(unsupported("y").error().detail(), "y");
}

// --- Scaling lists --------------------------------------------------------------------------

TEST(H264ScalingLists, DeltaDecodingAndDefaults) {
    {  // First delta -8: nextScale 0 at j = 0 selects the default list.
        BitWriter w;
        code_list(w, {-8});
        w.bits(0, 7);  // lists 1..7 absent
        BitReader r(w.data());
        auto z = parse_scaling_lists(r, 8, nullptr);
        ASSERT_TRUE(z.has_value());
        EXPECT_EQ(z->l4[0], arr(tables::kDefault4x4Intra));
        // Equal positions prove that the parser took one delta for list 0 and then exactly seven
        // flags. Reading a second delta would have used up some of those flags.
        EXPECT_EQ(r.position(), w.size_bits());
    }
    {  // 0, 0, 4, -12: 8, 8, 12, then 12 repeated with no further deltas read.
        BitWriter w;
        // The running value starts at 8: 8 + 0 = 8, 8 + 0 = 8, 8 + 4 = 12, then 12 - 12 = 0, which
        // ends the coded part and leaves 12 for the remaining 13 entries.
        code_list(w, {0, 0, 4, -12});
        w.bits(0, 7);
        BitReader r(w.data());
        auto z = parse_scaling_lists(r, 8, nullptr);
        ASSERT_TRUE(z.has_value());
        std::array<std::uint8_t, 16> expected{};
        expected.fill(12);
        expected[0] = expected[1] = 8;
        EXPECT_EQ(z->l4[0], expected);
        EXPECT_EQ(r.position(), w.size_bits());
        // Lists 1 and 2 copy list 0; list 3 is the inter default, 4 and 5 copy it.
        EXPECT_EQ(z->l4[1], expected);
        EXPECT_EQ(z->l4[2], expected);
        EXPECT_EQ(z->l4[3], arr(tables::kDefault4x4Inter));
        EXPECT_EQ(z->l4[5], arr(tables::kDefault4x4Inter));
    }
}

TEST(H264ScalingLists, DeltaRange) {
    // The first two values are the ends of the accepted range, the last two lie one step beyond
    // them.
    for (int delta : {127, -128, 128, -129}) {
        BitWriter w;
        w.flag(true).se(delta).se(0);
        // One delta under test, one zero and these fourteen make the 16 entries of a 4x4 list.
        // Zero deltas keep the running value unchanged and nonzero, so the accepted lists read all
        // 16.
        for (int j = 0; j < 14; ++j) w.se(0);
        w.bits(0, 7);
        BitReader r(w.data());
        auto z = parse_scaling_lists(r, 8, nullptr);
        if (delta >= -128 && delta <= 127) {
            ASSERT_TRUE(z.has_value()) << delta;
            // The sum wraps modulo 256: 127 gives 135, and -128 gives 8 - 128 + 256 = 136.
            EXPECT_EQ(z->l4[0][0], static_cast<std::uint8_t>((8 + delta + 256) % 256)) << delta;
        } else {
            ASSERT_FALSE(z.has_value()) << delta;
            EXPECT_EQ(z.error().message(), "invalid bitstream: delta_scale out of range");
        }
    }
    BitWriter cut;
    // The present flag takes 1 bit and the code for 4 is 0001000, 7 bits, so the data fills
    // exactly one byte and the second delta finds no bits at all.
    cut.flag(true).se(4);  // a coded list that stops after one delta
    BitReader r(cut.data());
    auto z = parse_scaling_lists(r, 6, nullptr);
    ASSERT_FALSE(z.has_value());
    EXPECT_EQ(z.error().kind(), Error::Kind::Bitstream);
}

TEST(H264ScalingLists, FallBackRules) {
    ZzLists seq = ZzLists::flat();
    for (std::size_t i = 0; i < 6; ++i) {
        // Every list gets a value of its own, 20 to 25 and 40 to 45, so a list copied from the
        // wrong source shows up in the comparison.
        seq.l4[i].fill(static_cast<std::uint8_t>(20 + i));
        seq.l8[i].fill(static_cast<std::uint8_t>(40 + i));
    }
    {  // Six lists, none coded: 8x8 lists are the defaults under rule A...
        BitWriter w;
        w.bits(0, 6);
        BitReader r(w.data());
        // The last argument picks the fall-back rule: a null pointer means rule A with the default
        // tables, a pointer to the sequence's lists means rule B.
        auto a = parse_scaling_lists(r, 6, nullptr);
        ASSERT_TRUE(a.has_value());
        EXPECT_EQ(a->l8[0], arr(tables::kDefault8x8Intra));
        EXPECT_EQ(a->l8[1], arr(tables::kDefault8x8Inter));
        EXPECT_EQ(a->l8[4], arr(tables::kDefault8x8Intra));
        EXPECT_EQ(a->l8[5], arr(tables::kDefault8x8Inter));
        // ...and the sequence lists under rule B.
        BitReader r2(w.data());
        auto b = parse_scaling_lists(r2, 6, &seq);
        ASSERT_TRUE(b.has_value());
        EXPECT_EQ(b->l4[0], seq.l4[0]);
        EXPECT_EQ(b->l4[1], seq.l4[0]);  // copies the list just decided, not the sequence's list 1
        EXPECT_EQ(b->l4[3], seq.l4[3]);
        EXPECT_EQ(b->l8[0], seq.l8[0]);
        EXPECT_EQ(b->l8[1], seq.l8[1]);
        // With six lists read, the 8x8 lists are filled by fall-back too. List 2 follows list 0 of
        // the same kind and so holds 40, not the 42 that the sequence has in that place.
        EXPECT_EQ(b->l8[2], seq.l8[0]);
        EXPECT_EQ(b->l8[3], seq.l8[1]);
    }
    {  // Twelve lists, only list 6 coded: 8 and 10 follow 6, 9 and 11 follow 7's fall-back.
        BitWriter w;
        w.bits(0, 6);
        w.flag(true);
        // 8 + 2 = 10 for the first entry, then one more for each of the other 63, up to 73. The
        // value does not reach 0, so all 64 deltas are read before the next five flags.
        w.se(2);
        for (int j = 1; j < 64; ++j) w.se(1);
        w.bits(0, 5);
        BitReader r(w.data());
        auto z = parse_scaling_lists(r, 12, nullptr);
        ASSERT_TRUE(z.has_value());
        std::array<std::uint8_t, 64> coded{};
        for (int j = 0; j < 64; ++j) coded[j] = static_cast<std::uint8_t>(10 + j);
        EXPECT_EQ(z->l8[0], coded);
        EXPECT_EQ(z->l8[2], coded);
        EXPECT_EQ(z->l8[4], coded);
        EXPECT_EQ(z->l8[1], arr(tables::kDefault8x8Inter));
        EXPECT_EQ(z->l8[3], arr(tables::kDefault8x8Inter));
        EXPECT_EQ(z->l8[5], arr(tables::kDefault8x8Inter));
    }
}

TEST(H264ScalingLists, ToMatricesUsesZigzag) {
    ZzLists z = ZzLists::flat();
    // An entry's value is its own scan position, so the converted matrix shows directly which
    // position each raster cell was taken from. Cell 4, the start of the second row, holds 2
    // because it comes third in the scan.
    std::iota(z.l4[2].begin(), z.l4[2].end(), 0);
    std::iota(z.l8[1].begin(), z.l8[1].end(), 0);
    const ScalingMatrices m = z.to_matrices();
    const std::array<std::uint8_t, 16> raster{0, 1, 5, 6, 2, 4, 7, 12, 3, 8, 11, 13, 9, 10, 14, 15};
    EXPECT_EQ(m.l4[2], raster);
    // 8x8: the first row of the zig-zag is 0, 1, 5, 6, 14, 15, 27, 28.
    EXPECT_EQ((std::vector<int>(m.l8[1].begin(), m.l8[1].begin() + 8)),
              (std::vector<int>{0, 1, 5, 6, 14, 15, 27, 28}));
    EXPECT_EQ(m.l8[1][63], 63);
    EXPECT_EQ(m.l4[0], ScalingMatrices::flat().l4[0]);
}

// --- Sequence parameter set -----------------------------------------------------------------

TEST(H264Sps, ShortInput) {
    // Two bytes stop before level_idc. Three bytes complete the fixed part, but leave no bits for
    // the Exp-Golomb code of the SPS id that follows.
    for (std::vector<std::uint8_t> data : {std::vector<std::uint8_t>{66, 0}, std::vector<std::uint8_t>{66, 0, 30}}) {
        auto s = Sps::parse(data);
        ASSERT_FALSE(s.has_value());
        EXPECT_EQ(s.error().message(), "bitstream error: unexpected end of bitstream");
    }
}

TEST(H264Sps, BaselineAndMainSkipTheHighBlock) {
    // These profiles carry no chroma format, bit depth or scaling fields, so the parser has to
    // supply 4:2:0, 8 bits and flat matrices itself.
    for (std::uint8_t profile : {66, 77}) {
        SpsFields f;
        f.profile_idc = profile;
        f.chroma_format_idc = 3;  // not written for these profiles
        const Sps s = parse_ok(f);
        EXPECT_EQ(s.chroma_format_idc, 1u);
        EXPECT_EQ(s.bit_depth_luma, 8u);
        EXPECT_EQ(s.bit_depth_chroma, 8u);
        EXPECT_EQ(s.scaling_matrices, ScalingMatrices::flat());
        // The size comes after the skipped block, so it also proves that nothing of that block was
        // read: 120 x 16 = 1920 samples wide and 68 x 16 = 1088 lines high.
        EXPECT_EQ(s.pic_width_in_mbs, 120u);
        EXPECT_EQ(s.pic_height_in_map_units, 68u);
        EXPECT_EQ(s.log2_max_pic_order_cnt_lsb, 6u);
        EXPECT_TRUE(s.check_supported().has_value());
    }
}

TEST(H264Sps, RangeChecks) {
    struct Case {
        const char* what;
        std::function<void(SpsFields&)> change;
        const char* result;
    };
    // Most limits are tried from both sides, the last accepted value and the first refused one.
    // The fields are coded with an offset, so log2_max_frame_num_minus4 = 12 means 16 bits and
    // passes, while 13 means 17 and fails. The huge width still fits 32 bits after adding 1, but
    // not after multiplying by 16, so it must be refused before such a product is relied on.
    const Case cases[] = {
        {"sps id 31", [](SpsFields& f) { f.sps_id = 31; }, "parsed"},
        {"sps id 32", [](SpsFields& f) { f.sps_id = 32; }, "invalid bitstream: seq_parameter_set_id 32 out of range"},
        {"chroma 4", [](SpsFields& f) { f.chroma_format_idc = 4; }, "invalid bitstream: chroma_format_idc out of range"},
        {"depth 14", [](SpsFields& f) { f.bit_depth_luma_minus8 = 6; }, "parsed"},
        {"depth 15", [](SpsFields& f) { f.bit_depth_luma_minus8 = 7; }, "invalid bitstream: bit depth out of range"},
        {"chroma depth 15", [](SpsFields& f) { f.bit_depth_chroma_minus8 = 7; }, "invalid bitstream: bit depth out of range"},
        {"frame_num 16", [](SpsFields& f) { f.log2_max_frame_num_minus4 = 12; }, "parsed"},
        {"frame_num 17", [](SpsFields& f) { f.log2_max_frame_num_minus4 = 13; }, "invalid bitstream: log2_max_frame_num out of range"},
        {"poc lsb 16", [](SpsFields& f) { f.log2_max_poc_lsb_minus4 = 12; }, "parsed"},
        {"poc lsb 17", [](SpsFields& f) { f.log2_max_poc_lsb_minus4 = 13; }, "invalid bitstream: log2_max_pic_order_cnt_lsb out of range"},
        {"poc type 3", [](SpsFields& f) { f.poc_type = 3; }, "invalid bitstream: pic_order_cnt_type out of range"},
        {"refs 16", [](SpsFields& f) { f.max_num_ref_frames = 16; }, "parsed"},
        {"refs 17", [](SpsFields& f) { f.max_num_ref_frames = 17; }, "invalid bitstream: max_num_ref_frames out of range"},
        {"width 1024", [](SpsFields& f) { f.width_minus1 = 1023; }, "parsed"},
        {"width 1025", [](SpsFields& f) { f.width_minus1 = 1024; }, "invalid bitstream: picture too large"},
        {"height 1025", [](SpsFields& f) { f.height_minus1 = 1024; }, "invalid bitstream: picture too large"},
        {"huge width", [](SpsFields& f) { f.width_minus1 = 0xFFFFFFFEull; }, "invalid bitstream: picture too large"},
    };
    for (const Case& c : cases) {
        // Fresh fields for each case keep one change from carrying over into the next.
        SpsFields f;
        c.change(f);
        EXPECT_EQ(error_text(f), c.result) << c.what;
    }
}

TEST(H264Sps, PocType1Cycle) {
    SpsFields f;
    f.poc_type = 1;
    f.offset_for_non_ref_pic = -3;
    f.offset_for_top_to_bottom = 5;
    f.offset_for_ref_frame.assign(255, 0);
    // Only the last of the 255 entries is nonzero, so finding it at index 254 shows that the
    // longest allowed cycle is read in full and in order.
    f.offset_for_ref_frame[254] = -77;
    const Sps s = parse_ok(f);
    EXPECT_EQ(s.offset_for_ref_frame.size(), 255u);
    EXPECT_EQ(s.offset_for_ref_frame[254], -77);
    EXPECT_EQ(s.offset_for_non_ref_pic, -3);
    EXPECT_EQ(s.offset_for_top_to_bottom_field, 5);
    // The size of the order count's low bits is coded for type 0 only, so here it keeps its
    // initial 0.
    EXPECT_EQ(s.log2_max_pic_order_cnt_lsb, 0u);

    // 256 is refused before any offset is read: nothing follows the count here.
    BitWriter w;
    // Written by hand in syntax order: profile, constraint flags, level, SPS id, frame_num size,
    // order count type 1, the always-zero flag, the two offsets and then the count. A parser that
    // read offsets before checking the count would report the end of the data instead.
    w.byte(66).byte(0).byte(30).ue(0).ue(0).ue(1).flag(false).se(0).se(0).ue(256);
    auto bad = Sps::parse(w.data());
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "invalid bitstream: num_ref_frames_in_pic_order_cnt_cycle out of range");
}

TEST(H264Sps, SupportChecks) {
    {
        SpsFields f;
        f.bit_depth_luma_minus8 = 6;
        // The message names the real depths, so the coded 6 appears as 8 + 6 = 14.
        EXPECT_EQ(parse_ok(f).check_supported().error().message(),
                  "unsupported: bit depth luma 14 chroma 8 (only 8-bit is implemented)");
    }
    {  // 4:4:4 reads the separate-colour-plane flag and twelve list flags.
        SpsFields f;
        f.chroma_format_idc = 3;
        f.separate_colour_plane = false;
        // 4:4:4 has six 4x4 and six 8x8 lists, hence twelve flags where the other chroma formats
        // have eight. Reading only eight would leave four bits to shift every later field.
        f.seq_scaling = [](BitWriter& w) { w.bits(0, 12); };
        const Sps s = parse_ok(f);
        EXPECT_EQ(s.chroma_format_idc, 3u);
        EXPECT_TRUE(s.seq_scaling_matrix_present_flag);
        EXPECT_EQ(s.scaling_lists.l8[5], arr(tables::kDefault8x8Inter));
        EXPECT_EQ(s.pic_width_in_mbs, 120u);  // every later field still lines up
        EXPECT_EQ(s.check_supported().error().message(),
                  "unsupported: chroma_format_idc 3 (only 4:2:0 is implemented)");
    }
    {
        SpsFields f;
        f.chroma_format_idc = 3;
        f.separate_colour_plane = true;
        const Sps s = parse_ok(f);
        EXPECT_TRUE(s.separate_colour_plane_flag);
        // Separate planes get no message of their own, because the chroma format alone already
        // causes the refusal.
        EXPECT_EQ(s.check_supported().error().message(),
                  "unsupported: chroma_format_idc 3 (only 4:2:0 is implemented)");
    }
    {
        SpsFields f;
        f.frame_mbs_only = false;
        // The flag is part of the syntax only when frame_mbs_only is false, so both fields have to
        // be set.
        f.mbaff = true;
        const Sps s = parse_ok(f);
        EXPECT_TRUE(s.mb_adaptive_frame_field_flag);
        EXPECT_EQ(s.check_supported().error().message(), "unsupported: interlaced (field / MBAFF) coding");
    }
    {
        SpsFields f;
        f.bypass = true;
        EXPECT_EQ(parse_ok(f).check_supported().error().message(),
                  "unsupported: qpprime_y_zero_transform_bypass (lossless)");
    }
    {
        SpsFields f;
        f.chroma_format_idc = 0;
        EXPECT_EQ(parse_ok(f).check_supported().error().message(),
                  "unsupported: chroma_format_idc 0 (only 4:2:0 is implemented)");
    }
}

TEST(H264Sps, Cropping) {
    struct Case {
        std::uint64_t width_minus1, height_minus1;
        bool frame_mbs_only;
        std::uint64_t left, right, top, bottom;
        bool ok;
    };
    // At least one sample must remain in each direction. In 4:2:0 an offset counts 2 columns, and
    // 2 lines for frame-only coding or 4 otherwise. Width_minus1 = 1 gives 32 columns, so 8 + 8
    // offsets remove 2 x 16 = 32 and fail, while 8 + 7 remove 30 and pass.
    const Case cases[] = {
        {1, 0, true, 8, 8, 0, 0, false},   // 32 of 32 samples cropped
        {1, 0, true, 8, 7, 0, 0, true},    // 30 of 32
        {0, 0, true, 0, 0, 4, 4, false},   // CropUnitY 2: 16 of 16 lines
        {0, 0, true, 0, 0, 7, 0, true},
        {0, 0, false, 0, 0, 4, 3, true},   // field coding doubles both unit and height: 28 of 32
        {0, 0, false, 0, 0, 4, 4, false},
        {0, 0, true, 0xFFFFFFFEull, 0xFFFFFFFEull, 0, 0, false},  // no overflow in the check
    };
    for (const Case& c : cases) {
        SpsFields f;
        f.width_minus1 = c.width_minus1;
        f.height_minus1 = c.height_minus1;
        f.frame_mbs_only = c.frame_mbs_only;
        f.cropping = true;
        f.crop[0] = c.left;
        f.crop[1] = c.right;
        f.crop[2] = c.top;
        f.crop[3] = c.bottom;
        EXPECT_EQ(error_text(f), c.ok ? "parsed" : "invalid bitstream: frame cropping exceeds picture size")
            << c.left << " " << c.right << " " << c.top << " " << c.bottom;
    }
    SpsFields f;
    f.cropping = true;
    f.crop[1] = 3;
    f.crop[3] = 4;
    const Sps s = parse_ok(f);
    // The offsets are kept as coded, in crop units and not in samples: 3 stays 3 although it
    // stands for 6 columns.
    EXPECT_EQ(s.frame_crop_right_offset, 3u);
    EXPECT_EQ(s.frame_crop_bottom_offset, 4u);
}

// An SPS with a full VUI; `marks` receives the bit positions where timing and the bitstream
// restriction begin.
struct VuiMarks {
    // Positions count from the first bit of the whole SPS, not of the VUI, because first_bits cuts
    // the finished bytes at them.
    std::uint64_t timing = 0;
    std::uint64_t restriction = 0;
    std::uint64_t end = 0;
};

// Takes the marks by reference and fills them while write_sps runs the callback, so they hold
// useful values only after this function returns. Neighbouring fields mostly get different values,
// which makes a swapped pair visible.
std::vector<std::uint8_t> sps_with_vui(VuiMarks& marks) {
    SpsFields f;
    f.trailing = false;
    BitWriter w;
    f.vui = [&marks](BitWriter& v) {
        v.flag(true).byte(255).bits(4, 16).bits(3, 16);  // Extended_SAR 4:3
        v.flag(true).flag(false);                        // overscan
        // Video format 2 in 3 bits, the full range flag, the flag announcing a colour description,
        // then its three bytes: primaries, transfer and matrix.
        v.flag(true).bits(2, 3).flag(true).flag(true).byte(1).byte(6).byte(5);
        v.flag(true).ue(1).ue(2);                        // chroma location
        marks.timing = v.size_bits();
        v.flag(true).bits(1001, 32).bits(60000, 32).flag(true);
        v.flag(false).flag(false).flag(true);            // no HRD, pic_struct present
        marks.restriction = v.size_bits();
        // The present flag and the motion vector flag come first, then six Exp-Golomb codes, of
        // which the last two are the reorder depth 2 and the buffering 5.
        v.flag(true).flag(true).ue(2).ue(1).ue(16).ue(15).ue(2).ue(5);
        marks.end = v.size_bits();
    };
    return write_sps(f);
}

// The first `bits` bits of `data`, zero-padded to a whole byte.
std::vector<std::uint8_t> first_bits(const std::vector<std::uint8_t>& data, std::uint64_t bits) {
    // Rounds up to whole bytes and clears the bits past the cut. For 20 bits it keeps 3 bytes and
    // masks the last with 0xF0. A whole number of bytes needs no mask, which also keeps back()
    // from being called on an empty result. The data must hold at least the requested bits.
    std::vector<std::uint8_t> out(data.begin(), data.begin() + static_cast<std::ptrdiff_t>((bits + 7) / 8));
    if (bits % 8) out.back() &= static_cast<std::uint8_t>(0xFF << (8 - bits % 8));
    return out;
}

TEST(H264Sps, VuiFields) {
    VuiMarks marks;
    const auto data = sps_with_vui(marks);
    auto s = Sps::parse(data);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    ASSERT_TRUE(s->vui.has_value());
    const Vui& v = *s->vui;
    EXPECT_EQ(v.aspect_ratio_idc, 255);
    EXPECT_EQ(v.sar_width, 4);
    EXPECT_EQ(v.sar_height, 3);
    // The optional tells a flag that was sent as false from one that was not sent at all.
    EXPECT_EQ(v.overscan_appropriate_flag, std::optional<bool>(false));
    EXPECT_EQ(v.video_format, 2);
    EXPECT_TRUE(v.video_full_range_flag);
    EXPECT_EQ(v.colour_primaries, 1);
    EXPECT_EQ(v.transfer_characteristics, 6);
    EXPECT_EQ(v.matrix_coefficients, 5);
    ASSERT_TRUE(v.chroma_sample_loc.has_value());
    EXPECT_EQ(v.chroma_sample_loc->chroma_sample_loc_type_bottom_field, 2u);
    ASSERT_TRUE(v.timing.has_value());
    EXPECT_EQ(v.timing->num_units_in_tick, 1001u);
    EXPECT_EQ(v.timing->time_scale, 60000u);
    EXPECT_TRUE(v.pic_struct_present_flag);
    ASSERT_TRUE(v.bitstream_restriction.has_value());
    EXPECT_EQ(v.bitstream_restriction->max_num_reorder_frames, 2u);
    EXPECT_EQ(v.bitstream_restriction->max_dec_frame_buffering, 5u);

    // Cut inside the timing information: the SPS fails.
    auto cut_timing = Sps::parse(first_bits(data, marks.timing + 20));
    // The 20 bits are the present flag and 19 of the 32 bits of num_units_in_tick. The 13 missing
    // bits are more than the padding can supply, so the read has to run out of data.
    ASSERT_FALSE(cut_timing.has_value());
    EXPECT_EQ(cut_timing.error().kind(), Error::Kind::Bitstream);
    // Cut inside the restriction: the SPS stands, without the restriction.
    for (std::uint64_t extra : {2u, 5u, 9u}) {
        // The cuts fall after the two flags, after the first code, and one bit into the third.
        // Zero padding only adds leading zeros to an Exp-Golomb code and cannot complete it, so
        // the restriction stays unfinished in all three cases.
        auto cut = Sps::parse(first_bits(data, marks.restriction + extra));
        ASSERT_TRUE(cut.has_value()) << extra << ": " << cut.error().message();
        EXPECT_FALSE(cut->vui->bitstream_restriction.has_value()) << extra;
        EXPECT_TRUE(cut->vui->timing.has_value());
    }
}

TEST(H264Sps, AspectRatioTable) {
    struct Case {
        std::uint8_t idc;
        std::uint16_t w, h;
    };
    // Covers both ends of the table, 1 and 16, and values without a ratio: 0 is unspecified, and
    // 17 and 254 have no entry. Those come out as 0:0 rather than as an error.
    for (const Case& c : {Case{0, 0, 0}, Case{1, 1, 1}, Case{2, 12, 11}, Case{13, 160, 99}, Case{16, 2, 1},
                          Case{17, 0, 0}, Case{254, 0, 0}}) {
        SpsFields f;
        // The eight zero bits are the flags of all the later VUI parts, from overscan to the
        // bitstream restriction.
        f.vui = [&c](BitWriter& w) { w.flag(true).byte(c.idc).bits(0, 8); };
        const Sps s = parse_ok(f);
        EXPECT_EQ(s.vui->sar_width, c.w) << int(c.idc);
        EXPECT_EQ(s.vui->sar_height, c.h) << int(c.idc);
    }
}

TEST(H264Sps, Hrd) {
    SpsFields f;
    f.vui = [](BitWriter& w) {
        w.bits(0, 4).flag(false);  // no aspect, overscan, signal type, chroma loc, timing
        w.flag(true);              // NAL HRD
        // The count is coded less one, so 1 announces two buffers and the next line must hold two
        // sets of bit rate, buffer size and constant rate flag.
        w.ue(1).bits(3, 4).bits(5, 4);
        w.ue(1000).ue(2000).flag(true).ue(3000).ue(4000).flag(false);
        // The first three lengths are coded less one, so 23 is reported as 24. The last,
        // time_offset_length, is coded as it is and stays 20.
        w.bits(23, 5).bits(22, 5).bits(21, 5).bits(20, 5);
        // The low delay flag is present only because an HRD was sent. Without the NAL HRD above,
        // this bit would be read as the next field.
        w.flag(false).flag(true).flag(false);  // no VCL HRD, low delay, no pic_struct
        w.flag(false);
    };
    const Sps s = parse_ok(f);
    ASSERT_TRUE(s.vui->nal_hrd_parameters.has_value());
    const HrdParameters& h = *s.vui->nal_hrd_parameters;
    EXPECT_EQ(h.cpb_cnt, 2u);
    EXPECT_EQ(h.bit_rate_scale, 3);
    EXPECT_EQ(h.cpb_size_scale, 5);
    EXPECT_EQ(h.bit_rate_value_minus1[1], 3000u);
    EXPECT_EQ(h.cpb_size_value_minus1[0], 2000u);
    EXPECT_TRUE(h.cbr_flag[0]);
    EXPECT_FALSE(h.cbr_flag[1]);
    EXPECT_EQ(h.initial_cpb_removal_delay_length, 24);
    EXPECT_EQ(h.time_offset_length, 20);
    EXPECT_TRUE(s.vui->low_delay_hrd_flag);
    EXPECT_FALSE(s.vui->vcl_hrd_parameters.has_value());

    SpsFields bad;
    // Five absent parts, then a NAL HRD whose coded count of 32 would mean 33 buffers, one more
    // than the 32 allowed.
    bad.vui = [](BitWriter& w) { w.bits(0, 5).flag(true).ue(32); };
    EXPECT_EQ(error_text(bad), "invalid bitstream: cpb_cnt_minus1 out of range");
}

TEST(H264Sps, MaxDpbFrames) {
    struct Case {
        std::uint8_t level;
        std::uint64_t refs;
        int dec_buffering;  // -1: no restriction
        std::uint32_t expected;
    };
    // At the default 120 x 68 = 8160 macroblocks, level 4 has room for 32768 / 8160 = 4 frames.
    // More reference frames raise that to 5, and a coded buffering of 20 is capped at 16, while
    // one of 2 is raised to the 3 references. Level 3 has room for 8100 / 8160 = 0 frames, which
    // becomes 1. Level 5.1 gives 22, capped at 16, and the unknown level 99 also yields 16.
    const Case cases[] = {
        {40, 4, -1, 4}, {40, 5, -1, 5}, {40, 4, 20, 16}, {40, 16, 20, 16}, {40, 3, 2, 3},
        {30, 0, -1, 1}, {30, 3, -1, 3}, {51, 0, -1, 16}, {99, 0, -1, 16},
    };
    for (const Case& c : cases) {
        SpsFields f;
        f.level_idc = c.level;
        f.max_num_ref_frames = c.refs;
        if (c.dec_buffering >= 0) {
            const int buffering = c.dec_buffering;
            f.vui = [buffering](BitWriter& w) {
                // Eight zero flags skip every VUI part before the restriction, whose last code is
                // the buffering under test.
                w.bits(0, 8);
                w.flag(true).flag(true).ue(0).ue(0).ue(16).ue(16).ue(0).ue(static_cast<std::uint64_t>(buffering));
            };
        }
        EXPECT_EQ(parse_ok(f).max_dpb_frames(), c.expected) << int(c.level) << " " << c.refs;
    }
    // Level 1b (level_idc 11 with constraint_set3_flag outside the High profiles) at QCIF.
    SpsFields f;
    f.profile_idc = 66;
    f.level_idc = 11;
    // Bit 0x10 is constraint_set3_flag, as the flags start at the top bit of the byte. The picture
    // has 11 x 9 = 99 macroblocks, and zero reference frames keep the reference count from raising
    // the result.
    f.constraint_flags = 0x10;
    f.width_minus1 = 10;
    f.height_minus1 = 8;
    f.max_num_ref_frames = 0;
    EXPECT_EQ(parse_ok(f).max_dpb_frames(), 4u);  // 396 / 99
    f.constraint_flags = 0;
    EXPECT_EQ(parse_ok(f).max_dpb_frames(), 9u);  // 900 / 99
}

// --- Picture parameter set ------------------------------------------------------------------

struct PpsEnv {
    // A PPS can only be parsed against the SPS it names, so this holds the table that Pps::parse
    // looks it up in, with one SPS stored under its own id. Both helpers leave the table
    // unchanged, so one environment can serve many cases.
    SpsTable sps{};
    explicit PpsEnv(const SpsFields& f = SpsFields{}) {
        auto s = Sps::parse(write_sps(f));
        EXPECT_TRUE(s.has_value());
        sps[s->seq_parameter_set_id] = std::make_shared<const Sps>(*s);
    }
    std::string text(const PpsFields& p) const {
        auto r = Pps::parse(write_pps(p), sps);
        return r ? std::string("parsed") : r.error().message();
    }
    Pps ok(const PpsFields& p) const {
        auto r = Pps::parse(write_pps(p), sps);
        EXPECT_TRUE(r.has_value()) << r.error().message();
        return r.value_or(Pps{});
    }
};

TEST(H264Pps, RangeChecks) {
    const PpsEnv env;
    struct Case {
        const char* what;
        std::function<void(PpsFields&)> change;
        const char* result;
    };
    // An SPS id within range but absent from the table is a missing parameter set, while 32 cannot
    // be an id at all and is invalid. Eight slice groups need a map type to parse, and type 1 is
    // used because it adds no further syntax.
    const Case cases[] = {
        {"missing sps", [](PpsFields& p) { p.sps_id = 3; }, "missing parameter set: SPS 3 for PPS 0"},
        {"sps id 32", [](PpsFields& p) { p.sps_id = 32; }, "invalid bitstream: seq_parameter_set_id out of range"},
        {"pps 255", [](PpsFields& p) { p.pps_id = 255; }, "parsed"},
        {"pps 256", [](PpsFields& p) { p.pps_id = 256; }, "invalid bitstream: pic_parameter_set_id out of range"},
        {"groups 8", [](PpsFields& p) { p.slice_groups_minus1 = 7; p.slice_groups = [](BitWriter& w) { w.ue(1); }; }, "parsed"},
        {"groups 9", [](PpsFields& p) { p.slice_groups_minus1 = 8; }, "invalid bitstream: num_slice_groups out of range"},
        {"l0 32", [](PpsFields& p) { p.l0_minus1 = 31; }, "parsed"},
        {"l0 33", [](PpsFields& p) { p.l0_minus1 = 32; }, "invalid bitstream: num_ref_idx_default_active out of range"},
        {"l1 33", [](PpsFields& p) { p.l1_minus1 = 32; }, "invalid bitstream: num_ref_idx_default_active out of range"},
        {"chroma -12", [](PpsFields& p) { p.chroma_offset = -12; }, "parsed"},
        {"chroma 12", [](PpsFields& p) { p.chroma_offset = 12; }, "parsed"},
        {"chroma -13", [](PpsFields& p) { p.chroma_offset = -13; }, "invalid bitstream: chroma_qp_index_offset out of range"},
        {"chroma 13", [](PpsFields& p) { p.chroma_offset = 13; }, "invalid bitstream: chroma_qp_index_offset out of range"},
        {"second 13", [](PpsFields& p) { p.extension = true; p.second_chroma_offset = 13; }, "invalid bitstream: second_chroma_qp_index_offset out of range"},
        {"second -12", [](PpsFields& p) { p.extension = true; p.second_chroma_offset = -12; }, "parsed"},
        {"qp unchecked", [](PpsFields& p) { p.qp_minus26 = 1000; p.weighted_bipred = 3; }, "parsed"},
    };
    for (const Case& c : cases) {
        PpsFields p;
        c.change(p);
        EXPECT_EQ(env.text(p), c.result) << c.what;
    }
}

TEST(H264Pps, SliceGroupSyntaxIsSkipped) {
    const PpsEnv env;
    struct Case {
        std::uint64_t groups_minus1, map_type;
        std::function<void(BitWriter&)> body;
    };
    // The amount of syntax depends on the map type. Type 0 has a run length for each group, so
    // three here. Type 2 has two corners for each group but the last, 2 x 2 = 4 codes. Type 4 has
    // a direction flag and a rate. Type 6 has a count less one and then the ids: 4 groups need 2
    // bits each, so 5 ids take 10 bits.
    const Case cases[] = {
        {2, 0, [](BitWriter& w) { w.ue(5).ue(6).ue(7); }},
        {2, 2, [](BitWriter& w) { w.ue(1).ue(2).ue(3).ue(4); }},
        {1, 4, [](BitWriter& w) { w.flag(true).ue(9); }},
        {3, 6, [](BitWriter& w) { w.ue(4).bits(0b1001110010, 10); }},  // 5 ids of 2 bits
        {1, 1, [](BitWriter&) {}},
    };
    for (const Case& c : cases) {
        PpsFields p;
        p.slice_groups_minus1 = c.groups_minus1;
        p.slice_groups = [&c](BitWriter& w) {
            w.ue(c.map_type);
            c.body(w);
        };
        // Coded after the slice groups, and nonzero so that a body read too short or too long is
        // likely to show up as a different offset.
        p.chroma_offset = -4;
        const Pps pps = env.ok(p);
        EXPECT_EQ(pps.num_slice_groups, c.groups_minus1 + 1);
        EXPECT_EQ(pps.slice_group_map_type, c.map_type);
        EXPECT_EQ(pps.chroma_qp_index_offset, -4) << c.map_type;  // later fields line up
    }
    PpsFields p;
    p.slice_groups_minus1 = 1;
    // Two groups need 1 bit for each id, so the coded count asks for 100001 bits, far more than
    // this PPS holds.
    p.slice_groups = [](BitWriter& w) { w.ue(6).ue(100000); };  // the id map runs past the end
    auto r = Pps::parse(write_pps(p), env.sps);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind(), Error::Kind::Bitstream);
}

TEST(H264Pps, ShortPpsTakesTheSequenceDefaults) {
    SpsFields sf;
    sf.seq_scaling = [](BitWriter& w) {
        // 8 + 4 = 12 for the first entry, then 12 - 12 = 0 ends the list and repeats 12. Lists 1
        // and 2 copy it, while list 3 starts from the inter default.
        code_list(w, {4, -12});  // list 0: 12 everywhere
        w.bits(0, 7);
    };
    const PpsEnv env(sf);
    PpsFields p;
    p.chroma_offset = 7;
    const Pps pps = env.ok(p);
    EXPECT_FALSE(pps.transform_8x8_mode_flag);
    EXPECT_FALSE(pps.pic_scaling_matrix_present_flag);
    // Without the extension there is no second offset in the stream, so the first one serves both
    // chroma planes.
    EXPECT_EQ(pps.second_chroma_qp_index_offset, 7);
    EXPECT_EQ(pps.scaling_matrices, env.sps[0]->scaling_matrices);
    EXPECT_EQ(pps.scaling_matrices.l4[0][0], 12);
    ZzLists inter = ZzLists::flat();
    inter.l4[3] = arr(tables::kDefault4x4Inter);
    // Goes through to_matrices because the PPS holds matrices in raster order, while the default
    // table is in scan order.
    EXPECT_EQ(pps.scaling_matrices.l4[3], inter.to_matrices().l4[3]);
}

TEST(H264Pps, PictureScalingFallBack) {
    PpsFields p;
    p.extension = true;
    p.transform8x8 = true;
    // Eight lists are expected here, six 4x4 and, because the 8x8 transform is on, two 8x8: one
    // flag, one coded list and six more flags. List 1 is 8 + 2 = 10, ended by 10 - 10 = 0.
    p.pic_scaling = [](BitWriter& w) {
        w.flag(false);       // list 0 not coded: rule A default / rule B sequence list
        code_list(w, {2, -10});  // list 1: 10 everywhere
        w.bits(0, 6);
    };
    {
        const PpsEnv env;  // no sequence matrices: rule A
        const Pps pps = env.ok(p);
        EXPECT_TRUE(pps.transform_8x8_mode_flag);
        EXPECT_TRUE(pps.pic_scaling_matrix_present_flag);
        ZzLists expected = ZzLists::flat();
        expected.l4[0] = arr(tables::kDefault4x4Intra);
        expected.l4[1].fill(10);
        // List 2 is not coded and copies list 1 as just decided, so the coded 10 spreads to it.
        // List 3 starts the inter group and takes its default instead.
        expected.l4[2].fill(10);
        expected.l4[3] = expected.l4[4] = expected.l4[5] = arr(tables::kDefault4x4Inter);
        expected.l8[0] = expected.l8[2] = expected.l8[4] = arr(tables::kDefault8x8Intra);
        expected.l8[1] = expected.l8[3] = expected.l8[5] = arr(tables::kDefault8x8Inter);
        EXPECT_EQ(pps.scaling_matrices, expected.to_matrices());
    }
    {
        SpsFields sf;
        sf.seq_scaling = [](BitWriter& w) {
            // The three coded lists hold 8 - 2 = 6, 8 + 1 = 9 and 8 + 3 = 11, so the sequence
            // differs from the defaults in the first list of each group that is checked for rule
            // B.
            code_list(w, {-2, -6});  // 6 everywhere
            w.bits(0, 2);
            code_list(w, {1, -9});   // list 3: 9 everywhere
            w.bits(0, 2);
            code_list(w, {3, -11});  // list 6: 11 everywhere
            w.flag(false);
        };
        const PpsEnv env(sf);  // rule B on the sequence lists
        const Pps pps = env.ok(p);
        // A reference into the SPS owned by env, so it must not be used after env is gone.
        const ZzLists& seq = env.sps[0]->scaling_lists;
        EXPECT_EQ(seq.l4[0][5], 6);
        // Under rule B the uncoded lists 0, 3, 6 and 7 come from the sequence, and the others
        // follow them just as they did there. That leaves only list 1, which is coded, and list 2,
        // which copies it, to differ from the sequence.
        ZzLists expected = seq;
        expected.l4[1].fill(10);
        expected.l4[2].fill(10);
        EXPECT_EQ(pps.scaling_matrices, expected.to_matrices());
    }
}

}  // namespace
