// Registry rows of the view_more module: always available, no shortcut,
// journalled and not undoable, except "view.flags" which carries no flag.
#include "engine/cmd/view_more.h"

#include "engine/cmd/rows.h"

namespace quorvane::engine::cmd::view_more {

using namespace rows;

namespace {

constexpr std::string_view kSwitch = "{value?: bool} (toggles when omitted)";

CommandSpec switch_row(std::string_view id, std::string_view label, std::initializer_list<std::string_view> menu) {
    return row(none, id, label, menu, kSwitch, always, J);
}

CommandSpec plain_row(std::string_view id, std::string_view label, std::initializer_list<std::string_view> menu,
                      std::string_view params) {
    return row(none, id, label, menu, params, always, J);
}

}  // namespace

std::vector<CommandSpec> specs() {
    const std::initializer_list<std::string_view> edit{"View", "Edit Window Views"};
    const std::initializer_list<std::string_view> rulers{"View", "Rulers"};
    const std::initializer_list<std::string_view> markers{"View", "Marker Displays"};
    const std::initializer_list<std::string_view> clip{"View", "Clip"};
    const std::initializer_list<std::string_view> waveforms{"View", "Waveforms"};
    const std::initializer_list<std::string_view> automation{"View", "Automation"};
    const std::initializer_list<std::string_view> sends{"View", "Expanded Sends"};
    const std::initializer_list<std::string_view> transport{"View", "Transport"};
    constexpr std::string_view visible = "{visible?: bool}";
    return {
        switch_row("view.edit_comments", "Comments", edit),
        switch_row("view.edit_mic_preamps", "Mic Preamps", edit),
        switch_row("view.edit_instruments", "Instruments", edit),
        switch_row("view.edit_inserts_ae", "Inserts A-E", edit),
        switch_row("view.edit_inserts_fj", "Inserts F-J", edit),
        switch_row("view.edit_sends_ae", "Sends A-E", edit),
        switch_row("view.edit_sends_fj", "Sends F-J", edit),
        switch_row("view.edit_io", "I/O", edit),
        switch_row("view.edit_object", "Object", edit),
        switch_row("view.edit_realtime_properties", "Real-Time Properties", edit),
        switch_row("view.edit_track_color", "Track Color", edit),
        switch_row("view.edit_marker_controls", "Marker Controls", edit),
        switch_row("view.edit_pinned_tracks", "Pinned Tracks", edit),
        plain_row("view.edit_all", "All", edit, "{} — shows every Edit window column"),
        plain_row("view.edit_minimal", "Minimal", edit, "{} — hides every optional Edit window column"),
        plain_row("view.ruler_timecode2", "Timecode 2", rulers, visible),
        plain_row("view.ruler_markers2", "Markers 2", rulers, visible),
        plain_row("view.ruler_markers3", "Markers 3", rulers, visible),
        plain_row("view.ruler_markers4", "Markers 4", rulers, visible),
        plain_row("view.ruler_markers5", "Markers 5", rulers, visible),
        plain_row("view.ruler_all_markers", "All Marker Rulers", rulers,
                  "{visible?: bool} — shows (or hides) all five marker rulers"),
        plain_row("view.ruler_all", "All", rulers, "{} — shows every ruler"),
        plain_row("view.ruler_minimal", "Minimal", rulers, "{} — only the main time ruler and markers"),
        switch_row("view.ruler_tempo_editor", "Tempo Editor", {"View", "Rulers", "Tempo"}),
        switch_row("view.ruler_key_staff", "Key Signature Staff", {"View", "Rulers", "Key Signature"}),
        switch_row("view.marker_track_lane", "Track Lane", markers),
        switch_row("view.marker_ruler_lines", "Ruler Lines", markers),
        switch_row("view.marker_folder_lines", "Folder Lines", markers),
        switch_row("view.marker_ruler_lane_color", "Ruler Lane Color", markers),
        switch_row("view.marker_track_lane_color", "Track Lane Color", markers),
        switch_row("view.midi_input_display", "MIDI Input Display", {"View", "Other Displays"}),
        switch_row("view.midi_editor_clip_effects", "Clip Effects",
                   {"View", "Other Displays", "Lower Dock", "MIDI Editor"}),
        switch_row("view.clip_sync_point", "Sync Point", clip),
        switch_row("view.clip_processing_state", "Processing State", clip),
        switch_row("view.clip_name", "Name", clip),
        switch_row("view.clip_channel_name", "Channel Name", clip),
        switch_row("view.clip_scene_take", "Scene And Take", clip),
        switch_row("view.clip_rating", "Rating", clip),
        switch_row("view.clip_overlap_shadows", "Overlap Shadows", clip),
        switch_row("view.clip_transparency", "Transparency", clip),
        switch_row("view.clip_overwrite_indicator", "Overwrite Indicator", clip),
        switch_row("view.clip_copy_move_indicators", "Copy/Move Indicators", clip),
        switch_row("view.clip_gain_line", "Clip Gain Line", clip),
        switch_row("view.clip_gain_info", "Clip Gain Info", clip),
        switch_row("view.clip_effects_status", "Clip Effects Status", clip),
        switch_row("view.clip_ara_note_overlay", "ARA Note Overlay", clip),
        plain_row("view.clip_time_current", "Current Time", clip, "{}"),
        plain_row("view.clip_time_original", "Original Time Stamp", clip, "{}"),
        plain_row("view.clip_time_user", "User Time Stamp", clip, "{}"),
        plain_row("view.clip_time_none", "No Time", clip, "{}"),
        switch_row("view.clip_all_channels", "Display on All Channels", clip),
        plain_row("view.waveform_peak", "Peak", waveforms, "{}"),
        plain_row("view.waveform_power", "Power", waveforms, "{}"),
        switch_row("view.waveform_rectified", "Rectified", waveforms),
        switch_row("view.waveform_outlines", "Outlines", waveforms),
        switch_row("view.waveform_overlapped_crossfades", "Overlapped Crossfades", waveforms),
        switch_row("view.automation_trim_playlist", "Trim Playlist", automation),
        switch_row("view.automation_composite_playlist", "Composite Playlist", automation),
        plain_row("view.expanded_sends_all", "All", sends, "{} — expands every send in the sends view"),
        plain_row("view.expanded_sends_none", "None", sends, "{}"),
        switch_row("view.expanded_send_a", "Send A", sends),
        switch_row("view.expanded_send_b", "Send B", sends),
        switch_row("view.expanded_send_c", "Send C", sends),
        switch_row("view.expanded_send_d", "Send D", sends),
        switch_row("view.expanded_send_e", "Send E", sends),
        switch_row("view.expanded_send_f", "Send F", sends),
        switch_row("view.expanded_send_g", "Send G", sends),
        switch_row("view.expanded_send_h", "Send H", sends),
        switch_row("view.expanded_send_i", "Send I", sends),
        switch_row("view.expanded_send_j", "Send J", sends),
        switch_row("view.track_number", "Track Number", {"View"}),
        switch_row("view.track_transcription_lane", "Track Transcription Lane", {"View"}),
        switch_row("view.dropped_video_frame_indicator", "Dropped Video Frame Indicator", {"View"}),
        switch_row("view.transport_counters", "Counters", transport),
        switch_row("view.transport_midi_controls", "MIDI Controls", transport),
        switch_row("view.transport_synchronization", "Synchronization", transport),
        switch_row("view.transport_ableton_link", "Ableton Link", transport),
        switch_row("view.transport_output_meters", "Output Meters", transport),
        switch_row("view.transport_expanded", "Expanded", transport),
        row(none, "view.flags", "View Flags", {}, "{prefix?} — lists the view/option flags that are on", always, N),
    };
}

}  // namespace quorvane::engine::cmd::view_more
