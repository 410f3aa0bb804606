#include "playback/jack_device.h"

#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <thread>

#include <fmt/format.h>

#include "playback/realtime.h"
#include "playback/stream_watch.h"

namespace quorvane::playback {

namespace {

// The interleaved buffer handed to the player or recorder holds this many
// frames; longer periods are handed over in pieces.
constexpr std::size_t kChunkFrames = 4096;

constexpr auto kNoServerStart = static_cast<jack_options_t>(JackNoStartServer);

// The physical ports on one side of the server, at most as many as a stream
// carries, and the server's rate.
struct Physical {
    std::vector<std::string> ports;
    std::uint32_t rate = 0;
    std::uint16_t channels() const noexcept { return static_cast<std::uint16_t>(ports.size()); }
    // The client part of the first port's name ("system").
    std::string device() const { return ports.empty() ? std::string() : ports[0].substr(0, ports[0].find(':')); }
};

// `playback`: the ports the server plays (which clients write to).
Physical physical_of(jack_client_t* client, bool playback) {
    Physical out;
    out.rate = jack_get_sample_rate(client);
    const unsigned long flags = JackPortIsPhysical | (playback ? JackPortIsInput : JackPortIsOutput);
    if (const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, flags); ports != nullptr) {
        for (std::size_t n = 0; ports[n] != nullptr && n < JackDevice::kMaxChannels; ++n) out.ports.emplace_back(ports[n]);
        jack_free(static_cast<void*>(ports));
    }
    return out;
}

// The same through a short-lived client of its own; nothing without a server
// or ports.
std::optional<Physical> probe_physical(bool playback) {
    jack_status_t status{};
    jack_client_t* client = jack_client_open("quorvane-probe", kNoServerStart, &status);
    if (client == nullptr) return std::nullopt;
    Physical out = physical_of(client, playback);
    jack_client_close(client);
    if (out.ports.empty()) return std::nullopt;
    return out;
}

// What the process thread touches lives apart from the stream, so a stream
// whose client is left behind can leave it too, silenced, instead of leaving
// a callback that points at freed memory.
struct Bridge {
    bool output = true;
    OutputCallback out;
    InputCallback in;
    std::vector<jack_port_t*> ports;
    std::vector<float> interleaved;
    CallbackBeat beat;
    std::atomic<bool> dead{false};
    std::atomic<bool> server_gone{false};
    // Set by the server's xrun notice, counted by the next callback.
    std::atomic<bool> xrun{false};
    std::shared_ptr<std::atomic<std::uint64_t>> underflows;
};

int process(jack_nframes_t frames, void* arg) {
    auto* b = static_cast<Bridge*>(arg);
    // JACK gives its process thread the server's scheduling.
    b->beat.beat(false);
    if (b->xrun.exchange(false, std::memory_order_relaxed) && b->underflows) {
        b->underflows->fetch_add(1, std::memory_order_relaxed);
    }
    const std::size_t channels = b->ports.size();
    std::array<float*, JackDevice::kMaxChannels> buffers{};
    for (std::size_t c = 0; c < channels; ++c) {
        buffers[c] = static_cast<float*>(jack_port_get_buffer(b->ports[c], frames));
    }
    const bool dead = b->dead.load(std::memory_order_acquire);
    float* interleaved = b->interleaved.data();
    for (std::size_t at = 0; at < frames;) {
        const std::size_t n = std::min<std::size_t>(frames - at, kChunkFrames);
        const std::span<float> samples(interleaved, n * channels);
        if (b->output) {
            if (dead) std::ranges::fill(samples, 0.0f);
            else b->out(samples);
            for (std::size_t c = 0; c < channels; ++c)
                for (std::size_t k = 0; k < n; ++k) buffers[c][at + k] = interleaved[k * channels + c];
        } else {
            for (std::size_t c = 0; c < channels; ++c)
                for (std::size_t k = 0; k < n; ++k) interleaved[k * channels + c] = buffers[c][at + k];
            if (!dead) b->in(samples);
        }
        at += n;
    }
    return 0;
}

int on_xrun(void* arg) {
    static_cast<Bridge*>(arg)->xrun.store(true, std::memory_order_relaxed);
    return 0;
}

// Called on one of libjack's threads as the server goes: only a flag here,
// the watcher does the rest.
void on_shutdown(jack_status_t, const char*, void* arg) {
    static_cast<Bridge*>(arg)->server_gone.store(true, std::memory_order_release);
}

class JackStream final : public Stream {
public:
    JackStream(bool output, OutputCallback out, InputCallback in, ErrorCallback error)
        : bridge_(std::make_unique<Bridge>()), error_(std::move(error)) {
        bridge_->output = output;
        bridge_->out = std::move(out);
        bridge_->in = std::move(in);
    }

    ~JackStream() override {
        if (watch_.joinable()) {
            watch_.request_stop();
            watch_.join();
        }
        if (client_ == nullptr) return;
        if (gone_.load() || bridge_->server_gone.load(std::memory_order_acquire)) {
            // See the header: a client of a server that went away is left
            // open, and its bridge with it, handing back silence from now on.
            bridge_->dead.store(true, std::memory_order_release);
            (void)bridge_.release();
            return;
        }
        if (active_) jack_deactivate(client_);
        jack_client_close(client_);
    }

    void count_underflows(std::shared_ptr<std::atomic<std::uint64_t>> counter) { bridge_->underflows = std::move(counter); }

    std::expected<void, std::string> open(const std::string& name, const StreamConfig& config) {
        const bool output = bridge_->output;
        if (config.channels == 0 || config.channels > JackDevice::kMaxChannels) {
            return std::unexpected(std::string(device_error::kStreamConfigNotSupported));
        }
        jack_status_t status{};
        client_ = jack_client_open(name.c_str(), kNoServerStart, &status);
        if (client_ == nullptr) return std::unexpected(std::string(device_error::kDeviceNotAvailable));
        physical_ = physical_of(client_, output);
        if (physical_.ports.empty()) return std::unexpected(std::string(device_error::kDeviceNotAvailable));
        // The server runs at one rate, and a stream connects channel for
        // channel to ports that exist.
        if (config.sample_rate != physical_.rate || config.channels > physical_.channels()) {
            return std::unexpected(std::string(device_error::kStreamConfigNotSupported));
        }
        for (std::uint16_t c = 0; c < config.channels; ++c) {
            const std::string port = fmt::format("{} {}", output ? "outport" : "inport", c);
            jack_port_t* p = jack_port_register(client_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                                output ? JackPortIsOutput : JackPortIsInput, 0);
            if (p == nullptr) return std::unexpected(device_error::backend(fmt::format("cannot register {}", port)));
            bridge_->ports.push_back(p);
        }
        bridge_->interleaved.assign(kChunkFrames * config.channels, 0.0f);
        if (jack_set_process_callback(client_, &process, bridge_.get()) != 0 ||
            jack_set_xrun_callback(client_, &on_xrun, bridge_.get()) != 0) {
            return std::unexpected(device_error::backend("cannot set the client's callbacks"));
        }
        jack_on_info_shutdown(client_, &on_shutdown, bridge_.get());
        return {};
    }

    std::expected<void, std::string> start() override {
        // Before the first callback: nothing it touches is paged out later.
        realtime::lock_memory();
        if (jack_activate(client_) != 0) return std::unexpected(device_error::backend("cannot activate the client"));
        active_ = true;
        if (auto r = connect(); !r) return r;
        // A server that goes away says so; one that stops answering only
        // stops calling back.
        watch_ = watch_stream(
            bridge_->beat, true, [b = bridge_.get()] { return b->server_gone.load(std::memory_order_acquire); },
            [this] {
                gone_.store(true);
                if (error_) error_(device_error::kStreamDeviceGone);
            });
        return {};
    }

private:
    // Our ports to the physical ones, in order.
    std::expected<void, std::string> connect() {
        const bool output = bridge_->output;
        for (std::size_t c = 0; c < bridge_->ports.size(); ++c) {
            const char* ours = jack_port_name(bridge_->ports[c]);
            const char* theirs = physical_.ports[c].c_str();
            const int r = output ? jack_connect(client_, ours, theirs) : jack_connect(client_, theirs, ours);
            if (r != 0 && r != EEXIST) {
                return std::unexpected(device_error::backend(fmt::format("cannot connect {} to {}", ours, theirs)));
            }
        }
        return {};
    }

    std::unique_ptr<Bridge> bridge_;
    ErrorCallback error_;
    jack_client_t* client_ = nullptr;
    Physical physical_;
    bool active_ = false;
    std::atomic<bool> gone_{false};
    std::jthread watch_;
};

std::expected<StreamConfig, std::string> default_config(bool playback) {
    const auto p = probe_physical(playback);
    if (!p) return std::unexpected(std::string(device_error::kDeviceNotAvailable));
    return StreamConfig{p->channels(), p->rate, SampleFormat::F32};
}

}  // namespace

JackDevice::JackDevice(std::string client_name) : client_name_(std::move(client_name)) {}

std::optional<DeviceInfo> JackDevice::default_output() {
    const auto p = probe_physical(true);
    if (!p) return std::nullopt;
    return DeviceInfo{p->device()};
}

std::expected<std::vector<ConfigRange>, std::string> JackDevice::output_configs() {
    const auto p = probe_physical(true);
    if (!p) return std::unexpected(std::string(device_error::kDeviceNotAvailable));
    // Every channel count up to the server's playback ports, at its one rate.
    std::vector<ConfigRange> out;
    for (std::uint16_t ch = 1; ch <= p->channels(); ++ch) out.push_back({ch, p->rate, p->rate, SampleFormat::F32});
    return out;
}

std::expected<StreamConfig, std::string> JackDevice::default_output_config() { return default_config(true); }

std::expected<std::unique_ptr<Stream>, std::string> JackDevice::build_output(const StreamConfig& config,
                                                                             OutputCallback data, ErrorCallback error) {
    auto stream = std::make_unique<JackStream>(true, std::move(data), nullptr, std::move(error));
    stream->count_underflows(underflows_);
    if (auto r = stream->open(client_name_, config); !r) return std::unexpected(r.error());
    return stream;
}

std::optional<DeviceInfo> JackDevice::default_input() {
    const auto p = probe_physical(false);
    if (!p) return std::nullopt;
    return DeviceInfo{p->device()};
}

std::expected<StreamConfig, std::string> JackDevice::default_input_config() { return default_config(false); }

std::expected<std::unique_ptr<Stream>, std::string> JackDevice::build_input(const StreamConfig& config,
                                                                            InputCallback data, ErrorCallback error) {
    auto stream = std::make_unique<JackStream>(false, nullptr, std::move(data), std::move(error));
    if (auto r = stream->open(client_name_ + "-in", config); !r) return std::unexpected(r.error());
    return stream;
}

}  // namespace quorvane::playback
