#pragma once
// The edit selection copied or moved to the target playlist or to a new or
// duplicated playlist of each track.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "edit.copy_to_target_playlist" "edit.copy_to_duplicate_playlist" "edit.move_to_target_playlist"
//   "edit.move_to_new_playlist" "edit.move_to_duplicate_playlist"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::edit_more {

// The selection-to-playlist handlers, attached to their rows by id.
std::span<const Binding> playlist_handlers();

}  // namespace quorvane::engine::cmd::edit_more
