/*
 * Supplies the palette, the fonts and the size check that widgets share. Each colour is a function
 * that goes through themed, which reads the theme flag on every call, so a theme switch shows at
 * the next draw as long as callers do not keep the result. The fonts come from the context at the
 * size asked for. A widget calls fits on its rectangle before it senses or draws, and gives up
 * when the answer is false.
 */
#pragma once
// Colours and fonts the shared widgets pick by the theme in force.
#include <cmath>

#include "imx/color.h"
#include "imx/context.h"

namespace quorvane::gui::widgets::look {

imx::Color32 themed(imx::Color32 dark, imx::Color32 light);
inline imx::Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return imx::Color32::from_rgb(r, g, b); }

inline imx::Color32 button_fill() { return themed(rgb(58, 58, 60), rgb(224, 226, 230)); }
inline imx::Color32 button_fill_hovered() { return themed(rgb(78, 78, 80), rgb(210, 213, 219)); }
inline imx::Color32 button_border() { return themed(rgb(20, 20, 20), rgb(175, 179, 187)); }
inline imx::Color32 accent() { return themed(rgb(64, 132, 196), rgb(62, 116, 180)); }
inline imx::Color32 strong_text() { return themed(rgb(214, 214, 214), rgb(35, 36, 40)); }
inline imx::Color32 weak_text() { return themed(rgb(150, 150, 152), rgb(95, 98, 106)); }
inline imx::Color32 on_text() { return themed(rgb(16, 16, 16), rgb(20, 21, 24)); }
inline imx::Color32 green() { return themed(rgb(104, 220, 120), rgb(22, 116, 45)); }

inline imx::Color32 meter_bg() { return themed(rgb(8, 8, 8), rgb(196, 199, 206)); }
inline imx::Color32 meter_green() { return themed(rgb(60, 200, 80), rgb(36, 160, 58)); }
inline imx::Color32 meter_yellow() { return themed(rgb(230, 210, 60), rgb(190, 162, 20)); }
inline imx::Color32 meter_red() { return themed(rgb(230, 50, 40), rgb(195, 42, 35)); }
inline imx::Color32 clip_off() { return themed(rgb(60, 20, 20), rgb(232, 200, 198)); }

ImFont* proportional(imx::Context& ctx, float size);
ImFont* bold(imx::Context& ctx, float size);

// Finite, above zero and at most 4096: the sizes a widget takes.
inline bool fits(float w, float h) {
    return std::isfinite(w) && std::isfinite(h) && w > 0.0f && h > 0.0f && w <= 4096.0f && h <= 4096.0f;
}
// The corners must be finite as well as the size. A rectangle turned inside out has a negative
// width or height and is refused.
inline bool fits(const imx::Rect& r) { return r.finite() && fits(r.width(), r.height()); }

}  // namespace quorvane::gui::widgets::look
