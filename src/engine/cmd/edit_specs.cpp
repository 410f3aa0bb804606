// Registry rows of the edit block.
#include "engine/cmd/edit.h"

#include <nlohmann/json.hpp>

#include "engine/cmd/edit_more.h"
#include "engine/cmd/rows.h"

namespace quorvane::engine::cmd::edit {

using namespace rows;

// Builds the table of edit commands that the registry offers. A row joins a command id to its
// shortcut, title, menu path, parameter text and the condition under which it is available, such
// as has_range or has_clipboard; many rows also name the function that runs it. Rows that end
// without a function rely on a handler being attached by id, as the bindings of the edit_more
// modules are. The id tells rows apart, since titles repeat: "Clip Gain" stands under both Cut
// Special and Clear Special, and both rows run reset_clip_gain.
std::vector<CommandSpec> specs() {
    // The parameter text shared by the rows that take optional tracks with an optional start and
    // end; a question mark marks what may be left out. It only describes the parameters, so a
    // change here alters the text of each row using it but not what its handler reads. The text
    // does not settle the condition: cut and copy pair it with has_range, while heal and
    // fades_delete pair it with has_selection. Rows with further parameters spell out their own
    // text, as fades_create does to put the shape before the same three.
    constexpr std::string_view range = "{tracks?, start?, end?}";
    return {
        row("Cmd+Z", "edit.undo", "Undo", {"Edit"}, "{}", can_undo, J, undo),
        row("Cmd+Shift+Z", "edit.redo", "Redo", {"Edit"}, "{}", can_redo, J, redo),
        row("Cmd+Alt+Z", "edit.restore_last_selection", "Restore Last Selection", {"Edit"}, "{}", always, JU,
            restore_selection),
        row("Cmd+X", "edit.cut", "Cut", {"Edit"}, range, has_range, JU, cut),
        row("Cmd+C", "edit.copy", "Copy", {"Edit"}, range, has_range, J, copy),
        row("Cmd+V", "edit.paste", "Paste", {"Edit"}, "{tracks?, at?}", has_clipboard, JU, paste),
        row("Cmd+B", "edit.clear", "Clear", {"Edit"}, range, has_range, JU, clear),
        row("Cmd+Ctrl+X", "edit.cut_clip_gain", "Clip Gain", {"Edit", "Cut Special"}, "{}", has_range, JU,
            reset_clip_gain),
        row("Cmd+Ctrl+B", "edit.clear_clip_gain", "Clip Gain", {"Edit", "Clear Special"}, "{}", has_range, JU,
            reset_clip_gain),
        row(none, "edit.cut_all_automation", "All Automation", {"Edit", "Cut Special"}, range, has_range, JU,
            edit_more::cut_all_automation),
        row(none, "edit.clear_all_automation", "All Automation", {"Edit", "Clear Special"}, "{}", has_range, JU,
            clear_all_automation),
        row(none, "edit.clear_pan_automation", "Pan Automation", {"Edit", "Clear Special"}, "{}", has_range, JU,
            clear_pan_automation),
        row(none, "edit.clear_plugin_automation", "Plugin Automation", {"Edit", "Clear Special"}, "{}", has_range,
            JU, clear_plugin_automation),
        row("Cmd+Alt+V", "edit.paste_repeat_to_fill", "Repeat to Fill Selection", {"Edit", "Paste Special"}, "{}",
            has_clipboard, JU, repeat_to_fill),
        row("Cmd+A", "edit.select_all", "Select All", {"Edit"}, "{}", always, J, select_all),
        row(none, "edit.select", "Set Edit Selection", {},
            "{tracks?: [id|name], start?, end?, clips?: [id], sources?: [id] (Clip List files), exact?: bool "
            "(ignore edit groups)}",
            always, J, select),
        row(none, "edit.select_none", "Deselect All", {}, "{}", always, J, select_none),
        row("Alt+Shift+5", "edit.selection_to_timeline", "Change Timeline to Match Edit", {"Edit", "Selection"},
            "{}", always, J, selection_to_timeline),
        row("Alt+Shift+6", "edit.timeline_to_selection", "Change Edit to Match Timeline", {"Edit", "Selection"},
            "{}", always, J, timeline_to_selection),
        row("Cmd+Alt+L", "edit.move_selection_left", "Move Edit Left", {"Edit", "Selection"}, "{}", always, J,
            move_selection_left),
        row("Cmd+Alt+'", "edit.move_selection_right", "Move Edit Right", {"Edit", "Selection"}, "{}", always, J,
            move_selection_right),
        row(none, "edit.halve_selection", "Halve Edit", {"Edit", "Selection"}, "{}", always, J, halve_selection),
        row(none, "edit.double_selection", "Double Edit", {"Edit", "Selection"}, "{}", always, J,
            double_selection),
        row(none, "edit.extend_selection_up", "Extend Edit Up", {"Edit", "Selection"}, "{}", has_tracks, J,
            extend_selection_up),
        row(none, "edit.extend_selection_down", "Extend Edit Down", {"Edit", "Selection"}, "{}", has_tracks, J,
            extend_selection_down),
        row(none, "edit.remove_selection_top", "Remove Edit from Top", {"Edit", "Selection"}, "{}", has_tracks, J,
            remove_selection_top),
        row(none, "edit.remove_selection_bottom", "Remove Edit from Bottom", {"Edit", "Selection"}, "{}",
            has_tracks, J, remove_selection_bottom),
        row("Cmd+D", "edit.duplicate", "Duplicate", {"Edit"}, range, has_range, JU, duplicate),
        row("Alt+R", "edit.repeat", "Repeat...", {"Edit"}, "{count: n}", has_range, JU, repeat),
        row("Alt+H", "edit.shift", "Shift...", {"Edit"}, "{by: samples|{seconds}, later?: bool}", has_range, JU, shift),
        row("Cmd+Shift+E", "edit.insert_silence", "Insert Silence", {"Edit"}, range, has_range, JU),
        row("Cmd+E", "edit.separate", "At Selection", {"Edit", "Separate"}, "{tracks?, at?|start/end}",
            has_selection, JU),
        row(none, "edit.separate_on_grid", "On Grid", {"Edit", "Separate"}, range, has_range, JU),
        row(none, "edit.separate_at_transients", "At Transients", {"Edit", "Separate"}, "{sensitivity?: 0..1}",
            has_range, JU),
        row("Cmd+H", "edit.heal", "Heal Separation", {"Edit"}, range, has_selection, JU),
        row("Cmd+T", "edit.trim_to_selection", "To Selection", {"Edit", "Trim"}, range, has_range, JU),
        row("Alt+Shift+7", "edit.trim_start_to_insertion", "Start to Insertion", {"Edit", "Trim"},
            "{tracks?, at?}", has_selection, JU, trim_start_to_insertion),
        row("Alt+Shift+8", "edit.trim_end_to_insertion", "End to Insertion", {"Edit", "Trim"}, "{tracks?, at?}",
            has_selection, JU, trim_end_to_insertion),
        row(none, "edit.trim_to_file_boundaries", "To File Boundaries", {"Edit", "Trim"}, "{clips?}",
            has_selection, JU),
        row(none, "edit.trim_to_fill_selection", "To Fill Selection", {"Edit", "Trim"}, "{}", has_range, JU),
        row("Cmd+M", "edit.mute_clips", "Mute", {"Edit"}, "{clips?}", has_selection, JU),
        row(none, "edit.copy_to_new_playlist", "New Playlist", {"Edit", "Copy Selection to..."}, "{}", has_range,
            JU),
        row("Cmd+U", "edit.strip_silence", "Strip Silence", {"Edit"},
            "{threshold_db?: -48, min_length_ms?: 50, pad_before_ms?: 5, pad_after_ms?: 20}", has_range, JU),
        row("Cmd+F", "edit.fades_create", "Create...", {"Edit", "Fades"},
            "{shape?: linear|equal power|s-curve|exponential|logarithmic, tracks?, start?, end?}", has_range, JU,
            fades_create),
        row(none, "edit.fades_delete", "Delete", {"Edit", "Fades"}, range, has_selection, JU, fades_delete),
        row("Cmd+Ctrl+D", "edit.fade_to_start", "Fade to Start", {"Edit", "Fades"}, "{}", has_selection, JU,
            fade_to_start),
        row("Cmd+Ctrl+G", "edit.fade_to_end", "Fade to End", {"Edit", "Fades"}, "{}", has_selection, JU, fade_to_end),
        row("Plus/Minus", "edit.nudge", "Nudge", {}, "{direction: 1|-1, count?: n}", has_selection, JU, nudge),
        row("F1-F4", "edit.mode", "Edit Mode", {}, "{mode: shuffle|slip|spot|grid|relative_grid}", always, J,
            set_mode),
        row("F5-F10", "edit.tool", "Edit Tool", {}, "{tool: zoom|trim|selector|grabber|scrubber|pencil|smart}",
            always, J, set_tool),
        row(none, "edit.move_clips", "Move Clips", {},
            "{clips?: [id], by?: samples, to?: position (first clip start), track?: target}", has_selection, JU),
        row("Alt+Shift+3", "edit.consolidate", "Consolidate", {"Edit"}, range, has_range, JU),
    };
}

}  // namespace quorvane::engine::cmd::edit
