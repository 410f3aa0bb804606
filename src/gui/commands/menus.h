#pragma once
// The shell's own commands, the menu tree built from the engine's menu
// catalogue, and what every menu front end asks of a menu item: the command a
// path runs, whether it is enabled or checked, its live label, and performing
// it. The in-window menu bar, the native menu bar, the control connection and
// the command palette all go through these, so they behave alike.
#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/cmd/catalog.h"
#include "json/value.h"

namespace quorvane::imx {
class Ui;
}

namespace quorvane::gui {
class QuorvaneApp;
}

namespace quorvane::gui::menus {

// One row of the shell's command list. An empty `menu` places the command in
// no menu; an empty `shortcut` means none.
struct GuiCommand {
    std::string_view id;
    std::string_view label;
    std::string_view menu;
    std::string_view shortcut;
};

// The shell's commands (the size follows the rows). Shortcut matching and
// alias building walk it from the top, so the order matters.
inline constexpr auto GUI_COMMANDS = std::to_array<GuiCommand>({
    {"ui.dock", "Arrange Panel", "", ""},
    {"ui.dock.reset", "Reset Panel Layout", "Window > Reset Panel Layout", ""},
    {"window.mix", "Mix", "Window > Mix", "Cmd+="},
    {"window.edit", "Edit", "Window > Edit", "Cmd+="},
    {"window.toggle_mix_edit", "Toggle Mix/Edit", "", "Cmd+="},
    {"window.transport", "Transport", "Window > Transport", "Cmd+1"},
    {"window.big_counter", "Big Counter", "Window > Big Counter", "Cmd+3"},
    {"window.memory_locations", "Memory Locations", "Window > Memory Locations", "Cmd+5"},
    {"window.undo_history", "Undo History", "Window > Undo History", ""},
    {"window.clip_list", "Clip List", "Window > Clip List", ""},
    {"window.track_list", "Track List", "View > Other Displays > Track List", ""},
    {"window.clip_list_view", "Clip List", "View > Other Displays > Clip List", ""},
    {"window.narrow_mix", "Narrow Mix", "View > Narrow Mix", "Cmd+Alt+M"},
    {"window.session_info", "Session Info", "", ""},
    {"window.audio_health", "Session Audio Health", "", ""},
    {"window.about", "About Quorvane", "", ""},
    {"window.close", "Close Window", "Window > Close Window", "Cmd+W"},
    {"window.hide_floating", "Hide All Floating Windows", "Window > Hide All Floating Windows", "Cmd+Ctrl+W"},
    {"window.midi_editor", "MIDI Editor", "Window > MIDI Editor", ""},
    {"window.universe", "Universe", "View > Other Displays > Universe", ""},
    {"window.video", "Video", "Window > Video", "Cmd+9"},
    {"window.video_universe", "Video Universe", "Window > Video Universe", ""},
    {"window.automation", "Automation", "Window > Automation", "Cmd+4"},
    {"window.color_palette", "Color Palette", "Window > Color Palette", ""},
    {"window.disk_usage", "Disk Usage", "Window > Disk Usage", ""},
    {"window.system_usage", "System Usage", "Window > System Usage", ""},
    {"window.task_manager", "Task Manager", "Window > Task Manager", ""},
    {"window.metadata", "Metadata Inspector", "Window > Metadata Inspector", ""},
    {"window.event_list", "MIDI Event List", "Window > MIDI Event List", ""},
    {"window.midi_keyboard", "MIDI Keyboard", "Window > MIDI Keyboard", ""},
    {"window.workspace", "Workspace", "Window > New Workspace > Default", ""},
    {"window.workspace_presets", "Workspace", "Window > New Workspace > Track Presets", ""},
    {"window.workspace_sounds", "Workspace", "Window > New Workspace > Zuzazarer", ""},
    {"window.workspace_front", "Workspaces to Front", "Window > Workspaces > Bring to Front", ""},
    {"window.workspace_close", "Close All Workspaces", "Window > Workspaces > Close All Workspaces", ""},
    {"window.configurations", "Window Configuration List", "Window > Configurations > Window Configuration List", ""},
    {"window.config_new", "New Configuration", "Window > Configurations > New Configuration...", ""},
    {"window.config_update", "Update Active Configuration", "Window > Configurations > Update Active Configuration",
     ""},
    {"window.config_auto_update", "Auto-Update Active Configuration",
     "Window > Configurations > Auto-Update Active Configuration", ""},
    {"window.renderer", "Renderer", "Window > Renderer", ""},
    {"window.ui_customization", "UI Customization", "Window > UI Customization", ""},
    {"window.arrange_tile", "Tile", "Window > Arrange > Tile", ""},
    {"window.arrange_tile_h", "Tile Horizontal", "Window > Arrange > Tile Horizontal", ""},
    {"window.arrange_tile_v", "Tile Vertical", "Window > Arrange > Tile Vertical", ""},
    {"window.arrange_cascade", "Cascade", "Window > Arrange > Cascade", ""},
    {"window.midi_front", "MIDI Editors to Front", "Window > MIDI Editors > Bring to Front", ""},
    {"window.midi_back", "MIDI Editors to Back", "Window > MIDI Editors > Send to Back", ""},
    {"window.clip_effects", "Clip Effects", "Window > Clip Effects", ""},
    {"window.clip_effects_dock", "Clip Effects", "View > Other Displays > Lower Dock > Clip Effects", ""},
    {"window.search", "Search", engine::catalog::kSearchPath, "Cmd+Ctrl+S"},
    {"window.score", "Score Editor", "Window > Score Editor", "Cmd+Ctrl+="},
    {"window.vevu_zudavaroz", "Vevu Zudavaroz", "", ""},
    {"window.tempo_ops", "Tempo Operations", "", ""},
    {"window.time_ops", "Time Operations", "", ""},
    {"window.midi_ops", "MIDI Operations", "", ""},
    {"window.rtp", "MIDI Real-Time Properties", "", ""},
    {"window.playback_engine", "Playback Engine", "", ""},
    {"window.io_setup", "I/O Setup", "", ""},
    {"window.shortcuts", "Keyboard Shortcuts", "", ""},
    {"view.mix_section", "Mix Window View", "", ""},
    {"ui.new_tracks_dialog", "New Tracks\u2026", "", ""},
    {"ui.bounce_dialog", "Bounce Mix\u2026", "", ""},
    {"ui.set", "Set UI State", "", ""},
    {"ui.theme", "Appearance", "", ""},
});

// The row with this id, or nullptr.
const GuiCommand* find_gui_command(std::string_view id);

// Nothing when the id is not the shell's own (the engine runs it then);
// otherwise the command's answer or error text.
using UiCommandResult = std::optional<std::expected<json::Value, std::string>>;

// The shell's command dispatcher, asked by `QuorvaneApp::run` before the engine.
UiCommandResult run_ui_command(QuorvaneApp& app, std::string_view id, const json::Value& params);

// ---- Menu tree --------------------------------------------------------------------------

inline constexpr std::string_view kPathSeparator = " > ";

struct MenuNode {
    std::string label;  // this node's own segment
    std::string path;   // every segment from the top, joined by " > "
    std::vector<MenuNode> children;  // first-seen order; empty for an item

    friend bool operator==(const MenuNode&, const MenuNode&) = default;
};

// (menu path, command id); the texts live for the whole program.
using Alias = engine::catalog::Alias;

// The catalogue's paths plus the shell's own two, as a tree of top-level menus.
std::vector<MenuNode> tree();
// Adds one path in place: segments are matched exactly, missing ones appended.
void insert_path(std::vector<MenuNode>& nodes, std::string_view path);
// The shell's command paths, the Mix window views, the Renderbay items and the
// Setup and Event window paths, in that order (99 pairs).
std::vector<Alias> ui_aliases();
// The 14 Mix window view paths, made once.
const std::vector<Alias>& mix_view_aliases();
// The Setup and Event window paths and their commands.
std::span<const Alias> window_paths();
// The command a menu path runs: the engine's resolver with `aliases`, then the
// Setup and Event window paths; none leaves the item disabled.
std::optional<std::string> command_for_path(std::string_view path, std::span<const Alias> aliases);

// Section id of a "View > Mix Window Views" label; "" for an unknown label.
std::string_view mix_section_id(std::string_view label);
// Ruler or counter id of a "View > Rulers" or "View > Main Counter" label; "".
std::string_view ruler_id(std::string_view label);

// ---- Item state and invocation ------------------------------------------------------------

struct ItemState {
    bool enabled = false;
    bool checked = false;
    friend bool operator==(const ItemState&, const ItemState&) = default;
};

ItemState item_state(QuorvaneApp& app, std::string_view path, std::optional<std::string_view> command);
// "Undo {}" / "Can't Undo" and the redo pair; none for anything else.
std::optional<std::string> live_label(const QuorvaneApp& app, std::optional<std::string_view> command);
// The parameters a menu item sends, read from the path's last segment.
json::Value params_for(std::string_view path, std::string_view command);
// Whether a command first collects its parameters in a dialog.
bool is_dialog_first(std::string_view command);
// The operation window ("window.time_ops", "window.tempo_ops" or
// "window.midi_ops") and the operation in it that collects this command's
// values; none for a command no operation window runs.
std::optional<std::pair<std::string_view, std::string_view>> ops_window_for(std::string_view command);
// Opens the operation window of `ops_window_for` on the command's operation;
// false (nothing done) for a command without one.
bool open_ops_window(QuorvaneApp& app, std::string_view command);
// The window a choice opens, and only ever opens: the item at a Setup or
// Event window path; with no path, the window's own command or a command the
// catalogue places at such a path. None for anything else.
std::optional<std::string_view> window_choice(std::string_view command, std::string_view path);
// A registry command chosen with the menu it sits in (the palette's form)
// whose catalogue item the menu bar performs as one of the shell's windows:
// that item's path and window command. None otherwise.
std::optional<std::pair<std::string, std::string>> window_item(std::string_view command, std::string_view path);
// Performs a menu choice: a registry command named by its menu performs its
// window item as the menu bar does, a window choice opens its window, a Renderbay item
// selects its process, a dialog-first command opens its dialog, a command an
// operation window collects opens that window, a command that ends the session
// asks to save; anything else runs with `params_for`.
void invoke_menu(QuorvaneApp& app, std::string_view command, std::string_view path);
// For a shortcut: true when a dialog, an operation window or the
// unsaved-changes check took the command and it must not run now.
bool invoke_shortcut_dialog(QuorvaneApp& app, std::string_view command);

// ---- In-window menu bar ---------------------------------------------------------------------

// Draws the bar at the top of the placement: the application menu, the ten
// menus of the tree and the title. `mac` picks the shortcut labels.
void menu_bar(QuorvaneApp& app, imx::Ui& ui, bool mac);
// The same with the toolkit's own idea of the platform.
void menu_bar(QuorvaneApp& app, imx::Ui& ui);
// One node inside an open menu, submenus recursively.
void menu_node(QuorvaneApp& app, imx::Ui& ui, const MenuNode& node, std::span<const Alias> aliases, bool mac);
// The shortcut text an item shows for a command, before its display form: the
// registry row's, else the shell's own row's; "" for none.
std::string_view item_shortcut(std::string_view command);
// "{name}{ *}  —  {Edit|Mix}".
std::string title(QuorvaneApp& app);

}  // namespace quorvane::gui::menus
