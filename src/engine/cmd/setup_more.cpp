// Registry rows of the setup_more module; every row is always available.
#include "engine/cmd/setup_more.h"

#include "engine/cmd/rows.h"

namespace quorvane::engine::cmd::setup_more {

using namespace rows;

// Builds the command table for option switches, setup dialogs and the session data import, as a
// new vector on each call. A row joins an optional shortcut, the command id, the menu label and
// path, a text on the parameters, an availability check and the journal flags. Handlers are not
// named here: they are bound elsewhere by the same id string, as "options.prepare_dpe_tracks" is,
// so an id has to change in both places at once. The parameter texts only describe; the ranges in
// them are not enforced by this function. The order of the rows is the registry order.
std::vector<CommandSpec> specs() {
    // Shared by the ten plain switches, so a change of wording here reaches all of them. It views
    // a string literal and stays valid after the function returns.
    constexpr std::string_view toggle = "{value?: bool} (toggles when omitted)";
    // An initializer_list does not own its elements: the array behind it ends with this local, so
    // a spec that outlives the call needs its own copy of the path. The names themselves are
    // literals and need no copy.
    const std::initializer_list<std::string_view> options{"Options"};
    const std::initializer_list<std::string_view> setup{"Setup"};
    // Two elements make a nested path, a MIDI submenu inside Setup. Four rows use it; the
    // transcription row after them goes back to the plain Setup path.
    const std::initializer_list<std::string_view> midi{"Setup", "MIDI"};
    // The last argument sets how a command is recorded. JU is given to the four rows that prepare
    // tracks, edit the I/O setup, move the session start or import tracks; the keyboard shortcut
    // list alone has N, and the rest have J. Only the import row has a shortcut and spells out its
    // own menu path; the others pass `none`. Elements of a braced list are const, so the specs are
    // copied into the vector, not moved.
    return {
        row(none, "options.destructive_punch", "DestructivePunch", options, toggle, always, J),
        row(none, "options.transport_online", "Transport Online", options, toggle, always, J),
        row(none, "options.dynamic_transport", "Dynamic Transport", options, toggle, always, J),
        row(none, "options.marker_target_follows_selection", "Marker Target Follows First Selected Track", options,
            toggle, always, J),
        row(none, "options.midi_thru", "MIDI Thru", options, toggle, always, J),
        row(none, "options.auto_spot_clips", "Auto-Spot Clips", options, toggle, always, J),
        row(none, "options.keyboard_lock", "Edit/Tool Mode Keyboard Lock", options, toggle, always, J),
        row(none, "options.calibration_mode", "Calibration Mode", options, toggle, always, J),
        row(none, "options.midi_live_mode", "MIDI Live Mode", options, toggle, always, J),
        row(none, "options.low_latency_monitoring", "Low Latency Monitoring", options, toggle, always, J),
        row(none, "options.prepare_dpe_tracks", "Prepare DPE Tracks", options,
            "{tracks?} — consolidates each record-armed (or given) audio track into one continuous clip for "
            "destructive punch",
            always, JU),
        row(none, "setup.hardware", "Hardware...", setup,
            "{device?, buffer_size?: 16..8192} — audio interface settings (sample rate is the session's)", always, J),
        row(none, "setup.playback_engine", "Playback Engine...", setup,
            "{device?, buffer_size?: 16..8192, delay_compensation?: bool}", always, J),
        row(none, "setup.disk_allocation", "Disk Allocation...", setup,
            "{path?, track?} — the record folder for the session, or for one track", always, J),
        row(none, "setup.peripherals", "Peripherals...", setup,
            "{settings?: {name: number|bool|string}} — control surface / sync device settings", always, J),
        row(none, "setup.io", "I/O...", setup,
            "{action?: list|create_bus|rename_bus|delete_bus|create_output|rename_output|delete_output, name?, "
            "new_name?, format?: stereo, first_channel?: 0}",
            always, JU),
        row(none, "setup.current_timecode", "Current Timecode Position...", setup,
            "{timecode: 'HH:MM:SS:FF'} — sets the session start so the insertion point reads this timecode", always,
            JU),
        row(none, "setup.current_feet_frames", "Current Feet+Frames Position...", setup,
            "{feet_frames: 'F+FF'} — the feet+frames reading at the insertion point", always, J),
        row(none, "setup.external_timecode_offset", "External Timecode Offset...", setup,
            "{frames?: ±, samples?: ±} — offset applied to incoming timecode", always, J),
        row(none, "setup.video_sync_offset", "Video Sync Offset...", setup,
            "{frames?: ±, samples?: ±} — offset between audio and video playback", always, J),
        row(none, "setup.click_countoff", "Click/Countoff...", setup,
            "{volume_db?: -60..12, accent_note?: 0..127, normal_note?: 0..127, accent_velocity?, normal_velocity?, "
            "countoff?: bool, countoff_bars?: 1..16, only_during_record?: bool}",
            always, J),
        row(none, "setup.keyboard_shortcuts", "Keyboard Shortcuts...", setup, "{filter?} — every command shortcut",
            always, N),
        row(none, "setup.midi_studio", "MIDI Studio...", midi, "{devices?: [names]} — the MIDI devices in the studio",
            always, J),
        row(none, "setup.midi_beat_clock", "MIDI Beat Clock...", midi,
            "{enabled?: bool, offset?: samples, destination?: name}", always, J),
        row(none, "setup.midi_input_filter", "MIDI Input Filter...", midi,
            "{filter?: [notes|pitch_bend|mono_aftertouch|poly_aftertouch|program|cc|sysex|realtime], allow?: [...]} "
            "— filtered kinds are not recorded",
            always, J),
        row(none, "setup.midi_input_devices", "MIDI Input Devices...", midi, "{enable?: [names], disable?: [names]}",
            always, J),
        row(none, "setup.transcription_settings", "Transcription Settings...", setup,
            "{enabled?: bool, language?: 'en'}", always, J),
        row("Alt+Shift+I", "file.import_session_data", "Session Data...", {"File", "Import"},
            "{path, tracks?: [names]} — imports tracks (clips, playlists, mixer, automation, audio) from another "
            "session",
            always, JU),
    };
}

}  // namespace quorvane::engine::cmd::setup_more
