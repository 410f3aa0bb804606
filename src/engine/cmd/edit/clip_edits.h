#pragma once
// The clip commands of the Edit menu that split, join, trim, move, mute,
// render or open up material.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "edit.insert_silence" "edit.separate" "edit.separate_on_grid" "edit.separate_at_transients" "edit.heal"
//   "edit.trim_to_selection" "edit.trim_to_file_boundaries" "edit.trim_to_fill_selection" "edit.mute_clips"
//   "edit.copy_to_new_playlist" "edit.strip_silence" "edit.move_clips" "edit.consolidate"
// (end of rows)
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/cmd/registry.h"
#include "model/ids.h"
#include "time/time.h"

namespace quorvane::engine::cmd::edit {

// A refusal naming the first of the tracks whose part of `range` is longer
// than one mix-engine render holds (the render would be cut short), else none.
std::optional<EngineError> beyond_one_render(const Engine& engine, std::string_view id,
                                             const std::vector<model::TrackId>& tracks, time::Range range);

// The separate, heal, trim and other clip-edit handlers, attached to their rows by id.
std::span<const Binding> clip_edit_handlers();

}  // namespace quorvane::engine::cmd::edit
