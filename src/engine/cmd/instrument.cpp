// Instruments and the sampler. Parameters, targets and the whole file are
// checked (and decoded) before the session is taken for change, so a refused
// or failed call leaves the revision alone and a failed load adds no source.
#include "engine/cmd/instruments.h"

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "audio-io/decode.h"
#include "base/utf8.h"
#include "dsp/catalog.h"
#include "engine/cmd/params.h"
#include "engine/cmd/strip.h"
#include "engine/engine.h"
#include "engine/import.h"
#include "engine/save.h"
#include "engine/services.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::instruments {

bool fits_sampler(std::uint64_t frames, std::uint64_t channels) {
    if (channels != 0 && frames > kMaxSamplerSamples / channels) return false;
    return frames * channels <= kMaxSamplerSamples;
}

namespace {

using strip::member;

constexpr std::string_view kSampler = "sampler";

// The first target track, which must be in the session and an instrument track.
Read<const model::Track*> instrument_track(const Engine& engine, std::string_view id, const json::Value& params,
                                           std::string_view not_instrument) {
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    if (targets->empty()) return std::unexpected(bad(id, "no track"));
    const model::Track* track = find_track(engine.session(), targets->front());
    if (track == nullptr || track->kind != model::TrackKind::Instrument)
        return std::unexpected(bad(id, not_instrument));
    return track;
}

// A new insert for the processor with every parameter at its default.
model::Insert fresh(const dsp::PluginInfo& info, std::string_view id) {
    model::Insert made = model::Insert::make(std::string(id));
    model::ParamMap values;
    for (const auto& p : info.params) values[std::string(p.id)] = p.default_value;
    made.params = std::move(values);
    return made;
}

// A finite value clamped into the parameter's range, whole for toggles and
// choices. Limited before narrowing, so no double overflows the float.
float clamp_param(const dsp::ParamInfo& p, double value) { return p.clamp(strip::clamp_to(value, p.min, p.max)); }

CommandResult set_instrument(Engine& engine, std::string_view id, const json::Value& params) {
    const std::string* plugin = strip::text(params, "plugin");
    if (plugin == nullptr) return std::unexpected(bad(id, "`plugin` required"));
    const auto info = find_processor(engine.services, *plugin);
    if (!info) return std::unexpected(bad(id, fmt::format("unknown plugin `{}`", *plugin)));
    if (!info->is_instrument) return std::unexpected(bad(id, fmt::format("`{}` is not an instrument", *plugin)));
    auto track = instrument_track(engine, id, params, "only instrument tracks have an instrument");
    if (!track) return std::unexpected(track.error());

    const model::TrackId target = (*track)->id;
    // The previous instrument goes whole, with its state and sample.
    strip::track_mut(engine.session_mut(), target)->instrument = fresh(*info, *plugin);
    json::Value out = json::Value::object();
    out["track"] = target.value;
    out["plugin"] = *plugin;
    return out;
}

CommandResult set_instrument_param(Engine& engine, std::string_view id, const json::Value& params) {
    const std::string* param = strip::text(params, "param");
    if (param == nullptr) return std::unexpected(bad(id, "`param` required"));
    const auto value = strip::finite(params, "value");
    if (!value) return std::unexpected(bad(id, "`value` must be a number"));
    auto targets = tracks_required(engine, id, params);
    if (!targets) return std::unexpected(targets.error());
    const model::Track* track = targets->empty() ? nullptr : find_track(engine.session(), targets->front());
    if (targets->empty()) return std::unexpected(bad(id, "no track"));
    if (track == nullptr || !track->instrument) return std::unexpected(bad(id, "the track has no instrument"));
    const std::string& plugin = track->instrument->plugin;
    // Hosted instruments keep their parameters in their own state.
    const dsp::PluginInfo* info = dsp::plugin_info(plugin);
    if (info == nullptr) return std::unexpected(bad(id, fmt::format("`{}` is not a built-in instrument", plugin)));
    const dsp::ParamInfo* p = info->param(*param);
    if (p == nullptr) return std::unexpected(bad(id, fmt::format("`{}` has no parameter `{}`", plugin, *param)));

    const float stored = clamp_param(*p, *value);
    const model::TrackId target = track->id;
    strip::track_mut(engine.session_mut(), target)->instrument->params.mut()[*param] = stored;
    json::Value out = json::Value::object();
    out["track"] = target.value;
    out["param"] = *param;
    out["value"] = stored;
    return out;
}

// The last component of the path when it is a file name that is valid text.
std::string sample_name(const std::string& path) {
    const std::string name = std::filesystem::path(path).filename().native();
    if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name)) return "Sample";
    return name;
}

// Samples over all channels once resampled to `rate`, as the resampler rounds
// lengths; summed in floating point so no product wraps.
double samples_at(const audio_io::AudioBuffer& buffer, std::uint32_t rate) {
    const bool converted = buffer.sample_rate != 0 && rate != 0 && buffer.sample_rate != rate;
    const double ratio = converted ? static_cast<double>(rate) / static_cast<double>(buffer.sample_rate) : 1.0;
    double total = 0.0;
    for (const auto& channel : buffer.channels) total += std::round(ratio * static_cast<double>(channel.size()));
    return total;
}

CommandResult sampler_load(Engine& engine, std::string_view id, const json::Value& params) {
    const std::string* path = strip::text(params, "path");
    if (path == nullptr) return std::unexpected(bad(id, "`path` required"));
    auto track = instrument_track(engine, id, params, "only instrument tracks have a sampler");
    if (!track) return std::unexpected(track.error());
    const dsp::PluginInfo* sampler = dsp::plugin_info(kSampler);
    if (sampler == nullptr) return std::unexpected(bad(id, "the sampler is not available"));

    std::vector<std::pair<std::string, float>> given;
    if (const json::Value* object = member(params, "params")) {
        if (!object->is_object()) return std::unexpected(bad(id, "`params` must be an object"));
        for (const auto& [key, value] : object->items()) {
            const dsp::ParamInfo* p = sampler->param(key);
            if (p == nullptr) return std::unexpected(bad(id, fmt::format("the sampler has no parameter `{}`", key)));
            if (!value.is_number() || !std::isfinite(value.get<double>()))
                return std::unexpected(bad(id, fmt::format("`{}` must be a number", key)));
            given.emplace_back(key, clamp_param(*p, value.get<double>()));
        }
    }

    // Devices, FIFOs and folders are refused unread, and no file beyond what
    // any audio file may be is read into memory.
    auto bytes = io::read_regular_file(std::filesystem::path(*path), io::kMaxAudioFileBytes);
    if (!bytes) return std::unexpected(EngineError::io(fmt::format("{}: {}", *path, bytes.error())));
    const std::string name = sample_name(*path);
    const std::string hint = io::file_extension(name).value_or("");
    auto decoded = audio_io::decode(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), hint);
    bytes->clear();
    bytes->shrink_to_fit();
    if (!decoded) return std::unexpected(EngineError::io(fmt::format("{}: {}", name, decoded.error().message())));
    auto& [info, buffer] = *decoded;

    const std::uint64_t frames = buffer.frames();
    const std::uint64_t channels = buffer.channels.size();
    if (channels == 0 || frames == 0) return std::unexpected(EngineError::io(fmt::format("{}: no audio", name)));
    // The limit holds for the audio as stored too: a file at a very low rate
    // would otherwise grow past it when converted to the session rate.
    if (!fits_sampler(frames, channels) ||
        samples_at(buffer, engine.session().sample_rate.hz) > static_cast<double>(kMaxSamplerSamples))
        return std::unexpected(EngineError::io(
            fmt::format("{}: too long for a sample (ten minutes of 192 kHz stereo at most)", name)));

    const model::TrackId target = (*track)->id;
    auto& session = engine.session_mut();
    const model::SourceId source = io::add_source(session, name, std::move(buffer), std::nullopt, info.format);
    model::Track* t = strip::track_mut(session, target);
    if (t == nullptr) return std::unexpected(bad(id, "no track"));
    if (!t->instrument || t->instrument->plugin != kSampler) t->instrument = fresh(*sampler, kSampler);
    t->instrument->sample = source;
    if (!given.empty()) {
        auto& values = t->instrument->params.mut();
        for (auto& [key, v] : given) values[key] = v;
    }

    const model::Source& added = session.sources->back();
    json::Value out = json::Value::object();
    out["track"] = target.value;
    out["source"] = source.value;
    out["name"] = added.name;
    out["frames"] = added.frames;
    out["channels"] = channels;
    out["sample_rate"] = added.sample_rate;
    return out;
}

CommandResult sampler_clear(Engine& engine, std::string_view id, const json::Value& params) {
    auto track = instrument_track(engine, id, params, "only instrument tracks have a sampler");
    if (!track) return std::unexpected(track.error());
    if (!(*track)->instrument || (*track)->instrument->plugin != kSampler)
        return std::unexpected(bad(id, "the track's instrument is not the sampler"));

    const model::TrackId target = (*track)->id;
    auto& instrument = *strip::track_mut(engine.session_mut(), target)->instrument;
    const auto cleared = std::exchange(instrument.sample, std::nullopt);
    json::Value out = json::Value::object();
    out["track"] = target.value;
    out["cleared"] = cleared ? json::Value(cleared->value) : json::Value(nullptr);
    return out;
}

}  // namespace

std::span<const Binding> handlers() {
    static constexpr Binding list[] = {
        {"mix.instrument", set_instrument},
        {"mix.instrument_param", set_instrument_param},
        {"mix.sampler_load", sampler_load},
        {"mix.sampler_clear", sampler_clear},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::instruments
