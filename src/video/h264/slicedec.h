#pragma once
// Decoding of one slice's macroblocks into its picture's PicState: the CAVLC macroblock layer,
// intra prediction modes, residual dequantisation and reconstruction, and the completion step
// that drives deblocking and row publishing.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>

#include "video/h264/bitstream.h"
#include "video/h264/dpb.h"
#include "video/h264/error.h"
#include "video/h264/intra.h"
#include "video/h264/params.h"
#include "video/h264/picstate.h"
#include "video/h264/slice.h"
#include "video/h264/transform.h"
#include "video/h264/types.h"

namespace quorvane::video::h264 {

class SliceDecoder {
public:
    struct Neighbour {
        bool avail = false;
        std::uint32_t addr = 0;
    };

    // Residual store reused by every macroblock of the slice; blocks are zeroed after use.
    struct Scratch {
        std::array<std::int32_t, 256> luma{};                   // 16 blocks of 16, or 4 of 64
        std::array<std::array<std::array<std::int32_t, 16>, 4>, 2> chroma{};
        std::uint16_t luma_mask = 0;
        std::array<std::uint8_t, 2> chroma_mask{};
    };

    // Registers the slice in `pic` (its SliceInfo) and prepares the slice's tables.
    SliceDecoder(const SliceHeader& header, const Pps& pps, const Sps& sps, PicState& pic, const RefLists& lists,
                 const transform::LevelScale& level_scale);

    // slice_data() of a CAVLC slice from the reader's position.
    std::expected<void, Error> decode_cavlc(bitstream::BitReader& r);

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
    bool usable(const Neighbour& n) const noexcept;
    std::uint8_t chroma_qp(unsigned plane) const noexcept;
    // nC of luma block (x, y) or of chroma AC block k of `plane` (plane >= 0).
    std::int32_t luma_nc(unsigned x, unsigned y) const noexcept;
    std::int32_t chroma_nc(unsigned plane, unsigned k) const noexcept;

    const SliceHeader& header_;
    const Pps& pps_;
    const Sps& sps_;
    PicState& pic_;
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
    MbType mb_type_{};
    std::uint32_t slice_index_ = 0;
    std::int32_t qp_ = 26;
};

}  // namespace quorvane::video::h264
