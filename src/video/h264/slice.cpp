/*
 * Reads slice headers and derives picture order counts from them. parse_into first finds the
 * parameter sets the header names, since they decide which later fields are present and how wide
 * they are; a field read or skipped wrongly would shift everything after it. For order counts,
 * compute works from the state left by earlier pictures without changing it, and remember then
 * stores its result for the next picture, so the two run in that order. Count sums are made in
 * unsigned 64-bit arithmetic and wrapped to 32 bits, because extreme coded offsets would overflow
 * signed sums.
 */
#include "base/try.h"
#include "video/h264/slice.h"

#include <algorithm>
#include <bit>

#include <fmt/format.h>

namespace quorvane::video::h264 {

using bitstream::BitReader;

namespace {

// Two's-complement wrap of a 64-bit (mod 2^64) value into 32 bits.
std::int32_t wrap32(std::uint64_t v) noexcept {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}
// Sign-extends, so that adding a negative value modulo 2^64 subtracts: -1 becomes 2^64 - 1.
std::uint64_t u64(std::int64_t v) noexcept { return static_cast<std::uint64_t>(v); }

// pred_weight_table(): H.264 7.3.3.2 (prediction weight table syntax), ranges from 7.4.3.2.
std::expected<void, Error> read_weights(BitReader& r, SliceHeader& h, const Sps& sps) {
    // Filled locally and stored in the header at the end, so an error return leaves no partial
    // table there.
    PredWeightTable t;
    H264_READ(luma_denom, r.read_ue());
    if (luma_denom > 7) return invalid("luma_log2_weight_denom out of range");
    t.luma_log2_weight_denom = luma_denom;
    // Monochrome streams and separately coded colour planes carry no chroma denominator and no
    // chroma flags, so nothing may be read for them.
    const bool has_chroma = !sps.separate_colour_plane_flag && sps.chroma_format_idc != 0;
    if (has_chroma) {
        H264_READ(chroma_denom, r.read_ue());
        if (chroma_denom > 7) return invalid("chroma_log2_weight_denom out of range");
        t.chroma_log2_weight_denom = chroma_denom;
    }
    // P and SP slices predict from list 0 alone.
    const int lists = h.slice_type == kSliceB ? 2 : 1;
    for (int list = 0; list < lists; ++list) {
        const std::uint32_t n = list == 0 ? h.num_ref_idx_l0_active : h.num_ref_idx_l1_active;
        for (std::uint32_t i = 0; i < n; ++i) {
            WeightEntry e;
            // An entry without coded weights gets a factor of one in the table's fixed-point
            // scale: with a denominator of 5 that is 32, which the later shift by 5 cancels.
            e.luma_weight = 1 << t.luma_log2_weight_denom;
            e.cb_weight = e.cr_weight = 1 << t.chroma_log2_weight_denom;
            H264_READ(luma_flag, r.read_flag());
            e.luma_weight_flag = luma_flag;
            if (luma_flag) {
                H264_READ(w, r.read_se());
                H264_READ(o, r.read_se());
                if (w < -128 || w > 127 || o < -128 || o > 127) return invalid("luma weight out of range");
                e.luma_weight = w;
                e.luma_offset = o;
            }
            if (has_chroma) {
                H264_READ(chroma_flag, r.read_flag());
                e.chroma_weight_flag = chroma_flag;
                if (chroma_flag) {
                    // Coded as weight and offset for Cb, then weight and offset for Cr; all four
                    // share one range, so one check serves them.
                    std::int32_t values[4];
                    for (int k = 0; k < 4; ++k) {
                        H264_READ(v, r.read_se());
                        if (v < -128 || v > 127) return invalid("chroma weight out of range");
                        values[k] = v;
                    }
                    e.cb_weight = values[0];
                    e.cb_offset = values[1];
                    e.cr_weight = values[2];
                    e.cr_offset = values[3];
                }
            }
            t.entries[list].push_back(e);  // n <= 32 was checked before
        }
    }
    h.pred_weight_table = t;
    return {};
}

}  // namespace

// Operation 5 drops all reference pictures and makes later pictures count as if this one had
// frame_num 0, which is why remember() resets its state on it.
bool SliceHeader::has_mmco5() const noexcept {
    for (const Mmco& m : mmcos)
        if (m.memory_management_control_operation == 5) return true;
    return false;
}

std::expected<SliceHeader, Error> SliceHeader::parse(bitstream::Bytes payload, std::uint8_t nal_ref_idc,
                                                     std::uint8_t nal_unit_type, ParamLookup& lookup) {
    SliceHeader h;
    auto r = parse_into(h, payload, nal_ref_idc, nal_unit_type, lookup);
    if (!r) return std::unexpected(std::move(r.error()));
    return h;
}

// Overwrites h completely, so no field of an earlier slice survives in a reused header. On failure
// h holds what was read up to the error, and lookup may already point to this slice's parameter
// sets; the header is usable only when the call succeeds.
std::expected<void, Error> SliceHeader::parse_into(SliceHeader& h, bitstream::Bytes payload,
                                                   std::uint8_t nal_ref_idc, std::uint8_t nal_unit_type,
                                                   ParamLookup& lookup) {
    // slice_header(): H.264 7.3.3 (slice header syntax), in the table's order; the value ranges
    // checked on the way are those of the semantics in 7.4.3.
    h = SliceHeader{};
    h.nal_ref_idc = nal_ref_idc;
    h.nal_unit_type = nal_unit_type;
    h.idr = nal_unit_type == 5;
    BitReader r(payload);

    H264_READ(first_mb, r.read_ue());
    h.first_mb_in_slice = first_mb;
    H264_READ(slice_type, r.read_ue());
    if (slice_type > 9) return invalid("slice_type out of range");
    h.slice_type_coded = slice_type;
    h.slice_type = static_cast<std::uint8_t>(slice_type % 5);
    H264_READ(pps_id, r.read_ue());
    // Must come before the id is used as an index into the PPS table.
    if (pps_id > 255) return invalid("pic_parameter_set_id out of range");
    h.pic_parameter_set_id = pps_id;

    // Every later field depends on the active parameter sets (7.4.1.2.1).
    const std::shared_ptr<const Pps>& pps_ptr = lookup.pps_table[pps_id];
    if (!pps_ptr) return std::unexpected(Error::missing_parameter_set(fmt::format("PPS {}", pps_id)));
    // SPS ids run from 0 to 31; the remainder keeps the index in that range whatever the PPS
    // holds.
    const std::shared_ptr<const Sps>& sps_ptr = lookup.sps_table[pps_ptr->seq_parameter_set_id % 32];
    if (!sps_ptr)
        return std::unexpected(
            Error::missing_parameter_set(fmt::format("SPS {}", pps_ptr->seq_parameter_set_id)));
    // Set only once both sets were found, so lookup never pairs this slice's PPS with the SPS of
    // an earlier one.
    lookup.pps = pps_ptr;
    lookup.sps = sps_ptr;
    const Pps& pps = *pps_ptr;
    const Sps& sps = *sps_ptr;

    if (sps.separate_colour_plane_flag) {
        H264_READ(plane, r.read_bits(2));
        h.colour_plane_id = plane;
    }
    // The SPS sets the width: with log2_max_frame_num = 4 the field has 4 bits and frame_num runs
    // through 0 to 15.
    H264_READ(frame_num, r.read_bits(sps.log2_max_frame_num));
    h.frame_num = frame_num;
    if (!sps.frame_mbs_only_flag) {
        H264_READ(field, r.read_flag());
        h.field_pic_flag = field;
        if (field) {
            H264_READ(bottom, r.read_flag());
            h.bottom_field_flag = bottom;
        }
    }
    if (h.idr) {
        H264_READ(idr_pic_id, r.read_ue());
        h.idr_pic_id = idr_pic_id;
    }
    // A frame carries counts for two fields, so it may code the bottom one's difference; a single
    // field has just one count and never codes it.
    const bool frame_with_bottom_delta = pps.bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag;
    // Type 0 codes the low bits of the count, type 1 codes corrections to a predicted count unless
    // the SPS says they are zero, and type 2 codes nothing here.
    if (sps.pic_order_cnt_type == 0) {
        H264_READ(lsb, r.read_bits(sps.log2_max_pic_order_cnt_lsb));
        h.pic_order_cnt_lsb = lsb;
        if (frame_with_bottom_delta) {
            H264_READ(delta, r.read_se());
            h.delta_pic_order_cnt_bottom = delta;
        }
    } else if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
        H264_READ(delta0, r.read_se());
        h.delta_pic_order_cnt[0] = delta0;
        if (frame_with_bottom_delta) {
            H264_READ(delta1, r.read_se());
            h.delta_pic_order_cnt[1] = delta1;
        }
    }
    if (pps.redundant_pic_cnt_present_flag) {
        H264_READ(redundant, r.read_ue());
        h.redundant_pic_cnt = redundant;
    }
    const bool is_b = h.slice_type == kSliceB;
    const bool is_intra = h.slice_type == kSliceI || h.slice_type == kSliceSI;
    if (is_b) {
        H264_READ(direct_spatial, r.read_flag());
        h.direct_spatial_mv_pred_flag = direct_spatial;
    }
    if (!is_intra) {
        // The PPS defaults hold unless the slice overrides them. The sums are 64 bits wide so that
        // adding 1 to the largest 32-bit value cannot wrap to 0 and pass the limit check below.
        std::uint64_t l0 = pps.num_ref_idx_l0_default_active;
        std::uint64_t l1 = pps.num_ref_idx_l1_default_active;
        H264_READ(override_flag, r.read_flag());
        if (override_flag) {
            H264_READ(l0_minus1, r.read_ue());
            l0 = std::uint64_t{l0_minus1} + 1;
            if (is_b) {
                H264_READ(l1_minus1, r.read_ue());
                l1 = std::uint64_t{l1_minus1} + 1;
            }
        }
        // A field can refer to both fields of 16 frames, hence 32. The check covers the PPS
        // defaults too: a default of 20 is accepted for a field and rejected for a frame.
        // read_weights relies on it to bound its entries.
        const std::uint64_t limit = h.field_pic_flag ? 32 : 16;
        if (l0 > limit || l1 > limit) return invalid("num_ref_idx_active out of range");
        h.num_ref_idx_l0_active = static_cast<std::uint32_t>(l0);
        h.num_ref_idx_l1_active = is_b ? static_cast<std::uint32_t>(l1) : 0;

        // ref_pic_list_modification(): 7.3.3.1 (reference picture list modification syntax).
        for (int list = 0; list < (is_b ? 2 : 1); ++list) {
            H264_READ(modify, r.read_flag());
            if (!modify) continue;
            // Entries run until the end marker 3, which is not stored. The size check comes after
            // the marker, so a list of exactly kMaxListMods entries is still accepted.
            for (;;) {
                H264_READ(idc, r.read_ue());
                if (idc == 3) break;
                if (idc > 5) return invalid("modification_of_pic_nums_idc out of range");
                if (h.ref_pic_list_mods[list].size() >= kMaxListMods)
                    return invalid("too many ref_pic_list_modification entries");
                // One value follows whatever the idc: a picture number difference minus 1 for 0
                // and 1, a long-term picture number for 2.
                H264_READ(value, r.read_ue());
                h.ref_pic_list_mods[list].push_back(RefPicListMod{idc, value});
            }
        }
    }

    const bool p_like = h.slice_type == kSliceP || h.slice_type == kSliceSP;
    // Explicit weights are the only ones with a table in the stream. With weighted_bipred_idc 2
    // the weights of B slices are derived from picture order counts, so there is nothing to read.
    if ((pps.weighted_pred_flag && p_like) || (pps.weighted_bipred_idc == 1 && is_b)) {
        QV_TRY_VOID(read_weights(r, h, sps));
    }

    // dec_ref_pic_marking(): 7.3.3.3 (decoded reference picture marking syntax).
    if (nal_ref_idc != 0) {
        // An IDR picture clears the earlier references itself, so it has two flags in place of a
        // list of operations.
        if (h.idr) {
            H264_READ(no_output, r.read_flag());
            H264_READ(long_term, r.read_flag());
            h.no_output_of_prior_pics_flag = no_output;
            h.long_term_reference_flag = long_term;
        } else {
            H264_READ(adaptive, r.read_flag());
            h.adaptive_ref_pic_marking_mode_flag = adaptive;
            if (adaptive) {
                // Operation 0 ends the list and is not stored, so exactly kMaxMmcos operations
                // followed by 0 still pass.
                for (;;) {
                    H264_READ(op, r.read_ue());
                    if (op == 0) break;
                    if (op > 6) return invalid("memory_management_control_operation out of range");
                    if (h.mmcos.size() >= kMaxMmcos) return invalid("too many MMCOs");
                    Mmco m;
                    m.memory_management_control_operation = op;
                    // Operands depend on the operation and come in this order: operation 3 reads a
                    // picture number difference and then a long-term index, while operation 5
                    // reads none. Moving these blocks would swap the two operands of operation 3.
                    if (op == 1 || op == 3) {
                        H264_READ(diff, r.read_ue());
                        m.difference_of_pic_nums_minus1 = diff;
                    }
                    if (op == 2) {
                        H264_READ(lt_pic_num, r.read_ue());
                        m.long_term_pic_num = lt_pic_num;
                    }
                    if (op == 3 || op == 6) {
                        H264_READ(lt_idx, r.read_ue());
                        m.long_term_frame_idx = lt_idx;
                    }
                    if (op == 4) {
                        H264_READ(max_plus1, r.read_ue());
                        m.max_long_term_frame_idx_plus1 = max_plus1;
                    }
                    h.mmcos.push_back(m);
                }
            }
        }
    }

    // Intra slices have one fixed set of CABAC start contexts, so they code no choice among the
    // three tables.
    if (pps.entropy_coding_mode_flag && !is_intra) {
        H264_READ(init_idc, r.read_ue());
        if (init_idc > 2) return invalid("cabac_init_idc out of range");
        h.cabac_init_idc = init_idc;
    }
    H264_READ(qp_delta, r.read_se());
    h.slice_qp_delta = qp_delta;
    // Summed in 64 bits because the delta can be any 32-bit value. An initial QP of 26 with a
    // delta of -30 gives -4 and is rejected.
    const std::int64_t qp = std::int64_t{pps.pic_init_qp} + qp_delta;
    if (qp < 0 || qp > 51) return invalid(fmt::format("slice QP {} out of range", qp));
    if (h.slice_type == kSliceSP) {
        H264_READ(sp_switch, r.read_flag());
        h.sp_for_switch_flag = sp_switch;
    }
    if (h.slice_type == kSliceSP || h.slice_type == kSliceSI) {
        H264_READ(qs_delta, r.read_se());
        h.slice_qs_delta = qs_delta;
    }
    if (pps.deblocking_filter_control_present_flag) {
        H264_READ(deblock_idc, r.read_ue());
        if (deblock_idc > 2) return invalid("disable_deblocking_filter_idc out of range");
        h.disable_deblocking_filter_idc = deblock_idc;
        // With 1 the filter is off and no offsets follow; 0 and 2 both code them. They are in
        // units of two, so the accepted -6 to 6 means -12 to 12.
        if (deblock_idc != 1) {
            H264_READ(alpha, r.read_se());
            H264_READ(beta, r.read_se());
            if (alpha < -6 || alpha > 6 || beta < -6 || beta > 6) return invalid("deblocking offsets out of range");
            h.slice_alpha_c0_offset_div2 = alpha;
            h.slice_beta_offset_div2 = beta;
        }
    }
    // slice_group_change_cycle, coded in u(v) (7.4.3).
    if (pps.num_slice_groups > 1 && pps.slice_group_map_type >= 3 && pps.slice_group_map_type <= 5) {
        const std::uint32_t map_units = sps.pic_width_in_mbs * sps.pic_height_in_map_units;
        const unsigned bits = static_cast<unsigned>(std::bit_width(map_units));
        H264_READ(cycle, r.read_bits(bits));
        h.slice_group_change_cycle = cycle;
    }
    // Counted from the start of the payload, so this is where the slice data syntax begins.
    h.header_bits = r.position();
    return {};
}

// Expects the result of compute() for the same header. prev_ref_frame_num is kept by the caller
// and follows reference pictures only.
void PocState::remember(const SliceHeader& h, const PocResult& poc, std::uint32_t& prev_ref_frame_num) noexcept {
    const bool is_ref = h.nal_ref_idc != 0;
    if (h.has_mmco5()) {
        if (is_ref) {
            prev_pic_order_cnt_msb = 0;
            // After operation 5 the picture's counts are taken relative to the smaller of the two:
            // top 10 and bottom 8 leave 2 for the next picture to compare with, top 8 and bottom 9
            // leave 0.
            prev_pic_order_cnt_lsb = poc.top_field_order_cnt - std::min(poc.top_field_order_cnt, poc.bottom_field_order_cnt);
            prev_ref_frame_num = 0;
        }
        prev_frame_num_offset = 0;
        prev_frame_num = 0;
    } else {
        // Pictures not used for reference leave the type 0 state alone, because the next low bits
        // are measured against the last reference picture. The frame_num state below follows every
        // picture.
        if (is_ref) {
            prev_pic_order_cnt_msb = poc.pic_order_cnt_msb;
            prev_pic_order_cnt_lsb = static_cast<std::int32_t>(h.pic_order_cnt_lsb);
            prev_ref_frame_num = h.frame_num;
        }
        prev_frame_num_offset = poc.frame_num_offset;
        prev_frame_num = static_cast<std::int32_t>(h.frame_num);
    }
}

// Picture order count: H.264 8.2.1.
PocResult PocState::compute(const PocState& st, const SliceHeader& h, const Sps& sps) noexcept {
    // Reads the state without changing it; the result takes effect for later pictures once
    // remember() is given it.
    PocResult out;
    const bool non_ref = h.nal_ref_idc == 0;
    // Frame numbers count modulo this value; log2_max_frame_num = 4 gives 16. The mask keeps the
    // shift count below the width of the type.
    const std::uint64_t max_frame_num = std::uint64_t{1} << (sps.log2_max_frame_num & 31);
    if (sps.pic_order_cnt_type == 0) {  // 8.2.1.1
        // An IDR picture starts a new count, so the state of the sequence before it must not
        // enter.
        const std::int64_t prev_msb = h.idr ? 0 : st.prev_pic_order_cnt_msb;
        const std::int64_t prev_lsb = h.idr ? 0 : st.prev_pic_order_cnt_lsb;
        const std::int64_t max_lsb = std::int64_t{1} << (sps.log2_max_pic_order_cnt_lsb & 31);
        const std::int64_t lsb = h.pic_order_cnt_lsb;
        std::uint64_t msb = u64(prev_msb);
        // Picks the high part that brings the count closest to the previous reference. With
        // max_lsb = 16, going from 14 to 2 is a wrap forward and adds 16; going from 2 to 14 is a
        // step back over the wrap and subtracts 16. A drop of exactly half, 8 here, counts as
        // forward, while a rise of 8 changes nothing.
        if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) {
            msb += u64(max_lsb);
        } else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) {
            msb -= u64(max_lsb);
        }
        out.pic_order_cnt_msb = wrap32(msb);
        out.top_field_order_cnt = wrap32(u64(out.pic_order_cnt_msb) + u64(lsb));
        // The delta is not coded for a field, which then gets the same value in both counts.
        out.bottom_field_order_cnt =
            wrap32(u64(out.top_field_order_cnt) + u64(h.delta_pic_order_cnt_bottom));
        out.frame_num_offset = 0;
        return out;
    }

    std::int32_t frame_num_offset = 0;
    if (!h.idr) {
        // A frame_num below the previous one means that the counter wrapped: from 15 to 0 with a
        // maximum of 16 adds 16 to the offset. An equal number, as in the second field of a frame,
        // adds nothing.
        frame_num_offset = std::int64_t{st.prev_frame_num} > std::int64_t{h.frame_num}
                               ? wrap32(u64(st.prev_frame_num_offset) + max_frame_num)
                               : st.prev_frame_num_offset;
    }
    out.frame_num_offset = frame_num_offset;
    out.pic_order_cnt_msb = 0;

    if (sps.pic_order_cnt_type == 1) {  // 8.2.1.2
        const std::size_t cycle_len = sps.offset_for_ref_frame.size();
        // With an empty cycle the number stays 0, which also skips the block below and its
        // division by cycle_len.
        std::int64_t abs_frame_num = cycle_len != 0 ? std::int64_t{frame_num_offset} + h.frame_num : 0;
        // A non-reference picture is placed from the cycle position before its own;
        // offset_for_non_ref_pic then moves it from there.
        if (non_ref && abs_frame_num > 0) abs_frame_num -= 1;
        std::uint64_t expected = 0;
        if (abs_frame_num > 0) {
            std::uint64_t delta_per_cycle = 0;
            for (const std::int32_t o : sps.offset_for_ref_frame) delta_per_cycle += u64(o);
            // Whole cycles are multiplied out and the started one is summed. With offsets 2 and 4
            // and number 5, (5 - 1) / 2 = 2 cycles give 12, position 0 adds the first offset 2,
            // and expected is 14.
            const std::uint64_t cycle_cnt = static_cast<std::uint64_t>(abs_frame_num - 1) / cycle_len;
            const std::uint64_t in_cycle = static_cast<std::uint64_t>(abs_frame_num - 1) % cycle_len;
            expected = cycle_cnt * delta_per_cycle;
            for (std::uint64_t i = 0; i <= in_cycle; ++i) expected += u64(sps.offset_for_ref_frame[i]);
        }
        // Applies even when no cycle offset was added above.
        if (non_ref) expected += u64(sps.offset_for_non_ref_pic);
        out.top_field_order_cnt = wrap32(expected + u64(h.delta_pic_order_cnt[0]));
        out.bottom_field_order_cnt = wrap32(u64(out.top_field_order_cnt) + u64(sps.offset_for_top_to_bottom_field) +
                                            u64(h.delta_pic_order_cnt[1]));
        return out;
    }

    // Type 2 (8.2.1.3).
    if (h.idr) {
        out.frame_num_offset = 0;
        out.top_field_order_cnt = out.bottom_field_order_cnt = 0;
        return out;
    }
    // Output order is decoding order here. Offset 16 and frame_num 3 give 38 for a reference
    // picture and 37 for a non-reference one, which places it just before the reference that
    // shares its frame_num.
    std::uint64_t tmp = 2 * (u64(frame_num_offset) + h.frame_num);
    if (non_ref) tmp -= 1;
    out.top_field_order_cnt = out.bottom_field_order_cnt = wrap32(tmp);
    return out;
}

}  // namespace quorvane::video::h264
