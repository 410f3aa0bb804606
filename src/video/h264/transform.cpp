/*
 * Builds the dequantisation factor table, scales DC levels in place, and turns coefficient blocks
 * into corrections added to 8-bit samples. idct4_add and idct8_add each pick one of three routes:
 * a shortcut for a lone DC, an SSE2 path when the whole block fits in dst, and the scalar code in
 * reference when it does not. The three routes give identical samples, so a change to a scalar
 * butterfly must be mirrored in its vector twin. No state is shared between calls.
 */
#include "video/h264/transform.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

#include "video/h264/tables.h"

namespace quorvane::video::h264::transform {

namespace {

// Values travel as unsigned 32-bit so additions wrap; shifts are arithmetic on the signed view.
using U = std::uint32_t;
// The signed view makes the shift copy the sign bit: 0xFFFFFFFD (-3) shifted by 1 gives -2, where
// an unsigned shift would give a huge positive value.
inline U sr(U x, unsigned n) noexcept { return static_cast<U>(static_cast<std::int32_t>(x) >> n); }
inline U to_u(std::int32_t v) noexcept { return static_cast<U>(v); }

// Rounds by adding 32 before the shift, then clamps. With x = 100 the residual is 132 >> 6 = 2, so
// sample 254 becomes 256 and is stored as 255; x = -100 gives -68 >> 6 = -2.
inline std::uint8_t clip_add(std::uint8_t sample, U x) noexcept {
    const std::int32_t r = static_cast<std::int32_t>(x + 32u) >> 6;
    const std::int64_t v = std::int64_t{sample} + r;
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

// The halvings drop a low bit, so they must stay on the single inputs d1 and d3 and not move onto
// sums. d1 = 64 alone gives 64, 32, -32, -64.
inline void idct4_1d(U d0, U d1, U d2, U d3, U* out) noexcept {
    const U e0 = d0 + d2;
    const U e1 = d0 - d2;
    const U e2 = sr(d1, 1) - d3;
    const U e3 = d1 + sr(d3, 1);
    out[0] = e0 + e3;
    out[1] = e1 + e2;
    out[2] = e1 - e2;
    out[3] = e0 - e3;
}

// Even inputs feed e0, e2, e4 and e6, odd inputs the other four; g[k] and g[7 - k] are then the
// sum and difference of one even and one odd term. d[1] = 64 alone gives 96, 80, 48, 24 and then
// the same values negated in reverse order.
inline void idct8_1d(const U* d, U* g) noexcept {
    const U e0 = d[0] + d[4];
    const U e1 = U{0} - d[3] + d[5] - d[7] - sr(d[7], 1);
    const U e2 = d[0] - d[4];
    const U e3 = d[1] + d[7] - d[3] - sr(d[3], 1);
    const U e4 = sr(d[2], 1) - d[6];
    const U e5 = U{0} - d[1] + d[7] + d[5] + sr(d[5], 1);
    const U e6 = d[2] + sr(d[6], 1);
    const U e7 = d[3] + d[5] + d[1] + sr(d[1], 1);
    const U f0 = e0 + e6;
    const U f1 = e1 + sr(e7, 2);
    const U f2 = e2 + e4;
    const U f3 = e3 + sr(e5, 2);
    const U f4 = e2 - e4;
    const U f5 = sr(e3, 2) - e5;
    const U f6 = e0 - e6;
    const U f7 = e7 - sr(e1, 2);
    g[0] = f0 + f7;
    g[1] = f2 + f5;
    g[2] = f4 + f3;
    g[3] = f6 + f1;
    g[4] = f6 - f1;
    g[5] = f4 - f3;
    g[6] = f2 - f5;
    g[7] = f0 - f7;
}

// The last row needs only `width` bytes, not a full stride: row 3 of a 4-wide block at stride 16
// needs 3 * 16 + 4 = 52 bytes.
inline bool row_fits(std::span<std::uint8_t> dst, std::size_t row, std::size_t stride, std::size_t width) {
    return dst.size() >= row * stride + width;
}

// Also true for an all-zero block; the shortcut then adds (0 + 32) >> 6 = 0 and leaves the samples
// unchanged.
template <unsigned N>
bool dc_only(const std::int32_t* c) noexcept {
    for (unsigned i = 1; i < N * N; ++i)
        if (c[i] != 0) return false;
    return true;
}

// Four 32-bit lanes per register (SSE2): additions wrap and shifts are arithmetic, exactly as the
// plain forms' unsigned sums and signed shifts.
using V = __m128i;

// Interleaves a with b and c with d, then joins the 64-bit halves: t0 = a0 b0 a1 b1 and t1 = c0 d0
// c1 d1 give a = a0 b0 c0 d0. All four inputs are consumed before the first is overwritten.
inline void transpose4(V& a, V& b, V& c, V& d) noexcept {
    const V t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const V t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// The butterfly of idct4_1d on four independent lanes, in place; e0..e3 must all be computed
// before d0 is written.
inline void idct4_v(V& d0, V& d1, V& d2, V& d3) noexcept {
    const V e0 = _mm_add_epi32(d0, d2);
    const V e1 = _mm_sub_epi32(d0, d2);
    const V e2 = _mm_sub_epi32(_mm_srai_epi32(d1, 1), d3);
    const V e3 = _mm_add_epi32(d1, _mm_srai_epi32(d3, 1));
    d0 = _mm_add_epi32(e0, e3);
    d1 = _mm_add_epi32(e1, e2);
    d2 = _mm_sub_epi32(e1, e2);
    d3 = _mm_sub_epi32(e0, e3);
}

// Same sums as idct8_1d with some terms reordered, which cannot change a wrapping result. The
// shifts must stay on the same operands, because they discard bits.
inline void idct8_v(const V* d, V* g) noexcept {
    const V e0 = _mm_add_epi32(d[0], d[4]);
    const V e1 = _mm_sub_epi32(_mm_sub_epi32(_mm_sub_epi32(d[5], d[3]), d[7]), _mm_srai_epi32(d[7], 1));
    const V e2 = _mm_sub_epi32(d[0], d[4]);
    const V e3 = _mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(d[1], d[7]), d[3]), _mm_srai_epi32(d[3], 1));
    const V e4 = _mm_sub_epi32(_mm_srai_epi32(d[2], 1), d[6]);
    const V e5 = _mm_add_epi32(_mm_add_epi32(_mm_sub_epi32(d[7], d[1]), d[5]), _mm_srai_epi32(d[5], 1));
    const V e6 = _mm_add_epi32(d[2], _mm_srai_epi32(d[6], 1));
    const V e7 = _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(d[3], d[5]), d[1]), _mm_srai_epi32(d[1], 1));
    const V f0 = _mm_add_epi32(e0, e6);
    const V f1 = _mm_add_epi32(e1, _mm_srai_epi32(e7, 2));
    const V f2 = _mm_add_epi32(e2, e4);
    const V f3 = _mm_add_epi32(e3, _mm_srai_epi32(e5, 2));
    const V f4 = _mm_sub_epi32(e2, e4);
    const V f5 = _mm_sub_epi32(_mm_srai_epi32(e3, 2), e5);
    const V f6 = _mm_sub_epi32(e0, e6);
    const V f7 = _mm_sub_epi32(e7, _mm_srai_epi32(e1, 2));
    g[0] = _mm_add_epi32(f0, f7);
    g[1] = _mm_add_epi32(f2, f5);
    g[2] = _mm_add_epi32(f4, f3);
    g[3] = _mm_add_epi32(f6, f1);
    g[4] = _mm_sub_epi32(f6, f1);
    g[5] = _mm_sub_epi32(f4, f3);
    g[6] = _mm_sub_epi32(f2, f5);
    g[7] = _mm_sub_epi32(f0, f7);
}

// Unaligned load, since a span of int32 promises only 4-byte alignment.
inline V load_v(const std::int32_t* p) noexcept { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }

// (x + 32) >> 6 of the 32-bit lanes of lo (and hi), saturated to 16 bits: any value beyond
// 16 bits clips a sample to 0 or 255 either way, and the sample sum saturates as well.
inline V residual16(V lo, V hi) noexcept {
    const V r = _mm_set1_epi32(32);
    // Packing puts lo in 16-bit lanes 0..3 and hi in lanes 4..7; callers rely on that order to
    // find their rows or columns.
    return _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(lo, r), 6), _mm_srai_epi32(_mm_add_epi32(hi, r), 6));
}

// Adds the low four 16-bit lanes of `r` to the four samples at p.
inline void add4(std::uint8_t* p, V r) noexcept {
    std::int32_t v;
    // Copies exactly four bytes in and out, so p needs no alignment and neighbouring samples are
    // untouched.
    std::memcpy(&v, p, 4);
    const V px = _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
    // The add must saturate: 200 + 32767 would otherwise wrap negative and the sample would become
    // 0 instead of 255.
    const V sum = _mm_adds_epi16(px, r);
    v = _mm_cvtsi128_si32(_mm_packus_epi16(sum, sum));
    std::memcpy(p, &v, 4);
}

// Eight-sample form of add4 using all lanes of `r`; the load and the store each touch only 8 bytes
// at p.
inline void add8(std::uint8_t* p, V r) noexcept {
    const V px = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const V*>(p)), _mm_setzero_si128());
    const V sum = _mm_adds_epi16(px, r);
    _mm_storel_epi64(reinterpret_cast<V*>(p), _mm_packus_epi16(sum, sum));
}

}  // namespace

// 2880 is 6 * 6 * 64 = 2304 factors for 8x8 plus 6 * 6 * 16 = 576 for 4x4. The offsets here must
// match those in l8 and l4: 4x4 list 1, q = 2, k = 5 lands at 2304 + 96 + 32 + 5 = 2437.
LevelScale::LevelScale(const ScalingMatrices& m) : values_(2880) {
    for (unsigned list = 0; list < 6; ++list)
        for (unsigned q = 0; q < 6; ++q) {
            // One k indexes both the matrix and the norm table, so the two must use the same
            // coefficient order.
            for (unsigned k = 0; k < 64; ++k)
                values_[list * 384 + q * 64 + k] =
                    std::int32_t{m.l8[list][k]} * std::int32_t{tables::kNormAdjust8x8[q][k]};
            for (unsigned k = 0; k < 16; ++k)
                values_[2304 + list * 96 + q * 16 + k] =
                    std::int32_t{m.l4[list][k]} * std::int32_t{tables::kNormAdjust4x4[q][k]};
        }
}

void luma_dc_dequant(std::span<std::int32_t, 16> dc, unsigned qp, std::int32_t scale) noexcept {
    // Holds the row pass, so the column pass can overwrite dc while reading only from t.
    U t[16];
    for (unsigned i = 0; i < 4; ++i) {  // rows
        const U a = to_u(dc[4 * i]), b = to_u(dc[4 * i + 1]), c = to_u(dc[4 * i + 2]), d = to_u(dc[4 * i + 3]);
        t[4 * i] = a + b + c + d;
        t[4 * i + 1] = a + b - c - d;
        t[4 * i + 2] = a - b - c + d;
        t[4 * i + 3] = a - b + c - d;
    }
    for (unsigned j = 0; j < 4; ++j) {  // columns
        const U a = t[j], b = t[4 + j], c = t[8 + j], d = t[12 + j];
        const U f[4] = {a + b + c + d, a + b - c - d, a - b - c + d, a - b + c - d};
        for (unsigned i = 0; i < 4; ++i) {
            // The sum goes back to signed before scaling so that the right shift below rounds
            // negative products correctly.
            const std::int32_t p = wrap_mul(static_cast<std::int32_t>(f[i]), scale);
            // Splitting at 36 keeps s at 1 or more, so the rounding term 1 << (s - 1) is always a
            // valid shift. For qp = 28, s = 6 - 4 = 2 and p = 10 gives (10 + 2) >> 2 = 3; for qp =
            // 40 the left shift is 0.
            if (qp >= 36) {
                dc[4 * i + j] = wrap_shl(p, qp / 6 - 6);
            } else {
                const unsigned s = 6 - qp / 6;
                dc[4 * i + j] = wrap_add(p, 1 << (s - 1)) >> s;
            }
        }
    }
}

// Scales up before the >> 5, which truncates without a rounding term; shifting down first would
// lose low bits. With dc = {3, 1, 0, 0}, scale 160 and qpc 13, the sums are 4, 2, 4, 2 and the
// first becomes (640 << 2) >> 5 = 80.
void chroma_dc_dequant(std::span<std::int32_t, 4> dc, unsigned qpc, std::int32_t scale) noexcept {
    const U c0 = to_u(dc[0]), c1 = to_u(dc[1]), c2 = to_u(dc[2]), c3 = to_u(dc[3]);
    const U f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
    for (unsigned k = 0; k < 4; ++k)
        dc[k] = wrap_shl(wrap_mul(static_cast<std::int32_t>(f[k]), scale), qpc / 6) >> 5;
}

void idct4_add(std::span<const std::int32_t, 16> coeffs, std::span<std::uint8_t> dst, std::size_t stride) noexcept {
    if (dc_only<4>(coeffs.data())) {
        // The transform of a lone DC is the DC itself at every position.
        const U x = to_u(coeffs[0]);
        for (std::size_t y = 0; y < 4; ++y) {
            if (!row_fits(dst, y, stride, 4)) continue;
            std::uint8_t* p = dst.data() + y * stride;
            for (unsigned x4 = 0; x4 < 4; ++x4) p[x4] = clip_add(p[x4], x);
        }
        return;
    }
    // Row extents grow with the row number, so if row 3 fits, rows 0..2 do too and the stores
    // below need no checks of their own.
    if (!row_fits(dst, 3, stride, 4)) {
        reference::idct4_add(coeffs, dst, stride);
        return;
    }
    // Rows as lanes of each coefficient column, then columns as lanes of each row.
    V c0 = load_v(coeffs.data()), c1 = load_v(coeffs.data() + 4), c2 = load_v(coeffs.data() + 8),
      c3 = load_v(coeffs.data() + 12);
    // idct4_v works down lanes, so this transpose makes it transform rows and the second one makes
    // it transform columns. Rows must come first to match the scalar rounding. Afterwards c0..c3
    // are already output rows, so no third transpose is needed.
    transpose4(c0, c1, c2, c3);
    idct4_v(c0, c1, c2, c3);
    transpose4(c0, c1, c2, c3);
    idct4_v(c0, c1, c2, c3);
    const V r01 = residual16(c0, c1), r23 = residual16(c2, c3);
    std::uint8_t* p = dst.data();
    add4(p, r01);
    // add4 reads only the low four lanes, so the odd row is shifted down by 8 bytes first.
    add4(p + stride, _mm_srli_si128(r01, 8));
    add4(p + 2 * stride, r23);
    add4(p + 3 * stride, _mm_srli_si128(r23, 8));
}

void idct8_add(std::span<const std::int32_t, 64> coeffs, std::span<std::uint8_t> dst, std::size_t stride) noexcept {
    // A lone DC of 640 adds (640 + 32) >> 6 = 10 to each sample of every row that fits.
    if (dc_only<8>(coeffs.data())) {
        const U x = to_u(coeffs[0]);
        for (std::size_t y = 0; y < 8; ++y) {
            if (!row_fits(dst, y, stride, 8)) continue;
            std::uint8_t* p = dst.data() + y * stride;
            for (unsigned x8 = 0; x8 < 8; ++x8) p[x8] = clip_add(p[x8], x);
        }
        return;
    }
    if (!row_fits(dst, 7, stride, 8)) {
        reference::idct8_add(coeffs, dst, stride);
        return;
    }
    const std::int32_t* c = coeffs.data();
    // g[h][k]: lane i is the row transform's output k of row 4h + i.
    V g[2][8];
    // Each pass takes four rows, split into left halves in d[0..3] and right halves in d[4..7].
    // After both transposes d[n] holds coefficient n of those four rows, as idct8_v expects.
    for (unsigned h = 0; h < 2; ++h) {
        V d[8];
        for (unsigned k = 0; k < 4; ++k) {
            d[k] = load_v(c + 8 * (4 * h + k));
            d[4 + k] = load_v(c + 8 * (4 * h + k) + 4);
        }
        transpose4(d[0], d[1], d[2], d[3]);
        transpose4(d[4], d[5], d[6], d[7]);
        idct8_v(d, g[h]);
    }
    // out[h][k]: lane j is output row k, column 4h + j.
    V out[2][8];
    // Here h selects four columns instead: both row groups are gathered and transposed so that
    // d[n] holds row n, giving the column transform its eight inputs.
    for (unsigned h = 0; h < 2; ++h) {
        V d[8];
        for (unsigned gg = 0; gg < 2; ++gg) {
            for (unsigned i = 0; i < 4; ++i) d[4 * gg + i] = g[gg][4 * h + i];
            transpose4(d[4 * gg], d[4 * gg + 1], d[4 * gg + 2], d[4 * gg + 3]);
        }
        idct8_v(d, out[h]);
    }
    std::uint8_t* p = dst.data();
    // out[0] supplies columns 0..3 and out[1] columns 4..7 of the same output row.
    for (unsigned k = 0; k < 8; ++k) add8(p + k * stride, residual16(out[0][k], out[1][k]));
}

namespace reference {

// Also the fallback of the fast version when dst is too short, so it tests every row separately.
void idct4_add(std::span<const std::int32_t, 16> coeffs, std::span<std::uint8_t> dst, std::size_t stride) noexcept {
    U rows[16];
    for (unsigned i = 0; i < 4; ++i)
        idct4_1d(to_u(coeffs[4 * i]), to_u(coeffs[4 * i + 1]), to_u(coeffs[4 * i + 2]), to_u(coeffs[4 * i + 3]),
                 rows + 4 * i);
    U out[16];
    for (unsigned j = 0; j < 4; ++j) {
        U col[4];
        idct4_1d(rows[j], rows[4 + j], rows[8 + j], rows[12 + j], col);
        for (unsigned i = 0; i < 4; ++i) out[4 * i + j] = col[i];
    }
    // The transform is complete before any sample changes, so a short dst still gets correct
    // values in the rows it holds: 40 bytes at stride 16 take rows 0..2 (36 bytes needed) and skip
    // row 3 (52).
    for (std::size_t y = 0; y < 4; ++y) {
        if (!row_fits(dst, y, stride, 4)) continue;
        std::uint8_t* p = dst.data() + y * stride;
        for (unsigned x = 0; x < 4; ++x) p[x] = clip_add(p[x], out[4 * y + x]);
    }
}

void idct8_add(std::span<const std::int32_t, 64> coeffs, std::span<std::uint8_t> dst, std::size_t stride) noexcept {
    U rows[64];
    for (unsigned i = 0; i < 8; ++i) {
        U d[8];
        for (unsigned k = 0; k < 8; ++k) d[k] = to_u(coeffs[8 * i + k]);
        idct8_1d(d, rows + 8 * i);
    }
    U out[64];
    for (unsigned j = 0; j < 8; ++j) {
        U d[8], g[8];
        // Gathers column j of the row results, which lie 8 apart; idct8_1d needs its inputs
        // contiguous.
        for (unsigned k = 0; k < 8; ++k) d[k] = rows[8 * k + j];
        idct8_1d(d, g);
        for (unsigned i = 0; i < 8; ++i) out[8 * i + j] = g[i];
    }
    for (std::size_t y = 0; y < 8; ++y) {
        if (!row_fits(dst, y, stride, 8)) continue;
        std::uint8_t* p = dst.data() + y * stride;
        for (unsigned x = 0; x < 8; ++x) p[x] = clip_add(p[x], out[8 * y + x]);
    }
}

}  // namespace reference

}  // namespace quorvane::video::h264::transform
