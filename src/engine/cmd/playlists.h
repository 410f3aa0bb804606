#pragma once
// A track's playlists as a whole: new, duplicate, select, delete unused and
// promote; the target and recently shown playlists; copying and moving the
// edit selection to other playlists; channel width, splitting into mono, and
// writing MIDI real-time properties into the notes.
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
