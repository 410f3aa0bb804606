#pragma once
// Clips: locks, layering, rating, grouping, name, colour, clip gain and sync
// points (repeating, retiming, re-rendering and placing audio are in warp.h;
// loops, groups and clip effects of the selection in clip_more); and the clip
// helpers several editing commands share.
// Rows bound here (registry order; scripts/gen_command_index.py keeps this list):
//   "clip.edit_lock" "clip.time_lock" "clip.send_to_back" "clip.bring_to_front" "clip.rating" "clip.group"
//   "clip.ungroup" "clip.ungroup_all" "clip.rename" "clip.gain" "clip.gain_nudge_up" "clip.gain_nudge_down"
//   "clip.gain_bypass" "clip.identify_sync_point" "clip.color" "clip.capture"
// (end of rows)
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "engine/cmd/registry.h"
#include "model/session.h"

namespace quorvane::engine::cmd::clip {

// Removes the clip with that id from the track's active playlist, then places
// the new clip (which may keep the id) over whatever lies under it.
void replace_clip(model::Session& session, model::TrackId track, model::ClipId old_id, model::Clip clip);
// Sets the clip-gain envelope: points outside the clip or not finite dropped,
// sorted, one per position, gains clamped to -144..36 dB; a flat envelope is
// folded into the clip gain.
void set_clip_env(model::Clip& clip, std::vector<model::GainPoint> points);
// The clip gain in dB at an offset from the clip's start.
float clip_db(const model::Clip& clip, std::int64_t offset);
// Renders the audio clip's material (its length / stretch samples from its
// offset) time-stretched to exactly `target_length` samples and adds it as
// the new source "<clip name>-TCE". None, and nothing changed, for a clip that
// is not audio or whose source has no audio loaded. Fails as bad parameters of
// `command` when the target is not 1 sample..one hour or the ratio is outside
// 0.1..10. Changes no clip and no playlist.
std::expected<std::optional<model::SourceId>, EngineError> render_stretched(model::Session& session,
                                                                            std::string_view command,
                                                                            const model::Clip& clip,
                                                                            std::int64_t target_length);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::clip
