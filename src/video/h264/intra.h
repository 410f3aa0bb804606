#pragma once
// Intra prediction of 8-bit 4:2:0 macroblocks: 4x4 and 8x8 luma blocks from gathered edges (with
// the reference filtering of 8x8), 16x16 luma and 8x8 chroma. Prediction is written straight into
// the picture plane; the caller adds the residual afterwards.
#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvane::video::h264::intra {

struct IntraAvail {
    bool left = false;
    bool top = false;
    bool top_left = false;
    bool top_right = false;
};

// Neighbouring samples of an N x N block; everything not gathered reads as 128.
struct EdgeSamples {
    std::array<std::int32_t, 16> top;   // N above, then N above-right
    std::array<std::int32_t, 8> left;   // N to the left, top to bottom
    std::int32_t top_left = 128;
    EdgeSamples() { top.fill(128); left.fill(128); }
};

// Gathers the edge of the n x n block whose top-left sample is (x, y); a missing top-right is
// replaced by the last top sample.
EdgeSamples load_edge(const std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, unsigned n,
                      IntraAvail avail);
// The Intra 8x8 reference filter.
EdgeSamples filter_edge8(const EdgeSamples& e, IntraAvail avail);

// Intra 4x4 / 8x8 mode 0..8 into `dst` (the block's top-left sample).
void pred_nxn(unsigned mode, const EdgeSamples& edge, unsigned n, IntraAvail avail, std::uint8_t* dst,
              std::size_t stride);
// Intra 8x8 at (x, y): gather, filter, predict.
void pred8x8(std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, unsigned mode, IntraAvail avail);
// Intra 16x16 mode 0..3 for the macroblock at luma (x, y).
void pred16x16(std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, unsigned mode, IntraAvail avail);
// Chroma mode 0..3 (DC, horizontal, vertical, plane) of the 8x8 chroma block at (x, y).
void pred_chroma(std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, unsigned mode,
                 IntraAvail avail);

// Plain forms for the routine harness.
namespace reference {
void pred16x16(std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, unsigned mode, IntraAvail avail);
void pred_chroma(std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, unsigned mode,
                 IntraAvail avail);
}  // namespace reference

}  // namespace quorvane::video::h264::intra
