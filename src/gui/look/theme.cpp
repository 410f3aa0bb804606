/*
 * Builds a toolkit style from one of two fixed palettes, installs it, and derives clip colours to
 * match. palette lays the colours and spacing over the toolkit's defaults, and apply records the
 * choice in LIGHT_THEME and writes the style to both slots. clip_colors reads that flag on every
 * call, so it follows the last apply without being handed a context.
 */
#include "gui/look/theme.h"

#include "imx/context.h"

namespace quorvane::gui::theme {

using imx::Color32;

bool LIGHT_THEME = false;

namespace {

// The palettes below fill these fields by position, so a reordering here must be repeated in both.
struct Palette {
    Color32 panel, window, extreme, text, inactive_bg, hovered_weak, selection;
};

constexpr Palette kDark{
    Color32::from_rgb(37, 37, 38),    Color32::from_rgb(44, 44, 45),    Color32::from_rgb(28, 28, 29),
    Color32::from_rgb(214, 214, 214), Color32::from_rgb(58, 58, 60),    Color32::from_rgb(78, 78, 80),
    Color32::from_rgb(64, 132, 196),
};
constexpr Palette kLight{
    Color32::from_rgb(248, 249, 251), Color32::from_rgb(255, 255, 255), Color32::from_rgb(248, 249, 251),
    Color32::from_rgb(35, 36, 40),    Color32::from_rgb(224, 226, 230), Color32::from_rgb(210, 213, 219),
    Color32::from_rgb(62, 116, 180),
};

// Truncated towards zero, capped at 255.
std::uint8_t chan(float v) { return v >= 255.0f ? 255 : v <= 0.0f ? 0 : static_cast<std::uint8_t>(v); }

Color32 times(Color32 c, float f) { return Color32::from_rgb(chan(c.r * f), chan(c.g * f), chan(c.b * f)); }

// Moves each channel the fraction f of the way to 255: 100 with f 0.45 gives 100 + 0.45 × 155 =
// 169.75, cut to 169.
Color32 tint(Color32 c, float f) {
    auto t = [f](std::uint8_t v) { return chan(v + f * (255.0f - v)); };
    return Color32::from_rgb(t(c.r), t(c.g), t(c.b));
}

}  // namespace

// Starts from the toolkit's own defaults, so whatever is not assigned below keeps the value suited
// to that brightness.
imx::Style palette(bool light) {
    imx::Style s = light ? imx::Style::light_default() : imx::Style::dark_default();
    const Palette& p = light ? kLight : kDark;
    imx::Visuals& v = s.visuals;
    v.panel_fill = p.panel;
    v.window_fill = p.window;
    v.faint_bg_color = p.window;
    v.extreme_bg_color = p.extreme;
    v.noninteractive.fg_stroke.color = p.text;
    v.inactive.fg_stroke.color = p.text;
    v.inactive.bg_fill = p.inactive_bg;
    v.inactive.weak_bg_fill = p.inactive_bg;
    v.hovered.weak_bg_fill = p.hovered_weak;
    v.selection_bg = p.selection;
    v.window_rounding = 6.0f;
    v.menu_rounding = 4.0f;
    s.spacing.item_spacing = {6.0f, 4.0f};
    s.spacing.button_padding = {6.0f, 2.0f};
    s.tooltip_delay = 0.4f;
    return s;
}

void apply(imx::Context& ctx, bool light) {
    LIGHT_THEME = light;
    const imx::Style s = palette(light);
    ctx.set_theme_preference(imx::ThemePreference::System);
    ctx.set_style(true, s);
    ctx.set_style(false, s);
}

ClipColors clip_colors(Color32 base, bool selected) {
    // Rebuilding the colour from its three channels drops the alpha before any scaling.
    const Color32 rgb = Color32::from_rgb(base.r, base.g, base.b);
    if (!LIGHT_THEME) {
        return selected ? ClipColors{times(rgb, 0.95f), times(rgb, 0.9f), Color32::from_rgb(20, 20, 24)}
                        : ClipColors{times(rgb, 0.62f), times(rgb, 0.9f), Color32::from_rgb(12, 12, 14)};
    }
    return selected ? ClipColors{tint(rgb, 0.2f), times(rgb, 0.9f), times(rgb, 0.22f)}
                    : ClipColors{tint(rgb, 0.45f), times(rgb, 0.9f), times(rgb, 0.32f)};
}

}  // namespace quorvane::gui::theme
