// The bodies of the five operation windows. They edit `OpsState` in place and
// run their commands through the application (the real-time properties as
// one merged gesture), in the frame of the click or change.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <imgui.h>
#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "gui/shell/app.h"
#include "gui/event_operations/draw.h"
#include "gui/event_operations/event_operations.h"
#include "imx/context.h"
#include "imx/ui.h"
#include "imx/values.h"
#include "json/writer.h"
#include "model/session.h"

namespace quorvane::gui::event_operations {

namespace {

// Each body redraws its widgets every frame straight onto the shared state in `app.ops`, so a
// button press builds its command from the values as they stand at that moment. The tempo, time
// and MIDI bodies let the user pick an operation, hand the keyboard to that operation's field,
// draw its controls, then run the command and pass the outcome to `result_line`. The beat body
// keeps its outcome in the state instead, and the real-time properties send on every slider change
// without an Apply button.
constexpr std::size_t kMessageBytes = 300;

// These labels are also the stored operation values: `tempo_command` compares against the same
// text and sends anything it doesn't match as linear, so a label renamed only here would change
// the command.
constexpr std::array<std::string_view, 6> kCurves{"constant", "linear", "parabolic", "s-curve", "scale", "stretch"};
// Compared as text in `time_field`, `time_ops` and `time_command`; the last one treats any
// unmatched text as "move song start".
constexpr std::array<std::string_view, 4> kTimeOps{"insert", "cut", "change meter", "move song start"};
constexpr std::array<std::string_view, 4> kDenominators{"2", "4", "8", "16"};
// Parallel to `kDenominators` by index, so both need the same length and order: choosing "8" gives
// index 2, which stores 8.
constexpr std::array<std::uint32_t, 4> kDenominatorValues{2, 4, 8, 16};
constexpr std::array<std::string_view, 5> kMidiOps{"quantize", "transpose", "change velocity", "flatten performance",
                                                     "restore performance"};
constexpr std::array<std::string_view, 6> kGrids{"1/4", "1/8", "1/8t", "1/16", "1/16t", "1/32"};

// The width stays 0 except for fields that share a row with other widgets, such as the bar count
// and the meter numerator.
imx::DragLook look(std::string_view prefix, std::string_view suffix, int decimals, float speed, float width = 0.0f) {
    imx::DragLook l;
    l.prefix = prefix;
    l.suffix = suffix;
    l.decimals = decimals;
    l.speed = speed;
    l.width = width;
    return l;
}

bool apply_button(imx::Ui& ui) { return imx::push_button(ui, "Apply", imx::strong_text(ui)); }

// The field changes only in a frame where an item is chosen; text that matches no item is
// otherwise left as it is.
void pick(imx::Ui& ui, std::string_view label, std::string& field, std::span<const std::string_view> items) {
    if (const auto i = imx::combo(ui, label, field, items)) field = std::string(items[*i]);
}

// The window's value field for `op` (none: null) takes the keys before it is
// drawn in the frame the window opens or turns to another operation, as a
// menu item such as "Insert Time..." does: what is typed straight after the
// item is then not lost, nor run as shortcuts.
void keys_on_open(imx::Ui& ui, std::string_view window, const std::string& op, const char* field) {
    // A reference into the context's temporary store, keyed per window, so the assignment below is
    // what the next frame compares with.
    std::string& shown = ui.ctx().temp().get_or_default<std::string>(imx::Id::of("ops-shown-op").with(window));
    // Compared before `shown` is overwritten. The appearing test is needed as well: a window
    // reopened on the same operation finds `shown` already equal to `op`.
    const bool opening = ImGui::IsWindowAppearing() || shown != op;
    shown = op;
    if (opening && field != nullptr) imx::take_keys(field);
}

Result run(QuorvaneApp& app, Command command) { return app.run(command.id, std::move(command.params)); }

void store_message(OpsState& s, const Result& r) {
    s.bd_message = r ? json::to_text(*r, json::Style::Compact) : r.error();
}

}  // namespace

// The start field is drawn for every curve, so the state is not consulted; the parameter keeps the
// signature the window table expects.
const char* tempo_field(const OpsState&) { return "##tempo_start"; }

// The ids must match those drawn in `time_ops`; cutting and moving the song start have no value
// field.
const char* time_field(const OpsState& s) {
    return s.time_op == "insert" ? "##insert_seconds" : s.time_op == "change meter" ? "##meter_numerator" : nullptr;
}

const char* midi_field(const OpsState& s) {
    return s.midi_op == "transpose" ? "Semitones" : s.midi_op == "change velocity" ? "Add" : nullptr;
}

void vevu_zudavaroz(QuorvaneApp& app, imx::Ui& ui) {
    OpsState& s = app.ops;
    draw::wrapped_label(ui, "Analyses the edit selection on the selected tracks.");
    imx::slider(ui, "Sensitivity", s.bd_sensitivity, 0.0f, 1.0f);
    imx::checkbox(ui, "Separate clips at detected beats", s.bd_separate);
    imx::checkbox(ui, "Set the session tempo from the beats", s.bd_set_tempo);

    // The buttons only record a command; it runs once after the whole row is drawn, and before the
    // message line, so the new outcome shows in the same frame.
    std::optional<Command> command;
    if (imx::push_button(ui, "Analyze")) command = beat_command(s, false);
    ImGui::SameLine();
    if (apply_button(ui)) command = beat_command(s, true);
    ImGui::Separator();

    ImGui::AlignTextToFramePadding();
    ui.label("Identify Beat: selection is");
    ImGui::SameLine();
    imx::drag_value(ui, "##bd_bars", s.bd_bars, 1, 64, look("", "", 0, 0.1f, 48.0f));
    ImGui::SameLine();
    ui.label("bar(s)");
    ImGui::SameLine();
    if (imx::push_button(ui, "Set Tempo")) command = identify_beat_command(s);

    if (command) store_message(s, run(app, std::move(*command)));
    // The state keeps the full text and only the drawing is cut: a 450-byte reply shows at most
    // its first 300 bytes and an ellipsis.
    if (!s.bd_message.empty()) draw::small_label(ui, shortened(s.bd_message, kMessageBytes));
}

void tempo_ops(QuorvaneApp& app, imx::Ui& ui) {
    OpsState& s = app.ops;
    pick(ui, "Curve", s.tempo_op, kCurves);
    // Must follow `pick`, which may just have changed the operation, and precede the fields, since
    // the keys are claimed before the field is drawn.
    keys_on_open(ui, "tempo", s.tempo_op, tempo_field(s));
    // 999 is one below the engine's own limit.
    imx::drag_value(ui, "##tempo_start", s.tempo_start_bpm, 5.0, 999.0,
                    look("start bpm ", "", 1, 0.5f));
    imx::drag_value(ui, "##tempo_end", s.tempo_end_bpm, 5.0, 999.0,
                    look("end bpm ", "", 1, 0.5f));
    draw::small_label(ui,
                      "Applies across the edit selection (constant: at the insertion point; scale: factor = end / "
                      "start; stretch: factor = start / end).");
    // With start 100 and end 120, scale sends 120 / 100 = 1.2 and stretch sends 100 / 120, about
    // 0.83; constant sends the start value alone.
    if (apply_button(ui)) result_line(ui, run(app, tempo_command(s)));
}

void time_ops(QuorvaneApp& app, imx::Ui& ui) {
    OpsState& s = app.ops;
    pick(ui, "Operation", s.time_op, kTimeOps);
    keys_on_open(ui, "time", s.time_op, time_field(s));
    if (s.time_op == "insert") {
        imx::drag_value(ui, "##insert_seconds", s.insert_seconds, 0.0, 3600.0,
                        look("", " s", 2, 0.05f));
    } else if (s.time_op == "change meter") {
        imx::drag_value(ui, "##meter_numerator", s.meter_numerator, 1, 64, look("", "", 0, 0.1f, 48.0f));
        ImGui::SameLine();
        ui.label("/");
        ImGui::SameLine();
        // The combo works on text while the state holds a number, so the number is converted for
        // display and the choice is mapped back by index.
        const std::string shown = std::to_string(s.meter_denominator);
        if (const auto i = imx::combo(ui, "##meter_denominator", shown, kDenominators, 60.0f))
            s.meter_denominator = kDenominatorValues[*i];
    } else {
        draw::small_label(ui, "Uses the edit selection.");
    }
    if (apply_button(ui)) {
        // The insertion point when nothing is selected: the selection's start.
        const std::int64_t at = app.engine->session().edit.selection.start;
        // Insert sends `at` as its start, a meter change as its position and moving the song start
        // as its target; cut ignores it.
        result_line(ui, run(app, time_command(s, at)));
    }
}

void midi_ops(QuorvaneApp& app, imx::Ui& ui) {
    OpsState& s = app.ops;
    pick(ui, "Operation", s.midi_op, kMidiOps);
    keys_on_open(ui, "midi", s.midi_op, midi_field(s));
    // Flattening and restoring the performance match no branch, as their commands carry no
    // parameters.
    if (s.midi_op == "quantize") {
        pick(ui, "Grid", s.quantize_grid, kGrids);
        imx::slider(ui, "Strength %", s.quantize_strength, 0.0, 100.0);
        imx::slider(ui, "Swing %", s.quantize_swing, 0.0, 100.0);
    } else if (s.midi_op == "transpose") {
        imx::slider(ui, "Semitones", s.transpose_semitones, -48, 48);
    } else if (s.midi_op == "change velocity") {
        imx::slider(ui, "Add", s.velocity_add, -127, 127);
    }
    draw::small_label(ui, "Applies to the selected MIDI clips (or those under the selection).");
    if (apply_button(ui)) result_line(ui, run(app, midi_command(s)));
}

void rtp(QuorvaneApp& app, imx::Ui& ui) {
    OpsState& s = app.ops;
    draw::wrapped_label(ui, "Non-destructive, applied at playback to the selected MIDI tracks.");
    bool changed = imx::slider(ui, "Velocity", s.rtp_velocity, -127, 127);
    // `|=` rather than `||`: short-circuiting would skip drawing the remaining sliders in any
    // frame where an earlier one changed.
    changed |= imx::slider(ui, "Transpose", s.rtp_transpose, -48, 48);
    changed |= imx::slider(ui, "Duration %", s.rtp_duration, 1.0, 400.0);
    changed |= imx::slider(ui, "Delay (ticks)", s.rtp_delay, -960, 960);
    // One call per frame of a drag, merged into one gesture; a refusal (no
    // MIDI track selected) is left to the engine's own messages.
    if (changed) (void)app.commands->execute_merged(*app.engine, "event.midi_rtp", rtp_params(s), "rtp");

    // The parameters are empty because the slider values travel only in the merged call above.
    if (imx::push_button(ui, "Write to Notes")) (void)app.run("track.write_midi_rtp", json::Value::object());
    ImGui::SameLine();
    if (imx::push_button(ui, "Clear")) {
        json::Value p = json::Value::object();
        p["clear"] = true;
        (void)app.run("event.midi_rtp", std::move(p));
        // A fresh state supplies the defaults (0, 0, 100 and 0), and only these four fields are
        // copied so the other windows keep their values. Assigning them here doesn't set
        // `changed`, so no further property call follows from the reset.
        const OpsState defaults;
        s.rtp_velocity = defaults.rtp_velocity;
        s.rtp_transpose = defaults.rtp_transpose;
        s.rtp_duration = defaults.rtp_duration;
        s.rtp_delay = defaults.rtp_delay;
    }
}

}  // namespace quorvane::gui::event_operations
