/*
 * Converts colours between premultiplied and straight alpha with integer rounding, and scales them
 * in float through one clamping helper.
 */
#include "imx/color.h"

#include <cmath>

namespace quorvane::imx {

namespace {

std::uint8_t channel(float v) {
    // The test is negated because NaN fails it too, and casting NaN to an integer is undefined.
    if (!(v > 0.0f)) return 0;  // NaN and negatives
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v);
}

}  // namespace

Color32 Color32::from_rgba_unmultiplied(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    // Adding 127 rounds to nearest: 200 at alpha 128 gives 25727 / 255 = 100.
    auto mul = [a](std::uint8_t c) { return static_cast<std::uint8_t>((c * a + 127) / 255); };
    return {mul(r), mul(g), mul(b), a};
}

Color32 Color32::scaled(float f) const {
    if (!(f >= 0.0f)) f = 0.0f;
    auto s = [f](std::uint8_t c) { return channel(static_cast<float>(c) * f + 0.5f); };
    return {s(r), s(g), s(b), s(a)};
}

void Color32::to_unmultiplied(std::uint8_t out[4]) const {
    if (a == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    auto un = [this](std::uint8_t c) {
        unsigned v = (c * 255u + a / 2u) / a;
        // A channel above alpha overshoots: 200 at alpha 100 gives 510, which the cast alone would
        // wrap to 254.
        return static_cast<std::uint8_t>(v > 255u ? 255u : v);
    };
    out[0] = un(r);
    out[1] = un(g);
    out[2] = un(b);
    out[3] = a;
}

std::uint32_t Color32::to_imgui() const {
    std::uint8_t c[4];
    to_unmultiplied(c);
    return static_cast<std::uint32_t>(c[0]) | (static_cast<std::uint32_t>(c[1]) << 8) |
           (static_cast<std::uint32_t>(c[2]) << 16) | (static_cast<std::uint32_t>(c[3]) << 24);
}

}  // namespace quorvane::imx
