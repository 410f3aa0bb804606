#pragma once
// The edit selection's extensions and the placement of selected clips:
// playing the timeline selection, duplicating and extending, extending the
// track selection through folder membership, marker ruler lanes, spacing
// clips evenly and snapping clips against their neighbours.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "edit.play_timeline" "edit.duplicate_extend" "edit.extend_up_to_members" "edit.extend_down_to_members"
//   "edit.marker_lane_move_up" "edit.marker_lane_move_down" "edit.marker_lane_extend_up"
//   "edit.marker_lane_extend_down" "edit.space_clips" "edit.snap_next" "edit.snap_previous"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::edit_more {

// The module's handlers, attached to their rows by id.
std::span<const Binding> selection_handlers();

}  // namespace quorvane::engine::cmd::edit_more
