/*
 * Predicts intra blocks by extending or averaging already reconstructed neighbours in the picture
 * plane. For the small blocks load_edge() copies the border, filter_edge8() smooths it for 8x8,
 * and pred_nxn() turns it into samples; pred8x8() chains the three. The 16x16 and chroma
 * predictors use gather() or read the plane directly. Prediction overwrites the plane that later
 * blocks read as neighbours, so a block must have its residual added before a block bordering on
 * it is predicted. The reference namespace computes the same 16x16 and chroma samples one at a
 * time from the shared helpers.
 */
#include "video/h264/intra.h"

#include <algorithm>
#include <cstring>

namespace quorvane::video::h264::intra {

namespace {

// Plane prediction extrapolates a linear ramp that can leave 0..255, and a bare cast would wrap
// there instead of saturating.
inline std::uint8_t clip255(std::int32_t v) noexcept { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// Edge access with index -1 meaning the corner: t(-1) and l(-1) are both the top-left sample.
struct Edge {
    // Held by reference, so the wrapped EdgeSamples must outlive this view.
    const EdgeSamples& e;
    // The upper bound is not checked: the modes below stay within 2N - 1 above and N - 1 on the
    // left.
    std::int32_t t(int i) const noexcept { return i < 0 ? e.top_left : e.top[static_cast<std::size_t>(i)]; }
    std::int32_t l(int i) const noexcept { return i < 0 ? e.top_left : e.left[static_cast<std::size_t>(i)]; }
};

// Samples of a 16x16 or chroma edge: unavailable sides read 0, a missing corner 128.
struct PlaneEdge {
    std::int32_t top[16] = {};
    std::int32_t left[16] = {};
    std::int32_t corner = 128;
};

// n is 16 for luma and 8 for chroma; entries past n stay 0. The flags must be false at the picture
// border, because x - 1 and y - 1 are unsigned and would address samples that are not neighbours.
PlaneEdge gather(const std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, unsigned n,
                 IntraAvail a) {
    PlaneEdge pe;
    if (a.top)
        for (unsigned i = 0; i < n; ++i) pe.top[i] = plane[(y - 1) * stride + x + i];
    if (a.left)
        for (unsigned i = 0; i < n; ++i) pe.left[i] = plane[(y + i) * stride + x - 1];
    if (a.top_left) pe.corner = plane[(y - 1) * stride + x - 1];
    return pe;
}

// A linear ramp in units of 1/32 sample: a is the base level, b the step per column and c the step
// per row. Users add 16 and shift right by 5 to round back to samples.
struct PlaneParams {
    std::int32_t a, b, c;
};

// Derives each slope from sample pairs mirrored around the middle of a side, with the outer pairs
// weighted most. For a corner of 0 and a top row of 1, 2, ... 16, h is 408 and b is (2040 + 32) >>
// 6 = 32, which is exactly one sample per column.
PlaneParams plane_params16(const PlaneEdge& pe) {
    std::int32_t h = 0, v = 0;
    for (int i = 0; i < 8; ++i) {
        // The outermost pair, i = 7, needs index -1, which is the corner shared by both sides.
        const std::int32_t tl = 6 - i >= 0 ? pe.top[6 - i] : pe.corner;
        const std::int32_t ll = 6 - i >= 0 ? pe.left[6 - i] : pe.corner;
        h += (i + 1) * (pe.top[8 + i] - tl);
        v += (i + 1) * (pe.left[8 + i] - ll);
    }
    return {16 * (pe.left[15] + pe.top[15]), (5 * h + 32) >> 6, (5 * v + 32) >> 6};
}

// The 8-sample counterpart of plane_params16(), with the factor matched to four pairs: a top row
// rising by 1 per sample from a corner of 0 gives h = 60 and b = (2040 + 32) >> 6 = 32 again.
PlaneParams plane_params_chroma(const PlaneEdge& pe) {
    std::int32_t h = 0, v = 0;
    for (int i = 0; i < 4; ++i) {
        const std::int32_t tl = 2 - i >= 0 ? pe.top[2 - i] : pe.corner;
        const std::int32_t ll = 2 - i >= 0 ? pe.left[2 - i] : pe.corner;
        h += (i + 1) * (pe.top[4 + i] - tl);
        v += (i + 1) * (pe.left[4 + i] - ll);
    }
    return {16 * (pe.left[7] + pe.top[7]), (34 * h + 32) >> 6, (34 * v + 32) >> 6};
}

// Averages 32 samples when both sides exist and 16 when one does, adding half the divisor to
// round. The sum of a missing side is 0 and must not enter the average, hence a separate divisor
// for each case.
std::int32_t dc16(const PlaneEdge& pe, IntraAvail a) {
    std::int32_t st = 0, sl = 0;
    for (int i = 0; i < 16; ++i) {
        st += pe.top[i];
        sl += pe.left[i];
    }
    if (a.top && a.left) return (st + sl + 16) >> 5;
    if (a.top) return (st + 8) >> 4;
    if (a.left) return (sl + 8) >> 4;
    return 128;
}

// DC of chroma 4x4 block (bx, by) by the 4:2:0 rules.
std::int32_t dc_chroma(const PlaneEdge& pe, IntraAvail a, unsigned bx, unsigned by) {
    std::int32_t st = 0, sl = 0;
    for (unsigned i = 0; i < 4; ++i) {
        st += pe.top[4 * bx + i];
        sl += pe.left[4 * by + i];
    }
    // Blocks on the diagonal average both sides, while the other two prefer the side they touch.
    // With 100 along the top and 200 along the left, the blocks become 150 and 100 in the upper
    // row, 200 and 150 in the lower.
    const bool corner_block = (bx == 0 && by == 0) || (bx == 1 && by == 1);
    if (corner_block) {
        if (a.top && a.left) return (st + sl + 4) >> 3;
        if (a.top) return (st + 2) >> 2;
        if (a.left) return (sl + 2) >> 2;
        return 128;
    }
    if (bx == 1) {  // top-right block prefers the top
        if (a.top) return (st + 2) >> 2;
        if (a.left) return (sl + 2) >> 2;
        return 128;
    }
    if (a.left) return (sl + 2) >> 2;  // bottom-left block prefers the left
    if (a.top) return (st + 2) >> 2;
    return 128;
}

}  // namespace

// n is 4 or 8, as top has room for 2n samples and left for n. A neighbour that is not decoded yet
// must be flagged unavailable, since the plane is read without further checks.
EdgeSamples load_edge(const std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, unsigned n,
                      IntraAvail a) {
    EdgeSamples e;
    if (a.top) {
        const std::uint8_t* row = plane + (y - 1) * stride + x;
        for (unsigned i = 0; i < n; ++i) e.top[i] = row[i];
        if (a.top_right) {
            for (unsigned i = 0; i < n; ++i) e.top[n + i] = row[n + i];
        } else {
            // The down-left and vertical-left modes read beyond the block's own width, so this
            // half must hold usable values.
            for (unsigned i = 0; i < n; ++i) e.top[n + i] = e.top[n - 1];
        }
    }
    if (a.left)
        for (unsigned i = 0; i < n; ++i) e.left[i] = plane[(y + i) * stride + x - 1];
    if (a.top_left) e.top_left = plane[(y - 1) * stride + x - 1];
    return e;
}

// Smooths with weights 1-2-1, reading from e and writing to f so that no filtered sample feeds the
// next one. An end without a neighbour uses 3-1 instead: for top samples 100 and 140, f.top[0] is
// 100 with a corner of 60 and 110 without a corner.
EdgeSamples filter_edge8(const EdgeSamples& e, IntraAvail a) {
    EdgeSamples f = e;
    if (a.top) {
        f.top[0] = a.top_left ? (e.top_left + 2 * e.top[0] + e.top[1] + 2) >> 2 : (3 * e.top[0] + e.top[1] + 2) >> 2;
        // Covers the above-right half too, so load_edge() must have filled or replicated it
        // beforehand.
        for (int i = 1; i < 15; ++i) f.top[i] = (e.top[i - 1] + 2 * e.top[i] + e.top[i + 1] + 2) >> 2;
        f.top[15] = (e.top[14] + 3 * e.top[15] + 2) >> 2;
    }
    // With one side missing, the corner itself takes over that side's weight; with both missing it
    // stays as loaded.
    if (a.top_left) {
        if (a.top && a.left) f.top_left = (e.top[0] + 2 * e.top_left + e.left[0] + 2) >> 2;
        else if (a.top) f.top_left = (3 * e.top_left + e.top[0] + 2) >> 2;
        else if (a.left) f.top_left = (3 * e.top_left + e.left[0] + 2) >> 2;
    }
    if (a.left) {
        f.left[0] = a.top_left ? (e.top_left + 2 * e.left[0] + e.left[1] + 2) >> 2 : (3 * e.left[0] + e.left[1] + 2) >> 2;
        for (int i = 1; i < 7; ++i) f.left[i] = (e.left[i - 1] + 2 * e.left[i] + e.left[i + 1] + 2) >> 2;
        f.left[7] = (e.left[6] + 3 * e.left[7] + 2) >> 2;
    }
    return f;
}

// Works from the edge alone, so the order in which samples are written does not matter. The
// directional modes follow a line from each sample back to the border and interpolate there with
// two or three taps. Unavailable neighbours are not rejected; their fill values are used. A mode
// above 8 is handled as 8.
void pred_nxn(unsigned mode, const EdgeSamples& edge, unsigned n, IntraAvail a, std::uint8_t* dst,
              std::size_t stride) {
    const Edge p{edge};
    const int N = static_cast<int>(n);
    // No clipping is needed: each mode forms a weighted average of values in 0..255, which stays
    // in that range.
    auto put = [&](int x, int y, std::int32_t v) { dst[static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(v); };
    switch (mode) {
        case 0:
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) put(x, y, p.t(x));
            break;
        case 1:
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) put(x, y, p.l(y));
            break;
        case 2: {
            std::int32_t st = 0, sl = 0;
            for (int i = 0; i < N; ++i) {
                st += p.t(i);
                sl += p.l(i);
            }
            // Shift for N samples, with one more bit when both sides are summed. For N = 4 with
            // both sides, eight samples are added, then 4 for rounding, and the sum is shifted by
            // 3.
            const int log2n = N == 4 ? 2 : 3;
            std::int32_t dc = 128;
            if (a.top && a.left) dc = (st + sl + N) >> (log2n + 1);
            else if (a.top) dc = (st + N / 2) >> log2n;
            else if (a.left) dc = (sl + N / 2) >> log2n;
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) put(x, y, dc);
            break;
        }
        case 3:  // diagonal down-left
            // The bottom-right sample would need t(2N), one past the edge, so the last entry is
            // counted again and gets weight 3.
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x)
                    put(x, y, (x == N - 1 && y == N - 1)
                                  ? (p.t(2 * N - 2) + 3 * p.t(2 * N - 1) + 2) >> 2
                                  : (p.t(x + y) + 2 * p.t(x + y + 1) + p.t(x + y + 2) + 2) >> 2);
            break;
        case 4:  // diagonal down-right
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) {
                    std::int32_t v;
                    // Samples on one diagonal share a value, chosen by x - y: x = 3, y = 1 blends
                    // t(0), t(1) and t(2). The main diagonal is centred on the corner.
                    if (x > y) v = (p.t(x - y - 2) + 2 * p.t(x - y - 1) + p.t(x - y) + 2) >> 2;
                    else if (x < y) v = (p.l(y - x - 2) + 2 * p.l(y - x - 1) + p.l(y - x) + 2) >> 2;
                    else v = (p.t(0) + 2 * p.t(-1) + p.l(0) + 2) >> 2;
                    put(x, y, v);
                }
            break;
        case 5:  // vertical-right
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) {
                    // z tells where the line meets the border: even values fall halfway between
                    // two top samples, odd positive ones on a top sample, -1 on the corner, and
                    // lower ones on the left column. For x = 2, y = 1, z is 3 and t(0), t(1), t(2)
                    // are blended.
                    const int z = 2 * x - y;
                    std::int32_t v;
                    if (z >= 0 && (z & 1) == 0) v = (p.t(x - (y >> 1) - 1) + p.t(x - (y >> 1)) + 1) >> 1;
                    else if (z >= 0) v = (p.t(x - (y >> 1) - 2) + 2 * p.t(x - (y >> 1) - 1) + p.t(x - (y >> 1)) + 2) >> 2;
                    else if (z == -1) v = (p.l(0) + 2 * p.l(-1) + p.t(0) + 2) >> 2;
                    else v = (p.l(y - 2 * x - 1) + 2 * p.l(y - 2 * x - 2) + p.l(y - 2 * x - 3) + 2) >> 2;
                    put(x, y, v);
                }
            break;
        case 6:  // horizontal-down
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) {
                    // Mode 5 with rows and columns, and the two borders, exchanged: x = 0, y = 1
                    // gives z = 2 and averages l(0) with l(1).
                    const int z = 2 * y - x;
                    std::int32_t v;
                    if (z >= 0 && (z & 1) == 0) v = (p.l(y - (x >> 1) - 1) + p.l(y - (x >> 1)) + 1) >> 1;
                    else if (z >= 0) v = (p.l(y - (x >> 1) - 2) + 2 * p.l(y - (x >> 1) - 1) + p.l(y - (x >> 1)) + 2) >> 2;
                    else if (z == -1) v = (p.l(0) + 2 * p.l(-1) + p.t(0) + 2) >> 2;
                    else v = (p.t(x - 2 * y - 1) + 2 * p.t(x - 2 * y - 2) + p.t(x - 2 * y - 3) + 2) >> 2;
                    put(x, y, v);
                }
            break;
        case 7:  // vertical-left
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) {
                    // Every second row moves one sample to the right along the top. The furthest
                    // read is t(6) for N = 4 and t(12) for N = 8, both in the above-right half.
                    const int i = x + (y >> 1);
                    put(x, y, (y & 1) == 0 ? (p.t(i) + p.t(i + 1) + 1) >> 1
                                           : (p.t(i) + 2 * p.t(i + 1) + p.t(i + 2) + 2) >> 2);
                }
            break;
        default:  // 8, horizontal-up
            for (int y = 0; y < N; ++y)
                for (int x = 0; x < N; ++x) {
                    // The line runs down the left column and can pass its end. For N = 4, z = 5
                    // blends l(2) and l(3) with weights 1 and 3, and a larger z repeats l(3).
                    const int z = x + 2 * y;
                    const int i = y + (x >> 1);
                    std::int32_t v;
                    if (z > 2 * N - 3) v = p.l(N - 1);
                    else if (z == 2 * N - 3) v = (p.l(N - 2) + 3 * p.l(N - 1) + 2) >> 2;
                    else if ((z & 1) == 0) v = (p.l(i) + p.l(i + 1) + 1) >> 1;
                    else v = (p.l(i) + 2 * p.l(i + 1) + p.l(i + 2) + 2) >> 2;
                    put(x, y, v);
                }
            break;
    }
}

void pred8x8(std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, unsigned mode, IntraAvail a) {
    // The filtered edge is a separate copy, so writing the block cannot disturb it.
    const EdgeSamples e = filter_edge8(load_edge(plane, stride, x, y, 8, a), a);
    pred_nxn(mode, e, 8, a, plane + y * stride + x, stride);
}

void pred16x16(std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, unsigned mode, IntraAvail a) {
    std::uint8_t* dst = plane + y * stride + x;
    switch (mode) {
        case 0: {
            std::uint8_t row[16];
            // A missing row reads as 0, matching what gather() leaves, so the result equals that
            // of reference::pred16x16().
            for (unsigned i = 0; i < 16; ++i) row[i] = a.top ? plane[(y - 1) * stride + x + i] : 0;
            for (unsigned r = 0; r < 16; ++r) std::memcpy(dst + r * stride, row, 16);
            break;
        }
        case 1:
            for (unsigned r = 0; r < 16; ++r)
                std::memset(dst + r * stride, a.left ? plane[(y + r) * stride + x - 1] : 0, 16);
            break;
        case 2: {
            const PlaneEdge pe = gather(plane, stride, x, y, 16, a);
            const auto dc = static_cast<std::uint8_t>(dc16(pe, a));
            for (unsigned r = 0; r < 16; ++r) std::memset(dst + r * stride, dc, 16);
            break;
        }
        default: {
            const PlaneEdge pe = gather(plane, stride, x, y, 16, a);
            const PlaneParams pp = plane_params16(pe);
            for (int r = 0; r < 16; ++r) {
                // The ramp at column 0, seven steps before its centre, plus 16 for rounding.
                // Adding b for each column replaces a multiplication, and acc itself stays
                // unclipped because later columns continue from it.
                std::int32_t acc = pp.a + pp.b * -7 + pp.c * (r - 7) + 16;
                std::uint8_t* line = dst + static_cast<std::size_t>(r) * stride;
                for (int c = 0; c < 16; ++c, acc += pp.b) line[c] = clip255(acc >> 5);
            }
            break;
        }
    }
}

void pred_chroma(std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, unsigned mode,
                 IntraAvail a) {
    std::uint8_t* dst = plane + y * stride + x;
    // The numbering differs from the 16x16 modes: here 0 is DC and 2 is vertical.
    switch (mode) {
        case 0: {
            const PlaneEdge pe = gather(plane, stride, x, y, 8, a);
            // The four 4x4 quadrants get their own DC values, all from the edge gathered before
            // the first write.
            for (unsigned by = 0; by < 2; ++by)
                for (unsigned bx = 0; bx < 2; ++bx) {
                    const auto dc = static_cast<std::uint8_t>(dc_chroma(pe, a, bx, by));
                    for (unsigned r = 0; r < 4; ++r) std::memset(dst + (4 * by + r) * stride + 4 * bx, dc, 4);
                }
            break;
        }
        case 1:
            for (unsigned r = 0; r < 8; ++r)
                std::memset(dst + r * stride, a.left ? plane[(y + r) * stride + x - 1] : 0, 8);
            break;
        case 2: {
            std::uint8_t row[8];
            for (unsigned i = 0; i < 8; ++i) row[i] = a.top ? plane[(y - 1) * stride + x + i] : 0;
            for (unsigned r = 0; r < 8; ++r) std::memcpy(dst + r * stride, row, 8);
            break;
        }
        default: {
            const PlaneEdge pe = gather(plane, stride, x, y, 8, a);
            const PlaneParams pp = plane_params_chroma(pe);
            for (int r = 0; r < 8; ++r) {
                // Same stepping as in pred16x16(), but the centre of an 8-sample block is column
                // 3, row 3.
                std::int32_t acc = pp.a + pp.b * -3 + pp.c * (r - 3) + 16;
                std::uint8_t* line = dst + static_cast<std::size_t>(r) * stride;
                for (int c = 0; c < 8; ++c, acc += pp.b) line[c] = clip255(acc >> 5);
            }
            break;
        }
    }
}

namespace reference {

// Evaluates the closed formula for each sample, with no running sum. DC and ramp are computed for
// any mode, which is harmless since missing sides are zero-filled. Results must stay identical to
// the routine of the same name outside this namespace.
void pred16x16(std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, unsigned mode, IntraAvail a) {
    const PlaneEdge pe = gather(plane, stride, x, y, 16, a);
    const std::int32_t dc = dc16(pe, a);
    const PlaneParams pp = plane_params16(pe);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            std::int32_t v;
            switch (mode) {
                case 0: v = pe.top[c]; break;
                case 1: v = pe.left[r]; break;
                case 2: v = dc; break;
                default: v = std::clamp((pp.a + pp.b * (c - 7) + pp.c * (r - 7) + 16) >> 5, 0, 255); break;
            }
            plane[(y + static_cast<std::size_t>(r)) * stride + x + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(v);
        }
}

void pred_chroma(std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, unsigned mode,
                 IntraAvail a) {
    const PlaneEdge pe = gather(plane, stride, x, y, 8, a);
    const PlaneParams pp = plane_params_chroma(pe);
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) {
            std::int32_t v;
            switch (mode) {
                // Dividing by 4 selects the quadrant, so the same DC is recomputed for its 16
                // samples.
                case 0: v = dc_chroma(pe, a, static_cast<unsigned>(c / 4), static_cast<unsigned>(r / 4)); break;
                case 1: v = pe.left[r]; break;
                case 2: v = pe.top[c]; break;
                default: v = std::clamp((pp.a + pp.b * (c - 3) + pp.c * (r - 3) + 16) >> 5, 0, 255); break;
            }
            plane[(y + static_cast<std::size_t>(r)) * stride + x + static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(v);
        }
}

}  // namespace reference

}  // namespace quorvane::video::h264::intra
