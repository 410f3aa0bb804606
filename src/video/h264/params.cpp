/*
 * Decodes sequence and picture parameter sets into plain structs and rejects values outside the
 * accepted ranges. Fields must be read in bitstream order, because the end of one code fixes where
 * the next begins; even values that are not kept are consumed. Sps::parse() hands over to
 * parse_vui() and that to parse_hrd(), while both set parsers share parse_scaling_lists(). A PPS
 * can be parsed only once its SPS is in the table, as it takes the chroma format and scaling
 * matrices from there. Whether the decoder can handle a valid SPS is a separate question, answered
 * by check_supported().
 */
#include "video/h264/params.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "video/h264/tables.h"

namespace quorvane::video::h264 {

using bitstream::BitReader;

namespace {

// 64 bits wide so that Pps::parse() can clamp before narrowing.
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// Two overloads under one name let the flat() functions treat both list sizes alike.
void fill(std::array<std::uint8_t, 16>& a, std::uint8_t v) { a.fill(v); }
void fill(std::array<std::uint8_t, 64>& a, std::uint8_t v) { a.fill(v); }

template <std::size_t N>
std::array<std::uint8_t, N> from_table(const std::uint8_t (&t)[N]) {
    std::array<std::uint8_t, N> a{};
    std::copy(std::begin(t), std::end(t), a.begin());
    return a;
}

}  // namespace

// 16 is the neutral weight of H.264 scaling, so these matrices leave all coefficients equally
// weighted.
ScalingMatrices ScalingMatrices::flat() noexcept {
    ScalingMatrices m;
    for (auto& l : m.l8) fill(l, 16);
    for (auto& l : m.l4) fill(l, 16);
    return m;
}

// A constant list is the same in scan order and matrix order, so this agrees with
// ScalingMatrices::flat().
ZzLists ZzLists::flat() noexcept {
    ZzLists z;
    for (auto& l : z.l8) fill(l, 16);
    for (auto& l : z.l4) fill(l, 16);
    return z;
}

// Entry i of a coded list moves to the position that the zigzag table gives for i. Lists are kept
// in scan order until here because fallback copies whole lists between parameter sets.
ScalingMatrices ZzLists::to_matrices() const noexcept {
    ScalingMatrices m;
    for (std::size_t l = 0; l < 6; ++l) {
        for (std::size_t i = 0; i < 16; ++i) m.l4[l][tables::kZigzag4x4[i]] = l4[l][i];
        for (std::size_t i = 0; i < 64; ++i) m.l8[l][tables::kZigzag8x8[i]] = l8[l][i];
    }
    return m;
}

// n is the number of lists that have a presence flag in the stream: 6, 8 or 12. A null fallback
// makes absent lists start from the default tables, otherwise they start from the given ones. In
// the result all twelve lists are filled.
std::expected<ZzLists, Error> parse_scaling_lists(BitReader& r, unsigned n, const ZzLists* fallback) {
    ZzLists out = ZzLists::flat();
    // The first two 8x8 lists are resolved even when n is 6; they then come from the fallback or
    // the defaults without a bit being read.
    const unsigned count = std::max(n, 8u);
    for (unsigned i = 0; i < count && i < 12; ++i) {
        const bool is4 = i < 6;
        std::uint8_t* list = is4 ? out.l4[i].data() : out.l8[i - 6].data();
        const unsigned size = is4 ? 16 : 64;
        auto default_list = [&] {
            if (is4) {
                const auto& d = i < 3 ? tables::kDefault4x4Intra : tables::kDefault4x4Inter;
                std::copy(std::begin(d), std::end(d), list);
            } else {
                // The 8x8 lists alternate between intra and inter, unlike the 4x4 lists, where
                // three intra ones come first.
                const auto& d = (i % 2 == 0) ? tables::kDefault8x8Intra : tables::kDefault8x8Inter;
                std::copy(std::begin(d), std::end(d), list);
            }
        };
        bool present = false;
        if (i < n) {
            H264_READ(flag, r.read_flag());
            present = flag;
        }
        if (present) {
            // Both start at 8, so the first delta is relative to 8.
            int last = 8;
            int next = 8;
            bool use_default = false;
            for (unsigned j = 0; j < size; ++j) {
                if (next != 0) {
                    H264_READ(delta, r.read_se());
                    if (delta < -128 || delta > 127) return invalid("delta_scale out of range");
                    // Values wrap modulo 256, and adding 256 first keeps the operand non-negative:
                    // last = 8 with delta = -10 gives 254.
                    next = (last + delta + 256) % 256;
                    // A zero in first place asks for the default table. A later zero ends the
                    // deltas, and the last value fills the rest: deltas 8, 4, -20 give 16, 20 and
                    // then 20 to the end. A zero weight is therefore never stored.
                    if (j == 0 && next == 0) {
                        use_default = true;
                        break;
                    }
                }
                list[j] = static_cast<std::uint8_t>(next == 0 ? last : next);
                last = list[j];
            }
            if (use_default) default_list();
            continue;
        }
        // Fall-back rules A and B.
        if (i == 0 || i == 3 || i == 6 || i == 7) {
            // These indices begin a chain of lists, so they have no earlier list of their kind to
            // copy and need an outside source.
            if (fallback == nullptr) {
                default_list();
            } else if (is4) {
                out.l4[i] = fallback->l4[i];
            } else {
                out.l8[i - 6] = fallback->l8[i - 6];
            }
        } else if (is4) {
            // Copies the neighbour as already resolved, whether it was coded, defaulted or itself
            // copied, which is why the lists are handled in ascending order.
            out.l4[i] = out.l4[i - 1];
        } else {
            // The previous 8x8 list of the same kind is two places back: i = 8 fills l8[2] from
            // l8[0].
            out.l8[i - 6] = out.l8[i - 8];
        }
    }
    // With n up to 8 only the first intra and inter 8x8 lists are resolved above, so the remaining
    // four become copies of them.
    if (n <= 8) {
        out.l8[2] = out.l8[0];
        out.l8[4] = out.l8[0];
        out.l8[3] = out.l8[1];
        out.l8[5] = out.l8[1];
    }
    return out;
}

namespace {

// Sample aspect ratios of aspect_ratio_idc 1..16.
constexpr std::array<std::array<std::uint16_t, 2>, 16> kSarTable{{
    {1, 1}, {12, 11}, {10, 11}, {16, 11}, {40, 33}, {24, 11}, {20, 11}, {32, 11},
    {80, 33}, {18, 11}, {15, 11}, {64, 33}, {160, 99}, {4, 3}, {3, 2}, {2, 1},
}};

// Profiles whose SPS carries chroma format, bit depth and scaling fields right after its id. A
// wrong answer here would misplace all fields that follow.
bool high_profile_syntax(std::uint8_t profile_idc) {
    switch (profile_idc) {
        case 100: case 110: case 122: case 244: case 44: case 83: case 86:
        case 118: case 128: case 138: case 139: case 134: case 135:
            return true;
        default:
            return false;
    }
}

// Reports a failed read as an empty result instead of an error, so parse_vui() can keep what it
// has already read. Partly read fields are discarded.
std::optional<BitstreamRestriction> read_restriction(BitReader& r) {
    BitstreamRestriction b;
    auto flag = r.read_flag();
    if (!flag) return std::nullopt;
    b.motion_vectors_over_pic_boundaries_flag = *flag;
    // The pointers are listed in bitstream order, and the loop depends on it.
    std::uint32_t* fields[] = {&b.max_bytes_per_pic_denom,       &b.max_bits_per_mb_denom,
                               &b.log2_max_mv_length_horizontal, &b.log2_max_mv_length_vertical,
                               &b.max_num_reorder_frames,        &b.max_dec_frame_buffering};
    for (std::uint32_t* f : fields) {
        auto v = r.read_ue();
        if (!v) return std::nullopt;
        *f = *v;
    }
    return b;
}

}  // namespace

std::expected<HrdParameters, Error> parse_hrd(BitReader& r) {
    HrdParameters h;
    H264_READ(cpb_cnt_minus1, r.read_ue());
    // Checked before the loop, which limits the three vectors to 32 entries each.
    if (cpb_cnt_minus1 > 31) return invalid("cpb_cnt_minus1 out of range");
    h.cpb_cnt = cpb_cnt_minus1 + 1;
    H264_READ(bit_rate_scale, r.read_bits(4));
    H264_READ(cpb_size_scale, r.read_bits(4));
    h.bit_rate_scale = static_cast<std::uint8_t>(bit_rate_scale);
    h.cpb_size_scale = static_cast<std::uint8_t>(cpb_size_scale);
    for (std::uint32_t i = 0; i < h.cpb_cnt; ++i) {
        H264_READ(bit_rate, r.read_ue());
        H264_READ(cpb_size, r.read_ue());
        H264_READ(cbr, r.read_flag());
        h.bit_rate_value_minus1.push_back(bit_rate);
        h.cpb_size_value_minus1.push_back(cpb_size);
        h.cbr_flag.push_back(cbr);
    }
    H264_READ(initial, r.read_bits(5));
    H264_READ(removal, r.read_bits(5));
    H264_READ(output, r.read_bits(5));
    H264_READ(offset, r.read_bits(5));
    // The first three lengths are coded minus one, so five bits cover 1..32. time_offset_length is
    // coded as it is and may be 0.
    h.initial_cpb_removal_delay_length = static_cast<std::uint8_t>(initial + 1);
    h.cpb_removal_delay_length = static_cast<std::uint8_t>(removal + 1);
    h.dpb_output_delay_length = static_cast<std::uint8_t>(output + 1);
    h.time_offset_length = static_cast<std::uint8_t>(offset);
    return h;
}

// Optional groups, each behind its own presence flag. A group that is absent leaves its members at
// their initial values, and an error in an HRD block fails the whole VUI.
std::expected<Vui, Error> parse_vui(BitReader& r) {
    Vui v;
    H264_READ(aspect_present, r.read_flag());
    if (aspect_present) {
        H264_READ(idc, r.read_bits(8));
        v.aspect_ratio_idc = static_cast<std::uint8_t>(idc);
        // 255 announces an explicit width and height, while 1..16 select a table row, shifted by
        // one because the table starts at idc 1. For other values the ratio members stay
        // untouched.
        if (idc == 255) {
            H264_READ(w, r.read_bits(16));
            H264_READ(h, r.read_bits(16));
            v.sar_width = static_cast<std::uint16_t>(w);
            v.sar_height = static_cast<std::uint16_t>(h);
        } else if (idc >= 1 && idc <= 16) {
            v.sar_width = kSarTable[idc - 1][0];
            v.sar_height = kSarTable[idc - 1][1];
        }
    }
    H264_READ(overscan_present, r.read_flag());
    if (overscan_present) {
        H264_READ(appropriate, r.read_flag());
        v.overscan_appropriate_flag = appropriate;
    }
    H264_READ(signal_type_present, r.read_flag());
    if (signal_type_present) {
        H264_READ(format, r.read_bits(3));
        H264_READ(full_range, r.read_flag());
        H264_READ(colour_present, r.read_flag());
        v.video_format = static_cast<std::uint8_t>(format);
        v.video_full_range_flag = full_range;
        if (colour_present) {
            H264_READ(primaries, r.read_bits(8));
            H264_READ(transfer, r.read_bits(8));
            H264_READ(matrix, r.read_bits(8));
            v.colour_primaries = static_cast<std::uint8_t>(primaries);
            v.transfer_characteristics = static_cast<std::uint8_t>(transfer);
            v.matrix_coefficients = static_cast<std::uint8_t>(matrix);
        }
    }
    H264_READ(chroma_loc_present, r.read_flag());
    if (chroma_loc_present) {
        // The two locations are stored as coded, without a range check.
        H264_READ(top, r.read_ue());
        H264_READ(bottom, r.read_ue());
        v.chroma_sample_loc = ChromaSampleLoc{top, bottom};
    }
    H264_READ(timing_present, r.read_flag());
    if (timing_present) {
        H264_READ(units, r.read_bits(32));
        H264_READ(scale, r.read_bits(32));
        H264_READ(fixed, r.read_flag());
        v.timing = VuiTiming{units, scale, fixed};
    }
    H264_READ(nal_hrd_present, r.read_flag());
    if (nal_hrd_present) {
        auto h = parse_hrd(r);
        if (!h) return std::unexpected(h.error());
        v.nal_hrd_parameters = *h;
    }
    H264_READ(vcl_hrd_present, r.read_flag());
    if (vcl_hrd_present) {
        auto h = parse_hrd(r);
        if (!h) return std::unexpected(h.error());
        v.vcl_hrd_parameters = *h;
    }
    // Coded once for both HRD blocks, and only if at least one of them is present.
    if (nal_hrd_present || vcl_hrd_present) {
        H264_READ(low_delay, r.read_flag());
        v.low_delay_hrd_flag = low_delay;
    }
    H264_READ(pic_struct, r.read_flag());
    v.pic_struct_present_flag = pic_struct;
    // A damaged or cut-off restriction at the end is dropped, not an error.
    if (r.bits_left() >= 1) {
        H264_READ(restriction, r.read_flag());
        if (restriction) v.bitstream_restriction = read_restriction(r);
    }
    return v;
}

// The first three bytes have fixed meaning and are taken directly, which the length test makes
// possible. The reader then starts behind them. Derived values and the cropping check come last
// because they combine several fields.
std::expected<Sps, Error> Sps::parse(bitstream::Bytes rbsp) {
    if (rbsp.size() < 3) return bit_error(bitstream::BitError::EndOfData);
    Sps s;
    s.profile_idc = rbsp[0];
    s.constraint_flags = rbsp[1];
    s.level_idc = rbsp[2];
    BitReader r(rbsp);
    (void)r.skip(24);

    H264_READ(sps_id, r.read_ue());
    // The same bound is applied in Pps::parse() before the id is used as a table index.
    if (sps_id > 31) return invalid(fmt::format("seq_parameter_set_id {} out of range", sps_id));
    s.seq_parameter_set_id = sps_id;

    if (high_profile_syntax(s.profile_idc)) {
        H264_READ(chroma_format_idc, r.read_ue());
        if (chroma_format_idc > 3) return invalid("chroma_format_idc out of range");
        s.chroma_format_idc = chroma_format_idc;
        // This flag exists in the stream only for 4:4:4.
        if (chroma_format_idc == 3) {
            H264_READ(separate, r.read_flag());
            s.separate_colour_plane_flag = separate;
        }
        H264_READ(luma_minus8, r.read_ue());
        H264_READ(chroma_minus8, r.read_ue());
        if (luma_minus8 > 6 || chroma_minus8 > 6) return invalid("bit depth out of range");
        s.bit_depth_luma = luma_minus8 + 8;
        s.bit_depth_chroma = chroma_minus8 + 8;
        H264_READ(bypass, r.read_flag());
        s.qpprime_y_zero_transform_bypass_flag = bypass;
        H264_READ(matrix_present, r.read_flag());
        s.seq_scaling_matrix_present_flag = matrix_present;
        if (matrix_present) {
            // 4:4:4 codes separate 8x8 lists for chroma, hence 12 instead of 8. An SPS has nothing
            // to inherit from, so the fallback is null.
            auto lists = parse_scaling_lists(r, chroma_format_idc == 3 ? 12 : 8, nullptr);
            if (!lists) return std::unexpected(lists.error());
            s.scaling_lists = *lists;
        }
    }

    H264_READ(log2_frame_num_minus4, r.read_ue());
    // Limits the stored exponent to 4..16.
    if (log2_frame_num_minus4 > 12) return invalid("log2_max_frame_num out of range");
    s.log2_max_frame_num = log2_frame_num_minus4 + 4;

    H264_READ(poc_type, r.read_ue());
    if (poc_type > 2) return invalid("pic_order_cnt_type out of range");
    s.pic_order_cnt_type = poc_type;
    // Types 0 and 1 carry extra fields; type 2 has none, so nothing is read for it.
    if (poc_type == 0) {
        H264_READ(lsb_minus4, r.read_ue());
        if (lsb_minus4 > 12) return invalid("log2_max_pic_order_cnt_lsb out of range");
        s.log2_max_pic_order_cnt_lsb = lsb_minus4 + 4;
    } else if (poc_type == 1) {
        H264_READ(always_zero, r.read_flag());
        H264_READ(non_ref, r.read_se());
        H264_READ(top_to_bottom, r.read_se());
        H264_READ(cycle, r.read_ue());
        // Tested before the loop, so no more than 255 offsets are appended.
        if (cycle > 255) return invalid("num_ref_frames_in_pic_order_cnt_cycle out of range");
        s.delta_pic_order_always_zero_flag = always_zero;
        s.offset_for_non_ref_pic = non_ref;
        s.offset_for_top_to_bottom_field = top_to_bottom;
        for (std::uint32_t i = 0; i < cycle; ++i) {
            H264_READ(offset, r.read_se());
            s.offset_for_ref_frame.push_back(offset);
        }
    }

    H264_READ(max_refs, r.read_ue());
    if (max_refs > 16) return invalid("max_num_ref_frames out of range");
    s.max_num_ref_frames = max_refs;
    H264_READ(gaps, r.read_flag());
    s.gaps_in_frame_num_value_allowed_flag = gaps;
    H264_READ(width_minus1, r.read_ue());
    H264_READ(height_minus1, r.read_ue());
    // Allows at most 1024 macroblocks, or 16384 samples, across. The height counts map units,
    // which span two macroblock rows when frame_mbs_only_flag is 0.
    if (width_minus1 > 1023 || height_minus1 > 1023) return invalid("picture too large");
    s.pic_width_in_mbs = width_minus1 + 1;
    s.pic_height_in_map_units = height_minus1 + 1;

    H264_READ(frame_mbs_only, r.read_flag());
    s.frame_mbs_only_flag = frame_mbs_only;
    // The flag for switching between frame and field macroblocks is coded only if the stream may
    // contain fields.
    if (!frame_mbs_only) {
        H264_READ(mbaff, r.read_flag());
        s.mb_adaptive_frame_field_flag = mbaff;
    }
    H264_READ(direct8x8, r.read_flag());
    s.direct_8x8_inference_flag = direct8x8;
    H264_READ(cropping, r.read_flag());
    s.frame_cropping_flag = cropping;
    if (cropping) {
        H264_READ(left, r.read_ue());
        H264_READ(right, r.read_ue());
        H264_READ(top, r.read_ue());
        H264_READ(bottom, r.read_ue());
        s.frame_crop_left_offset = left;
        s.frame_crop_right_offset = right;
        s.frame_crop_top_offset = top;
        s.frame_crop_bottom_offset = bottom;
    }

    H264_READ(vui_present, r.read_flag());
    if (vui_present) {
        auto vui = parse_vui(r);
        if (!vui) return std::unexpected(vui.error());
        s.vui = *vui;
    }

    // An SPS that sends no scaling lists at all gets flat weights, whereas a list missing from a
    // set that is sent falls back to the default tables.
    s.scaling_matrices = s.seq_scaling_matrix_present_flag ? s.scaling_lists.to_matrices()
                                                           : ScalingMatrices::flat();

    // Offsets count cropping units, not samples. In 4:2:0 with frames only, a unit is 2 by 2
    // samples, so a picture of 68 macroblock rows, 1088 lines, with a bottom offset of 4 loses 8
    // lines and shows 1080.
    if (s.frame_cropping_flag) {
        const std::uint32_t chroma_array_type = s.separate_colour_plane_flag ? 0 : s.chroma_format_idc;
        const std::uint64_t sub_w = (chroma_array_type == 1 || chroma_array_type == 2) ? 2 : 1;
        const std::uint64_t sub_h = chroma_array_type == 1 ? 2 : 1;
        const std::uint64_t field_factor = s.frame_mbs_only_flag ? 1 : 2;
        const std::uint64_t unit_x = chroma_array_type == 0 ? 1 : sub_w;
        const std::uint64_t unit_y = (chroma_array_type == 0 ? 1 : sub_h) * field_factor;
        // Widened before the addition, because the sum of two 32-bit offsets could wrap and slip
        // under the limit.
        const std::uint64_t crop_x =
            unit_x * (std::uint64_t{s.frame_crop_left_offset} + s.frame_crop_right_offset);
        const std::uint64_t crop_y =
            unit_y * (std::uint64_t{s.frame_crop_top_offset} + s.frame_crop_bottom_offset);
        // Equality is refused too, so at least one column and one row remain visible.
        if (crop_x >= 16 * std::uint64_t{s.pic_width_in_mbs} ||
            crop_y >= 16 * std::uint64_t{s.pic_height_in_map_units} * field_factor)
            return invalid("frame cropping exceeds picture size");
    }
    return s;
}

// Tells a valid stream that this decoder does not implement from a malformed one, and reports the
// first obstacle found. Monochrome fails the chroma test as well, since only format 1 passes.
std::expected<void, Error> Sps::check_supported() const {
    if (!frame_mbs_only_flag) return unsupported("interlaced (field / MBAFF) coding");
    if (separate_colour_plane_flag || chroma_format_idc != 1)
        return unsupported(fmt::format("chroma_format_idc {} (only 4:2:0 is implemented)", chroma_format_idc));
    if (bit_depth_luma != 8 || bit_depth_chroma != 8)
        return unsupported(fmt::format("bit depth luma {} chroma {} (only 8-bit is implemented)",
                                       bit_depth_luma, bit_depth_chroma));
    if (qpprime_y_zero_transform_bypass_flag) return unsupported("qpprime_y_zero_transform_bypass (lossless)");
    return {};
}

// Divides the macroblock budget of the level by the frame size. Level 40 with 120 by 68
// macroblocks gives 32768 / 8160 = 4 frames. A level not listed gets the budget of level 51.
std::uint32_t Sps::max_dpb_frames() const noexcept {
    std::uint64_t max_dpb_mbs = 184320;
    switch (level_idc) {
        case 9: case 10: max_dpb_mbs = 396; break;
        case 11: {
            // Outside the listed profiles, level 11 with this constraint bit set means level 1b,
            // which has the smaller budget of level 10.
            const bool level_1b = (constraint_flags & 0x10) != 0 && profile_idc != 100 && profile_idc != 110 &&
                                  profile_idc != 122 && profile_idc != 244 && profile_idc != 44;
            max_dpb_mbs = level_1b ? 396 : 900;
            break;
        }
        case 12: case 13: case 20: max_dpb_mbs = 2376; break;
        case 21: max_dpb_mbs = 4752; break;
        case 22: case 30: max_dpb_mbs = 8100; break;
        case 31: max_dpb_mbs = 18000; break;
        case 32: max_dpb_mbs = 20480; break;
        case 40: case 41: max_dpb_mbs = 32768; break;
        case 42: max_dpb_mbs = 34816; break;
        case 50: max_dpb_mbs = 110400; break;
        case 51: case 52: max_dpb_mbs = 184320; break;
        case 60: case 61: case 62: max_dpb_mbs = 696320; break;
        default: max_dpb_mbs = 184320; break;
    }
    const std::uint64_t frame_mbs =
        std::uint64_t{pic_width_in_mbs} * pic_height_in_map_units * (frame_mbs_only_flag ? 1 : 2);
    // The zero test prevents a division by zero, and a frame larger than the budget still gets one
    // buffer.
    std::uint64_t limit = (frame_mbs == 0 || frame_mbs > max_dpb_mbs)
                              ? 1
                              : std::min<std::uint64_t>(max_dpb_mbs / frame_mbs, 16);
    // A size stated by the stream replaces the level's limit in either direction, capped at 16.
    if (vui && vui->bitstream_restriction)
        limit = std::min<std::uint64_t>(vui->bitstream_restriction->max_dec_frame_buffering, 16);
    // The buffer must hold all reference frames, even if the level or the stream states fewer. The
    // last step guarantees one frame when both numbers are 0.
    limit = std::max<std::uint64_t>(limit, max_num_ref_frames);
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(limit, 1));
}

// The table must already hold the SPS this PPS names; otherwise parsing stops with a missing
// parameter set error, distinct from invalid data. The optional tail cannot be interpreted without
// the SPS, because its chroma format decides how many lists follow.
std::expected<Pps, Error> Pps::parse(bitstream::Bytes rbsp, const SpsTable& sps_table) {
    Pps p;
    BitReader r(rbsp);
    H264_READ(pps_id, r.read_ue());
    if (pps_id > 255) return invalid("pic_parameter_set_id out of range");
    p.pic_parameter_set_id = pps_id;
    H264_READ(sps_id, r.read_ue());
    if (sps_id > 31) return invalid("seq_parameter_set_id out of range");
    p.seq_parameter_set_id = sps_id;
    // The range check above keeps this index within the table's id range.
    const std::shared_ptr<const Sps>& sps = sps_table[sps_id];
    if (!sps)
        return std::unexpected(Error::missing_parameter_set(fmt::format("SPS {} for PPS {}", sps_id, pps_id)));

    H264_READ(cabac, r.read_flag());
    H264_READ(bottom_field_poc, r.read_flag());
    H264_READ(groups_minus1, r.read_ue());
    if (groups_minus1 > 7) return invalid("num_slice_groups out of range");
    p.entropy_coding_mode_flag = cabac;
    p.bottom_field_pic_order_in_frame_present_flag = bottom_field_poc;
    p.num_slice_groups = groups_minus1 + 1;
    // The layout of the slice groups is read only to reach the fields behind it; just the group
    // count and the map type are stored.
    if (groups_minus1 > 0) {
        H264_READ(map_type, r.read_ue());
        p.slice_group_map_type = map_type;
        if (map_type == 0) {
            for (std::uint32_t i = 0; i <= groups_minus1; ++i) {
                H264_READ(run_length_minus1, r.read_ue());
                (void)run_length_minus1;
            }
        } else if (map_type == 2) {
            // One rectangle fewer than there are groups, because the last group takes whatever the
            // rectangles leave over.
            for (std::uint32_t i = 0; i < groups_minus1; ++i) {
                H264_READ(top_left, r.read_ue());
                H264_READ(bottom_right, r.read_ue());
                (void)top_left;
                (void)bottom_right;
            }
        } else if (map_type >= 3 && map_type <= 5) {
            H264_READ(direction, r.read_flag());
            H264_READ(rate_minus1, r.read_ue());
            (void)direction;
            (void)rate_minus1;
        } else if (map_type == 6) {
            H264_READ(size_minus1, r.read_ue());
            // Finds the smallest width that can number the groups: 3 groups need 2 bits, 8 need 3.
            // The ids are skipped in one step, with the total in 64 bits because the count times
            // the width can exceed 32.
            unsigned bits = 0;
            while ((1u << bits) < groups_minus1 + 1) ++bits;
            const std::uint64_t total = (std::uint64_t{size_minus1} + 1) * bits;
            if (auto skipped = r.skip(total); !skipped) return bit_error(skipped.error());
        }
    }

    H264_READ(l0_minus1, r.read_ue());
    H264_READ(l1_minus1, r.read_ue());
    // Coded minus one, so the stored defaults lie in 1..32.
    if (l0_minus1 > 31 || l1_minus1 > 31) return invalid("num_ref_idx_default_active out of range");
    p.num_ref_idx_l0_default_active = l0_minus1 + 1;
    p.num_ref_idx_l1_default_active = l1_minus1 + 1;

    H264_READ(weighted_pred, r.read_flag());
    H264_READ(weighted_bipred, r.read_bits(2));
    H264_READ(qp_minus26, r.read_se());
    H264_READ(qs_minus26, r.read_se());
    H264_READ(chroma_offset, r.read_se());
    if (chroma_offset < -12 || chroma_offset > 12) return invalid("chroma_qp_index_offset out of range");
    p.weighted_pred_flag = weighted_pred;
    p.weighted_bipred_idc = weighted_bipred;
    // Kept as coded; widened so that an absurd value cannot overflow.
    p.pic_init_qp = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{qp_minus26} + 26, kI32Max));
    // Only the upper end needs a clamp: adding 26 to the smallest 32-bit value still fits.
    p.pic_init_qs = static_cast<std::int32_t>(std::min<std::int64_t>(std::int64_t{qs_minus26} + 26, kI32Max));
    p.chroma_qp_index_offset = chroma_offset;

    H264_READ(deblocking_control, r.read_flag());
    H264_READ(constrained_intra, r.read_flag());
    H264_READ(redundant_pic_cnt, r.read_flag());
    p.deblocking_filter_control_present_flag = deblocking_control;
    p.constrained_intra_pred_flag = constrained_intra;
    p.redundant_pic_cnt_present_flag = redundant_pic_cnt;

    // Starting values for a PPS that ends here. They are set before the optional tail so that the
    // tail can replace them.
    p.scaling_matrices = sps->scaling_matrices;
    p.second_chroma_qp_index_offset = p.chroma_qp_index_offset;

    if (r.more_rbsp_data()) {
        H264_READ(transform8x8, r.read_flag());
        H264_READ(matrix_present, r.read_flag());
        p.transform_8x8_mode_flag = transform8x8;
        p.pic_scaling_matrix_present_flag = matrix_present;
        if (matrix_present) {
            // Six 4x4 lists are always flagged; the 8x8 lists are added only with the 8x8
            // transform, two normally and six for 4:4:4.
            const unsigned n = 6 + (transform8x8 ? (sps->chroma_format_idc == 3 ? 6u : 2u) : 0u);
            // Lists of the SPS serve as fallback only if it really sent some. Otherwise the null
            // pointer selects the default tables, not the flat weights that the SPS itself uses.
            const ZzLists* fallback = sps->seq_scaling_matrix_present_flag ? &sps->scaling_lists : nullptr;
            auto lists = parse_scaling_lists(r, n, fallback);
            if (!lists) return std::unexpected(lists.error());
            p.scaling_matrices = lists->to_matrices();
        }
        // Present whenever the tail is, with or without matrices, and it replaces the copy of the
        // first chroma offset.
        H264_READ(second_offset, r.read_se());
        if (second_offset < -12 || second_offset > 12)
            return invalid("second_chroma_qp_index_offset out of range");
        p.second_chroma_qp_index_offset = second_offset;
    }
    return p;
}

}  // namespace quorvane::video::h264
