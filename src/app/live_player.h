#pragma once
// The GUI's player seam over the playback library's player and its device.
#include <memory>

#include "engine/engine.h"
#include "gui/playback_port.h"
#include "playback/device.h"

namespace quorvane::app {

// Opens the default output of `device` (or the player's silent clock when it
// cannot be used) for a copy of `session`; never fails.
std::unique_ptr<gui::Player> open_player(engine::Snapshot session, std::unique_ptr<playback::DeviceLayer> device);

}  // namespace quorvane::app
