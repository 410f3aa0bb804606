#pragma once
// The mixer strip: volume, pan and surround pan, mute, solo, record and
// input, phase, trim and automation mode, and new buses.
#include <span>
#include <string_view>
#include <vector>

#include "engine/cmd/registry.h"
#include "model/session.h"

namespace quorvane::engine::cmd::mix {

// The tracks a strip control of `track` reaches: the track, then the members of
// every active mix group it belongs to whose attributes name `control`
// ("volume", "mute", "solo", "record"), each once, in group and member order.
std::vector<model::TrackId> group_expansion(const model::Session& session, model::TrackId track,
                                            std::string_view control);

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::mix
