#pragma once
// Tracks: new, duplicate, delete and their properties and switches, groups,
// folders, VCAs, freeze, routing and timebase. Playlists, channel width and the
// mono split are in playlists.h, commit and bounce in renders.h.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "track.new" "track.group" "track.ungroup" "track.group_toggle" "track.duplicate" "track.make_inactive"
//   "track.move_to_new_folder" "track.delete" "track.rename" "track.comments" "track.color" "track.height"
//   "track.view" "track.hide" "track.pin" "track.move" "track.freeze" "track.bypass_inserts"
//   "track.mute_sends" "track.set_record_to_input_only" "track.scroll_to" "track.clear_clip_indicators"
//   "track.clear_trim_automation" "track.create_click" "track.folder_toggle" "track.vca" "track.input"
//   "track.output" "track.timebase" "track.elastic"
// (end of rows)
#include <cstddef>
#include <optional>
#include <span>

#include "engine/cmd/registry.h"
#include "json/value.h"
#include "model/session.h"

namespace quorvane::engine::cmd::track {

// A channel format by its label ("5.1", "stereo") or its session-file name
// ("Surround51"), white space trimmed and ASCII case ignored.
std::optional<model::ChannelFormat> channel_format_param(std::string_view text);

// The track with that id for writing (cloned where shared), or null.
model::Track* track_mut(model::Session& session, model::TrackId id);

// "track.input" and "track.output": the route named by the text under "input"
// or "output" on every target track; errors name "track.route".
CommandResult route(Engine& engine, const json::Value& params, bool is_input);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::track
