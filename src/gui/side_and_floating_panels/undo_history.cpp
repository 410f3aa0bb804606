// The undo history: one button per step that can be undone, oldest first, the
// newest selected; a click undoes back to that step. Below, the step a redo
// would restore, in italics. Read from the engine every frame.
#include <string>
#include <vector>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/look/fonts.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/side_and_floating_panels/side_kit.h"
#include "gui/widgets/style.h"
#include "imx/context.h"
#include "imx/ui.h"

namespace quorvane::gui::side_and_floating_panels {

void undo_history(QuorvaneApp& app, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    const std::vector<std::string> labels = app.engine->undo_history();
    const auto& redo = app.engine->redo_entries();
    const std::size_t n = labels.size();
    const imx::Id root = imx::Id::of("undo_history");

    std::size_t undo_count = 0;
    if (ImGui::BeginChild("undo_scroll", {0.0f, 0.0f}, false)) {
        imx::Ui inner(ctx);
        const ImU32 text = kit::text_color().to_imgui();
        for (std::size_t k = 1; k <= n; ++k) {
            const std::string shown = fmt::format("{}  {}", k, labels[k - 1]);
            const bool newest = k == n;
            const ImVec2 at = ImGui::GetCursorScreenPos();
            ImGui::PushID(static_cast<int>(k));
            bool clicked = ImGui::Selectable("##step", newest, 0, {0.0f, 0.0f});
            ImGui::PopID();
            const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
            // The label goes to the draw list as given: registry labels never
            // pass through the toolkit's format parser.
            ImGui::GetWindowDrawList()->AddText(at, text, shown.data(), shown.data() + shown.size());
            const imx::Id id = root.with(static_cast<std::uint64_t>(k));
            imx::AccessNode& node = kit::name_item(inner, id, imx::Role::Button, shown, {{a.x, a.y}, {b.x, b.y}});
            node.selected = newest;
            node.actions = {imx::AccessAction::Click};
            if (!ctx.actions().take(id, imx::AccessAction::Click).empty()) clicked = true;
            if (clicked) undo_count = n - k;
        }
        if (!redo.empty()) {
            const std::string line = fmt::format("(redo) {}", redo.back().label);
            ImFont* italic = ctx.font(imx::FontId{ImGui::GetFontSize(), imx::FontFamily::named(fonts::kItalicFamily)});
            kit::painted_label(inner, "undo_redo", line, italic, ImGui::GetFontSize(), kit::weak_color());
        }
    }
    ImGui::EndChild();
    // After the list is drawn: each run changes the stacks it was read from.
    // Every run is made even when one fails.
    for (std::size_t i = 0; i < undo_count; ++i) (void)app.run("edit.undo", json::Value::object());
}

}  // namespace quorvane::gui::side_and_floating_panels
