#include "gui/tool_windows/kit.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "imx/context.h"
#include "imx/id.h"

namespace quorvane::gui::tool_windows::kit {

namespace {
constexpr float kGroupMargin = 6.0f;
}

imx::Rect last_item() {
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    return {{a.x, a.y}, {b.x, b.y}};
}

namespace {

// `text` cut to fit `width` on whole characters and ended with an ellipsis;
// the text itself when it fits.
std::string fitted(std::string_view text, float width) {
    if (ImGui::CalcTextSize(text.data(), text.data() + text.size()).x <= width) return std::string(text);
    constexpr std::string_view kEllipsis = "\u2026";
    std::size_t keep = text.size();
    while (keep > 0) {
        // Back to the start of the character before `keep`.
        do --keep;
        while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80);
        std::string shown(text.substr(0, keep));
        while (!shown.empty() && shown.back() == ' ') shown.pop_back();
        shown += kEllipsis;
        if (ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x <= width) return shown;
    }
    return std::string(kEllipsis);
}

}  // namespace

void label(imx::Context& ctx, std::string_view text) {
    label_shown(ctx, text, text);
}

void fitted_label(imx::Context& ctx, std::string_view text) {
    const std::string shown = fitted(text, std::max(ImGui::GetContentRegionAvail().x, 0.0f));
    label_shown(ctx, text, shown);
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
    ctx.access().set(imx::AccessNode::make(
        imx::Id::of("label")
            .with(static_cast<std::uint64_t>(ImGui::GetCurrentWindow()->ID))
            .with(static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(a.x)) << 32 | std::bit_cast<std::uint32_t>(a.y))
            .with(text),
        imx::Role::Label, std::string(text), last_item()));
}

void label_rows(imx::Context& ctx, const char* table_id, std::span<const std::string[2]> rows) {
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

imx::Rect note(imx::Context& ctx, std::string_view scope, imx::Role role, std::string_view name) {
    const imx::Rect r = last_item();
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
    ImGui::PushTextWrapPos(start.x + width - kGroupMargin - ImGui::GetWindowPos().x);
    body();
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    const float bottom = ImGui::GetItemRectMax().y + kGroupMargin;
    const auto& vis = ctx.style().visuals.noninteractive;
    ImGui::GetWindowDrawList()->AddRect(start, {start.x + width, bottom}, vis.bg_stroke.color.to_imgui(),
                                        vis.rounding, 0, std::max(vis.bg_stroke.width, 1.0f));
    ImGui::SetCursorScreenPos(start);
    ImGui::Dummy({width, bottom - start.y});
}

}  // namespace quorvane::gui::tool_windows::kit
