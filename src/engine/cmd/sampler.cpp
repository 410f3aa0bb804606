// The built-in sampler's sample, decoded from a file into a new source of the
// session. Parameters, targets and the whole file are checked (and decoded)
// before the session is taken for change, so a refused or failed call leaves
// the revision alone and a failed load adds no source.
#include "engine/cmd/sampler.h"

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
#include "engine/cmd/instrument.h"
#include "engine/cmd/params.h"
#include "engine/cmd/strip.h"
#include "engine/engine.h"
#include "engine/io/import.h"
#include "engine/io/save.h"
#include "engine/session_access.h"

namespace quorvane::engine::cmd::sampler {

bool fits_sampler(std::uint64_t frames, std::uint64_t channels) {
    if (channels != 0 && frames > kMaxSamplerSamples / channels) return false;
    return frames * channels <= kMaxSamplerSamples;
}

namespace {

using strip::member;

constexpr std::string_view kSampler = "sampler";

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

CommandResult load(Engine& engine, std::string_view id, const json::Value& params) {
    const std::string* path = strip::text(params, "path");
    if (path == nullptr) return std::unexpected(bad(id, "`path` required"));
    auto track = instrument::instrument_track(engine, id, params, "only instrument tracks have a sampler");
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
            given.emplace_back(key, instrument::clamp_param(*p, value.get<double>()));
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
    if (!t->instrument || t->instrument->plugin != kSampler) t->instrument = instrument::fresh(*sampler, kSampler);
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

CommandResult clear(Engine& engine, std::string_view id, const json::Value& params) {
    auto track = instrument::instrument_track(engine, id, params, "only instrument tracks have a sampler");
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
        {"mix.sampler_load", load},
        {"mix.sampler_clear", clear},
    };
    return list;
}

}  // namespace quorvane::engine::cmd::sampler
