/*
 * Decodes a CAVLC slice macroblock by macroblock and writes the samples into the picture planes.
 * decode_cavlc drives the loop: start_mb resets the record and finds the neighbours, then
 * decode_skip or macroblock_cavlc does the work, and mb_finished reports the address to the
 * picture. Parsed levels are scaled by the put_ methods into scratch_, where mask bits mark the
 * blocks that need an inverse transform; reconstruction predicts, adds those blocks and clears
 * them again. The running qp_ must be updated before the residual is read, because scaling uses it
 * at once. The records in pic_.mbs outlive the macroblock and supply contexts, modes and
 * availability to later ones.
 */
#include "video/h264/slicedec.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "video/h264/cavlc.h"
#include "video/h264/lanes.h"
#include "video/h264/mbtypes.h"
#include "video/h264/tables.h"

namespace quorvane::video::h264 {

namespace {

// 4x4 blocks are decoded 8x8 quadrant by quadrant, each quadrant in raster order: decoding
// index i lies at (blk_x(i), blk_y(i)) in 4x4-block units.
constexpr unsigned blk_x(unsigned i) { return ((i / 4) % 2) * 2 + i % 2; }
// Index 13 is in quadrant 3 at its place 1: x = 1 * 2 + 1 = 3 and y = 1 * 2 + 0 = 2.
constexpr unsigned blk_y(unsigned i) { return (i / 8) * 2 + (i % 4) / 2; }
// Inverse of blk_x and blk_y: (3, 2) gives 8 + 4 + 0 + 1 = 13. Comparing two results tells which
// block is decoded first.
constexpr unsigned decode_index(unsigned x, unsigned y) { return 8 * (y / 2) + 4 * (x / 2) + 2 * (y % 2) + x % 2; }
static_assert(decode_index(blk_x(13), blk_y(13)) == 13);

}  // namespace

// Registers the slice with the picture and sets the starting QP. The entry's position in
// pic_.slices becomes slice_index_, the mark by which start_mb recognises macroblocks of the same
// slice.
SliceDecoder::SliceDecoder(const SliceHeader& header, const Pps& pps, const Sps& sps, PicState& pic,
                           const RefLists& lists, const transform::LevelScale& level_scale)
    : header_(header),
      pps_(pps),
      sps_(sps),
      pic_(pic),
      lists_(lists),
      level_scale_(level_scale),
      scratch_(std::make_unique<Scratch>()) {
    SliceInfo info;
    for (unsigned l = 0; l < 2; ++l) {
        auto& ids = l == 0 ? info.ids0 : info.ids1;
        ids.reserve(lists[l].size());
        // An empty reference still takes a place, with an id of all ones, so positions in ids
        // match reference indices.
        for (const RefPic& r : lists[l]) ids.push_back(r.frame ? r.frame->id() : 0xFFFFFFFFu);
    }
    info.deblock_idc = header.disable_deblocking_filter_idc;
    // The header holds half of each filter offset, so a coded -3 becomes -6.
    info.offset_a = header.slice_alpha_c0_offset_div2 * 2;
    info.offset_b = header.slice_beta_offset_div2 * 2;
    pic_.slices.push_back(std::move(info));
    slice_index_ = static_cast<std::uint32_t>(pic_.slices.size() - 1);
    mb_width_ = pic_.mb_width;
    mb_height_ = pic_.mb_height;
    chroma_qp_offset_ = {pps.chroma_qp_index_offset, pps.second_chroma_qp_index_offset};
    // Starting value only; apply_qp_delta moves qp_ on from macroblock to macroblock.
    qp_ = pps.pic_init_qp + header.slice_qp_delta;
    build_weights();
}

// Must run before any other step of a macroblock, since position, neighbours and the record are
// all set here. With a width of 10, address 23 is at x 3, y 2, and its neighbours are 22 (left),
// 13 (top), 14 (top right) and 12 (top left).
void SliceDecoder::start_mb(std::uint32_t addr) {
    mb_addr_ = addr;
    mb_x_ = addr % mb_width_;
    mb_y_ = addr / mb_width_;
    auto nb = [&](bool inside, std::uint32_t a) {
        Neighbour n;
        // `inside` has to be tested first: at a picture edge the unsigned address may have wrapped
        // or may name an unrelated macroblock. A neighbour from another slice counts as absent.
        if (inside && pic_.mbs[a].slice == slice_index_) {
            n.avail = true;
            n.addr = a;
        }
        return n;
    };
    left_ = nb(mb_x_ > 0, addr - 1);
    top_ = nb(mb_y_ > 0, addr - mb_width_);
    // In the last column this address would be the first macroblock of the current row, which can
    // belong to this slice, hence the column test.
    top_right_ = nb(mb_y_ > 0 && mb_x_ + 1 < mb_width_, addr - mb_width_ + 1);
    top_left_ = nb(mb_y_ > 0 && mb_x_ > 0, addr - mb_width_ - 1);
    motion_done_ = 0;
    // Copied from a ready-made record: a fresh temporary was built on the stack with a string
    // store and read back in wider pieces, which stalled on the store.
    static const MbState kFresh{};
    // The whole record is reset, so blocks that are not coded keep the default counts and modes of
    // a fresh record.
    MbState& m = pic_.mbs[addr];
    m = kFresh;
    // From here on later macroblocks of the slice see this one as an available neighbour.
    m.slice = slice_index_;
}

// Availability for intra prediction, which is stricter than n.avail: under
// constrained_intra_pred_flag a neighbour that is not intra coded is treated as missing.
// Coefficient contexts use n.avail directly.
bool SliceDecoder::usable(const Neighbour& n) const noexcept {
    return n.avail && (!pps_.constrained_intra_pred_flag || is_intra_kind(pic_.mbs[n.addr].kind));
}

// The sum is clamped before the table lookup: a qp_ of 50 with an offset of 5 gives 55 and reads
// entry 51.
std::uint8_t SliceDecoder::chroma_qp(unsigned plane) const noexcept {
    return tables::kChromaQp[std::clamp(qp_ + chroma_qp_offset_[plane], 0, 51)];
}

// Copies the current QPs into the record. It has to follow apply_qp_delta, or the record would
// hold the previous macroblock's values.
void SliceDecoder::store_qp() {
    MbState& m = mb();
    m.qp = static_cast<std::uint8_t>(qp_);
    m.qp_cb = chroma_qp(0);
    m.qp_cr = chroma_qp(1);
}

std::expected<void, Error> SliceDecoder::apply_qp_delta(std::int32_t delta) {
    if (delta < -26 || delta > 25) return invalid(fmt::format("mb_qp_delta {} out of range", delta));
    // Wraps within 0..51. Adding 52 keeps the left side of % from going negative: 3 - 10 + 52
    // gives 45, while 50 + 5 + 52 = 107 gives 3.
    qp_ = (qp_ + delta + 52) % 52;
    return {};
}

// Tells which edges of the 4x4 block at (x, y), in block units, can be used for prediction. Edges
// inside the macroblock come from blocks already reconstructed; the others depend on the neighbour
// macroblock they lie in.
intra::IntraAvail SliceDecoder::luma_avail4(unsigned x, unsigned y) const {
    intra::IntraAvail a;
    const bool ua = usable(left_), ub = usable(top_), uc = usable(top_right_), ud = usable(top_left_);
    a.left = x > 0 ? true : ua;
    a.top = y > 0 ? true : ub;
    // The corner sample belongs to the left macroblock for blocks in the left column, to the top
    // one for blocks in the top row, and to the top-left one only for block (0, 0).
    if (x > 0 && y > 0) a.top_left = true;
    else if (x == 0 && y > 0) a.top_left = ua;
    else if (x > 0) a.top_left = ub;
    else a.top_left = ud;
    // Below the top row, the block up and to the right must come earlier in decoding order. For
    // (0, 1) it is index 1 against 2, so available; for (1, 1) it is index 4 against 3, so not. At
    // x = 3 it lies in the macroblock to the right, which is not decoded yet.
    if (y == 0) a.top_right = x < 3 ? ub : uc;
    else if (x == 3) a.top_right = false;
    else a.top_right = decode_index(x + 1, y - 1) < decode_index(x, y);
    return a;
}

// Expects 384 bytes: 256 luma samples, then 64 Cb from offset 256 and 64 Cr from offset 320, each
// in rows. The length is not checked here; macroblock_cavlc does so before the call.
void SliceDecoder::write_pcm(const std::uint8_t* samples) {
    Planes& p = pic_.planes;
    for (unsigned r = 0; r < 16; ++r)
        std::memcpy(p.y.data() + (std::size_t{mb_y_} * 16 + r) * p.width + std::size_t{mb_x_} * 16, samples + 16 * r, 16);
    for (unsigned r = 0; r < 8; ++r) {
        const std::size_t at = (std::size_t{mb_y_} * 8 + r) * p.chroma_width + std::size_t{mb_x_} * 8;
        std::memcpy(p.cb.data() + at, samples + 256 + 8 * r, 8);
        std::memcpy(p.cr.data() + at, samples + 320 + 8 * r, 8);
    }
}

// Turns the parsed intra_syntax_ entries into prediction modes. Blocks go in decoding order
// because each prediction reads the modes stored for the blocks to its left and above.
void SliceDecoder::derive_intra_modes(bool transform_8x8) {
    MbState& m = mb();
    const bool ua = usable(left_), ub = usable(top_);
    auto nb_mode = [&](const Neighbour& n, unsigned raster) -> int {
        const MbState& o = pic_.mbs[n.addr];
        // A usable neighbour without per-block modes, such as a 16x16 intra or an inter
        // macroblock, counts as mode 2 (DC).
        return (o.kind == kMbIntra4x4 || o.kind == kMbIntra8x8) ? o.intra_modes[raster] : 2;
    };
    const unsigned count = transform_8x8 ? 4 : 16;
    for (unsigned i = 0; i < count; ++i) {
        const unsigned x = transform_8x8 ? 2 * (i % 2) : blk_x(i);
        const unsigned y = transform_8x8 ? 2 * (i / 2) : blk_y(i);
        int a = -1, b = -1;
        if (x > 0) a = m.intra_modes[x - 1 + 4 * y];
        else if (ua) a = nb_mode(left_, 3 + 4 * y);
        if (y > 0) b = m.intra_modes[x + 4 * (y - 1)];
        else if (ub) b = nb_mode(top_, x + 12);
        // One missing neighbour is enough to make the prediction 2, whatever the other one holds.
        const int predicted = (a >= 0 && b >= 0) ? std::min(a, b) : 2;
        const std::uint8_t syntax = intra_syntax_[i];
        int mode = predicted;
        // A set top bit means the predicted mode is used as is. Otherwise the coded value steps
        // over the predicted mode, which would have been signalled the other way: with 2
        // predicted, 1 stays 1 but 2 becomes 3. Thus eight codes reach the other eight modes.
        if ((syntax & 0x80) == 0) mode = syntax < predicted ? syntax : syntax + 1;
        const auto v = static_cast<std::uint8_t>(mode);
        // The mode is copied to all four 4x4 positions, so later lookups by 4x4 position work for
        // either transform size.
        if (transform_8x8) {
            m.intra_modes[x + 4 * y] = v;
            m.intra_modes[x + 1 + 4 * y] = v;
            m.intra_modes[x + 4 * (y + 1)] = v;
            m.intra_modes[x + 1 + 4 * (y + 1)] = v;
        } else {
            m.intra_modes[x + 4 * y] = v;
        }
    }
}

// Predicts the macroblock and adds the residual waiting in scratch_. For 4x4 and 8x8 kinds both
// steps are done block by block, because the next block predicts from finished samples of this
// one.
void SliceDecoder::reconstruct_intra() {
    MbState& m = mb();
    Scratch& s = *scratch_;
    Planes& p = pic_.planes;
    const std::size_t ls = p.width;
    const std::size_t lx = std::size_t{mb_x_} * 16, ly = std::size_t{mb_y_} * 16;
    std::uint8_t* luma = p.y.data();
    auto luma_span = [&](std::size_t x, std::size_t y) {
        const std::size_t at = y * ls + x;
        return std::span<std::uint8_t>(luma + at, p.y.size() - at);
    };
    if (m.kind == kMbIntra4x4) {
        for (unsigned i = 0; i < 16; ++i) {
            const unsigned bx = blk_x(i), by = blk_y(i);
            const unsigned raster = bx + 4 * by;
            const std::size_t x = lx + 4 * bx, y = ly + 4 * by;
            const intra::IntraAvail a = luma_avail4(bx, by);
            intra::pred_nxn(m.intra_modes[raster], intra::load_edge(luma, ls, x, y, 4, a), 4, a, luma + y * ls + x, ls);
            // For 4x4 transforms the mask bit is the raster position, not the decoding index.
            if (s.luma_mask & (1u << raster)) {
                std::span<std::int32_t, 16> c(s.luma.data() + 16 * raster, 16);
                transform::idct4_add(c, luma_span(x, y), ls);
                // The put_ methods store just the non-zero levels, so old coefficients must be
                // wiped or they would leak into a later macroblock.
                std::fill(c.begin(), c.end(), 0);
            }
        }
    } else if (m.kind == kMbIntra8x8) {
        for (unsigned q = 0; q < 4; ++q) {
            const unsigned bx = 2 * (q % 2), by = 2 * (q / 2);
            // luma_avail4 answers for a 4x4 block, so the top-right edge is set again for the 8x8
            // size. Quadrant 0 looks into the top macroblock, 1 into the top-right one, 2 into
            // finished quadrant 1, and 3 has none.
            intra::IntraAvail a = luma_avail4(bx, by);
            if (q == 0) a.top_right = usable(top_);
            else if (q == 1) a.top_right = usable(top_right_);
            else a.top_right = q == 2;
            const std::size_t x = lx + 4 * bx, y = ly + 4 * by;
            intra::pred8x8(luma, ls, x, y, m.intra_modes[bx + 4 * by], a);
            // With 8x8 transforms the mask has one bit per quadrant, and each quadrant owns 64
            // coefficients.
            if (s.luma_mask & (1u << q)) {
                std::span<std::int32_t, 64> c(s.luma.data() + 64 * q, 64);
                transform::idct8_add(c, luma_span(x, y), ls);
                std::fill(c.begin(), c.end(), 0);
            }
        }
    } else {
        intra::IntraAvail a;
        a.left = usable(left_);
        a.top = usable(top_);
        a.top_left = usable(top_left_);
        // The whole macroblock is predicted before any residual is added, so here the order of the
        // blocks does not matter.
        intra::pred16x16(luma, ls, lx, ly, mb_type_.i16_mode, a);
        for (unsigned b = 0; b < 16; ++b) {
            if (!(s.luma_mask & (1u << b))) continue;
            std::span<std::int32_t, 16> c(s.luma.data() + 16 * b, 16);
            transform::idct4_add(c, luma_span(lx + 4 * (b % 4), ly + 4 * (b / 4)), ls);
            std::fill(c.begin(), c.end(), 0);
        }
    }
    intra::IntraAvail ca;
    ca.left = usable(left_);
    ca.top = usable(top_);
    ca.top_left = usable(top_left_);
    const std::size_t cx = std::size_t{mb_x_} * 8, cy = std::size_t{mb_y_} * 8;
    intra::pred_chroma(p.cb.data(), p.chroma_width, cx, cy, m.chroma_pred_mode, ca);
    intra::pred_chroma(p.cr.data(), p.chroma_width, cx, cy, m.chroma_pred_mode, ca);
    add_chroma();
    // add_chroma has cleared the chroma masks; with this the scratch area is ready for the next
    // macroblock.
    s.luma_mask = 0;
}

// Scales the levels of one block from zigzag order into raster order. `blk` is a raster position,
// and lists 0 and 3 serve intra and inter luma. A qp_ of 28 uses the scale row 28 % 6 = 4 and the
// step 28 / 6 = 4.
void SliceDecoder::put_luma4(unsigned blk, const std::int32_t* scan, bool ac_only) {
    const std::int32_t* scale = level_scale_.l4(is_intra_kind(mb_type_.kind) ? 0 : 3, static_cast<unsigned>(qp_ % 6));
    const unsigned div = static_cast<unsigned>(qp_ / 6);
    std::int32_t* out = scratch_->luma.data() + 16 * blk;
    bool any = false;
    // With ac_only, entry 0 is left alone, because put_luma_dc has already placed the DC
    // coefficient there.
    for (unsigned k = ac_only ? 1 : 0; k < 16; ++k) {
        if (scan[k] == 0) continue;
        const unsigned p = tables::kZigzag4x4[k];
        out[p] = transform::scale_level(scan[k], scale[p], div, 4);
        any = true;
    }
    // A block with no levels sets no bit and skips the inverse transform.
    if (any) {
        scratch_->luma_mask = static_cast<std::uint16_t>(scratch_->luma_mask | (1u << blk));
        mb().nonzero = static_cast<std::uint16_t>(mb().nonzero | (1u << blk));
    }
}

void SliceDecoder::put_luma8(unsigned q, const std::int32_t* scan) {
    const std::int32_t* scale = level_scale_.l8(is_intra_kind(mb_type_.kind) ? 0 : 1, static_cast<unsigned>(qp_ % 6));
    const unsigned div = static_cast<unsigned>(qp_ / 6);
    std::int32_t* out = scratch_->luma.data() + 64 * q;
    bool any = false;
    for (unsigned k = 0; k < 64; ++k) {
        if (scan[k] == 0) continue;
        const unsigned p = tables::kZigzag8x8[k];
        out[p] = transform::scale_level(scan[k], scale[p], div, 6);
        any = true;
    }
    if (any) {
        scratch_->luma_mask = static_cast<std::uint16_t>(scratch_->luma_mask | (1u << q));
        // 0x33 covers a 2x2 group of 4x4 blocks (bits 0, 1, 4 and 5). Quadrant 3 has base 8 + 2 =
        // 10, which marks blocks 10, 11, 14 and 15.
        const unsigned base = 8 * (q / 2) + 2 * (q % 2);
        mb().nonzero = static_cast<std::uint16_t>(mb().nonzero | (0x33u << base));
    }
}

// Like put_luma4, but takes n position and level pairs, so there is no search for non-zero
// entries. `first` shifts the positions: with 1, position 0 means scan index 1, which leaves the
// DC coefficient untouched.
void SliceDecoder::put_luma4_levels(unsigned blk, const CodedLevels& c, unsigned n, unsigned first) {
    if (n == 0) return;
    const std::int32_t* scale = level_scale_.l4(is_intra_kind(mb_type_.kind) ? 0 : 3, static_cast<unsigned>(qp_ % 6));
    const unsigned div = static_cast<unsigned>(qp_ / 6);
    std::int32_t* out = scratch_->luma.data() + 16 * blk;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned p = tables::kZigzag4x4[c.pos[i] + first];
        out[p] = transform::scale_level(c.level[i], scale[p], div, 4);
    }
    scratch_->luma_mask = static_cast<std::uint16_t>(scratch_->luma_mask | (1u << blk));
    mb().nonzero = static_cast<std::uint16_t>(mb().nonzero | (1u << blk));
}

// The pair-list form of put_luma8, with the same per-quadrant mask bit and the same four bits in
// nonzero.
void SliceDecoder::put_luma8_levels(unsigned q, const CodedLevels& c, unsigned n) {
    if (n == 0) return;
    const std::int32_t* scale = level_scale_.l8(is_intra_kind(mb_type_.kind) ? 0 : 1, static_cast<unsigned>(qp_ % 6));
    const unsigned div = static_cast<unsigned>(qp_ / 6);
    std::int32_t* out = scratch_->luma.data() + 64 * q;
    for (unsigned i = 0; i < n; ++i) {
        const unsigned p = tables::kZigzag8x8[c.pos[i]];
        out[p] = transform::scale_level(c.level[i], scale[p], div, 6);
    }
    scratch_->luma_mask = static_cast<std::uint16_t>(scratch_->luma_mask | (1u << q));
    const unsigned base = 8 * (q / 2) + 2 * (q % 2);
    mb().nonzero = static_cast<std::uint16_t>(mb().nonzero | (0x33u << base));
}

void SliceDecoder::put_chroma_ac_levels(unsigned plane, unsigned k, const CodedLevels& c, unsigned n) {
    if (n == 0) return;
    const unsigned qpc = chroma_qp(plane);
    // Intra chroma uses lists 1 and 2, inter chroma 4 and 5; plane 1 of an inter macroblock takes
    // 4 + 1 = 5.
    const std::int32_t* scale = level_scale_.l4((is_intra_kind(mb_type_.kind) ? 1 : 4) + plane, qpc % 6);
    for (unsigned i = 0; i < n; ++i) {
        // Positions count from the first AC coefficient, so one is added to skip the DC place.
        const unsigned p = tables::kZigzag4x4[c.pos[i] + 1];
        scratch_->chroma[plane][k][p] = transform::scale_level(c.level[i], scale[p], qpc / 6, 4);
    }
    scratch_->chroma_mask[plane] = static_cast<std::uint8_t>(scratch_->chroma_mask[plane] | (1u << k));
}

// Handles the separate DC block of a 16x16 intra macroblock: the levels are put in raster order,
// transformed as a 4x4 matrix, and result k becomes coefficient 0 of luma block k.
void SliceDecoder::put_luma_dc(const std::int32_t* scan) {
    std::array<std::int32_t, 16> dc{};
    for (unsigned k = 0; k < 16; ++k) dc[tables::kZigzag4x4[k]] = scan[k];
    transform::luma_dc_dequant(dc, static_cast<unsigned>(qp_), level_scale_.l4(0, static_cast<unsigned>(qp_ % 6))[0]);
    for (unsigned k = 0; k < 16; ++k) {
        scratch_->luma[16 * k] = dc[k];
        // A block may have a DC value and no AC levels, and must still be transformed. `nonzero`
        // is not touched here.
        if (dc[k] != 0) scratch_->luma_mask = static_cast<std::uint16_t>(scratch_->luma_mask | (1u << k));
    }
}

// The four DC levels are taken in coded order, without a zigzag, and spread over the plane's four
// blocks after the transform. The mask bit makes add_chroma run even for blocks without AC levels.
void SliceDecoder::put_chroma_dc(unsigned plane, const std::int32_t* levels) {
    const unsigned qpc = chroma_qp(plane);
    const unsigned list = (is_intra_kind(mb_type_.kind) ? 1 : 4) + plane;
    std::array<std::int32_t, 4> dc{levels[0], levels[1], levels[2], levels[3]};
    transform::chroma_dc_dequant(dc, qpc, level_scale_.l4(list, qpc % 6)[0]);
    for (unsigned k = 0; k < 4; ++k) {
        scratch_->chroma[plane][k][0] = dc[k];
        if (dc[k] != 0) scratch_->chroma_mask[plane] = static_cast<std::uint8_t>(scratch_->chroma_mask[plane] | (1u << k));
    }
}

void SliceDecoder::put_chroma_ac(unsigned plane, unsigned k, const std::int32_t* scan) {
    const unsigned qpc = chroma_qp(plane);
    const std::int32_t* scale = level_scale_.l4((is_intra_kind(mb_type_.kind) ? 1 : 4) + plane, qpc % 6);
    bool any = false;
    // Starts at 1 because coefficient 0 belongs to put_chroma_dc.
    for (unsigned i = 1; i < 16; ++i) {
        if (scan[i] == 0) continue;
        const unsigned p = tables::kZigzag4x4[i];
        scratch_->chroma[plane][k][p] = transform::scale_level(scan[i], scale[p], qpc / 6, 4);
        any = true;
    }
    if (any) scratch_->chroma_mask[plane] = static_cast<std::uint8_t>(scratch_->chroma_mask[plane] | (1u << k));
}

// Fills the record of a raw-sample macroblock so that its neighbours see it as fully coded. qp_
// itself is left alone, so the next delta starts from the QP in force before this macroblock.
void SliceDecoder::pcm_state() {
    MbState& m = mb();
    m.kind = kMbIPcm;
    m.qp = 0;
    // Derived from a luma QP of 0, which is why chroma_qp, which reads qp_, is not used.
    m.qp_cb = tables::kChromaQp[std::clamp(chroma_qp_offset_[0], 0, 51)];
    m.qp_cr = tables::kChromaQp[std::clamp(chroma_qp_offset_[1], 0, 51)];
    // A count of 16 per block feeds the contexts that luma_nc and chroma_nc compute for later
    // blocks.
    m.total_coeff.fill(16);
    for (auto& c : m.chroma_total_coeff) c.fill(16);
    m.nonzero = 0xFFFF;
    // 47 is 15 + 2 * 16: all four luma quadrants, and chroma with DC and AC.
    m.cbp = 47;
    m.dc_coded = 7;
}

// Adds the waiting chroma residual to samples that must already hold the prediction, then clears
// coefficients and masks.
void SliceDecoder::add_chroma() {
    Planes& p = pic_.planes;
    const std::size_t cs = p.chroma_width;
    for (unsigned plane = 0; plane < 2; ++plane) {
        std::vector<std::uint8_t>& dst = plane == 0 ? p.cb : p.cr;
        for (unsigned k = 0; k < 4; ++k) {
            if (!(scratch_->chroma_mask[plane] & (1u << k))) continue;
            // The four blocks form a 2x2 grid: k = 3 starts 4 rows down and 4 samples right of the
            // macroblock's chroma corner.
            const std::size_t at = (std::size_t{mb_y_} * 8 + 4 * (k / 2)) * cs + std::size_t{mb_x_} * 8 + 4 * (k % 2);
            auto& c = scratch_->chroma[plane][k];
            transform::idct4_add(c, std::span<std::uint8_t>(dst.data() + at, dst.size() - at), cs);
            c.fill(0);
        }
        scratch_->chroma_mask[plane] = 0;
    }
}

// Predicts a block's coefficient count from the left and upper blocks, to choose the code table.
// -1 marks a missing neighbour.
std::int32_t SliceDecoder::luma_nc(unsigned x, unsigned y) const noexcept {
    const MbState& m = pic_.mbs[mb_addr_];
    int na = -1, nb = -1;
    if (x > 0) na = m.total_coeff[x - 1 + 4 * y];
    else if (left_.avail) na = pic_.mbs[left_.addr].total_coeff[3 + 4 * y];
    if (y > 0) nb = m.total_coeff[x + 4 * (y - 1)];
    else if (top_.avail) nb = pic_.mbs[top_.addr].total_coeff[x + 12];
    // The mean is rounded up: counts of 3 and 4 give 4. With one neighbour its count is used
    // alone, and with none the result is 0.
    if (na >= 0 && nb >= 0) return (na + nb + 1) >> 1;
    if (na >= 0) return na;
    if (nb >= 0) return nb;
    return 0;
}

// Same rule on the 2x2 chroma grid. Block 0 looks at block 1 of the left macroblock and at block 2
// of the one above.
std::int32_t SliceDecoder::chroma_nc(unsigned plane, unsigned k) const noexcept {
    const MbState& m = pic_.mbs[mb_addr_];
    int na = -1, nb = -1;
    if (k % 2 == 1) na = m.chroma_total_coeff[plane][k - 1];
    else if (left_.avail) na = pic_.mbs[left_.addr].chroma_total_coeff[plane][k + 1];
    if (k >= 2) nb = m.chroma_total_coeff[plane][k - 2];
    else if (top_.avail) nb = pic_.mbs[top_.addr].chroma_total_coeff[plane][k + 2];
    if (na >= 0 && nb >= 0) return (na + nb + 1) >> 1;
    if (na >= 0) return na;
    if (nb >= 0) return nb;
    return 0;
}

// Reads the residual in bitstream order: 16x16 DC, luma quadrants, DC of both chroma planes, then
// AC of both. Levels are scaled as they are read, so qp_ and mb_type_ must be final.
std::expected<void, Error> SliceDecoder::residual_cavlc(bitstream::BitReader& r, std::uint8_t cbp) {
    MbState& m = mb();
    const bool i16 = mb_type_.kind == kMbIntra16x16;
    std::array<std::int32_t, 64> coeffs{};
    if (i16) {
        // The DC block borrows the context of block 0. Its own count is not stored, so total_coeff
        // describes the AC blocks alone.
        auto tc = cavlc::residual_block(r, std::span<std::int32_t>(coeffs.data(), 16), 0, 15, 16, luma_nc(0, 0));
        if (!tc) return std::unexpected(tc.error());
        put_luma_dc(coeffs.data());
        std::fill(coeffs.begin(), coeffs.begin() + 16, 0);
    }
    for (unsigned q = 0; q < 4; ++q) {
        // A quadrant whose bit is clear has nothing in the stream, and its counts stay as start_mb
        // left them.
        if (!(cbp & (1u << q))) continue;
        if (m.transform_8x8) {
            for (unsigned i = 0; i < 4; ++i) {
                std::array<std::int32_t, 16> part{};
                const unsigned d = 4 * q + i;
                auto tc = cavlc::residual_block(r, part, 0, 15, 16, luma_nc(blk_x(d), blk_y(d)));
                if (!tc) return std::unexpected(tc.error());
                m.total_coeff[blk_x(d) + 4 * blk_y(d)] = *tc;
                // An 8x8 block is coded as four interleaved parts of 16 levels: part 1 supplies
                // scan positions 1, 5, 9 and so on up to 61. Each part's count is kept for its own
                // 4x4 position.
                for (unsigned k = 0; k < 16; ++k) coeffs[4 * k + i] = part[k];
            }
            put_luma8(q, coeffs.data());
            coeffs.fill(0);
        } else {
            for (unsigned i = 0; i < 4; ++i) {
                const unsigned d = 4 * q + i;
                const unsigned raster = blk_x(d) + 4 * blk_y(d);
                std::span<std::int32_t> blk(coeffs.data(), 16);
                // A 16x16 macroblock has at most 15 levels per block here, since the DC levels
                // were read earlier.
                auto tc = i16 ? cavlc::residual_block(r, blk, 1, 15, 15, luma_nc(blk_x(d), blk_y(d)))
                              : cavlc::residual_block(r, blk, 0, 15, 16, luma_nc(blk_x(d), blk_y(d)));
                if (!tc) return std::unexpected(tc.error());
                m.total_coeff[raster] = *tc;
                put_luma4(raster, coeffs.data(), i16);
                std::fill(coeffs.begin(), coeffs.begin() + 16, 0);
            }
        }
    }
    // 0 means no chroma residual, 1 DC only, 2 DC and AC.
    const unsigned chroma = (cbp >> 4) & 3;
    if (chroma >= 1) {
        for (unsigned plane = 0; plane < 2; ++plane) {
            std::array<std::int32_t, 4> dc{};
            // A context of -1 selects the table for chroma DC, which does not depend on
            // neighbours.
            auto tc = cavlc::residual_block(r, dc, 0, 3, 4, -1);
            if (!tc) return std::unexpected(tc.error());
            put_chroma_dc(plane, dc.data());
        }
    }
    if (chroma == 2) {
        for (unsigned plane = 0; plane < 2; ++plane) {
            for (unsigned k = 0; k < 4; ++k) {
                std::array<std::int32_t, 16> ac{};
                auto tc = cavlc::residual_block(r, ac, 1, 15, 15, chroma_nc(plane, k));
                if (!tc) return std::unexpected(tc.error());
                m.chroma_total_coeff[plane][k] = *tc;
                put_chroma_ac(plane, k, ac.data());
            }
        }
    }
    return {};
}

// Parses and reconstructs one macroblock that is not skipped; start_mb must have run for its
// address. Intra kinds are finished here, others go to inter_cavlc.
std::expected<void, Error> SliceDecoder::macroblock_cavlc(bitstream::BitReader& r) {
    MbState& m = mb();
    intra_syntax_.fill(0);
    mb_type_ = MbType{};
    sub_ = {};
    ref_idx_ = {};
    lanes::clear(mvd_);
    H264_READ(mb_type, r.read_ue());
    std::optional<MbType> t;
    if (header_.slice_type == kSliceP) {
        if (mb_type <= 4) {
            t = MbType{};
            t->kind = kMbInter;
            // Types 3 and 4 share the four-quadrant shape; type 4 additionally fixes every
            // reference index to 0 through ref0.
            t->shape = static_cast<std::uint8_t>(std::min<std::uint32_t>(mb_type, 3));
            t->ref0 = mb_type == 4;
            t->pred = {kPredL0, kPredL0};
        } else {
            // Intra types follow the inter ones, after 5 values in P slices and 23 in B slices, so
            // 7 in a P slice is intra type 2.
            t = intra_mb_type(mb_type - 5);
        }
    } else if (header_.slice_type == kSliceB) {
        t = mb_type <= 22 ? b_mb_type(mb_type) : intra_mb_type(mb_type - 23);
    } else {
        t = intra_mb_type(mb_type);
    }
    if (!t) return invalid(fmt::format("mb_type {} out of range", mb_type));
    mb_type_ = *t;
    if (!is_intra_kind(mb_type_.kind)) return inter_cavlc(r);

    if (mb_type_.kind == kMbIPcm) {
        // Bits to the next byte boundary: position 13 gives 3, and an aligned position gives 0
        // thanks to the outer modulo.
        const std::uint64_t align = (8 - r.position() % 8) % 8;
        // Checked before the copy, because write_pcm reads 384 bytes without a check of its own.
        if (r.bits_left() < align + 384 * 8) return invalid("truncated I_PCM macroblock");
        (void)r.skip(align);
        const std::size_t at = static_cast<std::size_t>(r.position() / 8);
        pcm_state();
        write_pcm(r.data().data() + at);
        (void)r.skip(384 * 8);
        return {};
    }

    if (mb_type_.kind == kMbIntra4x4) {
        if (pps_.transform_8x8_mode_flag) {
            H264_READ(t8, r.read_flag());
            if (t8) {
                // The flag turns the type into the 8x8 kind, which has 4 modes to read instead of
                // 16.
                mb_type_.kind = kMbIntra8x8;
                m.transform_8x8 = 1;
            }
        }
        m.kind = mb_type_.kind;
        const unsigned count = m.transform_8x8 ? 4 : 16;
        for (unsigned i = 0; i < count; ++i) {
            H264_READ(prev, r.read_flag());
            if (prev) {
                // 255 has the top bit set, which tells derive_intra_modes to keep the predicted
                // mode; a 3-bit remainder cannot set it.
                intra_syntax_[i] = 255;
            } else {
                H264_READ(rem, r.read_bits(3));
                intra_syntax_[i] = static_cast<std::uint8_t>(rem);
            }
        }
        derive_intra_modes(m.transform_8x8 != 0);
    }
    m.kind = mb_type_.kind;
    H264_READ(chroma_mode, r.read_ue());
    if (chroma_mode > 3) return invalid("intra_chroma_pred_mode out of range");
    m.chroma_pred_mode = static_cast<std::uint8_t>(chroma_mode);

    std::uint8_t cbp = mb_type_.cbp;
    // A 16x16 type already carries its pattern in mb_type. For the others the code is mapped
    // through a table, after the range check that guards the lookup.
    if (mb_type_.kind != kMbIntra16x16) {
        H264_READ(code, r.read_ue());
        if (code > 47) return invalid("coded_block_pattern out of range");
        cbp = tables::kCbpIntraChroma[code];
        mb_type_.cbp = cbp;
    }
    m.cbp = cbp;
    // No delta is coded when there is no residual. A 16x16 macroblock has one even with a zero
    // pattern, because its DC block is read in any case.
    if (cbp != 0 || mb_type_.kind == kMbIntra16x16) {
        H264_READ(delta, r.read_se());
        if (auto ok = apply_qp_delta(delta); !ok) return ok;
    }
    store_qp();
    if (auto ok = residual_cavlc(r, cbp); !ok) return ok;
    reconstruct_intra();
    return {};
}

std::expected<std::uint32_t, Error> SliceDecoder::read_ref_idx(bitstream::BitReader& r, unsigned list) {
    const std::uint32_t count = list == 0 ? header_.num_ref_idx_l0_active : header_.num_ref_idx_l1_active;
    // With a single active reference there is no choice, so nothing is read from the stream.
    if (count < 2) return 0u;
    if (count == 2) {
        auto bit = r.read_flag();
        if (!bit) return bit_error(bit.error());
        // With two references the index is one inverted bit: 1 means index 0.
        return *bit ? 0u : 1u;
    }
    auto v = r.read_ue();
    if (!v) return bit_error(v.error());
    return *v;
}

// Splits a B sub-macroblock type into shape and prediction lists, where bit 0 of pred is list 0
// and bit 1 is list 1. Type 7 gives shape 1 + 3 % 2 = 2 and pred 3 / 2 + 1 = 2, so list 1 alone.
// Callers must pass 0..12.
SliceDecoder::SubMb SliceDecoder::b_sub_mb(unsigned v) noexcept {
    SubMb s;
    if (v == 0) {
        s.direct = true;
        s.pred = kPredBi;
    } else if (v <= 3) {
        s.pred = static_cast<std::uint8_t>(v);
    } else if (v <= 9) {
        s.shape = static_cast<std::uint8_t>(1 + (v - 4) % 2);
        s.pred = static_cast<std::uint8_t>((v - 4) / 2 + 1);
    } else {
        s.shape = 3;
        s.pred = static_cast<std::uint8_t>(v - 9);
    }
    return s;
}

// Reads the reference indices and vector differences into ref_idx_, mvd_ and sub_ without deriving
// any motion. The stream groups them by kind, all indices of both lists before the first
// difference, so the loops cannot be merged.
std::expected<void, Error> SliceDecoder::inter_syntax_cavlc(bitstream::BitReader& r) {
    const bool is_b = header_.slice_type == kSliceB;
    auto read_mvd = [&](unsigned list, unsigned entry) -> std::expected<void, Error> {
        H264_READ(dx, r.read_se());
        H264_READ(dy, r.read_se());
        // Kept to 16 bits: vector sums wrap there anyway.
        mvd_[list][entry] = pack_mv(static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(dx))),
                                    static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(dy))));
        return {};
    };
    if (mb_type_.kind == kMbBDirect16x16) return {};
    if (mb_type_.shape < 3) {
        const unsigned parts = mb_type_.shape == 0 ? 1 : 2;
        for (unsigned l = 0; l < 2; ++l)
            for (unsigned p = 0; p < parts; ++p) {
                if (!(mb_type_.pred[p] & (1u << l))) continue;
                auto idx = read_ref_idx(r, l);
                if (!idx) return std::unexpected(idx.error());
                ref_idx_[l][p] = *idx;
            }
        for (unsigned l = 0; l < 2; ++l)
            for (unsigned p = 0; p < parts; ++p)
                if (mb_type_.pred[p] & (1u << l))
                    if (auto ok = read_mvd(l, 4 * p); !ok) return ok;
        return {};
    }
    // All four sub types come before any index, and they decide which indices and differences
    // follow.
    for (unsigned q = 0; q < 4; ++q) {
        H264_READ(v, r.read_ue());
        SubMb s;
        if (!is_b) {
            if (v > 3) return invalid(fmt::format("sub_mb_type {} out of range", v));
            s.shape = static_cast<std::uint8_t>(v);
            s.pred = kPredL0;
        } else {
            if (v > 12) return invalid(fmt::format("sub_mb_type {} out of range", v));
            s = b_sub_mb(v);
        }
        sub_[q] = s;
    }
    for (unsigned l = 0; l < 2; ++l)
        for (unsigned q = 0; q < 4; ++q) {
            // Direct quadrants have neither indices nor differences in the stream, although their
            // pred names both lists.
            if (sub_[q].direct || !(sub_[q].pred & (1u << l))) continue;
            if (mb_type_.ref0) {
                ref_idx_[l][q] = 0;
                continue;
            }
            auto idx = read_ref_idx(r, l);
            if (!idx) return std::unexpected(idx.error());
            ref_idx_[l][q] = *idx;
        }
    for (unsigned l = 0; l < 2; ++l)
        for (unsigned q = 0; q < 4; ++q) {
            if (sub_[q].direct || !(sub_[q].pred & (1u << l))) continue;
            for (unsigned k = 0; k < sub_[q].parts(); ++k)
                if (auto ok = read_mvd(l, 4 * q + k); !ok) return ok;
        }
    return {};
}

// Follows the stream order for a macroblock that is not intra. The residual is parked in scratch_
// while it is parsed, and is added after predict_inter.
std::expected<void, Error> SliceDecoder::inter_cavlc(bitstream::BitReader& r) {
    MbState& m = mb();
    m.kind = mb_type_.kind;
    if (auto ok = inter_syntax_cavlc(r); !ok) return ok;
    H264_READ(code, r.read_ue());
    if (code > 47) return invalid("coded_block_pattern out of range");
    const std::uint8_t cbp = tables::kCbpInterChroma[code];
    mb_type_.cbp = cbp;
    m.cbp = cbp;
    // The transform flag is present only if some luma quadrant is coded; otherwise the record
    // keeps its reset value.
    if ((cbp & 15) != 0 && pps_.transform_8x8_mode_flag && no_sub_8x8_lt()) {
        H264_READ(t8, r.read_flag());
        m.transform_8x8 = t8 ? 1 : 0;
    }
    if (auto ok = derive_inter_motion(); !ok) return ok;
    if (cbp != 0) {
        H264_READ(delta, r.read_se());
        if (auto ok = apply_qp_delta(delta); !ok) return ok;
    }
    store_qp();
    if (auto ok = residual_cavlc(r, cbp); !ok) return ok;
    predict_inter();
    reconstruct_inter_residual();
    return {};
}

// Walks the slice in raster order from first_mb_in_slice until the payload has no more data. In P
// and B slices a run of skipped macroblocks precedes each coded one.
std::expected<void, Error> SliceDecoder::decode_cavlc(bitstream::BitReader& r) {
    const bool skips = header_.slice_type == kSliceP || header_.slice_type == kSliceB;
    // 64-bit arithmetic keeps n + run from wrapping for any 32-bit run read from the stream.
    const std::uint64_t total = std::uint64_t{mb_width_} * mb_height_;
    std::uint64_t n = header_.first_mb_in_slice;
    for (;;) {
        if (n >= total) return invalid(fmt::format("macroblock address {} out of range", n));
        if (skips) {
            H264_READ(run, r.read_ue());
            // Reaching the total exactly is allowed: with 99 macroblocks, a run of 9 from 90 ends
            // the picture.
            if (n + run > total) return invalid("mb_skip_run out of range");
            for (std::uint32_t k = 0; k < run; ++k, ++n) {
                start_mb(static_cast<std::uint32_t>(n));
                if (auto ok = decode_skip(); !ok) return ok;
                pic_.mb_finished(static_cast<std::uint32_t>(n));
            }
            if (run > 0) {
                // A slice may end with a skip run. After a run of 0 no test is needed, as a coded
                // macroblock has to follow.
                if (!r.more_rbsp_data()) return {};
                // Data remains but the run used up the last address, so the macroblock that should
                // follow has no place.
                if (n >= total) return invalid(fmt::format("macroblock address {} out of range", n));
            }
        }
        start_mb(static_cast<std::uint32_t>(n));
        if (auto ok = macroblock_cavlc(r); !ok) return ok;
        pic_.mb_finished(static_cast<std::uint32_t>(n));
        ++n;
        if (!r.more_rbsp_data()) return {};
    }
}

}  // namespace quorvane::video::h264
