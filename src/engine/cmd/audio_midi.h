#pragma once
// "edit.copy_audio_as_midi": the audio of a range on one audio track, pitch
// tracked into a MIDI clip on the clipboard. The session is never changed.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "edit.copy_audio_as_midi"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::audio_midi {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::audio_midi
