#pragma once
// Slice headers and picture order counts.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>

#include "video/h264/bitstream.h"
#include "video/h264/error.h"
#include "video/h264/params.h"
#include "video/h264/types.h"

namespace quorvane::video::h264 {

enum SliceType : std::uint8_t { kSliceP = 0, kSliceB = 1, kSliceI = 2, kSliceSP = 3, kSliceSI = 4 };

struct RefPicListMod {
    std::uint32_t modification_of_pic_nums_idc = 0;
    std::uint32_t value = 0;  // abs_diff_pic_num_minus1 or long_term_pic_num
    bool operator==(const RefPicListMod&) const = default;
};

struct WeightEntry {
    std::int32_t cb_weight = 1;
    std::int32_t cr_weight = 1;
    std::int32_t cb_offset = 0;
    std::int32_t cr_offset = 0;
    std::int32_t luma_weight = 1;
    std::int32_t luma_offset = 0;
    bool luma_weight_flag = false;
    bool chroma_weight_flag = false;
    bool operator==(const WeightEntry&) const = default;
};

struct PredWeightTable {
    std::uint32_t luma_log2_weight_denom = 0;
    std::uint32_t chroma_log2_weight_denom = 0;
    std::array<StaticVec<WeightEntry, 32>, 2> entries;  // per list, one per active reference index
    bool operator==(const PredWeightTable&) const = default;
};

struct Mmco {
    std::uint32_t memory_management_control_operation = 0;
    std::uint32_t difference_of_pic_nums_minus1 = 0;
    std::uint32_t long_term_pic_num = 0;
    std::uint32_t long_term_frame_idx = 0;
    std::uint32_t max_long_term_frame_idx_plus1 = 0;
    bool operator==(const Mmco&) const = default;
};

inline constexpr std::size_t kMaxListMods = 66;
inline constexpr std::size_t kMaxMmcos = 66;

// Gives the slice parser the decoder's parameter sets and receives the ones the slice uses.
struct ParamLookup {
    const SpsTable& sps_table;
    const PpsTable& pps_table;
    std::shared_ptr<const Sps> sps{};
    std::shared_ptr<const Pps> pps{};
};

struct SliceHeader {
    std::uint32_t first_mb_in_slice = 0;
    std::uint32_t slice_type_coded = 0;  // 0..9 as coded
    std::uint8_t slice_type = 0;         // modulo 5: SliceType
    std::uint32_t pic_parameter_set_id = 0;
    std::uint32_t colour_plane_id = 0;
    std::uint32_t frame_num = 0;
    bool field_pic_flag = false;
    bool bottom_field_flag = false;
    std::uint32_t idr_pic_id = 0;
    std::uint32_t pic_order_cnt_lsb = 0;
    std::int32_t delta_pic_order_cnt_bottom = 0;
    std::array<std::int32_t, 2> delta_pic_order_cnt{};
    std::uint32_t redundant_pic_cnt = 0;
    bool direct_spatial_mv_pred_flag = false;
    std::uint32_t num_ref_idx_l0_active = 0;
    std::uint32_t num_ref_idx_l1_active = 0;
    std::array<StaticVec<RefPicListMod, kMaxListMods>, 2> ref_pic_list_mods;
    std::optional<PredWeightTable> pred_weight_table;
    bool no_output_of_prior_pics_flag = false;
    bool long_term_reference_flag = false;
    bool adaptive_ref_pic_marking_mode_flag = false;
    StaticVec<Mmco, kMaxMmcos> mmcos;
    std::uint32_t cabac_init_idc = 0;
    std::int32_t slice_qp_delta = 0;
    bool sp_for_switch_flag = false;
    std::int32_t slice_qs_delta = 0;
    std::uint32_t disable_deblocking_filter_idc = 0;
    std::int32_t slice_alpha_c0_offset_div2 = 0;
    std::int32_t slice_beta_offset_div2 = 0;
    std::uint32_t slice_group_change_cycle = 0;
    std::uint64_t header_bits = 0;  // where slice_data() begins in the payload
    bool idr = false;
    std::uint8_t nal_ref_idc = 0;
    std::uint8_t nal_unit_type = 0;

    // `payload`: the slice NAL unit after its header byte, emulation prevention removed.
    static std::expected<SliceHeader, Error> parse(bitstream::Bytes payload, std::uint8_t nal_ref_idc,
                                                   std::uint8_t nal_unit_type, ParamLookup& lookup);
    // The same into an existing header (every field is rewritten); on failure `out` is unspecified.
    static std::expected<void, Error> parse_into(SliceHeader& out, bitstream::Bytes payload,
                                                 std::uint8_t nal_ref_idc, std::uint8_t nal_unit_type,
                                                 ParamLookup& lookup);

    bool has_mmco5() const noexcept;
    bool operator==(const SliceHeader&) const = default;
};

struct PocResult {
    std::int32_t top_field_order_cnt = 0;
    std::int32_t bottom_field_order_cnt = 0;
    std::int32_t pic_order_cnt_msb = 0;
    std::int32_t frame_num_offset = 0;
    bool operator==(const PocResult&) const = default;
};

// What picture order count derivation carries from one picture to the next.
struct PocState {
    std::int32_t prev_pic_order_cnt_msb = 0;
    std::int32_t prev_pic_order_cnt_lsb = 0;
    std::int32_t prev_frame_num_offset = 0;
    std::int32_t prev_frame_num = 0;

    // Frames only; does not change the state.
    static PocResult compute(const PocState& state, const SliceHeader& header, const Sps& sps) noexcept;
    // After a decoded picture: what the next picture's order count starts from
    // (a memory-management reset zeroes it), and the last reference frame_num.
    void remember(const SliceHeader& header, const PocResult& poc, std::uint32_t& prev_ref_frame_num) noexcept;
};

}  // namespace quorvane::video::h264
