#pragma once
// The clip commands of the Edit menu that split, join, trim, move, mute,
// render or open up material; the mix bounce; committing tracks and preparing
// tracks for destructive punch-in.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "file.bounce_mix" "edit.insert_silence" "edit.separate" "edit.separate_on_grid"
//   "edit.separate_at_transients" "edit.heal" "edit.trim_to_selection" "edit.trim_to_file_boundaries"
//   "edit.trim_to_fill_selection" "edit.mute_clips" "edit.copy_to_new_playlist" "edit.strip_silence"
//   "edit.move_clips" "edit.consolidate" "track.commit" "track.bounce" "options.prepare_dpe_tracks"
// (end of rows)
#include <span>
#include <string_view>

#include "engine/cmd/checks.h"
#include "engine/cmd/params.h"
#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::renders {

// "fold_down": "stereo" (any case) folds down; absent, not a text, "none" or
// "" do not; anything else is refused for the command `id`.
Read<bool> fold_down_param(const json::Value& params, std::string_view id);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::renders
