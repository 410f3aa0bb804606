#pragma once
// MIDI event operations on notes: quantize, transpose, velocity, duration,
// duplicate notes, all notes off and single note events. The operation
// windows and the tempo-shape, analysis and performance commands are in
// event_more; tempo, meter and memory locations in markers.h.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "event.quantize" "event.transpose" "event.change_velocity" "event.change_duration"
//   "event.remove_duplicate_notes" "event.all_notes_off" "event.midi_note"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::event {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::event
