#pragma once
// The device layer over RtAudio 5 for ALSA and PulseAudio (the program talks to
// JACK through JackDevice: RtAudio closes a JACK client from a thread of its
// own the moment its server goes, under libjack's failing threads). Samples
// are always asked for as 32-bit floats; RtAudio converts from the device's
// own format.
#include <atomic>
#include <cstdint>
#include <memory>

#include "playback/device.h"

namespace quorvane::playback {

// The sound system a device layer talks to: the program opens JACK through
// JackDevice and the others through RtAudioDevice. Any lets RtAudio try each
// it was built with (JACK, ALSA, PulseAudio) until one has devices; the others
// are never opened, so their libraries stay quiet.
enum class AudioSystem : std::uint8_t { Any, Jack, Alsa, Pulse };

class RtAudioDevice final : public DeviceLayer {
public:
    // `client_name` names the stream (the JACK client).
    explicit RtAudioDevice(std::string client_name = "quorvane", AudioSystem system = AudioSystem::Any);

    std::optional<DeviceInfo> default_output() override;
    std::expected<std::vector<ConfigRange>, std::string> output_configs() override;
    std::expected<StreamConfig, std::string> default_output_config() override;
    std::expected<std::unique_ptr<Stream>, std::string> build_output(const StreamConfig& config, OutputCallback data,
                                                                     ErrorCallback error) override;
    std::optional<DeviceInfo> default_input() override;
    std::expected<StreamConfig, std::string> default_input_config() override;
    std::expected<std::unique_ptr<Stream>, std::string> build_input(const StreamConfig& config, InputCallback data,
                                                                    ErrorCallback error) override;

    // Callbacks of this device's output streams that RtAudio flagged as
    // following an output underflow (an xrun).
    std::uint64_t output_underflows() const noexcept { return underflows_->load(std::memory_order_relaxed); }

private:
    std::string client_name_;
    AudioSystem system_;
    std::shared_ptr<std::atomic<std::uint64_t>> underflows_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace quorvane::playback
