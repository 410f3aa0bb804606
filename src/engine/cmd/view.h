#pragma once
// Zoom, scroll and waveform zoom (view-only), rulers, counters, grid and nudge
// values, and the View menu switches of the Edit window, clips, waveforms,
// automation, expanded sends and the transport.
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::view {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::view
