// The frame of the auxiliary windows: which exist, their order, titles, sizes,
// open flags and bodies. A window's flag is bound to its close button and
// written back after the body, so closing it clears the persisted flag in that
// frame.
#include <array>
#include <string>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "gui/shell/app.h"
#include "gui/tool_windows/kit.h"
#include "gui/tool_windows/tool_windows.h"
#include "imx/context.h"
#include "imx/ui.h"

namespace quorvane::gui::tool_windows {

namespace {

// Bodies whose window functions take more than the application and the frame.
void health_body(QuorvaneApp& app, imx::Ui& ui) { audio_health(*app.commands, *app.engine, app.tool_windows.health_report, ui); }
void disk_body(QuorvaneApp& app, imx::Ui& ui) { disk_usage(*app.engine, ui); }
void system_body(QuorvaneApp& app, imx::Ui& ui) { system_usage(*app.engine, app.player.get(), app.frame_ms, ui); }
void tasks_body(QuorvaneApp&, imx::Ui& ui) { task_manager(ui); }
void metadata_body(QuorvaneApp& app, imx::Ui& ui) { metadata(*app.engine, ui); }

constexpr auto kRows = std::to_array<WindowRow>({
    {"Session Audio Health", &UiState::show_audio_health, health_body, 620.0f, 360.0f},
    {"Automation", &UiState::show_automation, automation, 260.0f, 260.0f},
    {"Color Palette", &UiState::show_color_palette, color_palette, 300.0f, 140.0f},
    {"Disk Usage", &UiState::show_disk_usage, disk_body, 360.0f, 160.0f},
    {"System Usage", &UiState::show_system_usage, system_body, 320.0f, 140.0f},
    {"Task Manager", &UiState::show_task_manager, tasks_body, 320.0f, 120.0f},
    {"Metadata Inspector", &UiState::show_metadata, metadata_body, 380.0f, 260.0f},
    {"MIDI Event List", &UiState::show_event_list, event_list, 420.0f, 360.0f},
    {"MIDI Keyboard", &UiState::show_midi_keyboard, midi_keyboard, 640.0f, 110.0f, midi_keyboard_least_size},
    {"Workspace", &UiState::show_workspace, workspace, 460.0f, 420.0f},
    {"Window Configurations", &UiState::show_configurations, configurations, 320.0f, 240.0f},
    {"Playback Engine", &UiState::show_playback_engine, playback_engine, 380.0f, 220.0f},
    {"I/O Setup", &UiState::show_io_setup, io_setup, 420.0f, 300.0f},
    {"Keyboard Shortcuts", &UiState::show_shortcuts, shortcuts_window, 520.0f, 480.0f},
    {"Clip Effects", &UiState::show_clip_effects, clip_effects_body, 560.0f, 420.0f},
});

// A null body or flag would be an empty window or a crash at the first frame;
// a shared title merges two windows into one, a shared flag opens them together.
constexpr bool every_row_complete(std::span<const WindowRow> rows) {
    for (const WindowRow& row : rows)
        if (row.body == nullptr || row.flag == nullptr || row.title.empty()) return false;
    return true;
}
constexpr bool rows_distinct(std::span<const WindowRow> rows) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (rows[i].title == rows[j].title || rows[i].flag == rows[j].flag) return false;
    return true;
}
static_assert(every_row_complete(kRows), "every tool window row needs a title, an open flag and a body");
static_assert(rows_distinct(kRows), "two tool window rows share a title or an open flag");

void tool_window(QuorvaneApp& app, imx::Context& ctx, const WindowRow& row) {
    // Chosen again while open: to the front (asked while closed too, so a
    // choice later in the frame has it drawn again).
    const bool raised = app.raise.take(app.ui_state.*row.flag);
    bool open = app.ui_state.*row.flag;
    if (!open) return;
    if (raised) ImGui::SetNextWindowFocus();
    // Titles are fixed texts: they are the windows' identities as well.
    const std::string title(row.title);
    ImGui::SetNextWindowSize({row.width, row.height}, ImGuiCond_FirstUseEver);
    if (row.least_size != nullptr) row.least_size(ctx);
    const bool drawn = ImGui::Begin(title.c_str(), &open);
    const ImVec2 at = ImGui::GetWindowPos(), size = ImGui::GetWindowSize();
    ctx.access().set(imx::AccessNode::make(imx::Id::of("aux_window").with(row.title), imx::Role::Window,
                                           title, imx::Rect{{at.x, at.y}, {at.x + size.x, at.y + size.y}}));
    if (drawn) {
        imx::Ui ui(ctx);
        row.body(app, ui);
    }
    ImGui::End();
    app.ui_state.*row.flag = open;
}

}  // namespace

constinit const std::span<const WindowRow> kWindows = kRows;

void show(QuorvaneApp& app, imx::Context& ctx) {
    for (const WindowRow& row : kWindows) tool_window(app, ctx, row);
    // The report lives only while its window stays open.
    if (!app.ui_state.show_audio_health) app.tool_windows.health_report.reset();
}

}  // namespace quorvane::gui::tool_windows
