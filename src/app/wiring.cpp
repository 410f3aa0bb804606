/*
 * Fills the set of callbacks through which the app layer reaches the GUI, the engine's command
 * catalog and the VST3 host. The control callbacks and the menu model are built separately, but
 * both pass one shared alias list to their path lookups, so the two cannot drift apart. The
 * lambdas capture nothing and query the GUI or the catalog only when called, so they stay valid
 * after the builders return.
 */
#include "app/wiring.h"

#include <nlohmann/json.hpp>

#include "engine/cmd/catalog.h"
#include "gui/commands/menus.h"
#include "gui/dialogs/dialogs.h"
#include "gui/shell/frame_parts.h"
#include "vst3-host/ffi.h"

namespace quorvane::app {

namespace {

// Recurses depth first and keeps the order of children; a leaf comes out with an empty child list.
MenuNode to_native(const gui::menus::MenuNode& node) {
    MenuNode out{node.label, node.path, {}};
    out.children.reserve(node.children.size());
    for (const auto& child : node.children) out.children.push_back(to_native(child));
    return out;
}

// The GUI's aliases and its window paths, made once: every menu lookup
// consults them.
const std::vector<gui::menus::Alias>& aliases() {
    // Built on the first call and then kept for the program's life, so the returned reference
    // stays valid; later changes to the source lists would not show here.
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
            // An empty shortcut becomes nullopt, so a reader tests for presence and not for an
            // empty string.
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
        // The view borrows the caller's string for this call only; an absent command stays absent
        // and does not turn into an empty id.
        const auto state = gui::menus::item_state(
            app, path, command ? std::optional<std::string_view>(*command) : std::nullopt);
        // Enabled first, checked second: both are plain flags, so swapping them would still
        // compile.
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
    // The frame's parts and the docking panels' bodies are the shell's own.
    seams.draw = gui::frame_draw_parts();
    seams.panel_bodies = gui::docking_panel_bodies();
    // Unset: `run` asks the shell's own command table first.
    seams.ui_commands = nullptr;
    seams.ask_to_save = [](gui::QuorvaneApp& app, std::string_view id, const json::Value& params) {
        return gui::dialogs::ask_to_save(app, id, params);
    };
    seams.release_modules = [] { vst3_host::exit_modules(false); };
    return seams;
}

}  // namespace quorvane::app
