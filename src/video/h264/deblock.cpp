/*
 * Smooths the block edges of one decoded macroblock in place, as H.264 deblocking does for 8-bit
 * 4:2:0 pictures. deblock_mb derives a strength of 0 to 4 for each edge segment from intra kind,
 * coded blocks and motion, turns the averaged qp into threshold indices, and hands each edge to
 * the luma or chroma filter. Those use SSE2 lanes where the strides allow it and a line-by-line
 * loop otherwise; the reference namespace holds plain scalar forms. Filtering also changes samples
 * of the left and upper neighbours, so results depend on the order of macroblocks, which the
 * standard sets as increasing address.
 */
#include "video/h264/deblock.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <emmintrin.h>

#include "video/h264/lanes.h"
#include "video/h264/tables.h"

namespace quorvane::video::h264::deblock {

namespace {

inline int clip3(int lo, int hi, int v) noexcept { return v < lo ? lo : (v > hi ? hi : v); }
inline std::uint8_t clip1(int v) noexcept { return static_cast<std::uint8_t>(clip3(0, 255, v)); }

// Vectors count quarter samples, so a difference of 4 in either component is one whole sample and
// no longer close, while 3 still is.
bool mv_close(std::uint32_t a, std::uint32_t b) {
    return std::abs(int{mv_x(a)} - int{mv_x(b)}) < 4 && std::abs(int{mv_y(a)} - int{mv_y(b)}) < 4;
}

// One line of the luma filter; p[k * across] for k = -4..3 are p3..p0, q0..q3.
inline void luma_line(std::uint8_t* q, std::ptrdiff_t s, unsigned bs, int alpha, int beta, int tc0) {
    // The samples are copied to locals first because the formulas below need the unfiltered values
    // after some of them have been overwritten.
    const int p0 = q[-s], p1 = q[-2 * s], p2 = q[-3 * s];
    const int q0 = q[0], q1 = q[s], q2 = q[2 * s];
    // A step of alpha or more across the edge, or of beta or more beside it, is taken as picture
    // content and left alone. The comparisons are strict, so a threshold of 0 lets nothing
    // through.
    if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta)) return;
    const int ap = std::abs(p2 - p0);
    const int aq = std::abs(q2 - q0);
    if (bs < 4) {
        // Each smooth side widens the bound by one. For samples 100, 100 | 108, 108 with tc0 = 1
        // and both sides smooth, tc is 3 and delta is (32 - 8 + 4) >> 3 = 3, giving 103 | 105.
        const int tc = tc0 + (ap < beta) + (aq < beta);
        const int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
        q[-s] = clip1(p0 + delta);
        q[0] = clip1(q0 - delta);
        // No clip to 0..255 is needed: the change moves p1 towards the mean of p2 and the edge
        // average, both of which are in range, and the clip to tc0 can only shorten the move.
        if (ap < beta) q[-2 * s] = static_cast<std::uint8_t>(p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 * 2)) >> 1));
        if (aq < beta) q[s] = static_cast<std::uint8_t>(q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 * 2)) >> 1));
        return;
    }
    const int p3 = q[-4 * s], q3 = q[3 * s];
    // The long filter needs a tighter gap than the entry test: with alpha 40 the step across the
    // edge must be below 12.
    const bool small_gap = std::abs(p0 - q0) < ((alpha >> 2) + 2);
    if (ap < beta && small_gap) {
        // The three weighted sums turn a step 100 | 108 into a ramp: p2, p1, p0 become 101, 102,
        // 103 and, from the other side's formulas, q0, q1, q2 become 105, 106, 107.
        q[-s] = static_cast<std::uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        q[-2 * s] = static_cast<std::uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
        q[-3 * s] = static_cast<std::uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        q[-s] = static_cast<std::uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq < beta && small_gap) {
        q[0] = static_cast<std::uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        q[s] = static_cast<std::uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
        q[2 * s] = static_cast<std::uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        q[0] = static_cast<std::uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

// The scalar chroma filter reads two samples on each side and changes only p0 and q0. With no test
// of p2 or q2, the normal filter's bound is simply tc0 + 1.
inline void chroma_line(std::uint8_t* q, std::ptrdiff_t s, unsigned bs, int alpha, int beta, int tc0) {
    const int p0 = q[-s], p1 = q[-2 * s];
    const int q0 = q[0], q1 = q[s];
    if (!(std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta)) return;
    if (bs < 4) {
        const int tc = tc0 + 1;
        const int delta = clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
        q[-s] = clip1(p0 + delta);
        q[0] = clip1(q0 - delta);
        return;
    }
    q[-s] = static_cast<std::uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    q[0] = static_cast<std::uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
}

using lanes::I16x8;

// Whether any lane of a comparison mask is set.
inline bool any(I16x8 m) noexcept { return _mm_movemask_epi8(reinterpret_cast<__m128i>(m)) != 0; }

// The luma filter on eight lines held in registers: v[0..7] are p3, p2, p1, p0, q0, q1, q2, q3
// of each lane; p2..q2 are replaced (unclipped where the filter cannot leave 0..255; the caller
// packs with saturation). `bs` and `tc0` hold each lane's strength and clipping bound; lanes with
// bs 0 keep their samples. Strength 4 is either on every lane or on none (callers make sure).
// Returns whether any lane was filtered.
inline bool luma_core(I16x8* v, I16x8 bs, I16x8 tc0, bool strong, int alpha, int beta) noexcept {
    using namespace lanes;
    const I16x8 p3 = v[0], p2 = v[1], p1 = v[2], p0 = v[3], q0 = v[4], q1 = v[5], q2 = v[6], q3 = v[7];
    const I16x8 zero{}, a = zero + static_cast<std::int16_t>(alpha), b = zero + static_cast<std::int16_t>(beta);
    // Comparisons give -1 or 0 per lane, so the masks combine with & and a lane of strength 0
    // drops out here whatever its samples are.
    const I16x8 filt = (bs > zero) & (abs8(p0 - q0) < a) & (abs8(p1 - p0) < b) & (abs8(q1 - q0) < b);
    // When no lane passes, v is left as it was, which lets the caller skip the write back.
    if (!any(filt)) return false;
    const I16x8 ap = abs8(p2 - p0) < b, aq = abs8(q2 - q0) < b;
    if (!strong) {
        const I16x8 tc = tc0 - ap - aq;  // a true mask is -1
        const I16x8 delta = min8(max8((((q0 - p0) << 2) + (p1 - q1) + 4) >> 3, -tc), tc);
        const I16x8 avg = (p0 + q0 + 1) >> 1;
        const I16x8 np1 = p1 + min8(max8((p2 + avg - (p1 << 1)) >> 1, -tc0), tc0);
        const I16x8 nq1 = q1 + min8(max8((q2 + avg - (q1 << 1)) >> 1, -tc0), tc0);
        // p1 changes only where the lane is filtered and its own side is smooth; q1 below is
        // treated in the same way with aq. The other lanes get their old value back.
        v[2] = select8(filt & ap, np1, p1);
        v[3] = select8(filt, p0 + delta, p0);
        v[4] = select8(filt, q0 - delta, q0);
        v[5] = select8(filt & aq, nq1, q1);
        return true;
    }
    const I16x8 gap = abs8(p0 - q0) < ((zero + static_cast<std::int16_t>(alpha >> 2)) + 2);
    const I16x8 ps = filt & ap & gap, qs = filt & aq & gap;
    const I16x8 sum = p0 + q0;
    v[1] = select8(ps, (2 * p3 + 3 * p2 + p1 + sum + 4) >> 3, p2);
    v[2] = select8(ps, (p2 + p1 + sum + 2) >> 2, p1);
    // Three outcomes per lane: the long filter where ps holds, the short one where the lane is
    // filtered but ps fails, and the old p0 elsewhere.
    v[3] = select8(ps, (p2 + 2 * p1 + 2 * sum + q1 + 4) >> 3, select8(filt, (2 * p1 + p0 + q1 + 2) >> 2, p0));
    v[4] = select8(qs, (p1 + 2 * sum + 2 * q1 + q2 + 4) >> 3, select8(filt, (2 * q1 + q0 + p1 + 2) >> 2, q0));
    v[5] = select8(qs, (sum + q1 + q2 + 2) >> 2, q1);
    v[6] = select8(qs, (2 * q3 + 3 * q2 + q1 + sum + 4) >> 3, q2);
    return true;
}

// Sixteen lanes as bytes: x[0..7] are p3..q3. Each half goes through luma_core in 16-bit lanes;
// returns whether any lane was filtered (x[1..6] then hold the new samples).
inline bool luma16(__m128i* x, I16x8 bs_lo, I16x8 bs_hi, I16x8 tc_lo, I16x8 tc_hi, bool strong, int alpha,
                   int beta) noexcept {
    const __m128i zero = _mm_setzero_si128();
    I16x8 lo[8], hi[8];
    // Widening to 16 bits leaves room for the sums: the largest, eight times 255 plus rounding, is
    // 2044.
    for (unsigned k = 0; k < 8; ++k) {
        lo[k] = reinterpret_cast<I16x8>(_mm_unpacklo_epi8(x[k], zero));
        hi[k] = reinterpret_cast<I16x8>(_mm_unpackhi_epi8(x[k], zero));
    }
    const bool fl = luma_core(lo, bs_lo, tc_lo, strong, alpha, beta);
    const bool fh = luma_core(hi, bs_hi, tc_hi, strong, alpha, beta);
    if (!fl && !fh) return false;
    // Saturating to unsigned bytes does the work of clip1. If only one half was filtered, the
    // other half packs back to its old bytes. p3 and q3 are inputs only, so x[0] and x[7] are not
    // repacked.
    for (unsigned k = 1; k < 7; ++k)
        x[k] = _mm_packus_epi16(reinterpret_cast<__m128i>(lo[k]), reinterpret_cast<__m128i>(hi[k]));
    return true;
}

// The chroma filter on eight lines held in registers: p0 and q0 are replaced (unclipped; the
// caller packs them with saturation). Lanes of strength 4 take the strong filter, the others the
// normal one, so an edge of mixed strengths stays in the lanes.
inline void chroma_core(I16x8& p0, I16x8& q0, I16x8 p1, I16x8 q1, I16x8 bs, I16x8 tc0, int alpha, int beta) noexcept {
    using namespace lanes;
    const I16x8 zero{}, a = zero + static_cast<std::int16_t>(alpha), b = zero + static_cast<std::int16_t>(beta);
    const I16x8 filt = (bs > zero) & (abs8(p0 - q0) < a) & (abs8(p1 - p0) < b) & (abs8(q1 - q0) < b);
    // Both the strong and the normal result are worked out for the whole vector and this mask
    // picks between them, which is why chroma edges need no uniform strength.
    const I16x8 strong = bs == zero + 4;
    const I16x8 tc = tc0 + 1;
    const I16x8 delta = min8(max8((((q0 - p0) << 2) + (p1 - q1) + 4) >> 3, -tc), tc);
    const I16x8 np0 = select8(strong, (2 * p1 + p0 + q1 + 2) >> 2, p0 + delta);
    const I16x8 nq0 = select8(strong, (2 * q1 + q0 + p1 + 2) >> 2, q0 - delta);
    p0 = select8(filt, np0, p0);
    q0 = select8(filt, nq0, q0);
}

// Handles an edge that runs along a row, where each load takes the same sample position of eight
// neighbouring lines. The stores run even if no lane was filtered and then put back equal values.
inline void chroma_lanes(std::uint8_t* q, std::ptrdiff_t s, I16x8 bs, I16x8 tc0, int alpha, int beta) noexcept {
    using namespace lanes;
    I16x8 p0 = load8(q - s), q0 = load8(q);
    chroma_core(p0, q0, load8(q - 2 * s), load8(q + s), bs, tc0, alpha, beta);
    store8(q - s, p0);
    store8(q, q0);
}

// A vertical chroma edge of eight lines: p1..q1 of each line (four bytes at line - 2) are
// turned into lanes by interleaving in registers, and the new p0, q0 pairs written back as
// 16-bit words (gathering bytes through memory would stall the vector loads on the byte stores).
inline void chroma_column(std::uint8_t* pix, std::ptrdiff_t along, I16x8 bs, I16x8 tc0, int alpha, int beta) noexcept {
    __m128i r[8];
    for (unsigned k = 0; k < 8; ++k) {
        std::int32_t v;
        // memcpy keeps the four-byte read valid at any alignment.
        std::memcpy(&v, pix + static_cast<std::ptrdiff_t>(k) * along - 2, 4);
        r[k] = _mm_cvtsi32_si128(v);
    }
    const __m128i u0 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(r[0], r[1]), _mm_unpacklo_epi8(r[2], r[3]));
    const __m128i u1 = _mm_unpacklo_epi16(_mm_unpacklo_epi8(r[4], r[5]), _mm_unpacklo_epi8(r[6], r[7]));
    const __m128i pp = _mm_unpacklo_epi32(u0, u1);  // p1 of lines 0..7, then p0
    const __m128i qq = _mm_unpackhi_epi32(u0, u1);  // q0, then q1
    const __m128i zero = _mm_setzero_si128();
    I16x8 p0 = reinterpret_cast<I16x8>(_mm_unpackhi_epi8(pp, zero));
    I16x8 q0 = reinterpret_cast<I16x8>(_mm_unpacklo_epi8(qq, zero));
    chroma_core(p0, q0, reinterpret_cast<I16x8>(_mm_unpacklo_epi8(pp, zero)),
                reinterpret_cast<I16x8>(_mm_unpackhi_epi8(qq, zero)), bs, tc0, alpha, beta);
    const __m128i packed = _mm_packus_epi16(reinterpret_cast<__m128i>(p0), reinterpret_cast<__m128i>(q0));
    const __m128i pairs = _mm_unpacklo_epi8(packed, _mm_srli_si128(packed, 8));
    auto put = [&](unsigned k, int word) {
        const auto w = static_cast<std::uint16_t>(word);
        // Two bytes starting at line - 1 cover just p0 and q0. On little-endian x86 the low byte,
        // p0, lands first.
        std::memcpy(pix + static_cast<std::ptrdiff_t>(k) * along - 1, &w, 2);
    };
    // The intrinsic takes its index as a compile-time constant, so the eight writes are spelled
    // out instead of looped.
    put(0, _mm_extract_epi16(pairs, 0));
    put(1, _mm_extract_epi16(pairs, 1));
    put(2, _mm_extract_epi16(pairs, 2));
    put(3, _mm_extract_epi16(pairs, 3));
    put(4, _mm_extract_epi16(pairs, 4));
    put(5, _mm_extract_epi16(pairs, 5));
    put(6, _mm_extract_epi16(pairs, 6));
    put(7, _mm_extract_epi16(pairs, 7));
}

struct Thresholds {
    int alpha, beta;
};

inline Thresholds thresholds(unsigned index_a, unsigned index_b) {
    return {tables::kDeblockAlpha[index_a], tables::kDeblockBeta[index_b]};
}

// The table has columns for strengths 1 to 3 only. Strengths 0 and 4 yield 0 without touching it,
// as bs - 1 would otherwise fall outside the row.
inline int tc0_of(unsigned index_a, unsigned bs) { return bs >= 1 && bs <= 3 ? tables::kDeblockTc0[index_a][bs - 1] : 0; }

// The indices mean something only when skip is false; callers test it first.
struct EdgeQp {
    bool skip;
    unsigned index_a, index_b;
};

// Averages the two qp values, rounding up, and adds the slice offsets: qp 30 and 33 with an offset
// of -6 give 32 and then index 26. The offsets come from the slice of the macroblock being
// filtered, also at an edge shared with another slice.
inline EdgeQp edge_qp(int qp_p, int qp_q, const SliceInfo& s) {
    const int av = (qp_p + qp_q + 1) >> 1;
    const int a = av + s.offset_a;
    const int b = av + s.offset_b;
    // Below index 16 the standard's alpha and beta are 0, so no sample could pass the filter test.
    // Past this line only the upper clip can act, for example 51 + 12 = 63 becoming 51.
    if (a < 16 || b < 16) return {true, 0, 0};
    return {false, static_cast<unsigned>(clip3(0, 51, a)), static_cast<unsigned>(clip3(0, 51, b))};
}

// Collects what motion_bs compares for one 4x4 block. blk counts in raster order and references
// are kept per 8x8 quadrant: block 6 maps to quadrant 1, block 13 to quadrant 2. The low half of
// an id pair is list 0, the high half list 1, and lists counts the halves in use.
BlockMotion block_motion(const MbState& mb, const std::array<std::uint64_t, 4>& ids, unsigned blk) {
    const unsigned q = (blk / 8) * 2 + (blk % 4) / 2;
    BlockMotion m;
    m.id0 = static_cast<std::uint32_t>(ids[q]);
    m.id1 = static_cast<std::uint32_t>(ids[q] >> 32);
    m.mv0 = mb.mv[0][blk];
    m.mv1 = mb.mv[1][blk];
    m.lists = (m.id0 != 0xFFFFFFFFu) + (m.id1 != 0xFFFFFFFFu);
    return m;
}

}  // namespace

// Replaces reference indices with picture ids, because the same index can mean different pictures
// in different slices. The slice passed in must therefore be the one the macroblock belongs to, as
// its id lists are used for the lookup.
std::array<std::uint64_t, 4> ref_ids8(const MbState& mb, const SliceInfo& slice) {
    auto id_of = [](int idx, const std::vector<std::uint32_t>& ids) -> std::uint32_t {
        if (idx < 0) return 0xFFFFFFFFu;
        // An index beyond the list gets its own marker, distinct from the one for an unused list,
        // so block_motion still counts that list as used.
        if (static_cast<std::size_t>(idx) >= ids.size()) return 0xFFFFFFFEu;
        return ids[static_cast<std::size_t>(idx)];
    };
    auto same = [](const std::array<std::int8_t, 4>& r) { return r[0] == r[1] && r[0] == r[2] && r[0] == r[3]; };
    std::array<std::uint64_t, 4> out{};
    // Usually every quadrant uses the same references: one lookup per list then.
    if (same(mb.ref_idx[0]) && same(mb.ref_idx[1])) {
        out.fill(std::uint64_t{id_of(mb.ref_idx[0][0], slice.ids0)} |
                 (std::uint64_t{id_of(mb.ref_idx[1][0], slice.ids1)} << 32));
        return out;
    }
    for (unsigned q = 0; q < 4; ++q)
        out[q] = std::uint64_t{id_of(mb.ref_idx[0][q], slice.ids0)} |
                 (std::uint64_t{id_of(mb.ref_idx[1][q], slice.ids1)} << 32);
    return out;
}

// Gives 0 when both blocks predict from the same pictures with close vectors and 1 otherwise. What
// counts is the picture, not the list that names it, so a block using list 0 can match one using
// list 1. The result does not cover coded coefficients or intra blocks, which callers decide
// beforehand.
unsigned motion_bs(const BlockMotion& p, const BlockMotion& q) {
    if (p.id0 == q.id0 && p.id1 == q.id1 && p.mv0 == q.mv0 && p.mv1 == q.mv1) return 0;
    if (p.lists != q.lists) return 1;
    if (p.lists == 0) return 0;
    if (p.lists == 1) {
        // With one reference per block, each side takes whichever list it uses; the vector of the
        // unused list is ignored.
        const std::uint32_t pid = p.id0 != 0xFFFFFFFFu ? p.id0 : p.id1;
        const std::uint32_t qid = q.id0 != 0xFFFFFFFFu ? q.id0 : q.id1;
        if (pid != qid) return 1;
        const std::uint32_t pmv = p.id0 != 0xFFFFFFFFu ? p.mv0 : p.mv1;
        const std::uint32_t qmv = q.id0 != 0xFFFFFFFFu ? q.mv0 : q.mv1;
        return mv_close(pmv, qmv) ? 0 : 1;
    }
    const bool straight_ids = p.id0 == q.id0 && p.id1 == q.id1;
    // Two blocks may name the same pair of pictures in opposite order. If p has A, B and q has B,
    // A, then p.mv0 has to be compared with q.mv1 and p.mv1 with q.mv0.
    const bool swapped_ids = p.id0 == q.id1 && p.id1 == q.id0;
    const bool straight = mv_close(p.mv0, q.mv0) && mv_close(p.mv1, q.mv1);
    const bool swapped = mv_close(p.mv0, q.mv1) && mv_close(p.mv1, q.mv0);
    // When both references are the same picture, the vectors cannot be told apart by picture, so
    // either pairing is enough for strength 0. This case has to come before the plain straight_ids
    // test, which would accept only one pairing.
    if (p.id0 == p.id1 && straight_ids) return (straight || swapped) ? 0 : 1;
    if (straight_ids) return straight ? 0 : 1;
    if (swapped_ids) return swapped ? 0 : 1;
    return 1;
}

void filter_luma_edge(std::uint8_t* pix, std::ptrdiff_t across, std::ptrdiff_t along, const std::uint8_t bs[4],
                      unsigned index_a, unsigned index_b) {
    const Thresholds t = thresholds(index_a, index_b);
    if (t.alpha == 0 || t.beta == 0) return;
    const unsigned strong = (bs[0] == 4) + (bs[1] == 4) + (bs[2] == 4) + (bs[3] == 4);
    // The vector path needs neighbouring bytes in one direction and, because luma_core takes a
    // single strong flag, strength 4 on all four segments or on none. A mix such as 4, 4, 2, 2
    // goes to the scalar loop below.
    if ((along == 1 || across == 1) && (strong == 0 || strong == 4)) {
        const auto b0 = static_cast<std::int16_t>(bs[0]), b1 = static_cast<std::int16_t>(bs[1]);
        const auto b2 = static_cast<std::int16_t>(bs[2]), b3 = static_cast<std::int16_t>(bs[3]);
        const auto t0 = static_cast<std::int16_t>(tc0_of(index_a, b0)), t1 = static_cast<std::int16_t>(tc0_of(index_a, b1));
        const auto t2 = static_cast<std::int16_t>(tc0_of(index_a, b2)), t3 = static_cast<std::int16_t>(tc0_of(index_a, b3));
        const I16x8 bs_lo{b0, b0, b0, b0, b1, b1, b1, b1}, bs_hi{b2, b2, b2, b2, b3, b3, b3, b3};
        const I16x8 tc_lo{t0, t0, t0, t0, t1, t1, t1, t1}, tc_hi{t2, t2, t2, t2, t3, t3, t3, t3};
        __m128i x[8];
        if (along == 1) {
            // A horizontal edge: each of p3..q3 is one row of sixteen samples.
            for (int k = 0; k < 8; ++k) x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + (k - 4) * across));
            // Nothing was filtered, so the rows in memory are already right.
            if (!luma16(x, bs_lo, bs_hi, tc_lo, tc_hi, strong == 4, t.alpha, t.beta)) return;
            for (int k = 1; k < 7; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(pix + (k - 4) * across), x[k]);
            return;
        }
        // A vertical edge: the sixteen lines' p3..q3 (eight bytes at line - 4) are turned into
        // eight vectors of sixteen lanes by interleaving in registers, and back.
        __m128i r[16];
        // Each load takes exactly the eight bytes p3 to q3 of a line.
        for (int k = 0; k < 16; ++k) r[k] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pix + k * along - 4));
        __m128i a[8], b[8], c[8];
        for (int k = 0; k < 8; ++k) a[k] = _mm_unpacklo_epi8(r[2 * k], r[2 * k + 1]);
        for (int k = 0; k < 4; ++k) {
            b[2 * k] = _mm_unpacklo_epi16(a[2 * k], a[2 * k + 1]);      // columns 0..3 of lines 4k..4k+3
            b[2 * k + 1] = _mm_unpackhi_epi16(a[2 * k], a[2 * k + 1]);  // columns 4..7
        }
        for (int h = 0; h < 2; ++h) {  // lines 8h..8h+7
            c[4 * h + 0] = _mm_unpacklo_epi32(b[4 * h], b[4 * h + 2]);      // columns 0, 1
            c[4 * h + 1] = _mm_unpackhi_epi32(b[4 * h], b[4 * h + 2]);      // columns 2, 3
            c[4 * h + 2] = _mm_unpacklo_epi32(b[4 * h + 1], b[4 * h + 3]);  // columns 4, 5
            c[4 * h + 3] = _mm_unpackhi_epi32(b[4 * h + 1], b[4 * h + 3]);  // columns 6, 7
        }
        for (int k = 0; k < 4; ++k) {
            x[2 * k] = _mm_unpacklo_epi64(c[k], c[4 + k]);
            x[2 * k + 1] = _mm_unpackhi_epi64(c[k], c[4 + k]);
        }
        if (!luma16(x, bs_lo, bs_hi, tc_lo, tc_hi, strong == 4, t.alpha, t.beta)) return;
        // The way back interleaves columns into pairs, fours and whole lines again.
        for (int k = 0; k < 4; ++k) {
            a[2 * k] = _mm_unpacklo_epi8(x[2 * k], x[2 * k + 1]);      // columns 2k, 2k + 1 of lines 0..7
            a[2 * k + 1] = _mm_unpackhi_epi8(x[2 * k], x[2 * k + 1]);  // of lines 8..15
        }
        for (int h = 0; h < 2; ++h) {
            b[4 * h + 0] = _mm_unpacklo_epi16(a[h], a[2 + h]);      // columns 0..3 of lines 8h..8h+3
            b[4 * h + 1] = _mm_unpackhi_epi16(a[h], a[2 + h]);      // of lines 8h+4..8h+7
            b[4 * h + 2] = _mm_unpacklo_epi16(a[4 + h], a[6 + h]);  // columns 4..7 of lines 8h..8h+3
            b[4 * h + 3] = _mm_unpackhi_epi16(a[4 + h], a[6 + h]);
        }
        for (int h = 0; h < 2; ++h)
            for (int g = 0; g < 2; ++g) {
                const __m128i lo = _mm_unpacklo_epi32(b[4 * h + g], b[4 * h + 2 + g]);  // two whole lines
                const __m128i hi = _mm_unpackhi_epi32(b[4 * h + g], b[4 * h + 2 + g]);
                const int line = 8 * h + 4 * g;
                // All eight bytes of the line are stored, p3 and q3 included, which carry their
                // old values.
                _mm_storel_epi64(reinterpret_cast<__m128i*>(pix + line * along - 4), lo);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(pix + (line + 1) * along - 4), _mm_srli_si128(lo, 8));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(pix + (line + 2) * along - 4), hi);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(pix + (line + 3) * along - 4), _mm_srli_si128(hi, 8));
            }
        return;
    }
    for (unsigned seg = 0; seg < 4; ++seg) {
        // Strength 0 has to be skipped here because luma_line does not test for it and would treat
        // it as a normal edge with tc0 = 0.
        if (bs[seg] == 0) continue;
        const int tc0 = tc0_of(index_a, bs[seg]);
        std::uint8_t* line = pix + static_cast<std::ptrdiff_t>(4 * seg) * along;
        for (unsigned k = 0; k < 4; ++k, line += along) luma_line(line, across, bs[seg], t.alpha, t.beta, tc0);
    }
}

namespace {

// The chroma edge at `pix[0]` .. `pix[count - 1]` (Cb and Cr when both take the same thresholds):
// strengths, clipping bounds and thresholds are worked out once for all of them.
inline void chroma_edges(std::uint8_t* const* pix, unsigned count, std::ptrdiff_t across, std::ptrdiff_t along,
                         const std::uint8_t bs[4], unsigned index_a, unsigned index_b) {
    const Thresholds t = thresholds(index_a, index_b);
    if (t.alpha == 0 || t.beta == 0) return;
    // Unlike luma, the strides alone decide, since chroma_core chooses strong or normal filtering
    // lane by lane.
    if (along == 1 || across == 1) {
        const auto b0 = static_cast<std::int16_t>(bs[0]), b1 = static_cast<std::int16_t>(bs[1]);
        const auto b2 = static_cast<std::int16_t>(bs[2]), b3 = static_cast<std::int16_t>(bs[3]);
        const auto t0 = static_cast<std::int16_t>(tc0_of(index_a, b0)), t1 = static_cast<std::int16_t>(tc0_of(index_a, b1));
        const auto t2 = static_cast<std::int16_t>(tc0_of(index_a, b2)), t3 = static_cast<std::int16_t>(tc0_of(index_a, b3));
        // An edge has eight chroma lines, so each strength covers two of them instead of luma's
        // four.
        const I16x8 bsv{b0, b0, b1, b1, b2, b2, b3, b3};
        const I16x8 tcv{t0, t0, t1, t1, t2, t2, t3, t3};
        for (unsigned n = 0; n < count; ++n) {
            if (along == 1) {
                chroma_lanes(pix[n], across, bsv, tcv, t.alpha, t.beta);
                continue;
            }
            chroma_column(pix[n], along, bsv, tcv, t.alpha, t.beta);
        }
        return;
    }
    for (unsigned n = 0; n < count; ++n)
        for (unsigned seg = 0; seg < 4; ++seg) {
            if (bs[seg] == 0) continue;
            const int tc0 = tc0_of(index_a, bs[seg]);
            std::uint8_t* line = pix[n] + static_cast<std::ptrdiff_t>(2 * seg) * along;
            for (unsigned k = 0; k < 2; ++k, line += along) chroma_line(line, across, bs[seg], t.alpha, t.beta, tc0);
        }
}

}  // namespace

void filter_chroma_edge(std::uint8_t* pix, std::ptrdiff_t across, std::ptrdiff_t along, const std::uint8_t bs[4],
                        unsigned index_a, unsigned index_b) {
    chroma_edges(&pix, 1, across, along, bs, index_a, index_b);
}

namespace reference {

// Straight from the clause: every line computes all candidate values, then selects.
void filter_luma_edge(std::uint8_t* pix, std::ptrdiff_t across, std::ptrdiff_t along, const std::uint8_t bs[4],
                      unsigned index_a, unsigned index_b) {
    // The thresholds are used without an early exit for 0; the strict comparisons below then
    // reject every line.
    const int alpha = tables::kDeblockAlpha[index_a];
    const int beta = tables::kDeblockBeta[index_b];
    for (int line = 0; line < 16; ++line) {
        std::uint8_t* q = pix + line * along;
        const unsigned b = bs[line / 4];
        int p[4], qq[4];
        for (int k = 0; k < 4; ++k) {
            p[k] = q[-(k + 1) * across];
            qq[k] = q[k * across];
        }
        const bool filter = b > 0 && std::abs(p[0] - qq[0]) < alpha && std::abs(p[1] - p[0]) < beta &&
                            std::abs(qq[1] - qq[0]) < beta;
        if (!filter) continue;
        const int ap = std::abs(p[2] - p[0]), aq = std::abs(qq[2] - qq[0]);
        // The outputs start as the inputs, so samples that no branch assigns are written back
        // unchanged by the loop at the end.
        int np[3] = {p[0], p[1], p[2]}, nq[3] = {qq[0], qq[1], qq[2]};
        if (b < 4) {
            // b is 1 to 3 here, since 0 was skipped and 4 takes the other branch, so b - 1 stays
            // within the table's row.
            const int tc0 = tables::kDeblockTc0[index_a][b - 1];
            const int tc = tc0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0);
            const int delta = clip3(-tc, tc, (((qq[0] - p[0]) << 2) + (p[1] - qq[1]) + 4) >> 3);
            np[0] = clip3(0, 255, p[0] + delta);
            nq[0] = clip3(0, 255, qq[0] - delta);
            if (ap < beta) np[1] = p[1] + clip3(-tc0, tc0, (p[2] + ((p[0] + qq[0] + 1) >> 1) - (p[1] << 1)) >> 1);
            if (aq < beta) nq[1] = qq[1] + clip3(-tc0, tc0, (qq[2] + ((p[0] + qq[0] + 1) >> 1) - (qq[1] << 1)) >> 1);
        } else {
            const bool gap = std::abs(p[0] - qq[0]) < ((alpha >> 2) + 2);
            if (ap < beta && gap) {
                np[0] = (p[2] + 2 * p[1] + 2 * p[0] + 2 * qq[0] + qq[1] + 4) >> 3;
                np[1] = (p[2] + p[1] + p[0] + qq[0] + 2) >> 2;
                np[2] = (2 * p[3] + 3 * p[2] + p[1] + p[0] + qq[0] + 4) >> 3;
            } else {
                np[0] = (2 * p[1] + p[0] + qq[1] + 2) >> 2;
            }
            if (aq < beta && gap) {
                nq[0] = (p[1] + 2 * p[0] + 2 * qq[0] + 2 * qq[1] + qq[2] + 4) >> 3;
                nq[1] = (p[0] + qq[0] + qq[1] + qq[2] + 2) >> 2;
                nq[2] = (2 * qq[3] + 3 * qq[2] + qq[1] + qq[0] + p[0] + 4) >> 3;
            } else {
                nq[0] = (2 * qq[1] + qq[0] + p[1] + 2) >> 2;
            }
        }
        for (int k = 0; k < 3; ++k) {
            q[-(k + 1) * across] = static_cast<std::uint8_t>(np[k]);
            q[k * across] = static_cast<std::uint8_t>(nq[k]);
        }
    }
}

void filter_chroma_edge(std::uint8_t* pix, std::ptrdiff_t across, std::ptrdiff_t along, const std::uint8_t bs[4],
                        unsigned index_a, unsigned index_b) {
    const int alpha = tables::kDeblockAlpha[index_a];
    const int beta = tables::kDeblockBeta[index_b];
    for (int line = 0; line < 8; ++line) {
        std::uint8_t* q = pix + line * along;
        const unsigned b = bs[line / 2];
        const int p0 = q[-across], p1 = q[-2 * across], q0 = q[0], q1 = q[across];
        if (!(b > 0 && std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta)) continue;
        if (b < 4) {
            const int tc = tables::kDeblockTc0[index_a][b - 1] + 1;
            const int delta = clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
            q[-across] = static_cast<std::uint8_t>(clip3(0, 255, p0 + delta));
            q[0] = static_cast<std::uint8_t>(clip3(0, 255, q0 - delta));
        } else {
            q[-across] = static_cast<std::uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
            q[0] = static_cast<std::uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
        }
    }
}

}  // namespace reference

// Works on the macroblock's left and top edges and its inner edges; its right and bottom edges are
// treated when the neighbours there are processed. All strengths are found before any sample
// changes. An address out of range or a macroblock without a valid slice is left untouched.
void deblock_mb(PicState& pic, std::uint32_t addr, std::uint32_t mb_width) {
    if (addr >= pic.mbs.size() || mb_width == 0) return;
    const MbState& cur = pic.mbs[addr];
    if (cur.slice == kNotDecoded || cur.slice >= pic.slices.size()) return;
    const SliceInfo& si = pic.slices[cur.slice];
    // A value of 1 turns off the edges handled for this macroblock, but a later neighbour whose
    // slice has filtering on can still change samples along the shared edge.
    if (si.deblock_idc == 1) return;
    const std::uint32_t mbx = addr % mb_width;
    const std::uint32_t mby = addr / mb_width;
    // Value 0 lets filtering cross slice borders; with other values the neighbour has to be in the
    // same slice. The current macroblock's slice decides, not the neighbour's.
    auto usable = [&](std::uint32_t n) {
        const MbState& m = pic.mbs[n];
        return m.slice != kNotDecoded && m.slice < pic.slices.size() && (si.deblock_idc == 0 || m.slice == cur.slice);
    };
    const bool left = mbx > 0 && usable(addr - 1);
    const bool top = mby > 0 && usable(addr - mb_width);

    // bs[0..3]: vertical edges x = 0, 4, 8, 12; bs[4..7]: horizontal edges y = 0, 4, 8, 12.
    std::uint8_t bs[8][4] = {};
    const bool cur_intra = is_intra_kind(cur.kind);
    const bool t8 = cur.transform_8x8 != 0;
    if (cur_intra) {
        for (unsigned k = 0; k < 4; ++k) {
            if (left) bs[0][k] = 4;
            if (top) bs[4][k] = 4;
            for (unsigned e = 1; e < 4; ++e) {
                // With the 8x8 transform only the middle edge, at 8 samples, separates two
                // transform blocks.
                if (t8 && e != 2) continue;
                bs[e][k] = 3;
                bs[4 + e][k] = 3;
            }
        }
    } else {
        const auto cur_ids = ref_ids8(cur, si);
        auto coded = [](const MbState& m, unsigned blk) { return ((m.nonzero >> blk) & 1) != 0; };
        // Macroblock edges.
        for (unsigned dir = 0; dir < 2; ++dir) {
            const bool avail = dir == 0 ? left : top;
            if (!avail) continue;
            const MbState& nb = pic.mbs[dir == 0 ? addr - 1 : addr - mb_width];
            // An intra block on either side gives strength 4 at a macroblock edge, so an inter
            // macroblock gets it from its neighbour too.
            if (is_intra_kind(nb.kind)) {
                for (unsigned k = 0; k < 4; ++k) bs[dir == 0 ? 0 : 4][k] = 4;
                continue;
            }
            // The neighbour's own slice supplies its id lists, since the two slices may order
            // their references differently.
            const auto nb_ids = ref_ids8(nb, pic.slices[nb.slice]);
            for (unsigned k = 0; k < 4; ++k) {
                std::uint8_t& out = bs[dir == 0 ? 0 : 4][k];
                // For k = 2 the left edge pairs block 8 with the neighbour's block 11, and the top
                // edge pairs block 2 with the neighbour's block 14.
                const unsigned qb = dir == 0 ? 4 * k : k;            // current block at the edge
                const unsigned pb = dir == 0 ? 4 * k + 3 : 12 + k;   // neighbour's adjacent block
                // Coefficients on either side settle the strength at 2 before motion is looked at.
                // The exact comparison after it is a shortcut to the 0 that motion_bs would return
                // for equal ids and vectors.
                if (coded(cur, qb) || coded(nb, pb)) out = 2;
                else if (nb.mv[0][pb] == cur.mv[0][qb] && nb.mv[1][pb] == cur.mv[1][qb] &&
                         nb_ids[(pb / 8) * 2 + (pb % 4) / 2] == cur_ids[(qb / 8) * 2 + (qb % 4) / 2])
                    out = 0;
                else out = static_cast<std::uint8_t>(motion_bs(block_motion(nb, nb_ids, pb), block_motion(cur, cur_ids, qb)));
            }
        }
        // Inner edges from masks over the 16 blocks (raster order): bit b of same_left / same_up
        // when block b moves in both lists exactly as the block left of / above it, found by
        // whole-row vector compares; only edges left open by these go through motion_bs.
        const std::uint32_t nz = cur.nonzero;
        unsigned same_left = 0, same_up = 0;
        {
            __m128i prev0{}, prev1{};
            for (unsigned k = 0; k < 4; ++k) {
                const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur.mv[0].data() + 4 * k));
                const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur.mv[1].data() + 4 * k));
                // Shifting by one vector lines up each block with its left neighbour. The first
                // lane is compared with zero instead, but its bit belongs to column 0, which
                // edges_left masks out.
                const __m128i left_eq = _mm_and_si128(_mm_cmpeq_epi32(r0, _mm_slli_si128(r0, 4)),
                                                      _mm_cmpeq_epi32(r1, _mm_slli_si128(r1, 4)));
                // The four lane signs become four bits, moved to row k: a match at row 1, column 2
                // sets bit 6.
                same_left |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(left_eq))) << (4 * k);
                if (k > 0) {
                    const __m128i up_eq = _mm_and_si128(_mm_cmpeq_epi32(r0, prev0), _mm_cmpeq_epi32(r1, prev1));
                    same_up |= static_cast<unsigned>(_mm_movemask_ps(_mm_castsi128_ps(up_eq))) << (4 * k);
                }
                prev0 = r0;
                prev1 = r1;
            }
        }
        // Blocks in one quadrant share reference ids; across quadrants they must agree.
        const unsigned ids_left = 0xAAAAu | (cur_ids[0] == cur_ids[1] ? 0x0044u : 0u) |
                                  (cur_ids[2] == cur_ids[3] ? 0x4400u : 0u);
        // Rows 1 and 3 lie in the same quadrant as the row above them, hence 0xF0F0. Blocks 8 and
        // 9 face quadrant 0 from quadrant 2, blocks 10 and 11 face quadrant 1 from quadrant 3.
        // ids_left follows the same scheme by columns.
        const unsigned ids_up = 0xF0F0u | (cur_ids[0] == cur_ids[2] ? 0x0300u : 0u) |
                                (cur_ids[1] == cur_ids[3] ? 0x0C00u : 0u);
        // A bit is set when the block or its neighbour has coefficients: with only block 5 coded,
        // coded_left marks 5 and 6 and coded_up marks 5 and 9. Bits that the shift by 1 carries
        // into the next row's column 0 are masked off below.
        const unsigned coded_left = nz | (nz << 1), coded_up = nz | (nz << 4);
        // Blocks whose left / upper inner edge may be non-zero.
        const unsigned edges_left = t8 ? 0x4444u : 0xEEEEu, edges_up = t8 ? 0x0F00u : 0xFFF0u;
        // An edge stays open if it is coded or if vectors or ids differ. The edge masks keep inner
        // edges only: columns 1 to 3 or rows 1 to 3, and just column 2 or row 2 with the 8x8
        // transform. Closed edges keep the strength 0 from the initialisation.
        const unsigned open_left = (coded_left | ~(same_left & ids_left)) & edges_left;
        const unsigned open_up = (coded_up | ~(same_up & ids_up)) & edges_up;
        for (unsigned m = open_left; m != 0; m &= m - 1) {
            // Takes the lowest set bit, which the loop step then clears. Block 6 fills bs[2][1],
            // the edge x = 8 in the second row of blocks.
            const unsigned q = static_cast<unsigned>(std::countr_zero(m));
            // Vertical edge x = q % 4 between blocks q - 1 and q, segment (row) q / 4.
            bs[q % 4][q / 4] = ((coded_left >> q) & 1u) ? 2
                               : static_cast<std::uint8_t>(motion_bs(block_motion(cur, cur_ids, q - 1),
                                                                     block_motion(cur, cur_ids, q)));
        }
        for (unsigned m = open_up; m != 0; m &= m - 1) {
            // Here the indices swap roles: block 9 fills bs[6][1], the edge y = 8 in the second
            // column of blocks.
            const unsigned q = static_cast<unsigned>(std::countr_zero(m));
            bs[4 + q / 4][q % 4] = ((coded_up >> q) & 1u) ? 2
                                   : static_cast<std::uint8_t>(motion_bs(block_motion(cur, cur_ids, q - 4),
                                                                         block_motion(cur, cur_ids, q)));
        }
    }

    // An I_PCM macroblock counts as luma qp 0, whatever its qp field holds.
    auto luma_qp = [](const MbState& m) { return m.kind == kMbIPcm ? 0 : int{m.qp}; };
    Planes& pl = pic.planes;
    const std::ptrdiff_t ls = pl.width;
    const std::ptrdiff_t cs = pl.chroma_width;
    // The plane width is also the row step, so rows are expected to follow each other without
    // padding.
    std::uint8_t* luma = pl.y.data() + (std::size_t{mby} * 16) * pl.width + std::size_t{mbx} * 16;
    auto all_zero = [](const std::uint8_t* b) { return (b[0] | b[1] | b[2] | b[3]) == 0; };

    // Vertical edges come first and from left to right, because each filter reads what earlier
    // ones wrote: the edge at x = 4 reads x = 0 to 3, of which the edge at x = 0 may have changed
    // 0 to 2. The horizontal edges then work on those results, so reordering would change the
    // picture.
    for (unsigned e = 0; e < 4; ++e) {  // vertical luma edges
        if (all_zero(bs[e])) continue;
        // Edge 0 has a strength other than zero only if the left neighbour is usable, so after the
        // test above addr - 1 is a valid index. The upper neighbour below is guarded alike.
        const MbState& p = e == 0 ? pic.mbs[addr - 1] : cur;
        const EdgeQp q = edge_qp(luma_qp(p), luma_qp(cur), si);
        if (q.skip) continue;
        filter_luma_edge(luma + 4 * e, 1, ls, bs[e], q.index_a, q.index_b);
    }
    for (unsigned e = 0; e < 4; ++e) {  // horizontal luma edges
        if (all_zero(bs[4 + e])) continue;
        const MbState& p = e == 0 ? pic.mbs[addr - mb_width] : cur;
        const EdgeQp q = edge_qp(luma_qp(p), luma_qp(cur), si);
        if (q.skip) continue;
        filter_luma_edge(luma + 4 * e * ls, ls, 1, bs[4 + e], q.index_a, q.index_b);
    }
    // Cb and Cr share the strengths; an edge whose two planes also share the thresholds (equal
    // chroma qp offsets) is filtered in one call.
    const std::size_t chroma_at = (std::size_t{mby} * 8) * pl.chroma_width + std::size_t{mbx} * 8;
    std::uint8_t* const cb = pl.cb.data() + chroma_at;
    std::uint8_t* const cr = pl.cr.data() + chroma_at;
    for (unsigned dir = 0; dir < 2; ++dir)
        for (unsigned e = 0; e < 2; ++e) {
            // Chroma is half as wide and high, so its edges at 0 and 4 match luma edges 0 and 8
            // and take their strengths: dir = 1, e = 1 reads bs[6], the horizontal edge y = 8.
            const std::uint8_t* b = bs[4 * dir + 2 * e];
            if (all_zero(b)) continue;
            const MbState& p = e == 0 ? pic.mbs[dir == 0 ? addr - 1 : addr - mb_width] : cur;
            // Each plane averages its own chroma qp, so Cb and Cr can reach different indices, or
            // one can be skipped while the other is filtered.
            const EdgeQp qb = edge_qp(p.qp_cb, cur.qp_cb, si);
            const EdgeQp qr = edge_qp(p.qp_cr, cur.qp_cr, si);
            // The offset is four samples to the right for a vertical edge and four rows down for a
            // horizontal one.
            const std::ptrdiff_t at = dir == 0 ? 4 * e : 4 * e * cs;
            const std::ptrdiff_t across = dir == 0 ? 1 : cs, along = dir == 0 ? cs : 1;
            if (!qb.skip && !qr.skip && qb.index_a == qr.index_a && qb.index_b == qr.index_b) {
                std::uint8_t* const both[2] = {cb + at, cr + at};
                chroma_edges(both, 2, across, along, b, qb.index_a, qb.index_b);
                continue;
            }
            if (!qb.skip) filter_chroma_edge(cb + at, across, along, b, qb.index_a, qb.index_b);
            if (!qr.skip) filter_chroma_edge(cr + at, across, along, b, qr.index_a, qr.index_b);
        }
}

}  // namespace quorvane::video::h264::deblock
