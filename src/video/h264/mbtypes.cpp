/*
 * Splits a coded macroblock type number into kind, shape, prediction directions and intra 16x16
 * fields, using the regular order of the numbering; a number past the end yields no value.
 */
#include "video/h264/mbtypes.h"

#include <array>

namespace quorvane::video::h264 {

std::optional<MbType> intra_mb_type(std::uint32_t v) noexcept {
    MbType t;
    if (v == 0) {
        t.kind = kMbIntra4x4;  // I_NxN; the 8x8 transform flag decides 4x4 or 8x8 later
        return t;
    }
    if (v <= 24) {
        t.kind = kMbIntra16x16;
        t.i16_mode = static_cast<std::uint8_t>((v - 1) % 4);
        // For v = 18 the mode is 1, the chroma part 16 and the luma part 15, so cbp is 31.
        t.cbp = static_cast<std::uint8_t>(16 * (((v - 1) / 4) % 3) + (v >= 13 ? 15 : 0));
        return t;
    }
    if (v == 25) {
        t.kind = kMbIPcm;
        return t;
    }
    return std::nullopt;
}

std::optional<MbType> b_mb_type(std::uint32_t v) noexcept {
    // Prediction pairs of the two-partition types 4..21, two values (16x8, 8x16) per pair.
    static constexpr std::array<std::array<std::uint8_t, 2>, 9> kPairs{{
        {kPredL0, kPredL0}, {kPredL1, kPredL1}, {kPredL0, kPredL1}, {kPredL1, kPredL0},
        {kPredL0, kPredBi}, {kPredL1, kPredBi}, {kPredBi, kPredL0}, {kPredBi, kPredL1},
        {kPredBi, kPredBi},
    }};
    MbType t;
    if (v == 0) {
        t.kind = kMbBDirect16x16;
        t.pred = {kPredBi, kPredBi};
        return t;
    }
    if (v <= 3) {
        t.kind = kMbInter;
        // Here v itself serves as the direction code.
        t.pred = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v)};
        return t;
    }
    if (v <= 21) {
        t.kind = kMbInter;
        t.shape = (v % 2 == 0) ? 1 : 2;
        // v = 9 selects pair 2, L0 then L1, and being odd gets shape 2.
        t.pred = kPairs[(v - 4) / 2];
        return t;
    }
    if (v == 22) {
        t.kind = kMbInter;
        t.shape = 3;
        return t;
    }
    return std::nullopt;
}

}  // namespace quorvane::video::h264
