#pragma once
// A track's playlists as a whole: new, duplicate, select, delete unused and
// promote; channel width and splitting into mono. The target and recently
// shown playlists are in track_more, copying and moving the edit selection to
// other playlists in edit_more.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "track.split_into_mono" "track.change_width" "track.playlist_new" "track.playlist_duplicate"
//   "track.playlist_select" "track.playlist_delete_unused" "track.playlist_promote"
// (end of rows)
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/cmd/registry.h"
#include "model/session.h"

namespace quorvane::engine::cmd::track {

// The name a new playlist of the track gets: the track's name, a full stop and
// the number of playlists the track will have, at least two digits ("Gtr.02").
std::string new_playlist_name(const model::Track& track);

// A JSON integer of at least 0; floats, texts and negative numbers are none.
std::optional<std::uint64_t> index_param(const json::Value& params, std::string_view key);

// The clip with a fresh id of the session.
model::Clip with_new_id(model::Session& s, model::Clip clip);

// The playlist, width and mono-split handlers, attached to their rows by id.
std::span<const Binding> playlist_handlers();

}  // namespace quorvane::engine::cmd::track
