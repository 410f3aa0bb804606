#pragma once
// The edit selection's extensions and the placement of selected clips:
// playing the timeline selection, duplicating and extending, extending the
// track selection through folder membership, marker ruler lanes, spacing
// clips evenly and snapping clips against their neighbours.
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::selection_more {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::selection_more
