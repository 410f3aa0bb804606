/*
 * Serialises two field records bit by bit through a BitWriter, following the element order of the
 * H.264 parameter set syntax. A branch taken here depends on a value written just before it, so a
 * parser that reads that value takes the same branch. The callbacks get the same writer in
 * mid-stream and must leave it exactly where the next element starts. No value is range checked,
 * which lets a test produce illegal streams as easily as legal ones. The NAL header byte is not
 * part of the output.
 */
#pragma once
// Test helper: writes SPS, PPS and slice header RBSPs from plain field records, so tests change
// one field at a time. Only what the tests vary is modelled; the rest is fixed and valid.
#include <cstdint>
#include <functional>
#include <vector>

#include "h264_bit_writer.h"

namespace quorvane::video::test {

struct SpsFields {
    std::uint8_t profile_idc = 100;
    std::uint8_t constraint_flags = 0;
    std::uint8_t level_idc = 40;
    std::uint64_t sps_id = 0;
    std::uint64_t chroma_format_idc = 1;
    bool separate_colour_plane = false;
    std::uint64_t bit_depth_luma_minus8 = 0;
    std::uint64_t bit_depth_chroma_minus8 = 0;
    bool bypass = false;
    std::function<void(BitWriter&)> seq_scaling;  // set: seq_scaling_matrix_present_flag 1, writes the lists
    std::uint64_t log2_max_frame_num_minus4 = 0;
    std::uint64_t poc_type = 0;
    // Stored minus 4: the default 2 gives a 6-bit pic_order_cnt_lsb, so the count wraps at 64.
    std::uint64_t log2_max_poc_lsb_minus4 = 2;
    bool delta_always_zero = false;
    std::int64_t offset_for_non_ref_pic = 0;
    std::int64_t offset_for_top_to_bottom = 0;
    // The count in front of the offsets is the size of this vector, so the two can't disagree.
    std::vector<std::int64_t> offset_for_ref_frame;
    std::uint64_t max_num_ref_frames = 4;
    bool gaps = false;
    // Sizes are in macroblocks minus 1: (119 + 1) * 16 = 1920 wide and, with frame_mbs_only, (67 +
    // 1) * 16 = 1088 high.
    std::uint64_t width_minus1 = 119;
    std::uint64_t height_minus1 = 67;
    bool frame_mbs_only = true;
    bool mbaff = false;
    bool direct8x8 = true;
    bool cropping = false;
    // Written in array order, which the syntax reads as left, right, top, bottom. Ignored unless
    // cropping is set.
    std::uint64_t crop[4] = {0, 0, 0, 0};
    std::function<void(BitWriter&)> vui;  // set: vui_parameters_present_flag 1, writes the VUI
    // False leaves out the stop bit and alignment, giving an SPS that ends early.
    bool trailing = true;
};

// Profiles whose SPS carries the chroma format, bit depth and scaling fields. For others, such as
// 66 or 77, write_sps drops those record fields without notice.
inline bool high_syntax(std::uint8_t p) {
    for (int q : {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135})
        if (p == q) return true;
    return false;
}

inline std::vector<std::uint8_t> write_sps(const SpsFields& f) {
    BitWriter w;
    w.byte(f.profile_idc).byte(f.constraint_flags).byte(f.level_idc).ue(f.sps_id);
    if (high_syntax(f.profile_idc)) {
        w.ue(f.chroma_format_idc);
        if (f.chroma_format_idc == 3) w.flag(f.separate_colour_plane);
        w.ue(f.bit_depth_luma_minus8).ue(f.bit_depth_chroma_minus8).flag(f.bypass);
        w.flag(static_cast<bool>(f.seq_scaling));
        if (f.seq_scaling) f.seq_scaling(w);
    }
    w.ue(f.log2_max_frame_num_minus4).ue(f.poc_type);
    // Type 2 has no elements of its own, so neither branch runs for it.
    if (f.poc_type == 0) {
        w.ue(f.log2_max_poc_lsb_minus4);
    } else if (f.poc_type == 1) {
        w.flag(f.delta_always_zero).se(f.offset_for_non_ref_pic).se(f.offset_for_top_to_bottom);
        w.ue(f.offset_for_ref_frame.size());
        for (auto o : f.offset_for_ref_frame) w.se(o);
    }
    w.ue(f.max_num_ref_frames).flag(f.gaps).ue(f.width_minus1).ue(f.height_minus1).flag(f.frame_mbs_only);
    if (!f.frame_mbs_only) w.flag(f.mbaff);
    w.flag(f.direct8x8).flag(f.cropping);
    if (f.cropping)
        for (auto c : f.crop) w.ue(c);
    w.flag(static_cast<bool>(f.vui));
    if (f.vui) f.vui(w);
    if (f.trailing) w.trailing();
    return w.data();
}

struct PpsFields {
    std::uint64_t pps_id = 0;
    std::uint64_t sps_id = 0;
    bool cabac = false;
    bool bottom_field_poc = false;
    std::uint64_t slice_groups_minus1 = 0;
    // Needed whenever slice_groups_minus1 is above 0: the map syntax must follow the count, or the
    // next elements are read as map data.
    std::function<void(BitWriter&)> slice_groups;  // written after num_slice_groups_minus1 when > 0
    std::uint64_t l0_minus1 = 0;
    std::uint64_t l1_minus1 = 0;
    bool weighted_pred = false;
    std::uint64_t weighted_bipred = 0;
    std::int64_t qp_minus26 = 0;
    std::int64_t qs_minus26 = 0;
    std::int64_t chroma_offset = 0;
    bool deblocking_control = true;
    bool constrained_intra = false;
    bool redundant_pic_cnt = false;
    // While false, transform8x8, pic_scaling and second_chroma_offset have no effect on the
    // output.
    bool extension = false;  // writes the transform_8x8 part below
    bool transform8x8 = false;
    std::function<void(BitWriter&)> pic_scaling;  // set: pic_scaling_matrix_present_flag 1
    std::int64_t second_chroma_offset = 0;
};

inline std::vector<std::uint8_t> write_pps(const PpsFields& f) {
    BitWriter w;
    w.ue(f.pps_id).ue(f.sps_id).flag(f.cabac).flag(f.bottom_field_poc).ue(f.slice_groups_minus1);
    if (f.slice_groups_minus1 > 0 && f.slice_groups) f.slice_groups(w);
    // weighted_bipred is a fixed two-bit field, not an Exp-Golomb code like its neighbours.
    w.ue(f.l0_minus1).ue(f.l1_minus1).flag(f.weighted_pred).bits(f.weighted_bipred, 2);
    w.se(f.qp_minus26).se(f.qs_minus26).se(f.chroma_offset);
    w.flag(f.deblocking_control).flag(f.constrained_intra).flag(f.redundant_pic_cnt);
    if (f.extension) {
        w.flag(f.transform8x8).flag(static_cast<bool>(f.pic_scaling));
        if (f.pic_scaling) f.pic_scaling(w);
        w.se(f.second_chroma_offset);
    }
    w.trailing();
    return w.data();
}

}  // namespace quorvane::video::test
