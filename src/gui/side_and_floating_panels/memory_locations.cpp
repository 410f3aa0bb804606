// The memory locations table: add a marker or a selection, recall a location
// by its number, rename it in place and delete it. Rows are addressed by
// number in every command. A name being typed is kept in the toolkit's memory
// until the field is left, so the session's name does not overwrite it.
// Only the rows in the table's view are formatted, laid out and described,
// so a session of 200,000 locations costs a screenful of rows a frame.
#include <cmath>
#include <string>
#include <vector>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "gui/edit_window/edit_window.h"
#include "gui/shell/app.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/side_and_floating_panels/side_kit.h"
#include "gui/widgets/style.h"
#include "gui/widgets/line_field.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "model/session.h"
#include "time/format.h"
#include "time/tempo.h"

namespace quorvane::gui::side_and_floating_panels {

namespace {

namespace look = widgets::look;

constexpr float kNameWidth = 140.0f;
constexpr float kMonoSize = 11.0f;
constexpr const char* kHeaders[] = {"#", "Name", "Location", "Length", "Type", ""};

std::string_view type_text(model::MarkerKind k) {
    switch (k) {
        case model::MarkerKind::Marker: return "marker";
        case model::MarkerKind::Selection: return "selection";
        case model::MarkerKind::None: return "none";
    }
    return "none";
}

json::Value with_number(std::uint32_t number) {
    json::Value p = json::Value::object();
    p["number"] = number;
    return p;
}

void hover_text(const char* text) {
    if (!ImGui::IsItemHovered()) return;
    ImGui::BeginTooltip();
    ImGui::TextUnformatted(text);
    ImGui::EndTooltip();
}

void name_field(QuorvaneApp& app, imx::Ui& ui, const MemoryRow& row) {
    imx::Context& ctx = ui.ctx();
    const imx::Id key = imx::Id::of("mem_name").with(row.number);
    const std::string* kept = ctx.temp().get<std::string>(key);
    std::string text = kept != nullptr ? *kept : row.name;
    ImGui::SetNextItemWidth(kNameWidth);
    ImGui::PushID("mem_name");
    ImGui::PushID(static_cast<int>(row.number));
    const bool changed = widgets::line_field("##name", text);
    const bool left = ImGui::IsItemDeactivated();
    ImGui::PopID();
    ImGui::PopID();
    const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    kit::name_item(ui, key.with("field"), imx::Role::TextInput, text, {{a.x, a.y}, {b.x, b.y}});
    if (changed) ctx.temp().insert(key, text);
    if (left && text != row.name) {
        json::Value p = with_number(row.number);
        p["rename"] = text;
        (void)app.run("markers.edit", std::move(p));
        ctx.temp().remove<std::string>(key);
    }
}

void mono_cell(imx::Ui& ui, std::string_view text) {
    ImGui::TableNextColumn();
    kit::painted_label(ui, "mem_cell", text, ui.ctx().font(imx::FontId{kMonoSize, imx::FontFamily::monospace()}),
                       kMonoSize, kit::text_color());
}

}  // namespace

MemoryRow memory_row(const model::Session& s, const model::MemoryLocation& m) {
    const auto fmt = [&](std::int64_t pos) {
        return time::format_position(pos, s.edit.main_counter, s.sample_rate.hz, s.tempo, s.frame_rate,
                                     s.timecode_start);
    };
    return {m.number, m.name, fmt(m.start), m.kind == model::MarkerKind::Selection ? fmt(m.end - m.start) : "",
            std::string(type_text(m.kind))};
}

std::vector<MemoryRow> memory_rows(const model::Session& s) {
    std::vector<MemoryRow> out;
    out.reserve(s.markers.size());
    for (const model::MemoryLocation& m : s.markers) out.push_back(memory_row(s, m));
    return out;
}

void memory_locations(QuorvaneApp& app, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    const imx::Id root = imx::Id::of("memory_locations");
    if (ui.button("+ Marker", root.with("add_marker"))) (void)app.run("markers.add", json::Value::object());
    ImGui::SameLine();
    if (ui.button("+ Selection", root.with("add_selection"))) {
        json::Value p = json::Value::object();
        p["kind"] = "selection";
        (void)app.run("markers.add", std::move(p));
    }

    // A copy of the snapshot: the commands a row runs replace the engine's.
    const engine::Snapshot snapshot = app.engine->snapshot();
    const model::Session& s = *snapshot;
    // The table scrolls both ways in what the panel leaves: narrower than its
    // columns it keeps their widths and scrolls sideways, where the toolkit
    // would squeeze them and cut the headers.
    const imx::Rect room = ui.available_rect();
    if (!room.usable()) return;
    if (!ImGui::BeginTable("mem_grid", 6,
                           ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_ScrollX |
                               ImGuiTableFlags_ScrollY,
                           {room.width(), room.height()}))
        return;
    {
        imx::Ui inner(ctx);
        ImGui::TableSetupScrollFreeze(0, 1);
        ImFont* strong = look::bold(ctx, ImGui::GetFontSize());
        for (const char* h : kHeaders) {
            ImGui::TableNextColumn();
            kit::painted_label(inner, "mem_header", h, strong, ImGui::GetFontSize(), kit::text_color());
        }
        // The clipper stands in for the rows out of view with their height,
        // so the table keeps its full length to scroll. It lays out the row
        // holding the keyboard focus wherever that is, so a name field being
        // typed in still sees the keyboard leave and sends its rename.
        //
        // Every row is as high as its name field and buttons with the cell
        // padding above and below, in whole points: given to each row and to
        // the clipper, not measured, so the rows out of view stand in with
        // the height the rows in view take wherever the table is scrolled.
        const float row_height = std::ceil(ImGui::GetFrameHeight() + 2.0f * ImGui::GetStyle().CellPadding.y);
        ImGuiListClipper clipper;
        clipper.Begin(static_cast<int>(s.markers.size()), row_height);
        while (clipper.Step()) {
            for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                const MemoryRow row = memory_row(s, s.markers[static_cast<std::size_t>(i)]);
                ImGui::TableNextRow(ImGuiTableRowFlags_None, row_height);
                ImGui::TableNextColumn();
                const imx::Id id = root.with(row.number);
                if (inner.button(std::to_string(row.number), id.with("recall")))
                    (void)app.run("markers.recall", with_number(row.number));
                hover_text("Recall");
                ImGui::TableNextColumn();
                name_field(app, inner, row);
                mono_cell(inner, row.location);
                mono_cell(inner, row.length);
                ImGui::TableNextColumn();
                kit::painted_label(inner, "mem_type", row.type, nullptr, 0.0f, kit::text_color());
                ImGui::TableNextColumn();
                ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {1.0f, 0.0f});
                const bool remove = inner.button("\u2715", id.with("delete"));
                ImGui::PopStyleVar();
                hover_text("Delete");
                if (remove) (void)app.run("markers.delete", with_number(row.number));
            }
        }
        clipper.End();
    }
    ImGui::EndTable();
}

}  // namespace quorvane::gui::side_and_floating_panels
