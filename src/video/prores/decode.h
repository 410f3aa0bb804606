#pragma once
// Decoding of one coded ProRes frame into planar 16-bit samples at a chosen bit depth.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "video/prores/error.h"

namespace quorvane::video::prores {

// A decoded frame. Planes are row by row with no padding (stride = plane width).
struct Frame {
    std::vector<std::uint16_t> luma;
    std::vector<std::uint16_t> cb;  // chroma planes: width wide for 4:4:4, (width + 1) / 2 for 4:2:2
    std::vector<std::uint16_t> cr;
    std::optional<std::vector<std::uint16_t>> alpha;  // present when the frame carries alpha
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool chroma_444 = false;
    std::uint8_t interlace_mode = 0;  // 0 progressive, 1 top field first, 2 bottom field first
    std::uint8_t bit_depth = 0;
    std::uint8_t colour_primaries = 0;
    std::uint8_t transfer_characteristic = 0;
    std::uint8_t matrix_coefficients = 0;
    std::uint8_t aspect_ratio = 0;
    std::uint8_t frame_rate_code = 0;

    std::uint32_t chroma_width() const { return chroma_444 ? width : (width + 1) / 2; }
};

struct DecodeOptions {
    std::optional<std::uint8_t> bit_depth;  // none: 10 for 4:2:2, 12 for 4:4:4
};

// Transform output to samples: sample = trunc(offset + scale * value), clamped to lowest..highest.
struct Conversion {
    float scale = 0.25f;
    float offset = 512.5f;
    int lowest = 4;
    int highest = 1019;

    static Conversion for_depth(unsigned bits);
};

// Work storage of one slice, made once per frame so nothing is allocated per slice or block.
struct Scratch {
    static constexpr std::size_t kBlocks = 32;       // one component of a slice of 8 macroblocks, 4:4:4
    static constexpr std::size_t kAlphaValues = 2048;  // 16 lines of 128 samples
    std::vector<float> blocks;
    std::vector<std::uint16_t> alpha;

    static Scratch make();
};

// Sides above this are refused before any plane is sized; real material stays far below.
inline constexpr std::uint32_t kMaxFrameSide = 16384;

Result<Frame> decode_frame_with(std::span<const std::uint8_t> data, const DecodeOptions& options);

// Decodes into `frame`, reusing its plane storage. A failure before the planes are sized leaves the frame as it
// was; a failure while decoding slices leaves it with empty planes and no alpha.
Result<void> decode_frame_into(std::span<const std::uint8_t> data, const DecodeOptions& options, Frame& frame);

// Entropy-decodes one colour component of a slice into `count` (a power of two, at most Scratch::kBlocks) blocks
// of 64 dequantised coefficients, each at the position `scan` gives it: raster order with the scans of the
// tables (the frame decoder passes them transposed, for its transform). `dequant` holds 64 factors by the same
// positions. Returns false on damaged data.
bool decode_component(const std::uint8_t* data, std::size_t size, unsigned log2_blocks, const std::uint8_t* scan,
                      const float* dequant, float* blocks, unsigned count);

// Separable 8x8 inverse DCT with orthonormal scaling, in place; rows first, then columns.
void idct8x8(float* block);

// Writes a transformed block at column x, row y (0 or 8 inside the macroblock) of a band: block line j goes to
// band line parity + pictures * (y + j). Columns at or beyond plane_width and lines at or beyond band_lines are
// dropped.
void put_block(const float* block, std::uint16_t* plane, std::uint32_t plane_width, std::uint32_t x, std::uint32_t y,
               std::uint32_t band_lines, std::uint32_t pictures, std::uint32_t parity, const Conversion& conversion);

// Decodes the alpha data of one slice of `mbs` macroblocks into 256 * mbs values (16 lines of 16 * mbs) at the
// alpha precision of `alpha_type` (1: 8 bits, 2: 16 bits). Returns false when the data is over-read.
bool decode_alpha(const std::uint8_t* data, std::size_t size, unsigned alpha_type, unsigned mbs, std::uint16_t* out);

// Converts alpha values of the stored precision to `bits` (8..16).
void convert_alpha(const std::uint16_t* in, std::uint16_t* out, std::size_t n, unsigned alpha_type, unsigned bits);

}  // namespace quorvane::video::prores
