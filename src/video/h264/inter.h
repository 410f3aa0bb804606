#pragma once
// Sample arithmetic of inter prediction for 8-bit pictures: quarter-sample luma and
// eighth-sample chroma interpolation from a window the caller clamped into the reference, and the
// weighted store that combines one or two predictions into a picture plane. No state, no
// allocation; every row access is checked against the lengths given.
#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvane::video::h264::inter {

// Weighting of one partition and plane.
struct SampleWeights {
    bool weighted = false;
    std::int32_t logWD = 0;
    std::int32_t w0 = 0;
    std::int32_t w1 = 0;
    std::int32_t o0 = 0;
    std::int32_t o1 = 0;
};

// Window: (h + 5) rows of (w + 5) samples starting two rows above and two columns left of the
// block's integer position. w and h are 1..16.
void mc_luma_win(std::span<const std::uint8_t> win, std::size_t win_stride, unsigned xfrac, unsigned yfrac, unsigned w,
                 unsigned h, std::span<std::uint8_t> dst, std::size_t dst_stride);
// Window: (h + 1) rows of (w + 1) samples from the block's integer position.
void mc_chroma_win(std::span<const std::uint8_t> win, std::size_t win_stride, unsigned xfrac, unsigned yfrac,
                   unsigned w, unsigned h, std::span<std::uint8_t> dst, std::size_t dst_stride);
// Combines the present predictions (an empty span is an absent one) into `dst`.
void weighted_store(std::span<std::uint8_t> dst, std::size_t dst_stride, std::span<const std::uint8_t> p0,
                    std::span<const std::uint8_t> p1, std::size_t pred_stride, unsigned w, unsigned h,
                    const SampleWeights& wt);

// Sample-by-sample forms of the same arithmetic, written from the formulas; the routine harness
// holds the functions above to them.
namespace reference {
void mc_luma_win(std::span<const std::uint8_t> win, std::size_t win_stride, unsigned xfrac, unsigned yfrac, unsigned w,
                 unsigned h, std::span<std::uint8_t> dst, std::size_t dst_stride);
void mc_chroma_win(std::span<const std::uint8_t> win, std::size_t win_stride, unsigned xfrac, unsigned yfrac,
                   unsigned w, unsigned h, std::span<std::uint8_t> dst, std::size_t dst_stride);
void weighted_store(std::span<std::uint8_t> dst, std::size_t dst_stride, std::span<const std::uint8_t> p0,
                    std::span<const std::uint8_t> p1, std::size_t pred_stride, unsigned w, unsigned h,
                    const SampleWeights& wt);
}  // namespace reference

}  // namespace quorvane::video::h264::inter
