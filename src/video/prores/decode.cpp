#include "video/prores/decode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>

#include <emmintrin.h>

#include "base/bytes.h"
#include "base/numeric.h"
#include "video/prores/header.h"
#include "video/prores/tables.h"

namespace quorvane::video::prores {

namespace {

using base::be16;
using base::be32;

// Most significant bit first through a 64-bit window; bytes past the end read as zero and the over-read is
// judged by the caller from `consumed`.
class BitReader {
public:
    BitReader(const std::uint8_t* data, std::size_t size) : p_(data), end_(data + size), total_(std::uint64_t{size} * 8) {}

    // Afterwards at least 57 bits are in the window.
    [[gnu::always_inline]] void refill() {
        if (avail_ > 56) return;
        if (end_ - p_ >= 8) {
            cache_ |= base::be64(p_) >> avail_;
            p_ += (63 - avail_) >> 3;
            avail_ |= 56;
            return;
        }
        while (avail_ <= 56) {
            const std::uint64_t b = p_ < end_ ? *p_++ : 0;
            cache_ |= b << (56 - avail_);
            avail_ += 8;
        }
    }
    std::uint64_t window() const { return cache_; }
    void skip(unsigned n) {
        cache_ = n == 64 ? 0 : cache_ << n;
        avail_ -= n;
        consumed_ += n;
    }
    // n from 1 to 32.
    std::uint32_t read(unsigned n) {
        refill();
        const auto v = static_cast<std::uint32_t>(cache_ >> (64 - n));
        skip(n);
        return v;
    }
    std::int64_t bits_left() const { return static_cast<std::int64_t>(total_) - static_cast<std::int64_t>(consumed_); }
    std::uint64_t consumed() const { return consumed_; }
    std::uint64_t total() const { return total_; }

private:
    const std::uint8_t* p_;
    const std::uint8_t* end_;
    std::uint64_t cache_ = 0;
    unsigned avail_ = 0;
    std::uint64_t total_;
    std::uint64_t consumed_ = 0;
};

constexpr unsigned kMaxCodeBits = 56;

// Coefficient bits, most significant first, read at a bit position through unaligned 64-bit loads; bytes past
// the end read as zero and the over-read is judged by the caller from the position.
class CoefBits {
public:
    CoefBits(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    // The 64 bits from the position on; at least the first 57 are the data's (or zero past its end).
    [[gnu::always_inline]] std::uint64_t peek() const {
        const std::size_t byte = static_cast<std::size_t>(pos_ >> 3);
        if (byte + 8 <= size_) {
            std::uint64_t v;
            std::memcpy(&v, data_ + byte, 8);
            return __builtin_bswap64(v) << (pos_ & 7);
        }
        return peek_tail();
    }
    // Whether peek takes all 64 bits from the data, so at least 57 bits are left.
    [[gnu::always_inline]] bool whole_word() const { return static_cast<std::size_t>(pos_ >> 3) + 8 <= size_; }
    void skip(unsigned n) { pos_ += n; }
    std::uint64_t pos() const { return pos_; }
    std::int64_t bits_left() const { return static_cast<std::int64_t>(size_ * 8) - static_cast<std::int64_t>(pos_); }

private:
    [[gnu::noinline]] std::uint64_t peek_tail() const {
        const std::size_t byte = static_cast<std::size_t>(pos_ >> 3);
        if (byte >= size_) return 0;
        std::uint8_t tail[8] = {};
        std::memcpy(tail, data_ + byte, size_ - byte);
        std::uint64_t v;
        std::memcpy(&v, tail, 8);
        return __builtin_bswap64(v) << (pos_ & 7);
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::uint64_t pos_ = 0;
};

// A codebook in the form the decoder uses: with q leading zeros a code word is q + 1 + n bits long, n being
// the Rice order up to the switch value and q + exp - switch - 1 above it, and its value is a base for q plus
// the n bits after the first one.
struct Code {
    std::uint8_t switch_q;
    std::uint8_t rice;
    std::int8_t exp_extra;   // exp - switch - 1
    std::uint64_t exp_base;  // (switch + 1) << rice, less 1 << exp
};

constexpr Code derive(const tables::Codebook& cb) {
    return Code{cb.switch_q, cb.rice, static_cast<std::int8_t>(cb.exp - cb.switch_q - 1),
                (std::uint64_t{cb.switch_q + 1u} << cb.rice) - (std::uint64_t{1} << cb.exp)};
}

template <std::size_t N>
std::array<Code, N> derive_all(const tables::Codebook (&cbs)[N]) {
    std::array<Code, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = derive(cbs[i]);
    return out;
}

const Code kFirstDcCode = derive(tables::kFirstDcCodebook);
const std::array<Code, 7> kDcCodes = derive_all(tables::kDcCodebook);
const std::array<Code, 16> kRunCodes = derive_all(tables::kRunCodebook);
const std::array<Code, 10> kLevelCodes = derive_all(tables::kLevelCodebook);

// One combined Rice / exp-Golomb code word at the front of `w` (not zero); false for one longer than 56 bits
// or a value beyond 32 bits. Both kinds share one form, chosen by a mask rather than a branch: which kind a
// word is follows the data and would be mispredicted often.
[[gnu::always_inline]] inline bool decode_code(std::uint64_t w, const Code& c, unsigned& len, std::uint32_t& value) {
    const unsigned q = static_cast<unsigned>(std::countl_zero(w));
    const std::uint64_t exp = -static_cast<std::uint64_t>(q > c.switch_q);  // all ones for exp-Golomb
    const std::uint64_t rice_n = c.rice;
    const auto exp_n = static_cast<std::uint64_t>(static_cast<std::int64_t>(q) + c.exp_extra);
    const auto n = static_cast<unsigned>(rice_n ^ ((exp_n ^ rice_n) & exp));
    len = q + 1 + n;
    if (len > kMaxCodeBits) [[unlikely]]
        return false;
    const std::uint64_t rice_base = std::uint64_t{q} << c.rice;
    const std::uint64_t exp_base = (std::uint64_t{1} << n) + c.exp_base;
    const std::uint64_t base = rice_base ^ ((exp_base ^ rice_base) & exp);
    // The n bits after the leading one: the one shifted out at the top, then down to the bottom.
    const std::uint64_t v = base + (((w << q) << 1) >> 1 >> (63 - n));
    if (v > 0xFFFFFFFFu) [[unlikely]]
        return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

constexpr float kC0 = 0.35355338f;  // 1 / sqrt(8)
// cos(k * pi / 16) / 2
constexpr float kC1 = 0.49039264f;
constexpr float kC2 = 0.46193977f;
constexpr float kC3 = 0.41573481f;
constexpr float kC4 = 0.35355339f;
constexpr float kC5 = 0.27778512f;
constexpr float kC6 = 0.19134172f;
constexpr float kC7 = 0.09754516f;

// Four lanes of single-precision samples. Every lane does the scalar arithmetic of the transform and the
// output conversion, operation for operation, so the results are those of one sample at a time.
using F4 = __m128;

// An 8x8 block in registers: v[2 * k] holds columns 0-3 of row k, v[2 * k + 1] columns 4-7.
struct Rows {
    F4 v[16];
};

[[gnu::always_inline]] inline void transpose4(F4& a, F4& b, F4& c, F4& d) noexcept {
    const F4 t0 = _mm_unpacklo_ps(a, b), t1 = _mm_unpackhi_ps(a, b);
    const F4 t2 = _mm_unpacklo_ps(c, d), t3 = _mm_unpackhi_ps(c, d);
    a = _mm_movelh_ps(t0, t2);
    b = _mm_movehl_ps(t2, t0);
    c = _mm_movelh_ps(t1, t3);
    d = _mm_movehl_ps(t3, t1);
}

[[gnu::always_inline]] inline Rows transposed(const Rows& in) noexcept {
    Rows t;
    // Quadrants: rows 0-3 / 4-7 (h) by columns 0-3 / 4-7 (c) land at rows 4c.. of the transpose, half h.
    for (unsigned h = 0; h < 2; ++h)
        for (unsigned c = 0; c < 2; ++c) {
            F4 a = in.v[8 * h + c], b = in.v[8 * h + 2 + c], d = in.v[8 * h + 4 + c], e = in.v[8 * h + 6 + c];
            transpose4(a, b, d, e);
            t.v[8 * c + h] = a;
            t.v[8 * c + 2 + h] = b;
            t.v[8 * c + 4 + h] = d;
            t.v[8 * c + 6 + h] = e;
        }
    return t;
}

// The 8-point inverse transform down the columns, four columns at a time: input k of a column is in row k.
// Even part from inputs 0, 2, 4, 6, odd part from 1, 3, 5, 7; outputs k and 7 - k are even + odd and even - odd.
[[gnu::always_inline]] inline void columns(Rows& r) noexcept {
    for (unsigned h = 0; h < 2; ++h) {
        const F4 x0 = r.v[h], x1 = r.v[2 + h], x2 = r.v[4 + h], x3 = r.v[6 + h];
        const F4 x4 = r.v[8 + h], x5 = r.v[10 + h], x6 = r.v[12 + h], x7 = r.v[14 + h];
        const F4 a = x0 * kC0;
        const F4 b = x4 * kC4;
        const F4 e0a = a + b, e0b = a - b;
        const F4 e2a = x2 * kC2 + x6 * kC6;
        const F4 e2b = x2 * kC6 - x6 * kC2;
        const F4 e0 = e0a + e2a, e3 = e0a - e2a;
        const F4 e1 = e0b + e2b, e2 = e0b - e2b;
        const F4 o0 = x1 * kC1 + x3 * kC3 + x5 * kC5 + x7 * kC7;
        const F4 o1 = x1 * kC3 - x3 * kC7 - x5 * kC1 - x7 * kC5;
        const F4 o2 = x1 * kC5 - x3 * kC1 + x5 * kC7 + x7 * kC3;
        const F4 o3 = x1 * kC7 - x3 * kC5 + x5 * kC3 - x7 * kC1;
        r.v[h] = e0 + o0;
        r.v[14 + h] = e0 - o0;
        r.v[2 + h] = e1 + o1;
        r.v[12 + h] = e1 - o1;
        r.v[4 + h] = e2 + o2;
        r.v[10 + h] = e2 - o2;
        r.v[6 + h] = e3 + o3;
        r.v[8 + h] = e3 - o3;
    }
}

inline Rows load_rows(const float* block) noexcept {
    Rows r;
    for (unsigned i = 0; i < 16; ++i) r.v[i] = _mm_loadu_ps(block + 4 * i);
    return r;
}

inline void store_rows(const Rows& r, float* block) noexcept {
    for (unsigned i = 0; i < 16; ++i) _mm_storeu_ps(block + 4 * i, r.v[i]);
}

// The transform of a block of coefficients, left in registers. `Transposed` says the coefficients are stored
// column by column (as the slice decoder stores them): the row pass then reads them as they are, otherwise they
// are transposed first. A block with nothing but a DC coefficient takes its one value everywhere; that is also
// what the full passes give it, only sooner.
template <bool Transposed>
[[gnu::always_inline]] inline Rows transform(const float* block) noexcept {
    Rows r = load_rows(block);
    F4 any = _mm_andnot_ps(_mm_castsi128_ps(_mm_cvtsi32_si128(-1)), r.v[0]);  // all but the DC
    any = _mm_or_ps(any, r.v[1]);
    for (unsigned i = 2; i < 16; ++i) any = _mm_or_ps(any, r.v[i]);
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(any), _mm_setzero_si128())) == 0xFFFF) {
        const F4 v = _mm_set1_ps(block[0] * kC0 * kC0);
        for (auto& x : r.v) x = v;
        return r;
    }
    if constexpr (!Transposed) r = transposed(r);
    columns(r);  // the rows' transforms, as columns of the transpose
    r = transposed(r);
    columns(r);
    return r;
}

// Samples of eight transformed values (one row of a block): trunc(offset + scale * value), clamped. Clamping
// before truncating gives the same samples as after it, and keeps huge values away from the conversion.
[[gnu::always_inline]] inline __m128i row_samples(F4 lo, F4 hi, const Conversion& cv) noexcept {
    const F4 scale = _mm_set1_ps(cv.scale), offset = _mm_set1_ps(cv.offset);
    const F4 lowest = _mm_set1_ps(static_cast<float>(cv.lowest)), highest = _mm_set1_ps(static_cast<float>(cv.highest));
    const F4 a = _mm_min_ps(_mm_max_ps(offset + scale * lo, lowest), highest);
    const F4 b = _mm_min_ps(_mm_max_ps(offset + scale * hi, lowest), highest);
    // 0..65535 through the signed 16-bit pack: shifted down by 32768 and back.
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i packed =
        _mm_packs_epi32(_mm_sub_epi32(_mm_cvttps_epi32(a), bias), _mm_sub_epi32(_mm_cvttps_epi32(b), bias));
    return _mm_xor_si128(packed, _mm_set1_epi16(static_cast<short>(0x8000)));
}

// Whether a block at (x, y) lies wholly inside the plane and the band.
inline bool whole_block(std::uint32_t plane_width, std::uint32_t x, std::uint32_t y, std::uint32_t band_lines,
                        std::uint32_t pictures, std::uint32_t parity) noexcept {
    return x + 8 <= plane_width && parity + pictures * (y + 7) < band_lines;
}

[[gnu::always_inline]] inline void put_rows(const Rows& r, std::uint16_t* plane, std::uint32_t plane_width,
                                            std::uint32_t x, std::uint32_t y, std::uint32_t pictures,
                                            std::uint32_t parity, const Conversion& cv) noexcept {
    for (std::uint32_t j = 0; j < 8; ++j) {
        const std::uint32_t line = parity + pictures * (y + j);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(plane + std::size_t{line} * plane_width + x),
                         row_samples(r.v[2 * j], r.v[2 * j + 1], cv));
    }
}

}  // namespace

Conversion Conversion::for_depth(unsigned bits) {
    Conversion c;
    c.scale = static_cast<float>(bits >= 12 ? double(1u << (bits - 12)) : 1.0 / double(1u << (12 - bits)));
    c.offset = static_cast<float>(double(1u << (bits - 1)) + 0.5);
    c.lowest = bits >= 10 ? 4 : 1;
    c.highest = static_cast<int>((1u << bits) - 1) - c.lowest;
    return c;
}

Scratch Scratch::make() {
    Scratch s;
    s.blocks.assign(kBlocks * 64, 0.0f);
    s.alpha.assign(kAlphaValues, 0);
    return s;
}

bool decode_component(const std::uint8_t* data, std::size_t size, unsigned log2_blocks, const std::uint8_t* scan,
                      const float* dequant, float* blocks, unsigned count) {
    std::fill(blocks, blocks + std::size_t{count} * 64, 0.0f);
    if (size == 0) return false;
    CoefBits br(data, size);

    std::uint64_t w = br.peek();
    unsigned len = 0;
    std::uint32_t code = 0;
    if (w == 0 || !decode_code(w, kFirstDcCode, len, code)) return false;
    br.skip(len);
    std::int64_t dc = static_cast<std::int64_t>(code >> 1) ^ -static_cast<std::int64_t>(code & 1);
    blocks[0] = static_cast<float>(dc) * dequant[0];
    std::uint32_t prev_code = tables::kFirstPreviousDcCode;
    bool negative = false;
    constexpr std::int64_t kDcLimit = std::int64_t{1} << 24;
    for (unsigned b = 1; b < count; ++b) {
        w = br.peek();
        if (w == 0 || !decode_code(w, kDcCodes[std::min<std::uint32_t>(prev_code, 6)], len, code)) return false;
        br.skip(len);
        std::int64_t diff = 0;
        if (code == 0) {
            negative = false;
        } else {
            if (code & 1) negative = !negative;
            diff = (std::int64_t{code} + 1) >> 1;
            if (negative) diff = -diff;
        }
        dc = std::clamp<std::int64_t>(dc + diff, -kDcLimit, kDcLimit);
        blocks[std::size_t{b} * 64] = static_cast<float>(dc) * dequant[0];
        prev_code = code;
    }

    const std::uint64_t limit = std::uint64_t{count} * 64;
    const std::uint32_t mask = count - 1;
    std::uint64_t pos = count - 1;
    const Code* run_code = &kRunCodes[tables::kFirstPreviousRun];
    const Code* level_code = &kLevelCodes[tables::kFirstPreviousLevel];
    for (;;) {
        if (!br.whole_word()) [[unlikely]] {
            const std::int64_t left = br.bits_left();
            if (left <= 0) break;
            // Zero padding to the end finishes the component.
            if (left < 57 && br.peek() == 0) break;
        }
        w = br.peek();
        std::uint32_t run = 0;
        if (w == 0 || !decode_code(w, *run_code, len, run)) return false;
        br.skip(len);
        pos += std::uint64_t{run} + 1;
        if (pos >= limit) return false;
        run_code = &kRunCodes[std::min<std::uint32_t>(run, 15)];
        // The level and its sign bit are nearly always within the 57 good bits of the run's window, which saves
        // a load on the chain from one code word to the next; a level that reaches past them is read again.
        const unsigned run_len = len;
        std::uint64_t lw = w << run_len;
        std::uint32_t lv = 0;
        if (lw == 0 || !decode_code(lw, *level_code, len, lv) || run_len + len >= 57) [[unlikely]] {
            lw = br.peek();
            if (lw == 0 || !decode_code(lw, *level_code, len, lv)) return false;
        }
        // The sign bit follows the level; it goes straight into the float's sign, as a negation would put it,
        // without a branch on random data.
        const auto sign = static_cast<std::uint32_t>((lw << len) >> 63) << 31;
        br.skip(len + 1);
        const std::uint64_t level = std::uint64_t{lv} + 1;
        level_code = &kLevelCodes[std::min<std::uint64_t>(level, 9)];
        const unsigned raster = scan[pos >> log2_blocks];
        const float v = static_cast<float>(static_cast<std::int64_t>(level)) * dequant[raster];
        blocks[std::size_t{static_cast<std::uint32_t>(pos) & mask} * 64 + raster] =
            std::bit_cast<float>(std::bit_cast<std::uint32_t>(v) ^ sign);
    }
    return br.pos() <= std::uint64_t{size} * 8;
}

void idct8x8(float* block) { store_rows(transform<false>(block), block); }

void put_block(const float* block, std::uint16_t* plane, std::uint32_t plane_width, std::uint32_t x, std::uint32_t y,
               std::uint32_t band_lines, std::uint32_t pictures, std::uint32_t parity, const Conversion& cv) {
    if (whole_block(plane_width, x, y, band_lines, pictures, parity)) {
        put_rows(load_rows(block), plane, plane_width, x, y, pictures, parity, cv);
        return;
    }
    if (x >= plane_width) return;
    const std::uint32_t n = std::min<std::uint32_t>(8, plane_width - x);
    const float lo = static_cast<float>(cv.lowest);
    const float above = static_cast<float>(cv.highest + 1);
    for (std::uint32_t j = 0; j < 8; ++j) {
        const std::uint32_t line = parity + pictures * (y + j);
        if (line >= band_lines) return;
        std::uint16_t* out = plane + std::size_t{line} * plane_width + x;
        const float* in = block + j * 8;
        for (std::uint32_t i = 0; i < n; ++i) {
            const float s = cv.offset + cv.scale * in[i];
            // In range, truncation cannot overflow; crafted coefficients go through the saturating conversion.
            if (s >= lo && s < above) {
                out[i] = static_cast<std::uint16_t>(static_cast<std::int32_t>(s));
            } else {
                out[i] = static_cast<std::uint16_t>(
                    std::clamp<std::int64_t>(base::saturating_trunc(s), cv.lowest, cv.highest));
            }
        }
    }
}

bool decode_alpha(const std::uint8_t* data, std::size_t size, unsigned alpha_type, unsigned mbs, std::uint16_t* out) {
    const unsigned n = 256 * mbs;
    const unsigned full_bits = alpha_type == 1 ? 8 : 16;
    const unsigned short_bits = alpha_type == 1 ? 4 : 7;
    const std::uint32_t mask = alpha_type == 1 ? 0xFFu : 0xFFFFu;
    BitReader br(data, size);
    std::uint32_t value = mask;
    unsigned idx = 0;
    for (;;) {
        std::int32_t diff = 0;
        if (br.read(1)) {
            diff = static_cast<std::int32_t>(br.read(full_bits));
        } else {
            const std::uint32_t d = br.read(short_bits);
            diff = (d & 1) ? -static_cast<std::int32_t>((d >> 1) + 1) : static_cast<std::int32_t>((d + 2) >> 1);
        }
        value = (value + static_cast<std::uint32_t>(diff)) & mask;
        out[idx++] = static_cast<std::uint16_t>(value);
        if (idx >= n || br.bits_left() <= 0) break;
        if (br.read(1)) continue;
        std::uint32_t run = br.read(4);
        if (run == 0) run = br.read(11);
        const unsigned m = std::min<unsigned>(run, n - idx);
        std::fill(out + idx, out + idx + m, static_cast<std::uint16_t>(value));
        idx += m;
        if (idx >= n || br.bits_left() <= 0) break;
    }
    std::fill(out + idx, out + n, static_cast<std::uint16_t>(value));
    return br.consumed() <= br.total() + 64;
}

void convert_alpha(const std::uint16_t* in, std::uint16_t* out, std::size_t n, unsigned alpha_type, unsigned bits) {
    if (alpha_type == 1) {
        const unsigned up = bits - 8;
        const unsigned down = std::min(16 - bits, 8u);
        const std::uint32_t mask = (1u << bits) - 1;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t v = in[i];
            out[i] = static_cast<std::uint16_t>(((v << up) | (v >> down)) & mask);
        }
    } else {
        const unsigned down = 16 - bits;
        for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint16_t>(in[i] >> down);
    }
}

namespace {

struct Picture {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> slices;  // (offset in the frame data, size)
    std::vector<std::uint8_t> widths;                              // slice widths of one macroblock row
    std::uint32_t parity = 0;
};

// Row-major position of a block to column-major and back.
constexpr unsigned transposed_index(unsigned i) { return (i & 7) * 8 + (i >> 3); }

// Everything a slice needs that is fixed for the frame.
struct Context {
    const std::uint8_t* data = nullptr;
    const std::uint8_t* luma_matrix = nullptr;
    const std::uint8_t* chroma_matrix = nullptr;
    // The coefficient scan to positions in a block stored column by column, which the transform takes as is.
    std::uint8_t scan[64] = {};
    Conversion conversion;
    unsigned bits = 10;
    unsigned alpha_type = 0;
    bool chroma_444 = false;
    std::uint32_t width = 0;
    std::uint32_t chroma_width = 0;
    std::uint32_t pictures = 1;
};

struct Band {
    std::uint16_t* luma;
    std::uint16_t* cb;
    std::uint16_t* cr;
    std::uint16_t* alpha;  // null without alpha
    std::uint32_t lines;
};

// A block of coefficients stored column by column, transformed and written; the transformed values stay in
// registers unless the block is cut by the plane's right edge or the band's end.
inline void transform_put(float* block, std::uint16_t* plane, std::uint32_t plane_width, std::uint32_t x,
                          std::uint32_t y, std::uint32_t band_lines, std::uint32_t pictures, std::uint32_t parity,
                          const Conversion& cv) {
    const Rows r = transform<true>(block);
    if (whole_block(plane_width, x, y, band_lines, pictures, parity)) {
        put_rows(r, plane, plane_width, x, y, pictures, parity, cv);
        return;
    }
    store_rows(r, block);
    put_block(block, plane, plane_width, x, y, band_lines, pictures, parity, cv);
}

bool decode_slice(const Context& cx, const Band& band, std::uint32_t offset, std::uint32_t size, std::uint32_t mb_x,
                  unsigned mbs, std::uint32_t parity, Scratch& scratch) {
    const std::uint8_t* s = cx.data + offset;
    const unsigned hs = s[0] >> 3;
    if (hs < (cx.alpha_type ? 8u : 6u) || hs > size) return false;
    const unsigned q = s[1];
    const unsigned qscale = q <= 128 ? std::max(q, 1u) : 4 * q - 384;
    const std::uint32_t body = size - hs;
    const std::uint32_t luma_size = be16(s + 2);
    const std::uint32_t cb_size = be16(s + 4);
    std::uint32_t cr_size = 0;
    std::uint32_t alpha_size = 0;
    if (cx.alpha_type) {
        cr_size = be16(s + 6);
        if (std::uint64_t{luma_size} + cb_size + cr_size > body) return false;
        alpha_size = body - luma_size - cb_size - cr_size;
    } else {
        if (std::uint64_t{luma_size} + cb_size > body) return false;
        cr_size = body - luma_size - cb_size;
    }

    // Column by column like the blocks: entry 8 * column + row.
    float dq_luma[64];
    float dq_chroma[64];
    for (unsigned i = 0; i < 64; ++i) {
        const unsigned raster = transposed_index(i);
        dq_luma[i] = static_cast<float>(qscale * cx.luma_matrix[raster]);
        dq_chroma[i] = static_cast<float>(qscale * cx.chroma_matrix[raster]);
    }

    float* blocks = scratch.blocks.data();
    const std::uint8_t* p = s + hs;
    const std::uint32_t pictures = cx.pictures;

    const unsigned luma_count = 4 * mbs;
    const unsigned luma_log2 = static_cast<unsigned>(std::countr_zero(luma_count));
    if (!decode_component(p, luma_size, luma_log2, cx.scan, dq_luma, blocks, luma_count)) return false;
    for (unsigned b = 0; b < luma_count; ++b) {
        const std::uint32_t x = 16 * (mb_x + (b >> 2)) + 8 * (b & 1);
        transform_put(blocks + std::size_t{b} * 64, band.luma, cx.width, x, 8 * ((b >> 1) & 1), band.lines, pictures,
                      parity, cx.conversion);
    }
    p += luma_size;

    const unsigned per_mb_log2 = cx.chroma_444 ? 2 : 1;
    const unsigned chroma_count = mbs << per_mb_log2;
    const unsigned chroma_log2 = static_cast<unsigned>(std::countr_zero(chroma_count));
    const std::uint32_t mb_cw = cx.chroma_444 ? 16 : 8;
    const std::uint32_t sizes[2] = {cb_size, cr_size};
    std::uint16_t* planes[2] = {band.cb, band.cr};
    for (unsigned c = 0; c < 2; ++c) {
        if (!decode_component(p, sizes[c], chroma_log2, cx.scan, dq_chroma, blocks, chroma_count)) return false;
        for (unsigned b = 0; b < chroma_count; ++b) {
            const unsigned j = b & ((1u << per_mb_log2) - 1);  // down first, then right
            const std::uint32_t x = mb_cw * (mb_x + (b >> per_mb_log2)) + 8 * (j >> 1);
            transform_put(blocks + std::size_t{b} * 64, planes[c], cx.chroma_width, x, 8 * (j & 1), band.lines,
                          pictures, parity, cx.conversion);
        }
        p += sizes[c];
    }

    if (cx.alpha_type) {
        std::uint16_t* a = scratch.alpha.data();
        if (!decode_alpha(p, alpha_size, cx.alpha_type, mbs, a)) return false;
        const std::uint32_t line_len = 16 * mbs;
        const std::uint32_t x0 = 16 * mb_x;
        if (x0 < cx.width) {
            const std::uint32_t n = std::min(line_len, cx.width - x0);
            for (std::uint32_t i = 0; i < 16; ++i) {
                const std::uint32_t line = parity + pictures * i;
                if (line >= band.lines) break;
                convert_alpha(a + std::size_t{i} * line_len, band.alpha + std::size_t{line} * cx.width + x0, n,
                              cx.alpha_type, cx.bits);
            }
        }
    }
    return true;
}

// Resizes a plane, reporting an allocation failure instead of throwing.
bool size_plane(std::vector<std::uint16_t>& v, std::size_t n) {
    try {
        v.resize(n);
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
    return true;
}

}  // namespace

Result<void> decode_frame_into(std::span<const std::uint8_t> data, const DecodeOptions& options, Frame& frame) {
    auto parsed = FrameHeader::parse(data);
    if (!parsed) return std::unexpected(parsed.error());
    const FrameHeader& h = *parsed;

    const unsigned bits = options.bit_depth.value_or(h.chroma_444 ? 12 : 10);
    if (bits < 8 || bits > 16) return std::unexpected(Error::unsupported("output bit depth"));
    if (h.width > kMaxFrameSide || h.height > kMaxFrameSide) return std::unexpected(Error::unsupported("frame size"));

    const std::uint32_t width = h.width;
    const std::uint32_t height = h.height;
    const bool interlaced = h.interlace_mode != 0;
    const std::uint32_t mb_width = (width + 15) >> 4;
    const std::uint32_t mb_rows = interlaced ? (height + 31) >> 5 : (height + 15) >> 4;
    const std::uint32_t pictures = interlaced ? 2 : 1;
    const std::uint32_t chroma_width = h.chroma_444 ? width : (width + 1) / 2;
    const std::uint32_t frame_size = h.frame_size;
    const std::uint8_t* d = data.data();

    Picture pics[2];
    std::uint32_t p = h.data_offset;
    for (std::uint32_t pi = 0; pi < pictures; ++pi) {
        if (p > frame_size || frame_size - p < 8) return std::unexpected(Error::truncated());
        const std::uint32_t hs = d[p] >> 3;
        if (hs < 8 || hs > frame_size - p) return std::unexpected(Error::invalid("bad picture header size"));
        const std::uint32_t psize = be32(d + p + 1);
        if (psize < hs || psize > frame_size - p) return std::unexpected(Error::truncated());
        const std::uint32_t stored = be16(d + p + 5);
        const unsigned log2_slice = (d[p + 7] >> 4) & 3;
        Picture& pic = pics[pi];
        pic.widths = row_slice_widths(mb_width, log2_slice);
        const std::uint64_t n = std::uint64_t{pic.widths.size()} * mb_rows;
        if (stored != 0 && stored != n) return std::unexpected(Error::invalid("slice count does not match frame geometry"));
        if (std::uint64_t{hs} + 2 * n > psize) return std::unexpected(Error::truncated());
        pic.slices.reserve(n);
        std::uint64_t off = std::uint64_t{p} + hs + 2 * n;
        const std::uint64_t end = std::uint64_t{p} + psize;
        for (std::uint64_t i = 0; i < n; ++i) {
            const std::uint32_t sz = be16(d + p + hs + 2 * i);
            if (sz <= 5 || off + sz > end) return std::unexpected(Error::truncated());
            pic.slices.emplace_back(static_cast<std::uint32_t>(off), sz);
            off += sz;
        }
        pic.parity = h.interlace_mode == 2 ? 1 - pi : pi;
        if (!interlaced) pic.parity = 0;
        p += psize;
    }

    Context cx;
    cx.data = d;
    cx.luma_matrix = h.luma_matrix.data();
    cx.chroma_matrix = h.chroma_matrix.data();
    const std::uint8_t* scan = interlaced ? tables::kScanInterlaced : tables::kScanProgressive;
    for (unsigned i = 0; i < 64; ++i) cx.scan[i] = static_cast<std::uint8_t>(transposed_index(scan[i]));
    cx.conversion = Conversion::for_depth(bits);
    cx.bits = bits;
    cx.alpha_type = h.alpha_type;
    cx.chroma_444 = h.chroma_444;
    cx.width = width;
    cx.chroma_width = chroma_width;
    cx.pictures = pictures;

    // From here on the frame's planes are ours; they go back only when the whole frame decoded.
    std::vector<std::uint16_t> luma = std::move(frame.luma);
    std::vector<std::uint16_t> cb = std::move(frame.cb);
    std::vector<std::uint16_t> cr = std::move(frame.cr);
    std::vector<std::uint16_t> alpha;
    if (frame.alpha) alpha = std::move(*frame.alpha);
    frame.luma.clear();
    frame.cb.clear();
    frame.cr.clear();
    frame.alpha.reset();
    const std::size_t luma_n = std::size_t{width} * height;
    const std::size_t chroma_n = std::size_t{chroma_width} * height;
    if (!size_plane(luma, luma_n) || !size_plane(cb, chroma_n) || !size_plane(cr, chroma_n) ||
        (h.alpha_type != 0 && !size_plane(alpha, luma_n)))
        return std::unexpected(Error::unsupported("frame size"));

    Scratch scratch;
    std::vector<Band> bands;
    try {
        scratch = Scratch::make();
        bands.reserve(mb_rows);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::unsupported("frame size"));
    }
    const std::uint32_t band_height = 16 * pictures;
    for (std::uint32_t k = 0; k < mb_rows; ++k) {
        const std::uint32_t top = k * band_height;
        bands.push_back(Band{luma.data() + std::size_t{top} * width, cb.data() + std::size_t{top} * chroma_width,
                             cr.data() + std::size_t{top} * chroma_width,
                             h.alpha_type ? alpha.data() + std::size_t{top} * width : nullptr,
                             std::min(band_height, height - top)});
    }

    for (std::uint32_t k = 0; k < mb_rows; ++k) {
        for (std::uint32_t pi = 0; pi < pictures; ++pi) {
            const std::vector<std::uint8_t>& widths = pics[pi].widths;
            const std::size_t per_row = widths.size();
            std::uint32_t mb_x = 0;
            for (std::size_t i = 0; i < per_row; ++i) {
                const std::size_t number = k * per_row + i;
                const auto [off, sz] = pics[pi].slices[number];
                if (!decode_slice(cx, bands[k], off, sz, mb_x, widths[i], pics[pi].parity, scratch))
                    return std::unexpected(Error::corrupt_slice(pi, static_cast<std::uint32_t>(number)));
                mb_x += widths[i];
            }
        }
    }

    frame.luma = std::move(luma);
    frame.cb = std::move(cb);
    frame.cr = std::move(cr);
    if (h.alpha_type != 0) frame.alpha = std::move(alpha);
    frame.width = width;
    frame.height = height;
    frame.chroma_444 = h.chroma_444;
    frame.interlace_mode = h.interlace_mode;
    frame.bit_depth = static_cast<std::uint8_t>(bits);
    frame.colour_primaries = h.colour_primaries;
    frame.transfer_characteristic = h.transfer_characteristic;
    frame.matrix_coefficients = h.matrix_coefficients;
    frame.aspect_ratio = h.aspect_ratio;
    frame.frame_rate_code = h.frame_rate_code;
    return {};
}

Result<Frame> decode_frame_with(std::span<const std::uint8_t> data, const DecodeOptions& options) {
    Frame frame;
    if (auto r = decode_frame_into(data, options, frame); !r) return std::unexpected(r.error());
    return frame;
}

}  // namespace quorvane::video::prores
