// Clip colours in both palettes, and installing a palette into both of the
// toolkit's styles.
#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/tests/app_fakes.h"
#include "gui/look/theme.h"
#include "imx/harness.h"

namespace quorvane::gui {
namespace {

using imx::Color32;
using testing::ThemeGuard;

// The casts keep the low eight bits, so an argument outside 0 to 255 would wrap silently, 256
// becoming 0. The literals in these tests stay in range.
constexpr Color32 rgb(int r, int g, int b) {
    return Color32::from_rgb(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
}

// Each want lists fill, border and text in the order of the fields of ClipColors. In the first row
// red 255 gives 255 × 0.62 = 158.1, cut to 158, for the fill and 255 × 0.9 = 229.5, cut to 229,
// for the border, while the dark palette's text does not depend on the base.
TEST(ClipColors, FollowThePaletteAndTheSelection) {
    ThemeGuard guard;
    struct Case {
        bool light;
        Color32 base;
        bool selected;
        theme::ClipColors want;
    };
    // In the light palette a tint lifts channels that are zero: 0.45 × 255 = 114.75 gives the 114
    // in the third row, and its text is 255 × 0.32 = 81.6, cut to 81.
    const Case cases[] = {
        {false, rgb(255, 0, 0), false, {rgb(158, 0, 0), rgb(229, 0, 0), rgb(12, 12, 14)}},
        {false, rgb(255, 0, 0), true, {rgb(242, 0, 0), rgb(229, 0, 0), rgb(20, 20, 24)}},
        {true, rgb(255, 0, 0), false, {rgb(255, 114, 114), rgb(229, 0, 0), rgb(81, 0, 0)}},
        {true, rgb(255, 255, 255), true, {rgb(255, 255, 255), rgb(229, 229, 229), rgb(56, 56, 56)}},
        // Truncation, not rounding: 100 × 0.62 = 62, 101 × 0.62 = 62.62.
        {false, rgb(100, 101, 0), false, {rgb(62, 62, 0), rgb(90, 90, 0), rgb(12, 12, 14)}},
        // A tint of black is grey: 0.2 × 255 = 51, 0.45 × 255 = 114.75.
        {true, rgb(0, 0, 0), true, {rgb(51, 51, 51), rgb(0, 0, 0), rgb(0, 0, 0)}},
        {true, rgb(0, 0, 0), false, {rgb(114, 114, 114), rgb(0, 0, 0), rgb(0, 0, 0)}},
    };
    for (const Case& c : cases) {
        // clip_colors reads this global instead of taking the palette as an argument, so it has to
        // be set before each call. No context or installed style takes part.
        theme::LIGHT_THEME = c.light;
        EXPECT_EQ(theme::clip_colors(c.base, c.selected), c.want)
            << "light " << c.light << " base " << int(c.base.r) << "," << int(c.base.g) << "," << int(c.base.b)
            << " selected " << c.selected;
    }
}

// The base here has full red and zero alpha. clip_colors rebuilds it from r, g and b before
// scaling, so the result must equal that of opaque red under either palette.
TEST(ClipColors, AlphaOfTheBaseIsIgnored) {
    ThemeGuard guard;
    for (bool light : {false, true}) {
        theme::LIGHT_THEME = light;
        auto c = theme::clip_colors(Color32::from_rgba_premultiplied(255, 0, 0, 0), false);
        EXPECT_EQ(c, theme::clip_colors(rgb(255, 0, 0), false));
        EXPECT_EQ(c.fill.a, 255);
        EXPECT_EQ(c.border.a, 255);
        EXPECT_EQ(c.text.a, 255);
    }
}

// ImGui holds colours as floats from 0 to 1, so 37 becomes 37 / 255, about 0.145. Alpha is fixed
// at 1 because the palette colours are opaque.
ImVec4 expected(Color32 c) { return {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f}; }

// EXPECT rather than ASSERT lets the remaining channels report after one fails, and the label
// tells which slot was wrong.
void expect_col(const ImVec4& got, Color32 want, const char* what) {
    ImVec4 w = expected(want);
    EXPECT_FLOAT_EQ(got.x, w.x) << what;
    EXPECT_FLOAT_EQ(got.y, w.y) << what;
    EXPECT_FLOAT_EQ(got.z, w.z) << what;
    EXPECT_FLOAT_EQ(got.w, w.w) << what;
}

// Both palettes go through the same harness, light and then dark, so the second pass also shows
// that a switch replaces what the first one installed.
TEST(ThemeApply, InstallsThePaletteInBothStylesAndInImGui) {
    ThemeGuard guard;
    imx::Harness h;
    for (bool light : {true, false}) {
        theme::apply(h.ctx(), light);
        EXPECT_EQ(theme::LIGHT_THEME, light);
        EXPECT_EQ(h.ctx().theme_preference(), imx::ThemePreference::System);
        const Color32 panel = light ? rgb(248, 249, 251) : rgb(37, 37, 38);
        const Color32 window = light ? rgb(255, 255, 255) : rgb(44, 44, 45);
        const Color32 text = light ? rgb(35, 36, 40) : rgb(214, 214, 214);
        const Color32 selection = light ? rgb(62, 116, 180) : rgb(64, 132, 196);
        for (bool dark_slot : {true, false}) {
            const imx::Style& s = h.ctx().style_of(dark_slot);
            EXPECT_EQ(s.visuals.dark, !light) << "both styles take the chosen palette";
            EXPECT_EQ(s.visuals.panel_fill, panel);
            EXPECT_EQ(s.visuals.window_fill, window);
            EXPECT_EQ(s.visuals.faint_bg_color, window);
            EXPECT_EQ(s.visuals.extreme_bg_color, light ? rgb(248, 249, 251) : rgb(28, 28, 29));
            EXPECT_EQ(s.visuals.noninteractive.fg_stroke.color, text);
            EXPECT_EQ(s.visuals.inactive.fg_stroke.color, text);
            EXPECT_EQ(s.visuals.inactive.bg_fill, light ? rgb(224, 226, 230) : rgb(58, 58, 60));
            EXPECT_EQ(s.visuals.inactive.weak_bg_fill, light ? rgb(224, 226, 230) : rgb(58, 58, 60));
            EXPECT_EQ(s.visuals.hovered.weak_bg_fill, light ? rgb(210, 213, 219) : rgb(78, 78, 80));
            EXPECT_EQ(s.visuals.selection_bg, selection);
            EXPECT_EQ(s.visuals.window_rounding, 6.0f);
            EXPECT_EQ(s.visuals.menu_rounding, 4.0f);
            EXPECT_EQ(s.spacing.item_spacing, (imx::Vec2{6.0f, 4.0f}));
            EXPECT_EQ(s.spacing.button_padding, (imx::Vec2{6.0f, 2.0f}));
            EXPECT_FLOAT_EQ(s.tooltip_delay, 0.4f);
        }
        // The next frame hands the record to ImGui.
        h.frame();
        // GetStyle returns the style of the current context, so the harness's own context has to
        // be made current before it is read.
        ImGui::SetCurrentContext(h.ctx().imgui());
        const ImGuiStyle& st = ImGui::GetStyle();
        expect_col(st.Colors[ImGuiCol_WindowBg], window, "window");
        expect_col(st.Colors[ImGuiCol_Text], text, "text");
        // FrameBg is compared with the colour that extreme_bg_color holds, not with the inactive
        // widget fill.
        expect_col(st.Colors[ImGuiCol_FrameBg], light ? rgb(248, 249, 251) : rgb(28, 28, 29), "text field");
        expect_col(st.Colors[ImGuiCol_TextSelectedBg], selection, "selection");
        EXPECT_EQ(st.WindowRounding, 6.0f);
        EXPECT_EQ(st.PopupRounding, 4.0f);
        EXPECT_EQ(st.ItemSpacing.x, 6.0f);
        EXPECT_EQ(st.ItemSpacing.y, 4.0f);
        EXPECT_EQ(st.FramePadding.x, 6.0f);
        EXPECT_EQ(st.FramePadding.y, 2.0f);
    }
}

// Dark is asked for both before and after apply. Since both style slots hold the light palette,
// the style in use must stay light either way.
TEST(ThemeApply, AnExplicitPreferenceStillShowsTheChosenPalette) {
    ThemeGuard guard;
    imx::Harness h;
    h.ctx().set_theme_preference(imx::ThemePreference::Dark);
    theme::apply(h.ctx(), true);
    // apply resets the preference to follow the system, and every style is light.
    EXPECT_FALSE(h.ctx().style().visuals.dark);
    h.ctx().set_theme_preference(imx::ThemePreference::Dark);
    EXPECT_FALSE(h.ctx().style().visuals.dark);
}

}  // namespace
}  // namespace quorvane::gui
