// Click-to-edit value boxes: a text that becomes a field when clicked.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "gui/mix_window/mix_window.h"
#include "gui/look/theme.h"
#include "gui/widgets/line_field.h"
#include "imx/ui.h"

namespace quorvane::gui::mix_window {

namespace {

constexpr float kReadoutFontSize = 9.0f;

imx::Color32 readout_color() {
    return theme::LIGHT_THEME ? imx::Color32::from_rgb(22, 116, 45) : imx::Color32::from_rgb(104, 220, 120);
}

}  // namespace

ReadoutResult editable_readout(imx::Ui& ui, imx::Id id, imx::Rect rect, std::string_view shown, std::string_view edit,
                               ReadoutParser parser) {
    imx::Context& ctx = ui.ctx();
    imx::TempStore& temp = ctx.temp();
    const imx::Id active_id = id.with("active");
    const imx::Id text_id = id.with("text");
    const imx::Id editor_id = id.with("editor");
    // Enter deactivates the toolkit's field; an unparsable text keeps it open
    // by focusing it again in the next frame.
    const imx::Id refocus_id = id.with("refocus");
    const bool* stored = temp.get<bool>(active_id);
    const bool was_active = stored && *stored;
    ImFont* font = ctx.font(imx::FontId{kReadoutFontSize, imx::FontFamily::proportional()});

    ReadoutResult out;
    if (!was_active) {
        const imx::Response r = ui.interact(rect, id, imx::Sense::click_and_drag());
        if (rect.usable()) {
            const imx::Vec2 size = imx::Painter::measure(shown, font, kReadoutFontSize);
            const imx::Vec2 c = rect.center();
            const imx::Vec2 at{c.x - size.x * 0.5f, c.y - size.y * 0.5f};
            part_painter(ui, {at, at + size}).text(at, shown, readout_color(), font, kReadoutFontSize);
        }
        const bool keyboard = r.has_focus && (ctx.input().key_pressed(imx::Key::Enter) ||
                                              ctx.input().key_pressed(imx::Key::Space));
        if (!((r.clicked && !r.double_clicked) || keyboard)) {
            temp.insert(active_id, false);
            out.response = r;
            return out;
        }
        temp.insert(text_id, std::string(edit));
    }

    std::string text = temp.get<std::string>(text_id) ? *temp.get<std::string>(text_id) : std::string(edit);
    bool going_on = true;
    ui.child(rect, editor_id.with("area"), [&](imx::Ui&) {
        ImGui::PushStyleColor(ImGuiCol_Text, readout_color().to_imgui());
        if (font) ImGui::PushFont(font);
        const float line = font ? ImGui::GetFontSize() : kReadoutFontSize;
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                            ImVec2(ImGui::GetStyle().FramePadding.x, std::max(0.0f, (rect.height() - line) * 0.5f)));
        ImGui::SetCursorScreenPos({rect.min.x, rect.min.y});
        ImGui::SetNextItemWidth(rect.width());
        const bool* refocus = temp.get<bool>(refocus_id);
        ImGui::PushID(static_cast<int>(editor_id.imgui()));
        // The keys now, in the frame the box opens (or stays open after an
        // unreadable Enter), not by a request for the next frame, which would
        // lose what is typed right after the click.
        if (!was_active || (refocus && *refocus)) imx::take_keys("##readout");
        temp.insert(refocus_id, false);
        // Typing replaces the value shown rather than adding to it.
        widgets::line_field("##readout", text, ImGuiInputTextFlags_AutoSelectAll);
        const bool lost = ImGui::IsItemDeactivated();
        ImGui::PopID();
        ImGui::PopStyleVar();
        if (font) ImGui::PopFont();
        ImGui::PopStyleColor();

        // The Enter that opened the box from the keyboard does not also commit it.
        const bool enter = was_active && (ctx.input().key_pressed(imx::Key::Enter) ||
                                          ctx.input().key_pressed(imx::Key::KeypadEnter));
        const bool escape = ctx.input().key_pressed(imx::Key::Escape);
        if (escape) {
            going_on = false;
        } else if (enter || lost) {
            if (const auto value = parser(text)) {
                out.value = value;
                going_on = false;
            } else if (enter) {
                temp.insert(refocus_id, true);
            } else {
                going_on = false;
            }
        }
    });
    temp.insert(text_id, std::move(text));
    temp.insert(active_id, going_on);
    ctx.access().set(imx::AccessNode::make(editor_id, imx::Role::TextInput, std::string(edit), rect));
    return out;
}

}  // namespace quorvane::gui::mix_window
