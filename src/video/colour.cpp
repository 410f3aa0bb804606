/*
 * Turns planar YCbCr pictures into RGBA and resizes RGBA pictures, using integer arithmetic per
 * pixel. A Matrix holds the colour weights as 16.16 fixed-point factors, built once from
 * floating-point constants and then applied by planar_to_rgba to each pixel. Both picture
 * functions size their output up front and check source indexes, so short input gives substitute
 * values, not a read past the end.
 */
#include "video/colour.h"

#include <algorithm>
#include <cmath>

namespace quorvane::video {

namespace {

constexpr double kScale = 65536.0;

std::int32_t fixed(double v) { return static_cast<std::int32_t>(std::lround(v * kScale)); }

Matrix from_weights(double kr, double kb, bool full_range) {
    const double kg = 1.0 - kr - kb;
    // The factors follow from the red and blue luma weights, green taking the remainder. For
    // BT.601, 2 * (1 - 0.299) = 1.402 is stored as 91881.
    return Matrix{fixed(2 * (1 - kr)), fixed(kb * 2 * (1 - kb) / kg), fixed(kr * 2 * (1 - kr) / kg), fixed(2 * (1 - kb)),
                  full_range};
}

constexpr std::int32_t kLumaVideo = 76309;    // 255 / 219
constexpr std::int32_t kChromaVideo = 74606;  // 255 / 224

// Takes a 16.16 value to a byte, clamping both ends because valid YCbCr triples can lie outside
// the RGB cube.
std::uint8_t channel(std::int32_t v) {
    if (v < 0) return 0;
    return static_cast<std::uint8_t>(std::min(v >> 16, 255));
}

}  // namespace

Matrix Matrix::bt601(bool full_range) { return from_weights(0.299, 0.114, full_range); }
Matrix Matrix::bt709(bool full_range) { return from_weights(0.2126, 0.0722, full_range); }

Matrix Matrix::for_code(unsigned code, std::uint32_t height, bool full_range) {
    // Codes 5 and 6 are the two BT.601 variants and 1 is BT.709; any other code is settled by
    // height, with 600 rows and up taken as BT.709.
    if (code == 5 || code == 6) return bt601(full_range);
    if (code == 1) return bt709(full_range);
    return height >= 600 ? bt709(full_range) : bt601(full_range);
}

std::vector<std::uint8_t> planar_to_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> luma,
                                         std::size_t luma_stride, std::span<const std::uint8_t> cb,
                                         std::span<const std::uint8_t> cr, std::size_t chroma_stride, unsigned x_sub,
                                         unsigned y_sub, const Matrix& m) {
    std::vector<std::uint8_t> out(std::size_t{width} * height * 4, 0);
    if (width == 0) return out;
    // A subsampling factor of 0 counts as 1, which also keeps the divisions below from dividing by
    // zero.
    const unsigned xs = x_sub == 0 ? 1 : x_sub;
    const unsigned ys = y_sub == 0 ? 1 : y_sub;
    std::uint8_t* p = out.data();
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t lrow = std::size_t{y} * luma_stride;
        const std::size_t crow = std::size_t{y / ys} * chroma_stride;
        // Each pixel takes its nearest stored chroma sample without blending: with both factors 2,
        // pixel (5, 3) uses chroma column 2, row 1.
        for (std::uint32_t x = 0; x < width; ++x, p += 4) {
            const std::size_t li = lrow + x;
            const std::size_t ci = crow + x / xs;
            const std::int32_t yv = li < luma.size() ? luma[li] : 16;
            std::int32_t u = ci < cb.size() ? cb[ci] - 128 : 0;
            std::int32_t v = ci < cr.size() ? cr[ci] - 128 : 0;
            std::int32_t base;
            if (m.full_range) {
                base = yv * 65536;
            } else {
                // Video range is stretched to 0..255: luma 235 gives 219 * 76309, which ends as
                // 255 after rounding.
                base = (yv - 16) * kLumaVideo;
                u = (u * kChromaVideo) >> 16;  // arithmetic: rounds toward minus infinity
                v = (v * kChromaVideo) >> 16;
            }
            // Half of 65536, added once here, makes the shift in channel() round to the nearest
            // value for all three colours.
            base += 32768;
            p[0] = channel(base + m.cr_to_r * v);
            p[1] = channel(base - m.cr_to_g * v - m.cb_to_g * u);
            p[2] = channel(base + m.cb_to_b * u);
            p[3] = 255;
        }
    }
    return out;
}

std::vector<std::uint8_t> scale_rgba(std::span<const std::uint8_t> src, std::uint32_t sw, std::uint32_t sh,
                                     std::uint32_t dw, std::uint32_t dh) {
    // A zero target size becomes 1, so the result holds at least one pixel and the span divisions
    // have a nonzero divisor.
    dw = std::max(dw, 1u);
    dh = std::max(dh, 1u);
    std::vector<std::uint8_t> out(std::size_t{dw} * dh * 4, 0);
    if (sw == 0 || sh == 0 || src.size() < std::size_t{sw} * sh * 4) return out;
    // Source span [lo, hi) of destination cell i along one axis, and its sampling step.
    struct Span {
        std::uint32_t lo, hi, step;
    };
    auto span_of = [](std::uint32_t s, std::uint32_t d, std::uint32_t i) {
        const auto lo = static_cast<std::uint32_t>(std::uint64_t{s} * i / d);
        const auto next = static_cast<std::uint32_t>(std::uint64_t{s} * (i + 1) / d);
        // When enlarging, a cell can map to an empty span, so it is widened to one pixel: from 2
        // to 4 pixels, the cells read sources 0, 0, 1, 1.
        const std::uint32_t hi = std::min(s, std::max(next, lo + 1));
        // Rounding up keeps it to four samples or fewer: a span of 10 gets step 3 and reads
        // offsets 0, 3, 6 and 9.
        const std::uint32_t step = std::max((hi - lo + 3) / 4, 1u);
        return Span{lo, hi, step};
    };
    std::vector<Span> cols(dw);
    for (std::uint32_t j = 0; j < dw; ++j) cols[j] = span_of(sw, dw, j);
    std::uint8_t* p = out.data();
    for (std::uint32_t i = 0; i < dh; ++i) {
        const Span r = span_of(sh, dh, i);
        for (std::uint32_t j = 0; j < dw; ++j, p += 4) {
            const Span c = cols[j];
            std::uint32_t sum[4] = {0, 0, 0, 0};
            std::uint32_t n = 0;
            for (std::uint32_t y = r.lo; y < r.hi; y += r.step) {
                for (std::uint32_t x = c.lo; x < c.hi; x += c.step) {
                    const std::size_t at = (std::size_t{y} * sw + x) * 4;
                    if (at + 3 >= src.size()) continue;
                    for (int k = 0; k < 4; ++k) sum[k] += src[at + k];
                    ++n;
                }
            }
            n = std::max(n, 1u);
            // Alpha is averaged like the colours, without weighting them by it, and the division
            // rounds down.
            for (int k = 0; k < 4; ++k) p[k] = static_cast<std::uint8_t>(sum[k] / n);
        }
    }
    return out;
}

}  // namespace quorvane::video
