#pragma once
// The auxiliary tool windows: free-floating windows over both main windows,
// each shown while its open flag in the UI settings is set. The frame draws
// them in the order of their table; the bodies read the current session every
// frame and keep no state of their own.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/dialogs/folder_listing.h"
#include "gui/layout/ui_settings.h"
#include "imx/geometry.h"
#include "json/value.h"
#include "model/channel_format.h"
#include "model/ids.h"

namespace quorvane::engine {
class Engine;
}

namespace quorvane::model {
struct Session;
}

namespace quorvane::imx {
class Context;
class Ui;
}  // namespace quorvane::imx

namespace quorvane::gui {
class QuorvaneApp;
class CommandPort;
class Player;
}  // namespace quorvane::gui

namespace quorvane::gui::tool_windows {

struct WorkspaceCache;

// What the tool windows keep between frames.
struct State {
    // The report the Session Audio Health window shows (a value or an error
    // text); dropped when the window is reopened.
    std::shared_ptr<const std::expected<json::Value, std::string>> health_report;
    // The Workspace browser's last listing; null before the first.
    std::shared_ptr<WorkspaceCache> workspace_cache;
};

// What a window shows inside its frame while it is open.
using Body = void (*)(QuorvaneApp& app, imx::Ui& ui);

// One auxiliary window: its title (also its identity, under which the toolkit
// keeps its place and size), its open flag, its body and its size on first use.
// The body comes before the sizes and has no default, so a row written without
// one does not compile.
struct WindowRow {
    std::string_view title;
    bool UiState::*flag;
    Body body;
    float width;
    float height;
    // Called before the window is begun, for a body with a least size of its
    // own (the toolkit's size constraints); null for none.
    void (*least_size)(imx::Context& ctx) = nullptr;
};

// Every auxiliary window, in drawing order.
extern const std::span<const WindowRow> kWindows;

// Draws the open auxiliary windows, in table order, once per frame.
void show(QuorvaneApp& app, imx::Context& ctx);

// The cached report of the Session Audio Health window: absent, the report or
// the error text of the query.
using HealthReport = std::shared_ptr<const std::expected<json::Value, std::string>>;

// The health window's body. Runs "session.audio_health" through `port` when
// the report is absent or "Refresh Report" is clicked, never by itself else.
void audio_health(CommandPort& port, engine::Engine& engine, HealthReport& report, imx::Ui& ui);
// The report's second line: "Active audio ends at 12.50 seconds", or the text
// for an unknown end (a missing, null or non-numeric value).
std::string active_end_line(const json::Value& report);

// Automation modes and the parameter classes of the automation window.
inline constexpr std::array<std::string_view, 7> kAutomationModes = {"off",   "read",  "touch", "latch",
                                                                     "touch/latch", "write", "trim"};
inline constexpr std::array<std::string_view, 7> kAutomationClasses = {
    "volume", "pan", "mute", "send level", "send pan", "send mute", "plugin"};
// "automation.enable.send_level.off" for "send level".
std::string automation_class_flag(std::string_view checkbox);
void automation(QuorvaneApp& app, imx::Ui& ui);

// The clip the clip effects window edits: the first selected clip, else the
// first audio clip of a selected track's active playlist (tracks in session
// order) that spans the insertion point; none without either.
std::optional<model::ClipId> clip_effects_target(const model::Session& session);

void color_palette(QuorvaneApp& app, imx::Ui& ui);
void configurations(QuorvaneApp& app, imx::Ui& ui);
// Restores the configuration at `index`: the list, the theme and the open
// configurations window stay as they are. Nothing happens for a stored value
// that does not read as settings; workspaces that do not validate leave a
// status message and change nothing.
void restore_configuration(QuorvaneApp& app, std::size_t index);

// ---- Disk usage, system usage, task manager ----
// The lines of the Disk Usage window, top to bottom.
std::vector<std::string> disk_usage_lines(const engine::Engine& engine);
// The lines of the System Usage window; `player` is null without audio.
std::vector<std::string> system_usage_lines(const engine::Engine& engine, const Player* player, float frame_ms);
void disk_usage(const engine::Engine& engine, imx::Ui& ui);
void system_usage(const engine::Engine& engine, const Player* player, float frame_ms, imx::Ui& ui);
void task_manager(imx::Ui& ui);

// ---- Metadata inspector ----
// Clips on the active playlists of all tracks.
std::size_t active_clip_count(const model::Session& session);
// Draws the summary and the comments field, which writes the session on every
// change without a command.
void metadata(engine::Engine& engine, imx::Ui& ui);

// ---- MIDI event list and keyboard ----
// "C3" for 60, "C-2" for 0, "C#4" for 73.
std::string note_name(int pitch);
void event_list(QuorvaneApp& app, imx::Ui& ui);

// The on-screen keyboard's notes and key size.
inline constexpr int kKeyboardLow = 48;
inline constexpr int kKeyboardHigh = 95;
inline constexpr std::int64_t kStepTicks = 480;
struct PianoKey {
    int pitch = 0;
    bool black = false;
    imx::Rect rect;
};
// White keys left to right, then black keys, in pitch order each.
std::vector<PianoKey> keyboard_keys(imx::Rect area);
// The key under `point`: the last rectangle holding it in that order.
std::optional<int> key_at(imx::Rect area, imx::Vec2 point);
// Where a step lands: the note's start tick in the clip and the sample the
// insertion point moves on to.
struct Step {
    std::int64_t start_ticks = 0;
    std::int64_t locate = 0;
};
Step keyboard_step(const model::Session& session, model::ClipId clip, std::int64_t insertion);
void midi_keyboard(QuorvaneApp& app, imx::Ui& ui);
// Keeps the MIDI Keyboard window tall enough for its keys and the whole hint
// under them at whatever width it has.
void midi_keyboard_least_size(imx::Context& ctx);

// ---- Playback engine ----
void playback_engine(QuorvaneApp& app, imx::Ui& ui);
// Builds the new player before the old one goes; false when no factory is set.
bool reconnect_player(QuorvaneApp& app);

// ---- Keyboard shortcuts ----
struct ShortcutRow {
    std::string shortcut;
    std::string label;
    std::string path;
    friend bool operator==(const ShortcutRow&, const ShortcutRow&) = default;
};
// The registry's rows with a shortcut, then the shell's own.
std::vector<ShortcutRow> shortcut_rows(bool mac);
void shortcuts_window(QuorvaneApp& app, imx::Ui& ui);

// ---- I/O setup ----
// The main-output formats offered: 2 to 16 channels, in list order.
std::vector<model::ChannelFormat> main_format_choices();
void io_setup(QuorvaneApp& app, imx::Ui& ui);

// ---- Workspace browser ----
inline constexpr std::size_t kWorkspaceRows = 2000;
// The folder listed: "workspace_dir", else HOME when set and UTF-8, else ".".
std::string workspace_folder(const UiState& state);
// The listing the browser shows, kept per folder and read again on a change
// of folder or once it is older than half a second.
struct WorkspaceCache {
    std::string folder;
    std::chrono::steady_clock::time_point read_at;
    std::vector<FolderEntry> entries;
};
const std::vector<FolderEntry>& workspace_entries(QuorvaneApp& app, const std::string& folder);
// What a double-click on the entry does.
void workspace_open(QuorvaneApp& app, const std::string& folder, const FolderEntry& entry);
void workspace(QuorvaneApp& app, imx::Ui& ui);

}  // namespace quorvane::gui::tool_windows
