#pragma once
// Merge keys shared by the automation pass and the volume faders.
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "model/ids.h"

namespace quorvane::gui {

// The undo merge key of the automation write-back pass.
inline constexpr std::string_view kAutomationPassKey = "automation_pass";

// The merge key of a volume fader's drag: while the transport plays and the
// track's automation mode writes, the pass's own key, so the fader's moves and
// the points written from them undo as one step; "fader:{}" otherwise.
std::string fader_merge_key(const engine::Engine& engine, model::TrackId track);

}  // namespace quorvane::gui
