#pragma once
// The File menu's stem bounce, MIDI, session report and clip exports, the
// score setup and clip-group files out and in.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "file.bounce_stems" "file.export_midi" "file.export_session_text" "file.export_clips" "file.score_setup"
//   "file.export_clip_groups" "file.import_clip_groups"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::file {

// The import and export handlers, attached to their rows by id.
std::span<const Binding> import_export_handlers();

}  // namespace quorvane::engine::cmd::file
