#pragma once
// The GUI's player, recorder and take seams over the playback library's player
// and recorder, their device layer, and the engine's take planner.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "gui/shell/playback_port.h"
#include "playback/device.h"
#include "playback/record.h"

namespace quorvane::gui {

// The shell hands this on from the recorder to the player without looking in.
class InputRing {
public:
    explicit InputRing(std::shared_ptr<playback::InputRing> ring) : ring(std::move(ring)) {}
    std::shared_ptr<playback::InputRing> ring;
};

}  // namespace quorvane::gui

namespace quorvane::app {

// Opens the default output of `device` (or the player's silent clock when it
// cannot be used) for a copy of `session`; never fails.
std::unique_ptr<gui::Player> open_player(engine::Snapshot session, std::unique_ptr<playback::DeviceLayer> device);

// Opens and starts the default input of `device`; the recorder keeps the
// device. "no audio input device" and the device layer's texts on failure.
std::expected<std::unique_ptr<gui::Recorder>, std::string> open_recorder(
    std::unique_ptr<playback::DeviceLayer> device);

// Take files planned and added to the session by the engine.
std::shared_ptr<gui::TakeIo> engine_take_io();

// Lower limits for the takes of every pass planned from now on, so tests of
// long passes and of a full session run in seconds: a take file of at most
// `file_samples` samples over its channels, a pass of at most `pass_frames`
// frames of the input (0: the session's own limit). Called only by the test
// build of the program before it starts; nothing the shipping program reads
// (no setting, no variable) reaches it.
struct TakeLimitsForTests {
    std::uint64_t file_samples = 0;
    std::uint64_t pass_frames = 0;
};
void lower_take_limits_for_tests(TakeLimitsForTests limits);

}  // namespace quorvane::app
