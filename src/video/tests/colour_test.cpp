// YCbCr to RGBA conversion against the fixed-point table and a float model in numpy, and the area-sampling
// reduction on pictures built to show which source pixels it reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/run_tool.h"
#include "support/temp_dir.h"
#include "video/colour.h"

using namespace quorvane::video;
using quorvane::test::run_tool;
using quorvane::test::TempDir;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::array<int, 4> pixel(std::uint8_t y, std::uint8_t cb, std::uint8_t cr, const Matrix& m) {
    const Bytes l{y}, u{cb}, v{cr};
    const Bytes out = planar_to_rgba(1, 1, l, 1, u, v, 1, 2, 2, m);
    return {out[0], out[1], out[2], out[3]};
}

}  // namespace

TEST(ColourMatrix, CoefficientsAndChoiceByCode) {
    EXPECT_EQ(Matrix::bt601(false), (Matrix{91881, 22553, 46802, 116130, false}));
    EXPECT_EQ(Matrix::bt709(true), (Matrix{103206, 12276, 30679, 121609, true}));
    struct Case {
        unsigned code;
        std::uint32_t height;
        bool bt709;
    };
    const Case cases[] = {{2, 576, false}, {2, 720, true}, {2, 599, false}, {2, 600, true}, {1, 480, true},
                          {5, 1080, false}, {6, 2160, false}, {9, 480, false}, {0, 1080, true}};
    for (const Case& c : cases) {
        const Matrix m = Matrix::for_code(c.code, c.height, true);
        EXPECT_EQ(m, c.bt709 ? Matrix::bt709(true) : Matrix::bt601(true)) << c.code << " " << c.height;
        EXPECT_FALSE(Matrix::for_code(c.code, c.height, false).full_range);
    }
}

TEST(ColourConvert, KnownColours) {
    struct Case {
        std::uint8_t y, cb, cr;
        bool full;
        std::array<int, 4> rgba;
    };
    const Case cases[] = {
        {16, 128, 128, false, {0, 0, 0, 255}},
        {235, 128, 128, false, {255, 255, 255, 255}},
        {128, 128, 128, true, {128, 128, 128, 255}},
        {0, 128, 128, true, {0, 0, 0, 255}},
        {255, 128, 128, true, {255, 255, 255, 255}},
        {81, 90, 240, false, {254, 0, 0, 255}},  // red: G and B come out negative and clamp
        {0, 128, 128, false, {0, 0, 0, 255}},          // outside the video range clamps instead of wrapping
        {255, 128, 128, false, {255, 255, 255, 255}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pixel(c.y, c.cb, c.cr, Matrix::bt601(c.full)), c.rgba) << int(c.y) << " " << int(c.cb) << " " << int(c.cr);
}

TEST(ColourConvert, ShortPlanesAndChromaSiting) {
    // 4 × 2 picture, 4:2:0: one chroma sample covers a 2 × 2 block, taken from its upper left.
    const Bytes y{100, 100, 100, 100, 100, 100, 100, 100};
    const Bytes cb{128, 200}, cr{128, 60};
    const Bytes full = planar_to_rgba(4, 2, y, 4, cb, cr, 2, 2, 2, Matrix::bt709(false));
    ASSERT_EQ(full.size(), 4u * 2 * 4);
    const auto at = [&](const Bytes& b, int x, int row) {
        return std::array<int, 3>{b[(row * 4 + x) * 4], b[(row * 4 + x) * 4 + 1], b[(row * 4 + x) * 4 + 2]};
    };
    EXPECT_EQ(at(full, 0, 1), at(full, 1, 0));
    EXPECT_NE(at(full, 2, 1), at(full, 1, 1));
    EXPECT_EQ(at(full, 3, 1), at(full, 2, 0));

    // chroma shorter than needed: the missing second sample reads neutral, so that block is grey
    const Bytes short_chroma = planar_to_rgba(4, 2, y, 4, Bytes{128}, Bytes{128}, 2, 2, 2, Matrix::bt709(false));
    const std::array<int, 3> grey = at(short_chroma, 0, 0);
    EXPECT_EQ(grey[0], grey[1]);
    EXPECT_EQ(grey[1], grey[2]);
    EXPECT_EQ(at(short_chroma, 3, 1), grey);
    // luma shorter than needed: black in video range
    const Bytes short_luma = planar_to_rgba(4, 2, Bytes(4, 100), 4, Bytes{128, 128}, Bytes{128, 128}, 2, 2, 2,
                                            Matrix::bt601(false));
    EXPECT_EQ(at(short_luma, 3, 1), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(short_luma[(1 * 4 + 3) * 4 + 3], 255);
    // strides wider than the picture are honoured; zero subsampling counts as one
    const Bytes padded{16, 235, 99, 235, 16, 99};
    const Bytes n = planar_to_rgba(2, 2, padded, 3, Bytes(6, 128), Bytes(6, 128), 3, 0, 0, Matrix::bt601(false));
    EXPECT_EQ((std::array<int, 4>{n[0], n[4], n[8], n[12]}), (std::array<int, 4>{0, 255, 255, 0}));
    EXPECT_TRUE(planar_to_rgba(0, 5, y, 4, cb, cr, 2, 2, 2, Matrix::bt601(false)).empty());
}

// A float model of both matrices and both ranges, written independently in numpy, agrees within ±2.
TEST(ColourConvert, AgreesWithFloatModel) {
    TempDir dir("quorvane-colour");
    constexpr std::uint32_t w = 37, h = 23, cw = (w + 1) / 2, ch = (h + 1) / 2;
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> any(0, 255);
    Bytes y(w * h), cb(cw * ch), cr(cw * ch);
    for (auto* plane : {&y, &cb, &cr})
        for (auto& v : *plane) v = static_cast<std::uint8_t>(any(rng));
    Bytes planes = y;
    planes.insert(planes.end(), cb.begin(), cb.end());
    planes.insert(planes.end(), cr.begin(), cr.end());
    quorvane::test::write_file(dir / "planes.bin", planes);
    const std::string script = R"(
import sys, numpy as np
w, h, kr, kb, full = int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]), sys.argv[6] == '1'
cw, ch = (w + 1) // 2, (h + 1) // 2
raw = np.fromfile(sys.argv[1], dtype=np.uint8).astype(np.float64)
y = raw[:w * h].reshape(h, w)
cb = raw[w * h:w * h + cw * ch].reshape(ch, cw).repeat(2, 0).repeat(2, 1)[:h, :w] - 128
cr = raw[w * h + cw * ch:].reshape(ch, cw).repeat(2, 0).repeat(2, 1)[:h, :w] - 128
if not full:
    y = (y - 16) * 255 / 219
    cb = cb * 255 / 224
    cr = cr * 255 / 224
kg = 1 - kr - kb
r = y + 2 * (1 - kr) * cr
g = y - kb * 2 * (1 - kb) / kg * cb - kr * 2 * (1 - kr) / kg * cr
b = y + 2 * (1 - kb) * cb
out = np.stack([r, g, b], axis=-1).clip(0, 255).round().astype(np.uint8)
sys.stdout.buffer.write(out.tobytes())
)";
    quorvane::test::write_file(dir / "model.py", script);
    struct Case {
        const char* kr;
        const char* kb;
        Matrix m;
    };
    for (bool full : {false, true}) {
        const Case cases[] = {{"0.299", "0.114", Matrix::bt601(full)}, {"0.2126", "0.0722", Matrix::bt709(full)}};
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.kr) + (full ? " pc" : " tv"));
            auto run = run_tool({"/usr/bin/python3", (dir / "model.py").string(), (dir / "planes.bin").string(),
                                 std::to_string(w), std::to_string(h), c.kr, c.kb, full ? "1" : "0"});
            ASSERT_EQ(run.exit_code, 0) << run.err;
            ASSERT_EQ(run.out.size(), std::size_t{w} * h * 3);
            const Bytes ours = planar_to_rgba(w, h, y, w, cb, cr, cw, 2, 2, c.m);
            int worst = 0;
            for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
                for (int k = 0; k < 3; ++k)
                    worst = std::max(worst, std::abs(int(ours[i * 4 + k]) - int(static_cast<std::uint8_t>(run.out[i * 3 + k]))));
                ASSERT_EQ(ours[i * 4 + 3], 255);
            }
            EXPECT_LE(worst, 2);
        }
    }
}

TEST(ColourScale, SamplesAtMostFourByFour) {
    // 8 × 8 into 1 × 1: the area is sampled at every second row and column (0, 2, 4, 6). Odd places hold 255,
    // so a full average would give about 191 and any read of an odd place a non-zero value.
    Bytes src(8 * 8 * 4, 0);
    for (std::uint32_t yy = 0; yy < 8; ++yy)
        for (std::uint32_t x = 0; x < 8; ++x)
            if (x % 2 || yy % 2)
                for (int k = 0; k < 4; ++k) src[(yy * 8 + x) * 4 + k] = 255;
    EXPECT_EQ(scale_rgba(src, 8, 8, 1, 1), (Bytes{0, 0, 0, 0}));

    // 1920 × 1080 to 114 × 64: each output pixel averages the 16 (or fewer) pixels it samples; a picture of
    // random pixels checked against the sampled positions computed from the area bounds
    constexpr std::uint32_t sw = 1920, sh = 1080, dw = 114, dh = 64;
    Bytes big(std::size_t{sw} * sh * 4);
    std::mt19937 rng(3);
    for (auto& v : big) v = static_cast<std::uint8_t>(rng());
    const Bytes small = scale_rgba(big, sw, sh, dw, dh);
    ASSERT_EQ(small.size(), std::size_t{dw} * dh * 4);
    for (std::uint32_t i : {0u, 31u, 63u}) {
        for (std::uint32_t j : {0u, 57u, 113u}) {
            const std::uint32_t y0 = sh * i / dh, y1 = sh * (i + 1) / dh, x0 = sw * j / dw, x1 = sw * (j + 1) / dw;
            const std::uint32_t ys = (y1 - y0 + 3) / 4, xs = (x1 - x0 + 3) / 4;
            std::uint32_t sum[4] = {}, n = 0;
            for (std::uint32_t yy = y0; yy < y1; yy += ys)
                for (std::uint32_t x = x0; x < x1; x += xs, ++n)
                    for (int k = 0; k < 4; ++k) sum[k] += big[(std::size_t{yy} * sw + x) * 4 + k];
            EXPECT_LE(n, 16u);
            for (int k = 0; k < 4; ++k) EXPECT_EQ(small[(i * dw + j) * 4 + k], sum[k] / n) << i << "," << j;
        }
    }
}

TEST(ColourScale, EnlargesShortAndDegenerateInputs) {
    const Bytes two{10, 20, 30, 255, 40, 50, 60, 255};  // 2 × 1
    const Bytes wide = scale_rgba(two, 2, 1, 4, 2);
    ASSERT_EQ(wide.size(), 4u * 2 * 4);
    for (std::uint32_t yy = 0; yy < 2; ++yy)
        for (std::uint32_t x = 0; x < 4; ++x) EXPECT_EQ(wide[(yy * 4 + x) * 4], x < 2 ? 10 : 40);
    // one byte short of the stated size: transparent black
    const Bytes short_src(2 * 2 * 4 - 1, 200);
    EXPECT_EQ(scale_rgba(short_src, 2, 2, 1, 1), (Bytes{0, 0, 0, 0}));
    EXPECT_EQ(scale_rgba(two, 0, 1, 3, 1), Bytes(12, 0));
    EXPECT_EQ(scale_rgba(two, 2, 1, 0, 0).size(), 4u);
}
