#pragma once
// The event-operation windows: Vevu Zudavaroz, Tempo Operations, Time
// Operations, MIDI Operations and MIDI Real-Time Properties. Each is a small
// floating window over `OpsState` that turns a button press (or, for the
// real-time properties, any change) into an engine command.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// `Command` holds its parameters by value: the whole value type, not its declaration.
#include <nlohmann/json.hpp>

#include "gui/event_operations/ops_state.h"
#include "imx/color.h"
#include "json/value.h"

namespace quorvane::imx {
class Context;
class Ui;
}  // namespace quorvane::imx

namespace quorvane::gui {
class QuorvaneApp;
}

namespace quorvane::gui::event_operations {

// What `QuorvaneApp::run` answers.
using Result = std::expected<json::Value, std::string>;

// Draws the open windows in their fixed order; a closed window's body is not
// called. A window's close button clears its open flag in the same frame.
void show(QuorvaneApp& app, imx::Context& ctx);

// The bodies, each drawn inside its window.
void vevu_zudavaroz(QuorvaneApp& app, imx::Ui& ui);
void tempo_ops(QuorvaneApp& app, imx::Ui& ui);
void time_ops(QuorvaneApp& app, imx::Ui& ui);
void midi_ops(QuorvaneApp& app, imx::Ui& ui);
void rtp(QuorvaneApp& app, imx::Ui& ui);

// The field of each window that takes the keys when the window opens, is
// chosen again, or turns to another operation (its id inside the window);
// null when the operation shown has none.
const char* tempo_field(const OpsState& state);
const char* time_field(const OpsState& state);
const char* midi_field(const OpsState& state);

// One line under a button reporting a command's outcome.
void result_line(imx::Ui& ui, const Result& result);

// What `result_line` draws: a reply as compact JSON cut to 160 bytes, an error
// text whole, each in its colour of the current theme.
struct ResultText {
    std::string text;
    imx::Color32 color;
};
ResultText result_text(const Result& result);

// `text` whole when it has at most `max_bytes` bytes; else its first bytes up
// to the last character boundary at or below `max_bytes`, followed by "…".
std::string shortened(std::string_view text, std::size_t max_bytes);

// The commands the windows send, built from the state alone (and, for the
// time operations, the start of the edit selection).
struct Command {
    std::string id;
    json::Value params;
};
// "Analyze" sends both switches off; "Apply" sends the checkboxes.
Command beat_command(const OpsState& state, bool apply);
Command identify_beat_command(const OpsState& state);
Command tempo_command(const OpsState& state);
Command time_command(const OpsState& state, std::int64_t selection_start);
Command midi_command(const OpsState& state);
// The four real-time properties, sent together.
json::Value rtp_params(const OpsState& state);

}  // namespace quorvane::gui::event_operations
