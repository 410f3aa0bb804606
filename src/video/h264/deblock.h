#pragma once
// The in-loop deblocking filter for progressive 8-bit 4:2:0 frames, one macroblock at a time.
#include <array>
#include <cstddef>
#include <cstdint>

#include "video/h264/picstate.h"

namespace quorvane::video::h264::deblock {

// Filters the left, top and internal edges of macroblock `addr` in place.
void deblock_mb(PicState& pic, std::uint32_t addr, std::uint32_t mb_width);

// Per quadrant: list 0 picture id in the low half, list 1 in the high half; 0xFFFFFFFF = list
// unused, 0xFFFFFFFE = index beyond the slice's list.
std::array<std::uint64_t, 4> ref_ids8(const MbState& mb, const SliceInfo& slice);

struct BlockMotion {
    std::uint32_t id0 = 0xFFFFFFFFu;
    std::uint32_t id1 = 0xFFFFFFFFu;
    std::uint32_t mv0 = 0;
    std::uint32_t mv1 = 0;
    unsigned lists = 0;
};
// Boundary strength (0 or 1) between two inter blocks.
unsigned motion_bs(const BlockMotion& p, const BlockMotion& q);

// Edge filters over the lines of one edge. `pix` is q0 of the first line; `across` steps from
// p0 to q0, `along` from one line to the next. `bs` holds one strength per 4 luma lines (per 2
// chroma lines). tc0 is looked up per strength from indexA.
void filter_luma_edge(std::uint8_t* pix, std::ptrdiff_t across, std::ptrdiff_t along, const std::uint8_t bs[4],
                      unsigned index_a, unsigned index_b);
void filter_chroma_edge(std::uint8_t* pix, std::ptrdiff_t across, std::ptrdiff_t along, const std::uint8_t bs[4],
                        unsigned index_a, unsigned index_b);

// Plain forms for the routine harness.
namespace reference {
void filter_luma_edge(std::uint8_t* pix, std::ptrdiff_t across, std::ptrdiff_t along, const std::uint8_t bs[4],
                      unsigned index_a, unsigned index_b);
void filter_chroma_edge(std::uint8_t* pix, std::ptrdiff_t across, std::ptrdiff_t along, const std::uint8_t bs[4],
                        unsigned index_a, unsigned index_b);
}  // namespace reference

}  // namespace quorvane::video::h264::deblock
