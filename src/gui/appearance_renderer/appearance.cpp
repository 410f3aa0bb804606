// The extra windows' frame: the automatic configuration update, the Renderer
// and Appearance windows, and the scale and motion hand-over to the toolkit.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/credits/credits.h"
#include "gui/appearance_renderer/appearance_renderer.h"
#include "gui/look/fonts.h"
#include "gui/commands/menus.h"
#include "gui/tool_windows/kit.h"
#include "imx/context.h"
#include "imx/ui.h"

namespace quorvane::gui::appearance_renderer {

namespace {

constexpr float kTitleFont = 13.0f;
constexpr std::string_view kScope = "appearance";

// One theme choice: the text shown, the word sent with "ui.theme", and the kind compared with the
// current theme.
struct ThemeEntry {
    const char* label;
    const char* mode;
    ThemeMode::Kind kind;
};
// The list order of the theme combo box.
constexpr std::array<ThemeEntry, 3> kThemes{{
    {"Dark", "dark", ThemeMode::Dark},
    {"Light", "light", ThemeMode::Light},
    {"System", "system", ThemeMode::System},
}};

// A kind missing from the table reads as "Dark", so the combo box is not left without a text.
const char* theme_label(ThemeMode::Kind kind) {
    for (const auto& t : kThemes)
        if (t.kind == kind) return t.label;
    return "Dark";
}

// Goes through the application's command path instead of writing the theme state here, so a pick
// and Reset behave like the command itself.
void run_theme(QuorvaneApp& app, const char* mode) {
    json::Value params = json::Value::object();
    params["mode"] = mode;
    (void)app.run("ui.theme", std::move(params));
}

// Begins a window titled in the bold family, its body in the body font.
template <class Body>
void titled_window(imx::Context& ctx, const char* title, ImVec2 size, bool& flag, Body&& body) {
    if (!flag) return;
    ImGui::SetNextWindowSize(size, ImGuiCond_FirstUseEver);
    ImFont* bold = ctx.font(imx::FontId{kTitleFont, imx::FontFamily::named(fonts::kBoldFamily)});
    // Read before the bold font is pushed; taken later, it would be the bold one and the body
    // would be drawn in it.
    ImFont* body_font = ImGui::GetFont();
    if (bold != nullptr) ImGui::PushFont(bold);
    // ImGui clears this when the close button is used. It is copied to the flag after the body has
    // run, so a change the body makes to the same flag is overwritten.
    bool open = true;
    if (ImGui::Begin(title, &open)) {
        const ImVec2 at = ImGui::GetWindowPos(), extent = ImGui::GetWindowSize();
        ctx.access().set(imx::AccessNode::make(imx::Id::of("extra_window").with(std::string_view(title)),
                                               imx::Role::Window, title,
                                               imx::Rect{{at.x, at.y}, {at.x + extent.x, at.y + extent.y}}));
        if (bold != nullptr) ImGui::PushFont(body_font);
        imx::Ui ui(ctx);
        body(ui);
        if (bold != nullptr) ImGui::PopFont();
    }
    // ImGui wants End for every Begin, even when Begin returned false for a collapsed window.
    ImGui::End();
    if (bold != nullptr) ImGui::PopFont();
    flag = open;
}

// Leaves the table in column 1, so the widget the caller submits next lands beside its label.
void row_label(imx::Context& ctx, std::string_view text) {
    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    ImGui::AlignTextToFramePadding();
    tool_windows::kit::label(ctx, text);
    ImGui::TableSetColumnIndex(1);
}

void appearance(QuorvaneApp& app, imx::Ui& ui) {
    imx::Context& ctx = ui.ctx();
    // 12 points between the columns and 8 between the rows.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {6.0f, 4.0f});
    if (ImGui::BeginTable("ui_custom", 2, ImGuiTableFlags_SizingFixedFit)) {
        row_label(ctx, "Interface scale");
        // 1.86 sliders have no step: the percentage is snapped afterwards.
        float percent = app.appearance_renderer.interface_scale * 100.0f;
        ImGui::SetNextItemWidth(160.0f);
        // Writes the setting only; the zoom itself waits for apply_customization, because
        // rescaling during a drag would move the slider under the pointer.
        if (ImGui::SliderFloat("##interface_scale", &percent, kMinScale * 100.0f, kMaxScale * 100.0f,
                               "%.0f %%", ImGuiSliderFlags_AlwaysClamp))
            app.appearance_renderer.interface_scale = snapped_scale(percent / 100.0f);
        // The slider's own id starts with "##" and shows no text, so this note supplies the name
        // by which the tests find it.
        tool_windows::kit::note(ctx, kScope, imx::Role::Slider, "Interface scale");

        row_label(ctx, "Reduce motion");
        ImGui::Checkbox("##reduce_motion", &app.appearance_renderer.reduce_motion);
        tool_windows::kit::note(ctx, kScope, imx::Role::CheckBox, "Reduce motion");

        row_label(ctx, "Theme");
        // Read once before the list is drawn: a pick may change the theme inside the loop, and the
        // selected mark should not jump between entries of one frame.
        const ThemeMode::Kind current = app.ui_state.theme.kind();
        ImGui::SetNextItemWidth(160.0f);
        if (ImGui::BeginCombo("##theme_mode", theme_label(current))) {
            for (const auto& t : kThemes) {
                if (ImGui::Selectable(t.label, t.kind == current)) run_theme(app, t.mode);
                tool_windows::kit::note(ctx, kScope, imx::Role::MenuItem, t.label);
            }
            ImGui::EndCombo();
        }
        tool_windows::kit::note(ctx, kScope, imx::Role::Button, "theme_mode");

        row_label(ctx, "Auto-update configuration");
        ImGui::Checkbox("##config_auto_update", &app.appearance_renderer.config_auto_update);
        tool_windows::kit::note(ctx, kScope, imx::Role::CheckBox, "Auto-update configuration");
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
    // Puts back scale, motion and theme but leaves the automatic update switch as it is. The first
    // two reach the toolkit through apply_customization, the theme through its command.
    if (ImGui::Button("Reset")) {
        app.appearance_renderer.interface_scale = 1.0f;
        app.appearance_renderer.reduce_motion = false;
        run_theme(app, "dark");
    }
    tool_windows::kit::note(ctx, kScope, imx::Role::Button, "Reset");
}

// Writes both the dark and the light style, so a later theme change keeps the motion setting. Each
// style is copied, altered and set back, which preserves its other values.
void set_animation_time(imx::Context& ctx, float seconds) {
    for (const bool dark : {true, false}) {
        imx::Style style = ctx.style_of(dark);
        style.animation_time = seconds;
        ctx.set_style(dark, style);
    }
}

}  // namespace

std::string scale_text(float scale) { return fmt::format("{:.0f} %", scale * 100.0f); }

// Twenty steps to the unit: 1.2736 becomes 25.47, rounds to 25 and gives 1.25. Both limits lie on
// a step, so clamping afterwards cannot leave the grid. NaN and infinity give 1.0.
float snapped_scale(float scale) {
    if (!std::isfinite(scale)) return 1.0f;
    return std::clamp(std::round(scale * 20.0f) / 20.0f, kMinScale, kMaxScale);
}

// An empty optional means the id is not handled here, which differs from a command that ran and
// failed. The answer carries the flag's new value, so a caller that toggled learns the outcome.
std::optional<std::expected<json::Value, std::string>> run(QuorvaneApp& app, std::string_view id,
                                                           const json::Value& params) {
    bool* flag = nullptr;
    if (id == "window.renderer") flag = &app.appearance_renderer.renderer_open;
    else if (id == "window.ui_customization") flag = &app.appearance_renderer.ui_customization_open;
    else if (id == "window.config_auto_update") flag = &app.appearance_renderer.config_auto_update;
    if (flag == nullptr) return std::nullopt;
    if (params.is_object() && params.contains("value") && params["value"].is_boolean()) {
        *flag = params["value"].get<bool>();
    } else {
        *flag = !*flag;
    }
    json::Value out = json::Value::object();
    out["value"] = *flag;
    return out;
}

void auto_update(QuorvaneApp& app, imx::Context& ctx) {
    if (!app.appearance_renderer.config_auto_update || app.ui_state.configurations.empty()) return;
    const double t = ctx.input().time();
    // Written as a negated comparison so that a NaN time also returns. The last update starts at
    // 0, so the first one can run once input time reaches 2 s.
    if (!(t - app.appearance_renderer.last_config_update >= kAutoUpdateEvery)) return;
    // Stamped before the command runs, so a failure waits the full interval instead of repeating
    // each frame.
    app.appearance_renderer.last_config_update = t;
    // A failed update is simply tried again at the next turn.
    (void)menus::run_ui_command(app, "window.config_update", json::Value::object());
}

// An empty applied_reduce_motion marks that nothing has been handed over yet. While a button is
// down the function returns without recording anything, so the difference is still there on the
// next frame and no change is lost.
void apply_customization(QuorvaneApp& app, imx::Context& ctx) {
    const float s = std::isfinite(app.appearance_renderer.interface_scale) ? std::clamp(app.appearance_renderer.interface_scale, kMinScale, kMaxScale) : 1.0f;
    const bool m = app.appearance_renderer.reduce_motion;
    const bool held = ctx.input().any_button_down();
    bool zoom = true;
    if (!app.appearance_renderer.applied_reduce_motion) {
        if (held) return;
        // Nothing to zoom at the toolkit's own starting scale.
        if (std::fabs(s - 1.0f) <= std::numeric_limits<float>::epsilon()) zoom = false;
    } else {
        // The exact float comparison works because applied_scale holds the clamped value: a
        // setting of 4.0 compares as 1.5 and does not zoom again each frame.
        if (m == *app.appearance_renderer.applied_reduce_motion && s == app.appearance_renderer.applied_scale) return;
        if (held) return;
    }
    if (zoom) ctx.set_zoom(s);
    set_animation_time(ctx, m ? 0.0f : kAnimationTime);
    app.appearance_renderer.applied_scale = s;
    app.appearance_renderer.applied_reduce_motion = m;
}

// The hand-over comes last, so a setting changed in the Appearance window reaches the toolkit in
// the same frame if no button is down.
void show(QuorvaneApp& app, imx::Context& ctx) {
    // The credits' links open through the application's browser opener.
    if (!credits::has_link_opener(ctx)) credits::set_link_opener(ctx, app.services.open_url);
    auto_update(app, ctx);
    if (app.appearance_renderer.renderer_open) {
        // Prepared only while the window is open, so a closed one costs no meter copy.
        const RendererData data = prepare_renderer(app);
        titled_window(ctx, "Renderer", {380.0f, 440.0f}, app.appearance_renderer.renderer_open,
                      [&](imx::Ui& ui) { renderer(ui, data); });
    }
    titled_window(ctx, "Appearance", {320.0f, 180.0f}, app.appearance_renderer.ui_customization_open,
                  [&](imx::Ui& ui) { appearance(app, ui); });
    apply_customization(app, ctx);
}

}  // namespace quorvane::gui::appearance_renderer
