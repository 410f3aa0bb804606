#pragma once
// Bulk track rewrites: trim automation written and folded into volume, VCA
// masters folded into their members, object/bed routing, aux inputs turned into
// routing folders and MIDI clips extracted onto new tracks.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "track.object" "track.convert_aux_to_folder" "track.extract_midi" "track.trim_automation_write"
//   "track.coalesce_trim" "track.coalesce_vca"
// (end of rows)
#include <span>

#include "engine/cmd/registry.h"
#include "model/session.h"

namespace quorvane::engine::cmd::track_more {

// Folds an offset into the track's volume automation: at every point of the
// offset lane and of the volume lane (when it has points) the volume becomes
// volume + offset-lane value (or `offset` for an offset lane without points).
// With no point at all, the fader moves by `offset` instead.
void add_to_volume(model::Track& track, const model::AutomationLane& offset_lane, float offset);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::track_more
