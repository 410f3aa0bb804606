// The frame of the auxiliary windows: which exist, their order, titles, sizes
// and open flags. A window's flag is bound to its close button and written
// back after the body, so closing it clears the persisted flag in that frame.
#include <string>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/tool_windows/kit.h"
#include "gui/tool_windows/tool_windows.h"
#include "imx/context.h"
#include "imx/ui.h"

namespace quorvane::gui::tool_windows {

const std::array<WindowRow, 15> kWindows = {{
    {"Session Audio Health", &UiState::show_audio_health, 620.0f, 360.0f},
    {"Automation", &UiState::show_automation, 260.0f, 260.0f},
    {"Color Palette", &UiState::show_color_palette, 300.0f, 140.0f},
    {"Disk Usage", &UiState::show_disk_usage, 360.0f, 160.0f},
    {"System Usage", &UiState::show_system_usage, 320.0f, 140.0f},
    {"Task Manager", &UiState::show_task_manager, 320.0f, 120.0f},
    {"Metadata Inspector", &UiState::show_metadata, 380.0f, 260.0f},
    {"MIDI Event List", &UiState::show_event_list, 420.0f, 360.0f},
    {"MIDI Keyboard", &UiState::show_midi_keyboard, 640.0f, 110.0f, midi_keyboard_least_size},
    {"Workspace", &UiState::show_workspace, 460.0f, 420.0f},
    {"Window Configurations", &UiState::show_configurations, 320.0f, 240.0f},
    {"Playback Engine", &UiState::show_playback_engine, 380.0f, 220.0f},
    {"I/O Setup", &UiState::show_io_setup, 420.0f, 300.0f},
    {"Keyboard Shortcuts", &UiState::show_shortcuts, 520.0f, 480.0f},
    {"Clip Effects", &UiState::show_clip_effects, 560.0f, 420.0f},
}};

namespace {

using Body = void (*)(QuorvaneApp& app, imx::Ui& ui);

void health_body(QuorvaneApp& app, imx::Ui& ui) { audio_health(*app.commands, *app.engine, app.tool_windows.health_report, ui); }
void disk_body(QuorvaneApp& app, imx::Ui& ui) { disk_usage(*app.engine, ui); }
void system_body(QuorvaneApp& app, imx::Ui& ui) { system_usage(*app.engine, app.player.get(), app.frame_ms, ui); }
void tasks_body(QuorvaneApp&, imx::Ui& ui) { task_manager(ui); }
void metadata_body(QuorvaneApp& app, imx::Ui& ui) { metadata(*app.engine, ui); }

// The bodies of the windows drawn here, by table position; the last four
// draw their own frame.
constexpr std::array<Body, 11> kBodies = {
    health_body,   automation, color_palette, disk_body, system_body,    tasks_body,
    metadata_body, event_list, midi_keyboard, workspace, configurations,
};

}  // namespace

// Shared with the windows that draw their own frame (the clip effects window).
void tool_window(QuorvaneApp& app, imx::Context& ctx, const WindowRow& row, Body body) {
    bool open = app.ui_state.*row.flag;
    if (!open) return;
    // Titles are fixed texts: they are the windows' identities as well.
    const std::string title(row.title);
    ImGui::SetNextWindowSize({row.width, row.height}, ImGuiCond_FirstUseEver);
    if (row.least_size != nullptr) row.least_size(ctx);
    const bool drawn = ImGui::Begin(title.c_str(), &open);
    const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    ctx.access().set(imx::AccessNode::make(imx::Id::of("aux_window").with(row.title), imx::Role::Window,
                                           title, imx::Rect{{at.x, at.y}, {at.x + size.x, at.y + size.y}}));
    if (drawn && body != nullptr) {
        imx::Ui ui(ctx);
        body(app, ui);
    }
    ImGui::End();
    app.ui_state.*row.flag = open;
}

void clip_effects_body(QuorvaneApp& app, imx::Ui& ui);

void clip_effects(QuorvaneApp& app, imx::Context& ctx) { tool_window(app, ctx, kWindows[14], clip_effects_body); }

void show(QuorvaneApp& app, imx::Context& ctx) {
    for (std::size_t i = 0; i < kBodies.size(); ++i) {
        tool_window(app, ctx, kWindows[i], kBodies[i]);
        // The report lives only while its window stays open.
        if (i == 0 && !app.ui_state.show_audio_health) app.tool_windows.health_report.reset();
    }
    playback_engine(app, ctx);
    io_setup(app, ctx);
    shortcuts_window(app, ctx);
    clip_effects(app, ctx);
}

}  // namespace quorvane::gui::tool_windows
