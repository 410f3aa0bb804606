#include "gui/shell/frame_parts.h"

#include <nlohmann/json.hpp>

#include "gui/appearance_renderer/appearance_renderer.h"
#include "gui/commands/menus.h"
#include "gui/commands/palette.h"
#include "gui/commands/shortcuts.h"
#include "gui/dialogs/dialogs.h"
#include "gui/edit_window/edit_window.h"
#include "gui/event_operations/event_operations.h"
#include "gui/layout/workspace.h"
#include "gui/midi_editor/score_editor.h"
#include "gui/mix_window/mix_window.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/tool_windows/tool_windows.h"
#include "gui/video/video.h"
#include "imx/ui.h"

namespace quorvane::gui {

DrawParts frame_draw_parts() {
    DrawParts parts;
    parts.shortcuts = [](QuorvaneApp& app, imx::Ui& ui) { shortcuts::handle(app, ui.ctx()); };
    parts.menu_bar = [](QuorvaneApp& app, imx::Ui& ui) { menus::menu_bar(app, ui); };
    // The Edit window below the menu bar (its panels join the docking area
    // with the window's own later parts); the Mix window is its docking area,
    // drawn by the application object.
    parts.edit_window = [](QuorvaneApp& app, imx::Ui& ui) { edit_window::show(app, ui); };
    // First over the main window: the floating panels (transport, counters,
    // plug-in windows, about, session information).
    parts.overlays.push_back([](QuorvaneApp& app, imx::Ui& ui) { side_and_floating_panels::floating(app, ui.ctx()); });
    parts.overlays.push_back([](QuorvaneApp& app, imx::Ui& ui) { tool_windows::show(app, ui.ctx()); });
    // The picture sits right over the auxiliary windows, under the event
    // operation, appearance and score windows.
    parts.overlays.push_back([](QuorvaneApp& app, imx::Ui& ui) { video_window::show(app, ui.ctx()); });
    parts.overlays.push_back([](QuorvaneApp& app, imx::Ui& ui) { event_operations::show(app, ui.ctx()); });
    parts.overlays.push_back([](QuorvaneApp& app, imx::Ui& ui) { appearance_renderer::show(app, ui.ctx()); });
    parts.overlays.push_back([](QuorvaneApp& app, imx::Ui& ui) { score_editor::show(app, ui.ctx()); });
    parts.overlays.push_back([](QuorvaneApp& app, imx::Ui& ui) { palette::show(app, ui.ctx()); });
    // Last: the open dialog stands over everything.
    parts.overlays.push_back([](QuorvaneApp& app, imx::Ui& ui) { dialogs::show(app, ui.ctx()); });
    return parts;
}

std::array<PanelBody, 6> docking_panel_bodies() {
    std::array<PanelBody, 6> bodies;
    const auto at = [&bodies](docking::Panel::Kind panel) -> PanelBody& {
        return bodies[static_cast<std::size_t>(panel)];
    };
    at(docking::Panel::Canvas) = [](QuorvaneApp& app, imx::Ui& ui, bool edit) {
        if (!edit) mix_window::content(app, ui);
    };
    at(docking::Panel::Tracks) = [](QuorvaneApp& app, imx::Ui& ui, bool) { side_and_floating_panels::tracks_and_groups(app, ui); };
    at(docking::Panel::Clips) = [](QuorvaneApp& app, imx::Ui& ui, bool) { side_and_floating_panels::clip_list(app, ui); };
    at(docking::Panel::Memory) = [](QuorvaneApp& app, imx::Ui& ui, bool) { side_and_floating_panels::memory_locations(app, ui); };
    at(docking::Panel::History) = [](QuorvaneApp& app, imx::Ui& ui, bool) { side_and_floating_panels::undo_history(app, ui); };
    return bodies;
}

}  // namespace quorvane::gui
