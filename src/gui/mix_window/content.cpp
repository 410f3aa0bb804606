// The Mix window's document view: a row of strips that scrolls sideways.
#include <imgui.h>

#include "gui/shell/app.h"
#include "gui/edit_window/edit_window.h"
#include "gui/mix_window/mix_window.h"
#include "imx/ui.h"

namespace quorvane::gui::mix_window {

void content(QuorvaneApp& app, imx::Ui& ui) {
    // The same order and filter the name plates' shift-clicks follow.
    const std::vector<model::TrackId> tracks = edit_window::in_mix_window(app.engine->session());
    const MeterSnapshot* meters = frame_meters(app);
    const imx::Rect area = ui.available_rect();
    if (!area.usable()) return;

    ImGui::SetCursorScreenPos({area.min.x, area.min.y});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {1.0f, 0.0f});
    // Strips taller than the view are cut, never scrolled vertically: the
    // content is declared exactly as high as the view.
    const float bar = ImGui::GetStyle().ScrollbarSize;
    ImGui::SetNextWindowContentSize({0.0f, std::max(area.height() - bar, 1.0f)});
    if (ImGui::BeginChild(imx::Id::of("mix-strips").imgui(), {area.width(), area.height()}, false,
                          ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_AlwaysHorizontalScrollbar)) {
        imx::Ui inner(ui.ctx());
        inner.set_enabled(ui.enabled());
        for (const model::TrackId id : tracks) strip(app, inner, id, meters);
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
}

}  // namespace quorvane::gui::mix_window
