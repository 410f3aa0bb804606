/*
 * Adapts the decoder's fast routines and their references to one signature, so that a caller can
 * run either on an Args. The wrappers pass fixed positions, strides and sizes together with the
 * parameters stored in Args, and work on Args::pixels in place; comparing a pair therefore takes
 * two Args with equal content. The interpolation and store wrappers unpack several choices from
 * the single number Args::mode. kTable pairs the wrappers and states how many mode values a
 * routine has, which must agree with that unpacking.
 */
#include "video/h264/routines.h"

#include <iterator>

#include "video/h264/deblock.h"
#include "video/h264/inter.h"
#include "video/h264/transform.h"

namespace quorvane::video::h264::routines {

namespace {

constexpr std::size_t S = Args::kStride;

// The span runs from sample (x, y) to the end of the whole area, not to the end of a block: (8,
// 16) starts at 16 * 32 + 8 = 520.
std::span<std::uint8_t> at(Args& a, std::size_t x, std::size_t y) {
    return std::span<std::uint8_t>(a.pixels).subspan(y * S + x);
}

// The 4x4 transform takes the first 16 of the 64 coefficients; the 8x8 one takes the whole array.
void idct4_fast(Args& a) { transform::idct4_add(std::span<const std::int32_t, 16>(a.coeffs.data(), 16), at(a, 8, 8), S); }
void idct4_ref(Args& a) { transform::reference::idct4_add(std::span<const std::int32_t, 16>(a.coeffs.data(), 16), at(a, 8, 8), S); }
void idct8_fast(Args& a) { transform::idct8_add(a.coeffs, at(a, 8, 8), S); }
void idct8_ref(Args& a) { transform::reference::idct8_add(a.coeffs, at(a, 8, 8), S); }
// Intra prediction reads neighbours above and to the left of the block, so it gets the whole area
// and the position (8, 8) instead of a span that begins at the block.
void pred16_fast(Args& a) { intra::pred16x16(a.pixels.data(), S, 8, 8, a.mode, a.avail); }
void pred16_ref(Args& a) { intra::reference::pred16x16(a.pixels.data(), S, 8, 8, a.mode, a.avail); }
void chroma_fast(Args& a) { intra::pred_chroma(a.pixels.data(), S, 8, 8, a.mode, a.avail); }
void chroma_ref(Args& a) { intra::reference::pred_chroma(a.pixels.data(), S, 8, 8, a.mode, a.avail); }
// Edges at x = 16 (vertical, lines 8..23) and y = 16 (horizontal, columns 8..23).
void luma_v_fast(Args& a) { deblock::filter_luma_edge(at(a, 16, 8).data(), 1, S, a.bs.data(), a.index_a, a.index_b); }
void luma_v_ref(Args& a) { deblock::reference::filter_luma_edge(at(a, 16, 8).data(), 1, S, a.bs.data(), a.index_a, a.index_b); }
// The two steps trade places against the vertical edge: S now leads across the edge and 1 along
// it.
void luma_h_fast(Args& a) { deblock::filter_luma_edge(at(a, 8, 16).data(), S, 1, a.bs.data(), a.index_a, a.index_b); }
void luma_h_ref(Args& a) { deblock::reference::filter_luma_edge(at(a, 8, 16).data(), S, 1, a.bs.data(), a.index_a, a.index_b); }
void chroma_v_fast(Args& a) { deblock::filter_chroma_edge(at(a, 16, 8).data(), 1, S, a.bs.data(), a.index_a, a.index_b); }
void chroma_v_ref(Args& a) { deblock::reference::filter_chroma_edge(at(a, 16, 8).data(), 1, S, a.bs.data(), a.index_a, a.index_b); }
void chroma_h_fast(Args& a) { deblock::filter_chroma_edge(at(a, 8, 16).data(), S, 1, a.bs.data(), a.index_a, a.index_b); }
void chroma_h_ref(Args& a) { deblock::reference::filter_chroma_edge(at(a, 8, 16).data(), S, 1, a.bs.data(), a.index_a, a.index_b); }

// Block sizes of the interpolation rows: the partition sizes and odd tails.
struct Size {
    unsigned w, h;
};
constexpr Size kLumaSizes[] = {{4, 4}, {8, 8}, {16, 16}, {16, 8}, {4, 8}, {3, 5}, {13, 7}, {15, 16}};
constexpr Size kChromaSizes[] = {{2, 2}, {4, 4}, {8, 8}, {5, 3}, {8, 4}, {4, 8}, {4, 2}, {2, 4}};
constexpr Size kStoreSizes[] = {{16, 16}, {8, 8}, {4, 4}, {5, 3}};
// 4 x 4 quarter-sample positions for each of the 8 sizes, 128 modes.
constexpr unsigned kLumaModes = 16 * std::size(kLumaSizes);
// 8 x 8 eighth-sample positions for each of the 8 sizes, 512 modes.
constexpr unsigned kChromaModes = 64 * std::size(kChromaSizes);
constexpr unsigned kStoreRows = 7;  // none, L0, L1, both; then L0, L1, both weighted
constexpr unsigned kStoreModes = kStoreRows * std::size(kStoreSizes);

template <auto Fn>
void luma_mc(Args& a) {
    // Mode 37 gives size 37 / 16 = 2, a 16x16 block, and the fractions 37 % 4 = 1 and (37 / 4) % 4
    // = 1.
    const Size z = kLumaSizes[(a.mode / 16) % std::size(kLumaSizes)];
    Fn(a.window, S, a.mode % 4, (a.mode / 4) % 4, z.w, z.h, at(a, 8, 8), S);
}
template <auto Fn>
void chroma_mc(Args& a) {
    // Mode 200 gives size 200 / 64 = 3, a 5x3 block, and the fractions 200 % 8 = 0 and (200 / 8) %
    // 8 = 1.
    const Size z = kChromaSizes[(a.mode / 64) % std::size(kChromaSizes)];
    Fn(a.window, S, a.mode % 8, (a.mode / 8) % 8, z.w, z.h, at(a, 8, 8), S);
}
template <auto Fn>
void store(Args& a) {
    // Mode 12 gives row 5, the weighted L1 store, and size 12 / 7 = 1, an 8x8 block.
    const unsigned row = a.mode % kStoreRows;
    const Size z = kStoreSizes[(a.mode / kStoreRows) % std::size(kStoreSizes)];
    const bool l0 = row == 1 || row == 3 || row == 4 || row == 6;
    const bool l1 = row == 2 || row == 3 || row == 5 || row == 6;
    // A copy, because the row and not the caller's weights decides whether weighting is on.
    inter::SampleWeights w = a.weights;
    w.weighted = row >= 4;
    // An empty span stands for a list that is not used; in row 0 both are empty.
    Fn(at(a, 8, 8), S, l0 ? std::span<const std::uint8_t>(a.pred0) : std::span<const std::uint8_t>{},
       l1 ? std::span<const std::uint8_t>(a.pred1) : std::span<const std::uint8_t>{}, 16, z.w, z.h, w);
}

// Both columns of a templated row use the same wrapper, so a mode means the same block for the
// fast routine and its reference.
constexpr Routine kTable[] = {
    {"idct4_add", idct4_fast, idct4_ref, Inputs::Transform, 1},
    {"idct8_add", idct8_fast, idct8_ref, Inputs::Transform, 1},
    {"pred16x16", pred16_fast, pred16_ref, Inputs::Intra, 4},
    {"pred_chroma", chroma_fast, chroma_ref, Inputs::Intra, 4},
    {"luma_edge_vertical", luma_v_fast, luma_v_ref, Inputs::Edge, 1},
    {"luma_edge_horizontal", luma_h_fast, luma_h_ref, Inputs::Edge, 1},
    {"chroma_edge_vertical", chroma_v_fast, chroma_v_ref, Inputs::Edge, 1},
    {"chroma_edge_horizontal", chroma_h_fast, chroma_h_ref, Inputs::Edge, 1},
    {"mc_luma_win", luma_mc<inter::mc_luma_win>, luma_mc<inter::reference::mc_luma_win>, Inputs::Window, kLumaModes},
    {"mc_chroma_win", chroma_mc<inter::mc_chroma_win>, chroma_mc<inter::reference::mc_chroma_win>, Inputs::Window,
     kChromaModes},
    {"weighted_store", store<inter::weighted_store>, store<inter::reference::weighted_store>, Inputs::Weighted,
     kStoreModes},
};

}  // namespace

std::span<const Routine> table() { return kTable; }

}  // namespace quorvane::video::h264::routines
