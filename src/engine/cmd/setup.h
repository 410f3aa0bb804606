#pragma once
// Setup: hardware, playback engine, disk allocation, I/O, timecode positions
// and offsets, click, MIDI devices and filters, transcription, keyboard
// shortcuts and session data import. The session setup, preferences and
// edit-state reset rows live with the options.
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::setup {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::setup
