#pragma once
// The look of the toolkit as an own record, mapped onto ImGuiStyle. The
// context keeps one record per brightness (dark and light) and a theme
// preference; the record in use is the one the preference picks.
#include <cstdint>
#include <optional>

#include "imx/color.h"
#include "imx/geometry.h"

struct ImGuiStyle;

namespace quorvane::imx {

// The fill, stroke and text of a widget in one state.
struct WidgetVisuals {
    Color32 bg_fill;       // fill of the widget's frame
    Color32 weak_bg_fill;  // fill of buttons and other weak frames
    Stroke bg_stroke;
    Stroke fg_stroke;      // text and icon colour
    float rounding = 2.0f;
};

struct Visuals {
    bool dark = true;
    std::optional<Color32> override_text_color;
    std::optional<Color32> weak_text_color;
    float weak_text_alpha = 0.6f;  // of the text colour, when no weak colour is set
    Color32 panel_fill;
    Color32 window_fill;
    Color32 faint_bg_color;    // alternate rows
    Color32 extreme_bg_color;  // text fields, deepest wells
    Color32 selection_bg;
    Stroke selection_stroke;
    Stroke window_stroke;
    WidgetVisuals noninteractive;
    WidgetVisuals inactive;
    WidgetVisuals hovered;
    WidgetVisuals active;
    WidgetVisuals open;
    float window_rounding = 6.0f;  // one radius for every corner
    float menu_rounding = 6.0f;

    static Visuals dark_default();
    static Visuals light_default();
    // The text colour widgets use: the override when set, else the foreground of
    // non-interactive widgets.
    Color32 text_color() const { return override_text_color.value_or(noninteractive.fg_stroke.color); }
};

struct Spacing {
    Vec2 item_spacing{8.0f, 3.0f};
    Vec2 button_padding{4.0f, 1.0f};
    Vec2 window_margin{6.0f, 6.0f};
    float scroll_bar_width = 10.0f;
};

struct Style {
    Visuals visuals;
    Spacing spacing;
    float tooltip_delay = 0.5f;  // seconds of hovering before a tooltip shows
    float body_text_size = 12.5f;
    // Seconds the toolkit's own animations take; 0 also stops the text
    // cursor's blinking.
    float animation_time = 1.0f / 12.0f;

    static Style dark_default() { return {Visuals::dark_default(), {}, 0.5f, 12.5f}; }
    static Style light_default() { return {Visuals::light_default(), {}, 0.5f, 12.5f}; }
};

enum class ThemePreference : std::uint8_t { Dark, Light, System };

// Writes `style` into an ImGuiStyle, starting from ImGui's own visuals of the
// same brightness so that values the record does not hold stay standard.
void apply_to_imgui(const Style& style, ImGuiStyle& out);

}  // namespace quorvane::imx
