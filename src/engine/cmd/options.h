#pragma once
// Options: the Options menu switches, record mode, scrolling, solo mode,
// keyboard focus and the pre- and post-roll amounts, each a typed field of the
// edit state; and the session setup ("setup.session"), the preferences listing
// and the edit-state reset.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "options.loop_record" "options.quickpunch" "options.pre_post_roll" "options.loop_playback"
//   "options.link_timeline_edit" "options.link_track_edit" "options.insertion_follows_playback"
//   "options.tab_to_transient" "options.mirrored_midi" "options.automation_follows_edit"
//   "options.markers_follow_edit" "options.layered_editing" "options.click" "options.countoff"
//   "options.midi_merge" "options.pre_fader_metering" "options.delay_compensation"
//   "options.destructive_record" "options.trackpunch" "options.scrolling" "options.solo_mode"
//   "options.keyboard_focus" "options.pre_roll" "options.post_roll" "setup.session" "setup.preferences"
//   "setup.reset_edit_state"
// (end of rows)
#include <span>
#include <string_view>

#include "engine/cmd/registry.h"

namespace quorvane::model {
struct EditState;
}

namespace quorvane::engine::cmd::options {

// A switch row and the edit-state field it writes.
struct SwitchRow {
    std::string_view id;
    bool model::EditState::*field;
};

// The seventeen switch rows, in registry order.
std::span<const SwitchRow> switch_rows();

// The two record-mode rows: "value" true sets `mode`, false "normal", and
// otherwise it toggles between `mode` and "normal". Answers {"record_mode"}.
CommandResult record_mode(Engine& engine, const json::Value& params, std::string_view mode);

// "setup.session": frame rate, bit depth, timecode start and name; one undo step.
CommandResult session_setup(Engine& engine, std::string_view id, const json::Value& params);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::options
