#pragma once
// A track's playlists as a whole: new, duplicate, select, delete unused and
// promote; the target and recently shown playlists; copying and moving the
// edit selection to other playlists; channel width, splitting into mono, and
// writing MIDI real-time properties into the notes.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "edit.copy_to_target_playlist" "edit.copy_to_duplicate_playlist" "edit.move_to_target_playlist"
//   "edit.move_to_new_playlist" "edit.move_to_duplicate_playlist" "track.split_into_mono"
//   "track.change_width" "track.playlist_new" "track.playlist_duplicate" "track.playlist_select"
//   "track.playlist_delete_unused" "track.playlist_promote" "track.write_midi_rtp"
//   "track.designate_target_playlist" "track.show_target_playlist" "track.toggle_recent_playlist"
// (end of rows)
#include <span>
#include <string>

#include "engine/cmd/registry.h"
#include "model/track.h"

namespace quorvane::engine::cmd::playlists {

// The name a new playlist of the track gets: the track's name, a full stop and
// the number of playlists the track will have, at least two digits ("Gtr.02").
std::string new_playlist_name(const model::Track& track);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::playlists
