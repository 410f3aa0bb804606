/*
 * Names sample formats, builds one failure text, and implements two device layers: one whose
 * operations fail as unavailable, and one driven by hand. In the driven layer, building a stream
 * stores its callbacks in state shared by the device and its streams, under one mutex, and hands
 * back a handle carrying a serial number. Starting the handle lets the run functions reach the
 * data callback, and destroying it takes the callbacks out again. Output and input keep separate
 * slots, each holding the stream built last.
 */
#include "playback/device.h"

#include <fmt/format.h>

namespace quorvane::playback {

std::string_view format_name(SampleFormat format) noexcept {
    switch (format) {
        case SampleFormat::I8: return "I8";
        case SampleFormat::I16: return "I16";
        case SampleFormat::I24: return "I24";
        case SampleFormat::I32: return "I32";
        case SampleFormat::I64: return "I64";
        case SampleFormat::U8: return "U8";
        case SampleFormat::U16: return "U16";
        case SampleFormat::U32: return "U32";
        case SampleFormat::U64: return "U64";
        case SampleFormat::F32: return "F32";
        case SampleFormat::F64: return "F64";
    }
    // Reached only by a value outside the enumerators; with no default case above, compilers can
    // warn when a new enumerator is left out.
    return "F32";
}

std::string device_error::backend(std::string_view text) {
    return fmt::format("A backend-specific error has occurred: {}", text);
}

// ---- null ----

std::expected<std::vector<ConfigRange>, std::string> NullDevice::output_configs() {
    return std::unexpected(std::string(device_error::kDeviceNotAvailable));
}
std::expected<StreamConfig, std::string> NullDevice::default_output_config() {
    return std::unexpected(std::string(device_error::kDeviceNotAvailable));
}
std::expected<std::unique_ptr<Stream>, std::string> NullDevice::build_output(const StreamConfig&, OutputCallback,
                                                                             ErrorCallback) {
    return std::unexpected(std::string(device_error::kDeviceNotAvailable));
}
std::expected<StreamConfig, std::string> NullDevice::default_input_config() {
    return std::unexpected(std::string(device_error::kDeviceNotAvailable));
}
std::expected<std::unique_ptr<Stream>, std::string> NullDevice::build_input(const StreamConfig&, InputCallback,
                                                                            ErrorCallback) {
    return std::unexpected(std::string(device_error::kDeviceNotAvailable));
}

// ---- fake ----

namespace {

// A handle to one slot of the shared state. It acts only while its serial equals the slot's, and
// its shared pointer keeps that state alive even if the device goes first.
class FakeStream final : public Stream {
public:
    FakeStream(std::shared_ptr<FakeDevice::Live> live, bool output, std::uint64_t serial,
               std::optional<std::string> start_error)
        : live_(std::move(live)), output_(output), serial_(serial), start_error_(std::move(start_error)) {}
    ~FakeStream() override {
        // Taken out under the lock, destroyed after it: the callback owns the
        // audio side, whose destruction may take time.
        OutputCallback out;
        InputCallback in;
        ErrorCallback err;
        {
            std::lock_guard lock(live_->mutex);
            // A later build may have taken the slot. With streams 1 and 2 built in turn,
            // destroying 1 finds serial 2 and leaves the callbacks of 2 alone.
            if (output_ && live_->out_serial == serial_) {
                out = std::move(live_->out);
                err = std::move(live_->out_error);
                // A moved-from std::function has an unspecified value, so it is cleared
                // explicitly; the run functions and fail() test it for emptiness.
                live_->out = nullptr;
                live_->out_error = nullptr;
                live_->out_started = false;
            } else if (!output_ && live_->in_serial == serial_) {
                in = std::move(live_->in);
                err = std::move(live_->in_error);
                live_->in = nullptr;
                live_->in_error = nullptr;
                live_->in_started = false;
            }
        }
    }
    std::expected<void, std::string> start() override {
        // A configured start error leaves the slot unstarted, so running its callback keeps
        // returning false.
        if (start_error_) return std::unexpected(*start_error_);
        std::lock_guard lock(live_->mutex);
        // A stream that has been replaced still reports success here but does not start its
        // successor.
        if (output_ && live_->out_serial == serial_) live_->out_started = true;
        if (!output_ && live_->in_serial == serial_) live_->in_started = true;
        return {};
    }

private:
    std::shared_ptr<FakeDevice::Live> live_;
    bool output_;
    std::uint64_t serial_;
    std::optional<std::string> start_error_;
};

}  // namespace

std::expected<std::unique_ptr<Stream>, std::string> FakeDevice::build_output(const StreamConfig& config,
                                                                             OutputCallback data,
                                                                             ErrorCallback error) {
    // Returning before the slot is touched keeps an earlier stream, its callbacks and its serial
    // in place.
    if (setup_.output_build_error) return std::unexpected(*setup_.output_build_error);
    std::lock_guard lock(live_->mutex);
    live_->out = std::move(data);
    live_->out_error = std::move(error);
    live_->out_config = config;
    live_->out_started = false;
    // The counter starts at 0 and is raised first, so the first stream gets 1. Raising it detaches
    // the handle of the stream before.
    return std::make_unique<FakeStream>(live_, true, ++live_->out_serial, setup_.output_start_error);
}

std::expected<std::unique_ptr<Stream>, std::string> FakeDevice::build_input(const StreamConfig& config,
                                                                            InputCallback data, ErrorCallback error) {
    if (setup_.input_build_error) return std::unexpected(*setup_.input_build_error);
    std::lock_guard lock(live_->mutex);
    live_->in = std::move(data);
    live_->in_error = std::move(error);
    live_->in_config = config;
    live_->in_started = false;
    return std::make_unique<FakeStream>(live_, false, ++live_->in_serial, setup_.input_start_error);
}

// The callback runs with the mutex held, so another thread destroying the stream waits for it to
// finish. The callback itself must not call back into this device or destroy its stream, as the
// mutex is not recursive.
bool FakeDevice::run_output(std::span<float> samples) {
    std::lock_guard lock(live_->mutex);
    if (!live_->out || !live_->out_started) return false;
    live_->out(samples);
    return true;
}

bool FakeDevice::run_input(std::span<const float> samples) {
    std::lock_guard lock(live_->mutex);
    // A stream that is built but not yet started counts as absent.
    if (!live_->in || !live_->in_started) return false;
    live_->in(samples);
    return true;
}

// Unlike the run functions this ignores the started flags, so a stream that was only built hears
// of the failure too. Output is told before input, both under the lock.
void FakeDevice::fail(std::string_view text) {
    std::lock_guard lock(live_->mutex);
    if (live_->out_error) live_->out_error(text);
    if (live_->in_error) live_->in_error(text);
}

std::optional<StreamConfig> FakeDevice::output_config() const {
    std::lock_guard lock(live_->mutex);
    // Empty until a build succeeds; destroying the stream does not clear it.
    return live_->out_config;
}

std::optional<StreamConfig> FakeDevice::input_config() const {
    std::lock_guard lock(live_->mutex);
    return live_->in_config;
}

}  // namespace quorvane::playback
