#include "app/wiring.h"

#include <nlohmann/json.hpp>

#include "engine/cmd/catalog.h"
#include "gui/dialogs/dialogs.h"
#include "gui/edit_window/edit_window.h"
#include "gui/appearance_renderer/appearance_renderer.h"
#include "gui/commands/menus.h"
#include "gui/midi_editor/score_editor.h"
#include "gui/mix_window/mix_window.h"
#include "gui/event_operations/event_operations.h"
#include "gui/commands/palette.h"
#include "gui/side_and_floating_panels/panels.h"
#include "gui/commands/shortcuts.h"
#include "gui/video/video.h"
#include "gui/layout/workspace.h"
#include "gui/tool_windows/tool_windows.h"
#include "imx/ui.h"
#include "vst3-host/ffi.h"

namespace quorvane::app {

namespace {

MenuNode to_native(const gui::menus::MenuNode& node) {
    MenuNode out{node.label, node.path, {}};
    out.children.reserve(node.children.size());
    for (const auto& child : node.children) out.children.push_back(to_native(child));
    return out;
}

// The GUI's aliases and its window paths, made once: every menu lookup
// consults them.
const std::vector<gui::menus::Alias>& aliases() {
    static const std::vector<gui::menus::Alias> all = [] {
        auto out = gui::menus::ui_aliases();
        const auto& windows = gui::menus::window_paths();
        out.insert(out.end(), windows.begin(), windows.end());
        return out;
    }();
    return all;
}

gui::control::Menus control_menus() {
    gui::control::Menus m;
    m.gui_commands = [] {
        std::vector<gui::control::GuiCommand> out;
        out.reserve(gui::menus::GUI_COMMANDS.size());
        for (const auto& c : gui::menus::GUI_COMMANDS) {
            out.push_back({std::string(c.id), std::string(c.label), std::string(c.menu),
                           c.shortcut.empty() ? std::nullopt : std::optional<std::string>(std::string(c.shortcut))});
        }
        return out;
    };
    m.catalog = [] {
        std::vector<std::string> out;
        for (const auto line : engine::catalog::catalog()) out.emplace_back(line);
        return out;
    };
    m.implemented_by = [](std::string_view path) { return engine::catalog::implemented_by(path, aliases()); };
    m.parity = [] { return engine::catalog::parity_with(aliases()); };
    m.invoke_menu = [](gui::QuorvaneApp& app, std::string_view id, std::string_view path) {
        gui::menus::invoke_menu(app, id, path);
    };
    return m;
}

MenuModel menu_model() {
    MenuModel m;
    m.tree = [] {
        std::vector<MenuNode> out;
        for (const auto& node : gui::menus::tree()) out.push_back(to_native(node));
        return out;
    };
    m.command_for_path = [](std::string_view path) { return gui::menus::command_for_path(path, aliases()); };
    m.item_state = [](gui::QuorvaneApp& app, std::string_view path, const std::optional<std::string>& command) {
        const auto state = gui::menus::item_state(
            app, path, command ? std::optional<std::string_view>(*command) : std::nullopt);
        return std::pair{state.enabled, state.checked};
    };
    m.live_label = [](gui::QuorvaneApp& app, const std::optional<std::string>& command) {
        return gui::menus::live_label(app, command ? std::optional<std::string_view>(*command) : std::nullopt);
    };
    m.invoke_menu = [](gui::QuorvaneApp& app, std::string_view command, std::string_view path) {
        gui::menus::invoke_menu(app, command, path);
    };
    return m;
}

}  // namespace

Seams gui_seams() {
    Seams seams;
    seams.control = control_menus();
    seams.menu_model = menu_model();
    seams.draw.shortcuts = [](gui::QuorvaneApp& app, imx::Ui& ui) { gui::shortcuts::handle(app, ui.ctx()); };
    seams.draw.menu_bar = [](gui::QuorvaneApp& app, imx::Ui& ui) { gui::menus::menu_bar(app, ui); };
    // The Edit window below the menu bar (its panels join the docking area
    // with the window's own later parts); the Mix window is its docking area,
    // drawn by the application object, each panel showing only its fill until
    // its body is built.
    seams.draw.edit_window = [](gui::QuorvaneApp& app, imx::Ui& ui) { gui::edit_window::show(app, ui); };
    // The Mix window's document view is the row of channel strips.
    seams.panel_bodies[static_cast<std::size_t>(gui::docking::Panel::Canvas)] = [](gui::QuorvaneApp& app, imx::Ui& ui,
                                                                          bool edit) {
        if (!edit) gui::mix_window::content(app, ui);
    };
    // The side panels, the same in both windows' docking areas.
    seams.panel_bodies[static_cast<std::size_t>(gui::docking::Panel::Tracks)] =
        [](gui::QuorvaneApp& app, imx::Ui& ui, bool) { gui::panels::tracks_and_groups(app, ui); };
    seams.panel_bodies[static_cast<std::size_t>(gui::docking::Panel::Clips)] =
        [](gui::QuorvaneApp& app, imx::Ui& ui, bool) { gui::panels::clip_list(app, ui); };
    seams.panel_bodies[static_cast<std::size_t>(gui::docking::Panel::Memory)] =
        [](gui::QuorvaneApp& app, imx::Ui& ui, bool) { gui::panels::memory_locations(app, ui); };
    seams.panel_bodies[static_cast<std::size_t>(gui::docking::Panel::History)] =
        [](gui::QuorvaneApp& app, imx::Ui& ui, bool) { gui::panels::undo_history(app, ui); };
    // First over the main window: the floating panels (transport, counters,
    // plug-in windows, about, session information).
    seams.draw.overlays.push_back([](gui::QuorvaneApp& app, imx::Ui& ui) { gui::panels::floating(app, ui.ctx()); });
    seams.draw.overlays.push_back([](gui::QuorvaneApp& app, imx::Ui& ui) { gui::windows::show(app, ui.ctx()); });
    // The picture sits right over the auxiliary windows, under the event
    // operation, appearance and score windows.
    seams.draw.overlays.push_back([](gui::QuorvaneApp& app, imx::Ui& ui) { gui::video_window::show(app, ui.ctx()); });
    seams.draw.overlays.push_back([](gui::QuorvaneApp& app, imx::Ui& ui) { gui::ops_windows::show(app, ui.ctx()); });
    seams.draw.overlays.push_back([](gui::QuorvaneApp& app, imx::Ui& ui) { gui::extra_windows::show(app, ui.ctx()); });
    seams.draw.overlays.push_back(
        [](gui::QuorvaneApp& app, imx::Ui& ui) { gui::score_editor::show(app, ui.ctx()); });
    seams.draw.overlays.push_back([](gui::QuorvaneApp& app, imx::Ui& ui) { gui::palette::show(app, ui.ctx()); });
    // Last: the open dialog stands over everything.
    seams.draw.overlays.push_back([](gui::QuorvaneApp& app, imx::Ui& ui) { gui::dialogs::show(app, ui.ctx()); });
    // Unset: `run` asks the shell's own command table first.
    seams.ui_commands = nullptr;
    seams.ask_to_save = [](gui::QuorvaneApp& app, std::string_view id, const json::Value& params) {
        return gui::dialogs::ask_to_save(app, id, params);
    };
    seams.release_modules = [] { vst3_host::exit_modules(false); };
    return seams;
}

}  // namespace quorvane::app
