#pragma once
// The studio setup kept in the session: buses and output paths, audio
// interface and engine settings, record folders, peripherals, click and
// count-off, timecode and feet+frames positions, sync offsets, the MIDI
// studio, the further Options switches, transcription and the shortcut list.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "options.destructive_punch" "options.transport_online" "options.dynamic_transport"
//   "options.marker_target_follows_selection" "options.midi_thru" "options.auto_spot_clips"
//   "options.keyboard_lock" "options.calibration_mode" "options.midi_live_mode"
//   "options.low_latency_monitoring" "setup.hardware" "setup.playback_engine" "setup.disk_allocation"
//   "setup.peripherals" "setup.io" "setup.current_timecode" "setup.current_feet_frames"
//   "setup.external_timecode_offset" "setup.video_sync_offset" "setup.click_countoff"
//   "setup.keyboard_shortcuts" "setup.midi_studio" "setup.midi_beat_clock" "setup.midi_input_filter"
//   "setup.midi_input_devices" "setup.transcription_settings"
// (end of rows)
#include <span>
#include <string>
#include <string_view>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::setup_more {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

// A MIDI device name as a settings key: trimmed, without control characters
// (U+0000..U+001F, U+007F..U+009F) and "=", at most 64 characters, trimmed again.
std::string device_key(std::string_view name);

}  // namespace quorvane::engine::cmd::setup_more
