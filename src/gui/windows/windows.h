#pragma once
// The auxiliary tool windows: fifteen free-floating windows over both main
// windows, each shown while its open flag in the UI settings is set. The frame
// draws them in a fixed order; the bodies read the current session every frame
// and keep no state of their own.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gui/ui_settings.h"
#include "json/value.h"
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
}  // namespace quorvane::gui

namespace quorvane::gui::windows {

// One auxiliary window: its title (also its identity, under which the toolkit
// keeps its place and size), its open flag and its size on first use.
struct WindowRow {
    std::string_view title;
    bool UiState::*flag;
    float width;
    float height;
};

// The fifteen windows in drawing order.
extern const std::array<WindowRow, 15> kWindows;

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
// Draws the Clip Effects window while its flag is set.
void clip_effects(QuorvaneApp& app, imx::Context& ctx);

void color_palette(QuorvaneApp& app, imx::Ui& ui);
void configurations(QuorvaneApp& app, imx::Ui& ui);
// Restores the configuration at `index`: the list, the theme and the open
// configurations window stay as they are. Nothing happens for a stored value
// that does not read as settings; workspaces that do not validate leave a
// status message and change nothing.
void restore_configuration(QuorvaneApp& app, std::size_t index);

}  // namespace quorvane::gui::windows
