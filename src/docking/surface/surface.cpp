/*
 * Supplies the parts of the docking surface that do not depend on the panel type: style defaults
 * and checks, text measuring, and wrappers around ImGui popups and scrolling children. The
 * wrappers hand their body function a fresh placement made from the context, and pair each ImGui
 * begin with its end. open_popup and popup share state only through the id derived from the owner,
 * so both need the same owner.
 */
#include "docking/surface/surface.h"

#include <cfloat>
#include <cmath>
#include <variant>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

namespace wexel_ui {

namespace {

constexpr float kStyleLimit = 4096.0f;

bool at_least_zero(float v) { return std::isfinite(v) && v >= 0.0f && v <= kStyleLimit; }
bool above_zero(float v) { return std::isfinite(v) && v > 0.0f && v <= kStyleLimit; }

// For example, 10.02 becomes 320.64 thirty-seconds, rounds to 321 and returns as 10.03125. A 32nd
// is a power of two, so the division adds no error of its own.
float to_32nd(float v) { return static_cast<float>(std::round(static_cast<double>(v) * 32.0) / 32.0); }

}  // namespace

DockStyle DockStyle::from_ui(const imx::Ui& ui) {
    const imx::Visuals& v = ui.ctx().style().visuals;
    DockStyle s;
    s.stroke = v.noninteractive.bg_stroke;
    s.body_fill = v.panel_fill;
    s.strip_fill = v.extreme_bg_color;
    s.active_tab_fill = v.active.bg_fill;
    s.active_text = v.text_color();
    // A theme without its own weak colour gets the normal text colour scaled by the weak alpha.
    s.inactive_text = v.weak_text_color.value_or(s.active_text.scaled(v.weak_text_alpha));
    s.highlight = v.selection_stroke.color;
    return s;
}

bool DockStyle::usable() const {
    // At least 0 admits negative zero.
    return above_zero(font.size) && at_least_zero(stroke.width) && above_zero(tab_height) && at_least_zero(gap) &&
           at_least_zero(min_panel);
}

namespace surface_detail {

imx::Rect area_rect(const imx::Ui& ui) {
    const imx::Rect r = ui.available_rect();
    return {{to_32nd(r.min.x), to_32nd(r.min.y)}, {to_32nd(r.max.x), to_32nd(r.max.y)}};
}

bool area_ok(const imx::Rect& r) { return r.usable(); }

ImFont* font(imx::Context& ctx, const imx::FontId& id) {
    ImFont* f = ctx.font(id);
    return f != nullptr ? f : ImGui::GetFont();
}

imx::Vec2 text_size(imx::Context& ctx, const imx::FontId& id, std::string_view text) {
    ImFont* f = font(ctx, id);
    if (f == nullptr || text.empty()) return {0.0f, 0.0f};
    const ImVec2 s = f->CalcTextSizeA(id.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    return {s.x, s.y};
}

void centred_text(imx::Context& ctx, imx::Painter painter, imx::Vec2 centre, std::string_view text,
                  const imx::FontId& id, imx::Color32 color) {
    const imx::Vec2 size = text_size(ctx, id, text);
    // Text is placed by its top left corner: centre (50, 20) and size (30, 12) put it at (35, 14).
    painter.text(centre - size * 0.5f, text, color, font(ctx, id), id.size);
}

imx::Rect content_rect() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    return imx::Rect::from_min_size({vp->WorkPos.x, vp->WorkPos.y}, {vp->WorkSize.x, vp->WorkSize.y});
}

void open_popup(imx::Id owner, imx::Vec2 at) {
    ImGui::OpenPopupEx(owner.with("popup").imgui(), ImGuiPopupFlags_None);
    // ImGui applies this position to the next window begun, so popup has to run for this owner
    // before another window starts.
    ImGui::SetNextWindowPos({at.x, at.y});
}

bool popup(imx::Context& ctx, imx::Id owner, const std::function<void(imx::Ui&)>& body) {
    const ImGuiID id = owner.with("popup").imgui();
    if (ImGui::IsPopupOpen(id, 0)) {
        // Escape closes the menu, whatever modifiers are held; the press is
        // taken so nothing behind the menu acts on it too.
        std::vector<imx::Modifiers> held;
        // The modifiers are collected first and consumed afterwards, so the event list is not
        // altered while it is being walked.
        for (const imx::Event& e : ctx.input().events())
            if (const auto* k = std::get_if<imx::event::Key>(&e); k && k->pressed && k->key == imx::Key::Escape)
                held.push_back(k->modifiers);
        for (const imx::Modifiers& m : held) (void)ctx.input().consume_key(m, imx::Key::Escape);
        if (!held.empty()) {
            const ImGuiContext& g = *ImGui::GetCurrentContext();
            // ImGui closes by stack level, not by id, so the level is looked up. Closing it also
            // closes menus opened on top of it, and true returns focus to the window beneath.
            for (int level = 0; level < g.OpenPopupStack.Size; ++level)
                if (g.OpenPopupStack[level].PopupId == id) {
                    ImGui::ClosePopupToLevel(level, true);
                    break;
                }
        }
    }
    // EndPopup may be called only after a successful begin, hence the early return, which also
    // tells the caller the menu is not showing.
    if (!ImGui::BeginPopupEx(owner.with("popup").imgui(), ImGuiWindowFlags_AlwaysAutoResize |
                                                              ImGuiWindowFlags_NoTitleBar |
                                                              ImGuiWindowFlags_NoSavedSettings))
        return false;
    imx::Ui inner(ctx);
    body(inner);
    ImGui::EndPopup();
    return true;
}

void scroll_list(imx::Context& ctx, imx::Id id, imx::Vec2 content, float max_height,
                 const std::function<void(imx::Ui&)>& body) {
    // ImGui reads a child size of 0 as "use the remaining space", so empty content must return
    // before that.
    if (!content.finite() || !(content.x > 0.0f) || !(content.y > 0.0f)) return;
    const bool scrolls = content.y > max_height;
    // The scrollbar's width is added only when it will appear, so entries keep their full width.
    // Content 500 high with a limit of 360 scrolls in a child 360 high.
    const ImVec2 size{content.x + (scrolls ? ImGui::GetStyle().ScrollbarSize : 0.0f), std::min(content.y, max_height)};
    if (ImGui::BeginChild(id.imgui(), size, false, ImGuiWindowFlags_NoBackground)) {
        imx::Ui inner(ctx);
        body(inner);
    }
    // ImGui requires EndChild even when BeginChild returned false, unlike the popup pair above.
    ImGui::EndChild();
}

float item_spacing_y() { return ImGui::GetStyle().ItemSpacing.y; }

}  // namespace surface_detail

}  // namespace wexel_ui
