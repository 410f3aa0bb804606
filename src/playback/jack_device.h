#pragma once
// The device layer on a JACK server, through libjack itself. The output
// device is the server's physical playback ports, the input device its
// physical capture ports; a stream is a client of its own ("<name>" for
// output, "<name>-in" for input) with ports "outport N" or "inport N",
// connected to the physical ports in order when it starts.
//
// A client whose server vanished or stopped answering is never closed:
// closing waits on the server, and libjack's close cancels the client's own
// threads asynchronously, wherever they are. A thread reporting the failure
// holds C library locks (the message catalogue's), and a cancel there leaves
// them held for good: the program would hang in its next locale change or at
// exit. Such a client is left to its threads, which end by themselves.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "playback/device.h"

namespace quorvane::playback {

class JackDevice final : public DeviceLayer {
public:
    explicit JackDevice(std::string client_name = "quorvane");

    std::optional<DeviceInfo> default_output() override;
    std::expected<std::vector<ConfigRange>, std::string> output_configs() override;
    std::expected<StreamConfig, std::string> default_output_config() override;
    std::expected<std::unique_ptr<Stream>, std::string> build_output(const StreamConfig& config, OutputCallback data,
                                                                     ErrorCallback error) override;
    std::optional<DeviceInfo> default_input() override;
    std::expected<StreamConfig, std::string> default_input_config() override;
    std::expected<std::unique_ptr<Stream>, std::string> build_input(const StreamConfig& config, InputCallback data,
                                                                    ErrorCallback error) override;

    // Callbacks of this device's output streams that followed a server xrun.
    std::uint64_t output_underflows() const noexcept { return underflows_->load(std::memory_order_relaxed); }

    // The most channels a stream of this layer carries.
    static constexpr std::uint16_t kMaxChannels = 64;

private:
    std::string client_name_;
    std::shared_ptr<std::atomic<std::uint64_t>> underflows_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace quorvane::playback
