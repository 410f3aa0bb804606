// The Color Palette window (sixteen swatches that colour the selected tracks,
// or with Shift the selected clips) and the Window Configurations window
// (saved copies of the whole UI settings, restored on a click).
#include <optional>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "gui/shell/app.h"
#include "gui/layout/docking_area.h"
#include "gui/tool_windows/kit.h"
#include "gui/tool_windows/tool_windows.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "model/session.h"

namespace quorvane::gui::tool_windows {

namespace {

constexpr std::size_t kSwatches = 16;
constexpr float kSwatch = 28.0f;
constexpr float kSwatchRounding = 3.0f;

}  // namespace

void color_palette(QuorvaneApp& app, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    kit::label(ctx, "Apply to selected tracks (Shift: selected clips)");
    std::optional<std::size_t> clicked;
    for (std::size_t i = 0; i < kSwatches; ++i) {
        kit::wrap(kSwatch, i == 0);
        ImGui::PushID(static_cast<int>(i));
        if (ImGui::InvisibleButton("swatch", {kSwatch, kSwatch})) clicked = i;
        ImGui::PopID();
        const model::Rgb c = model::track_palette(i);
        const imx::Rect r = kit::note(ctx, "color_palette", imx::Role::Button, fmt::format("color {}", i));
        ImGui::GetWindowDrawList()->AddRectFilled({r.min.x, r.min.y}, {r.max.x, r.max.y},
                                                  imx::Color32::from_rgb(c.r, c.g, c.b).to_imgui(), kSwatchRounding);
    }
    if (!clicked) return;
    json::Value p = json::Value::object();
    // Shift as held in this frame's input, when the click lands.
    if (ctx.input().modifiers().shift) {
        const model::Rgb c = model::track_palette(*clicked);
        p["color"] = json::Value::array({c.r, c.g, c.b});
        (void)app.run("clip.color", std::move(p));
    } else {
        p["color"] = *clicked;
        (void)app.run("track.color", std::move(p));
    }
}

void restore_configuration(QuorvaneApp& app, std::size_t index) {
    UiState& current = app.ui_state;
    if (index >= current.configurations.size()) return;
    UiState restored;
    // Object and array forms read; anything else, or a value that does not
    // read, is ignored without a word.
    if (!read_json(current.configurations[index].snapshot.value(), restored)) return;
    if (auto problem = validate_ui_state(restored)) {
        current.status = fmt::format("Window configuration could not be restored: {}", *problem);
        return;
    }
    restored.configurations = current.configurations;
    restored.theme = current.theme;
    restored.show_configurations = true;
    docking::cancel_replaced_workspace(app, current.docking, restored.docking, true);
    docking::cancel_replaced_workspace(app, current.mix_docking, restored.mix_docking, false);
    app.ui_state = std::move(restored);
}

void configurations(QuorvaneApp& app, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    const bool add = ImGui::Button("New Configuration\u2026");
    kit::note(ctx, "configurations", imx::Role::Button, "New Configuration\u2026");
    // The current settings always validate, so this appends the copy whole.
    if (add) (void)app.ui_state.save_configuration(true);
    ImGui::Separator();

    const std::vector<Configuration> list = app.ui_state.configurations;
    std::optional<std::size_t> restore;
    std::optional<std::size_t> remove;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const imx::Id row = imx::Id::of("configuration").with(static_cast<std::uint64_t>(i));
        // Names come from the settings file: drawn as typed, on one line.
        if (ui.button(fmt::format("{}  {}", i + 1, base::screen_line(list[i].name)), row)) restore = i;
        ImGui::SameLine();
        ImGui::PushID(static_cast<int>(i));
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, {2.0f, 0.0f});
        if (ImGui::Button("\u2715")) remove = i;
        ImGui::PopStyleVar();
        ImGui::PopID();
        kit::note(ctx, "configurations", imx::Role::Button, fmt::format("remove {}", i + 1));
    }
    if (restore) restore_configuration(app, *restore);
    if (remove && *remove < app.ui_state.configurations.size())
        app.ui_state.configurations.erase(app.ui_state.configurations.begin() +
                                          static_cast<std::ptrdiff_t>(*remove));
}

}  // namespace quorvane::gui::tool_windows
