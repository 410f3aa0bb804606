#pragma once
// Files: the session commands (new, open, close, the saves, revert), media
// import, the video import, the session summary and quit. The other exports
// and file imports are in import_export.h, the score in score.h.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "session.new" "session.open" "session.close" "session.save" "session.save_as" "session.save_copy"
//   "session.save_template" "session.revert" "file.import_audio" "file.import_midi" "file.import_video"
//   "file.export_selected_tracks_as_session" "file.get_info" "app.quit"
// (end of rows)
#include <span>

#include "engine/cmd/checks.h"
#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::file {

// "the session has not been saved" while the engine has no session path.
Reason has_path(const Engine& engine);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::file
