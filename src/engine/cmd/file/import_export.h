#pragma once
// The File menu's stem bounce, MIDI, session report and clip exports, the
// score setup and clip-group files out and in; the module also attaches the
// session-data import and the track preset rows.
#include <span>

#include "engine/cmd/registry.h"

namespace quorvane::engine::cmd::import_export {

// The module's handlers, attached to their rows by id.
std::span<const Binding> handlers();

}  // namespace quorvane::engine::cmd::import_export
