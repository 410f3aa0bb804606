/*
 * Implements the device layer on RtAudio: queries about the default devices, and streams that pass
 * interleaved float samples to or from the caller's callbacks. Queries go through probe, which
 * makes a short-lived RtAudio object and turns its exceptions into an empty optional or an error
 * text. A stream is built, opened, then started, and its audio callback works on the Bridge alone.
 * Errors during open or start are collected through a thread-local pointer; later ones go to the
 * live stream of that direction. A watcher thread flags a lost device, and the destructor uses
 * that flag to choose between closing the backend and abandoning it.
 */
#include "playback/rtaudio_device.h"

#include <RtAudio.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "playback/realtime.h"
#include "playback/stream_watch.h"

namespace quorvane::playback {

namespace {

// RtAudio's failures in the layer's own words.
std::string describe(RtAudioError::Type type, const std::string& text) {
    // Error types with one clear meaning are mapped first. The others, driver and system errors
    // among them, are told apart by their message text below.
    switch (type) {
        case RtAudioError::NO_DEVICES_FOUND:
        case RtAudioError::INVALID_DEVICE: return std::string(device_error::kDeviceNotAvailable);
        case RtAudioError::INVALID_PARAMETER: return std::string(device_error::kStreamConfigNotSupported);
        case RtAudioError::INVALID_USE: return std::string(device_error::kInvalidArgument);
        default: break;
    }
    // A stopped JACK server or an unplugged device shows as a driver error
    // naming the shutdown or disconnection.
    if (text.find("shutting down") != std::string::npos || text.find("disconnect") != std::string::npos) {
        return std::string(device_error::kStreamDeviceGone);
    }
    return device_error::backend(text);
}

// RtAudio's error callback carries no user pointer: the stream that is being
// opened on this thread catches its own errors, and running streams report
// through the one live stream of each direction.
struct Pending {
    // Set by the first real error; later ones leave the text as it is, since the first is nearest
    // the cause.
    bool failed = false;
    std::string text;
};
// Points to a local variable of open or start, so it has to be null again before that function
// returns. Null also means that an error on this thread belongs to a running stream.
thread_local Pending* t_opening = nullptr;

class RtStream;
// Not owning. A stream enters its slot once it has opened and leaves it in its destructor.
std::atomic<RtStream*> g_live_output{nullptr};
std::atomic<RtStream*> g_live_input{nullptr};

// What the audio callback touches lives apart from the stream, so a stream
// whose backend never finished closing can leave it behind, silenced, instead
// of leaving a callback that points at freed memory.
struct Bridge {
    bool output = true;
    OutputCallback out;
    InputCallback in;
    // Samples per frame, needed to turn the callback's frame count into a span length. Set after a
    // successful open and before start, so the callback only reads it.
    std::size_t channels = 0;
    // Beaten by each callback and watched by the watcher thread, which learns from it that
    // callbacks have stopped coming.
    CallbackBeat beat;
    // Goes from false to true once, when the destructor abandons the backend. After that the
    // caller's callbacks are not invoked, as what they refer to may be gone.
    std::atomic<bool> dead{false};
    // The device's underflow count, or null.
    std::shared_ptr<std::atomic<std::uint64_t>> underflows;
    // Whether the callback thread asks for real-time scheduling itself (JACK
    // gives its clients' threads the server's).
    bool ask_realtime = true;
};

class RtStream final : public Stream {
public:
    RtStream(bool output, OutputCallback out, InputCallback in, ErrorCallback error, RtAudio::Api system)
        : output_(output), system_(system), bridge_(std::make_unique<Bridge>()), error_(std::move(error)) {
        bridge_->output = output;
        bridge_->out = std::move(out);
        bridge_->in = std::move(in);
    }

    // Tears down in a fixed order: the watcher, the live slot, then the backend, which is either
    // closed or left behind.
    ~RtStream() override {
        // The watcher's functions use api_, gone_ and error_ through this, so it is joined before
        // any of them is touched. After the join gone_ can no longer change.
        if (watch_.joinable()) {
            watch_.request_stop();
            watch_.join();
        }
        // Clears the slot only if it still holds this stream, so a newer stream of the same
        // direction stays registered. The exchange overwrites its expected value on failure, hence
        // the local copy.
        auto& live = output_ ? g_live_output : g_live_input;
        RtStream* self = this;
        live.compare_exchange_strong(self, nullptr);
        if (api_ && gone_.load() && api_->isStreamOpen()) {
            // The device went away and the backend's own close has not finished
            // (JACK closes from a thread of its own, which can stall on a dying
            // server). Stopping would wait for callbacks that never come, and
            // destroying the object under that thread is worse: leave it, and
            // the bridge, which from now on only hands back silence.
            bridge_->dead.store(true);
            (void)api_.release();
            (void)bridge_.release();
            return;
        }
        // RtAudio throws when stopping or closing fails, and an exception must not leave a
        // destructor. A stream that was never opened skips all of this.
        try {
            if (api_ && api_->isStreamOpen()) {
                if (api_->isStreamRunning()) api_->stopStream();
                api_->closeStream();
            }
        } catch (const RtAudioError&) {
        }
    }

    void count_underflows(std::shared_ptr<std::atomic<std::uint64_t>> counter) { bridge_->underflows = std::move(counter); }

    // Errors can arrive in two ways, as an exception or through the error callback, so both are
    // checked before the stream counts as open. The live slot is filled last: a failed open leaves
    // the slot's current stream in place.
    std::expected<void, std::string> open(const std::string& name, const StreamConfig& config) {
        Pending pending;
        t_opening = &pending;
        try {
            api_ = std::make_unique<RtAudio>(system_);
            api_->showWarnings(false);
            if (api_->getDeviceCount() == 0) {
                t_opening = nullptr;
                return std::unexpected(std::string(device_error::kDeviceNotAvailable));
            }
            RtAudio::StreamParameters params;
            params.deviceId = output_ ? api_->getDefaultOutputDevice() : api_->getDefaultInputDevice();
            params.nChannels = config.channels;
            params.firstChannel = 0;
            RtAudio::StreamOptions options;
            options.streamName = name;
            options.flags = RTAUDIO_SCHEDULE_REALTIME;
            options.priority = realtime::kPriority;
            // Asks the object which backend it is using rather than looking at system_, which may
            // be unspecified and leave the choice to RtAudio.
            bridge_->ask_realtime = api_->getCurrentApi() != RtAudio::UNIX_JACK;
            // Zero asks RtAudio for the smallest buffer the backend allows; openStream writes the
            // size it chose back here.
            unsigned frames = 0;
            api_->openStream(output_ ? &params : nullptr, output_ ? nullptr : &params, RTAUDIO_FLOAT32,
                             config.sample_rate, &frames, &RtStream::callback, bridge_.get(), &options,
                             output_ ? &RtStream::output_error : &RtStream::input_error);
        } catch (const RtAudioError& e) {
            t_opening = nullptr;
            return std::unexpected(describe(e.getType(), e.getMessage()));
        }
        t_opening = nullptr;
        if (pending.failed) return std::unexpected(pending.text);
        if (!api_->isStreamOpen()) return std::unexpected(std::string(device_error::kStreamConfigNotSupported));
        bridge_->channels = config.channels;
        (output_ ? g_live_output : g_live_input).store(this);
        return {};
    }

    std::expected<void, std::string> start() override {
        // Before the first callback: nothing it touches is paged out later.
        realtime::lock_memory();
        // Starting can fail through the error callback as well, so it is caught the same way as in
        // open.
        Pending pending;
        t_opening = &pending;
        try {
            api_->startStream();
        } catch (const RtAudioError& e) {
            t_opening = nullptr;
            return std::unexpected(describe(e.getType(), e.getMessage()));
        }
        t_opening = nullptr;
        if (pending.failed) return std::unexpected(pending.text);
        // Some backends close a stream whose server or device went away
        // without reporting it, and some never finish closing it: a watcher
        // notices either a closed stream or callbacks that stopped coming,
        // and reports it once.
        watch_ = watch_stream(
            bridge_->beat, api_->getCurrentApi() == RtAudio::UNIX_JACK, [this] { return !api_->isStreamRunning(); },
            [this] {
                // Set before the report, so the flag already holds while the error callback runs.
                gone_.store(true);
                if (error_) error_(device_error::kStreamDeviceGone);
            });
        return {};
    }

private:
    static int callback(void* out, void* in, unsigned frames, double, RtAudioStreamStatus status, void* user) {
        auto* bridge = static_cast<Bridge*>(user);
        bridge->beat.beat(bridge->ask_realtime);
        // Counted ahead of the dead check. The bridge shares ownership of the counter, so it stays
        // valid even in a bridge left behind.
        if ((status & RTAUDIO_OUTPUT_UNDERFLOW) != 0 && bridge->underflows) {
            bridge->underflows->fetch_add(1, std::memory_order_relaxed);
        }
        // Samples, not frames: 256 frames of 2 channels make a span of 512.
        const std::size_t n = static_cast<std::size_t>(frames) * bridge->channels;
        if (bridge->dead.load(std::memory_order_acquire)) {
            // The output buffer is not cleared for us, so silence has to be written. An input
            // stream has no output buffer and writes nothing.
            if (out != nullptr) std::fill_n(static_cast<float*>(out), n, 0.0f);
            return 0;
        }
        if (bridge->output && out != nullptr) {
            bridge->out(std::span<float>(static_cast<float*>(out), n));
        } else if (!bridge->output && in != nullptr) {
            bridge->in(std::span<const float>(static_cast<const float*>(in), n));
        }
        return 0;
    }
    static void report(std::atomic<RtStream*>& live, RtAudioError::Type type, const std::string& text) {
        // Warnings do not end a stream, so they neither fail an open nor reach the caller.
        if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
        if (t_opening != nullptr) {
            if (!t_opening->failed) {
                t_opening->failed = true;
                t_opening->text = describe(type, text);
            }
            return;
        }
        if (RtStream* s = live.load(); s != nullptr && s->error_) s->error_(describe(type, text));
    }
    static void output_error(RtAudioError::Type type, const std::string& text) { report(g_live_output, type, text); }
    static void input_error(RtAudioError::Type type, const std::string& text) { report(g_live_input, type, text); }

    bool output_;
    RtAudio::Api system_;
    std::unique_ptr<Bridge> bridge_;
    ErrorCallback error_;
    std::unique_ptr<RtAudio> api_;
    std::atomic<bool> gone_{false};
    std::jthread watch_;
};

RtAudio::Api rtaudio_api(AudioSystem system) {
    switch (system) {
        case AudioSystem::Jack: return RtAudio::UNIX_JACK;
        case AudioSystem::Alsa: return RtAudio::LINUX_ALSA;
        case AudioSystem::Pulse: return RtAudio::LINUX_PULSE;
        case AudioSystem::Any: break;
    }
    // Any lets RtAudio pick among the backends it was built with.
    return RtAudio::UNSPECIFIED;
}

template <class F>
auto probe(AudioSystem system, F&& f) -> decltype(f(std::declval<RtAudio&>())) {
    // The RtAudio object lives only for this call, so f has to return values and keep no reference
    // to it.
    try {
        RtAudio api(rtaudio_api(system));
        api.showWarnings(false);
        return f(api);
    } catch (const RtAudioError& e) {
        using R = decltype(f(std::declval<RtAudio&>()));
        // An optional result has no room for a message, so a failure there looks the same as
        // having no device; the other results carry the text.
        if constexpr (std::is_same_v<R, std::optional<DeviceInfo>>) {
            return std::nullopt;
        } else {
            return std::unexpected(describe(e.getType(), e.getMessage()));
        }
    }
}

std::optional<RtAudio::DeviceInfo> default_info(RtAudio& api, bool output) {
    if (api.getDeviceCount() == 0) return std::nullopt;
    const unsigned id = output ? api.getDefaultOutputDevice() : api.getDefaultInputDevice();
    // The id is used as an index below the device count. An unprobed device has no usable details,
    // and one without channels in the wanted direction cannot serve; both count as no device.
    if (id >= api.getDeviceCount()) return std::nullopt;
    RtAudio::DeviceInfo info = api.getDeviceInfo(id);
    if (!info.probed || (output ? info.outputChannels : info.inputChannels) == 0) return std::nullopt;
    return info;
}

std::uint32_t default_rate(const RtAudio::DeviceInfo& info) {
    // Without a preferred rate the last listed one is taken: 44100, 48000, 96000 gives 96000. An
    // empty list gives 48000.
    if (info.preferredSampleRate != 0) return info.preferredSampleRate;
    return info.sampleRates.empty() ? 48000 : info.sampleRates.back();
}

}  // namespace

RtAudioDevice::RtAudioDevice(std::string client_name, AudioSystem system)
    : client_name_(std::move(client_name)), system_(system) {}

std::optional<DeviceInfo> RtAudioDevice::default_output() {
    return probe(system_, [](RtAudio& api) -> std::optional<DeviceInfo> {
        auto info = default_info(api, true);
        if (!info) return std::nullopt;
        return DeviceInfo{info->name};
    });
}

std::expected<std::vector<ConfigRange>, std::string> RtAudioDevice::output_configs() {
    return probe(system_, [](RtAudio& api) -> std::expected<std::vector<ConfigRange>, std::string> {
        auto info = default_info(api, true);
        if (!info) return std::unexpected(std::string(device_error::kDeviceNotAvailable));
        // Every channel count up to the device's, at each rate it lists.
        std::vector<ConfigRange> out;
        // At most 64 channels are offered. A device with 2 outputs at 44100 and 48000 yields four
        // entries, each with equal lowest and highest rate because the rates are single values,
        // not ranges.
        const unsigned top = std::min(info->outputChannels, 64u);
        for (unsigned ch = 1; ch <= top; ++ch) {
            for (unsigned rate : info->sampleRates) {
                out.push_back({static_cast<std::uint16_t>(ch), rate, rate, SampleFormat::F32});
            }
        }
        return out;
    });
}

std::expected<StreamConfig, std::string> RtAudioDevice::default_output_config() {
    return probe(system_, [](RtAudio& api) -> std::expected<StreamConfig, std::string> {
        auto info = default_info(api, true);
        if (!info) return std::unexpected(std::string(device_error::kDeviceNotAvailable));
        // The channel count is at least 1, since default_info rejects a device with none, and at
        // most 64 as in output_configs.
        return StreamConfig{static_cast<std::uint16_t>(std::min(info->outputChannels, 64u)), default_rate(*info),
                            SampleFormat::F32};
    });
}

std::expected<std::unique_ptr<Stream>, std::string> RtAudioDevice::build_output(const StreamConfig& config,
                                                                                OutputCallback data,
                                                                                ErrorCallback error) {
    auto stream = std::make_unique<RtStream>(true, std::move(data), nullptr, std::move(error), rtaudio_api(system_));
    // Attached before the stream opens, so the callback never sees the pointer change.
    stream->count_underflows(underflows_);
    if (auto r = stream->open(client_name_, config); !r) return std::unexpected(r.error());
    return stream;
}

std::optional<DeviceInfo> RtAudioDevice::default_input() {
    return probe(system_, [](RtAudio& api) -> std::optional<DeviceInfo> {
        auto info = default_info(api, false);
        if (!info) return std::nullopt;
        return DeviceInfo{info->name};
    });
}

std::expected<StreamConfig, std::string> RtAudioDevice::default_input_config() {
    return probe(system_, [](RtAudio& api) -> std::expected<StreamConfig, std::string> {
        auto info = default_info(api, false);
        if (!info) return std::unexpected(std::string(device_error::kDeviceNotAvailable));
        return StreamConfig{static_cast<std::uint16_t>(std::min(info->inputChannels, 64u)), default_rate(*info),
                            SampleFormat::F32};
    });
}

std::expected<std::unique_ptr<Stream>, std::string> RtAudioDevice::build_input(const StreamConfig& config,
                                                                               InputCallback data,
                                                                               ErrorCallback error) {
    auto stream = std::make_unique<RtStream>(false, nullptr, std::move(data), std::move(error), rtaudio_api(system_));
    // The suffix keeps the input stream's name apart from the output stream's. No underflow
    // counter is attached, and the callback skips a null one.
    if (auto r = stream->open(client_name_ + "-in", config); !r) return std::unexpected(r.error());
    return stream;
}

}  // namespace quorvane::playback
