// The macroblock layer and residual blocks of CABAC slices: binarisations and context selection
// for every syntax element, feeding the same motion, residual and reconstruction steps as the
// CAVLC layer. Neighbour conditions come from the MbState records of the picture.
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "video/h264/cabac.h"
#include "video/h264/lanes.h"
#include "video/h264/mbtypes.h"
#include "video/h264/slicedec.h"
#include "video/h264/tables.h"

namespace quorvane::video::h264 {

namespace {

using cabac::Cabac;

// 4x4 blocks in decoding order: quadrant by quadrant, each in raster order.
constexpr unsigned blk_x(unsigned i) { return ((i / 4) % 2) * 2 + i % 2; }
// Index 13, for example, is the second block of quadrant 3: x = 2 + 1 = 3 and y = 2 + 0 = 2.
constexpr unsigned blk_y(unsigned i) { return (i / 8) * 2 + (i % 4) / 2; }

// Context offsets of block categories 0..4 (luma DC, Intra 16x16 AC, luma 4x4, chroma DC, chroma AC).
constexpr unsigned kCbfOffset[5] = {0, 4, 8, 12, 16};
// Shared by the significance and last maps. The steps equal the block size less one, because the
// final position has no flags: 16 coefficients take 15 contexts, 15 take 14 and chroma DC takes 3.
// The last category ends at 47 + 14 = 61, which is why the two map bases, 105 and 166, lie 61
// apart.
constexpr unsigned kMapOffset[5] = {0, 15, 29, 44, 47};
// A category takes ten contexts, five for the first bin of a level and five for the bins after it.
// Chroma DC caps the second group one lower and takes nine, hence the step from 30 to 39.
constexpr unsigned kLevelOffset[5] = {0, 10, 20, 30, 39};

constexpr std::uint8_t kChromaDcInc[4] = {0, 1, 2, 2};

// Exp-Golomb suffix in bypass bins; the prefix stops at k = 25 so crafted data cannot shift
// past 32 bits.
std::uint32_t bypass_exp_golomb(Cabac& c, unsigned k) noexcept {
    // Each prefix one adds 2^k and widens the suffix by a bit. From k = 0 the bins 1 1 0 give v =
    // 1 + 2 = 3 and k = 2, and the suffix 0 1 then makes 4. When the prefix stops at the limit, no
    // closing zero is read. From k = 0 the result stays below 2^26, so callers can negate it as a
    // signed value.
    std::uint32_t v = 0;
    while (c.decode_bypass()) {
        v += std::uint32_t{1} << k;
        if (++k == 25) break;
    }
    while (k > 0) {
        --k;
        v += static_cast<std::uint32_t>(c.decode_bypass()) << k;
    }
    return v;
}

// The magnitude is taken in 64 bits because the lowest 32-bit value has no positive counterpart.
// Saturating at 127 leaves context selection unchanged: decode_mvd puts sums above 32 in one
// class, and a single saturated entry is already past that.
std::uint8_t clamp_mvd(std::int32_t v) noexcept {
    const std::int64_t a = v < 0 ? -std::int64_t{v} : std::int64_t{v};
    return static_cast<std::uint8_t>(std::min<std::int64_t>(a, 127));
}

std::uint32_t wrap16_pair(std::int32_t dx, std::int32_t dy) noexcept {
    // Vector sums wrap at 16 bits anyway, so the difference is kept to 16 bits.
    return pack_mv(static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(dx))),
                   static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(dy))));
}

}  // namespace

namespace {

// One residual block of category `Cat` (0 luma DC, 1 Intra 16x16 AC, 2 luma 4x4, 3 chroma DC,
// 4 chroma AC, 5 luma 8x8) into `out`; returns the number of coefficients. A template per
// category so that block sizes, context bases and position tables are constants.
template <unsigned Cat>
unsigned read_levels(Cabac& c, unsigned cbf_inc, SliceDecoder::CodedLevels& out) noexcept {
    // The compile-time constants below carry the per-category differences. Category 5 has context
    // ranges of its own, and the % 5 keeps the table index in range in the arm it does not use.
    constexpr unsigned kMax = Cat == 5 ? 64 : Cat == 3 ? 4 : (Cat == 1 || Cat == 4) ? 15 : 16;
    constexpr unsigned kSig = Cat == 5 ? 402 : 105 + kMapOffset[Cat % 5];
    constexpr unsigned kLast = Cat == 5 ? 417 : 166 + kMapOffset[Cat % 5];
    constexpr unsigned kLevel = Cat == 5 ? 426 : 227 + kLevelOffset[Cat % 5];
    constexpr unsigned kGt1Cap = Cat == 3 ? 3 : 4;
    // The destructor writes the registers back on each return path, including the early one, so
    // the caller's decoder continues at the right bin.
    Cabac::Local l(c);
    // An 8x8 block has no coded flag here; its bit in the coded block pattern has already said
    // that it holds coefficients. For the other categories a zero flag returns with `out`
    // untouched, so callers may use only the first n entries.
    if constexpr (Cat != 5)
        if (!l.decode_decision(85 + kCbfOffset[Cat] + cbf_inc)) return 0;

    unsigned n = 0;
    unsigned k = 0;
    // Positions are collected in ascending order. With four coefficients, the flags significant,
    // not last, then two insignificant positions leave k = 3, and position 3 is added without a
    // flag, giving n = 2. A break on the last flag leaves k + 1 below kMax, so nothing is added
    // twice. A block that gets this far therefore has at least one coefficient.
    for (; k + 1 < kMax; ++k) {
        unsigned sig_inc = k, last_inc = k;
        if constexpr (Cat == 5) {
            sig_inc = tables::kSigCoeffCtx8x8[0][k];
            last_inc = tables::kSigCoeffCtx8x8[2][k];
        } else if constexpr (Cat == 3) {
            sig_inc = last_inc = kChromaDcInc[k];
        }
        if (!l.decode_decision(kSig + sig_inc)) continue;
        out.pos[n++] = static_cast<std::uint8_t>(k);
        if (l.decode_decision(kLast + last_inc)) break;
    }
    // The last position carries no flags: reaching it means it is significant.
    if (k + 1 >= kMax) out.pos[n++] = static_cast<std::uint8_t>(kMax - 1);

    // Levels come from the last coefficient back.
    unsigned eq1 = 0, gt1 = 0;
    // The context of the first bin depends on the levels already read. Reading 1, 1, 3 uses
    // offsets 1, 2 and 3; the 3 makes gt1 nonzero, so later levels use offset 0. Its remaining
    // bins are 1 and 0 at offset 5, which take `ones` to 2 and the level to 3.
    for (unsigned i = n; i-- > 0;) {
        std::uint32_t level = 1;
        if (!l.decode_decision(kLevel + (gt1 > 0 ? 0 : std::min(4u, 1 + eq1)))) {
            ++eq1;
        } else {
            const unsigned ctx = kLevel + 5 + std::min(kGt1Cap, gt1);
            unsigned ones = 1;
            while (ones < 14 && l.decode_decision(ctx)) ++ones;
            if (ones < 14) {
                level = ones + 1;
            } else {
                // Fourteen ones have no closing zero and mean 15 or more. The suffix reader works
                // on the whole decoder, so the local registers must be stored first and reloaded
                // afterwards; otherwise it would start from stale registers, or its bins would be
                // read again.
                level = 15 + bypass_exp_golomb(l.store(), 0);
                l.reload();
            }
            ++gt1;
        }
        const auto value = static_cast<std::int32_t>(level);
        out.level[i] = l.decode_bypass() ? -value : value;
    }
    return n;
}

}  // namespace

// Maps the run-time category to its template instance, with values above 4 treated as the 8x8
// category, which ignores cbf_inc. Levels are scattered to their positions and the other entries
// of coeffs are left as they were, so the caller provides the zeros. Positions beyond max_coeff or
// the span are dropped, though they still count in the returned number.
unsigned SliceDecoder::residual_block_cabac(Cabac& c, std::span<std::int32_t> coeffs, unsigned cat,
                                            unsigned max_coeff, unsigned cbf_inc) {
    CodedLevels levels;
    unsigned n = 0;
    switch (cat) {
        case 0: n = read_levels<0>(c, cbf_inc, levels); break;
        case 1: n = read_levels<1>(c, cbf_inc, levels); break;
        case 2: n = read_levels<2>(c, cbf_inc, levels); break;
        case 3: n = read_levels<3>(c, cbf_inc, levels); break;
        case 4: n = read_levels<4>(c, cbf_inc, levels); break;
        default: n = read_levels<5>(c, cbf_inc, levels); break;
    }
    for (unsigned i = 0; i < n; ++i)
        if (levels.pos[i] < std::min<std::size_t>(max_coeff, coeffs.size())) coeffs[levels.pos[i]] = levels.level[i];
    return n;
}

unsigned SliceDecoder::decode_mb_type_i(Cabac& c, unsigned offset) {
    const bool islice = offset == 3;
    unsigned first_ctx = offset;
    if (islice) {
        auto cond = [&](const Neighbour& nb) {
            if (!nb.avail) return 0u;
            // A neighbour raises the context when it is anything but Intra 4x4 or 8x8, so inter
            // neighbours count too.
            const std::uint8_t k = pic_.mbs[nb.addr].kind;
            return (k == kMbIntra4x4 || k == kMbIntra8x8) ? 0u : 1u;
        };
        first_ctx += cond(left_) + cond(top_);
    }
    if (!c.decode_decision(first_ctx)) return 0;
    if (c.decode_terminate()) return 25;
    const unsigned ac = static_cast<unsigned>(c.decode_decision(islice ? 6 : offset + 1));
    unsigned chroma = static_cast<unsigned>(c.decode_decision(islice ? 7 : offset + 2));
    if (chroma) chroma += static_cast<unsigned>(c.decode_decision(islice ? 8 : offset + 2));
    unsigned mode = static_cast<unsigned>(c.decode_decision(islice ? 9 : offset + 3)) << 1;
    mode |= static_cast<unsigned>(c.decode_decision(islice ? 10 : offset + 3));
    // The largest combination is 1 + 3 + 4 * 2 + 12 = 24, just under the value returned for the
    // terminate bin.
    return 1 + mode + 4 * chroma + 12 * ac;
}

// Uses contexts 399 to 401, depending on how many of the two neighbours chose the 8x8 transform.
// It reads neighbour records alone, so the current macroblock's own flag may still be unset.
unsigned SliceDecoder::decode_t8x8_flag(Cabac& c) {
    auto cond = [&](const Neighbour& nb) { return nb.avail && pic_.mbs[nb.addr].transform_8x8 ? 1u : 0u; };
    return static_cast<unsigned>(c.decode_decision(399 + cond(left_) + cond(top_)));
}

// The mode is a truncated unary code: 0, 10, 110 and 111 stand for modes 0 to 3. Only the first
// bin looks at the neighbours. The kind is tested as well as the mode, so a mode stored with a
// kind outside the range has no influence.
unsigned SliceDecoder::decode_chroma_mode(Cabac& c) {
    auto cond = [&](const Neighbour& nb) {
        if (!nb.avail) return 0u;
        const MbState& o = pic_.mbs[nb.addr];
        return (o.kind >= kMbIntra4x4 && o.kind <= kMbIntra16x16 && o.chroma_pred_mode != 0) ? 1u : 0u;
    };
    if (!c.decode_decision(64 + cond(left_) + cond(top_))) return 0;
    if (!c.decode_decision(67)) return 1;
    return c.decode_decision(67) ? 3 : 2;
}

// x and y count 4x4 blocks, while reference indices are kept per 8x8 quadrant. At x = 2, y = 2 the
// left quadrant is 2 and the upper one is 1, both in the current macroblock, so its kind,
// direct_mask and earlier indices must already be stored. Direct quadrants count as zero because
// their index was inferred and not read.
std::uint32_t SliceDecoder::decode_ref_idx(Cabac& c, unsigned list, unsigned x, unsigned y) {
    auto cond = [&](const MbState& o, unsigned q) {
        if ((o.kind >= kMbIntra4x4 && o.kind <= kMbBSkip) || (o.direct_mask >> q) & 1u) return 0u;
        return o.ref_idx[list][q] > 0 ? 1u : 0u;
    };
    const MbState& m = pic_.mbs[mb_addr_];
    unsigned a = 0, b = 0;
    if (x > 0) a = cond(m, (x - 1) / 2 + 2 * (y / 2));
    else if (left_.avail) a = cond(pic_.mbs[left_.addr], 1 + 2 * (y / 2));
    if (y > 0) b = cond(m, x / 2 + 2 * ((y - 1) / 2));
    else if (top_.avail) b = cond(pic_.mbs[top_.addr], x / 2 + 2);
    Cabac::Local l(c);
    if (!l.decode_decision(54 + a + 2 * b)) return 0;
    if (!l.decode_decision(58)) return 1;
    // The limit of 33 ends the loop on data that keeps yielding ones, and keeps the result within
    // the signed byte it is stored in.
    std::uint32_t v = 2;
    while (v < 33 && l.decode_decision(59)) ++v;
    return v;
}

// The first context comes from the summed magnitudes of the left and upper 4x4 blocks, for the
// same list and component. Inside the macroblock these are values stored for earlier partitions,
// so each difference has to be recorded before the next partition is decoded.
std::int32_t SliceDecoder::decode_mvd(Cabac& c, unsigned list, unsigned comp, unsigned x, unsigned y) {
    const MbState& m = pic_.mbs[mb_addr_];
    unsigned sum = 0;
    if (x > 0) sum += m.mvd[list][x - 1 + 4 * y][comp];
    else if (left_.avail) sum += pic_.mbs[left_.addr].mvd[list][3 + 4 * y][comp];
    if (y > 0) sum += m.mvd[list][x + 4 * (y - 1)][comp];
    else if (top_.avail) sum += pic_.mbs[top_.addr].mvd[list][x + 12][comp];
    const unsigned base = comp == 0 ? 40 : 47;
    // The engine's registers stay local over the bins (see Cabac::Local).
    Cabac::Local l(c);
    if (!l.decode_decision(base + (sum < 3 ? 0 : sum <= 32 ? 1 : 2))) return 0;
    static constexpr unsigned kInc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
    // The prefix is unary up to 9. A magnitude of 2 reads 1, then 1 at increment 3, then 0 at
    // increment 4. A prefix of 9 has no closing zero and adds an Exp-Golomb suffix with k = 3, so
    // the suffix bins 0 1 0 1 give 9 + 5 = 14. Zero returned earlier, since it has no sign bin.
    unsigned prefix = 1;
    while (prefix < 9 && l.decode_decision(base + kInc[prefix])) ++prefix;
    std::uint32_t v = prefix;
    if (prefix == 9) {
        v += bypass_exp_golomb(l.store(), 3);
        l.reload();
    }
    const auto value = static_cast<std::int32_t>(v);
    return l.decode_bypass() ? -value : value;
}

// The result holds one luma bit per quadrant in bits 0 to 3 and the chroma value 0 to 2 above
// them, so a fully coded macroblock gives 15 + 32 = 47.
std::uint8_t SliceDecoder::decode_cbp_cabac(Cabac& c) {
    const MbState* a = left_.avail ? &pic_.mbs[left_.addr] : nullptr;
    const MbState* b = top_.avail ? &pic_.mbs[top_.addr] : nullptr;
    // A neighbour quadrant counts when it was coded without residual; PCM counts as coded and
    // an unavailable neighbour not at all. Skipped macroblocks hold cbp 0.
    auto luma_nb = [](const MbState* n, unsigned q) -> unsigned {
        if (!n || n->kind == kMbIPcm) return 0;
        return ((n->cbp >> q) & 1u) ? 0u : 1u;
    };
    Cabac::Local l(c);
    unsigned luma = 0;
    for (unsigned q = 0; q < 4; ++q) {
        // Odd quadrants have their left neighbour in this macroblock, so the bit just decoded is
        // used, inverted to match luma_nb. Quadrants 0 and 2 look at quadrants 1 and 3 of the left
        // macroblock. The line below does the same upwards, with quadrants 0 and 1 looking at 2
        // and 3.
        const unsigned ca = (q % 2) ? ((luma >> (q - 1)) & 1u) ^ 1u : luma_nb(a, q + 1);
        const unsigned cb = (q / 2) ? ((luma >> (q - 2)) & 1u) ^ 1u : luma_nb(b, q + 2);
        luma |= static_cast<unsigned>(l.decode_decision(73 + ca + 2 * cb)) << q;
    }
    // Chroma counts the opposite way to luma: a neighbour raises the context when it has residual.
    // The second bin asks for a value of 2, meaning AC coefficients as well as DC.
    auto chroma_nb = [](const MbState* n, unsigned need) -> unsigned {
        if (!n) return 0;
        if (n->kind == kMbIPcm) return 1;
        return ((n->cbp >> 4) & 3u) >= need ? 1u : 0u;
    };
    unsigned chroma = 0;
    if (l.decode_decision(77 + chroma_nb(a, 1) + 2 * chroma_nb(b, 1)))
        chroma = 1 + static_cast<unsigned>(l.decode_decision(81 + chroma_nb(a, 2) + 2 * chroma_nb(b, 2)));
    return static_cast<std::uint8_t>(luma | (chroma << 4));
}

// The context of the first bin depends on whether the previous macroblock in decoding order
// changed the QP. The flag must therefore be updated for each macroblock, also when no delta is
// present, and the skip and I_PCM paths clear it themselves.
std::expected<void, Error> SliceDecoder::qp_delta_cabac(Cabac& c, bool present) {
    if (!present) {
        prev_qp_delta_nonzero_ = false;
        return {};
    }
    unsigned k = 0;
    if (c.decode_decision(prev_qp_delta_nonzero_ ? 61 : 60)) {
        k = 1;
        unsigned ctx = 62;
        while (c.decode_decision(ctx)) {
            ctx = 63;
            if (++k == 129) return invalid("mb_qp_delta too large");
        }
    }
    // The unary count alternates in sign: 1, 2, 3, 4 map to 1, -1, 2, -2. The largest count
    // accepted, 128, gives -64.
    const std::int32_t delta = (k % 2) ? static_cast<std::int32_t>((k + 1) / 2) : -static_cast<std::int32_t>(k / 2);
    if (auto ok = apply_qp_delta(delta); !ok) return ok;
    prev_qp_delta_nonzero_ = delta != 0;
    return {};
}

// Reads the blocks in stream order: luma DC, luma by quadrant, both chroma DC blocks, then chroma
// AC. Counts and DC flags go into the macroblock record as soon as they are known, because the
// contexts of later blocks and later macroblocks are derived from them.
void SliceDecoder::residual_cabac(Cabac& c) {
    MbState& m = mb();
    const std::uint8_t cbp = mb_type_.cbp;
    const bool i16 = mb_type_.kind == kMbIntra16x16;
    const MbState* a = left_.avail ? &pic_.mbs[left_.addr] : nullptr;
    const MbState* b = top_.avail ? &pic_.mbs[top_.addr] : nullptr;
    // A missing neighbour counts as coded around intra macroblocks and as empty around inter ones.
    const unsigned missing = is_intra_kind(mb_type_.kind) ? 1 : 0;
    // Bit 0 of dc_coded is luma DC, and bits 1 and 2 are the two chroma planes.
    auto dc_cond = [&](const MbState* n, unsigned bit) -> unsigned {
        if (!n) return missing;
        return (n->dc_coded >> bit) & 1u;
    };
    // Counts are in raster order, so the left macroblock contributes its column 3 and the upper
    // one its row 3. Block (0, 1) looks at entry 7 on the left and at its own macroblock's entry 0
    // above.
    auto luma_inc = [&](unsigned x, unsigned y) {
        unsigned ca, cb;
        if (x > 0) ca = m.total_coeff[x - 1 + 4 * y] != 0;
        else ca = a ? a->total_coeff[3 + 4 * y] != 0 : missing;
        if (y > 0) cb = m.total_coeff[x + 4 * (y - 1)] != 0;
        else cb = b ? b->total_coeff[x + 12] != 0 : missing;
        return ca + 2 * cb;
    };
    // The same rule for the 2x2 chroma blocks of a plane: block 0 looks at block 1 of the left
    // macroblock and block 2 of the upper one.
    auto chroma_inc = [&](unsigned plane, unsigned k) {
        unsigned ca, cb;
        if (k % 2) ca = m.chroma_total_coeff[plane][k - 1] != 0;
        else ca = a ? a->chroma_total_coeff[plane][k + 1] != 0 : missing;
        if (k >= 2) cb = m.chroma_total_coeff[plane][k - 2] != 0;
        else cb = b ? b->chroma_total_coeff[plane][k + 2] != 0 : missing;
        return ca + 2 * cb;
    };

    CodedLevels levels;
    // Intra 16x16 has a DC block whatever its coded block pattern says. The array starts at zero
    // because just the n significant positions are filled in.
    if (i16) {
        const unsigned inc = dc_cond(a, 0) + 2 * dc_cond(b, 0);
        if (const unsigned n = read_levels<0>(c, inc, levels); n != 0) {
            m.dc_coded |= 1;
            std::array<std::int32_t, 16> dc{};
            for (unsigned i = 0; i < n; ++i) dc[levels.pos[i]] = levels.level[i];
            put_luma_dc(dc.data());
        }
    }
    for (unsigned q = 0; q < 4; ++q) {
        if (!((cbp >> q) & 1u)) continue;
        if (m.transform_8x8) {
            const unsigned n = read_levels<5>(c, 0, levels);
            const unsigned base = 8 * (q / 2) + 2 * (q % 2);
            // All four 4x4 entries are marked, since neighbours using the 4x4 transform look them
            // up one by one. Quadrant 3 has base 8 + 2 = 10 and marks 10, 11, 14 and 15.
            for (unsigned blk : {base, base + 1, base + 4, base + 5}) m.total_coeff[blk] = 1;
            put_luma8_levels(q, levels, n);
            continue;
        }
        for (unsigned i = 0; i < 4; ++i) {
            const unsigned d = 4 * q + i;
            const unsigned x = blk_x(d), y = blk_y(d);
            const unsigned inc = luma_inc(x, y);
            // Intra 16x16 blocks have 15 coefficients here because their DC values came in the
            // separate block; the 1 passed to put_luma4_levels goes with that.
            const unsigned n = i16 ? read_levels<1>(c, inc, levels) : read_levels<2>(c, inc, levels);
            m.total_coeff[x + 4 * y] = static_cast<std::uint8_t>(n);
            put_luma4_levels(x + 4 * y, levels, n, i16 ? 1 : 0);
        }
    }
    // A value of 1 means DC alone and 2 means DC and AC. The AC blocks need a loop of their own
    // because both planes' DC blocks precede them in the stream.
    const unsigned chroma = (cbp >> 4) & 3u;
    if (chroma >= 1) {
        for (unsigned plane = 0; plane < 2; ++plane) {
            const unsigned inc = dc_cond(a, 1 + plane) + 2 * dc_cond(b, 1 + plane);
            if (const unsigned n = read_levels<3>(c, inc, levels); n != 0) {
                m.dc_coded = static_cast<std::uint8_t>(m.dc_coded | (2u << plane));
                std::array<std::int32_t, 4> dc{};
                for (unsigned i = 0; i < n; ++i) dc[levels.pos[i]] = levels.level[i];
                put_chroma_dc(plane, dc.data());
            }
        }
    }
    if (chroma == 2) {
        for (unsigned plane = 0; plane < 2; ++plane)
            for (unsigned k = 0; k < 4; ++k) {
                const unsigned n = read_levels<4>(c, chroma_inc(plane, k), levels);
                m.chroma_total_coeff[plane][k] = static_cast<std::uint8_t>(n);
                put_chroma_ac_levels(plane, k, levels, n);
            }
    }
}

// The calls that take the decoder follow the order of the syntax elements, so moving one would
// misread everything after it. Reconstruction comes last, once modes, QP and levels are all in
// place.
std::expected<void, Error> SliceDecoder::intra_cabac(Cabac& c) {
    MbState& m = mb();
    if (mb_type_.kind == kMbIntra4x4 && pps_.transform_8x8_mode_flag && decode_t8x8_flag(c)) {
        // The kind changes in both places: mb_type_ steers the rest of this macroblock, and the
        // record is what later neighbours test.
        mb_type_.kind = kMbIntra8x8;
        m.kind = kMbIntra8x8;
        m.transform_8x8 = 1;
    }
    if (mb_type_.kind == kMbIntra4x4 || mb_type_.kind == kMbIntra8x8) {
        const unsigned count = m.transform_8x8 ? 4 : 16;
        for (unsigned i = 0; i < count; ++i) {
            if (c.decode_decision(68)) {
                // 255 marks a block that takes its predicted mode; it cannot be confused with an
                // explicit remainder, which is 0 to 7. The remainder arrives lowest bit first, so
                // the bins 1, 0, 1 give 5.
                intra_syntax_[i] = 255;
                continue;
            }
            unsigned rem = static_cast<unsigned>(c.decode_decision(69));
            rem |= static_cast<unsigned>(c.decode_decision(69)) << 1;
            rem |= static_cast<unsigned>(c.decode_decision(69)) << 2;
            intra_syntax_[i] = static_cast<std::uint8_t>(rem);
        }
        derive_intra_modes(m.transform_8x8 != 0);
    }
    m.chroma_pred_mode = static_cast<std::uint8_t>(decode_chroma_mode(c));
    // Intra 16x16 carries its pattern in mb_type. It also reads a QP delta when that pattern is
    // zero, because its DC block is parsed regardless.
    if (mb_type_.kind != kMbIntra16x16) mb_type_.cbp = decode_cbp_cabac(c);
    m.cbp = mb_type_.cbp;
    if (auto ok = qp_delta_cabac(c, mb_type_.cbp != 0 || mb_type_.kind == kMbIntra16x16); !ok) return ok;
    store_qp();
    residual_cabac(c);
    reconstruct_intra();
    return {};
}

// Reads all reference indices of both lists before the first motion vector difference, as the
// stream has them. Results go to two places: ref_idx_ and mvd_ hold the values by partition, while
// the record holds what context selection needs.
void SliceDecoder::inter_syntax_cabac(Cabac& c) {
    MbState& m = mb();
    if (mb_type_.kind == kMbBDirect16x16) {
        m.direct_mask = 15;
        return;
    }
    const std::uint32_t active[2] = {header_.num_ref_idx_l0_active, header_.num_ref_idx_l1_active};
    auto ref_idx = [&](unsigned l, unsigned x, unsigned y) {
        // With a single active reference the index is not in the stream, so no bin may be read for
        // it.
        return active[l] >= 2 ? decode_ref_idx(c, l, x, y) : 0u;
    };
    // Absolute differences of the 4x4 blocks a partition covers, for later context selection.
    auto store_mvd = [&](unsigned l, unsigned x, unsigned y, unsigned w, unsigned h, std::int32_t dx, std::int32_t dy) {
        const std::uint8_t ax = clamp_mvd(dx), ay = clamp_mvd(dy);
        for (unsigned j = y; j < y + h; ++j)
            for (unsigned i = x; i < x + w; ++i) m.mvd[l][i + 4 * j] = {ax, ay};
    };

    if (mb_type_.shape < 3) {
        const unsigned parts = mb_type_.shape == 0 ? 1 : 2;
        // Sizes are in 4x4 units: shape 0 is one 4x4 area, shape 1 two areas 4 wide and 2 high,
        // shape 2 two areas 2 wide and 4 high.
        const unsigned w = mb_type_.shape == 2 ? 2 : 4, h = mb_type_.shape == 1 ? 2 : 4;
        for (unsigned l = 0; l < 2; ++l)
            for (unsigned p = 0; p < parts; ++p) {
                if (!(mb_type_.pred[p] & (1u << l))) continue;
                const unsigned x = mb_type_.shape == 2 ? 2 * p : 0, y = mb_type_.shape == 1 ? 2 * p : 0;
                const std::uint32_t idx = ref_idx(l, x, y);
                ref_idx_[l][p] = idx;
                // Copies the index to the quadrants the partition covers. For shape 1 and p = 1, y
                // is 2 and h is 2, which selects quadrants 2 and 3.
                for (unsigned q = 0; q < 4; ++q)
                    if (2 * (q % 2) >= x && 2 * (q % 2) < x + w && 2 * (q / 2) >= y && 2 * (q / 2) < y + h)
                        m.ref_idx[l][q] = static_cast<std::int8_t>(idx);
            }
        for (unsigned l = 0; l < 2; ++l)
            for (unsigned p = 0; p < parts; ++p) {
                if (!(mb_type_.pred[p] & (1u << l))) continue;
                const unsigned x = mb_type_.shape == 2 ? 2 * p : 0, y = mb_type_.shape == 1 ? 2 * p : 0;
                const std::int32_t dx = decode_mvd(c, l, 0, x, y);
                const std::int32_t dy = decode_mvd(c, l, 1, x, y);
                // Partitions are spaced four slots apart, the same layout the sub-macroblock path
                // uses with 4 * q + k.
                mvd_[l][4 * p] = wrap16_pair(dx, dy);
                store_mvd(l, x, y, w, h, dx, dy);
            }
        return;
    }

    const bool is_b = header_.slice_type == kSliceB;
    for (unsigned q = 0; q < 4; ++q) {
        unsigned v;
        if (!is_b) {
            // The codes 1, 00, 011 and 010 stand for P sub-types 0, 1, 2 and 3.
            if (c.decode_decision(21)) v = 0;
            else if (!c.decode_decision(22)) v = 1;
            else v = c.decode_decision(23) ? 2 : 3;
            sub_[q] = SubMb{false, static_cast<std::uint8_t>(v), kPredL0};
            continue;
        }
        // The bins form a tree: 0 gives 0, 10 and one bin give 1 or 2, 110 and two bins give 3 to
        // 6, 1110 and two bins give 7 to 10, and 1111 and one bin give 11 or 12.
        if (!c.decode_decision(36)) {
            v = 0;
        } else if (!c.decode_decision(37)) {
            v = 1 + static_cast<unsigned>(c.decode_decision(39));
        } else {
            v = 3;
            if (c.decode_decision(38)) {
                if (c.decode_decision(39)) {
                    v = 11 + static_cast<unsigned>(c.decode_decision(39));
                    sub_[q] = b_sub_mb(v);
                    continue;
                }
                v += 4;
            }
            v += 2 * static_cast<unsigned>(c.decode_decision(39));
            v += static_cast<unsigned>(c.decode_decision(39));
        }
        sub_[q] = b_sub_mb(v);
        // Set before any reference index is read, because decode_ref_idx tests this mask for
        // quadrants of the current macroblock.
        if (sub_[q].direct) m.direct_mask = static_cast<std::uint8_t>(m.direct_mask | (1u << q));
    }
    for (unsigned l = 0; l < 2; ++l)
        for (unsigned q = 0; q < 4; ++q) {
            if (sub_[q].direct || !(sub_[q].pred & (1u << l))) continue;
            const std::uint32_t idx = ref_idx(l, 2 * (q % 2), 2 * (q / 2));
            ref_idx_[l][q] = idx;
            m.ref_idx[l][q] = static_cast<std::int8_t>(idx);
        }
    for (unsigned l = 0; l < 2; ++l)
        for (unsigned q = 0; q < 4; ++q) {
            const SubMb& s = sub_[q];
            if (s.direct || !(s.pred & (1u << l))) continue;
            const unsigned w = s.part_w(), h = s.part_h();
            for (unsigned k = 0; k < s.parts(); ++k) {
                unsigned x, y;
                // Yields the position of part k in 4x4 units. Storing each difference at once
                // matters here as well, since the next part of the same quadrant may have this one
                // as its neighbour.
                s.part_at(q, k, x, y);
                const std::int32_t dx = decode_mvd(c, l, 0, x, y);
                const std::int32_t dy = decode_mvd(c, l, 1, x, y);
                mvd_[l][4 * q + k] = wrap16_pair(dx, dy);
                store_mvd(l, x, y, w, h, dx, dy);
            }
        }
}

// Unlike the intra path, the transform flag follows the coded block pattern and is read only when
// some luma quadrant is coded. Motion derivation takes no bins, but it can fail, which ends the
// macroblock before its QP delta is read.
std::expected<void, Error> SliceDecoder::inter_cabac(Cabac& c) {
    MbState& m = mb();
    inter_syntax_cabac(c);
    mb_type_.cbp = decode_cbp_cabac(c);
    m.cbp = mb_type_.cbp;
    if ((mb_type_.cbp & 15) != 0 && pps_.transform_8x8_mode_flag && no_sub_8x8_lt())
        m.transform_8x8 = static_cast<std::uint8_t>(decode_t8x8_flag(c));
    if (auto ok = derive_inter_motion(); !ok) return ok;
    if (auto ok = qp_delta_cabac(c, mb_type_.cbp != 0); !ok) return ok;
    store_qp();
    residual_cabac(c);
    predict_inter();
    reconstruct_inter_residual();
    return {};
}

std::expected<void, Error> SliceDecoder::decode_mb_cabac(Cabac& c) {
    MbState& m = mb();
    // These members are reused from macroblock to macroblock, so they are cleared to keep
    // partitions that read no syntax from seeing old values.
    intra_syntax_.fill(0);
    sub_ = {};
    ref_idx_ = {};
    lanes::clear(mvd_);
    std::optional<MbType> t;
    if (header_.slice_type == kSliceP) {
        if (c.decode_decision(14)) {
            t = intra_mb_type(decode_mb_type_i(c, 17));
        } else {
            MbType p;
            p.kind = kMbInter;
            p.pred = {kPredL0, kPredL0};
            // The bins 00 give one 16x16 partition, 01 four sub-macroblocks, 11 two 16x8
            // partitions and 10 two 8x16 partitions.
            if (!c.decode_decision(15)) p.shape = c.decode_decision(16) ? 3 : 0;
            else p.shape = c.decode_decision(17) ? 1 : 2;
            t = p;
        }
    } else if (header_.slice_type == kSliceB) {
        auto cond = [&](const Neighbour& nb) {
            if (!nb.avail) return 0u;
            const std::uint8_t k = pic_.mbs[nb.addr].kind;
            return (k == kMbBSkip || k == kMbBDirect16x16) ? 0u : 1u;
        };
        if (!c.decode_decision(27 + cond(left_) + cond(top_))) {
            t = b_mb_type(0);
        } else if (!c.decode_decision(30)) {
            t = b_mb_type(1 + static_cast<unsigned>(c.decode_decision(32)));
        } else {
            // The four bins form v, highest bit first. Values 0 to 7 become types 3 to 10, and 8
            // to 12 take one more bin to become 12 to 21: v = 9 with a 1 gives 18 + 1 - 4 = 15.
            // The values 13, 14 and 15 are escapes for intra, type 11 and type 22.
            unsigned v = static_cast<unsigned>(c.decode_decision(31)) << 3;
            v |= static_cast<unsigned>(c.decode_decision(32)) << 2;
            v |= static_cast<unsigned>(c.decode_decision(32)) << 1;
            v |= static_cast<unsigned>(c.decode_decision(32));
            if (v < 8) t = b_mb_type(v + 3);
            else if (v == 13) t = intra_mb_type(decode_mb_type_i(c, 32));
            else if (v == 14) t = b_mb_type(11);
            else if (v == 15) t = b_mb_type(22);
            else t = b_mb_type(2 * v + static_cast<unsigned>(c.decode_decision(32)) - 4);
        }
    } else {
        t = intra_mb_type(decode_mb_type_i(c, 3));
    }
    if (!t) return invalid("invalid CABAC mb_type");
    mb_type_ = *t;

    if (mb_type_.kind == kMbIPcm) {
        // The samples start at the next byte boundary; the engine starts again after them.
        const std::uint64_t at = c.byte_position();
        const std::span<const std::uint8_t> data = c.data();
        // 384 bytes are 256 luma and 128 chroma samples. Testing `at` against the size first keeps
        // the unsigned subtraction from wrapping.
        if (at > data.size() || data.size() - at < 384) return invalid("truncated I_PCM macroblock");
        pcm_state();
        write_pcm(data.data() + at);
        prev_qp_delta_nonzero_ = false;
        return c.restart_engine(at + 384);
    }
    // The kind must be in the record before the syntax is read, because decode_ref_idx looks at
    // the current macroblock through the same record as its neighbours.
    m.kind = mb_type_.kind;
    return is_intra_kind(mb_type_.kind) ? intra_cabac(c) : inter_cabac(c);
}

// Runs the slice from its first macroblock until a terminate bin says it has ended. The first
// error stops it, leaving the macroblocks finished so far in the picture.
std::expected<void, Error> SliceDecoder::decode_cabac(std::span<const std::uint8_t> data) {
    const unsigned table = header_.slice_type == kSliceI ? 3u : header_.cabac_init_idc;
    // Arithmetic-coded data starts on a byte boundary, so the header length is rounded up: 37 bits
    // become 40.
    auto made = Cabac::create(data, (header_.header_bits + 7) / 8 * 8, qp_, table);
    if (!made) return std::unexpected(made.error());
    Cabac& c = *made;
    const std::uint64_t total = std::uint64_t{mb_width_} * mb_height_;
    std::uint64_t n = header_.first_mb_in_slice;
    if (n >= total) return invalid(fmt::format("macroblock address {} out of range", n));
    prev_qp_delta_nonzero_ = false;
    const bool skips = header_.slice_type == kSliceP || header_.slice_type == kSliceB;
    const unsigned skip_ctx = header_.slice_type == kSliceB ? 24 : 11;
    for (; n < total; ++n) {
        const auto addr = static_cast<std::uint32_t>(n);
        start_mb(addr);
        bool skipped = false;
        if (skips) {
            auto cond = [&](const Neighbour& nb) {
                if (!nb.avail) return 0u;
                const std::uint8_t k = pic_.mbs[nb.addr].kind;
                return (k == kMbPSkip || k == kMbBSkip) ? 0u : 1u;
            };
            // The context rises with each available neighbour that was not skipped, giving 11 to
            // 13 in P slices and 24 to 26 in B slices.
            skipped = c.decode_decision(skip_ctx + cond(left_) + cond(top_)) != 0;
        }
        if (skipped) {
            prev_qp_delta_nonzero_ = false;
            if (auto ok = decode_skip(); !ok) return ok;
        } else if (auto ok = decode_mb_cabac(c); !ok) {
            return ok;
        }
        pic_.mb_finished(addr);
        // Missing bytes load as zeros, so the engine itself does not stop at the end of the data.
        // The 16 bytes of slack leave room for words loaded ahead of use, while a slice that runs
        // on through padding is rejected.
        if (c.next_byte() > data.size() + 16) return invalid("CABAC read past end of slice data");
        // Read after skipped macroblocks too, so it has to stay outside the branches above.
        if (c.decode_terminate()) return {};
    }
    // Reached when the last macroblock of the picture was decoded without an end-of-slice bin,
    // which means the data asks for one more macroblock than exists.
    return invalid(fmt::format("macroblock address {} out of range", total));
}

}  // namespace quorvane::video::h264
