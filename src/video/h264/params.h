#pragma once
// Sequence and picture parameter sets with their VUI, HRD and scaling lists.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "video/h264/bitstream.h"
#include "video/h264/error.h"
#include "video/h264/types.h"

namespace quorvane::video::h264 {

// Twelve lists of weights: l8 = 8x8 Intra Y, Inter Y, Intra Cb, Inter Cb, Intra Cr, Inter Cr
// (scaling-list indices 6..11); l4 = 4x4 Intra Y, Intra Cb, Intra Cr, Inter Y, Inter Cb,
// Inter Cr (indices 0..5).
struct ScalingMatrices {
    std::array<std::array<std::uint8_t, 64>, 6> l8{};
    std::array<std::array<std::uint8_t, 16>, 6> l4{};
    static ScalingMatrices flat() noexcept;
    bool operator==(const ScalingMatrices&) const = default;
};

// The same lists in coded (zig-zag scan) order.
struct ZzLists {
    std::array<std::array<std::uint8_t, 64>, 6> l8{};
    std::array<std::array<std::uint8_t, 16>, 6> l4{};
    static ZzLists flat() noexcept;
    // Raster order through the frame zig-zag scans.
    ScalingMatrices to_matrices() const noexcept;
    bool operator==(const ZzLists&) const = default;
};

// scaling_list() for `n` (6, 8 or 12) coded lists; `fallback` absent = fall-back rule A,
// present = rule B with those sequence-level lists.
std::expected<ZzLists, Error> parse_scaling_lists(bitstream::BitReader& r, unsigned n,
                                                  const ZzLists* fallback);

struct HrdParameters {
    std::uint32_t cpb_cnt = 1;
    std::uint8_t bit_rate_scale = 0;
    std::uint8_t cpb_size_scale = 0;
    StaticVec<std::uint32_t, 32> bit_rate_value_minus1;
    StaticVec<std::uint32_t, 32> cpb_size_value_minus1;
    StaticVec<bool, 32> cbr_flag;
    std::uint8_t initial_cpb_removal_delay_length = 24;
    std::uint8_t cpb_removal_delay_length = 24;
    std::uint8_t dpb_output_delay_length = 24;
    std::uint8_t time_offset_length = 24;
    bool operator==(const HrdParameters&) const = default;
};

struct ChromaSampleLoc {
    std::uint32_t chroma_sample_loc_type_top_field = 0;
    std::uint32_t chroma_sample_loc_type_bottom_field = 0;
    bool operator==(const ChromaSampleLoc&) const = default;
};

struct VuiTiming {
    std::uint32_t num_units_in_tick = 0;
    std::uint32_t time_scale = 0;
    bool fixed_frame_rate_flag = false;
    bool operator==(const VuiTiming&) const = default;
};

struct BitstreamRestriction {
    bool motion_vectors_over_pic_boundaries_flag = false;
    std::uint32_t max_bytes_per_pic_denom = 0;
    std::uint32_t max_bits_per_mb_denom = 0;
    std::uint32_t log2_max_mv_length_horizontal = 0;
    std::uint32_t log2_max_mv_length_vertical = 0;
    std::uint32_t max_num_reorder_frames = 0;
    std::uint32_t max_dec_frame_buffering = 0;
    bool operator==(const BitstreamRestriction&) const = default;
};

struct Vui {
    std::uint8_t aspect_ratio_idc = 0;
    std::uint16_t sar_width = 0;
    std::uint16_t sar_height = 0;
    std::optional<bool> overscan_appropriate_flag;
    std::uint8_t video_format = 5;
    bool video_full_range_flag = false;
    std::uint8_t colour_primaries = 2;
    std::uint8_t transfer_characteristics = 2;
    std::uint8_t matrix_coefficients = 2;
    std::optional<ChromaSampleLoc> chroma_sample_loc;
    std::optional<VuiTiming> timing;
    std::optional<HrdParameters> nal_hrd_parameters;
    std::optional<HrdParameters> vcl_hrd_parameters;
    bool low_delay_hrd_flag = false;
    bool pic_struct_present_flag = false;
    std::optional<BitstreamRestriction> bitstream_restriction;
    bool operator==(const Vui&) const = default;
};

std::expected<HrdParameters, Error> parse_hrd(bitstream::BitReader& r);
std::expected<Vui, Error> parse_vui(bitstream::BitReader& r);

struct Sps {
    std::uint8_t profile_idc = 0;
    std::uint8_t constraint_flags = 0;  // constraint_set0_flag in bit 7 .. constraint_set5_flag in bit 2
    std::uint8_t level_idc = 0;
    std::uint32_t seq_parameter_set_id = 0;
    std::uint32_t chroma_format_idc = 1;
    bool separate_colour_plane_flag = false;
    std::uint32_t bit_depth_luma = 8;
    std::uint32_t bit_depth_chroma = 8;
    bool qpprime_y_zero_transform_bypass_flag = false;
    bool seq_scaling_matrix_present_flag = false;
    ZzLists scaling_lists = ZzLists::flat();
    ScalingMatrices scaling_matrices = ScalingMatrices::flat();
    std::uint32_t log2_max_frame_num = 4;
    std::uint32_t pic_order_cnt_type = 0;
    std::uint32_t log2_max_pic_order_cnt_lsb = 0;
    bool delta_pic_order_always_zero_flag = false;
    std::int32_t offset_for_non_ref_pic = 0;
    std::int32_t offset_for_top_to_bottom_field = 0;
    StaticVec<std::int32_t, 255> offset_for_ref_frame;
    std::uint32_t max_num_ref_frames = 0;
    bool gaps_in_frame_num_value_allowed_flag = false;
    std::uint32_t pic_width_in_mbs = 1;
    std::uint32_t pic_height_in_map_units = 1;
    bool frame_mbs_only_flag = true;
    bool mb_adaptive_frame_field_flag = false;
    bool direct_8x8_inference_flag = false;
    bool frame_cropping_flag = false;
    std::uint32_t frame_crop_left_offset = 0;
    std::uint32_t frame_crop_right_offset = 0;
    std::uint32_t frame_crop_top_offset = 0;
    std::uint32_t frame_crop_bottom_offset = 0;
    std::optional<Vui> vui;

    // `rbsp`: the SPS after its NAL unit header, emulation prevention removed.
    static std::expected<Sps, Error> parse(bitstream::Bytes rbsp);
    // Refuses what the decoder cannot decode (interlace, non-4:2:0, high bit depth, lossless).
    std::expected<void, Error> check_supported() const;
    // Frames the decoded picture buffer holds for this sequence (at least 1).
    std::uint32_t max_dpb_frames() const noexcept;

    bool operator==(const Sps&) const = default;
};

using SpsTable = std::array<std::shared_ptr<const Sps>, 32>;

struct Pps {
    std::uint32_t pic_parameter_set_id = 0;
    std::uint32_t seq_parameter_set_id = 0;
    bool entropy_coding_mode_flag = false;
    bool bottom_field_pic_order_in_frame_present_flag = false;
    std::uint32_t num_slice_groups = 1;
    std::uint32_t slice_group_map_type = 0;
    std::uint32_t num_ref_idx_l0_default_active = 1;
    std::uint32_t num_ref_idx_l1_default_active = 1;
    bool weighted_pred_flag = false;
    std::uint32_t weighted_bipred_idc = 0;
    std::int32_t pic_init_qp = 26;
    std::int32_t pic_init_qs = 26;
    std::int32_t chroma_qp_index_offset = 0;
    bool deblocking_filter_control_present_flag = false;
    bool constrained_intra_pred_flag = false;
    bool redundant_pic_cnt_present_flag = false;
    bool transform_8x8_mode_flag = false;
    bool pic_scaling_matrix_present_flag = false;
    ScalingMatrices scaling_matrices = ScalingMatrices::flat();
    std::int32_t second_chroma_qp_index_offset = 0;

    // `rbsp`: the PPS after its NAL unit header; `sps`: the decoder's sequence parameter sets.
    static std::expected<Pps, Error> parse(bitstream::Bytes rbsp, const SpsTable& sps);

    bool operator==(const Pps&) const = default;
};

using PpsTable = std::array<std::shared_ptr<const Pps>, 256>;

}  // namespace quorvane::video::h264
