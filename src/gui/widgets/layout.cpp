// Row layout, upward text and the field popup.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <variant>
#include <vector>

#include "gui/look/fonts.h"
#include "gui/look/theme.h"
#include "gui/widgets/style.h"
#include "gui/widgets/widgets.h"

namespace quorvane::gui::widgets {

namespace look {

imx::Color32 themed(imx::Color32 dark, imx::Color32 light) { return theme::LIGHT_THEME ? light : dark; }
ImFont* proportional(imx::Context& ctx, float size) { return ctx.font(imx::FontId{size, imx::FontFamily::proportional()}); }
ImFont* bold(imx::Context& ctx, float size) {
    return ctx.font(imx::FontId{size, imx::FontFamily::named(fonts::kBoldFamily)});
}

}  // namespace look

imx::Rect RowLayout::next(float width, float height) {
    const float mid = (area_.min.y + area_.max.y) * 0.5f;
    const imx::Rect r{{x_, mid - height * 0.5f}, {x_ + width, mid + height * 0.5f}};
    x_ += width + gap_;
    return r;
}

void text_upwards(imx::Context& ctx, imx::Painter& painter, imx::Vec2 pivot, std::string_view text, imx::Color32 c,
                  ImFont* font, float size) {
    if (!pivot.finite() || text.empty()) return;
    const imx::Vec2 ts = imx::Painter::measure(text, font, size);
    // The scissor has to hold the text both before and after the turn.
    const imx::Rect flat{pivot, pivot + ts};
    const imx::Rect turned{{pivot.x, pivot.y - ts.x}, {pivot.x + ts.y, pivot.y}};
    const imx::Rect both{{std::min(flat.min.x, turned.min.x), std::min(flat.min.y, turned.min.y)},
                         {std::max(flat.max.x, turned.max.x), std::max(flat.max.y, turned.max.y)}};
    imx::Painter p = ctx.painter_for(painter.draw_list(), both);
    ImDrawList* list = p.draw_list();
    const int start = list ? list->VtxBuffer.Size : 0;
    p.text(pivot, text, c, font, size);
    if (!list) return;
    // A quarter turn anticlockwise on screen: (u, v) from the pivot goes to (v, -u).
    for (int i = start; i < list->VtxBuffer.Size; ++i) {
        ImVec2& v = list->VtxBuffer[i].pos;
        const float u = v.x - pivot.x;
        const float w = v.y - pivot.y;
        v = ImVec2(pivot.x + w, pivot.y - u);
    }
}

namespace {
struct PopupMemory {
    bool open_at_press = false;
};
}  // namespace

bool take_escape(imx::Context& ctx) {
    imx::InputState& input = ctx.input();
    // Every press counts, held modifiers and repeats too; each is taken so the
    // window below the menu does not close on the same press.
    std::vector<imx::Modifiers> held;
    for (const imx::Event& e : input.events())
        if (const auto* k = std::get_if<imx::event::Key>(&e); k && k->pressed && k->key == imx::Key::Escape)
            held.push_back(k->modifiers);
    for (const imx::Modifiers& m : held) (void)input.consume_key(m, imx::Key::Escape);
    return !held.empty();
}

bool close_popup_on_escape(imx::Context& ctx, unsigned popup) {
    const ImGuiContext* g = ImGui::GetCurrentContext();
    if (g == nullptr) return false;
    for (int level = 0; level < g->OpenPopupStack.Size; ++level) {
        if (g->OpenPopupStack[level].PopupId != popup) continue;
        if (!take_escape(ctx)) return false;
        // Submenus opened from it go with it.
        ImGui::ClosePopupToLevel(level, true);
        return true;
    }
    return false;
}

bool field_popup(imx::Ui& ui, const imx::Response& field, const std::function<void(imx::Ui&)>& body) {
    imx::Context& ctx = ui.ctx();
    const imx::Id key = field.id.with("field-popup");
    const ImGuiID popup = key.imgui();
    PopupMemory& memory = ctx.temp().get_or_default<PopupMemory>(key);
    // ImGui closes an open popup on any press outside it, at the end of the
    // press frame; remember whether it was open, so the release on the field
    // that closed it does not open it again.
    if (ctx.input().primary_pressed()) memory.open_at_press = ImGui::IsPopupOpen(popup, 0);
    if (field.clicked) {
        const bool was_open = ImGui::IsPopupOpen(popup, 0) || memory.open_at_press;
        memory.open_at_press = false;
        if (was_open) {
            ImGuiContext& g = *ImGui::GetCurrentContext();
            for (int i = 0; i < g.OpenPopupStack.Size; ++i)
                if (g.OpenPopupStack[i].PopupId == popup) {
                    ImGui::ClosePopupToLevel(i, true);
                    break;
                }
        } else {
            ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);
        }
    }
    if (close_popup_on_escape(ctx, popup)) memory.open_at_press = false;
    if (!ImGui::IsPopupOpen(popup, 0)) return false;
    ImGui::SetNextWindowPos({field.rect.min.x, field.rect.max.y}, ImGuiCond_Appearing);
    ToolkitSpacing spacing(ctx);
    if (!ImGui::BeginPopupEx(popup, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                        ImGuiWindowFlags_NoSavedSettings))
        return false;
    imx::Ui inner(ctx);
    body(inner);
    ImGui::EndPopup();
    return true;
}

ToolkitSpacing::ToolkitSpacing(const imx::Context& ctx) {
    // A popup takes its margin when it begins and its spacing as it lays out:
    // both come from the context's style, whatever the area it opens from
    // pushed (the Mix window's strips draw with no margin and tight rows).
    const imx::Style& style = ctx.style();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {style.spacing.window_margin.x, style.spacing.window_margin.y});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {style.spacing.item_spacing.x, style.spacing.item_spacing.y});
}

ToolkitSpacing::~ToolkitSpacing() { ImGui::PopStyleVar(2); }

bool menu_line(imx::Ui& ui, std::string_view text, bool selected, imx::Id id) {
    ImGui::PushID(static_cast<int>(id.imgui()));
    const ImVec2 ts = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    bool chosen = ImGui::Selectable("##line", selected, 0, ImVec2(ts.x, 0));
    ImGui::GetWindowDrawList()->AddText(pos, ImGui::GetColorU32(ImGuiCol_Text), text.data(), text.data() + text.size());
    ImGui::PopID();
    if (!ui.ctx().actions().take(id, imx::AccessAction::Click).empty()) {
        chosen = true;
        ImGui::CloseCurrentPopup();
    }
    imx::AccessNode& node = ui.ctx().access().set(imx::AccessNode::make(
        id, imx::Role::MenuItem, std::string(text), imx::Rect::from_min_size({pos.x, pos.y}, {ts.x, ts.y})));
    node.selected = selected;
    node.actions = {imx::AccessAction::Click};
    return chosen;
}

void entry_mark(bool folder) {
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImVec2 at = ImGui::GetItemRectMin();
    const float cy = at.y + ImGui::GetItemRectSize().y * 0.5f;
    if (folder) {
        const ImU32 fill = IM_COL32(214, 176, 92, 255);
        draw->AddRectFilled({at.x + 1.0f, cy - 5.0f}, {at.x + 6.0f, cy - 3.0f}, fill);
        draw->AddRectFilled({at.x + 1.0f, cy - 3.0f}, {at.x + 13.0f, cy + 5.0f}, fill, 1.0f);
    } else {
        const ImU32 fill = ImGui::GetColorU32(ImGuiCol_Text);
        draw->AddRectFilled({at.x + 2.0f, cy - 2.0f}, {at.x + 5.0f, cy + 2.0f}, fill);
        draw->AddTriangleFilled({at.x + 5.0f, cy - 2.0f}, {at.x + 10.0f, cy - 6.0f}, {at.x + 10.0f, cy + 6.0f}, fill);
        draw->AddTriangleFilled({at.x + 5.0f, cy - 2.0f}, {at.x + 10.0f, cy + 6.0f}, {at.x + 5.0f, cy + 2.0f}, fill);
    }
}

}  // namespace quorvane::gui::widgets
