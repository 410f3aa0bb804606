#pragma once
// Small drawing helpers shared by the Edit window's modules.
#include <string_view>

#include "imx/color.h"
#include "imx/context.h"
#include "imx/fonts.h"
#include "imx/painter.h"
#include "model/color.h"

namespace quorvane::gui::edit_window::detail {

// Samples per point raised to at least 0.01 before anything divides by it;
// a value that is not a number counts as 0.01.
inline double view_spp(double spp) { return spp >= 0.01 ? spp : 0.01; }

// The dark or the light value, by the palette installed now.
imx::Color32 themed(imx::Color32 dark, imx::Color32 light);

inline imx::Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return imx::Color32::from_rgb(r, g, b); }
inline imx::Color32 rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
    return imx::Color32::from_rgba_premultiplied(r, g, b, a);
}
inline imx::Color32 opaque(model::Rgb c) { return imx::Color32::from_rgb(c.r, c.g, c.b); }

// A font of the proportional family or of a named one, at `size` points; null
// without a context (the painter then uses the current font).
struct Font {
    ImFont* font = nullptr;
    float size = 0.0f;
};
Font proportional(imx::Context* ctx, float size);
Font bold(imx::Context* ctx, float size);

enum class Anchor { LeftCenter, RightCenter, Center, LeftTop };
// Draws `text` with its anchor point at `at`; returns the text's size.
imx::Vec2 text_at(imx::Painter& p, imx::Vec2 at, Anchor anchor, std::string_view text, imx::Color32 c, Font f);

}  // namespace quorvane::gui::edit_window::detail
