#pragma once
// The target and recently shown playlists of a track, and the MIDI real-time
// properties written into a track's notes.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "track.write_midi_rtp" "track.designate_target_playlist" "track.show_target_playlist"
//   "track.toggle_recent_playlist"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::track_more {

// The target-playlist and real-time property handlers, attached to their rows by id.
std::span<const Binding> playlist_handlers();

}  // namespace quorvane::engine::cmd::track_more
