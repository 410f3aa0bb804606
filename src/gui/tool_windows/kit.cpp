/*
 * Draws the labels, slider rows, wrapping rows and frames of the tool windows, and records labels
 * and named items in the accessibility tree. All label text passes through `label_shown`, which
 * draws one string and registers another. Sliders take two steps: `slider_columns` measures the
 * whole list, then `slider_row` draws each row with that result. Several functions read the
 * toolkit's last item, so they must directly follow the item they are about.
 */
#include "gui/tool_windows/kit.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "imx/context.h"
#include "imx/id.h"
#include "imx/painter.h"

namespace quorvane::gui::tool_windows::kit {

namespace {
constexpr float kGroupMargin = 6.0f;
}

imx::Rect last_item() {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    return {{a.x, a.y}, {b.x, b.y}};
}

void label(imx::Context& ctx, std::string_view text) {
    label_shown(ctx, text, text);
}

void fitted_label(imx::Context& ctx, std::string_view text) {
    const std::string shown = imx::Painter::fit(text, ImGui::GetContentRegionAvail().x);
    label_shown(ctx, text, shown);
    // The texts differ only when something was cut, so a label that fits gets no tooltip. The
    // hover test asks about the text just drawn.
    if (shown != text && ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::TextUnformatted(text.data(), text.data() + text.size());
        ImGui::EndTooltip();
    }
}

void label_shown(imx::Context& ctx, std::string_view text, std::string_view shown) {
    ImGui::TextUnformatted(shown.data(), shown.data() + shown.size());
    // Keyed by place as well: the same text may stand on several lines.
    const ImVec2 a = ImGui::GetItemRectMin();
    // The position goes in as the exact bits of both floats, x in the upper 32 and y in the lower,
    // so two labels with the same text at different places do not replace each other.
    ctx.access().set(imx::AccessNode::make(
        imx::Id::of("label")
            .with(static_cast<std::uint64_t>(ImGui::GetCurrentWindow()->ID))
            .with(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(a.x)) << 32 | std::bit_cast<std::uint32_t>(a.y))
            .with(text),
        imx::Role::Label, std::string(text), last_item()));
}

void label_rows(imx::Context& ctx, const char* table_id, std::span<const std::string[2]> rows) {
    // A table that did not begin must not be ended, hence the early return.
    if (!ImGui::BeginTable(table_id, 2)) return;
    for (const auto& row : rows) {
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        label(ctx, row[0]);
        ImGui::TableNextColumn();
        // A value longer than its column ends in an ellipsis, never mid-glyph.
        fitted_label(ctx, row[1]);
    }
    ImGui::EndTable();
}

namespace {

// Used for measuring and for drawing alike; another format in one of them would break the columns.
std::string number_text(float value) { return fmt::format("{:.3f}", value); }

float text_width(std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; }

}  // namespace

SliderColumns slider_columns(std::span<const SliderSpec> rows, float width, float least) {
    float number = 0.0f, label = 0.0f;
    for (const SliderSpec& r : rows) {
        // Only the ends of each range are measured, not the current values.
        number = std::max({number, text_width(number_text(r.min)), text_width(number_text(r.max))});
        label = std::max(label, text_width(r.label));
    }
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    // Two gaps separate three columns. With width 400, number 50, label 100 and spacing 8 the
    // slider gets 234; with width 200 only 34 would be left, so `least` applies.
    return {std::max(width - number - label - 2.0f * spacing, least), number};
}

imx::Rect slider_row(imx::Context& ctx, std::string_view label, float& value, float min, float max,
                     const SliderColumns& cols, bool clamp) {
    ImGui::SetNextItemWidth(cols.slider);
    // The empty format keeps the number off the slider, as it is drawn beside it.
    ImGui::SliderFloat("##slider", &value, min, max, "", clamp ? ImGuiSliderFlags_AlwaysClamp : 0);
    // Taken before the labels below become the last item.
    const imx::Rect rect = last_item();
    ImGui::SameLine();
    // Steps from the number, not to a window position: inside a group the
    // toolkit measures positions from the group's left.
    const std::string number = number_text(value);
    kit::label(ctx, number);
    // Pads the number to its column: in a column of 50, a number 30 wide is followed by 20 plus
    // the spacing, so the labels start at the same x in every row.
    ImGui::SameLine(0.0f, cols.number - text_width(number) + ImGui::GetStyle().ItemSpacing.x);
    label_shown(ctx, label, imx::Painter::fit(label, ImGui::GetContentRegionAvail().x));
    return rect;
}

imx::Rect note(imx::Context& ctx, std::string_view scope, imx::Role role, std::string_view name) {
    const imx::Rect r = last_item();
    // Scope, name and role make up the id. Rows that repeat a button therefore need their own
    // scope, such as "event_list/3".
    ctx.access().set(
        imx::AccessNode::make(imx::Id::of(scope).with(name).with(role), role, std::string(name), r));
    return r;
}

void wrap(float width, bool first) {
    if (first) return;
    const ImGuiStyle& st = ImGui::GetStyle();
    const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetItemRectMax().x + st.ItemSpacing.x + width <= right) ImGui::SameLine();
}

void group_frame(imx::Context& ctx, const std::function<void()>& body) {
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::GetContentRegionAvail().x, 2.0f * kGroupMargin);
    ImGui::SetCursorScreenPos({start.x + kGroupMargin, start.y + kGroupMargin});
    ImGui::BeginGroup();
    // The toolkit takes the wrap position relative to the window, so the screen x is converted.
    ImGui::PushTextWrapPos(start.x + width - kGroupMargin - ImGui::GetWindowPos().x);
    body();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + kGroupMargin;
    const auto& vis = ctx.style().visuals.noninteractive;
    ImGui::GetWindowDrawList()->AddRect(start, {start.x + width, bottom}, vis.bg_stroke.color.to_imgui(),
                                        vis.rounding, 0, std::max(vis.bg_stroke.width, 1.0f));
    // The frame's height is known only after the body. Going back to the start and placing a dummy
    // of the full size makes the layout count the margins too.
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({width, bottom - start.y});
}

}  // namespace quorvane::gui::tool_windows::kit
