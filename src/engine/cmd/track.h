#pragma once
// Tracks: new, duplicate, delete and their properties, groups, folders, VCAs,
// presets, freeze, commit and bounce, and playlists.
#include <cstddef>
#include <optional>
#include <span>

#include "engine/cmd/registry.h"
#include "model/session.h"

namespace quorvane::engine::cmd::track {

// The track's stored target playlist index, when it names one of its playlists.
std::optional<std::size_t> target_playlist(const model::Session& session, model::TrackId track);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::track
