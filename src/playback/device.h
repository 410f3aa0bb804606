#pragma once
// The audio device layer the player and the recorder are given: the default
// output and input devices, their stream configurations and streams that call
// back with one interleaved buffer of 32-bit floats. Three layers implement it:
// RtAudio (JACK, ALSA, PulseAudio), a null layer without devices, and a fake
// whose callbacks tests run themselves.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::playback {

enum class SampleFormat : std::uint8_t { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I16", "F32", ...
std::string_view format_name(SampleFormat format) noexcept;

// One stream configuration a device supports: a channel count over a rate range.
struct ConfigRange {
    std::uint16_t channels = 0;
    std::uint32_t min_rate = 0;
    std::uint32_t max_rate = 0;
    SampleFormat format = SampleFormat::F32;
};

struct StreamConfig {
    std::uint16_t channels = 0;
    std::uint32_t sample_rate = 0;
    SampleFormat format = SampleFormat::F32;
};

struct DeviceInfo {
    // Empty when the device reports no name.
    std::string name;
};

// The device layer's failure texts.
namespace device_error {
inline constexpr std::string_view kDeviceNotAvailable =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr std::string_view kStreamTypeNotSupported = "The requested stream type is not supported by the device.";
inline constexpr std::string_view kStreamConfigNotSupported =
    "The requested stream configuration is not supported by the device.";
inline constexpr std::string_view kInvalidArgument =
    "The requested device does not support this capability (invalid argument)";
inline constexpr std::string_view kStreamIdOverflow = "Adding a new stream ID would cause an overflow";
inline constexpr std::string_view kStreamDeviceGone = "the device associated with the stream is no longer available";
// "A backend-specific error has occurred: {}".
std::string backend(std::string_view text);
}  // namespace device_error

// Output: fills `samples` (interleaved). Input: reads them.
using OutputCallback = std::function<void(std::span<float> samples)>;
using InputCallback = std::function<void(std::span<const float> samples)>;
// Called on whatever thread the layer notices a failure or the device going away.
using ErrorCallback = std::function<void(std::string_view text)>;

// A running or built stream; destroying it stops the callbacks.
class Stream {
public:
    virtual ~Stream() = default;
    virtual std::expected<void, std::string> start() = 0;
};

class DeviceLayer {
public:
    virtual ~DeviceLayer() = default;

    virtual std::optional<DeviceInfo> default_output() = 0;
    virtual std::expected<std::vector<ConfigRange>, std::string> output_configs() = 0;
    virtual std::expected<StreamConfig, std::string> default_output_config() = 0;
    // Float samples, the layer's default buffer size, no timeout.
    virtual std::expected<std::unique_ptr<Stream>, std::string> build_output(const StreamConfig& config,
                                                                             OutputCallback data,
                                                                             ErrorCallback error) = 0;

    virtual std::optional<DeviceInfo> default_input() = 0;
    virtual std::expected<StreamConfig, std::string> default_input_config() = 0;
    virtual std::expected<std::unique_ptr<Stream>, std::string> build_input(const StreamConfig& config,
                                                                            InputCallback data, ErrorCallback error) = 0;
};

// No devices at all.
class NullDevice final : public DeviceLayer {
public:
    std::optional<DeviceInfo> default_output() override { return std::nullopt; }
    std::expected<std::vector<ConfigRange>, std::string> output_configs() override;
    std::expected<StreamConfig, std::string> default_output_config() override;
    std::expected<std::unique_ptr<Stream>, std::string> build_output(const StreamConfig&, OutputCallback,
                                                                     ErrorCallback) override;
    std::optional<DeviceInfo> default_input() override { return std::nullopt; }
    std::expected<StreamConfig, std::string> default_input_config() override;
    std::expected<std::unique_ptr<Stream>, std::string> build_input(const StreamConfig&, InputCallback,
                                                                    ErrorCallback) override;
};

// Devices described by the test; the test runs the callbacks of the streams
// built last (one output, one input) from its own thread.
class FakeDevice final : public DeviceLayer {
public:
    struct Setup {
        std::optional<DeviceInfo> output = DeviceInfo{"Fake Out"};
        std::expected<std::vector<ConfigRange>, std::string> output_configs =
            std::vector<ConfigRange>{{2, 8000, 192000, SampleFormat::F32}};
        std::expected<StreamConfig, std::string> output_default = StreamConfig{2, 48000, SampleFormat::F32};
        std::optional<std::string> output_build_error;
        std::optional<std::string> output_start_error;
        std::optional<DeviceInfo> input = DeviceInfo{"Fake In"};
        std::expected<StreamConfig, std::string> input_default = StreamConfig{2, 48000, SampleFormat::F32};
        std::optional<std::string> input_build_error;
        std::optional<std::string> input_start_error;
    };

    FakeDevice() = default;
    explicit FakeDevice(Setup setup) : setup_(std::move(setup)) {}

    std::optional<DeviceInfo> default_output() override { return setup_.output; }
    std::expected<std::vector<ConfigRange>, std::string> output_configs() override { return setup_.output_configs; }
    std::expected<StreamConfig, std::string> default_output_config() override { return setup_.output_default; }
    std::expected<std::unique_ptr<Stream>, std::string> build_output(const StreamConfig& config, OutputCallback data,
                                                                     ErrorCallback error) override;
    std::optional<DeviceInfo> default_input() override { return setup_.input; }
    std::expected<StreamConfig, std::string> default_input_config() override { return setup_.input_default; }
    std::expected<std::unique_ptr<Stream>, std::string> build_input(const StreamConfig& config, InputCallback data,
                                                                    ErrorCallback error) override;

    // Runs the live output stream's callback on `samples`; false without one.
    bool run_output(std::span<float> samples);
    // Runs the live input stream's callback; false without one.
    bool run_input(std::span<const float> samples);
    // Calls the error callbacks of the live streams.
    void fail(std::string_view text);
    // The configuration of the output or input stream built last.
    std::optional<StreamConfig> output_config() const;
    std::optional<StreamConfig> input_config() const;

    struct Live;

private:
    Setup setup_;
    std::shared_ptr<Live> live_ = std::make_shared<Live>();

public:
    struct Live {
        std::mutex mutex;
        OutputCallback out;
        ErrorCallback out_error;
        std::optional<StreamConfig> out_config;
        bool out_started = false;
        InputCallback in;
        ErrorCallback in_error;
        std::optional<StreamConfig> in_config;
        bool in_started = false;
        std::uint64_t out_serial = 0;
        std::uint64_t in_serial = 0;
    };
};

}  // namespace quorvane::playback
