// Inter macroblocks: motion vector prediction, partition and direct motion, the weighting
// tables of a slice, motion-compensated prediction from published reference rows, and the
// inter residual.
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "video/h264/slicedec.h"
#include "video/h264/lanes.h"

namespace quorvane::video::h264 {

namespace {

// Vector arithmetic wraps at 16 bits per component; done unsigned so nothing overflows.
std::uint32_t mv_add(std::uint32_t a, std::uint32_t b) noexcept {
    // Each half is summed alone and cut to 16 bits, so a carry out of the horizontal part never
    // reaches the vertical one: 0xFFFF (-1) plus 1 gives 0x10000, stored as 0.
    const auto x = static_cast<std::uint16_t>((a & 0xFFFFu) + (b & 0xFFFFu));
    const auto y = static_cast<std::uint16_t>((a >> 16) + (b >> 16));
    return std::uint32_t{x} | (std::uint32_t{y} << 16);
}

// Component-wise like mv_add. A borrow in the low half must not leak into the high half, so the
// packed words cannot simply be subtracted.
std::uint32_t mv_sub(std::uint32_t a, std::uint32_t b) noexcept {
    const auto x = static_cast<std::uint16_t>((a & 0xFFFFu) - (b & 0xFFFFu));
    const auto y = static_cast<std::uint16_t>((a >> 16) - (b >> 16));
    return std::uint32_t{x} | (std::uint32_t{y} << 16);
}

// The middle value is the larger of min(a, b) and min(max(a, b), c). For 5, -3, 2 that is max(-3,
// min(5, 2)) = 2.
int median3(int a, int b, int c) noexcept { return std::max(std::min(a, b), std::min(std::max(a, b), c)); }

// With a negative operand the larger one wins, so -1 (list unused) yields to any real index and
// survives only when both are negative: (-1, 2) gives 2, (0, 2) gives 0.
int min_positive(int a, int b) noexcept { return (a >= 0 && b >= 0) ? std::min(a, b) : std::max(a, b); }

// Maps a 4x4 block position to its 8x8 quadrant, the granularity at which reference indices are
// stored: block (3, 1) is in quadrant 1.
unsigned quadrant_of(unsigned x, unsigned y) noexcept { return x / 2 + 2 * (y / 2); }

// Order counts of crafted streams can lie far apart: differences are taken in 64 bits.
std::int32_t clip_diff(std::int32_t a, std::int32_t b) noexcept {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{a} - b, -128, 127));
}

// Position of the current picture between two references, with 256 as the full distance. poc0 and
// poc1 must differ, because td is the divisor; callers test this first, and clipping cannot turn a
// nonzero difference into zero. For poc 4 between 0 and 8: tb = 4, td = 8, tx = 16388 / 8 = 2048,
// and (8192 + 32) >> 6 = 128, half the distance.
std::int32_t dist_scale_factor(std::int32_t poc, std::int32_t poc0, std::int32_t poc1) noexcept {
    const std::int32_t tb = clip_diff(poc, poc0);
    const std::int32_t td = clip_diff(poc1, poc0);
    const std::int32_t tx = (16384 + std::abs(td / 2)) / td;
    return std::clamp((tb * tx + 32) >> 6, -1024, 1023);
}

// An entry without a frame counts as order 0, so the tables can still be built for a list with
// gaps.
std::int32_t poc_of(const RefPic& r) noexcept { return r.frame ? r.frame->poc() : 0; }

// Calls place(x, y, size, colocated block) for the 4x4 blocks of the
// quadrants in `mask`: one 8x8 call per quadrant taking its corner block when
// 8x8 inference holds, else one call per 4x4 block.
template <class Place>
void for_each_direct_block(unsigned mask, bool inference, Place&& place) {
    // Raster indices of the macroblock's four outermost 4x4 blocks, one per quadrant; with
    // inference the corner's motion stands for the whole quadrant.
    static constexpr unsigned kCorner[4] = {0, 3, 12, 15};
    for (unsigned q = 0; q < 4; ++q) {
        if (!(mask & (1u << q))) continue;
        const unsigned qx = 2 * (q % 2), qy = 2 * (q / 2);
        if (inference) {
            place(qx, qy, 2u, kCorner[q]);
        } else {
            for (unsigned k = 0; k < 4; ++k) {
                const unsigned x = qx + k % 2, y = qy + k / 2;
                // The colocated block is the one at the same raster position, so (3, 2) asks for
                // block 3 + 4 * 2 = 11.
                place(x, y, 1u, x + 4 * y);
            }
        }
    }
}

}  // namespace

namespace slicedec {

void predict_block(const Frame& frame, std::uint32_t mv, int x, int y, unsigned w, unsigned h,
                   std::span<std::uint8_t> luma_dst, std::size_t luma_stride, std::span<std::uint8_t> cb_dst,
                   std::span<std::uint8_t> cr_dst, std::size_t chroma_stride) {
    const int fw = static_cast<int>(frame.luma_width()), fh = static_cast<int>(frame.luma_height());
    // The 16x16 limit protects the fixed windows below, which have room for 16 + 5 luma lines and
    // 8 + 1 chroma lines.
    if (fw <= 0 || fh <= 0 || w == 0 || h == 0 || w > 16 || h > 16) return;
    const int mvx = mv_x(mv), mvy = mv_y(mv);

    // 21 lines of 24 bytes. At most 21 columns are needed, and the spare three allow a
    // constant-size copy per line.
    std::array<std::uint8_t, 24 * 21> win;
    // The vector is in quarter samples: the shift gives the whole part and the low two bits the
    // fraction. The shift rounds down, so -3 becomes -1 with fraction 1, which is -0.75. The extra
    // -2 starts the window two samples early for the six-tap filter, which also reads three
    // samples past the block, hence the + 5 in the sizes.
    const int x0 = x + (mvx >> 2) - 2, y0 = y + (mvy >> 2) - 2;
    const int need = static_cast<int>(w) + 5;
    const Planes* whole = frame.whole_planes();
    // Inside a finished picture the filters read the reference in place; near its edges (or
    // from a picture with borrowed rows) a clamped window is built first.
    if (whole && x0 >= 0 && x0 + 24 <= fw && y0 >= 0 && y0 + static_cast<int>(h) + 5 <= fh) {
        // Offset of the window's top-left sample in the full plane. The bounds test above asks for
        // 24 columns rather than w + 5, the same width as the copied window, so both paths offer
        // the filter equally wide lines.
        const std::size_t at = static_cast<std::size_t>(y0) * whole->width + static_cast<std::size_t>(x0);
        inter::mc_luma_win(std::span<const std::uint8_t>(whole->y).subspan(at), whole->width,
                           static_cast<unsigned>(mvx) & 3u, static_cast<unsigned>(mvy) & 3u, w, h, luma_dst,
                           luma_stride);
    } else {
        // Lines of one macroblock row share a row lookup.
        int row_at = -1;
        const FrameRow* row = nullptr;
        for (unsigned r = 0; r < h + 5; ++r) {
            const int line = std::clamp(y0 + static_cast<int>(r), 0, fh - 1);
            if (line / 16 != row_at) {
                row_at = line / 16;
                row = &frame.row(static_cast<std::uint32_t>(row_at));
            }
            const std::uint8_t* src =
                row->y_at + static_cast<std::size_t>(line % 16) * static_cast<std::size_t>(fw);
            std::uint8_t* out = win.data() + 24 * r;
            if (x0 >= 0 && x0 + 24 <= fw) {
                // Copies all 24 bytes when they fit, which keeps the length constant; the next
                // case copies only the needed columns when the spare ones would pass the right
                // edge.
                std::memcpy(out, src + x0, 24);
            } else if (x0 >= 0 && x0 + need <= fw) {
                std::memcpy(out, src + x0, static_cast<std::size_t>(need));
            } else {
                // Columns outside the picture repeat the edge sample. Each column is clamped
                // alone, so a window lying wholly outside is also filled.
                for (int c = 0; c < need; ++c) out[c] = src[std::clamp(x0 + c, 0, fw - 1)];
            }
        }
        inter::mc_luma_win(win, 24, static_cast<unsigned>(mvx) & 3u, static_cast<unsigned>(mvy) & 3u, w, h, luma_dst,
                           luma_stride);
    }

    const int cw = fw / 2, ch = fh / 2;
    const unsigned bw = w / 2, bh = h / 2;
    // Chroma has half the luma size in both directions, so a block one sample wide or high has no
    // chroma to predict.
    if (bw == 0 || bh == 0) return;
    // The same vector counts in eighths of a chroma sample, as chroma has half the resolution: a
    // component of 13 means 1 whole sample and 5 eighths. The two-tap interpolation needs just one
    // more column and line than the block, and none before it.
    const int xc0 = x / 2 + (mvx >> 3), yc0 = y / 2 + (mvy >> 3);
    const int cneed = static_cast<int>(bw) + 1;
    std::array<std::uint8_t, 16 * 9> cwin;
    for (unsigned plane = 0; plane < 2; ++plane) {
        // Tested separately from luma, because the chroma window has other margins: one plane type
        // may be read in place while the other goes through a copy.
        if (whole && xc0 >= 0 && xc0 + 16 <= cw && yc0 >= 0 && yc0 + static_cast<int>(bh) + 1 <= ch) {
            const std::size_t at =
                static_cast<std::size_t>(yc0) * whole->chroma_width + static_cast<std::size_t>(xc0);
            inter::mc_chroma_win(std::span<const std::uint8_t>(plane == 0 ? whole->cb : whole->cr).subspan(at),
                                 whole->chroma_width, static_cast<unsigned>(mvx) & 7u, static_cast<unsigned>(mvy) & 7u,
                                 bw, bh, plane == 0 ? cb_dst : cr_dst, chroma_stride);
            continue;
        }
        int crow_at = -1;
        const FrameRow* crow = nullptr;
        for (unsigned r = 0; r < bh + 1; ++r) {
            const int line = std::clamp(yc0 + static_cast<int>(r), 0, ch - 1);
            if (line / 8 != crow_at) {
                crow_at = line / 8;
                crow = &frame.row(static_cast<std::uint32_t>(crow_at));
            }
            const std::uint8_t* src_plane = plane == 0 ? crow->cb_at : crow->cr_at;
            const std::uint8_t* src = src_plane + static_cast<std::size_t>(line % 8) * static_cast<std::size_t>(cw);
            std::uint8_t* out = cwin.data() + 16 * r;
            if (xc0 >= 0 && xc0 + 16 <= cw) {
                std::memcpy(out, src + xc0, 16);
            } else if (xc0 >= 0 && xc0 + cneed <= cw) {
                std::memcpy(out, src + xc0, static_cast<std::size_t>(cneed));
            } else {
                for (int c = 0; c < cneed; ++c) out[c] = src[std::clamp(xc0 + c, 0, cw - 1)];
            }
        }
        inter::mc_chroma_win(cwin, 16, static_cast<unsigned>(mvx) & 7u, static_cast<unsigned>(mvy) & 7u, bw, bh,
                             plane == 0 ? cb_dst : cr_dst, chroma_stride);
    }
}

}  // namespace slicedec

// Fills the tables that mc_rect and derive_direct read for each block. weight_mode stays as it was
// unless one of the two weighting branches applies; the temporal scaling table is independent of
// both.
void SliceDecoder::build_weights() {
    const bool is_b = header_.slice_type == kSliceB;
    const bool is_p = header_.slice_type == kSliceP || header_.slice_type == kSliceSP;
    Weights& w = weights_;
    // Row length of the implicit table; mc_rect needs it to find the entry of an index pair.
    w.l1_size = lists_[1].size();
    if (is_b && pps_.weighted_bipred_idc == 2) {
        w.weight_mode = 2;
        const std::int32_t poc = pic_.poc;
        w.implicit.resize(lists_[0].size() * lists_[1].size());
        for (std::size_t i = 0; i < lists_[0].size(); ++i)
            for (std::size_t j = 0; j < lists_[1].size(); ++j) {
                const RefPic& r0 = lists_[0][i];
                const RefPic& r1 = lists_[1][j];
                const std::int32_t poc0 = poc_of(r0), poc1 = poc_of(r1);
                // Equal weights, which with the shift used in mc_rect amount to a plain average.
                // The pair remains for long-term references, for equal order counts and for
                // factors out of range.
                std::array<std::int32_t, 2> pair{32, 32};
                // Equal order counts must be excluded before the call, since their difference is
                // the divisor.
                if (poc0 != poc1 && !r0.long_term && !r1.long_term) {
                    // The two weights add up to 64 and the nearer reference gets more. For poc 2
                    // between 0 and 8 the factor is 64, so s = 16 and the pair is {48, 16}.
                    const std::int32_t s = dist_scale_factor(poc, poc0, poc1) >> 2;
                    // Keeps both weights within -64 to 128; a picture lying far outside the span
                    // of its two references falls back to the equal pair.
                    if (s >= -64 && s <= 128) pair = {64 - s, s};
                }
                w.implicit[i * lists_[1].size() + j] = pair;
            }
    } else if (((pps_.weighted_pred_flag && is_p) || (pps_.weighted_bipred_idc == 1 && is_b)) &&
               header_.pred_weight_table) {
        w.weight_mode = 1;
        const PredWeightTable& t = *header_.pred_weight_table;
        w.luma_log2_denom = static_cast<std::int32_t>(t.luma_log2_weight_denom);
        w.chroma_log2_denom = static_cast<std::int32_t>(t.chroma_log2_weight_denom);
        // Entries keep their order, so a reference index selects its weights directly. mc_rect
        // supplies neutral weights for an index past the end of the table.
        for (unsigned l = 0; l < 2; ++l)
            for (const WeightEntry& e : t.entries[l]) {
                w.luma[l].push_back({e.luma_weight, e.luma_offset});
                w.chroma[l].push_back({e.cb_weight, e.cb_offset, e.cr_weight, e.cr_offset});
            }
    }
    // Temporal direct mode measures distances against the first list 1 entry, so both lists must
    // have entries before it is read.
    if (is_b && !header_.direct_spatial_mv_pred_flag && !lists_[0].empty() && !lists_[1].empty()) {
        const std::int32_t poc1 = poc_of(lists_[1][0]);
        temporal_.resize(lists_[0].size());
        for (std::size_t i = 0; i < lists_[0].size(); ++i) {
            const std::int32_t poc0 = poc_of(lists_[0][i]);
            // Such an entry keeps its default, use_colocated set, and derive_direct then takes the
            // colocated vector unscaled with a zero list 1 vector.
            if (poc1 == poc0 || lists_[0][i].long_term) continue;
            temporal_[i] = {dist_scale_factor(pic_.poc, poc0, poc1), false};
        }
    }
}

// Separates three cases that mvp treats differently: no such block (avail false), a block that
// does not use this list (avail true, ref -1, zero vector), and a block with motion. Positions
// beyond the macroblock edge are looked up in the neighbouring macroblock's stored state.
inline SliceDecoder::Motion SliceDecoder::nb_motion(unsigned list, int x, int y) const noexcept {
    const MbState* m = nullptr;
    unsigned bx = 0, by = 0;
    if (x >= 0 && x <= 3 && y >= 0 && y <= 3) {
        bx = static_cast<unsigned>(x);
        by = static_cast<unsigned>(y);
        // Only blocks already passed through set_motion count as available. A partition's
        // above-right block may belong to a later partition, whose stored values would still be
        // stale.
        if (!(motion_done_ & (1u << (bx + 4 * by)))) return {};
        m = &pic_.mbs[mb_addr_];
    } else if (x == -1 && y >= 0 && y <= 3) {
        if (!left_.avail) return {};
        m = &pic_.mbs[left_.addr];
        bx = 3;
        by = static_cast<unsigned>(y);
    } else if (y == -1 && x >= 0 && x <= 3) {
        if (!top_.avail) return {};
        m = &pic_.mbs[top_.addr];
        bx = static_cast<unsigned>(x);
        by = 3;
    } else if (y == -1 && x == 4) {
        // Only the row above reaches past the right edge. Position x = 4 with y from 0 to 3 lies
        // in the macroblock to the right, which comes later in decoding order, and falls to the
        // last branch as unavailable.
        if (!top_right_.avail) return {};
        m = &pic_.mbs[top_right_.addr];
        bx = 0;
        by = 3;
    } else if (x == -1 && y == -1) {
        if (!top_left_.avail) return {};
        m = &pic_.mbs[top_left_.addr];
        bx = 3;
        by = 3;
    } else {
        return {};
    }
    const int ref = m->ref_idx[list][quadrant_of(bx, by)];
    // The block still counts as available: it enters the median as a zero vector, and it stops mvp
    // from replacing the above-right neighbour with the above-left one.
    if (ref < 0) return {true, -1, 0};
    return {true, ref, m->mv[list][bx + 4 * by]};
}

// Stores one partition's motion in the macroblock state and marks its blocks as done, which makes
// them visible to nb_motion. Partitions must therefore be stored in decoding order, each before
// the next one is predicted.
void SliceDecoder::set_motion(unsigned x, unsigned y, unsigned w, unsigned h, std::array<std::int8_t, 2> refs,
                              std::array<std::uint32_t, 2> mvs) noexcept {
    MbState& m = mb();
    if (w >= 1 && h >= 1 && x + w <= 4 && y + h <= 4) {
        // A partition inside the macroblock: whole runs of each block row, one mask per row.
        const auto row_bits = static_cast<std::uint16_t>(((1u << w) - 1u) << x);
        for (unsigned l = 0; l < 2; ++l) {
            // An unused list stores a zero vector, so later reads and the comparison in
            // uniform_motion do not depend on leftovers.
            const std::uint32_t v = refs[l] < 0 ? 0 : mvs[l];
            // Fixed-length fills for the partition widths, which compile to a few plain stores.
            std::uint32_t* row = m.mv[l].data() + x + 4 * y;
            switch (w) {
                case 4:
                    for (unsigned j = 0; j < h; ++j, row += 4) std::fill_n(row, 4, v);
                    break;
                case 2:
                    for (unsigned j = 0; j < h; ++j, row += 4) std::fill_n(row, 2, v);
                    break;
                default:
                    for (unsigned j = 0; j < h; ++j, row += 4) std::fill_n(row, w, v);
                    break;
            }
            // Reference indices exist once per quadrant. A 4x4 partition writes the entry of its
            // whole quadrant, which works because all partitions of a sub-macroblock share their
            // references.
            for (unsigned j = y / 2; j <= (y + h - 1) / 2; ++j)
                for (unsigned i = x / 2; i <= (x + w - 1) / 2; ++i) m.ref_idx[l][i + 2 * j] = refs[l];
        }
        // One bit per 4x4 block, four bits per row: a partition with x = 2 and w = 2 has row bits
        // 1100 in binary, which for row 1 become 0xC0.
        for (unsigned j = y; j < y + h; ++j) motion_done_ = static_cast<std::uint16_t>(motion_done_ | (row_bits << (4 * j)));
        return;
    }
    // Path for a rectangle that does not fit the 4x4 grid: the loops clip it, so blocks past the
    // edge are not written.
    for (unsigned l = 0; l < 2; ++l) {
        const std::uint32_t v = refs[l] < 0 ? 0 : mvs[l];
        for (unsigned j = y; j < y + h && j < 4; ++j)
            for (unsigned i = x; i < x + w && i < 4; ++i) m.mv[l][i + 4 * j] = v;
        for (unsigned j = y / 2; j <= (y + h - 1) / 2 && j < 2; ++j)
            for (unsigned i = x / 2; i <= (x + w - 1) / 2 && i < 2; ++i) m.ref_idx[l][i + 2 * j] = refs[l];
    }
    for (unsigned j = y; j < y + h && j < 4; ++j)
        for (unsigned i = x; i < x + w && i < 4; ++i) motion_done_ = static_cast<std::uint16_t>(motion_done_ | (1u << (i + 4 * j)));
}

// Tells whether all 16 blocks share references and vectors in both lists. If so, a single 16x16
// prediction reads the same samples as several small ones.
bool SliceDecoder::uniform_motion(const PicState& pic, std::uint32_t addr) noexcept {
    const MbState& m = pic.mbs[addr];
    for (unsigned l = 0; l < 2; ++l) {
        for (unsigned q = 1; q < 4; ++q)
            if (m.ref_idx[l][q] != m.ref_idx[l][0]) return false;
        for (unsigned b = 1; b < 16; ++b)
            if (m.mv[l][b] != m.mv[l][0]) return false;
    }
    return true;
}

// Predicts from the left (a), above (b) and above-right (c) neighbours. Callers pass a reference
// index of 0 or more, so an unavailable or unused neighbour, with ref -1, never matches it.
inline std::uint32_t SliceDecoder::mvp(unsigned list, unsigned x, unsigned y, unsigned w, int ref_idx, unsigned shape,
                                unsigned part) const noexcept {
    const int ix = static_cast<int>(x), iy = static_cast<int>(y), iw = static_cast<int>(w);
    Motion a = nb_motion(list, ix - 1, iy);
    Motion b = nb_motion(list, ix, iy - 1);
    Motion c = nb_motion(list, ix + iw, iy - 1);
    // The above-left block stands in when the above-right one is outside the picture or slice, or
    // not yet decoded.
    if (!c.avail) c = nb_motion(list, ix - 1, iy - 1);
    // Two-part shapes first try the neighbour on their own side: for 8x16 the left part tries a
    // and the right part c, for 16x8 the upper part tries b and the lower part a. Without a match
    // they go on to the median rule.
    if (shape == 2) {
        if (part == 0 && a.ref == ref_idx) return a.mv;
        if (part == 1 && c.ref == ref_idx) return c.mv;
    } else if (shape == 1) {
        if (part == 0 && b.ref == ref_idx) return b.mv;
        if (part == 1 && a.ref == ref_idx) return a.mv;
    }
    // With the left neighbour alone available, its copy in all three places makes the median equal
    // to its vector, whatever its reference.
    if (!b.avail && !c.avail && a.avail) b = c = a;
    const int matches = (a.ref == ref_idx) + (b.ref == ref_idx) + (c.ref == ref_idx);
    // A single neighbour with the same reference is taken as it is; with none, two or three
    // matches the median decides.
    if (matches == 1) {
        if (a.ref == ref_idx) return a.mv;
        if (b.ref == ref_idx) return b.mv;
        return c.mv;
    }
    // Each component has its own median, so the result may equal none of the inputs: (4, 0), (8,
    // -2) and (6, 6) give (6, 0).
    const int mx = median3(mv_x(a.mv), mv_x(b.mv), mv_x(c.mv));
    const int my = median3(mv_y(a.mv), mv_y(b.mv), mv_y(c.mv));
    return pack_mv(static_cast<std::int16_t>(mx), static_cast<std::int16_t>(my));
}

// Has to run before a parsed index is narrowed to 8 bits and stored, because later code treats
// stored indices as list positions.
std::expected<void, Error> SliceDecoder::check_ref(unsigned list, std::uint32_t idx) const {
    if (idx >= lists_[list].size())
        return invalid(fmt::format("ref_idx {} out of range (list {}, size {})", idx, list, lists_[list].size()));
    return {};
}

std::expected<void, Error> SliceDecoder::decode_skip() {
    // A skipped macroblock carries no motion syntax, so values left by the previous macroblock are
    // cleared here.
    sub_ = {};
    ref_idx_ = {};
    lanes::clear(mvd_);
    mb_type_ = MbType{};
    const bool is_b = header_.slice_type == kSliceB;
    mb_type_.kind = is_b ? kMbBSkip : kMbPSkip;
    MbState& m = mb();
    m.kind = mb_type_.kind;
    store_qp();
    if (is_b) {
        derive_direct(15);
    } else {
        // P_Skip refers to index 0 without reading one from the stream, so this is the place where
        // an empty list is caught.
        if (lists_[0].empty()) return invalid("P_Skip with empty reference list");
        const Motion a = nb_motion(0, -1, 0);
        const Motion b = nb_motion(0, 0, -1);
        std::uint32_t v = 0;
        // The vector stays zero if the left or above macroblock is unavailable, or if either one
        // refers to index 0 with a zero vector. Otherwise it is the ordinary 16x16 prediction for
        // index 0, with no difference added.
        if (a.avail && b.avail && !(a.ref == 0 && a.mv == 0) && !(b.ref == 0 && b.mv == 0)) v = mvp(0, 0, 0, 4, 0, 0, 0);
        set_motion(0, 0, 4, 4, {0, -1}, {v, 0});
    }
    predict_inter();
    return {};
}

// Turns parsed reference indices and vector differences into stored motion. The order of the loops
// matters: mvp for one partition reads what set_motion stored for those before it. An index out of
// range ends the work with an error, leaving earlier partitions stored.
std::expected<void, Error> SliceDecoder::derive_inter_motion() {
    if (mb_type_.kind == kMbBSkip || mb_type_.kind == kMbBDirect16x16) {
        derive_direct(15);
        return {};
    }
    // Shapes 0 to 2 are 16x16, 16x8 and 8x16; anything above is split into four sub-macroblocks
    // and handled further down.
    if (mb_type_.shape < 3) {
        const unsigned parts = mb_type_.shape == 0 ? 1 : 2;
        for (unsigned p = 0; p < parts; ++p) {
            unsigned x = 0, y = 0, w = 4, h = 4;
            if (mb_type_.shape == 1) {
                y = 2 * p;
                h = 2;
            } else if (mb_type_.shape == 2) {
                x = 2 * p;
                w = 2;
            }
            std::array<std::int8_t, 2> refs{-1, -1};
            std::array<std::uint32_t, 2> mvs{0, 0};
            for (unsigned l = 0; l < 2; ++l) {
                // Bit 0 of pred selects list 0 and bit 1 list 1, so 3 means prediction from both.
                // An unselected list keeps reference -1.
                if (!(mb_type_.pred[p] & (1u << l))) continue;
                if (auto ok = check_ref(l, ref_idx_[l][p]); !ok) return ok;
                refs[l] = static_cast<std::int8_t>(ref_idx_[l][p]);
                // The difference for partition p sits in slot 4 * p, so the second partition uses
                // slot 4. The sum wraps at 16 bits per component.
                mvs[l] = mv_add(mvp(l, x, y, w, refs[l], mb_type_.shape, p), mvd_[l][4 * p]);
            }
            set_motion(x, y, w, h, refs, mvs);
        }
        return {};
    }
    for (unsigned q = 0; q < 4; ++q) {
        const SubMb& s = sub_[q];
        if (s.direct) {
            // Derives just this quadrant, in its turn, so that the following sub-macroblocks can
            // use its motion for their prediction.
            derive_direct(1u << q);
            continue;
        }
        std::array<std::int8_t, 2> refs{-1, -1};
        for (unsigned l = 0; l < 2; ++l) {
            if (!(s.pred & (1u << l))) continue;
            if (auto ok = check_ref(l, ref_idx_[l][q]); !ok) return ok;
            refs[l] = static_cast<std::int8_t>(ref_idx_[l][q]);
        }
        const unsigned sw = s.part_w(), sh = s.part_h();
        for (unsigned k = 0; k < s.parts(); ++k) {
            unsigned x, y;
            s.part_at(q, k, x, y);
            std::array<std::uint32_t, 2> mvs{0, 0};
            // Shape 0 turns off the directional rules of the two-part shapes. Differences are
            // stored four to a quadrant: q = 2, k = 1 reads slot 9.
            for (unsigned l = 0; l < 2; ++l)
                if (refs[l] >= 0) mvs[l] = mv_add(mvp(l, x, y, sw, refs[l], 0, 0), mvd_[l][4 * q + k]);
            set_motion(x, y, sw, sh, refs, mvs);
        }
    }
    return {};
}

// Derives motion without any syntax for the quadrants set in mask, 15 being the whole macroblock.
// Spatial mode takes references and vectors from neighbouring macroblocks; temporal mode scales
// the motion of the colocated block.
void SliceDecoder::derive_direct(unsigned mask) {
    mask &= 15u;
    MbState& m = mb();
    const bool inference = sps_.direct_8x8_inference_flag;

    // The colocated macroblock: same position in the frame of list 1 entry 0.
    const FrameRow* col = nullptr;
    // col stays null when list 1 has no usable first frame, when the frame widths differ, or when
    // the colocated macroblock is intra. col_at then reports reference -1 and a zero vector.
    if (!lists_[1].empty() && lists_[1][0].frame) {
        const Frame& f = *lists_[1][0].frame;
        if (f.mb_width() == mb_width_ && mb_y_ < f.mb_height()) {
            const FrameRow& row = f.row(mb_y_);
            if (mb_x_ < row.intra.size() && !row.intra[mb_x_]) col = &row;
        }
    }
    struct Col {
        std::uint32_t mv = 0;
        int ref = -1;
        std::int32_t id = -1;
    };
    auto col_at = [&](unsigned blk) {
        Col c;
        if (!col) return c;
        const unsigned q = quadrant_of(blk % 4, blk / 4);
        // A row record holds 4 reference entries and 16 vectors per macroblock: for mb_x_ 5 and
        // block 15 the reference is at 20 + 3 = 23 and the vector at 80 + 15 = 95.
        const std::size_t qi = 4 * std::size_t{mb_x_} + q;
        // List 0 motion of the colocated block takes precedence; list 1 is read only if list 0 is
        // unused there.
        const unsigned l = col->ref_idx[0][qi] >= 0 ? 0 : 1;
        c.ref = col->ref_idx[l][qi];
        if (c.ref < 0) return Col{};
        c.mv = col->mv[l][16 * std::size_t{mb_x_} + blk];
        // The index alone means nothing here, as it belongs to another picture's list; the frame
        // id lets temporal mode find the same frame in the current list 0.
        c.id = col->ref_id[l][qi];
        return c;
    };

    if (header_.direct_spatial_mv_pred_flag) {
        std::array<int, 2> refs{-1, -1};
        std::array<std::uint32_t, 2> mvs{0, 0};
        // All positions read here, and by mvp below, lie outside the current macroblock. The
        // result is thus the same for every quadrant, however many partitions have been stored
        // already.
        for (unsigned l = 0; l < 2; ++l) {
            const Motion a = nb_motion(l, -1, 0);
            const Motion b = nb_motion(l, 0, -1);
            Motion c = nb_motion(l, 4, -1);
            if (!c.avail) c = nb_motion(l, -1, -1);
            refs[l] = min_positive(a.ref, min_positive(b.ref, c.ref));
        }
        const bool zero = refs[0] < 0 && refs[1] < 0;
        // When no neighbour uses either list, the block is predicted from index 0 of both lists
        // with zero vectors.
        if (zero) {
            refs = {0, 0};
        } else {
            for (unsigned l = 0; l < 2; ++l)
                if (refs[l] >= 0) mvs[l] = mvp(l, 0, 0, 4, refs[l], 0, 0);
        }
        const bool l1_short = !lists_[1].empty() && !lists_[1][0].long_term;
        const std::array<std::int8_t, 2> r8{static_cast<std::int8_t>(refs[0]), static_cast<std::int8_t>(refs[1])};
        auto vectors = [&](unsigned col_blk) {
            std::array<std::uint32_t, 2> v = mvs;
            if (!zero && l1_short) {
                const Col c = col_at(col_blk);
                // The colocated block counts as still when it uses index 0 and moves at most a
                // quarter sample each way: (1, -1) qualifies, (2, 0) does not. The vector is then
                // zeroed, but only in lists whose derived reference is 0.
                const bool still = c.ref == 0 && std::abs(int{mv_x(c.mv)}) <= 1 && std::abs(int{mv_y(c.mv)}) <= 1;
                if (still)
                    for (unsigned l = 0; l < 2; ++l)
                        if (refs[l] == 0) v[l] = 0;
            }
            return v;
        };
        if (mask == 15 && inference) {
            // A whole direct macroblock (B_Skip, B_Direct_16x16): usually its four corners give
            // the same vectors, which are then stored once for the whole macroblock.
            const std::array<std::array<std::uint32_t, 2>, 4> v{vectors(0), vectors(3), vectors(12), vectors(15)};
            if (v[1] == v[0] && v[2] == v[0] && v[3] == v[0]) {
                set_motion(0, 0, 4, 4, r8, v[0]);
            } else {
                for (unsigned q = 0; q < 4; ++q) set_motion(2 * (q % 2), 2 * (q / 2), 2, 2, r8, v[q]);
            }
        } else {
            for_each_direct_block(mask, inference, [&](unsigned x, unsigned y, unsigned size, unsigned col_blk) {
                set_motion(x, y, size, size, r8, vectors(col_blk));
            });
        }
    } else {
        auto place = [&](unsigned x, unsigned y, unsigned size, unsigned col_blk) {
            const Col c = col_at(col_blk);
            int ref0 = 0;
            if (c.ref >= 0) {
                // Looks up the frame the colocated block referred to, taking the lowest matching
                // index. A colocated block without motion skips the search and uses index 0.
                for (std::size_t i = 0; i < lists_[0].size(); ++i)
                    if (lists_[0][i].frame && static_cast<std::int32_t>(lists_[0][i].frame->id()) == c.id) {
                        ref0 = static_cast<int>(i);
                        break;
                    }
            }
            std::uint32_t mv0 = c.mv, mv1 = 0;
            if (static_cast<std::size_t>(ref0) < temporal_.size() && !temporal_[static_cast<std::size_t>(ref0)].use_colocated) {
                const std::int32_t dsf = temporal_[static_cast<std::size_t>(ref0)].dist_scale_factor;
                // Scales with rounding: factor 128 and component 10 give (1280 + 128) >> 8 = 5.
                // The list 1 vector is the rest of the motion, 5 - 10 = -5, pointing the other
                // way.
                const auto sx = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>((dsf * mv_x(c.mv) + 128) >> 8)));
                const auto sy = static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>((dsf * mv_y(c.mv) + 128) >> 8)));
                mv0 = pack_mv(sx, sy);
                mv1 = mv_sub(mv0, c.mv);
            }
            // An index beyond what an 8-bit record holds cannot come from a list of at most 32.
            set_motion(x, y, size, size, {static_cast<std::int8_t>(ref0), 0}, {mv0, mv1});
        };
        for_each_direct_block(mask, inference, place);
    }
    // Accumulated with OR, because derive_inter_motion may call once for each direct quadrant.
    m.direct_mask = static_cast<std::uint8_t>(m.direct_mask | mask);
}

// True when no motion partition is smaller than 8x8. Direct blocks meet this only with 8x8
// inference, since without it they carry motion for each 4x4 block.
bool SliceDecoder::no_sub_8x8_lt() const noexcept {
    if (mb_type_.kind == kMbBDirect16x16) return sps_.direct_8x8_inference_flag;
    if (mb_type_.shape != 3) return true;
    for (const SubMb& s : sub_) {
        if (s.direct) {
            if (!sps_.direct_8x8_inference_flag) return false;
        } else if (s.shape != 0) {
            return false;
        }
    }
    return true;
}

// Writes the prediction into the picture, and needs the motion already stored by
// derive_inter_motion or decode_skip. Each rectangle passed to mc_rect must lie within one
// partition.
void SliceDecoder::predict_inter() {
    const std::uint8_t kind = mb_type_.kind;
    const bool inference = sps_.direct_8x8_inference_flag;
    // Uses the same block size as for_each_direct_block, so each rectangle holds a single vector
    // per list.
    auto direct_quadrant = [&](unsigned q) {
        const unsigned qx = 2 * (q % 2), qy = 2 * (q / 2);
        if (inference) {
            mc_rect(qx, qy, 2, 2);
        } else {
            for (unsigned k = 0; k < 4; ++k) mc_rect(qx + k % 2, qy + k / 2, 1, 1);
        }
    };
    if (kind == kMbBSkip || kind == kMbBDirect16x16) {
        // Direct motion is often equal over the whole macroblock, and one 16x16 call then replaces
        // 4 or 16 small ones.
        if (uniform_motion(pic_, mb_addr_)) {
            mc_rect(0, 0, 4, 4);
        } else {
            for (unsigned q = 0; q < 4; ++q) direct_quadrant(q);
        }
        return;
    }
    if (kind == kMbPSkip || mb_type_.shape == 0) {
        mc_rect(0, 0, 4, 4);
        return;
    }
    if (mb_type_.shape == 1) {
        mc_rect(0, 0, 4, 2);
        mc_rect(0, 2, 4, 2);
        return;
    }
    if (mb_type_.shape == 2) {
        mc_rect(0, 0, 2, 4);
        mc_rect(2, 0, 2, 4);
        return;
    }
    for (unsigned q = 0; q < 4; ++q) {
        const SubMb& s = sub_[q];
        if (s.direct) {
            direct_quadrant(q);
            continue;
        }
        const unsigned qx = 2 * (q % 2), qy = 2 * (q / 2);
        switch (s.shape) {
            case 0: mc_rect(qx, qy, 2, 2); break;
            case 1:
                mc_rect(qx, qy, 2, 1);
                mc_rect(qx, qy + 1, 2, 1);
                break;
            case 2:
                mc_rect(qx, qy, 1, 2);
                mc_rect(qx + 1, qy, 1, 2);
                break;
            default:
                for (unsigned k = 0; k < 4; ++k) mc_rect(qx + k % 2, qy + k / 2, 1, 1);
                break;
        }
    }
}

// Predicts a rectangle given in 4x4 blocks, taking the motion of its top-left block for all of it.
void SliceDecoder::mc_rect(unsigned x, unsigned y, unsigned w, unsigned h) {
    const MbState& m = mb();
    const unsigned blk = x + 4 * y;
    const unsigned q = quadrant_of(x, y);
    const std::array<int, 2> refs{m.ref_idx[0][q], m.ref_idx[1][q]};
    const std::array<std::uint32_t, 2> mvs{m.mv[0][blk], m.mv[1][blk]};
    std::array<bool, 2> part{};
    for (unsigned l = 0; l < 2; ++l)
        part[l] = refs[l] >= 0 && static_cast<std::size_t>(refs[l]) < lists_[l].size() &&
                  lists_[l][static_cast<std::size_t>(refs[l])].frame != nullptr;
    // With no usable reference in either list nothing is written, and the picture keeps the
    // samples it has.
    if (!part[0] && !part[1]) return;

    inter::SampleWeights lw, cw[2];
    const Weights& wt = weights_;
    // Implicit weights apply to prediction from two references only; a single one keeps the
    // default and can take the direct path below.
    if (wt.weight_mode == 2 && part[0] && part[1]) {
        const std::size_t at = static_cast<std::size_t>(refs[0]) * wt.l1_size + static_cast<std::size_t>(refs[1]);
        const auto pair = at < wt.implicit.size() ? wt.implicit[at] : std::array<std::int32_t, 2>{32, 32};
        lw = {true, 5, pair[0], pair[1], 0, 0};
        cw[0] = cw[1] = lw;
    } else if (wt.weight_mode == 1) {
        // Explicit weighting also covers blocks with one reference, so these cannot be written
        // straight to the picture and go through the scratch buffers.
        lw.weighted = cw[0].weighted = cw[1].weighted = true;
        lw.logWD = wt.luma_log2_denom;
        cw[0].logWD = cw[1].logWD = wt.chroma_log2_denom;
        for (unsigned l = 0; l < 2; ++l) {
            std::int32_t lwv = 0, lo = 0;
            std::array<std::int32_t, 4> c{0, 0, 0, 0};
            if (refs[l] >= 0) {
                const auto i = static_cast<std::size_t>(refs[l]);
                if (i < wt.luma[l].size()) {
                    lwv = wt.luma[l][i][0];
                    lo = wt.luma[l][i][1];
                    c = wt.chroma[l][i];
                } else {
                    // A weight of 1 << denominator with offset 0 leaves samples unchanged: for
                    // denominator 5 that is 32 / 32. The mask keeps the shift count within the
                    // range the language defines.
                    lwv = std::int32_t{1} << (wt.luma_log2_denom & 31);
                    c = {std::int32_t{1} << (wt.chroma_log2_denom & 31), 0, std::int32_t{1} << (wt.chroma_log2_denom & 31), 0};
                }
            }
            (l == 0 ? lw.w0 : lw.w1) = lwv;
            (l == 0 ? lw.o0 : lw.o1) = lo;
            // Chroma entries hold weight and offset for Cb, then for Cr, so plane 1 reads c[2] and
            // c[3].
            for (unsigned p = 0; p < 2; ++p) {
                (l == 0 ? cw[p].w0 : cw[p].w1) = c[2 * p];
                (l == 0 ? cw[p].o0 : cw[p].o1) = c[2 * p + 1];
            }
        }
    }

    Planes& pl = pic_.planes;
    // Luma position in the picture: macroblock column 2 and block column 1 give 32 + 4 = 36, and
    // chroma column 18.
    const int px = static_cast<int>(16 * mb_x_ + 4 * x), py = static_cast<int>(16 * mb_y_ + 4 * y);
    const std::size_t luma_at = static_cast<std::size_t>(py) * pl.width + static_cast<std::size_t>(px);
    const std::size_t chroma_at = static_cast<std::size_t>(py / 2) * pl.chroma_width + static_cast<std::size_t>(px / 2);
    const std::span<std::uint8_t> ydst(pl.y.data() + luma_at, pl.y.size() - luma_at);
    const std::span<std::uint8_t> cbdst(pl.cb.data() + chroma_at, pl.cb.size() - chroma_at);
    const std::span<std::uint8_t> crdst(pl.cr.data() + chroma_at, pl.cr.size() - chroma_at);
    const unsigned bw = 4 * w, bh = 4 * h;

    // One unweighted reference needs no combining, so its samples go directly into the picture
    // without a pass through scratch memory.
    if (!lw.weighted && part[0] != part[1]) {
        const unsigned l = part[0] ? 0 : 1;
        slicedec::predict_block(*lists_[l][static_cast<std::size_t>(refs[l])].frame, mvs[l], px, py, bw, bh, ydst,
                                pl.width, cbdst, crdst, pl.chroma_width);
        return;
    }
    Scratch& s = *scratch_;
    for (unsigned l = 0; l < 2; ++l) {
        if (!part[l]) continue;
        slicedec::predict_block(*lists_[l][static_cast<std::size_t>(refs[l])].frame, mvs[l], px, py, bw, bh,
                                s.pred_luma[l], 16, s.pred_chroma[l][0], s.pred_chroma[l][1], 8);
    }
    auto pred = [&](unsigned l, std::span<const std::uint8_t> buf) {
        // An unused list is passed as an empty span, because its scratch buffer may still hold
        // samples of an earlier block.
        return part[l] ? buf : std::span<const std::uint8_t>{};
    };
    inter::weighted_store(ydst, pl.width, pred(0, s.pred_luma[0]), pred(1, s.pred_luma[1]), 16, bw, bh, lw);
    for (unsigned p = 0; p < 2; ++p)
        inter::weighted_store(p == 0 ? cbdst : crdst, pl.chroma_width, pred(0, s.pred_chroma[0][p]),
                              pred(1, s.pred_chroma[1][p]), 8, bw / 2, bh / 2, cw[p]);
}

// Adds the residual to the samples predict_inter has written, so it must run after it. Blocks
// whose mask bit is clear have no coefficients and keep the bare prediction.
void SliceDecoder::reconstruct_inter_residual() {
    MbState& m = mb();
    Scratch& s = *scratch_;
    Planes& p = pic_.planes;
    const std::size_t ls = p.width;
    const std::size_t lx = std::size_t{mb_x_} * 16, ly = std::size_t{mb_y_} * 16;
    auto luma_span = [&](std::size_t x, std::size_t y) {
        const std::size_t at = y * ls + x;
        return std::span<std::uint8_t>(p.y.data() + at, p.y.size() - at);
    };
    // The 8x8 transform changes the meaning of the store: mask bit q stands for a quadrant with 64
    // coefficients starting at 64 * q. Otherwise bit b stands for a 4x4 block in raster order with
    // 16 coefficients.
    if (m.transform_8x8) {
        for (unsigned q = 0; q < 4; ++q) {
            if (!(s.luma_mask & (1u << q))) continue;
            std::span<std::int32_t, 64> c(s.luma.data() + 64 * q, 64);
            transform::idct8_add(c, luma_span(lx + 8 * (q % 2), ly + 8 * (q / 2)), ls);
            // The store is shared by all macroblocks of the slice and expected to be zero between
            // them; coefficients left here would be added to a later block.
            std::fill(c.begin(), c.end(), 0);
        }
    } else {
        for (unsigned b = 0; b < 16; ++b) {
            if (!(s.luma_mask & (1u << b))) continue;
            std::span<std::int32_t, 16> c(s.luma.data() + 16 * b, 16);
            transform::idct4_add(c, luma_span(lx + 4 * (b % 4), ly + 4 * (b / 4)), ls);
            std::fill(c.begin(), c.end(), 0);
        }
    }
    add_chroma();
    // Reset together with the coefficients, so the next macroblock starts with no luma block
    // marked.
    s.luma_mask = 0;
}

}  // namespace quorvane::video::h264
