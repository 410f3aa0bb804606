/*
 * Builds the dark and light palettes and copies a Style into ImGui's own style record. The palette
 * builders return plain values and touch no ImGui state, so they can run before a context exists.
 * The mapping first resets the target to ImGui's defaults for the same brightness, then writes
 * colours, radii and spacing over them. That order matters, because a reset done later would wipe
 * the values just written.
 */
#include "imx/style.h"

#include <imgui.h>

namespace quorvane::imx {

namespace {

constexpr Color32 grey(std::uint8_t v) { return Color32::from_rgb(v, v, v); }

// ImGui takes straight, not premultiplied, alpha as floats from 0 to 1, so the colour is
// unmultiplied before the division. An opaque grey(27) becomes about 0.106 in red, green and blue,
// with alpha 1.
ImVec4 v4(Color32 c) {
    std::uint8_t u[4];
    c.to_unmultiplied(u);
    return {u[0] / 255.0f, u[1] / 255.0f, u[2] / 255.0f, u[3] / 255.0f};
}

}  // namespace

Visuals Visuals::dark_default() {
    Visuals v;
    v.dark = true;
    v.panel_fill = grey(27);
    v.window_fill = grey(27);
    v.faint_bg_color = grey(32);
    v.extreme_bg_color = grey(10);
    v.selection_bg = Color32::from_rgb(0, 92, 128);
    v.selection_stroke = {1.0f, Color32::from_rgb(192, 222, 255)};
    v.window_stroke = {1.0f, grey(60)};
    v.noninteractive = {grey(27), grey(27), {1.0f, grey(60)}, {1.0f, grey(140)}, 2.0f};
    // A zero-width outline leaves resting widgets without a border; hovering gives them one of
    // width 1.
    v.inactive = {grey(60), grey(60), {0.0f, {}}, {1.0f, grey(180)}, 2.0f};
    v.hovered = {grey(70), grey(70), {1.0f, grey(150)}, {1.5f, grey(240)}, 3.0f};
    v.active = {grey(55), grey(55), {1.0f, grey(255)}, {2.0f, grey(255)}, 2.0f};
    v.open = {grey(45), grey(27), {1.0f, grey(60)}, {1.0f, grey(210)}, 2.0f};
    return v;
}

Visuals Visuals::light_default() {
    Visuals v;
    v.dark = false;
    v.panel_fill = grey(248);
    v.window_fill = grey(248);
    v.faint_bg_color = grey(245);
    v.extreme_bg_color = grey(255);
    v.selection_bg = Color32::from_rgb(144, 209, 255);
    v.selection_stroke = {1.0f, Color32::from_rgb(0, 83, 125)};
    v.window_stroke = {1.0f, grey(190)};
    v.noninteractive = {grey(248), grey(248), {1.0f, grey(190)}, {1.0f, grey(80)}, 2.0f};
    v.inactive = {grey(230), grey(230), {0.0f, {}}, {1.0f, grey(60)}, 2.0f};
    v.hovered = {grey(220), grey(220), {1.0f, grey(105)}, {1.5f, grey(0)}, 3.0f};
    v.active = {grey(165), grey(165), {1.0f, grey(0)}, {2.0f, grey(0)}, 2.0f};
    v.open = {grey(220), grey(228), {1.0f, grey(160)}, {1.0f, grey(0)}, 2.0f};
    return v;
}

void apply_to_imgui(const Style& style, ImGuiStyle& out) {
    const Visuals& v = style.visuals;
    // Start from a fresh record: the StyleColors functions write colours alone, so sizes set by an
    // earlier call would otherwise survive.
    out = ImGuiStyle();
    if (v.dark) ImGui::StyleColorsDark(&out);
    else ImGui::StyleColorsLight(&out);
    ImVec4* c = out.Colors;
    // An explicit weak colour wins; otherwise the text colour is scaled by weak_text_alpha. It
    // starts from text_color(), so an override text colour also tints disabled text.
    const Color32 weak = v.weak_text_color.value_or(v.text_color().scaled(v.weak_text_alpha));
    c[ImGuiCol_Text] = v4(v.text_color());
    c[ImGuiCol_TextDisabled] = v4(weak);
    c[ImGuiCol_WindowBg] = v4(v.window_fill);
    c[ImGuiCol_ChildBg] = v4(v.panel_fill);
    c[ImGuiCol_PopupBg] = v4(v.window_fill);
    c[ImGuiCol_MenuBarBg] = v4(v.panel_fill);
    c[ImGuiCol_TitleBg] = v4(v.panel_fill);
    c[ImGuiCol_TitleBgActive] = v4(v.panel_fill);
    c[ImGuiCol_TitleBgCollapsed] = v4(v.panel_fill);
    c[ImGuiCol_Border] = v4(v.window_stroke.color);
    c[ImGuiCol_FrameBg] = v4(v.extreme_bg_color);
    c[ImGuiCol_FrameBgHovered] = v4(v.hovered.bg_fill);
    c[ImGuiCol_FrameBgActive] = v4(v.active.bg_fill);
    // Buttons, headers and tabs take the weak fill, while input frames and scrollbar grabs take
    // bg_fill. A palette can therefore tint the two groups apart.
    c[ImGuiCol_Button] = v4(v.inactive.weak_bg_fill);
    c[ImGuiCol_ButtonHovered] = v4(v.hovered.weak_bg_fill);
    c[ImGuiCol_ButtonActive] = v4(v.active.weak_bg_fill);
    c[ImGuiCol_Header] = v4(v.selection_bg);
    c[ImGuiCol_HeaderHovered] = v4(v.hovered.weak_bg_fill);
    c[ImGuiCol_HeaderActive] = v4(v.active.weak_bg_fill);
    c[ImGuiCol_Tab] = v4(v.inactive.weak_bg_fill);
    c[ImGuiCol_TabHovered] = v4(v.hovered.weak_bg_fill);
    c[ImGuiCol_TabActive] = v4(v.active.weak_bg_fill);
    c[ImGuiCol_TextSelectedBg] = v4(v.selection_bg);
    c[ImGuiCol_CheckMark] = v4(v.selection_stroke.color);
    c[ImGuiCol_SliderGrab] = v4(v.selection_bg);
    c[ImGuiCol_SliderGrabActive] = v4(v.selection_stroke.color);
    c[ImGuiCol_ScrollbarBg] = v4(v.extreme_bg_color);
    c[ImGuiCol_ScrollbarGrab] = v4(v.inactive.bg_fill);
    c[ImGuiCol_ScrollbarGrabHovered] = v4(v.hovered.bg_fill);
    c[ImGuiCol_ScrollbarGrabActive] = v4(v.active.bg_fill);
    c[ImGuiCol_Separator] = v4(v.noninteractive.bg_stroke.color);
    // Ordinary rows paint nothing, so the window fill shows through and alternate rows alone get
    // the faint stripe.
    c[ImGuiCol_TableRowBg] = v4(Color32::transparent());
    c[ImGuiCol_TableRowBgAlt] = v4(v.faint_bg_color);
    c[ImGuiCol_NavHighlight] = v4(v.selection_stroke.color);
    out.WindowRounding = v.window_rounding;
    out.ChildRounding = v.window_rounding;
    out.PopupRounding = v.menu_rounding;
    // ImGuiStyle holds one frame radius for all states, so the inactive one (2 by default) stands
    // for them and the hovered radius of 3 is not carried over.
    out.FrameRounding = v.inactive.rounding;
    out.GrabRounding = v.inactive.rounding;
    out.TabRounding = v.inactive.rounding;
    out.WindowBorderSize = v.window_stroke.width;
    out.PopupBorderSize = v.window_stroke.width;
    out.ItemSpacing = {style.spacing.item_spacing.x, style.spacing.item_spacing.y};
    out.FramePadding = {style.spacing.button_padding.x, style.spacing.button_padding.y};
    out.WindowPadding = {style.spacing.window_margin.x, style.spacing.window_margin.y};
    out.ScrollbarSize = style.spacing.scroll_bar_width;
}

}  // namespace quorvane::imx
