#pragma once
// Decoding of one slice's macroblocks into its picture's PicState: the CAVLC macroblock layer with
// skip runs, intra prediction modes, motion of inter macroblocks (slicedec_inter.cpp), motion
// compensation from published reference rows, residual dequantisation and reconstruction, and
// the completion step that drives deblocking and row publishing.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "video/h264/bitstream.h"
#include "video/h264/dpb.h"
#include "video/h264/error.h"
#include "video/h264/inter.h"
#include "video/h264/intra.h"
#include "video/h264/params.h"
#include "video/h264/picstate.h"
#include "video/h264/slice.h"
#include "video/h264/transform.h"
#include "video/h264/types.h"

namespace quorvane::video::h264 {

namespace cabac {
class Cabac;
}

namespace slicedec {
// Motion compensation of a w x h luma block at picture position (x, y) and of its two chroma
// blocks from `frame`, every reference coordinate clamped into that frame's own size.
void predict_block(const Frame& frame, std::uint32_t mv, int x, int y, unsigned w, unsigned h,
                   std::span<std::uint8_t> luma_dst, std::size_t luma_stride, std::span<std::uint8_t> cb_dst,
                   std::span<std::uint8_t> cr_dst, std::size_t chroma_stride);
}  // namespace slicedec

class SliceDecoder {
public:
    struct Neighbour {
        bool avail = false;
        std::uint32_t addr = 0;
    };

    // Motion of one 4x4 block as a neighbour sees it.
    struct Motion {
        bool avail = false;
        int ref = -1;
        std::uint32_t mv = 0;
    };

    // A parsed sub_mb_type: shape 0 8x8, 1 8x4, 2 4x8, 3 4x4.
    struct SubMb {
        bool direct = false;
        std::uint8_t shape = 0;
        std::uint8_t pred = 0;

        // Its partitions: how many, their size in 4x4 blocks, and where
        // partition k starts (in 4x4 blocks of the macroblock) when this is
        // sub-macroblock q.
        unsigned parts() const noexcept { return shape == 0 ? 1 : shape == 3 ? 4 : 2; }
        unsigned part_w() const noexcept { return (shape == 0 || shape == 1) ? 2 : 1; }
        unsigned part_h() const noexcept { return (shape == 0 || shape == 2) ? 2 : 1; }
        void part_at(unsigned q, unsigned k, unsigned& x, unsigned& y) const noexcept {
            x = 2 * (q % 2);
            y = 2 * (q / 2);
            if (shape == 1) {
                y += k;
            } else if (shape == 2) {
                x += k;
            } else if (shape == 3) {
                x += k % 2;
                y += k / 2;
            }
        }
    };

    // Weighting tables of the slice.
    struct Weights {
        std::array<std::vector<std::array<std::int32_t, 2>>, 2> luma;    // (weight, offset) per entry
        std::array<std::vector<std::array<std::int32_t, 4>>, 2> chroma;  // Cb w, Cb o, Cr w, Cr o
        std::vector<std::array<std::int32_t, 2>> implicit;              // row-major by the list 0 index
        std::size_t l1_size = 0;
        std::int32_t luma_log2_denom = 0;
        std::int32_t chroma_log2_denom = 0;
        std::uint8_t weight_mode = 0;  // 0 default, 1 explicit, 2 implicit
    };

    struct TemporalEntry {
        std::int32_t dist_scale_factor = 256;
        bool use_colocated = true;
    };

    // Residual store and prediction buffers reused by every macroblock of the slice; blocks are
    // zeroed after use.
    struct Scratch {
        std::array<std::int32_t, 256> luma{};                   // 16 blocks of 16, or 4 of 64
        std::array<std::array<std::array<std::int32_t, 16>, 4>, 2> chroma{};
        std::array<std::array<std::uint8_t, 256>, 2> pred_luma{};              // per list, stride 16
        std::array<std::array<std::array<std::uint8_t, 64>, 2>, 2> pred_chroma{};  // list, plane; stride 8
        std::uint16_t luma_mask = 0;
        std::array<std::uint8_t, 2> chroma_mask{};
    };

    // Registers the slice in `pic` (its SliceInfo) and prepares the slice's tables.
    SliceDecoder(const SliceHeader& header, const Pps& pps, const Sps& sps, PicState& pic, const RefLists& lists,
                 const transform::LevelScale& level_scale);

    // slice_data() of a CAVLC slice from the reader's position.
    std::expected<void, Error> decode_cavlc(bitstream::BitReader& r);

    // slice_data() of a CABAC slice; `data` is the whole slice payload (the header included).
    std::expected<void, Error> decode_cabac(std::span<const std::uint8_t> data);
    // One macroblock that is not skipped, already started by start_mb.
    std::expected<void, Error> decode_mb_cabac(cabac::Cabac& c);
    // I macroblock types: 0 I_NxN, 1..24 Intra 16x16, 25 I_PCM; `offset` 3 (I slices), 17 (P), 32 (B).
    unsigned decode_mb_type_i(cabac::Cabac& c, unsigned offset);
    unsigned decode_t8x8_flag(cabac::Cabac& c);
    unsigned decode_chroma_mode(cabac::Cabac& c);
    // ref_idx and one mvd component of the partition whose top-left 4x4 block is (x, y).
    std::uint32_t decode_ref_idx(cabac::Cabac& c, unsigned list, unsigned x, unsigned y);
    std::int32_t decode_mvd(cabac::Cabac& c, unsigned list, unsigned comp, unsigned x, unsigned y);
    // One residual block into `coeffs` (zeroed by the caller), coefficients in scan order;
    // returns the number of coefficients read. Category 5 (8x8) has no coded_block_flag.
    static unsigned residual_block_cabac(cabac::Cabac& c, std::span<std::int32_t> coeffs, unsigned cat,
                                         unsigned max_coeff, unsigned cbf_inc);
    // The coded levels of one residual block: scan positions, ascending, with their values.
    struct CodedLevels {
        std::array<std::uint8_t, 64> pos;
        std::array<std::int32_t, 64> level;
    };
    // A B-slice sub_mb_type (0..12) as partition shape and lists.
    static SubMb b_sub_mb(unsigned v) noexcept;

    void start_mb(std::uint32_t addr);
    void store_qp();
    std::expected<void, Error> apply_qp_delta(std::int32_t delta);
    intra::IntraAvail luma_avail4(unsigned x, unsigned y) const;
    void write_pcm(const std::uint8_t* samples);
    void derive_intra_modes(bool transform_8x8);
    void reconstruct_intra();
    void put_luma4(unsigned blk, const std::int32_t* scan, bool ac_only);
    void put_luma8(unsigned q, const std::int32_t* scan);
    void put_luma_dc(const std::int32_t* scan);
    void put_chroma_dc(unsigned plane, const std::int32_t* levels);
    void add_chroma();
    std::expected<void, Error> residual_cavlc(bitstream::BitReader& r, std::uint8_t cbp);

    // Motion of 4x4 block (x, y) relative to the current macroblock, x and y from -1 to 4.
    // Inlined into its callers in slicedec_inter.cpp, the only ones: the call and the returned
    // struct cost as much as the lookup.
    [[gnu::always_inline]] inline Motion nb_motion(unsigned list, int x, int y) const noexcept;
    void set_motion(unsigned x, unsigned y, unsigned w, unsigned h, std::array<std::int8_t, 2> refs,
                    std::array<std::uint32_t, 2> mvs) noexcept;
    static bool uniform_motion(const PicState& pic, std::uint32_t addr) noexcept;
    std::expected<void, Error> decode_skip();
    // Predicted vector of a partition at (x, y) of width w (4x4 blocks); shape 1 16x8, 2 8x16.
    [[gnu::always_inline]] inline std::uint32_t mvp(unsigned list, unsigned x, unsigned y, unsigned w, int ref_idx, unsigned shape,
                      unsigned part) const noexcept;
    std::expected<void, Error> derive_inter_motion();
    void derive_direct(unsigned mask);
    bool no_sub_8x8_lt() const noexcept;
    void predict_inter();
    void mc_rect(unsigned x, unsigned y, unsigned w, unsigned h);
    void reconstruct_inter_residual();

    const Weights& weights() const noexcept { return weights_; }
    const std::vector<TemporalEntry>& temporal() const noexcept { return temporal_; }
    std::array<SubMb, 4>& sub() noexcept { return sub_; }
    std::array<std::array<std::uint32_t, 4>, 2>& ref_idx_syntax() noexcept { return ref_idx_; }
    std::array<std::array<std::uint32_t, 16>, 2>& mvd_syntax() noexcept { return mvd_; }

    MbState& mb() noexcept { return pic_.mbs[mb_addr_]; }
    const Scratch& scratch() const noexcept { return *scratch_; }
    std::int32_t qp() const noexcept { return qp_; }
    std::uint32_t slice_index() const noexcept { return slice_index_; }
    Neighbour left() const noexcept { return left_; }
    Neighbour top() const noexcept { return top_; }
    Neighbour top_right() const noexcept { return top_right_; }
    Neighbour top_left() const noexcept { return top_left_; }
    MbType& mb_type() noexcept { return mb_type_; }
    std::array<std::uint8_t, 16>& intra_syntax() noexcept { return intra_syntax_; }

private:
    std::expected<void, Error> macroblock_cavlc(bitstream::BitReader& r);
    std::expected<void, Error> inter_syntax_cavlc(bitstream::BitReader& r);
    std::expected<void, Error> intra_cabac(cabac::Cabac& c);
    std::expected<void, Error> inter_cabac(cabac::Cabac& c);
    void inter_syntax_cabac(cabac::Cabac& c);
    std::uint8_t decode_cbp_cabac(cabac::Cabac& c);
    std::expected<void, Error> qp_delta_cabac(cabac::Cabac& c, bool present);
    void residual_cabac(cabac::Cabac& c);
    void pcm_state();
    // Dequantises chroma AC block k of `plane` (scan order from index 1) into the scratch store.
    void put_chroma_ac(unsigned plane, unsigned k, const std::int32_t* scan);
    // The same three from the `n` levels of a CABAC block, touching only the coded positions;
    // `first` is the scan index of position 0 (1 for blocks without their DC).
    void put_luma4_levels(unsigned blk, const CodedLevels& c, unsigned n, unsigned first);
    void put_luma8_levels(unsigned q, const CodedLevels& c, unsigned n);
    void put_chroma_ac_levels(unsigned plane, unsigned k, const CodedLevels& c, unsigned n);
    std::expected<void, Error> inter_cavlc(bitstream::BitReader& r);
    std::expected<std::uint32_t, Error> read_ref_idx(bitstream::BitReader& r, unsigned list);
    void build_weights();
    std::expected<void, Error> check_ref(unsigned list, std::uint32_t idx) const;
    bool usable(const Neighbour& n) const noexcept;
    std::uint8_t chroma_qp(unsigned plane) const noexcept;
    // nC of luma block (x, y) or of chroma AC block k of `plane` (plane >= 0).
    std::int32_t luma_nc(unsigned x, unsigned y) const noexcept;
    std::int32_t chroma_nc(unsigned plane, unsigned k) const noexcept;

    const SliceHeader& header_;
    const Pps& pps_;
    const Sps& sps_;
    PicState& pic_;
    const RefLists& lists_;
    Weights weights_;
    std::vector<TemporalEntry> temporal_;
    const transform::LevelScale& level_scale_;
    std::unique_ptr<Scratch> scratch_;
    Neighbour left_, top_, top_right_, top_left_;
    std::uint32_t mb_width_ = 0;
    std::uint32_t mb_height_ = 0;
    std::array<std::int32_t, 2> chroma_qp_offset_{};
    std::uint32_t mb_addr_ = 0;
    std::uint32_t mb_x_ = 0;
    std::uint32_t mb_y_ = 0;
    std::array<std::uint8_t, 16> intra_syntax_{};
    std::array<SubMb, 4> sub_{};
    std::array<std::array<std::uint32_t, 4>, 2> ref_idx_{};
    std::array<std::array<std::uint32_t, 16>, 2> mvd_{};  // packed like vectors
    std::uint16_t motion_done_ = 0;
    MbType mb_type_{};
    std::uint32_t slice_index_ = 0;
    std::int32_t qp_ = 26;
    bool prev_qp_delta_nonzero_ = false;
};

}  // namespace quorvane::video::h264
