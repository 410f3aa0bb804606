#pragma once
// The View menu: Edit window columns, further rulers, marker, clip, waveform,
// automation, expanded-send, track and transport displays. Their state is
// flags of the session settings store, so it is saved with the session; the
// rows are data (one table of id, flag and group) driving shared handlers.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "view.edit_comments" "view.edit_mic_preamps" "view.edit_instruments" "view.edit_inserts_ae"
//   "view.edit_inserts_fj" "view.edit_sends_ae" "view.edit_sends_fj" "view.edit_io" "view.edit_object"
//   "view.edit_realtime_properties" "view.edit_track_color" "view.edit_marker_controls"
//   "view.edit_pinned_tracks" "view.edit_all" "view.edit_minimal" "view.ruler_timecode2"
//   "view.ruler_markers2" "view.ruler_markers3" "view.ruler_markers4" "view.ruler_markers5"
//   "view.ruler_all_markers" "view.ruler_all" "view.ruler_minimal" "view.ruler_tempo_editor"
//   "view.ruler_key_staff" "view.marker_track_lane" "view.marker_ruler_lines" "view.marker_folder_lines"
//   "view.marker_ruler_lane_color" "view.marker_track_lane_color" "view.midi_input_display"
//   "view.midi_editor_clip_effects" "view.clip_sync_point" "view.clip_processing_state" "view.clip_name"
//   "view.clip_channel_name" "view.clip_scene_take" "view.clip_rating" "view.clip_overlap_shadows"
//   "view.clip_transparency" "view.clip_overwrite_indicator" "view.clip_copy_move_indicators"
//   "view.clip_gain_line" "view.clip_gain_info" "view.clip_effects_status" "view.clip_ara_note_overlay"
//   "view.clip_time_current" "view.clip_time_original" "view.clip_time_user" "view.clip_time_none"
//   "view.clip_all_channels" "view.waveform_peak" "view.waveform_power" "view.waveform_rectified"
//   "view.waveform_outlines" "view.waveform_overlapped_crossfades" "view.automation_trim_playlist"
//   "view.automation_composite_playlist" "view.expanded_sends_all" "view.expanded_sends_none"
//   "view.expanded_send_a" "view.expanded_send_b" "view.expanded_send_c" "view.expanded_send_d"
//   "view.expanded_send_e" "view.expanded_send_f" "view.expanded_send_g" "view.expanded_send_h"
//   "view.expanded_send_i" "view.expanded_send_j" "view.track_number" "view.track_transcription_lane"
//   "view.dropped_video_frame_indicator" "view.transport_counters" "view.transport_midi_controls"
//   "view.transport_synchronization" "view.transport_ableton_link" "view.transport_output_meters"
//   "view.transport_expanded" "view.flags"
// (end of rows)
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::view_more {

enum class FlagKind : std::uint8_t {
    Switch,     // toggles `flag`, or sets it to params "value"
    Exclusive,  // turns `flag` on and the rest of `group` off
    List,       // turns every flag of `group` on (`on`) or off
};

struct FlagRow {
    std::string_view id;
    std::string_view flag;  // empty for list rows
    FlagKind kind = FlagKind::Switch;
    std::span<const std::string_view> group = {};
    bool on = false;  // list rows only
};

// The switch, exclusive and list rows, in registry order.
std::span<const FlagRow> flag_rows();

// Position of a ruler in the order the ruler rows keep (all fifteen names);
// other names come after all of them.
int sort_rulers(std::string_view name);
// Removes `name` from the list and, when visible, adds it back in order.
void set_ruler(std::vector<std::string>& rulers, std::string_view name, bool visible);
// A single-ruler row: shows, hides or toggles `name`. Answers {"ruler", "visible"}.
CommandResult toggle_ruler(Engine& engine, const json::Value& params, std::string_view name);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::view_more
