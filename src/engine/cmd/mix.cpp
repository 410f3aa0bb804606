// Registry rows of the mix module; every row is journalled and undoable.
#include "engine/cmd/mix.h"

#include "engine/cmd/rows.h"

namespace quorvane::engine::cmd::mix {

using namespace rows;

std::vector<CommandSpec> specs() {
    constexpr std::string_view toggle = "{tracks?, value?: bool}";
    const std::initializer_list<std::string_view> automation{"Edit", "Automation"};
    return {
        row(none, "mix.volume", "Set Volume", {}, "{tracks?, db: -144..12 | delta_db}", has_selection, JU),
        row(none, "mix.pan", "Set Pan", {}, "{tracks?, pan: -1..1, index?: 0|1}", has_selection, JU),
        row("Shift+M", "mix.mute", "Mute", {}, toggle, has_selection, JU),
        row("Shift+S", "mix.solo", "Solo", {}, "{tracks?, value?: bool, exclusive?: bool}", has_selection, JU),
        row(none, "mix.solo_safe", "Solo Safe", {}, toggle, has_selection, JU),
        row(none, "mix.clear_solos", "Clear All Solos", {}, "{}", always, JU),
        row(none, "mix.clear_mutes", "Clear All Mutes", {}, "{}", always, JU),
        row("Shift+R", "mix.record_arm", "Record Enable", {}, toggle, has_selection, JU),
        row("Shift+I", "mix.input_monitor", "Input Monitoring", {}, toggle, has_selection, JU),
        row(none, "mix.phase_invert", "Phase Invert", {}, toggle, has_selection, JU),
        row(none, "mix.trim", "Input Trim", {}, "{tracks?, db}", has_selection, JU),
        row(none, "mix.automation_mode", "Automation Mode", {},
            "{tracks?, mode: off|read|touch|latch|touch/latch|write|trim}", has_selection, JU),
        row(none, "mix.insert", "Insert Plugin", {}, "{track?, slot?: 0..9 | a..j, plugin: id, params?: {id: value}}",
            has_selection, JU),
        row(none, "mix.insert_remove", "Remove Insert", {}, "{track?, slot}", has_selection, JU),
        row(none, "mix.insert_bypass", "Bypass Insert", {}, "{track?, slot, value?: bool}", has_selection, JU),
        row(none, "mix.insert_param", "Set Plugin Parameter", {}, "{track?, slot, param, value}", has_selection, JU),
        row(none, "mix.insert_params", "Set Plugin Parameters", {},
            "{track?, slot, params: {id: value}, preset?: name}", has_selection, JU),
        row(none, "mix.insert_move", "Move Insert", {}, "{track?, from, to}", has_selection, JU),
        row(none, "mix.send", "Assign Send", {},
            "{track?, slot?: 0..9|a..j, bus: name, level_db?: 0 (kept when re-targeting), pre_fader?: false}",
            has_selection, JU),
        row(none, "mix.send_remove", "Remove Send", {}, "{track?, slot}", has_selection, JU),
        row(none, "mix.send_level", "Send Level", {}, "{track?, slot, db?, pan?, mute?, pre_fader?}", has_selection,
            JU),
        row(none, "mix.new_bus", "New Bus", {}, "{name, format?: stereo}", always, JU),
        row(none, "automation.set_point", "Add Automation Breakpoint", {},
            "{track?, param: volume|pan|mute|send_a_level|plugin:a:<id>, at, value}", has_selection, JU),
        row(none, "automation.write_range", "Write Automation", {}, "{track?, param, start?, end?, value}",
            has_selection, JU),
        row(none, "automation.clear", "Clear Automation", {}, "{track?, param?, start?, end?}", has_selection, JU),
        row("Cmd+Alt+T", "automation.thin", "Thin", automation, "{tracks?, tolerance?: 0.1}", has_selection, JU),
        row(none, "automation.thin_all", "Thin All", automation, "{tolerance?: 0.1}", has_tracks, JU),
        row("Cmd+/", "automation.write_to_current", "Write to Current", automation, "{tracks?}", has_range, JU),
        row("Cmd+Alt+/", "automation.write_to_all", "Write to All Enabled", automation, "{tracks?}", has_range, JU),
        row(none, "automation.volume_to_clip_gain", "Convert Volume Automation to Clip Gain", automation,
            "{tracks?}", has_range, JU),
        row(none, "automation.clip_gain_to_volume", "Convert Clip Gain to Volume Automation", automation,
            "{tracks?}", has_range, JU),
        row("Cmd+Alt+H", "automation.copy_to_send", "Copy to Send...", automation, "{tracks?, send: slot}",
            has_selection, JU),
    };
}

}  // namespace quorvane::engine::cmd::mix
