#pragma once
// Which sound system the program opens, so the others are never probed (their
// libraries print to standard error when probed without a server or a card),
// and the sound libraries' own messages routed into the log.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "engine/engine.h"
#include "gui/shell/playback_port.h"
#include "playback/device.h"
#include "playback/rtaudio_device.h"

namespace quorvane::app {

// QUORVANE_AUDIO_SYSTEM's value: "jack", "alsa" or "pulse" (any letter case).
std::optional<playback::AudioSystem> parse_audio_system(std::string_view text);

// What the choice looks at.
struct AudioProbe {
    std::function<bool()> jack_server_running;
    std::function<bool()> pulse_server_present;
    std::function<bool()> alsa_card_present;
};

// The variable's system when it names one; otherwise JACK while a JACK server
// runs, else PulseAudio while its server is there, else ALSA while the kernel
// has a sound card; nothing when there is none of them (no device is opened:
// the player runs its own clock).
std::optional<playback::AudioSystem> choose_audio_system(const char* variable, const AudioProbe& probe);

// The real probe: asks libjack (without starting a server; what it says goes
// to the log at debug level) and looks for the PulseAudio socket.
AudioProbe system_audio_probe();

// The device layer for a sound system: nothing chosen gives the silent device.
using DeviceMaker = std::function<std::unique_ptr<playback::DeviceLayer>(std::optional<playback::AudioSystem>)>;

// The real one: RtAudio on that system, the silent device without one.
std::unique_ptr<playback::DeviceLayer> system_device(std::optional<playback::AudioSystem> sound);

// How the program opens its player and its recorder: both on the one system
// chosen at start-up, so output and input never end up on two systems.
struct SoundOpeners {
    std::function<std::unique_ptr<gui::Player>(engine::Snapshot)> open_player;
    gui::OpenRecorder open_recorder;
};
SoundOpeners sound_openers(std::optional<playback::AudioSystem> sound, DeviceMaker device);

// From here on libjack's and ALSA's messages go to the log, at their levels.
void route_sound_library_messages();

}  // namespace quorvane::app
