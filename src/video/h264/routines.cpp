#include "video/h264/routines.h"

#include "video/h264/deblock.h"
#include "video/h264/transform.h"

namespace quorvane::video::h264::routines {

namespace {

constexpr std::size_t S = Args::kStride;

std::span<std::uint8_t> at(Args& a, std::size_t x, std::size_t y) {
    return std::span<std::uint8_t>(a.pixels).subspan(y * S + x);
}

void idct4_fast(Args& a) { transform::idct4_add(std::span<const std::int32_t, 16>(a.coeffs.data(), 16), at(a, 8, 8), S); }
void idct4_ref(Args& a) { transform::reference::idct4_add(std::span<const std::int32_t, 16>(a.coeffs.data(), 16), at(a, 8, 8), S); }
void idct8_fast(Args& a) { transform::idct8_add(a.coeffs, at(a, 8, 8), S); }
void idct8_ref(Args& a) { transform::reference::idct8_add(a.coeffs, at(a, 8, 8), S); }
void pred16_fast(Args& a) { intra::pred16x16(a.pixels.data(), S, 8, 8, a.mode, a.avail); }
void pred16_ref(Args& a) { intra::reference::pred16x16(a.pixels.data(), S, 8, 8, a.mode, a.avail); }
void chroma_fast(Args& a) { intra::pred_chroma(a.pixels.data(), S, 8, 8, a.mode, a.avail); }
void chroma_ref(Args& a) { intra::reference::pred_chroma(a.pixels.data(), S, 8, 8, a.mode, a.avail); }
// Edges at x = 16 (vertical, lines 8..23) and y = 16 (horizontal, columns 8..23).
void luma_v_fast(Args& a) { deblock::filter_luma_edge(at(a, 16, 8).data(), 1, S, a.bs.data(), a.index_a, a.index_b); }
void luma_v_ref(Args& a) { deblock::reference::filter_luma_edge(at(a, 16, 8).data(), 1, S, a.bs.data(), a.index_a, a.index_b); }
void luma_h_fast(Args& a) { deblock::filter_luma_edge(at(a, 8, 16).data(), S, 1, a.bs.data(), a.index_a, a.index_b); }
void luma_h_ref(Args& a) { deblock::reference::filter_luma_edge(at(a, 8, 16).data(), S, 1, a.bs.data(), a.index_a, a.index_b); }
void chroma_v_fast(Args& a) { deblock::filter_chroma_edge(at(a, 16, 8).data(), 1, S, a.bs.data(), a.index_a, a.index_b); }
void chroma_v_ref(Args& a) { deblock::reference::filter_chroma_edge(at(a, 16, 8).data(), 1, S, a.bs.data(), a.index_a, a.index_b); }
void chroma_h_fast(Args& a) { deblock::filter_chroma_edge(at(a, 8, 16).data(), S, 1, a.bs.data(), a.index_a, a.index_b); }
void chroma_h_ref(Args& a) { deblock::reference::filter_chroma_edge(at(a, 8, 16).data(), S, 1, a.bs.data(), a.index_a, a.index_b); }

constexpr Routine kTable[] = {
    {"idct4_add", idct4_fast, idct4_ref, Inputs::Transform, 1},
    {"idct8_add", idct8_fast, idct8_ref, Inputs::Transform, 1},
    {"pred16x16", pred16_fast, pred16_ref, Inputs::Intra, 4},
    {"pred_chroma", chroma_fast, chroma_ref, Inputs::Intra, 4},
    {"luma_edge_vertical", luma_v_fast, luma_v_ref, Inputs::Edge, 1},
    {"luma_edge_horizontal", luma_h_fast, luma_h_ref, Inputs::Edge, 1},
    {"chroma_edge_vertical", chroma_v_fast, chroma_v_ref, Inputs::Edge, 1},
    {"chroma_edge_horizontal", chroma_h_fast, chroma_h_ref, Inputs::Edge, 1},
};

}  // namespace

std::span<const Routine> table() { return kTable; }

}  // namespace quorvane::video::h264::routines
