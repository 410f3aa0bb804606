#pragma once
// What the engine's commands use of the layers above it. The engine declares
// these interfaces and never links their implementations: the program wires
// them into `Engine::services` at start-up, tests wire fakes. A command whose
// service is not wired refuses with `missing_service`, never answering success.
//
// The player and the recorder need no interface here: the transport commands
// leave `TransportRequest`s for the shell and read the `TransportStatus` it
// mirrors, and the shell drives recording through plan_takes and
// add_recording. Movies are read through the video library, which sits
// below the engine.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "dsp/plugin.h"
#include "engine/error.h"
#include "json/value.h"
#include "model/ids.h"

namespace quorvane::model {
struct Session;
class ChannelFormat;
}  // namespace quorvane::model

namespace quorvane::engine {

// Planar 32-bit float audio, one list of samples per channel.
using RenderedAudio = std::vector<std::vector<float>>;

// The mix engine's offline renders. Each works on the session snapshot it is
// given, on the GUI thread, and never touches the live player.
class MixRenderer {
public:
    virtual ~MixRenderer() = default;

    // The main mix of [start, end), rendered by a fresh mix engine in blocks of
    // `block_frames`; the processing latency is rendered in extra and dropped
    // from the start. As many channels as the first output path (2 without
    // one), and min(end - start, 536870912 / channels) frames.
    virtual RenderedAudio render_range(const model::Session& session, std::int64_t start, std::int64_t end,
                                       std::size_t block_frames) = 0;
    // One bus of the session over [start, end), rendered like render_range.
    virtual RenderedAudio render_bus(const model::Session& session, model::BusId bus, std::int64_t start,
                                     std::int64_t end, std::size_t block_frames) = 0;
    // The audio clips of the track's active playlist mixed over [start, end)
    // with clip gain, gain envelope, fades, clip effects and rate conversion;
    // no inserts, no fader.
    virtual RenderedAudio render_clips(const model::Session& session, model::TrackId track, std::int64_t start,
                                       std::int64_t end) = 0;
    // One track through its clips (or its instrument) and its inserts, up to
    // but not including its fader.
    virtual RenderedAudio render_track_pre_fader(const model::Session& session, model::TrackId track,
                                                 std::int64_t start, std::int64_t end) = 0;
    // Audio laid out as `format` folded down to two channels.
    virtual RenderedAudio fold_down_stereo(const RenderedAudio& audio, const model::ChannelFormat& format) = 0;
};

// One plug-in host's registry (CLAP, VST3 or Audio Unit). The registry is
// process-wide and locks itself while it is read or scanned.
class PluginRegistry {
public:
    virtual ~PluginRegistry() = default;

    // The cached descriptors, each in its JSON form, in the registry's order;
    // the first call scans.
    virtual json::Value scan() = 0;
    // Clears the caches, scans again and answers the new descriptors.
    virtual json::Value rescan() = 0;
    // The description of a hosted processor for its id ("clap:…", "vst3:…",
    // "au:…"), or none when this host does not know it. The texts and tables
    // it refers to stay valid while the registry lives.
    virtual std::optional<dsp::PluginInfo> plugin_info(std::string_view id) = 0;
};

// The services wired into an engine; each may be absent.
struct Services {
    std::shared_ptr<MixRenderer> mix;
    std::shared_ptr<PluginRegistry> clap;
    std::shared_ptr<PluginRegistry> vst3;
    std::shared_ptr<PluginRegistry> au;
};

// "unsupported: `{id}` needs {what}, which this program was started without".
EngineError missing_service(std::string_view id, std::string_view what);

// The service, or missing_service for the command `id` when it is not wired.
template <class T>
std::expected<T*, EngineError> need(const std::shared_ptr<T>& service, std::string_view id, std::string_view what) {
    if (!service) return std::unexpected(missing_service(id, what));
    return service.get();
}

// The description of any processor id: the built-in catalogue first (exact
// id), then the wired CLAP, VST3 and Audio Unit registries in that order.
std::optional<dsp::PluginInfo> find_processor(const Services& services, std::string_view id);

}  // namespace quorvane::engine
