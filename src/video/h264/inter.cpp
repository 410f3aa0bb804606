/*
 * Interpolates luma and chroma prediction blocks from a window of reference samples, then writes
 * one or two predictions to a plane, copied, averaged or weighted. Each entry point first checks
 * sizes and strides against the span lengths and returns without writing if they do not fit. It
 * then picks the cheapest route that gives the exact result: a plain copy, eight-lane SSE2 code
 * where the wide loads or 16-bit sums fit, or scalar code. The routes must agree bit for bit,
 * because the choice depends on buffer length and weights. The nested reference namespace computes
 * the same results one sample at a time, sharing only the checks and the clip.
 */
#include "video/h264/inter.h"

#include <cstring>

#include <emmintrin.h>

#include "video/h264/lanes.h"

namespace quorvane::video::h264::inter {

namespace {

// Takes 64 bits so that weighted sums with large weights or offsets reach the clamp unwrapped;
// narrowing first could turn an overflow into a plausible sample.
inline std::uint8_t clip1(std::int64_t v) noexcept {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The 6-tap filter (1, -5, 20, 20, -5, 1) over samples p[0], p[s], ... p[5s].
inline int tap(const std::uint8_t* p, std::ptrdiff_t s) noexcept {
    // The result is unrounded and carries a gain of 32, the sum of the taps. For 8-bit input it
    // lies between -2550 (10 * -255) and 10710 (42 * 255), so it may be negative.
    return p[0] - 5 * p[s] + 20 * p[2 * s] + 20 * p[3 * s] - 5 * p[4 * s] + p[5 * s];
}

// Removes the gain of 32 with rounding: a flat area of 100 gives raw 3200, and (3200 + 16) >> 5 is
// 100 again. The clip is needed because the negative taps can overshoot at edges.
inline std::uint8_t half(int raw) noexcept { return clip1((raw + 16) >> 5); }

// A buffer of `rows` rows of `w` samples at `stride` fits in `len` bytes.
inline bool fits(std::size_t len, std::size_t stride, std::size_t w, std::size_t rows) noexcept {
    // The last row needs only its w samples, not a full stride: 3 rows of 9 at stride 16 need 2 *
    // 16 + 9 = 41 bytes. Testing rows for zero first keeps rows - 1 from wrapping.
    return rows == 0 || w == 0 || (rows - 1) * stride + w <= len;
}

inline bool luma_ok(std::span<const std::uint8_t> win, std::size_t ws, unsigned w, unsigned h,
                    std::span<std::uint8_t> dst, std::size_t ds) noexcept {
    // The limit of 16 also protects the fixed 21-row and 16-column intermediate arrays of the luma
    // code, so raising it means enlarging those. The five extra rows and columns are the reach of
    // the 6-tap filter: two before the sample and three after.
    return w >= 1 && h >= 1 && w <= 16 && h <= 16 && ws >= w + 5 && ds >= w && fits(win.size(), ws, w + 5, h + 5) &&
           fits(dst.size(), ds, w, h);
}

inline bool chroma_ok(std::span<const std::uint8_t> win, std::size_t ws, unsigned w, unsigned h,
                      std::span<std::uint8_t> dst, std::size_t ds) noexcept {
    // Bilinear blending needs just one extra row and column. There is no upper limit on w or h
    // here, since the chroma code keeps no fixed-size intermediate array.
    return w >= 1 && h >= 1 && ws >= w + 1 && ds >= w && fits(win.size(), ws, w + 1, h + 1) &&
           fits(dst.size(), ds, w, h);
}

inline bool store_ok(std::span<std::uint8_t> dst, std::size_t ds, std::span<const std::uint8_t> p0,
                     std::span<const std::uint8_t> p1, std::size_t ps, unsigned w, unsigned h) noexcept {
    // An empty prediction passes as absent; a present one must hold the whole block. The callers
    // deal with the case where both are empty before they come here.
    return ds >= w && ps >= w && fits(dst.size(), ds, w, h) && (p0.empty() || fits(p0.size(), ps, w, h)) &&
           (p1.empty() || fits(p1.size(), ps, w, h));
}

inline void copy_row(std::uint8_t* d, const std::uint8_t* s, unsigned w) noexcept {
    // Each case copies the same w bytes; the constant sizes let the compiler replace the call with
    // a plain load and store for the common block widths.
    switch (w) {
        case 2: std::memcpy(d, s, 2); break;
        case 4: std::memcpy(d, s, 4); break;
        case 8: std::memcpy(d, s, 8); break;
        case 16: std::memcpy(d, s, 16); break;
        default: std::memcpy(d, s, w); break;
    }
}

// Single-list and two-list weighted formulas; shift counts are taken modulo 32 and a zero
// denominator has no rounding term.
inline std::uint8_t weigh1(int p, std::int64_t w, std::int64_t o, std::int32_t log_wd) noexcept {
    // The offset is added after the shift, so it is in whole sample units. With p = 100, w = 40, o
    // = 3 and log_wd = 5: (4000 + 16) >> 5 = 125, plus 3 gives 128.
    if (log_wd >= 1) {
        const unsigned s = static_cast<unsigned>(log_wd) & 31u;
        const std::int64_t round = std::int64_t{1} << ((s + 31u) & 31u);
        return clip1(((p * w + round) >> s) + o);
    }
    return clip1(p * w + o);
}

inline std::uint8_t weigh2(int p0, int p1, const SampleWeights& wt) noexcept {
    // The shift is one more than logWD because two weighted samples are added, and the rounding
    // term 1 << s is half of that divisor. The two offsets are averaged, rounding up. Samples 100
    // and 50 with weights 32 and logWD 5 give (4800 + 32) >> 6 = 75.
    const unsigned s = static_cast<unsigned>(wt.logWD) & 31u;
    const std::int64_t round = std::int64_t{1} << s;
    const std::int64_t sum = std::int64_t{p0} * wt.w0 + std::int64_t{p1} * wt.w1 + round;
    return clip1((sum >> ((s + 1u) & 31u)) + ((std::int64_t{wt.o0} + wt.o1 + 1) >> 1));
}

using lanes::I16x8;
using lanes::I32x8;
using lanes::U8x16;
using lanes::clip8;
using lanes::load8;
using lanes::store8;

// Rows of 16, 8, 4 or fewer samples through SSE2 registers: whole vectors are loaded and
// stored directly (a vector built in memory from narrower stores stalls the load on it).
inline __m128i load4(const std::uint8_t* p) noexcept {
    // Going through memcpy permits any alignment and reads exactly four bytes; the upper twelve
    // bytes of the register become zero.
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
inline void store4(std::uint8_t* p, __m128i v) noexcept {
    const std::int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
}

// (a + b + 1) >> 1, which pavgb computes exactly.
inline void average_row(std::uint8_t* d, const std::uint8_t* a, const std::uint8_t* b, unsigned w) noexcept {
    // Each narrower step runs at most once, as fewer than 16, then 8, then 4 samples remain. A
    // width of 13 is done as 8 + 4 + 1, so nothing past w is read or written.
    unsigned x = 0;
    for (; x + 16 <= w; x += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x),
                         _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x)),
                                      _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + x))));
    if (x + 8 <= w) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x),
                         _mm_avg_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + x)),
                                      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + x))));
        x += 8;
    }
    if (x + 4 <= w) {
        store4(d + x, _mm_avg_epu8(load4(a + x), load4(b + x)));
        x += 4;
    }
    for (; x < w; ++x) d[x] = static_cast<std::uint8_t>((a[x] + b[x] + 1) >> 1);
}

// d[x] = f(a[x], b[x]) in 16-bit lanes, saturated to 0..255, for x < w: eight and four samples at
// a time, single samples through `one`.
template <class F, class One>
inline void weigh_row(std::uint8_t* d, const std::uint8_t* a, const std::uint8_t* b, unsigned w, F&& f,
                      One&& one) noexcept {
    // Samples are widened with zeros, f works on signed 16-bit lanes, and the unsigned saturating
    // pack does the clip to 0..255. f must therefore not overflow 16 bits, and `one` must give the
    // same result as f, since it finishes the last one to three samples of odd widths.
    const __m128i zero = _mm_setzero_si128();
    unsigned x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m128i va = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + x)), zero);
        const __m128i vb = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + x)), zero);
        const __m128i r = f(va, vb);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(r, r));
    }
    if (x + 4 <= w) {
        const __m128i r = f(_mm_unpacklo_epi8(load4(a + x), zero), _mm_unpacklo_epi8(load4(b + x), zero));
        store4(d + x, _mm_packus_epi16(r, r));
        x += 4;
    }
    for (; x < w; ++x) d[x] = one(a[x], b[x]);
}

// The 6-tap filter over eight neighbouring columns; every sum fits 16 bits.
inline I16x8 tap8(const std::uint8_t* p, std::ptrdiff_t s) noexcept {
    // With s = 1 this touches 13 bytes, p[0] to p[12]: eight columns plus the five further taps.
    // That reach is what the window length test in mc_luma_win allows for.
    return (load8(p) + load8(p + 5 * s)) - 5 * (load8(p + s) + load8(p + 4 * s)) + 20 * (load8(p + 2 * s) + load8(p + 3 * s));
}

inline I16x8 half8(I16x8 raw) noexcept { return clip8((raw + 16) >> 5); }
inline I16x8 avg8(I16x8 a, I16x8 b) noexcept { return (a + b + 1) >> 1; }

// Stores the first n (1..8) lanes.
inline void put8(std::uint8_t* d, I16x8 v, unsigned n) noexcept {
    // Callers pass the samples left in the row, which may exceed 8. A shorter rest goes through a
    // temporary so that destination bytes to the right of the block keep their values.
    if (n >= 8) {
        store8(d, v);
        return;
    }
    std::uint8_t t[8];
    store8(t, v);
    std::memcpy(d, t, n);
}

// The centre sample j of eight columns from six rows of unrounded horizontal intermediates; the
// vertical sum needs 32 bits, which pmaddwd gives for neighbouring rows' pairs of taps at once.
inline I16x8 centre8(const I16x8* t) noexcept {
    // Interleaving two rows puts their lanes side by side, so one multiply-add applies two taps
    // per column. The low halves give columns 0..3 and the high halves 4..7; the final pack puts
    // them back in order. Both filter passes together have a gain of 1024, hence 512 and the shift
    // by 10: flat 100 gives rows of 3200, a sum of 102400 and again 100.
    const auto v = [&](unsigned k) { return reinterpret_cast<__m128i>(t[k]); };
    const __m128i k01 = _mm_set1_epi32(static_cast<std::int32_t>(0xFFFB0001u));  // (1, -5)
    const __m128i k23 = _mm_set1_epi16(20);                                      // (20, 20)
    const __m128i k45 = _mm_set1_epi32(0x0001FFFB);                             // (-5, 1)
    const __m128i round = _mm_set1_epi32(512);
    const __m128i lo = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(v(0), v(1)), k01),
                                                   _mm_madd_epi16(_mm_unpacklo_epi16(v(2), v(3)), k23)),
                                     _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(v(4), v(5)), k45), round));
    const __m128i hi = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(v(0), v(1)), k01),
                                                   _mm_madd_epi16(_mm_unpackhi_epi16(v(2), v(3)), k23)),
                                     _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(v(4), v(5)), k45), round));
    // Saturating to 16 bits before the clip to 0..255 changes nothing.
    return clip8(reinterpret_cast<I16x8>(_mm_packs_epi32(_mm_srai_epi32(lo, 10), _mm_srai_epi32(hi, 10))));
}

// The vertical 6-tap filter sliding down eight columns: each output row loads one new row.
struct VerticalTaps {
    const std::uint8_t* col;
    std::size_t ws;
    // Before at(y), r[0] to r[4] hold rows y to y + 4; at(y) fills r[5].
    I16x8 r[6];

    VerticalTaps(const std::uint8_t* c, std::size_t stride) noexcept : col(c), ws(stride) {
        // Loads five rows only, leaving the sixth to at(0), so no row is fetched twice.
        for (unsigned k = 0; k < 5; ++k) r[k] = load8(col + k * ws);
    }
    // The unrounded filter for output row y (rows y .. y + 5 of the column); r[2] and r[3] are
    // then the rows at y + 2 and y + 3.
    I16x8 at(unsigned y) noexcept {
        // y selects only the row being loaded; the other five come from earlier calls. Calls must
        // therefore start at y = 0 and go up by one, with exactly one advance() between them.
        r[5] = load8(col + (y + 5) * ws);
        return (r[0] + r[5]) - 5 * (r[1] + r[4]) + 20 * (r[2] + r[3]);
    }
    void advance() noexcept {
        // Moves the window down a row. Anything the caller wants from r[2] or r[3] for the current
        // row must be read before this.
        for (unsigned k = 0; k < 5; ++k) r[k] = r[k + 1];
    }
};

// Quarter-sample luma for fractions other than (0, 0); the caller made sure that eight-wide
// loads at every column step stay inside the window.
void luma_lanes(const std::uint8_t* W, std::ptrdiff_t S, unsigned xf, unsigned yf, unsigned w, unsigned h,
                std::uint8_t* D, std::size_t ds) noexcept {
    const auto ws = static_cast<std::size_t>(S);
    // Works in vertical strips of eight columns. n is what is left of the width, so for w = 12 the
    // second strip loads eight columns but stores four.
    for (unsigned x = 0; x < w; x += 8) {
        const unsigned n = w - x;
        if (yf == 0) {
            // The row pointer starts two columns left of the block, so offset 2 is the integer
            // sample itself and 3 its right neighbour. A quarter position averages the half sample
            // with the nearer of the two: 2 for xf = 1, 3 for xf = 3.
            const unsigned second = xf == 3 ? 3 : 2;
            for (unsigned y = 0; y < h; ++y) {
                const std::uint8_t* row = W + (y + 2) * ws + x;
                const I16x8 b = half8(tap8(row, 1));
                put8(D + y * ds + x, xf == 2 ? b : avg8(load8(row + second), b), n);
            }
        } else if (xf == 0) {
            VerticalTaps taps(W + x + 2, ws);
            for (unsigned y = 0; y < h; ++y) {
                const I16x8 v = half8(taps.at(y));
                // r[2] and r[3] are the integer samples above and below the half position, already
                // loaded by at(y), so the quarter positions need no further load.
                put8(D + y * ds + x, yf == 2 ? v : avg8(yf == 3 ? taps.r[3] : taps.r[2], v), n);
                taps.advance();
            }
        } else if (xf == 2 || yf == 2) {
            I16x8 t[21];
            // Filters h + 5 rows horizontally, at most 21. They stay unrounded because the centre
            // sample must be rounded once, after the vertical pass; the same rows also supply the
            // horizontal half samples below.
            for (unsigned r = 0; r < h + 5; ++r) t[r] = tap8(W + r * ws + x, 1);
            for (unsigned y = 0; y < h; ++y) {
                const I16x8 j = centre8(t + y);
                I16x8 v = j;
                // With both fractions 2 the centre sample stands alone. For xf = 2 it is averaged
                // with the horizontal half sample of the nearer row, and for yf = 2 with the
                // vertical half sample of the nearer column.
                if (xf == 2 && yf != 2) v = avg8(half8(t[y + (yf == 3 ? 3 : 2)]), j);
                else if (xf != 2) v = avg8(half8(tap8(W + y * ws + x + (xf == 3 ? 3 : 2), S)), j);
                put8(D + y * ds + x, v, n);
            }
        } else {
            // The diagonal positions average the half samples on the nearer row and the nearer
            // column. For xf = 3 and yf = 1 that is the horizontal one at row offset 2 and the
            // vertical one at column offset 3.
            const unsigned brow = yf == 3 ? 3 : 2;
            const unsigned hcol = xf == 3 ? 3 : 2;
            VerticalTaps taps(W + x + hcol, ws);
            for (unsigned y = 0; y < h; ++y) {
                const I16x8 b = half8(tap8(W + (y + brow) * ws + x, 1));
                put8(D + y * ds + x, avg8(b, half8(taps.at(y))), n);
                taps.advance();
            }
        }
    }
}

}  // namespace

void mc_luma_win(std::span<const std::uint8_t> win, std::size_t ws, unsigned xf, unsigned yf, unsigned w, unsigned h,
                 std::span<std::uint8_t> dst, std::size_t ds) {
    // A request that does not fit leaves dst untouched and reports nothing to the caller.
    if (!luma_ok(win, ws, w, h, dst, ds)) return;
    xf &= 3;
    yf &= 3;
    const std::uint8_t* W = win.data();
    std::uint8_t* D = dst.data();
    const auto S = static_cast<std::ptrdiff_t>(ws);
    if (xf == 0 && yf == 0) {
        // The block's own samples begin two rows down and two columns in, past the filter margin.
        for (unsigned y = 0; y < h; ++y) copy_row(D + y * ds, W + (y + 2) * ws + 2, w);
        return;
    }
    // Eight columns at a time when the eight-wide loads stay inside the window.
    const std::size_t wide = (w + 7) & ~7u;
    // The last strip starts at wide - 8, its furthest tap is 5 columns on and loads 8 bytes, so
    // the bottom row, h + 4, needs wide + 5 bytes. For w = h = 4 and a stride of 21 that is 8 * 21
    // + 13 = 181; a window cut off at the minimum of 177 takes the scalar code below.
    if ((h + 4) * ws + wide + 5 <= win.size()) {
        luma_lanes(W, S, xf, yf, w, h, D, ds);
        return;
    }
    if (yf == 0) {
        // From here on the scalar code follows the same four cases, offsets and roundings as
        // luma_lanes, reading only the w + 5 columns that luma_ok checked. A change to one must be
        // made in the other.
        const unsigned second = xf == 3 ? 3 : 2;
        for (unsigned y = 0; y < h; ++y) {
            const std::uint8_t* row = W + (y + 2) * ws;
            std::uint8_t* out = D + y * ds;
            for (unsigned x = 0; x < w; ++x) {
                const std::uint8_t b = half(tap(row + x, 1));
                out[x] = xf == 2 ? b : static_cast<std::uint8_t>((row[x + second] + b + 1) >> 1);
            }
        }
        return;
    }
    if (xf == 0) {
        const unsigned second = yf == 3 ? 3 : 2;
        for (unsigned y = 0; y < h; ++y) {
            std::uint8_t* out = D + y * ds;
            const std::uint8_t* top = W + y * ws + 2;
            const std::uint8_t* near = W + (y + second) * ws + 2;
            for (unsigned x = 0; x < w; ++x) {
                const std::uint8_t v = half(tap(top + x, S));
                out[x] = yf == 2 ? v : static_cast<std::uint8_t>((near[x] + v + 1) >> 1);
            }
        }
        return;
    }
    if (xf == 2 || yf == 2) {
        // Horizontal intermediates of every window row, kept unrounded for j.
        std::int32_t t[21][16];
        for (unsigned r = 0; r < h + 5; ++r) {
            const std::uint8_t* row = W + r * ws;
            for (unsigned x = 0; x < w; ++x) t[r][x] = tap(row + x, 1);
        }
        for (unsigned y = 0; y < h; ++y) {
            std::uint8_t* out = D + y * ds;
            for (unsigned x = 0; x < w; ++x) {
                // Applies the vertical taps to the unrounded horizontal sums. The total can reach
                // several hundred thousand, which is why t holds 32-bit values.
                const int j1 = t[y][x] - 5 * t[y + 1][x] + 20 * t[y + 2][x] + 20 * t[y + 3][x] - 5 * t[y + 4][x] +
                               t[y + 5][x];
                const std::uint8_t j = clip1((j1 + 512) >> 10);
                std::uint8_t v = j;
                if (xf == 2 && yf != 2) {
                    // The row sums in t are reused here: rounding one by itself gives the
                    // horizontal half sample. The vertical half sample in the other branch has to
                    // be filtered from the window.
                    const std::uint8_t b = half(t[y + (yf == 3 ? 3 : 2)][x]);
                    v = static_cast<std::uint8_t>((b + j + 1) >> 1);
                } else if (xf != 2) {
                    const std::uint8_t hv = half(tap(W + y * ws + x + (xf == 3 ? 3 : 2), S));
                    v = static_cast<std::uint8_t>((hv + j + 1) >> 1);
                }
                out[x] = v;
            }
        }
        return;
    }
    // Both fractions odd: one horizontal and one vertical half sample averaged.
    const unsigned brow = yf == 3 ? 3 : 2;
    const unsigned hcol = xf == 3 ? 3 : 2;
    for (unsigned y = 0; y < h; ++y) {
        std::uint8_t* out = D + y * ds;
        const std::uint8_t* row = W + (y + brow) * ws;
        const std::uint8_t* col = W + y * ws + hcol;
        for (unsigned x = 0; x < w; ++x) {
            const std::uint8_t b = half(tap(row + x, 1));
            const std::uint8_t v = half(tap(col + x, S));
            out[x] = static_cast<std::uint8_t>((b + v + 1) >> 1);
        }
    }
}

void mc_chroma_win(std::span<const std::uint8_t> win, std::size_t ws, unsigned xf, unsigned yf, unsigned w,
                   unsigned h, std::span<std::uint8_t> dst, std::size_t ds) {
    if (!chroma_ok(win, ws, w, h, dst, ds)) return;
    xf &= 7;
    yf &= 7;
    const std::uint8_t* W = win.data();
    std::uint8_t* D = dst.data();
    if (xf == 0 && yf == 0) {
        // Unlike luma, the chroma window has no margin above or to the left, so the block starts
        // at its first sample.
        for (unsigned y = 0; y < h; ++y) copy_row(D + y * ds, W + y * ws, w);
        return;
    }
    // The four weights add up to 64, which the rounding term 32 and the shift by 6 remove. For xf
    // = 2 and yf = 4 they are 24, 8, 24 and 8.
    const int a = static_cast<int>((8 - xf) * (8 - yf)), b = static_cast<int>(xf * (8 - yf));
    const int c = static_cast<int>((8 - xf) * yf), d = static_cast<int>(xf * yf);
    // Eight columns at a time when the eight-wide loads stay inside the window; every weighted
    // sum is at most 64 * 255, which 16-bit lanes hold.
    if (h * ws + ((w + 7) & ~7u) + 1 <= win.size()) {
        // The length test covers the bottom row h, where the last strip loads eight bytes starting
        // one column to the right, ending at the rounded-up width plus 1.
        const __m128i ka = _mm_set1_epi16(static_cast<std::int16_t>(a)), kb = _mm_set1_epi16(static_cast<std::int16_t>(b));
        const __m128i kc = _mm_set1_epi16(static_cast<std::int16_t>(c)), kd = _mm_set1_epi16(static_cast<std::int16_t>(d));
        const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(32);
        // Each window row is loaded once (at x and x + 1) and serves as the lower row of one
        // output row and the upper row of the next.
        const auto blend = [&](__m128i top, __m128i top1, __m128i bottom, __m128i bottom1) {
            const __m128i s0 = _mm_add_epi16(_mm_mullo_epi16(top, ka), _mm_mullo_epi16(top1, kb));
            const __m128i s1 = _mm_add_epi16(_mm_mullo_epi16(bottom, kc), _mm_mullo_epi16(bottom1, kd));
            const __m128i v = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(s0, s1), round), 6);
            return _mm_packus_epi16(v, v);
        };
        // The height must be even because each pass writes two rows. Only four-byte loads are used
        // here.
        if (w == 4 && h % 2 == 0) {
            // Two output rows of four samples share one vector.
            const auto row4 = [&](unsigned y, unsigned dx) { return load4(W + y * ws + dx); };
            for (unsigned y = 0; y < h; y += 2) {
                // r1 is the lower row for output y and the upper row for output y + 1, so the top
                // vector pairs r0 with r1 and the bottom one r1 with r2.
                const __m128i r0 = row4(y, 0), r1 = row4(y + 1, 0), r2 = row4(y + 2, 0);
                const __m128i r0x = row4(y, 1), r1x = row4(y + 1, 1), r2x = row4(y + 2, 1);
                const __m128i v = blend(_mm_unpacklo_epi8(_mm_unpacklo_epi32(r0, r1), zero),
                                        _mm_unpacklo_epi8(_mm_unpacklo_epi32(r0x, r1x), zero),
                                        _mm_unpacklo_epi8(_mm_unpacklo_epi32(r1, r2), zero),
                                        _mm_unpacklo_epi8(_mm_unpacklo_epi32(r1x, r2x), zero));
                store4(D + y * ds, v);
                // After the pack, bytes 0..3 are row y and bytes 4..7 row y + 1; the shift brings
                // the second group down for the four-byte store.
                store4(D + (y + 1) * ds, _mm_srli_si128(v, 4));
            }
            return;
        }
        if (w % 8 == 0) {
            const auto row8 = [&](unsigned y, unsigned x) {
                return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(W + y * ws + x)), zero);
            };
            for (unsigned x = 0; x < w; x += 8) {
                __m128i top = row8(0, x), top1 = row8(0, x + 1);
                for (unsigned y = 0; y < h; ++y) {
                    const __m128i bottom = row8(y + 1, x), bottom1 = row8(y + 1, x + 1);
                    _mm_storel_epi64(reinterpret_cast<__m128i*>(D + y * ds + x), blend(top, top1, bottom, bottom1));
                    // Handing the lower row on as the next upper row must come after the blend,
                    // which still needs the old one.
                    top = bottom;
                    top1 = bottom1;
                }
            }
            return;
        }
        // Takes the remaining shapes, such as width 2, or width 4 with an odd height. It loads
        // eight columns, but put8 stores only what is left of the row.
        const auto va = static_cast<std::int16_t>(a), vb = static_cast<std::int16_t>(b);
        const auto vc = static_cast<std::int16_t>(c), vd = static_cast<std::int16_t>(d);
        for (unsigned y = 0; y < h; ++y) {
            const std::uint8_t* r0 = W + y * ws;
            const std::uint8_t* r1 = r0 + ws;
            for (unsigned x = 0; x < w; x += 8) {
                const I16x8 v = (load8(r0 + x) * va + load8(r0 + x + 1) * vb + load8(r1 + x) * vc +
                                 load8(r1 + x + 1) * vd + 32) >> 6;
                put8(D + y * ds + x, v, w - x);
            }
        }
        return;
    }
    // Used when the window ends too soon for eight-wide loads; it reads no further than column w
    // and row h.
    for (unsigned y = 0; y < h; ++y) {
        const std::uint8_t* r0 = W + y * ws;
        const std::uint8_t* r1 = r0 + ws;
        std::uint8_t* out = D + y * ds;
        for (unsigned x = 0; x < w; ++x)
            out[x] = static_cast<std::uint8_t>((a * r0[x] + b * r0[x + 1] + c * r1[x] + d * r1[x + 1] + 32) >> 6);
    }
}

void weighted_store(std::span<std::uint8_t> dst, std::size_t ds, std::span<const std::uint8_t> p0,
                    std::span<const std::uint8_t> p1, std::size_t ps, unsigned w, unsigned h,
                    const SampleWeights& wt) {
    // With no prediction or an empty block there is nothing to write, so dst stays as it is.
    if ((p0.empty() && p1.empty()) || w == 0 || h == 0) return;
    if (!store_ok(dst, ds, p0, p1, ps, w, h)) return;
    std::uint8_t* D = dst.data();
    if (p0.empty() || p1.empty()) {
        const std::uint8_t* P = p0.empty() ? p1.data() : p0.data();
        // The weight and offset belong to the list that is present: a lone p1 uses w1 and o1.
        const std::int32_t lone_w = p0.empty() ? wt.w1 : wt.w0, lone_o = p0.empty() ? wt.o1 : wt.o0;
        // A unit weight without offset leaves the prediction as it is.
        const bool unit = wt.logWD >= 0 && wt.logWD <= 30 && lone_w == (std::int32_t{1} << wt.logWD) && lone_o == 0;
        // Weight 32 with logWD 5 gives (p * 32 + 16) >> 5 = p, so copying is exact. Keeping logWD
        // within 0..30 makes the 1 << logWD in that test valid in 32 bits.
        if (!wt.weighted || unit) {
            for (unsigned y = 0; y < h; ++y) copy_row(D + y * ds, P + y * ps, w);
            return;
        }
        const std::int64_t wv = p0.empty() ? wt.w1 : wt.w0;
        const std::int64_t ov = p0.empty() ? wt.o1 : wt.o0;
        // 16-bit lanes hold p * w + round when |w| <= 127 (the range the slice header admits).
        if (wv >= -127 && wv <= 127 && ov >= -255 && ov <= 255 && wt.logWD >= 0 && wt.logWD <= 7) {
            // The largest product is 255 * 127 = 32385. Adding the rounding term, at most 64, or
            // the offset when there is no shift, at most 255, still stays below 32768.
            const int shift = wt.logWD;
            const __m128i mul = _mm_set1_epi16(static_cast<std::int16_t>(wv));
            const __m128i off = _mm_set1_epi16(static_cast<std::int16_t>(ov));
            // Shift 0 has no rounding term, as in weigh1, and the test also avoids a shift by -1.
            const __m128i round = _mm_set1_epi16(static_cast<std::int16_t>(shift >= 1 ? 1 << (shift - 1) : 0));
            const __m128i count = _mm_cvtsi32_si128(shift);
            for (unsigned y = 0; y < h; ++y)
                weigh_row(
                    D + y * ds, P + y * ps, P + y * ps, w,
                    [&](__m128i a, __m128i) {
                        // The shift must be arithmetic because a negative weight makes the sum
                        // negative. The second operand is unused: weigh_row wants two sources, so
                        // the same row is passed twice.
                        return _mm_add_epi16(_mm_sra_epi16(_mm_add_epi16(_mm_mullo_epi16(a, mul), round), count), off);
                    },
                    [&](int a, int) { return weigh1(a, wv, ov, wt.logWD); });
            return;
        }
        // Weights, offsets or shifts outside those bounds go through 64-bit arithmetic, one sample
        // at a time.
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x) D[y * ds + x] = weigh1(P[y * ps + x], wv, ov, wt.logWD);
        return;
    }
    const std::uint8_t* A = p0.data();
    const std::uint8_t* B = p1.data();
    // Equal unit weights without offsets (implicit weights of a picture halfway between its
    // references) round exactly like the plain average.
    const bool halves = wt.logWD >= 0 && wt.logWD <= 30 && wt.w0 == (std::int32_t{1} << wt.logWD) && wt.w1 == wt.w0 &&
                        wt.o0 == 0 && wt.o1 == 0;
    if (!wt.weighted || halves) {
        // With both weights equal to 1 << logWD the formula reduces to (a + b + 1) >> 1. For a =
        // 10, b = 13 and logWD 5: (320 + 416 + 32) >> 6 = 12, and (10 + 13 + 1) >> 1 = 12.
        for (unsigned y = 0; y < h; ++y) average_row(D + y * ds, A + y * ps, B + y * ps, w);
        return;
    }
    // 16-bit lanes hold a * w0 + b * w1 + round whenever 255 * (|w0| + |w1|) + round stays below
    // 2^15: every implicit weight pair and the usual explicit ones. Anything else takes 64 bits.
    const std::int64_t aw0 = wt.w0 < 0 ? -std::int64_t{wt.w0} : wt.w0, aw1 = wt.w1 < 0 ? -std::int64_t{wt.w1} : wt.w1;
    // Magnitudes are used so that partial sums fit whatever the signs. At logWD 5, magnitudes
    // adding up to 128 give 255 * 128 + 32 = 32672 and pass; 129 gives 32927 and goes to the
    // 64-bit loop.
    if (wt.logWD >= 0 && wt.logWD <= 7 && 255 * (aw0 + aw1) + (1 << wt.logWD) <= 32767 && wt.o0 >= -256 &&
        wt.o0 <= 256 && wt.o1 >= -256 && wt.o1 <= 256) {
        const __m128i w0 = _mm_set1_epi16(static_cast<std::int16_t>(wt.w0));
        const __m128i w1 = _mm_set1_epi16(static_cast<std::int16_t>(wt.w1));
        const __m128i round = _mm_set1_epi16(static_cast<std::int16_t>(1 << wt.logWD));
        const __m128i count = _mm_cvtsi32_si128(wt.logWD + 1);
        // The averaged offset is the same for the whole block, so it is computed once, rounding up
        // as weigh2 does. The offset bounds keep the later 16-bit addition from overflowing.
        const __m128i off = _mm_set1_epi16(static_cast<std::int16_t>((wt.o0 + wt.o1 + 1) >> 1));
        for (unsigned y = 0; y < h; ++y)
            weigh_row(
                D + y * ds, A + y * ps, B + y * ps, w,
                [&](__m128i a, __m128i b) {
                    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, w0), _mm_mullo_epi16(b, w1)), round);
                    return _mm_add_epi16(_mm_sra_epi16(sum, count), off);
                },
                [&](int a, int b) { return weigh2(a, b, wt); });
        return;
    }
    // The general case for two predictions, where weigh2 widens to 64 bits before multiplying.
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) D[y * ds + x] = weigh2(A[y * ps + x], B[y * ps + x], wt);
}

namespace reference {

namespace {

// Sample names of the standard's figure, relative to the block sample (x, y): the window sample
// at column x + 2 + dx, row y + 2 + dy.
struct Win {
    const std::uint8_t* p;
    std::size_t s;
    // Adding 2 turns block coordinates into window coordinates, so x and y may go down to -2 and
    // up to w + 2 and h + 2.
    int at(int x, int y) const { return p[static_cast<std::size_t>(y + 2) * s + static_cast<std::size_t>(x + 2)]; }
    // Unrounded horizontal half sample between (x, y) and (x + 1, y), with the same taps as `tap`.
    int b1(int x, int y) const {
        return at(x - 2, y) - 5 * at(x - 1, y) + 20 * at(x, y) + 20 * at(x + 1, y) - 5 * at(x + 2, y) + at(x + 3, y);
    }
    // The vertical counterpart, lying between (x, y) and (x, y + 1).
    int h1(int x, int y) const {
        return at(x, y - 2) - 5 * at(x, y - 1) + 20 * at(x, y) + 20 * at(x, y + 1) - 5 * at(x, y + 2) + at(x, y + 3);
    }
    // Filters six unrounded b1 values vertically; rounding them first would give a different
    // centre sample.
    int j1(int x, int y) const {
        return b1(x, y - 2) - 5 * b1(x, y - 1) + 20 * b1(x, y) + 20 * b1(x, y + 1) - 5 * b1(x, y + 2) + b1(x, y + 3);
    }
};

int avg(int a, int b) { return (a + b + 1) >> 1; }

}  // namespace

void mc_luma_win(std::span<const std::uint8_t> win, std::size_t ws, unsigned xf, unsigned yf, unsigned w, unsigned h,
                 std::span<std::uint8_t> dst, std::size_t ds) {
    if (!luma_ok(win, ws, w, h, dst, ds)) return;
    const Win W{win.data(), ws};
    for (unsigned yy = 0; yy < h; ++yy)
        for (unsigned xx = 0; xx < w; ++xx) {
            const int x = static_cast<int>(xx), y = static_cast<int>(yy);
            // G is the integer sample, H its right neighbour and M the one below. Further down, s
            // is the horizontal half sample one row lower and m the vertical one a column to the
            // right. All are computed for each sample, whichever fraction is asked for.
            const int G = W.at(x, y), H = W.at(x + 1, y), M = W.at(x, y + 1);
            const int b = clip1((W.b1(x, y) + 16) >> 5);
            const int hh = clip1((W.h1(x, y) + 16) >> 5);
            const int s = clip1((W.b1(x, y + 1) + 16) >> 5);
            const int m = clip1((W.h1(x + 1, y) + 16) >> 5);
            const int j = clip1((W.j1(x, y) + 512) >> 10);
            int v = 0;
            // The horizontal fraction counts ones and the vertical one fours: xf = 3 and yf = 1
            // select case 7, the average of b and m.
            switch ((xf & 3) + 4 * (yf & 3)) {
                case 0: v = G; break;
                case 1: v = avg(G, b); break;
                case 2: v = b; break;
                case 3: v = avg(H, b); break;
                case 4: v = avg(G, hh); break;
                case 5: v = avg(b, hh); break;   // e
                case 6: v = avg(b, j); break;    // f
                case 7: v = avg(b, m); break;    // g
                case 8: v = hh; break;
                case 9: v = avg(hh, j); break;   // i
                case 10: v = j; break;
                case 11: v = avg(j, m); break;   // k
                case 12: v = avg(M, hh); break;  // n
                case 13: v = avg(hh, s); break;  // p
                case 14: v = avg(j, s); break;   // q
                case 15: v = avg(m, s); break;   // r
            }
            dst[yy * ds + xx] = static_cast<std::uint8_t>(v);
        }
}

void mc_chroma_win(std::span<const std::uint8_t> win, std::size_t ws, unsigned xf, unsigned yf, unsigned w,
                   unsigned h, std::span<std::uint8_t> dst, std::size_t ds) {
    if (!chroma_ok(win, ws, w, h, dst, ds)) return;
    // Masking to 0..7 matches the production function. Fraction 0 needs no special case, since the
    // weights of the unused neighbours become zero.
    const int X = static_cast<int>(xf & 7), Y = static_cast<int>(yf & 7);
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            const int A = win[y * ws + x], B = win[y * ws + x + 1];
            const int C = win[(y + 1) * ws + x], D = win[(y + 1) * ws + x + 1];
            dst[y * ds + x] =
                static_cast<std::uint8_t>(((8 - X) * (8 - Y) * A + X * (8 - Y) * B + (8 - X) * Y * C + X * Y * D + 32) >> 6);
        }
}

void weighted_store(std::span<std::uint8_t> dst, std::size_t ds, std::span<const std::uint8_t> p0,
                    std::span<const std::uint8_t> p1, std::size_t ps, unsigned w, unsigned h,
                    const SampleWeights& wt) {
    // An empty block needs no test of its own, because the loops below then do not run.
    if (p0.empty() && p1.empty()) return;
    if (!store_ok(dst, ds, p0, p1, ps, w, h)) return;
    // Shift counts are reduced modulo 32 as in weigh1 and weigh2, so both forms agree on
    // out-of-range logWD values too.
    const unsigned log_wd = static_cast<unsigned>(wt.logWD) & 31u;
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) {
            std::int64_t v = 0;
            if (!p0.empty() && !p1.empty()) {
                const std::int64_t a = p0[y * ps + x], b = p1[y * ps + x];
                v = wt.weighted ? ((a * wt.w0 + b * wt.w1 + (std::int64_t{1} << log_wd)) >> ((log_wd + 1) & 31u)) +
                                      ((std::int64_t{wt.o0} + wt.o1 + 1) >> 1)
                                : (a + b + 1) >> 1;
            } else {
                const bool l0 = !p0.empty();
                const std::int64_t p = l0 ? p0[y * ps + x] : p1[y * ps + x];
                const std::int64_t wv = l0 ? wt.w0 : wt.w1, ov = l0 ? wt.o0 : wt.o1;
                // The test uses the signed logWD, not the masked count, so zero and negative
                // values take the last branch without rounding or shift, just as weigh1 does.
                if (!wt.weighted) v = p;
                else if (wt.logWD >= 1) v = ((p * wv + (std::int64_t{1} << ((log_wd - 1) & 31u))) >> log_wd) + ov;
                else v = p * wv + ov;
            }
            dst[y * ds + x] = clip1(v);
        }
}

}  // namespace reference

}  // namespace quorvane::video::h264::inter
