/*
 * Prepares the arithmetic decoder for use: a transition table computed once at start-up, then
 * context variables derived from the slice QP, then an engine positioned on a byte. Creation ends
 * in the same restart that later resumes a slice after raw bytes, so a bad first byte fails both
 * ways.
 */
#include "video/h264/cabac.h"

#include <algorithm>

namespace quorvane::video::h264::cabac {

const std::array<std::uint8_t, 256> kNextState = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned s = 0; s < 128; ++s) {
        const unsigned p = s >> 1, m = s & 1;
        t[2 * s] = static_cast<std::uint8_t>(2 * tables::kTransIdxMps[p] + m);
        // In the lowest state an LPS flips the MPS, so s = 0 leads to an odd entry.
        t[2 * s + 1] = static_cast<std::uint8_t>(2 * tables::kTransIdxLps[p] + (p == 0 ? 1 - m : m));
    }
    return t;
}();

std::expected<Cabac, Error> Cabac::create(std::span<const std::uint8_t> data, std::uint64_t bit_pos,
                                          std::int32_t slice_qp, unsigned table) {
    Cabac c(data);
    const std::int32_t qp = std::clamp(slice_qp, 0, 51);
    const auto& mn = tables::kCabacInitMn[table];
    for (unsigned k = 0; k < 1024; ++k) {
        const std::int32_t pre = std::clamp(((mn[k][0] * qp) >> 4) + mn[k][1], 1, 126);
        c.states_[k] = static_cast<std::uint8_t>(pre <= 63 ? (63 - pre) * 2 : (pre - 64) * 2 + 1);
    }
    if (auto ok = c.restart_engine(bit_pos / 8); !ok) return std::unexpected(ok.error());
    return c;
}

std::expected<void, Error> Cabac::restart_engine(std::uint64_t at) {
    e_.pos = at;
    e_.range = 510;
    // A first byte of 0xFF would put the 9-bit offset at 510 or 511, which no encoder produces.
    const bool bad = at < data_.size() && data_[at] == 0xFF;
    e_.value = e_.load();
    // Of the 32 bits loaded, 9 form the offset, leaving 23 as look-ahead.
    e_.bits = 23;
    if (bad) return invalid("invalid CABAC offset at init");
    return {};
}

}  // namespace quorvane::video::h264::cabac
