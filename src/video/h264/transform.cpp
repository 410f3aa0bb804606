#include "video/h264/transform.h"

#include <algorithm>

#include "video/h264/tables.h"

namespace quorvane::video::h264::transform {

namespace {

// Values travel as unsigned 32-bit so additions wrap; shifts are arithmetic on the signed view.
using U = std::uint32_t;
inline U sr(U x, unsigned n) noexcept { return static_cast<U>(static_cast<std::int32_t>(x) >> n); }
inline U to_u(std::int32_t v) noexcept { return static_cast<U>(v); }

inline std::uint8_t clip_add(std::uint8_t sample, U x) noexcept {
    const std::int32_t r = static_cast<std::int32_t>(x + 32u) >> 6;
    const std::int64_t v = std::int64_t{sample} + r;
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255));
}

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

inline bool row_fits(std::span<std::uint8_t> dst, std::size_t row, std::size_t stride, std::size_t width) {
    return dst.size() >= row * stride + width;
}

template <unsigned N>
bool dc_only(const std::int32_t* c) noexcept {
    for (unsigned i = 1; i < N * N; ++i)
        if (c[i] != 0) return false;
    return true;
}

}  // namespace

LevelScale::LevelScale(const ScalingMatrices& m) : values_(2880) {
    for (unsigned list = 0; list < 6; ++list)
        for (unsigned q = 0; q < 6; ++q) {
            for (unsigned k = 0; k < 64; ++k)
                values_[list * 384 + q * 64 + k] =
                    std::int32_t{m.l8[list][k]} * std::int32_t{tables::kNormAdjust8x8[q][k]};
            for (unsigned k = 0; k < 16; ++k)
                values_[2304 + list * 96 + q * 16 + k] =
                    std::int32_t{m.l4[list][k]} * std::int32_t{tables::kNormAdjust4x4[q][k]};
        }
}

void luma_dc_dequant(std::span<std::int32_t, 16> dc, unsigned qp, std::int32_t scale) noexcept {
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
            const std::int32_t p = wrap_mul(static_cast<std::int32_t>(f[i]), scale);
            if (qp >= 36) {
                dc[4 * i + j] = wrap_shl(p, qp / 6 - 6);
            } else {
                const unsigned s = 6 - qp / 6;
                dc[4 * i + j] = wrap_add(p, 1 << (s - 1)) >> s;
            }
        }
    }
}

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
    reference::idct4_add(coeffs, dst, stride);
}

void idct8_add(std::span<const std::int32_t, 64> coeffs, std::span<std::uint8_t> dst, std::size_t stride) noexcept {
    if (dc_only<8>(coeffs.data())) {
        const U x = to_u(coeffs[0]);
        for (std::size_t y = 0; y < 8; ++y) {
            if (!row_fits(dst, y, stride, 8)) continue;
            std::uint8_t* p = dst.data() + y * stride;
            for (unsigned x8 = 0; x8 < 8; ++x8) p[x8] = clip_add(p[x8], x);
        }
        return;
    }
    reference::idct8_add(coeffs, dst, stride);
}

namespace reference {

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
