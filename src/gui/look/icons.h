#pragma once
// The shell's small icons, drawn as vector shapes in one colour into a
// rectangle of the caller's choosing. No image files.
#include <string_view>
#include <vector>

#include "imx/color.h"
#include "imx/geometry.h"
#include "imx/painter.h"

namespace quorvane::gui::icons {

// Every name `draw` knows, in table order.
inline constexpr std::string_view kNames[] = {
    "play", "stop", "record", "rewind", "ffwd", "rtz", "end", "loop", "zoom", "trim", "link", "plus", "minus",
    "note", "gear", "wave", "click", "pencil", "speaker", "scrubber", "grabber", "selector", "triangle_down",
    "triangle_right",
};

// Line width of an icon: width / 14, clamped to 1.2 … 2.4.
float line_width(const imx::Rect& rect);

// Paints icon `name` (case matters); an unknown name draws the fallback
// outline, never nothing.
void draw(imx::Painter& painter, const imx::Rect& rect, std::string_view name, imx::Color32 color);

// The pan knob's value arc: points i = 0 … n at angle a0 + (a1 − a0) · i / n,
// 2.5 points outside the knob's radius.
std::vector<imx::Vec2> pan_arc_points(imx::Vec2 centre, float radius, float a0, float a1, int n);

}  // namespace quorvane::gui::icons
