#pragma once
// MIDI: note-level editing of MIDI clips and new MIDI clips.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "midi.notes" "midi.new_clip" "midi.note_add" "midi.note_edit" "midi.note_delete" "midi.notes_move"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::midi {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::midi
