/*
 * Reads a frame header into a FrameHeader and, separately, splits a row of macroblocks into slice
 * widths. Parsing checks that bytes are present before it reads them, and the first failed check
 * ends it with an error, so callers never get a partly filled header. The header's own size leaves
 * out the 8 bytes of frame size and identifier before it, which data_offset adds back.
 */
#include "video/prores/header.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/bytes.h"

namespace quorvane::video::prores {

using base::be16;
using base::be32;

Result<FrameHeader> FrameHeader::parse(std::span<const std::uint8_t> d) {
    if (d.size() < 28) return std::unexpected(Error::truncated());
    if (std::memcmp(d.data() + 4, "icpf", 4) != 0) return std::unexpected(Error::invalid("missing 'icpf' frame identifier"));
    FrameHeader h;
    h.frame_size = be32(d.data());
    // Input beyond frame_size is accepted, but a frame claiming more than the input holds is not.
    // The minimum of 28 also keeps frame_size - 8 below from wrapping.
    if (h.frame_size > d.size() || h.frame_size < 28) return std::unexpected(Error::truncated());
    h.header_size = be16(d.data() + 8);
    if (h.header_size < 20 || h.frame_size < std::uint32_t{h.header_size} + 8)
        return std::unexpected(Error::invalid("bad frame header size"));
    h.bitstream_version = d[11];
    std::copy(d.begin() + 12, d.begin() + 16, h.encoder.begin());
    h.width = be16(d.data() + 16);
    h.height = be16(d.data() + 18);
    const std::uint8_t chroma = d[20] >> 6;
    if (chroma < 2) return std::unexpected(Error::unsupported("chroma format"));
    h.chroma_444 = chroma == 3;
    h.interlace_mode = (d[20] >> 2) & 3;
    if (h.interlace_mode == 3) return std::unexpected(Error::unsupported("interlace mode"));
    h.aspect_ratio = d[21] >> 4;
    h.frame_rate_code = d[21] & 0x0F;
    h.colour_primaries = d[22];
    h.transfer_characteristic = d[23];
    h.matrix_coefficients = d[24];
    h.alpha_type = d[25] & 0x0F;
    if (h.alpha_type > 2) return std::unexpected(Error::unsupported("alpha channel type"));
    h.luma_matrix_loaded = d[27] & 2;
    h.chroma_matrix_loaded = d[27] & 1;
    h.luma_matrix.fill(4);
    h.chroma_matrix.fill(4);
    std::size_t pos = 28;
    if (h.luma_matrix_loaded) {
        if (h.frame_size < 92) return std::unexpected(Error::truncated());
        std::copy(d.begin() + 28, d.begin() + 92, h.luma_matrix.begin());
        pos = 92;
    }
    if (h.chroma_matrix_loaded) {
        // Counted from offset 8, the matrix ends at pos + 64 - 8.
        if (h.frame_size - 8 < pos + 64 - 8) return std::unexpected(Error::truncated());
        std::copy(d.begin() + static_cast<std::ptrdiff_t>(pos), d.begin() + static_cast<std::ptrdiff_t>(pos + 64),
                  h.chroma_matrix.begin());
    } else if (h.luma_matrix_loaded) {
        // Chroma falls back to the loaded luma matrix; with neither loaded, both stay at 4.
        h.chroma_matrix = h.luma_matrix;
    }
    // The copies above were bounded by the frame, not the header, so the header must still be
    // shown to cover them: with both matrices loaded it needs 20 + 64 + 64 = 148 bytes.
    const unsigned used = 20 + 64u * h.luma_matrix_loaded + 64u * h.chroma_matrix_loaded;
    if (used > h.header_size) return std::unexpected(Error::invalid("quantisation matrices exceed frame header"));
    const auto has_zero = [](const std::array<std::uint8_t, 64>& m) { return std::find(m.begin(), m.end(), 0) != m.end(); };
    if ((h.luma_matrix_loaded && has_zero(h.luma_matrix)) || (h.chroma_matrix_loaded && has_zero(h.chroma_matrix)))
        return std::unexpected(Error::invalid("zero quantisation matrix entry"));
    if (h.width == 0 || h.height == 0) return std::unexpected(Error::invalid("zero frame dimension"));
    h.data_offset = std::uint32_t{h.header_size} + 8;
    return h;
}

}  // namespace quorvane::video::prores

namespace quorvane::video::prores {

// Full slices come first, then the remainder as falling powers of two, one for each set bit. With
// 45 macroblocks and log2 3 that gives five 8s, then 4 and 1 for the remaining 5. The log2 must be
// at most 7, or a full width no longer fits its byte.
std::vector<std::uint8_t> row_slice_widths(std::uint32_t mb_width, unsigned log2_slice_mbs) {
    const std::uint32_t s = 1u << log2_slice_mbs;
    std::uint32_t rest = mb_width % s;
    std::vector<std::uint8_t> widths;
    widths.reserve(mb_width / s + static_cast<std::uint32_t>(std::popcount(rest)));
    widths.assign(mb_width / s, static_cast<std::uint8_t>(s));
    for (std::uint32_t p = s >> 1; p > 0; p >>= 1) {
        if (rest >= p) {
            widths.push_back(static_cast<std::uint8_t>(p));
            rest -= p;
        }
    }
    return widths;
}

}  // namespace quorvane::video::prores
